#include "render/keyer.h"

// Not built yet: reports failure.
int CKeyer::RefineChromaColour(double*) { return 0; }
