#include "render/keyer.h"

// Not built yet: reports failure.
int CKeyer::Composite() { return 0; }
