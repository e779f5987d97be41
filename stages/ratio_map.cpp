#include "render/keyer.h"

// Not built yet: reports failure.
int CKeyer::SmoothRatioMap() { return 0; }
