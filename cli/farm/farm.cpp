/*
 * Splits a shot's frames into render tasks and prints them, reports which outputs are missing, or
 * submits the tasks to Slurm. RunFarm fills one Shot, which the later steps only read; the status
 * command answers from it at once, while the others first start a dry run of the render over all
 * frames. Tasks are built as argument lists from the option table and become shell text only
 * through ShellQuote. For Slurm, a prime job writes the sequence data and the render array waits
 * for it. The array's indexes are positions in the chunk list of the job script, so script and
 * array must come from the same Shot.
 */
#include "cli/farm/farm.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "cli/commands.h"
#include "cli/render/frames.h"
#include "cli/values/json.h"
#include "cli/options.h"
#include "cli/render/sequence.h"
#include "cli/text.h"

// POSIX leaves this declaration to the program. It is handed to each spawned program, which so
// inherits our environment, PATH included.
extern char** environ;

namespace quor {
namespace {

namespace fs = std::filesystem;

using Argv = std::vector<std::string>;

// Works on the text alone: the file need not exist and symbolic links are not followed. From
// /shots, "a/../b.exr" becomes "/shots/b.exr". If the current directory cannot be had, the path is
// returned as given.
std::string Absolute(const std::string& path) {
    std::error_code ec;
    fs::path p = fs::absolute(path, ec);
    return ec ? path : p.lexically_normal().string();
}

// On Linux this link names the running binary, so the tasks run the same quor as this command,
// wherever PATH points. If it cannot be read, the bare name is used.
std::string QuorExecutable() {
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return ec ? "quor" : self.string();
}

// For text that a shell will read. Programs started from here get the unquoted Argv instead;
// quotes in it would become part of the arguments.
std::string CommandLine(const Argv& argv) {
    std::string line;
    for (const std::string& word : argv) line += (line.empty() ? "" : " ") + ShellQuote(word);
    return line;
}

// An input's name as a task takes it: absolute, and without a frame list
// ("fg.1-12x2#.png"), since every task is given its own frames.
std::string TaskInput(const std::string& name) {
    FilePattern pattern;
    std::string ignored;
    // A name that does not parse as a frame pattern is no error here: it is passed on whole, and
    // the reason is dropped.
    if (FilePattern::Parse(name, &pattern, &ignored)) return Absolute(pattern.WithoutFrameRange());
    return Absolute(name);
}

// The options that the tasks of `carry` pass on, in the table's order, every
// path absolute, so that a task runs the same from any directory.
void AppendCarried(const Options& o, Carry carry, Argv* argv) {
    for (const OptionDef& d : OptionTable()) {
        if (d.carry != carry) continue;
        std::vector<std::string> values;
        d.given(o, &values);
        // An option given several times yields several values, and its name is repeated before
        // each one.
        for (const std::string& value : values) {
            argv->push_back(d.name);
            // A flag stands alone: its value only shows that it was given and must not follow as a
            // word of its own.
            if (d.arg == OptionArg::kFlag) continue;
            const bool path = d.arg == OptionArg::kInPath || d.arg == OptionArg::kOutPath;
            // These three may carry a frame list, which has to go because the task's own --frames
            // decides. Other paths are only made absolute, and values that are not paths pass
            // unchanged.
            const bool input = d.name == std::string("--fg") || d.name == std::string("--bg") ||
                               d.name == std::string("--key-in");
            argv->push_back(input ? TaskInput(value) : path ? Absolute(value) : value);
        }
    }
}

}  // namespace

// Carries only the options common to all tasks, not those marked kRenderTasks, and names exactly
// one frame.
Argv PrimeCommand(const Options& o, int firstFrame) {
    Argv argv = {QuorExecutable(), "prime"};
    AppendCarried(o, Carry::kAllTasks, &argv);
    argv.insert(argv.end(), {"--frames", std::to_string(firstFrame)});
    return argv;
}

// The result holds no --frames: every caller appends its own list, a chunk's for a task or the
// whole shot's for CheckTasks.
Argv RenderCommand(const Options& o) {
    Argv argv = {QuorExecutable(), "render"};
    AppendCarried(o, Carry::kAllTasks, &argv);
    AppendCarried(o, Carry::kRenderTasks, &argv);
    // Chunks are submitted whole even if a single frame is missing, and Slurm may requeue a task;
    // this spares the frames that are already there.
    argv.push_back("--skip-existing");
    return argv;
}

namespace {

// What ReadShot found out about the sequence at one moment. Frames that appear later are not
// noticed.
struct Shot {
    std::vector<int> frames;                 // in render order
    // Stays empty when --chunk is not positive. Otherwise the chunks together hold every frame
    // once more, in the same order.
    std::vector<std::vector<int>> chunks;
    std::vector<int> missing;                // frames without their output file
};

bool ReadShot(const Options& o, Shot* shot, std::string* error) {
    bool numbered = false;
    if (!ListFrames(o, &shot->frames, &numbered, error)) return false;
    // Without frame numbers there is nothing to split, so a single still is refused.
    if (!numbered) {
        *error = "quor farm needs a sequence: a file name with a frame number, or --frames";
        return false;
    }
    // A frame is there when every one of its outputs is.
    FilePattern out, matte;
    if (!FilePattern::Parse(o.out, &out, error)) return false;
    if (!o.matteOut.empty() && !FilePattern::Parse(o.matteOut, &matte, error)) return false;
    // Only the files' existence is tested, not their content. A path that cannot be examined
    // counts as missing, since exists() then returns false. With --matte-out, a frame that has its
    // picture but no matte is missing as well.
    for (int n : shot->frames) {
        std::error_code ec;
        if (!fs::exists(out.Path(n), ec) || (!o.matteOut.empty() && !fs::exists(matte.Path(n), ec)))
            shot->missing.push_back(n);
    }
    // Chunks steps by this size, so 0 would make its loop run for ever.
    if (o.chunk > 0) shot->chunks = Chunks(shot->frames, o.chunk);
    return true;
}

// Keeps the words apart, so a farm can start the task without a shell; the "command" field beside
// it is the same task as one quoted line.
std::string JsonArray(const Argv& argv) {
    std::string text = "[";
    for (size_t i = 0; i < argv.size(); ++i) text += (i ? ", " : "") + JsonQuote(argv[i]);
    return text + "]";
}

// Needs a shot with at least one frame, because the prime task takes frames.front().
int PrintChunks(const Options& o, const Shot& shot) {
    const Argv prime = PrimeCommand(o, shot.frames.front());
    Argv render = RenderCommand(o);
    if (o.json) {
        // JSON strings are text: a path of other bytes would reach the farm changed.
        for (const Argv* argv : {&prime, static_cast<const Argv*>(&render)})
            for (const std::string& word : *argv)
                if (!IsUtf8(word))
                    return Fail("--json: " + ShellQuote(word) +
                                    " is not UTF-8 text, which JSON cannot carry unchanged; use "
                                    "the text list (without --json), whose words are shell-quoted",
                                kExitUsage);
        std::printf("{\n  \"sequence_data\": %s,\n", JsonQuote(Absolute(o.sequenceData)).c_str());
        std::printf("  \"prime\": {\"frame\": %d, \"argv\": %s, \"command\": %s},\n",
                    shot.frames.front(), JsonArray(prime).c_str(),
                    JsonQuote(CommandLine(prime)).c_str());
        std::printf("  \"chunks\": [\n");
        for (size_t i = 0; i < shot.chunks.size(); ++i) {
            const std::vector<int>& c = shot.chunks[i];
            // A fresh copy for each chunk; appending to the shared list would pile up one --frames
            // after another.
            Argv argv = render;
            argv.insert(argv.end(), {"--frames", FrameListText(c)});
            std::printf("    {\"first\": %d, \"last\": %d, \"frames\": %s, \"argv\": %s, "
                        "\"command\": %s}%s\n",
                        c.front(), c.back(), JsonQuote(FrameListText(c)).c_str(),
                        JsonArray(argv).c_str(), JsonQuote(CommandLine(argv)).c_str(),
                        i + 1 < shot.chunks.size() ? "," : "");
        }
        std::printf("  ]\n}\n");
        return kExitOk;
    }
    // The prime task first, as a comment line that `while read` loops can skip.
    std::printf("# first, once: %s\n", CommandLine(prime).c_str());
    // Each line starts with the chunk's first and last frame in render order, followed by the
    // command, so a shell loop can read two numbers and take the rest as the task.
    for (const std::vector<int>& c : shot.chunks) {
        Argv argv = render;
        argv.insert(argv.end(), {"--frames", FrameListText(c)});
        std::printf("%d %d %s\n", c.front(), c.back(), CommandLine(argv).c_str());
    }
    return kExitOk;
}

// The exit status lets a script wait for a shot: it is kExitOk only when no frame is missing.
// Absent sequence data is reported but does not change it. For 100 frames with 3 missing, the
// first line reads "100 frames, 97 present, 3 missing".
int PrintStatus(const Options& o, const Shot& shot) {
    std::printf("%zu frames, %zu present, %zu missing\n", shot.frames.size(),
                shot.frames.size() - shot.missing.size(), shot.missing.size());
    if (!shot.missing.empty()) std::printf("missing: %s\n", FrameListText(shot.missing).c_str());
    if (!o.sequenceData.empty()) {
        std::error_code ec;
        std::printf("sequence data %s: %s\n", o.sequenceData.c_str(),
                    fs::exists(o.sequenceData, ec) ? "present" : "missing");
    }
    return shot.missing.empty() ? kExitOk : kExitFailed;
}

// The job script. Everything that comes from the command line is one quoted
// word in it, and nothing of it appears in a comment, so no file name can
// become shell syntax.
std::string JobScript(const Options& o, const Shot& shot) {
    // Every chunk's frame list is one element of a bash array, in the order of shot.chunks. An
    // array task uses its index to pick from it, so dropping finished chunks here would shift the
    // numbers that SubmitSlurm hands out.
    std::string chunks;
    for (const std::vector<int>& c : shot.chunks)
        chunks += (chunks.empty() ? "" : " ") + ShellQuote(FrameListText(c));
    // A task keys with the CPUs Slurm gave it (--cpus-per-task).
    const std::string threads = " ${SLURM_CPUS_PER_TASK:+--threads \"$SLURM_CPUS_PER_TASK\"}";
    // exec replaces the shell, so quor's exit status becomes the job's, and the dependency on the
    // prime job relies on that. The threads part expands to nothing when Slurm sets no CPU count.
    // ${1-} keeps set -u from stopping a call without an argument before the usage text.
    return "#!/bin/bash\n"
           "# Written by quor farm slurm. \"prime\" keys the shot's first frame and writes\n"
           "# its sequence data; \"render\" renders the chunk of the array task.\n"
           "set -u\n"
           "chunks=(" + chunks + ")\n"
           "case \"${1-}\" in\n"
           "prime)\n"
           "    exec " + CommandLine(PrimeCommand(o, shot.frames.front())) + threads + " ;;\n"
           "render)\n"
           "    task=\"${SLURM_ARRAY_TASK_ID:?not a job array task}\"\n"
           "    exec " + CommandLine(RenderCommand(o)) + " --frames \"${chunks[$task]}\"" +
           threads + " ;;\n"
           "*)\n"
           "    echo \"usage: $0 prime|render\" >&2\n"
           "    exit 2 ;;\n"
           "esac\n";
}

// sbatch reads %A, %a, %j … in --output as replacements; a '%' of the path is doubled.
std::string SlurmFileName(const std::string& path) {
    std::string text;
    for (char c : path) text += c == '%' ? std::string("%%") : std::string(1, c);
    return text;
}

// Runs a program found on PATH (no shell) and collects its standard output.
bool RunCapture(const Argv& argv, std::string* out, int* status, std::string* error) {
    // A true result only means that the program was started and waited for. Its own success is in
    // *status, which is -1 if a signal ended it, so callers test both.
    int pipeFds[2];
    if (pipe(pipeFds) != 0) {
        *error = "cannot start " + argv[0];
        return false;
    }
    std::vector<char*> cargs;
    // posix_spawnp takes pointers to writable characters. They point into this copy, which must
    // live until the call, and a null pointer ends the list.
    Argv copy = argv;
    for (std::string& a : copy) cargs.push_back(a.data());
    cargs.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    pid_t pid;
    int rc = posix_spawnp(&pid, argv[0].c_str(), &actions, nullptr, cargs.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // Our copy of the write end has to be closed before reading: while it is open, read() never
    // reports the end of the output and the loop below would hang.
    close(pipeFds[1]);
    if (rc != 0) {
        close(pipeFds[0]);
        *error = "cannot start " + argv[0] + " (is Slurm installed?)";
        return false;
    }
    char buffer[4096];
    ssize_t n;
    while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0) out->append(buffer, size_t(n));
    close(pipeFds[0]);
    int wstatus = 0;
    // Waiting comes after the output is drained. The other way round, a program that fills the
    // pipe would block, and both sides would wait for ever.
    waitpid(pid, &wstatus, 0);
    *status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    return true;
}

// The render that the tasks run, checked as a whole before anything is
// handed to a farm: every frame's inputs, the values, the outputs, as
// quor render --dry-run checks them. Its messages go to our standard
// error; the result is its exit status.
int CheckTasks(const Options& o, const Shot& shot) {
    Argv argv = RenderCommand(o);
    // Frames that already exist are to be checked too, and --skip-existing would pass them over.
    argv.erase(std::remove(argv.begin(), argv.end(), "--skip-existing"), argv.end());
    argv.insert(argv.end(), {"--frames", FrameListText(shot.frames), "--dry-run"});
    std::vector<char*> cargs;
    for (std::string& a : argv) cargs.push_back(a.data());
    cargs.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard output carries only results, and the dry run's would mix with the task list or
    // script printed later. Standard error stays shared, so the reason for a refusal is seen.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid;
    const int rc = posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, cargs.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return Fail("cannot start " + argv[0] + " to check the tasks", kExitFailed);
    int wstatus = 0;
    // A signal can interrupt the wait. Without the retry, wstatus would still be 0, which reads as
    // a normal exit with status 0.
    while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {}
    const int status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : kExitFailed;
    if (status == kExitOk) return kExitOk;
    // A usage mistake found by the child remains one here; any other failure, a crash included,
    // becomes kExitFailed.
    return Fail("nothing submitted: the tasks' render refuses the shot (above)",
                status == kExitUsage ? kExitUsage : kExitFailed);
}

// The cluster's largest job array: array indexes run below MaxArraySize.
// 0 when scontrol does not tell it.
long long MaxArraySize() {
    std::string out, error;
    int status = 0;
    if (!RunCapture({"scontrol", "show", "config"}, &out, &status, &error) || status != 0) return 0;
    for (const std::string& line : Split(out, '\n')) {
        // A line such as "MaxArraySize = 1001" is split at its first '=' and both halves are
        // trimmed, which gives 1001. Lines without '=' are skipped.
        const size_t eq = line.find('=');
        long long value = 0;
        if (eq != std::string::npos && Trim(line.substr(0, eq)) == "MaxArraySize" &&
            ParseInt(Trim(line.substr(eq + 1)), &value))
            return value;
    }
    return 0;
}

// sbatch --parsable prints "id" or "id;cluster".
bool Submit(const Argv& argv, std::string* jobId, std::string* error) {
    std::string out;
    int status = 0;
    if (!RunCapture(argv, &out, &status, error)) return false;
    // "4711;cluster" stops at position 4 and gives "4711". Output that starts with no digit gives
    // an empty id, which counts as a failure even if sbatch returned 0.
    size_t end = out.find_first_not_of("0123456789");
    *jobId = out.substr(0, end);
    if (status != 0 || jobId->empty()) {
        *error = "sbatch failed (status " + std::to_string(status) + "): " + CommandLine(argv);
        return false;
    }
    return true;
}

int SubmitSlurm(const Options& o, const Shot& shot) {
    if (shot.missing.empty()) {
        std::printf("all %zu frames exist; nothing to submit\n", shot.frames.size());
        return kExitOk;
    }
    // Only chunks with a missing frame go into the array; its indexes are
    // those of the script's chunk list.
    std::vector<int> tasks;
    // One missing frame is enough to take a chunk: with chunks 1-10 and 11-20 and frame 14
    // missing, tasks is {1}. The break keeps an index from being listed twice.
    for (size_t i = 0; i < shot.chunks.size(); ++i) {
        for (int n : shot.chunks[i]) {
            if (std::find(shot.missing.begin(), shot.missing.end(), n) != shot.missing.end()) {
                tasks.push_back(int(i));
                break;
            }
        }
    }
    // The script and the logs are placed beside the sequence data, so this path decides where all
    // of them go.
    const std::string data = Absolute(o.sequenceData);
    const std::string script = data + ".slurm.sh";
    const std::string folder = fs::path(data).parent_path().string();
    // sbatch takes a backslash in --output as the end of its replacements
    // and drops it: the logs would go elsewhere and the prime could not
    // start. Refused rather than guessed at.
    if (folder.find('\\') != std::string::npos || folder.find('\n') != std::string::npos)
        return Fail("--sequence-data " + o.sequenceData + ": its folder " + folder +
                        " holds a backslash or a line break, which sbatch --output cannot take; "
                        "use another folder",
                    kExitUsage);
    // Only the user's folder is escaped. The %j and %A_%a added below must stay single, because
    // sbatch is to replace them.
    const std::string logs = SlurmFileName(folder);
    const long long maxArray = o.dryRun ? 0 : MaxArraySize();
    // The indexes were collected in rising order, so the last is the largest. A limit of 1001
    // allows indexes up to 1000; index 1001 is refused. A limit of 0 means unknown, as in a dry
    // run, which does not ask the cluster, and nothing is checked.
    if (maxArray > 0 && tasks.back() >= maxArray)
        return Fail("the job array would need task " + std::to_string(tasks.back()) +
                        " and the cluster takes arrays of at most " + std::to_string(maxArray) +
                        " tasks (MaxArraySize); give a larger --chunk",
                    kExitUsage);
    std::error_code ec;
    // Existing sequence data is reused: no prime job is submitted and the array starts without a
    // dependency.
    const bool primed = fs::exists(data, ec);

    Argv common = {"sbatch", "--parsable"};
    if (!o.partition.empty()) common.push_back("--partition=" + o.partition);
    if (o.cpusPerTask) common.push_back("--cpus-per-task=" + std::to_string(o.cpusPerTask));
    Argv primeJob = common;
    primeJob.insert(primeJob.end(),
                    {"--job-name=quor-prime", "--output=" + logs + "/quor-prime-%j.log", script,
                     "prime"});
    Argv renderJob = common;
    // A failed prime cancels the array rather than leaving it waiting for ever.
    renderJob.insert(renderJob.end(), {"--job-name=quor-render", "--requeue",
                                       "--kill-on-invalid-dep=yes",
                                       "--array=" + FrameListText(tasks),
                                       "--output=" + logs + "/quor-render-%A_%a.log"});
    // Slurm starts a job with afterok only once the named job has ended with exit status 0, so no
    // render task runs before the sequence data is written.
    const std::string after = "--dependency=afterok:";

    const std::string text = JobScript(o, shot);
    // Prints what would be written and submitted, and leaves before the script file is touched.
    // The prime job's id does not exist yet, so a placeholder stands in the dependency.
    if (o.dryRun) {
        std::printf("# %s\n%s\n", script.c_str(), text.c_str());
        if (!primed) std::printf("%s\n", CommandLine(primeJob).c_str());
        Argv shown = renderJob;
        if (!primed) shown.push_back(after + "<prime job>");
        shown.insert(shown.end(), {script, "render"});
        std::printf("%s\n", CommandLine(shown).c_str());
        return kExitOk;
    }

    {
        std::ofstream file(script, std::ios::binary | std::ios::trunc);
        file << text;
        // Closed before the test, so that an error in writing out the last buffered bytes, such as
        // a full disk, is noticed as well.
        file.close();
        if (!file) return Fail(script + ": cannot be written", kExitFailed);
        fs::permissions(script, fs::perms::owner_all | fs::perms::group_read |
                                    fs::perms::group_exec | fs::perms::others_read |
                                    fs::perms::others_exec, ec);
    }
    std::string error, primeId, renderId;
    if (!primed) {
        // The prime job has to go first, because the array's dependency needs its id. If it fails,
        // nothing has been submitted yet.
        if (!Submit(primeJob, &primeId, &error)) return Fail(error, kExitFailed);
        renderJob.push_back(after + primeId);
        std::printf("prime job %s: frame %d -> %s\n", primeId.c_str(), shot.frames.front(),
                    data.c_str());
    } else {
        std::printf("sequence data %s exists; no prime job\n", data.c_str());
    }
    // Appended last: sbatch hands every word after the script's name to the script, so an option
    // added behind it would never reach sbatch.
    renderJob.insert(renderJob.end(), {script, "render"});
    if (!Submit(renderJob, &renderId, &error)) {
        // Nothing stays behind of a submission that failed half-way.
        if (!primeId.empty()) {
            std::string ignored, cancelError;
            int status = 0;
            RunCapture({"scancel", primeId}, &ignored, &status, &cancelError);
            error += "; prime job " + primeId + " cancelled";
        }
        return Fail(error, kExitFailed);
    }
    std::printf("render job array %s: %zu tasks of %d frames, %zu frames missing\n",
                renderId.c_str(), tasks.size(), o.chunk, shot.missing.size());
    return kExitOk;
}

}  // namespace

// Returns a text that the shell reads back as exactly one word with the same characters. An empty
// text becomes '' since it would otherwise vanish from the line. Only words made up wholly of the
// listed characters stay bare.
std::string ShellQuote(const std::string& text) {
    bool plain = !text.empty();
    for (char c : text) {
        const bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                          (c >= '0' && c <= '9') || std::string("_@%+=:,./-").find(c) !=
                                                        std::string::npos;
        if (!safe) plain = false;
    }
    if (plain) return text;
    std::string quoted = "'";
    // Nothing can be escaped inside single quotes, so each one closes the quoting, adds \' and
    // opens it again: it's becomes 'it'\''s'.
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// size must be above 0. The last chunk takes what is left: 7 frames with size 3 give chunks of 3,
// 3 and 1. No frames give no chunks.
std::vector<std::vector<int>> Chunks(const std::vector<int>& frames, int size) {
    std::vector<std::vector<int>> chunks;
    for (size_t i = 0; i < frames.size(); i += size_t(size))
        chunks.emplace_back(frames.begin() + long(i),
                            frames.begin() + long(std::min(frames.size(), i + size_t(size))));
    return chunks;
}

int RunFarm(const Options& o) {
    Shot shot;
    std::string error;
    if (!ReadShot(o, &shot, &error)) return Fail(error, kExitFailed);
    // Answered before the check, since looking at existing files needs no valid render settings.
    if (o.farmCommand == "status") return PrintStatus(o, shot);
    const int checked = CheckTasks(o, shot);
    // CheckTasks has already printed the failure, so its status is passed on without a second
    // message.
    if (checked != kExitOk) return checked;
    if (o.farmCommand == "chunks") return PrintChunks(o, shot);
    return SubmitSlurm(o, shot);
}

}  // namespace quor
