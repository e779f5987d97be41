// The values a render starts from once the command line's are applied: the
// backing colour picked from the plan's first foreground frame (or the one a
// sequence-data record was refined for) and the preset of that backing.
#pragma once
#include <vector>

#include "cli/values/chroma_pick.h"
#include "cli/values/param_values.h"

namespace subhost {
class SubstituteHost;
}

namespace quor {

struct Options;
struct SequencePlan;

// `chromaNamed`: a preset or --set gave "Chroma Color"; `stored`: the colour
// of the --sequence-data record, or nullptr. Returns an exit status; errors
// are reported through Fail.
int ChooseStartingValues(const Options& o, const SequencePlan& plan, bool chromaNamed,
                         const Rgb* stored, const std::vector<ParamInfo>& params,
                         subhost::SubstituteHost* host);

}  // namespace quor
