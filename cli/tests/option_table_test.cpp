// The option table as the parser, the usage text and quor farm's task
// commands read it.
#include <algorithm>
#include <filesystem>
#include <map>

#include <gtest/gtest.h>

#include "cli/farm/farm.h"
#include "cli/options.h"

namespace {

using Argv = std::vector<std::string>;

// The arguments start at the command word, with no program name in front. A refusal returns false
// and leaves its message in `error`, which the callers print with the failed assertion.
bool Parse(const Argv& args, quor::Options* o, std::string* error) {
    return quor::ParseOptions(args, o, error);
}

// The value after `name` in `argv`, or "(absent)".
std::string ValueOf(const Argv& argv, const std::string& name) {
    // The first match counts, so for an option given twice this reports the earlier value.
    auto at = std::find(argv.begin(), argv.end(), name);
    if (at == argv.end()) return "(absent)";
    // A name at the very end of `argv` gives an empty string, which keeps "there but without a
    // value" apart from "(absent)".
    return at + 1 == argv.end() ? "" : *(at + 1);
}

// Whole elements are compared: "--chunk=2" would not count as "--chunk".
bool Has(const Argv& argv, const std::string& name) {
    return std::find(argv.begin(), argv.end(), name) != argv.end();
}

// Every option that quor farm chunks takes, given once: the tasks carry it
// (a path made absolute), or it is the farm's or each task's own.
TEST(OptionTableTest, FarmTasksCarryEveryRenderOption) {
    // An example value of each option, unlike its default.
    const std::map<std::string, std::string> examples = {
        {"--fg", "f.#.png"},          {"--bg", "b.png"},
        {"--key-in", "k.png"},        {"--out", "o.#.png"},
        {"--preset", "none"},         {"--params", "p.json"},
        {"--set", "Crop=false"},      {"--frames", "1-3"},
        {"--png-level", "7"},         {"--png-filter", "paeth"},
        {"--sequence-data", "s.seq"}, {"--quality", "draft"},
        {"--downsample", "1/2"},      {"--row-pad", "3"},
        {"--max-pixels", "10"},       {"--matte-out", "m.#.png"},
        {"--alpha", "straight"},      {"--depth", "16"},
        {"--colorspace-in", "linear"}, {"--colorspace-out", "linear"},
        {"--threads", "3"},           {"--progress", "json"},
        {"--chunk", "2"},             {"--plugin", "p.so"},
    };
    // Why the tasks do not carry these.
    const std::map<std::string, std::string> own = {
        {"--frames", "each task renders its own chunk, the prime the first frame"},
        {"--chunk", "the farm's: how the frames are cut"},
        {"--json", "the farm's: how the tasks are printed"},
        {"--help", "the farm's: prints the usage"},
        {"--version", "the farm's: prints the version"},
    };
    // The loop gives --fg, --out and --sequence-data a second time on top of this line. Their
    // examples repeat the values used here, so the expected value is the same whichever of the two
    // the parser keeps.
    const Argv base = {"farm",  "chunks",          "--fg",    "f.#.png", "--out",
                       "o.#.png", "--sequence-data", "s.seq", "--chunk", "2"};
    namespace fs = std::filesystem;
    // Expected paths are built by plain joining, so "b.png" becomes the current directory, a slash
    // and "b.png". An example for a path option therefore has to be relative and free of "." and
    // ".." parts.
    const std::string cwd = fs::current_path().string() + "/";
    int walked = 0;
    for (const quor::OptionDef& d : quor::OptionTable()) {
        // `commands` is a bit mask with one bit for each command; rows without the farm chunks bit
        // are outside this test.
        if (!(d.commands & quor::kCmdFarmChunks)) continue;
        ++walked;
        SCOPED_TRACE(d.name);
        // A row that is not carried needs an entry in `own`. Only the presence of the name is
        // checked, the text beside it is for the reader, so a new row of this kind fails until
        // somebody writes down its reason.
        if (d.carry == quor::Carry::kNo) {
            EXPECT_TRUE(own.count(d.name)) << "why do the tasks not carry it?";
            continue;
        }
        const bool flag = d.arg == quor::OptionArg::kFlag;
        Argv args = base;
        if (flag) args.push_back(d.name);
        // Fresh options for each row, so that a value set by one row cannot show up in the
        // commands of the next.
        quor::Options o;
        std::string error;
        if (flag) {
            ASSERT_TRUE(Parse(args, &o, &error)) << error;
            EXPECT_TRUE(Has(quor::RenderCommand(o), d.name));
            // A flag that is carried is in the render command in either case; the prime command
            // has it only when the row says kAllTasks.
            EXPECT_EQ(Has(quor::PrimeCommand(o, 1), d.name), d.carry == quor::Carry::kAllTasks);
            continue;
        }
        // This stops the whole test, not just the row, and keeps `examples.at` below from
        // throwing. A new option with a value needs an example above.
        ASSERT_TRUE(examples.count(d.name)) << "no example value";
        const std::string example = examples.at(d.name);
        args.insert(args.end(), {d.name, example});
        ASSERT_TRUE(Parse(args, &o, &error)) << error;
        const Argv prime = quor::PrimeCommand(o, 1), render = quor::RenderCommand(o);
        const bool path = d.arg == quor::OptionArg::kInPath || d.arg == quor::OptionArg::kOutPath;
        const std::string expected = path ? cwd + example : example;
        EXPECT_EQ(ValueOf(render, d.name), expected);
        // For an option meant for the render tasks alone, the prime command must leave out the
        // name too, not pass some default.
        EXPECT_EQ(ValueOf(prime, d.name),
                  d.carry == quor::Carry::kAllTasks ? expected : "(absent)");
    }
    // Without a lower bound, a table that came back empty or a wrong command bit would skip the
    // loop's checks and still pass.
    EXPECT_GE(walked, 25);

    // The tasks' own: the chunk's frames, the prime's first frame, and
    // every render task leaving the frames that exist.
    quor::Options o;
    std::string error;
    ASSERT_TRUE(Parse(base, &o, &error)) << error;
    // The second argument is the frame to prime, and 7 comes out as the single frame "7", not as a
    // range.
    EXPECT_EQ(ValueOf(quor::PrimeCommand(o, 7), "--frames"), "7");
    EXPECT_TRUE(Has(quor::RenderCommand(o), "--skip-existing"));
    // RenderCommand gets the options and no chunk, so it cannot name the frames of one task;
    // neither may it hand on how the farm cuts them.
    EXPECT_FALSE(Has(quor::RenderCommand(o), "--frames"));
    EXPECT_FALSE(Has(quor::RenderCommand(o), "--chunk"));
}

TEST(OptionTableTest, UsageListsEveryOptionAndCommand) {
    const std::string usage = quor::UsageText();
    for (const quor::OptionDef& d : quor::OptionTable()) {
        // The line break and two spaces tie the match to the start of a row, so an option that is
        // merely mentioned inside another row's text does not count as listed.
        EXPECT_NE(usage.find(std::string("\n  ") + d.name), std::string::npos) << d.name;
        // Every row is found by its name and its alias.
        EXPECT_EQ(quor::FindOption(d.name), &d);
        // Addresses are compared, not contents: the lookup has to return the row inside the table
        // itself. Two rows that share a name or alias therefore fail, since one lookup cannot
        // return both. The alias may be null.
        if (d.alias) {
            EXPECT_EQ(quor::FindOption(d.alias), &d);
        }
    }
    for (const quor::CommandDef& c : quor::CommandTable())
        EXPECT_NE(usage.find(std::string("\n  quor ") + c.usage), std::string::npos) << c.name;
}

// Each option is checked against the whole command table, so a command that wrongly gained an
// option fails as well as one that lost it.
TEST(OptionTableTest, EachOptionBelongsToItsCommands) {
    // The commands that take each option, as the usage describes them.
    struct Case {
        const char* option;
        // Spelled exactly as CommandDef::name has it, so a farm command is one string with a
        // space, "farm slurm".
        std::vector<std::string> takenBy;
    } cases[] = {
        {"--skip-existing", {"render"}},
        {"--dry-run", {"render", "farm slurm"}},
        {"--verbose", {"render", "prime"}},
        {"--json", {"params", "farm chunks"}},
        {"--chunk", {"farm slurm", "farm chunks", "farm status"}},
        {"--partition", {"farm slurm"}},
        {"--set", {"render", "preset", "prime", "farm slurm", "farm status", "farm chunks",
                   "serve"}},
        {"--out", {"render", "prime", "farm slurm", "farm status", "farm chunks"}},
        {"--port", {"serve"}},
        {"--choices", {"params"}},
    };
    for (const Case& c : cases) {
        const quor::OptionDef* d = quor::FindOption(c.option);
        ASSERT_NE(d, nullptr) << c.option;
        for (const quor::CommandDef& command : quor::CommandTable()) {
            const bool taken = std::find(c.takenBy.begin(), c.takenBy.end(), command.name) !=
                               c.takenBy.end();
            // For --dry-run the bit must be set for "render" and clear for "prime", which its list
            // does not name.
            EXPECT_EQ((d->commands & command.bit) != 0, taken) << c.option << " " << command.name;
        }
    }
}

}  // namespace
