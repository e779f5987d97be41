#include "render/keyer.h"

// Not built yet: reports failure.
int CKeyer::SmoothBackingPlate() { return 0; }
