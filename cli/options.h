// The command line: `quor render|prime|farm|serve|preset|params|about|help|version [options]`.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace quor {

// PNG outputs: zlib level 6 with the "sub" filter on every row. Within a
// few per cent of the size of libpng's adaptive choice, at half its time.
constexpr int kDefaultPngLevel = 6;
constexpr int kDefaultPngFilter = 16;

struct Options {
    std::string command;         // "render", "prime", "farm", "serve", "preset", "params", "about",
                                 // "help" or "version"
    std::string farmCommand;     // quor farm: "slurm", "status" or "chunks"
    std::string plugin;          // --plugin; empty: the usual places

    // render
    std::string fg, bg, keyIn, out;
    std::vector<std::string> presets;   // --params and --preset files, applied in order
    bool noPreset = false;              // --preset none: no preset chosen by the backing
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
    std::string choicesOf;              // --choices NAME
};

// Exit statuses.
enum { kExitOk = 0, kExitFailed = 1, kExitUsage = 2 };

// On failure *error says what is wrong with the command line.
bool ParseOptions(const std::vector<std::string>& args, Options* options, std::string* error);

const char* UsageText();

// The --png-filter name of a libpng filter mask ("" for none of them).
const char* PngFilterName(int mask);

}  // namespace quor
