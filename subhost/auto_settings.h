// The automatic choice of a shot's settings: from the shot's first
// foreground frame, the values of the plug-in's keying parameters that
// suit it, found by keying a reduced copy of the frame through the plug-in
// itself. The same frame gives the same values on every machine and with
// any number of processors. Standard library only, like the rest of the
// substitute host, so that every product that drives the plug-in file
// (quor, the frei0r mixer, the OpenFX plug-in) makes the same choice.
#pragma once
#include <string>
#include <vector>

#include "host/ae_host.h"

namespace subhost {

class SubstituteHost;
struct Frame;

// One chosen value: the parameter as registered (index and name) and the
// definition holding the chosen current value, to be copied into the
// host's parameter of that index.
struct ChosenValue {
    int index = 0;
    std::string name;
    PF_ParamDef value{};
};

struct AutoChoice {
    // Every parameter the choice sets, in registration order; always the
    // same parameters, whatever the frame.
    std::vector<ChosenValue> values;
    std::string backing;        // "blue" or "green": the chroma colour's backing
    int renders = 0;            // renders of the reduced frame made to choose
    int reducedWidth = 0;       // the reduced frame the choice was made on
    int reducedHeight = 0;
    double score = 0;           // the chosen values' score (lower is better)
    double startScore = 0;      // the score of the values the search started from
};

// Chooses the values for the shot whose first foreground frame is `frame`.
// `host` has the plug-in loaded and its sequence started; its current
// values are where the choice starts from, with "Chroma Color" the backing
// colour (picked, or given by the user). The host's parameter values and
// its sequence record are as before when the call returns, whatever the
// result. False, with the reason in *error, when the chroma colour is
// neither blue nor green, the frame is empty or malformed, or a render fails.
bool ChooseAutoSettings(SubstituteHost& host, const Frame& frame, AutoChoice* choice,
                        std::string* error);

// Copies the chosen values into the host's current values.
void ApplyAutoChoice(const AutoChoice& choice, SubstituteHost& host);

// A value as a preset file writes it: a number (percent for fixed sliders),
// true/false, or [red, green, blue], for printing the choice.
std::string ChosenValueText(const ChosenValue& value);

}  // namespace subhost
