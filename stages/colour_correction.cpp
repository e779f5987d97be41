#include "stages/colour_correction.h"

// Not built yet.
void CorrectColour(double&, double&, double&, double, double, double, int, double, double) {}
