/*
 * Turns the definitions held by the host into a list with plain strings, then looks up parameters
 * and popup choices in that list by their text. ReadParams makes the list and the lookups work on
 * it without the host. Both lookups try exact text before ignoring case, but they treat several
 * loose matches differently.
 */
#include "subhost/registered_params.h"

#include <algorithm>
#include <cstring>

#include "subhost/substitute_host.h"

namespace subhost {
namespace {

// A popup's choices: its '|'-separated names, at most num_choices of them.
std::vector<std::string> SplitChoices(const PF_PopupDef& popup) {
    std::vector<std::string> choices;
    if (!popup.namesptr) return choices;
    const std::string text = popup.namesptr;
    size_t start = 0;
    for (;;) {
        // For "A|BC" the first pass finds the bar at 1 and takes "A"; the second starts at 2,
        // finds none, takes "BC" and ends the loop.
        const size_t bar = text.find('|', start);
        choices.push_back(text.substr(start, bar == std::string::npos ? bar : bar - start));
        if (bar == std::string::npos) break;
        start = bar + 1;
    }
    // This can only shorten the list, and a negative num_choices empties it.
    choices.resize(std::min(choices.size(), size_t(std::max<int>(popup.num_choices, 0))));
    return choices;
}

bool EqualsIgnoringCase(const std::string& a, const std::string& b) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) {
               return lower(x) == lower(y);
           });
}

}  // namespace

std::vector<RegisteredParam> ReadParams(const SubstituteHost& host) {
    std::vector<RegisteredParam> params;
    // Index 0 is the effect's own layer, so entry k of the result has index k + 1.
    for (int i = 1; i < host.ParamCount(); ++i) {
        RegisteredParam p;
        p.index = i;
        p.definition = host.Definition(i);
        p.name.assign(p.definition.name, strnlen(p.definition.name, sizeof p.definition.name));
        if (p.definition.param_type == PF_Param_POPUP) p.choices = SplitChoices(p.definition.u.pd);
        params.push_back(p);
    }
    return params;
}

const RegisteredParam* FindParam(const std::vector<RegisteredParam>& params,
                                 const std::string& name) {
    for (const RegisteredParam& p : params)
        if (p.name == name) return &p;
    const RegisteredParam* found = nullptr;
    for (const RegisteredParam& p : params) {
        if (EqualsIgnoringCase(p.name, name)) {
            // A second loose match makes the name ambiguous, so neither is returned.
            if (found) return nullptr;
            found = &p;
        }
    }
    return found;
}

int ChoiceNumber(const std::vector<std::string>& choices, const std::string& text) {
    for (size_t i = 0; i < choices.size(); ++i)
        if (choices[i] == text) return int(i + 1);
    for (size_t i = 0; i < choices.size(); ++i)
        if (EqualsIgnoringCase(choices[i], text)) return int(i + 1);
    return 0;
}

int ChoiceNumber(const std::vector<RegisteredParam>& params, const std::string& param,
                 const std::string& choice) {
    const RegisteredParam* p = FindParam(params, param);
    return p ? ChoiceNumber(p->choices, choice) : 0;
}

}  // namespace subhost
