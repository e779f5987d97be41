// The keyer's parameters as frei0r parameters, made from the definitions the
// plug-in registers: sliders as doubles over 0 … 1 spanning the valid range,
// check boxes as bools, colours as colours, popups as strings holding the
// choice's name, the crop position as a position normalised by the frame
// size; and two strings of our own: a sequence-data file and the preset.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "host/ae_host.h"
#include "subhost/registered_params.h"

namespace subhost {
class SubstituteHost;
}

namespace quor_frei0r {

// A registered parameter (or one of the mixer's own, kSequenceDataIndex and
// kPresetIndex) with its frei0r form.
struct MixerParam : subhost::RegisteredParam {
    std::string explanation;   // type, range, mapping and rounding, default
    int type = 0;              // F0R_PARAM_*
};

extern const char* const kSequenceDataName;
extern const char* const kPresetName;
// The indices of the mixer's own two parameters.
constexpr int kSequenceDataIndex = -1, kPresetIndex = -2;

// Every registered parameter but the layers ("Background" is the mixer's
// first input, "Key In" has no place in a two-input mixer), in registration
// order, then the sequence-data file and the preset.
std::vector<MixerParam> MixerParams(const subhost::SubstituteHost& host);

// The host's value from a frei0r one and back. Unit values are clamped to
// 0 … 1 and rounded half up to the nearest step of the host's value.
int32_t SliderFromUnit(double unit, int32_t low, int32_t high);
double UnitFromSlider(int32_t value, int32_t low, int32_t high);
uint8_t ByteFromUnit(double unit);
// A position normalised by the frame's side, as 16.16 pixels.
PF_Fixed FixedFromPosition(double position, uint32_t side);
double PositionFromFixed(PF_Fixed value, uint32_t side);
// A popup's choice by its name (exactly, else ignoring case) or its number
// (1 = the first choice); false when it is neither.
bool ChoiceFromText(const std::string& text, const std::vector<std::string>& choices,
                    int32_t* value);

}  // namespace quor_frei0r
