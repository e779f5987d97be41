// The command line: `quor render|prime|farm|serve|preset|params|about|help|version [options]`.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace quor {

// PNG outputs: level 6 without a filter, FFmpeg's own settings: at the
// same settings libdeflate's level 6 compresses at least as well as zlib's,
// so the files are never larger than FFmpeg's default PNGs, in well under
// half of zlib's time. quor_png_bench's curve shows lower levels and the
// "up" filter faster still, but on grainy frames larger than FFmpeg's.
constexpr int kDefaultPngLevel = 6;
constexpr int kDefaultPngFilter = 8;

struct Options {
    std::string command;         // "render", "prime", "farm", "serve", "preset", "params", "about",
                                 // "help" or "version"
    std::string farmCommand;     // quor farm: "slurm", "status" or "chunks"
    std::string plugin;          // --plugin; empty: the usual places

    // render
    std::string fg, bg, keyIn, out;
    std::vector<std::string> presets;   // --params and --preset files, applied in order
    bool noPreset = false;              // --preset none: no preset chosen by the backing
    bool autoPreset = false;            // --preset auto: the automatic choice, as without presets
    std::vector<std::string> sets;      // --set arguments, applied after the presets
    int32_t quality = 1;                // 1 high, 0 draft
    int32_t downsampleNum = 1;
    uint32_t downsampleDen = 1;
    std::string frames;                 // --frames, empty: all the files that exist
    int rowPad = 0;
    long long maxPixels = 0;            // --max-pixels; 0: the default limit
    bool skipExisting = false;
    bool force = false;                 // replace read-only outputs
    std::string matteOut;               // --matte-out: the finished matte beside the output
    std::string alpha;                  // --alpha associated|straight; empty: by format
    std::string depth;                  // --depth 8|16|half|float; empty: 8 bits
    std::string colorspaceIn;           // --colorspace-in: the inputs' colour space
    std::string colorspaceOut;          // --colorspace-out: the outputs' colour space
    int threads = 0;                    // --threads: worker slots; 0: every allowed processor
    std::string progress;               // --progress plain|json; empty: a line on a terminal
    bool dryRun = false;
    bool verbose = false;
    std::string sequenceData;           // --sequence-data FILE
    bool otherShot = false;             // --other-shot: a record primed for another shot
    // --png-level, --png-filter (libpng's filter mask); see kDefaultPng*.
    int pngLevel = kDefaultPngLevel;
    int pngFilter = kDefaultPngFilter;

    // farm
    int chunk = 0;                      // --chunk N: frames per task
    std::string partition;              // --partition P
    int cpusPerTask = 0;                // --cpus-per-task C; 0: the site's default

    // serve
    int port = 0;                       // --port; 0: any free port
    std::string listen;                 // --listen ADDR; empty: the loopback address

    // params
    bool json = false;
    bool melt = false;                  // quor preset --melt: the frei0r mixer's arguments
    std::string choicesOf;              // --choices NAME
};

// Exit statuses.
// kExitTransient: a failure of the disk or the system (a full disk, no
// memory) that the same command may not meet again; a farm requeues it
// (Slurm: RequeueExit=75), never the others.
enum { kExitOk = 0, kExitFailed = 1, kExitUsage = 2, kExitTransient = 75 };

// The commands, one bit each, so that an option row can name the commands
// it belongs to. quor farm's three commands count as three.
enum : unsigned {
    kCmdRender = 1u << 0,
    kCmdPreset = 1u << 1,
    kCmdPrime = 1u << 2,
    kCmdFarmSlurm = 1u << 3,
    kCmdFarmStatus = 1u << 4,
    kCmdFarmChunks = 1u << 5,
    kCmdServe = 1u << 6,
    kCmdParams = 1u << 7,
    kCmdAbout = 1u << 8,
    kCmdHelp = 1u << 9,
    kCmdVersion = 1u << 10,
    kCmdFarm = kCmdFarmSlurm | kCmdFarmStatus | kCmdFarmChunks,
    // The commands that read a shot: the render options.
    kCmdShot = kCmdRender | kCmdPrime | kCmdFarm | kCmdServe,
    kCmdAll = (1u << 11) - 1,
};

// What an option takes: nothing, a value, or a file name (which quor farm
// makes absolute for its tasks). An output file name is refused by the
// commands that write no files with that reason.
enum class OptionArg { kFlag, kValue, kInPath, kOutPath };

// Which of quor farm's task commands carry an option as the farm was given it.
enum class Carry {
    kNo,           // the farm's own, or each task's own (see the row)
    kAllTasks,     // the prime task and every render task
    kRenderTasks,  // the render tasks only
};

// One option of quor: everything the parser, the usage text and quor farm's
// task commands know of it.
struct OptionDef {
    const char* name;       // "--fg"
    const char* alias;      // "-v", or nullptr
    const char* valueName;  // the value in the usage text ("F"); nullptr for a flag
    OptionArg arg;
    unsigned commands;      // kCmd* bits
    // Takes the value ("" for a flag) into *o; on failure *error says why.
    bool (*parse)(const std::string& value, Options* o, std::string* error);
    // The values that give *o's setting again, one per repetition ("" for a
    // flag that is set); none where *o holds what the option's absence gives.
    void (*given)(const Options& o, std::vector<std::string>* values);
    Carry carry;
    const char* help;       // the usage text's description; '\n' starts a line
};

// One command of quor.
struct CommandDef {
    const char* name;       // "render", "farm chunks"
    const char* alias;      // "--help", or nullptr
    const char* shortAlias; // "-h", or nullptr
    unsigned bit;           // kCmd*
    const char* usage;      // its lines of the usage, after "  quor "
    const char* about;      // what the usage says of it after the options, or nullptr
    // The options it cannot do without, in the order they are asked for.
    const char* needs[4];
    // The command reads a shot but writes no files: --out and the like are
    // refused with that reason.
    bool writesNothing;
    int (*run)(const Options& options);
};

const std::vector<OptionDef>& OptionTable();
const std::vector<CommandDef>& CommandTable();

// The row of an option, by its name or alias; nullptr for none.
const OptionDef* FindOption(const std::string& name);
// The row of the command that *o names; nullptr before parsing.
const CommandDef* FindCommand(const Options& o);

// On failure *error says what is wrong with the command line.
bool ParseOptions(const std::vector<std::string>& args, Options* options, std::string* error);

std::string UsageText();

// The --png-filter name of a libpng filter mask ("" for none of them).
const char* PngFilterName(int mask);

}  // namespace quor
