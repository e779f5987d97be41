// quor farm: the chunk list for any farm, the Slurm job script (run here by
// a stand-in sbatch that executes the jobs at once), and the status of a shot.
#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "cli_fixture.h"
#include "cli/farm/farm.h"
#include "cli/options.h"
#include "cli/values/json.h"
#include "cli/text.h"
#include "shot_fixture.h"

namespace {

namespace fs = std::filesystem;
using quortest::FileExists;
using quortest::ReadImage;
using quortest::ReadText;
using quortest::RunResult;
using quortest::Shot;
using quortest::TempDir;
using quortest::WriteText;

// Checks that a shot split into farm jobs comes out the same as one rendered in a single run.
// FarmTest renders the shot whole as the reference, then puts its own sbatch and scontrol first in
// PATH, so that quor farm submits to scripts that run the jobs on the spot. The tests then compare
// frames, read the log of sbatch calls and look at exit statuses. The output directory has a name
// full of shell syntax, so each farm run through it also tests the quoting. Smaller tests call the
// quoting, chunking and option parsing directly.
std::string Frame(const std::string& dir, int n) {
    char name[32];
    // Four digits with leading zeros, so frame 3 is "/c.0003.png", the name that "c.#.png"
    // produces. Any int fits in the 32 bytes.
    std::snprintf(name, sizeof name, "/c.%04d.png", n);
    return dir + name;
}

// A directory whose name a shell would take apart three ways.
const char* kHostileName = "it's a \"shot\" $(touch pwned) `touch pwned2`";

// A word of harmless characters stays bare, and an empty one becomes '' because it would otherwise
// vanish from the command. A single quote cannot be escaped inside single quotes, so the quoted
// text is closed, an escaped quote added and the text reopened: it's becomes 'it'\''s'.
TEST(ShellQuoteTest, KeepsEveryCharacterOneWord) {
    struct Case {
        const char* text;
        const char* quoted;
    } cases[] = {
        {"/plain/path-1.png", "/plain/path-1.png"},
        {"", "''"},
        {"a b", "'a b'"},
        {"it's", "'it'\\''s'"},
        {"$(x) `y` \"z\" \n;&|<>*?", "'$(x) `y` \"z\" \n;&|<>*?'"},
    };
    for (const Case& c : cases) EXPECT_EQ(quor::ShellQuote(c.text), c.quoted) << c.text;
}

TEST(ChunksTest, CutsTheFrameListInOrder) {
    using Chunks = std::vector<std::vector<int>>;
    // The last chunk takes what is left over. The next lines show that the list is not sorted,
    // that a chunk size above the list's length gives one chunk, and that no frames give no chunks
    // rather than one empty one.
    EXPECT_EQ(quor::Chunks({1, 2, 3, 4, 5}, 2), (Chunks{{1, 2}, {3, 4}, {5}}));
    EXPECT_EQ(quor::Chunks({9, 3, 7}, 5), (Chunks{{9, 3, 7}}));
    EXPECT_EQ(quor::Chunks({}, 4), Chunks{});
}

// Stand-in for sbatch: logs its arguments and runs the job (each array task
// in turn) at once, as a cluster with free nodes would.
const char* kFakeSbatch = R"(#!/bin/bash
printf '%s\n' "$*" >> "$SBATCH_LOG"
array=""; script=""; args=()
for a in "$@"; do
  case "$a" in
    --array=*) array="${a#--array=}" ;;
    --*) ;;
    *) if [ -z "$script" ]; then script="$a"; else args+=("$a"); fi ;;
  esac
