#include "render/keyer.h"

// Not built yet: reports failure.
int CKeyer::ShowShadows() { return 0; }
int CKeyer::ShowLights() { return 0; }
