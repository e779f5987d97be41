#include "render/keyer.h"

// Not built yet: reports failure.
int CKeyer::QuickComposite() { return 0; }
