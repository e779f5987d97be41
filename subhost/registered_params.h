// The plug-in's parameters as it registers them, read back from the
// definitions it gives the host, and its popups' choices matched by their
// text. Every product that drives the plug-in file (quor, the frei0r mixer,
// the OpenFX plug-in) knows the parameters through these, never through a
// list of its own: names and choice numbers are the plug-in's.
#pragma once
#include <string>
#include <vector>

#include "host/ae_host.h"

namespace subhost {

class SubstituteHost;

struct RegisteredParam {
    int index = 0;                      // position in params[]
    std::string name;                   // as the host shows it
    PF_ParamDef definition{};           // as registered: defaults, ranges, flags
    std::vector<std::string> choices;   // popups, choice 1 first
};

// The plug-in's own parameters (params[1] onwards) after parameter set-up,
// layers included, in registration order.
std::vector<RegisteredParam> ReadParams(const SubstituteHost& host);

// By the name the host shows: an exact match first, else the only name that
// matches ignoring case. nullptr when there is none.
const RegisteredParam* FindParam(const std::vector<RegisteredParam>& params,
                                 const std::string& name);

// The number (1 = the first) of the choice `text`: an exact match first,
// else the first that matches ignoring case; 0 when there is none.
int ChoiceNumber(const std::vector<std::string>& choices, const std::string& text);

// The number of choice `choice` of popup `param`; 0 when either is missing.
int ChoiceNumber(const std::vector<RegisteredParam>& params, const std::string& param,
                 const std::string& choice);

}  // namespace subhost
