#include "stages/shadow_light.h"
#include "render/keyer.h"

// Not built yet.
double ShadowLightRatio(const double*, double, double, double, double, double, int, int, int) { return 1.0; }
void ClampColour(double*) {}
void CKeyer::GetChromaBytes(uint8_t* red, uint8_t* green, uint8_t* blue) const { *red = *green = *blue = 0; }
bool CKeyer::ComputeStageLevels(StageLevels*) const { return false; }
