#include "render/keyer.h"

// Not built yet: reports failure.
int CKeyer::SetChromaColour(uint8_t, uint8_t, uint8_t, int32_t) { return 0; }
void CKeyer::RankChromaChannels() {}
