// The backing colour of a shot, picked from its first foreground frame when
// no "Chroma Color" is given: the most frequent strongly saturated blue or
// green along the frame's border, where the backing almost always is. The
// plug-in's own refinement then works from it.
#pragma once
#include <cstdint>

namespace subhost {
struct Frame;
}

namespace quor {

struct Rgb {
    uint8_t red = 0, green = 0, blue = 0;
};

// False when too few border pixels share one saturated colour to call it a
// backing (a frame without backing, or a subject covering the border).
bool PickBackingColour(const subhost::Frame& frame, Rgb* colour);

// "blue", "green" or "red": the colour's largest component, ties going to
// blue before green before red as the plug-in ranks them.
const char* DominantChannelName(const Rgb& colour);

}  // namespace quor
