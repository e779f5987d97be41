// The command line, read through the option and command tables: parsing,
// the rules between options, and the usage text.
#include "cli/options.h"

#include <algorithm>

namespace quor {
namespace {

// The value of an option: the rest of "--name=value" or the next argument.
bool TakeValue(const std::vector<std::string>& args, size_t* i, const std::string& name,
               const std::string* inlineValue, std::string* value, std::string* error) {
    // An inline value leaves *i alone; otherwise *i moves on to the argument consumed, so that the
    // caller's loop skips it. The next argument is taken whatever it looks like: "--out --fg"
    // gives --out the value "--fg".
    if (inlineValue) {
        *value = *inlineValue;
        return true;
    }
    if (*i + 1 >= args.size()) {
        *error = name + " needs a value";
        return false;
    }
    *value = args[++*i];
    return true;
}

// The number of single-character insertions, deletions, substitutions and
// swaps of neighbours that turn `a` into `b`.
size_t EditDistance(const std::string& a, const std::string& b) {
    // d[i][j] is the distance between the first i characters of a and the first j of b; row and
    // column 0 are pure insertions and deletions.
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
    for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (size_t i = 1; i <= a.size(); ++i)
        for (size_t j = 1; j <= b.size(); ++j) {
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1,
                                d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
            // A swap of neighbours costs one step instead of two substitutions: "--gf" is at
            // distance 1 from "--fg".
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[a.size()][b.size()];
}

// Of `candidates`, the one nearest to `given` if it is near enough to be a
// slip of the keyboard; empty otherwise.
std::string Closest(const std::string& given, const std::vector<std::string>& candidates) {
    std::string best;
    // One more than the largest distance accepted, as the test below is strict: up to 2 for words
    // shorter than 12 characters, 4 for one of 16. On a tie the earlier candidate stays.
    size_t bestDistance = std::max<size_t>(2, given.size() / 4) + 1;
    for (const std::string& candidate : candidates) {
        const size_t d = EditDistance(given, candidate);
        if (d < bestDistance) {
            bestDistance = d;
            best = candidate;
        }
    }
    return best;
}

// "; did you mean --threads?" for an option that `command` does not know,
// from the options it takes; empty when none is near.
std::string Suggestion(const std::string& word, const CommandDef& command) {
    if (FindOption(word) && (FindOption(word)->commands & command.bit)) return "";
    std::vector<std::string> names;
    for (const OptionDef& d : OptionTable())
        if (d.commands & command.bit) names.push_back(d.name);
    const std::string closest = Closest(word, names);
    return closest.empty() ? "" : "; did you mean " + closest + "?";
}

std::string Described(const OptionDef& d) {
    return std::string(d.name) + (d.valueName ? std::string(" ") + d.valueName : "");
}

// The command that the first words name; *first is the first word after it.
const CommandDef* ReadCommand(const std::vector<std::string>& args, size_t* first,
                              std::string* error) {
    const std::string& word = args[0];
    // Filled as the rows go by; it is complete when no row has matched, which is the only time it
    // is used.
    std::string farmList;
    for (const CommandDef& c : CommandTable()) {
        const std::string name = c.name;
        if (name.compare(0, 5, "farm ") == 0) {
            farmList += (farmList.empty() ? "" : ", ") + name.substr(5);
            if (word == "farm" && args.size() > 1 && args[1] == name.substr(5)) {
                *first = 2;
                return &c;
            }
        } else if (word == name || (c.alias && word == c.alias) ||
                   (c.shortAlias && word == c.shortAlias)) {
            *first = 1;
            return &c;
        }
    }
    std::vector<std::string> names;
    for (const CommandDef& c : CommandTable()) {
        const std::string name = c.name;
        // For another first word the farm rows count as plain "farm", so "fram" is answered with
        // "farm"; the repeats do not matter, since Closest replaces its best only for a smaller
        // distance.
        if (name.compare(0, 5, "farm ") == 0) names.push_back(word == "farm" ? name.substr(5) : "farm");
        else names.push_back(name);
    }
    // A bare "quor farm" leaves this empty and gets the list without a guess.
    const std::string slip = word == "farm" ? (args.size() > 1 ? args[1] : "") : word;
    const std::string closest = slip.empty() ? "" : Closest(slip, names);
    *error = word == "farm" ? "quor farm needs one of " + farmList
                            : "unknown command \"" + word + "\"";
    if (!closest.empty()) *error += "; did you mean " + closest + "?";
    return nullptr;
}

// Runs after the whole line is read, because options may come in any order.
bool CheckRequired(const CommandDef& command, const Options& o, std::string* error) {
    if (!o.alpha.empty() && !o.bg.empty()) {
        *error = "--alpha " + o.alpha + ": only a keyed foreground (no --bg) has a matte "
                 "for its colour; with --bg the alpha is the \"Key Out\" mode's";
        return false;
    }
    for (const char* name : command.needs) {
        if (!name) break;
        const OptionDef* d = FindOption(name);
        std::vector<std::string> values;
        // given doubles as the test for presence: with o.fg empty it adds nothing, and the error
        // reads "quor render needs --fg F".
        d->given(o, &values);
        if (values.empty()) {
            *error = "quor " + std::string(command.name) + " needs " + Described(*d);
            return false;
        }
    }
    return true;
}

// `text`'s lines, each after `indent` spaces.
std::string Indented(const std::string& text, size_t indent) {
    std::string out;
    size_t at = 0;
    // The <= lets an empty text still give one line. For two lines of one character each, at goes
    // 0, 2, 4 and the loop ends.
    while (at <= text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        out += std::string(indent, ' ') + text.substr(at, end - at) + "\n";
        at = end + 1;
    }
    return out;
}

// One option of the usage: its name and value, its description beside it
// from column 23 (below it when the name is too long).
std::string UsageRow(const OptionDef& d) {
    constexpr size_t kColumn = 23;
    std::string label = std::string("  ") + d.name + (d.alias ? std::string(", ") + d.alias : "") +
                        (d.valueName ? std::string(" ") + d.valueName : "");
    const std::string help = Indented(d.help, kColumn);
    // The help starts with 23 spaces, and the label takes the place of as many as it is long: "
    // --fg F" has 8 characters, so 15 spaces follow. A label of 23 or more, such as "
    // --colorspace-out NAME", would touch the text and gets its own line.
    if (label.size() < kColumn) return label + help.substr(label.size());
    return label + "\n" + help;
}

// The heading an option is listed under, from the commands it belongs to.
const char* Section(const OptionDef& d) {
    // The first match wins: --dry-run, shared by render and farm slurm, is listed under the render
    // options.
    if (d.commands == kCmdAll) return "common options";
    if (d.commands & (kCmdRender | kCmdPrime | kCmdPreset)) return "render options";
    if (d.commands & kCmdFarm) return "farm options";
    if (d.commands & kCmdServe) return "serve options";
    return "params options";
}

}  // namespace

const OptionDef* FindOption(const std::string& name) {
    for (const OptionDef& d : OptionTable())
        if (name == d.name || (d.alias && name == d.alias)) return &d;
    return nullptr;
}

// main calls run on the result without a null test. That holds because ParseOptions stores a
// command from the table, or "help" or "version", which have rows too.
const CommandDef* FindCommand(const Options& o) {
    const std::string name = o.command == "farm" ? "farm " + o.farmCommand : o.command;
    for (const CommandDef& c : CommandTable())
        if (name == c.name) return &c;
    return nullptr;
}

bool ParseOptions(const std::vector<std::string>& args, Options* options, std::string* error) {
    // Filled here and copied out only at the end, so *options is untouched when parsing fails.
    Options o;
    if (args.empty()) {
        *error = "no command given";
        return false;
    }
    size_t first = 1;
    const CommandDef* command = ReadCommand(args, &first, error);
    if (!command) return false;
    const std::string name = command->name;
    // "farm slurm" becomes command "farm" and farmCommand "slurm", which FindCommand joins again;
    // a name without a space is kept whole, as find returns npos.
    o.command = name.substr(0, name.find(' '));
    if (o.command == "farm") o.farmCommand = name.substr(5);
    for (size_t i = first; i < args.size(); ++i) {
        std::string word = args[i];
        std::string inlineText;
        const std::string* inlineValue = nullptr;
        // Only the first "=" separates, so "--set=NAME=VALUE" keeps "NAME=VALUE" as its value.
        // Short aliases are not split.
        size_t eq = word.find('=');
        if (word.compare(0, 2, "--") == 0 && eq != std::string::npos) {
            inlineText = word.substr(eq + 1);
            inlineValue = &inlineText;
            word = word.substr(0, eq);
        }
        const OptionDef* d = FindOption(word);
        // Three cases are refused: an unknown option, one of another command, and a flag with a
        // value, such as "--force=1". The last gets no suggestion, since the name was right.
        if (!d || !(d->commands & command->bit) || (d->arg == OptionArg::kFlag && inlineValue)) {
            *error = "\"" + args[i] + "\" is not an option of quor " + o.command;
            if (d && d->arg == OptionArg::kOutPath && command->writesNothing)
                *error += ": it writes no files";
            else if (!d || !(d->commands & command->bit))
                *error += Suggestion(word, *command);
            return false;
        }
        std::string value;
        if (d->arg != OptionArg::kFlag && !TakeValue(args, &i, word, inlineValue, &value, error))
            return false;
        // After --help the remaining words are still checked against the command that was typed,
        // since only o.command changes.
        if (!d->parse(value, &o, error)) return false;
    }
    // "quor render --help" must work without --fg, so the needs are not checked once o.command has
    // become help or version.
    if (o.command != "help" && o.command != "version" && !CheckRequired(*command, o, error))
        return false;
    *options = o;
    return true;
}

std::string UsageText() {
    std::string text = "usage:\n";
    for (const CommandDef& c : CommandTable()) text += "  quor " + std::string(c.usage) + "\n";
    text += R"(
Renders image files, frame sequences or movies through the Quor keyer plug-in.
F, B, K and O are image files (PNG, TIFF, EXR, DPX, JPEG, TGA ...) or
sequences named with a frame number: shot.%04d.exr, shot.#.exr (each # is 4
digits) or shot.@@@.exr (each @ is 1 digit). A file without a frame number is
used for every frame. F, B and K may also be movies (frames 1 to N); O is
always images.

quor render starts from the plug-in's defaults but "Show" = "Composite" and
"Crop" off. Without a "Chroma Color" it picks the backing colour from the
shot's first foreground frame, and without --preset or --params (or with
--preset auto) it chooses the keying values on that frame for the chroma
colour's backing, blue or green. quor preset writes every value that these
options give (all but "Chroma Color" unless one is given) as a preset file;
with --fg, the values quor render would use on that shot.
)";
    // Sections in the order of their first row; rows of one section need not be adjacent, as each
    // section scans the whole table.
    std::vector<std::string> sections;
    for (const OptionDef& d : OptionTable())
        if (std::find(sections.begin(), sections.end(), Section(d)) == sections.end())
            sections.push_back(Section(d));
    for (const std::string& section : sections) {
        text += "\n" + section + ":\n";
        for (const OptionDef& d : OptionTable())
            if (section == Section(d)) text += UsageRow(d);
    }
    text += "\n";
    // render, params, about, help and version have no paragraph and are skipped.
    for (const CommandDef& c : CommandTable())
        if (c.about) text += std::string(c.name) + ": " + c.about + "\n";
    return text + R"(
Parameters are named as "quor params" lists them. Values: popups by number
(1 = first choice) or choice text; checkboxes true/false; colours [r,g,b] or
"#rrggbb"; "Crop Position" [x,y] in pixels; sliders as integers; percent
sliders as the percentage, decimals allowed.
)";
}

}  // namespace quor
