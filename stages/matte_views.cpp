#include "render/keyer.h"

// Not built yet: reports failure.
int CKeyer::ShowSeparation() { return 0; }
int CKeyer::ShowTransparency() { return 0; }
