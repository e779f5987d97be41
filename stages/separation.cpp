#include "render/keyer.h"

// Not built yet: reports failure.
int CKeyer::SeparateMatte() { return 0; }
