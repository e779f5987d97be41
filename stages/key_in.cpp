#include "render/keyer.h"

// Not built yet: reports failure.
int CKeyer::CombineKeyIn() { return 0; }
