// The options and the commands of quor, one row each: the parser, the usage
// text and quor farm's task commands all read these rows, so that an option
// is described here and nowhere else.
#include <cstdio>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/farm/farm.h"
#include "cli/options.h"
#include "cli/text.h"
#include "cli/values/presets.h"

namespace quor {
namespace {

using Values = std::vector<std::string>;

constexpr int kMaxRowPad = 4096;
// The plug-in holds no frame larger than 65535 x 65535.
constexpr long long kMaxPixelsOption = 65535LL * 65535LL;
// The upper limit of --chunk and --cpus-per-task; it fits an int, so ParseCount's narrowing cast
// loses nothing.
constexpr int kMaxCount = 1000000;
constexpr int kMaxThreads = 1024;

// A word of --png-filter and the mask stored in Options::pngFilter for it. The table is read in
// both directions: the option's parser goes from name to mask, PngFilterName from mask to name, so
// names and masks must both stay unique.
struct PngFilter {
    const char* name;
    int mask;
};
// The last mask is the union of the five single filters: 8 + 16 + 32 + 64 + 128 = 248. Each mask
// is above zero, which leaves -1 free to mean an unknown word in the --png-filter parser.
constexpr PngFilter kPngFilters[] = {{"none", 8},     {"sub", 16},    {"up", 32},
                                     {"average", 64}, {"paeth", 128}, {"adaptive", 248}};

// A whole number in [low, high] into *n; else *error names the range as `expected`.
bool WholeNumber(const char* name, const std::string& value, long long low, long long high,
                 const std::string& expected, long long* n, std::string* error) {
    // The range is tested only after ParseInt succeeds, because *n may hold no value before that.
    // A number outside the range is then already in *n, so callers must use it only when this
    // returns true.
    if (ParseInt(value, n) && *n >= low && *n <= high) return true;
    *error = std::string(name) + " " + value + ": expected " + expected;
    return false;
}

// `value` if it is one of `allowed`; else *error lists them.
bool OneOf(const char* name, const std::string& value, const Values& allowed, std::string* target,
           std::string* error) {
    // Built while searching and used only if no word matches, by which time it holds every allowed
    // word. *target is written on a match alone, so a refused value leaves the option as it was.
    std::string list;
    for (const std::string& a : allowed) {
        if (a == value) {
            *target = value;
            return true;
        }
        // Joins with commas but puts "or" before the last word: the four choices of --depth give
        // "8, 16, half or float", the two of --alpha "associated or straight".
        list += (list.empty() ? "" : a == allowed.back() ? " or " : ", ") + a;
    }
    *error = std::string(name) + " " + value + ": expected " + list;
    return false;
}

// The Give functions turn a field of Options back into option values for the rows below; an empty
// list means that the option was not given. Empty text counts as not given, so "--bg=" reads as no
// --bg at all, and "--fg=" fails CheckRequired for a command that needs --fg.
void GiveText(const std::string& text, Values* values) {
    if (!text.empty()) values->push_back(text);
}
// A flag has no value to return, so one empty entry stands for it: what counts is that the list
// has an entry, as in CheckRequired's test.
void GiveFlag(bool set, Values* values) {
    if (set) values->push_back("");
}
// Zero reads as not given. An explicit --row-pad 0 or --port 0 therefore produces no entry, while
// options whose range starts at 1, such as --chunk and --threads, never lose a typed value here.
void GiveCount(long long n, Values* values) {
    if (n) values->push_back(std::to_string(n));
}

bool ParseDownsample(const std::string& text, Options* o, std::string* error) {
    // Accepts "N/D" or a lone N, for which den keeps its 1. Since N may not exceed D, the only
    // lone number that passes is 1; "3/4" passes, "2" and "4/3" do not.
    const std::vector<std::string> parts = Split(text, '/');
    long long num = 0, den = 1;
    // The number of parts is tested before parts[1] is read, and both numbers are parsed before
    // they are compared. With 1 <= num <= den <= 1024 the casts below cannot overflow, and den
    // cannot be zero.
    bool ok = parts.size() <= 2 && ParseInt(parts[0], &num) &&
              (parts.size() == 1 || ParseInt(parts[1], &den)) && num >= 1 && den >= 1 &&
              num <= den && den <= 1024;
    if (!ok) {
        *error = "--downsample " + text + ": expected N/D with 1 <= N <= D <= 1024, such as 1/2";
        return false;
    }
    // Stored as typed, without reducing: 2/4 stays 2 and 4, and the row's given function writes
    // "2/4" again.
    o->downsampleNum = int32_t(num);
    o->downsampleDen = uint32_t(den);
    return true;
}

bool ParseCount(const char* name, const std::string& value, int* target, std::string* error) {
    // Has no value until WholeNumber succeeds, so *target is set only after that. The range begins
    // at 1, which keeps a typed count apart from the 0 that GiveCount takes as not given.
    long long n;
    if (!WholeNumber(name, value, 1, kMaxCount,
                     "a whole number from 1 to " + std::to_string(kMaxCount), &n, error))
        return false;
    *target = int(n);
    return true;
}

bool ParseColorspace(const char* name, const std::string& value, std::string* target,
                     std::string* error) {
    // An empty name has to be refused here, since GiveText would treat it as not given and
    // "--colorspace-in=" would be dropped silently. Other text is stored without a check that such
    // a colour space exists.
    if (value.empty()) {
        *error = std::string(name) + " needs a colour space name, such as sRGB or linear";
        return false;
    }
    *target = value;
    return true;
}

constexpr unsigned kCmdValues = kCmdShot | kCmdPreset;

using A = OptionArg;

// Each row holds the name, short alias, value name for the usage, kind of argument, commands that
// accept it, parse function, given function, how farm tasks carry it, and help. parse stores a
// value in Options and given reads it back as values; the two must agree, since CheckRequired
// relies on given to see what was set. Row order shapes the usage text: sections appear in the
// order of their first row, and options in row order within them.
const std::vector<OptionDef> kOptions = {
    // The shot.
    {"--fg", nullptr, "F", A::kInPath, kCmdShot | kCmdPreset,
     [](const std::string& v, Options* o, std::string*) { o->fg = v; return true; },
     [](const Options& o, Values* v) { GiveText(o.fg, v); }, Carry::kAllTasks,
     "the foreground: the shot in front of its backing"},
    {"--bg", nullptr, "B", A::kInPath, kCmdShot,
     [](const std::string& v, Options* o, std::string*) { o->bg = v; return true; },
     [](const Options& o, Values* v) { GiveText(o.bg, v); }, Carry::kAllTasks,
     "the new background (the \"Background\" layer)"},
    {"--key-in", nullptr, "K", A::kInPath, kCmdShot,
     [](const std::string& v, Options* o, std::string*) { o->keyIn = v; return true; },
     [](const Options& o, Values* v) { GiveText(o.keyIn, v); }, Carry::kAllTasks,
     "the hold-out matte (the \"Key In\" layer)"},
    {"--out", nullptr, "O", A::kOutPath, kCmdShot & ~kCmdServe,
     [](const std::string& v, Options* o, std::string*) { o->out = v; return true; },
     [](const Options& o, Values* v) { GiveText(o.out, v); }, Carry::kRenderTasks,
     "the output files"},
    // The values.
    {"--preset", nullptr, "NAME|FILE", A::kValue, kCmdValues,
     [](const std::string& v, Options* o, std::string* error) {
         // "none" and "auto" are taken as words before FindPreset is asked, so a preset of that
         // name cannot be reached this way. Each sets its own flag and leaves the other flag and
         // the preset list alone: "--preset none --preset blue" records both.
         if (v == "none") {
             o->noPreset = true;
             return true;
         }
         if (v == "auto") {
             o->autoPreset = true;
             return true;
         }
         // The file is looked up while the command line is read, so a failed lookup ends the parse
         // at once. The path joins the same list that --params fills, which keeps presets and
         // parameter files in the order they were typed.
         std::string path;
         if (!FindPreset(v, &path, error)) return false;
         o->presets.push_back(path);
         return true;
     },
     // A named preset reaches the tasks as its file, through --params.
     [](const Options& o, Values* v) {
         // Only the two words come back here; a file found for a name is in o.presets, which the
         // --params row returns. Returning it here too would give the same file twice.
         if (o.noPreset) v->push_back("none");
         if (o.autoPreset) v->push_back("auto");
     },
     Carry::kAllTasks,
     "a preset of quor (blue, green), a preset file, auto\n"
     "(the automatic choice), or none for the plug-in's\n"
     "values and quor's two defaults"},
    {"--params", nullptr, "P.json", A::kInPath, kCmdValues,
     [](const std::string& v, Options* o, std::string*) {
         o->presets.push_back(v);
         return true;
     },
     [](const Options& o, Values* v) { v->insert(v->end(), o.presets.begin(), o.presets.end()); },
     Carry::kAllTasks, "parameter values: an object of name -> value"},
    {"--set", nullptr, "\"NAME=VALUE\"", A::kValue, kCmdValues,
     [](const std::string& v, Options* o, std::string*) {
         // Kept as one string, in typing order, with repeats; nothing here checks the name or
         // splits at "=".
         o->sets.push_back(v);
         return true;
     },
     [](const Options& o, Values* v) { v->insert(v->end(), o.sets.begin(), o.sets.end()); },
     Carry::kAllTasks, "one parameter value (after the presets; may be repeated)"},
    // Each farm task renders its own chunk of frames.
    {"--frames", nullptr, "LIST", A::kValue, kCmdShot,
     [](const std::string& v, Options* o, std::string*) { o->frames = v; return true; },
     [](const Options& o, Values* v) { GiveText(o.frames, v); }, Carry::kNo,
     "frames to render, in order: 1-10,15,20-30x2\n"
     "(default: every frame of the first numbered input)"},
    // A farm's render tasks always leave the frames that exist.
    {"--skip-existing", nullptr, nullptr, A::kFlag, kCmdRender,
     [](const std::string&, Options* o, std::string*) { o->skipExisting = true; return true; },
     [](const Options& o, Values* v) { GiveFlag(o.skipExisting, v); }, Carry::kNo,
     "leave frames whose output file exists"},
    {"--force", nullptr, nullptr, A::kFlag, kCmdRender,
     [](const std::string&, Options* o, std::string*) { o->force = true; return true; },
     [](const Options& o, Values* v) { GiveFlag(o.force, v); }, Carry::kNo,
     "replace output files that are read-only"},
    {"--png-level", nullptr, "N", A::kValue, kCmdShot,
     [](const std::string& v, Options* o, std::string* error) {
         long long level;
         if (!WholeNumber("--png-level", v, 0, 9, "0 (fastest) to 9 (smallest)", &level, error))
             return false;
         o->pngLevel = int(level);
         return true;
     },
     [](const Options& o, Values* v) {
         // Zero cannot mean unset, as it is a valid level, so the test is against the default.
         // Typing the default gives no entry, just like leaving the option out.
         if (o.pngLevel != kDefaultPngLevel) v->push_back(std::to_string(o.pngLevel));
     },
     Carry::kRenderTasks, "PNG outputs: compression level, 0 none, 1 fastest to 9\n"
     "smallest (default 6)"},
    {"--png-filter", nullptr, "F", A::kValue, kCmdShot,
     [](const std::string& v, Options* o, std::string* error) {
         // -1 marks the word as not found. The field itself is used for the search, so an unknown
         // word leaves -1 behind in *o; ParseOptions then fails and discards that Options.
         o->pngFilter = -1;
         for (const PngFilter& f : kPngFilters)
             if (v == f.name) o->pngFilter = f.mask;
         if (o->pngFilter >= 0) return true;
         *error = "--png-filter " + v + ": expected none, sub, up, average, paeth or adaptive";
         return false;
     },
     [](const Options& o, Values* v) {
         if (o.pngFilter != kDefaultPngFilter) v->push_back(PngFilterName(o.pngFilter));
     },
     Carry::kRenderTasks,
     "PNG outputs: none, sub, up, average, paeth or adaptive\n"
     "(default none)"},
    {"--sequence-data", nullptr, "FILE", A::kInPath, kCmdShot,
     [](const std::string& v, Options* o, std::string*) { o->sequenceData = v; return true; },
     [](const Options& o, Values* v) { GiveText(o.sequenceData, v); }, Carry::kAllTasks,
     "the shot's chroma record (16 bytes): loaded when it\n"
     "exists, else written after the shot's first frame,\n"
     "with the shot's values in FILE's NAME.settings.json"},
    {"--other-shot", nullptr, nullptr, A::kFlag, kCmdRender | kCmdServe | kCmdFarm,
     [](const std::string&, Options* o, std::string*) { o->otherShot = true; return true; },
     [](const Options& o, Values* v) { GiveFlag(o.otherShot, v); }, Carry::kRenderTasks,
     "use a --sequence-data record primed for another shot"},
    // A farm's tasks always say the quality, so that a task runs the same
    // whatever a later default would be.
    {"--quality", nullptr, "high|draft", A::kValue, kCmdShot,
     [](const std::string& v, Options* o, std::string* error) {
         // Stored as a number, 1 for high and 0 for draft. The given function returns a word in
         // either case, so its list is never empty and naming this option in a command's needs
         // would have no effect.
         if (v == "high") o->quality = 1;
         else if (v == "draft") o->quality = 0;
         else {
             *error = "--quality " + v + ": expected high or draft";
             return false;
         }
         return true;
     },
     [](const Options& o, Values* v) { v->push_back(o.quality == 1 ? "high" : "draft"); },
     Carry::kAllTasks, "the host's render quality (default high)"},
    {"--downsample", nullptr, "N/D", A::kValue, kCmdShot, ParseDownsample,
     [](const Options& o, Values* v) {
         // 1/1 is left out as the default; it is enough for one of the two numbers to differ, so
         // 1/2 is written although N is 1.
         if (o.downsampleNum != 1 || o.downsampleDen != 1)
             v->push_back(std::to_string(o.downsampleNum) + "/" + std::to_string(o.downsampleDen));
     },
     Carry::kAllTasks, "the host's downsample factor (default 1/1)"},
    {"--row-pad", nullptr, "N", A::kValue, kCmdShot,
     [](const std::string& v, Options* o, std::string* error) {
         long long pad;
         if (!WholeNumber("--row-pad", v, 0, kMaxRowPad,
                          "0 to " + std::to_string(kMaxRowPad) + " pixels", &pad, error))
             return false;
         o->rowPad = int(pad);
         return true;
     },
     [](const Options& o, Values* v) { GiveCount(o.rowPad, v); }, Carry::kAllTasks,
     "N invisible extra pixels at the end of every row"},
    {"--max-pixels", nullptr, "N", A::kValue, kCmdShot,
     [](const std::string& v, Options* o, std::string* error) {
         // Parses straight into the field, which is a long long: kMaxPixelsOption is 4294836225,
         // too large for a 32-bit int. A number out of range is therefore left in *o on failure,
         // but ParseOptions hands its Options on only when every option succeeded.
         return WholeNumber("--max-pixels", v, 1, kMaxPixelsOption,
                            "a number of pixels from 1 to " + std::to_string(kMaxPixelsOption),
                            &o->maxPixels, error);
     },
     [](const Options& o, Values* v) { GiveCount(o.maxPixels, v); }, Carry::kAllTasks,
     "refuse input files of more than N pixels\n"
     "(default 35389440, an 8K frame of 8192 x 4320)"},
    // quor farm slurm --dry-run prints its job script and submits nothing.
    {"--dry-run", nullptr, nullptr, A::kFlag, kCmdRender | kCmdFarmSlurm,
     [](const std::string&, Options* o, std::string*) { o->dryRun = true; return true; },
     [](const Options& o, Values* v) { GiveFlag(o.dryRun, v); }, Carry::kNo,
     "check everything, print the frames and values, render nothing\n"
     "(farm slurm: print the script and the sbatch commands)"},
    {"--matte-out", nullptr, "M", A::kOutPath, kCmdShot & ~kCmdServe,
     [](const std::string& v, Options* o, std::string*) { o->matteOut = v; return true; },
     [](const Options& o, Values* v) { GiveText(o.matteOut, v); }, Carry::kRenderTasks,
     "also write the finished matte, one channel, to M (a\n"
     "file name like --out's)"},
    {"--alpha", nullptr, "associated|straight", A::kValue, kCmdShot,
     [](const std::string& v, Options* o, std::string* error) {
         // An empty alpha means that nothing was chosen; CheckRequired depends on that to refuse
         // --alpha together with --bg.
         return OneOf("--alpha", v, {"associated", "straight"}, &o->alpha, error);
     },
     [](const Options& o, Values* v) { GiveText(o.alpha, v); }, Carry::kRenderTasks,
     "without --bg: how the keyed foreground's colour relates\n"
     "to its alpha (default: associated in EXR and TIFF,\n"
     "straight in PNG, TGA ...); files without alpha (JPEG,\n"
     "PPM ...) always hold the foreground over black"},
    {"--depth", nullptr, "8|16|half|float", A::kValue, kCmdShot,
     [](const std::string& v, Options* o, std::string* error) {
         return OneOf("--depth", v, {"8", "16", "half", "float"}, &o->depth, error);
     },
     [](const Options& o, Values* v) { GiveText(o.depth, v); }, Carry::kRenderTasks,
     "the output files' depth (default 8 bits)"},
    // The inputs' colour space changes what the refinement sees: the prime too.
    {"--colorspace-in", nullptr, "NAME", A::kValue, kCmdShot,
     [](const std::string& v, Options* o, std::string* error) {
         return ParseColorspace("--colorspace-in", v, &o->colorspaceIn, error);
     },
     [](const Options& o, Values* v) { GiveText(o.colorspaceIn, v); }, Carry::kAllTasks,
     "the inputs' colour space; they are keyed in sRGB"},
    {"--colorspace-out", nullptr, "NAME", A::kValue, kCmdShot,
     [](const std::string& v, Options* o, std::string* error) {
         return ParseColorspace("--colorspace-out", v, &o->colorspaceOut, error);
     },
     [](const Options& o, Values* v) { GiveText(o.colorspaceOut, v); }, Carry::kRenderTasks,
     "the outputs' colour space (default: the foreground's)"},
    {"--threads", nullptr, "N", A::kValue, kCmdShot,
     [](const std::string& v, Options* o, std::string* error) {
         // Like ParseCount but with its own, lower limit, so the error names 1 to 1024. Zero is
         // refused: GiveCount would read it as not given.
         long long n;
         if (!WholeNumber("--threads", v, 1, kMaxThreads, "1 to " + std::to_string(kMaxThreads),
                          &n, error))
             return false;
         o->threads = int(n);
         return true;
     },
     [](const Options& o, Values* v) { GiveCount(o.threads, v); }, Carry::kAllTasks,
     "worker slots of the plug-in (default: every processor\n"
     "this process may run on)"},
    {"--progress", nullptr, "plain|json", A::kValue, kCmdShot,
     [](const std::string& v, Options* o, std::string* error) {
         return OneOf("--progress", v, {"plain", "json"}, &o->progress, error);
     },
     [](const Options& o, Values* v) { GiveText(o.progress, v); }, Carry::kAllTasks,
     "progress on stderr: a line, or one JSON object per frame\n"
     "(default: the line on a terminal, nothing otherwise)"},
    {"--verbose", "-v", nullptr, A::kFlag, kCmdRender | kCmdPrime,
     [](const std::string&, Options* o, std::string*) { o->verbose = true; return true; },
     [](const Options& o, Values* v) { GiveFlag(o.verbose, v); }, Carry::kNo,
     "print each frame's chroma colours and output file"},
    // The farm's own.
    {"--chunk", nullptr, "N", A::kValue, kCmdFarm,
     [](const std::string& v, Options* o, std::string* error) {
         // farm slurm and farm chunks list --chunk among their needs. ParseCount lets no zero
         // through, so a typed count passes that test.
         return ParseCount("--chunk", v, &o->chunk, error);
     },
     [](const Options& o, Values* v) { GiveCount(o.chunk, v); }, Carry::kNo,
     "frames per task"},
    {"--partition", nullptr, "P", A::kValue, kCmdFarmSlurm,
     [](const std::string& v, Options* o, std::string*) { o->partition = v; return true; },
     [](const Options& o, Values* v) { GiveText(o.partition, v); }, Carry::kNo,
     "the Slurm partition of the jobs"},
    {"--cpus-per-task", nullptr, "C", A::kValue, kCmdFarmSlurm,
     [](const std::string& v, Options* o, std::string* error) {
         return ParseCount("--cpus-per-task", v, &o->cpusPerTask, error);
     },
     [](const Options& o, Values* v) { GiveCount(o.cpusPerTask, v); }, Carry::kNo,
     "CPUs of each Slurm task (default: the site's); a task\n"
     "keys with the CPUs it is given"},
    {"--json", nullptr, nullptr, A::kFlag, kCmdParams | kCmdFarmChunks,
     [](const std::string&, Options* o, std::string*) { o->json = true; return true; },
     [](const Options& o, Values* v) { GiveFlag(o.json, v); }, Carry::kNo,
     "as JSON: farm chunks' tasks, params' parameters"},
    {"--melt", nullptr, nullptr, A::kFlag, kCmdPreset,
     [](const std::string&, Options* o, std::string*) { o->melt = true; return true; },
     [](const Options& o, Values* v) { GiveFlag(o.melt, v); }, Carry::kNo,
     "the values as arguments of melt's transition frei0r.quor\n"
     "(\"Preset=none\" and every value in the mixer's 0 ... 1 form)"},
    // quor serve.
    {"--port", nullptr, "N", A::kValue, kCmdServe,
     [](const std::string& v, Options* o, std::string* error) {
         long long port;
         if (!WholeNumber("--port", v, 0, 65535, "0 (any free port) to 65535", &port, error))
             return false;
         o->port = int(port);
         return true;
     },
     [](const Options& o, Values* v) { GiveCount(o.port, v); }, Carry::kNo,
     "the page's port (default 0: any free port)"},
    {"--listen", nullptr, "ADDR", A::kValue, kCmdServe,
     [](const std::string& v, Options* o, std::string* error) {
         // Only emptiness is tested, because GiveText would read an empty address as none. The
         // form of the address is not checked here, so "abc" gets through the parser.
         if (v.empty()) {
             *error = "--listen needs an address, such as 127.0.0.1 or 0.0.0.0";
             return false;
         }
         o->listen = v;
         return true;
     },
     [](const Options& o, Values* v) { GiveText(o.listen, v); }, Carry::kNo,
     "the address to listen on (default 127.0.0.1)"},
    // quor params.
    {"--choices", nullptr, "NAME", A::kValue, kCmdParams,
     [](const std::string& v, Options* o, std::string*) { o->choicesOf = v; return true; },
     [](const Options& o, Values* v) { GiveText(o.choicesOf, v); }, Carry::kNo,
     "the choices of one popup parameter, one a line"},
    // Every command.
    {"--plugin", nullptr, "PATH", A::kInPath, kCmdAll,
     [](const std::string& v, Options* o, std::string*) { o->plugin = v; return true; },
     [](const Options& o, Values* v) { GiveText(o.plugin, v); }, Carry::kAllTasks,
     "the plug-in file (default: beside quor, or ../lib/quor)"},
    {"--help", "-h", nullptr, A::kFlag, kCmdAll,
     [](const std::string&, Options* o, std::string*) { o->command = "help"; return true; },
     [](const Options&, Values*) {}, Carry::kNo, "this text"},
    {"--version", "-V", nullptr, A::kFlag, kCmdAll,
     [](const std::string&, Options* o, std::string*) { o->command = "version"; return true; },
     [](const Options&, Values*) {}, Carry::kNo, "quor's version"},
};

// Each row holds the name, two aliases, the command's bit, usage line, closing paragraph, needed
// options, whether it writes nothing, and the function to run. Names starting with "farm " are
// matched on two words. Each needed option must have a row in kOptions, since CheckRequired uses
// FindOption's result without a test for null. prime shares RunRender with render, and the farm
// commands share RunFarm; these receive only Options, where command and farmCommand tell the cases
// apart.
const std::vector<CommandDef> kCommands = {
    {"render", nullptr, nullptr, kCmdRender,
     "render --fg F [--bg B] [--key-in K] --out O [options]\n"
     "              (without --bg: the keyed foreground over black, its alpha the matte)",
     nullptr, {"--fg", "--out"}, false, RunRender},
    {"preset", nullptr, nullptr, kCmdPreset,
     "preset [--fg F] [--preset NAME|FILE] [--params P.json] [--set \"NAME=VALUE\"]",
     "writes the values as a preset file; with --fg, the values quor render\n"
     "would use on that shot (the colour picked and the values chosen there).",
     {}, false, RunPreset},
    {"prime", nullptr, nullptr, kCmdPrime,
     "prime --fg F [--bg B] [--key-in K] --sequence-data FILE [options]",
     "renders the shot's first frame (the lowest frame of the sequence,\n"
     "frame 1 of a movie, whatever --frames asks for), writes nothing but\n"
     "the record to FILE and the shot's values to NAME.settings.json beside it.",
     {"--fg", "--sequence-data"}, false, RunRender},
    // A farm's tasks must share one record; a default name could join two shots.
    {"farm slurm", nullptr, nullptr, kCmdFarmSlurm,
     "farm slurm [render options] --sequence-data FILE --chunk N\n"
     "                  [--partition P] [--cpus-per-task C] [--dry-run]",
     "submits a prime job and a job array of render tasks.",
     {"--fg", "--out", "--sequence-data", "--chunk"}, false, RunFarm},
    {"farm status", nullptr, nullptr, kCmdFarmStatus, "farm status [render options]",
     "lists the frames whose output is missing.", {"--fg", "--out"}, false, RunFarm},
    {"farm chunks", nullptr, nullptr, kCmdFarmChunks,
     "farm chunks [render options] --sequence-data FILE --chunk N [--json]",
     "prints one line per task (first, last, command).",
     {"--fg", "--out", "--sequence-data", "--chunk"}, false, RunFarm},
    {"serve", nullptr, nullptr, kCmdServe,
     "serve --fg F [--bg B] [--key-in K] [options] [--port N] [--listen ADDR]",
     "a page for tuning the key in a browser, every parameter a control;\n"
     "prints its address with the access token.",
     {"--fg"}, true, RunServe},
    {"params", nullptr, nullptr, kCmdParams, "params [--json | --choices NAME]", nullptr, {},
     false, RunParams},
    {"about", nullptr, nullptr, kCmdAbout, "about", nullptr, {}, false, RunAbout},
    {"help", "--help", "-h", kCmdHelp, "help | --help | -h", nullptr, {}, false,
     [](const Options&) {
         // Goes to standard output, so that the text can be piped; main sends a usage mistake to
         // standard error instead.
         std::fputs(UsageText().c_str(), stdout);
         return int(kExitOk);
     }},
    {"version", "--version", "-V", kCmdVersion, "--version | -V", nullptr, {}, false,
     RunVersion},
};

}  // namespace

// Both tables are built during static initialization. Another file's static initializer might run
// earlier and see an empty vector, so call these only once main has started. The rows then stay in
// place while main runs, which the pointers from FindOption and FindCommand rely on.
const std::vector<OptionDef>& OptionTable() { return kOptions; }
const std::vector<CommandDef>& CommandTable() { return kCommands; }

const char* PngFilterName(int mask) {
    // A mask that is not in the table, for example 24, the sum of none and sub, gives an empty
    // string. The pointer is to a string literal and needs no freeing.
    for (const PngFilter& f : kPngFilters)
        if (f.mask == mask) return f.name;
    return "";
}

}  // namespace quor