done
if [ -n "$array" ]; then
  IFS=, read -ra parts <<< "$array"
  for p in "${parts[@]}"; do
    for ((t = ${p%-*}; t <= ${p#*-}; t++)); do
      SLURM_ARRAY_TASK_ID=$t bash "$script" "${args[@]}" >/dev/null || exit 1
    done
  done
else
  bash "$script" "${args[@]}" >/dev/null || exit 1
fi
echo 4242
)";

class FarmTest : public ::testing::Test {
protected:
    void SetUp() override {
        out = dir.Path(kHostileName);
        fs::create_directories(out);
        fs::create_directories(dir.Path("whole"));
        fs::create_directories(dir.Path("bin"));
        // The reference is one plain render without the farm; if it fails, the comparisons have
        // nothing to stand on, so the setup stops here.
        RunResult whole = shot.Run("render", {"--out", dir.Path("whole/c.#.png")});
        ASSERT_EQ(whole.status, 0) << whole.err;

        WriteText(dir.Path("bin/sbatch"), kFakeSbatch);
        // The shell or exec finds a command through PATH only if it is executable, and a freshly
        // written text file normally is not.
        fs::permissions(dir.Path("bin/sbatch"), fs::perms::owner_all);
        // The cluster's array limit, as scontrol tells it.
        WriteText(dir.Path("bin/scontrol"),
                  "#!/bin/sh\necho \"MaxArraySize            = ${MAX_ARRAY_SIZE:-1001}\"\n");
        fs::permissions(dir.Path("bin/scontrol"), fs::perms::owner_all);
        const char* path = std::getenv("PATH");
        savedPath = path ? path : "";
        setenv("PATH", (dir.Path("bin") + ":" + savedPath).c_str(), 1);
        setenv("SBATCH_LOG", dir.Path("sbatch.log").c_str(), 1);
    }
    // The environment belongs to the whole test process, so changes left behind would reach later
    // tests. Unsetting a variable that was not set does no harm.
    void TearDown() override {
        setenv("PATH", savedPath.c_str(), 1);
        unsetenv("SBATCH_LOG");
        unsetenv("MAX_ARRAY_SIZE");
    }
    // Returns the full argument list without running it. `extra` is taken by value because the
    // command is put in front of it and the output options behind it.
    std::vector<std::string> Farm(const std::string& command, std::vector<std::string> extra) {
        extra.insert(extra.begin(), command);
        extra.insert(extra.end(), {"--out", out + "/c.#.png", "--sequence-data", out + "/shot.seq"});
        return shot.Args("farm", extra);
    }
    RunResult RunFarm(const std::string& command, const std::vector<std::string>& extra) {
        return quortest::RunQuor(Farm(command, extra));
    }
    // Compares decoded pixels of all the shot's frames, so it fits only tests that render the full
    // range.
    void ExpectSameAsWhole() {
        for (int n = 1; n <= shot.count(); ++n)
            EXPECT_TRUE(ReadImage(Frame(out, n)) == ReadImage(Frame(dir.Path("whole"), n)))
                << "frame " << n;
    }
    // If a shell expanded the directory name, touch would create pwned (from the $(...) part) or
    // pwned2 (from the backticks) in that process's current directory. The three likeliest places
    // are searched.
    void ExpectNothingRanFromANames() {
        for (const std::string& place : {dir.path(), out, fs::current_path().string()})
            for (const char* name : {"/pwned", "/pwned2"})
                EXPECT_FALSE(FileExists(place + name)) << place + name;
    }
    // Must be declared before `shot`, which is constructed from it: members are initialised in the
    // order of declaration.
    TempDir dir;
    // Five frames, so chunks of two give 1-2, 3-4 and a short last one, 5. The expected array
    // ranges and frame counts below depend on this.
    Shot shot{dir, 5};
    std::string out, savedPath;
};

TEST_F(FarmTest, SlurmPrimesThenRendersEveryChunkAndResumes) {
    RunResult r = RunFarm("slurm", {"--chunk", "2", "--cpus-per-task", "3"});
    ASSERT_EQ(r.status, 0) << r.err;
    ExpectSameAsWhole();
    ExpectNothingRanFromANames();
    const std::vector<std::string> jobs = quor::Split(ReadText(dir.Path("sbatch.log")), '\n');
    ASSERT_GE(jobs.size(), 2u);
    for (const char* part : {"--job-name=quor-prime", "--cpus-per-task=3", " prime"})
        EXPECT_NE(jobs[0].find(part), std::string::npos) << part << "\n" << jobs[0];
    for (const char* part : {"--array=0-2", "--requeue", "--dependency=afterok:4242", " render"})
        EXPECT_NE(jobs[1].find(part), std::string::npos) << part << "\n" << jobs[1];

    RunResult status = RunFarm("status", {});
    EXPECT_EQ(status.status, 0) << status.err;
    EXPECT_NE(status.out.find("5 frames, 5 present, 0 missing"), std::string::npos) << status.out;

    // Frames lost later: only their chunk is submitted again, with no prime job.
    fs::remove(Frame(out, 3));
    fs::remove(Frame(out, 4));
    status = RunFarm("status", {});
    // Missing frames make the status 1, so a script can test for a finished shot without reading
    // the text.
    EXPECT_EQ(status.status, 1);
    EXPECT_NE(status.out.find("missing: 3-4"), std::string::npos) << status.out;
    fs::remove(dir.Path("sbatch.log"));
    r = RunFarm("slurm", {"--chunk", "2"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadText(dir.Path("sbatch.log")).find("quor-prime"), std::string::npos);
    // Frames 3 and 4 are the second chunk, which is task 1 counting from 0. The trailing space
    // rules out a range such as 1-2.
    EXPECT_NE(ReadText(dir.Path("sbatch.log")).find("--array=1 "), std::string::npos);
    ExpectSameAsWhole();

    r = RunFarm("slurm", {"--chunk", "2"});
    EXPECT_EQ(r.status, 0);
    // With nothing missing the command succeeds and says so, which makes it harmless to run again.
    EXPECT_NE(r.out.find("all 5 frames exist; nothing to submit"), std::string::npos) << r.out;
}

TEST_F(FarmTest, DryRunPrintsTheScriptAndSubmitsNothing) {
    RunResult r = RunFarm("slurm", {"--chunk", "2", "--partition", "night", "--dry-run"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The single-frame chunk is written as 5, not 5-5. The ${...:+...} form expands to nothing
    // when the variable is unset or empty, so --threads is then left out altogether.
    for (const char* part : {"#!/bin/bash", "chunks=(1-2 3-4 5)", "sbatch --parsable --partition=night",
                             "${SLURM_CPUS_PER_TASK:+--threads \"$SLURM_CPUS_PER_TASK\"}"})
        EXPECT_NE(r.out.find(part), std::string::npos) << part << "\n" << r.out;
    EXPECT_FALSE(FileExists(dir.Path("sbatch.log")));
    EXPECT_FALSE(FileExists(out + "/shot.seq.slurm.sh"));
    EXPECT_FALSE(FileExists(Frame(out, 1)));
}

TEST_F(FarmTest, TheChunkListRunsAnywhere) {
    RunResult text = RunFarm("chunks", {"--chunk", "2"});
    ASSERT_EQ(text.status, 0) << text.err;
    const std::vector<std::string> lines = quor::Split(text.out, '\n');
    ASSERT_GE(lines.size(), 4u) << text.out;
    // The prime command stands on a comment line, and each line after it starts with the first and
    // last frame of a chunk, so a lone frame is given twice, as "5 5".
    EXPECT_EQ(lines[0].rfind("# first, once: ", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1].rfind("1 2 ", 0), 0u) << lines[1];
    EXPECT_EQ(lines[2].rfind("3 4 ", 0), 0u) << lines[2];
    EXPECT_EQ(lines[3].rfind("5 5 ", 0), 0u) << lines[3];

    // Every render option reaches the tasks.
    RunResult options = RunFarm("chunks", {"--chunk", "5", "--depth", "16",
                                           "--colorspace-in", "sRGB", "--png-level", "7",
                                           "--png-filter", "paeth", "--threads", "3"});
    ASSERT_EQ(options.status, 0) << options.err;
    const std::vector<std::string> commands = quor::Split(options.out, '\n');
    ASSERT_GE(commands.size(), 2u);
    // Entry 0 is the prime line and entry 1 the only chunk, since a chunk size of 5 takes the
    // whole shot. Prime is checked just for the input colour space and the threads; depth and PNG
    // settings concern the written frames and are looked for in the render command.
    for (const char* part : {" --colorspace-in sRGB", " --threads 3"})
        EXPECT_NE(commands[0].find(part), std::string::npos) << part << "\n" << commands[0];
    for (const char* part : {" --depth 16", " --colorspace-in sRGB",
                             " --png-level 7", " --png-filter paeth", " --threads 3"})
        EXPECT_NE(commands[1].find(part), std::string::npos) << part << "\n" << commands[1];

    // The JSON's commands, run as a farm would: the prime first, then the
    // chunks in any order.
    RunResult json = RunFarm("chunks", {"--chunk", "2", "--json"});
    ASSERT_EQ(json.status, 0) << json.err;
    quor::JsonValue list;
    std::string error;
    ASSERT_TRUE(quor::ParseJson(json.out, &list, &error)) << error << "\n" << json.out;
    // Searches the members one after another and returns a copy. A missing name is recorded as a
    // failure and gives an empty value, so the test goes on.
    auto member = [](const quor::JsonValue& v, const std::string& name) {
        for (const auto& m : v.members)
            if (m.first == name) return m.second;
        ADD_FAILURE() << "no member " << name;
        return quor::JsonValue();
    };
    // The first item is the program and the rest are its arguments. They are run without a shell,
    // so the directory name has to arrive unquoted in the JSON.
    auto run = [](const quor::JsonValue& argv) {
        std::vector<std::string> args;
        for (size_t i = 1; i < argv.items.size(); ++i) args.push_back(argv.items[i].text);
        RunResult r = quortest::RunProgram(argv.items[0].text, args);
        EXPECT_EQ(r.status, 0) << r.err;
    };
    run(member(member(list, "prime"), "argv"));
    const quor::JsonValue chunks = member(list, "chunks");
    ASSERT_EQ(chunks.items.size(), 3u);
    EXPECT_EQ(member(chunks.items[2], "first").number, 5);
    EXPECT_EQ(member(chunks.items[1], "frames").text, "3-4");
    // Runs the chunks from last to first to show that none relies on an earlier one. The index is
    // tested before it is decremented, so the loop ends after item 0 without the unsigned value
    // wrapping.
    for (size_t i = chunks.items.size(); i-- > 0;) run(member(chunks.items[i], "argv"));
    ExpectSameAsWhole();
    ExpectNothingRanFromANames();
}

// What a task would refuse is refused before anything is handed to the
// farm, with the task's own message and status.
TEST_F(FarmTest, NothingIsSubmittedThatATaskWouldRefuse) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string message;
    } cases[] = {
        {{"--fg", shot.Fg(), "--set", "Show=Compsite"}, 2, "\"Compsite\" is not one of its choices"},
        {{"--fg", shot.Fg(), "--bg", dir.Path("none.png")}, 1, "none.png"},
        {{"--fg", shot.Fg(), "--params", dir.Path("none.json")}, 2, "none.json: cannot be read"},
        {{"--fg", shot.Fg(), "--key-in", dir.Path("none.#.png")}, 1, "none.0001.png: no such file"},
    };
    for (const std::string command : {"chunks", "slurm"}) {
        for (const Case& c : cases) {
            // Built by hand rather than through Farm, so that the case alone decides which inputs
            // the command gets.
            std::vector<std::string> args = {"farm", command};
            args.insert(args.end(), c.args.begin(), c.args.end());
            args.insert(args.end(), {"--chunk", "2", "--out", out + "/c.#.png", "--sequence-data",
                                     out + "/shot.seq"});
            RunResult r = quortest::RunQuor(args);
            EXPECT_EQ(r.status, c.status) << command << " " << c.message << "\n" << r.err;
            EXPECT_NE(r.err.find(c.message), std::string::npos) << c.message << "\n" << r.err;
            EXPECT_NE(r.err.find("nothing submitted"), std::string::npos) << r.err;
            // No part of a chunk list may appear on stdout, where a script could pick it up and
            // run it.
            EXPECT_EQ(r.out.find("quor render"), std::string::npos) << r.out;
        }
    }
    // An array larger than the cluster takes: refused before the prime goes.
    setenv("MAX_ARRAY_SIZE", "2", 1);
    RunResult large = RunFarm("slurm", {"--chunk", "1"});
    EXPECT_EQ(large.status, 2);
    EXPECT_NE(large.err.find("the job array would need task 4 and the cluster takes arrays of at "
                             "most 2 tasks (MaxArraySize)"),
              std::string::npos)
        << large.err;
    // The next run has three chunks, which a limit of 2 could refuse for the wrong reason.
    unsetenv("MAX_ARRAY_SIZE");
    // sbatch --output cannot take a backslash.
    const std::string slashed = dir.Path("back\\slash");
    fs::create_directories(slashed);
    RunResult backslash = quortest::RunQuor(shot.Args(
        "farm", {"slurm", "--chunk", "2", "--out", slashed + "/c.#.png", "--sequence-data",
                 slashed + "/shot.seq"}));
    EXPECT_EQ(backslash.status, 2);
    EXPECT_NE(backslash.err.find("holds a backslash"), std::string::npos) << backslash.err;
    // JSON cannot carry a name that is not UTF-8; the text list can.
    const std::string latin1 = dir.Path("caf\xe9");
    fs::create_directories(latin1);
    const std::vector<std::string> chunks = {"chunks", "--chunk", "2", "--out", latin1 + "/c.#.png",
                                             "--sequence-data", latin1 + "/shot.seq"};
    std::vector<std::string> json = chunks;
    json.push_back("--json");
    RunResult asJson = quortest::RunQuor(shot.Args("farm", json));
    EXPECT_EQ(asJson.status, 2);
    EXPECT_NE(asJson.err.find("is not UTF-8 text"), std::string::npos) << asJson.err;
    // An empty stdout means the refusal came before any JSON was printed, so no reader gets half a
    // document.
    EXPECT_EQ(asJson.out, "");
    RunResult asText = quortest::RunQuor(shot.Args("farm", chunks));
    EXPECT_EQ(asText.status, 0) << asText.err;
    EXPECT_NE(asText.out.find(quor::ShellQuote(latin1 + "/c.#.png")), std::string::npos) << asText.out;
    // Checked once at the end for all the runs above: the log would exist if a single one of them
    // had reached sbatch.
    EXPECT_FALSE(FileExists(dir.Path("sbatch.log")));
    EXPECT_FALSE(FileExists(out + "/shot.seq"));
}

// A frame list in the input's name gives the shot's frames; each task gets
// the name without it and its own frames.
TEST_F(FarmTest, AFrameListInTheNameReachesTheTasks) {
    std::vector<std::string> args = shot.Args("farm", {"slurm", "--chunk", "2", "--out",
                                                       out + "/c.#.png", "--sequence-data",
                                                       out + "/shot.seq"});
    // Swaps the argument that equals the shot's foreground for a name carrying the list 1-5x2,
    // which means frames 1, 3 and 5; the other inputs keep their plain pattern.
    std::replace(args.begin(), args.end(), shot.Fg(), dir.Path("fg.1-5x2#.png"));
    RunResult r = quortest::RunQuor(args);
    ASSERT_EQ(r.status, 0) << r.err;
    for (int n : {1, 3, 5})
        EXPECT_TRUE(ReadImage(Frame(out, n)) == ReadImage(Frame(dir.Path("whole"), n))) << n;
    // Frame 2 lies inside the range but is skipped by the step of 2, so a task that rendered its
    // range without the step would leave this file.
    EXPECT_FALSE(FileExists(Frame(out, 2)));
    RunResult status = quortest::RunQuor(shot.Args("farm", {"status", "--frames", "1-5x2", "--out",
                                                            out + "/c.#.png"}));
    EXPECT_NE(status.out.find("3 frames, 3 present, 0 missing"), std::string::npos) << status.out;
}

// A frame is present only with all its outputs: a lost matte is missing.
TEST_F(FarmTest, StatusCountsAFrameWithAllItsOutputs) {
    RunResult r = RunFarm("slurm", {"--chunk", "2", "--matte-out", out + "/m.#.png"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The colour output of frame 4 stays in place, so only the matte can make the frame count as
    // missing.
    fs::remove(out + "/m.0004.png");
    // The matte pattern has to be given again, because status learns from its own command line
    // which outputs a frame should have.
    RunResult status = RunFarm("status", {"--matte-out", out + "/m.#.png"});
    EXPECT_EQ(status.status, 1);
    EXPECT_NE(status.out.find("5 frames, 4 present, 1 missing"), std::string::npos) << status.out;
    r = RunFarm("slurm", {"--chunk", "2", "--matte-out", out + "/m.#.png"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(FileExists(out + "/m.0004.png"));
}

// Calls the parser in this process, so the file names in the cases need not exist. A missing farm
// command and an unknown one give the same message, which lists the valid ones.
TEST(FarmCommandLineTest, MistakesAreRefused) {
    struct Case {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"farm"}, "quor farm needs one of slurm, status, chunks"},
        {{"farm", "deadline", "--fg", "a.#.png"}, "quor farm needs one of slurm, status, chunks"},
        {{"farm", "slurm", "--fg", "a.#.png", "--out", "o.#.png", "--sequence-data", "s"},
         "quor farm slurm needs --chunk N"},
        {{"farm", "chunks", "--fg", "a.#.png", "--out", "o.#.png", "--chunk", "2"},
         "quor farm chunks needs --sequence-data FILE"},
        {{"farm", "chunks", "--fg", "a.#.png", "--out", "o.#.png", "--chunk", "0"},
         "--chunk 0: expected a whole number"},
        {{"farm", "chunks", "--fg", "a.#.png", "--out", "o.#.png", "--chunk", "2",
          "--sequence-data", "s", "--partition", "p"},
         "\"--partition\" is not an option of quor farm"},
        {{"prime", "--fg", "a.#.png"}, "quor prime needs --sequence-data FILE"},
        {{"prime", "--fg", "a.#.png", "--sequence-data", "s", "--skip-existing"},
         "\"--skip-existing\" is not an option of quor prime"},
    };
    for (const Case& c : cases) {
        // A new Options for each case keeps values parsed from one command line out of the next.
        quor::Options o;
        std::string error;
        EXPECT_FALSE(quor::ParseOptions(c.args, &o, &error)) << c.message;
        EXPECT_NE(error.find(c.message), std::string::npos) << c.message << "\n" << error;
    }
}

}  // namespace
