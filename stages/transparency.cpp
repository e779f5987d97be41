#include "render/keyer.h"

// Not built yet: reports failure.
int CKeyer::ApplyTransparency() { return 0; }
