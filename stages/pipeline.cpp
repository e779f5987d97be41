#include "render/keyer.h"

// Not built yet: reports failure.
int CKeyer::RenderComposite() { return 0; }
void CKeyer::BuildMatte() {}
int CKeyer::UpdatePlate() { return 0; }
