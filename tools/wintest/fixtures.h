// Input frames of the cases: a foreground in front of a blue backing with a
// subject, soft edges, a semi-transparent pane, a shadow and a light on the
// backing and a strip of saturated colours; a background; a Key In matte.
// Integer arithmetic only, so the frames are the same wherever they are made.
#pragma once
#include <cstdint>
#include "subhost/substitute_host.h"

namespace wintest {

// `shift` moves the subject right and darkens the backing a little, for a
// second frame of a sequence.
subhost::Frame MakeForeground(int32_t width, int32_t height, int32_t rowPad, int32_t shift);
subhost::Frame MakeBackground(int32_t width, int32_t height, int32_t rowPad);
subhost::Frame MakeKeyIn(int32_t width, int32_t height, int32_t rowPad);

}  // namespace wintest
