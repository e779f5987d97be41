// Geometry of the backing plate's coarse-to-fine tile levels.
#pragma once
#include <cstdint>

// Number of tile levels for a region of width × height pixels, and through
// firstTile (when given) the edge of the first, coarsest level's square
// tiles; each later level halves it, down to 5 at the last level. A region
// whose smaller side is under 6 pixels gets no levels (firstTile 0).
int PlateLevelCount(int32_t width, int32_t height, int32_t* firstTile);

// Test seam: while set, the levels are swept pixel by pixel instead of summed
// from tables, as they are when the tables do not fit in memory or in 32 bits.
void SweepPlateLevels(bool sweep);

// Test seam: while set, every level is summed in bands of tile rows, as the
// fine levels of large regions are, instead of the coarse levels' pieces of
// the list of partly covered pixels.
void PlateLevelsInTileBands(bool bands);
