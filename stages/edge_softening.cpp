#include "render/keyer.h"

// Not built yet: reports failure.
void CKeyer::BuildEdgeRamp(double) {}
int CKeyer::SoftenEdges() { return 0; }
