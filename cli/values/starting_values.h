// The values a render starts from once the command line's are applied: the
// backing colour picked from the shot's first foreground frame (or the one a
// sequence-data record was refined for) and the preset of that backing, or
// the values a shot settings file holds.
#pragma once
#include <vector>

#include "cli/commands.h"
#include "cli/values/chroma_pick.h"
#include "cli/values/param_values.h"

namespace subhost {
class SubstituteHost;
}

namespace quor {

struct SequencePlan;
struct ShotSettings;

// `chromaNamed`: a preset or --set gave "Chroma Color"; `stored`: the colour
// of the --sequence-data record, or nullptr; `fromFile`: the shot settings
// file beside the record, whose values then replace the choice, or nullptr.
// `chosen`, when given, receives what identifies the shot (its first frame
// decoded for it), the pick and how the values were chosen. *report is
// what the command tells of the choice (whole lines; empty when nothing was
// chosen).
Status ChooseStartingValues(const Options& o, const SequencePlan& plan, bool chromaNamed,
                            const Rgb* stored, const ShotSettings* fromFile,
                            const std::vector<ParamInfo>& params, subhost::SubstituteHost* host,
                            std::string* report, ShotSettings* chosen = nullptr);

}  // namespace quor
