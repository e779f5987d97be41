#include "render/keyer.h"

// Not built yet: reports failure.
int CKeyer::BuildBackingPlate() { return 0; }
