#include "cli/options.h"

#include "cli/values/presets.h"
#include "cli/text.h"

namespace quor {
namespace {

constexpr int kMaxRowPad = 4096;
// The plug-in holds no frame larger than 65535 x 65535.
constexpr long long kMaxPixelsOption = 65535LL * 65535LL;
constexpr int kMaxCount = 1000000;

struct PngFilter {
    const char* name;
    int mask;
};
constexpr PngFilter kPngFilters[] = {{"none", 8},     {"sub", 16},    {"up", 32},
                                     {"average", 64}, {"paeth", 128}, {"adaptive", 248}};

// What needs what: "render" and its relatives take the render options.
bool TakesRenderOptions(const Options& o) {
    return o.command == "render" || o.command == "prime" || o.command == "farm" ||
           o.command == "serve";
}

bool CheckRequired(const Options& o, std::string* error) {
    if (!o.alpha.empty() && !o.bg.empty()) {
        *error = "--alpha " + o.alpha + ": only a keyed foreground (no --bg) has a matte "
                 "for its colour; with --bg the alpha is the \"Key Out\" mode's";
        return false;
    }
    const std::string what =
        o.command == "farm" ? "quor farm " + o.farmCommand : "quor " + o.command;
    auto need = [&](bool present, const char* option) {
        if (!present) *error = what + " needs " + option;
        return present;
    };
    if (!TakesRenderOptions(o)) return true;
    if (!need(!o.fg.empty(), "--fg")) return false;
    if (o.command != "prime" && o.command != "serve" && !need(!o.out.empty(), "--out"))
        return false;
    if (o.command == "prime" && !need(!o.sequenceData.empty(), "--sequence-data FILE"))
        return false;
    if (o.command == "farm") {
        // A farm's tasks must share one record; a default name could join two shots.
        if (o.farmCommand != "status" &&
            !need(!o.sequenceData.empty(), "--sequence-data FILE (the shot's chroma record)"))
            return false;
        if (o.farmCommand != "status" && !need(o.chunk > 0, "--chunk N")) return false;
    }
    return true;
}
constexpr int kMaxThreads = 1024;

bool ParseDownsample(const std::string& text, Options* options, std::string* error) {
    const std::vector<std::string> parts = Split(text, '/');
    long long num = 0, den = 1;
    bool ok = parts.size() <= 2 && ParseInt(parts[0], &num) &&
              (parts.size() == 1 || ParseInt(parts[1], &den)) && num >= 1 && den >= 1 &&
              num <= den && den <= 1024;
    if (!ok) {
        *error = "--downsample " + text + ": expected N/D with 1 <= N <= D <= 1024, such as 1/2";
        return false;
    }
    options->downsampleNum = int32_t(num);
    options->downsampleDen = uint32_t(den);
    return true;
}

// The value of an option: the rest of "--name=value" or the next argument.
bool TakeValue(const std::vector<std::string>& args, size_t* i, const std::string& name,
               const std::string* inlineValue, std::string* value, std::string* error) {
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

bool ParseRenderOption(const std::string& name, const std::string& value, Options* o,
                       std::string* error) {
    if (name == "--fg") o->fg = value;
    else if (name == "--bg") o->bg = value;
    else if (name == "--key-in") o->keyIn = value;
    else if (name == "--out") o->out = value;
    else if (name == "--params") o->presets.push_back(value);
    else if (name == "--preset" && value == "none") o->noPreset = true;
    else if (name == "--preset") {
        std::string path;
        if (!FindPreset(value, &path, error)) return false;
        o->presets.push_back(path);
    }
    else if (name == "--set") o->sets.push_back(value);
    else if (name == "--frames") o->frames = value;
    else if (name == "--sequence-data") o->sequenceData = value;
    else if (name == "--png-level") {
        long long level;
        if (!ParseInt(value, &level) || level < 0 || level > 9) {
            *error = "--png-level " + value + ": expected 0 (fastest) to 9 (smallest)";
            return false;
        }
        o->pngLevel = int(level);
    } else if (name == "--png-filter") {
        o->pngFilter = -1;
        for (const PngFilter& f : kPngFilters)
            if (value == f.name) o->pngFilter = f.mask;
        if (o->pngFilter < 0) {
            *error = "--png-filter " + value + ": expected none, sub, up, average, paeth or adaptive";
            return false;
        }
    }
    else if (name == "--partition") o->partition = value;
    else if (name == "--chunk" || name == "--cpus-per-task") {
        long long n;
        if (!ParseInt(value, &n) || n < 1 || n > kMaxCount) {
            *error = name + " " + value + ": expected a whole number from 1 to " +
                     std::to_string(kMaxCount);
            return false;
        }
        (name == "--chunk" ? o->chunk : o->cpusPerTask) = int(n);
    }
    else if (name == "--quality") {
        if (value == "high") o->quality = 1;
        else if (value == "draft") o->quality = 0;
        else {
            *error = "--quality " + value + ": expected high or draft";
            return false;
        }
    } else if (name == "--downsample") {
        return ParseDownsample(value, o, error);
    } else if (name == "--matte-out") {
        o->matteOut = value;
    } else if (name == "--alpha" || name == "--depth" || name == "--progress") {
        const std::vector<std::string> allowed =
            name == "--alpha"   ? std::vector<std::string>{"associated", "straight"}
            : name == "--depth" ? std::vector<std::string>{"8", "16", "half", "float"}
                                : std::vector<std::string>{"plain", "json"};
        std::string list;
        for (const std::string& a : allowed) {
            if (a == value) {
                (name == "--alpha" ? o->alpha : name == "--depth" ? o->depth : o->progress) = value;
                return true;
            }
            list += (list.empty() ? "" : a == allowed.back() ? " or " : ", ") + a;
        }
        *error = name + " " + value + ": expected " + list;
        return false;
    } else if (name == "--colorspace-in" || name == "--colorspace-out") {
        if (value.empty()) {
            *error = name + " needs a colour space name, such as sRGB or linear";
            return false;
        }
        (name == "--colorspace-in" ? o->colorspaceIn : o->colorspaceOut) = value;
    } else if (name == "--threads") {
        long long n;
        if (!ParseInt(value, &n) || n < 1 || n > kMaxThreads) {
            *error = "--threads " + value + ": expected 1 to " + std::to_string(kMaxThreads);
            return false;
        }
        o->threads = int(n);
    } else if (name == "--row-pad") {
        long long pad;
        if (!ParseInt(value, &pad) || pad < 0 || pad > kMaxRowPad) {
            *error = "--row-pad " + value + ": expected 0 to " + std::to_string(kMaxRowPad) +
                     " pixels";
            return false;
        }
        o->rowPad = int(pad);
    } else if (name == "--max-pixels") {
        long long pixels;
        if (!ParseInt(value, &pixels) || pixels < 1 || pixels > kMaxPixelsOption) {
            *error = "--max-pixels " + value + ": expected a number of pixels from 1 to " +
                     std::to_string(kMaxPixelsOption);
            return false;
        }
        o->maxPixels = pixels;
    }
    return true;
}

bool ParseServeOption(const std::string& name, const std::string& value, Options* o,
                      std::string* error) {
    if (name == "--listen") {
        if (value.empty()) {
            *error = "--listen needs an address, such as 127.0.0.1 or 0.0.0.0";
            return false;
        }
        o->listen = value;
        return true;
    }
    long long port;
    if (!ParseInt(value, &port) || port < 0 || port > 65535) {
        *error = "--port " + value + ": expected 0 (any free port) to 65535";
        return false;
    }
    o->port = int(port);
    return true;
}

}  // namespace

const char* PngFilterName(int mask) {
    for (const PngFilter& f : kPngFilters)
        if (f.mask == mask) return f.name;
    return "";
}

bool ParseOptions(const std::vector<std::string>& args, Options* options, std::string* error) {
    Options o;
    if (args.empty()) {
        *error = "no command given";
        return false;
    }
    o.command = args[0];
    if (o.command == "--help" || o.command == "-h") o.command = "help";
    if (o.command == "--version" || o.command == "-V") o.command = "version";
    if (o.command != "render" && o.command != "prime" && o.command != "farm" &&
        o.command != "params" && o.command != "about" && o.command != "preset" &&
        o.command != "serve" && o.command != "help" && o.command != "version") {
        *error = "unknown command \"" + o.command + "\"";
        return false;
    }
    size_t first = 1;
    if (o.command == "farm") {
        o.farmCommand = args.size() > 1 ? args[1] : "";
        if (o.farmCommand != "slurm" && o.farmCommand != "status" && o.farmCommand != "chunks") {
            *error = "quor farm needs one of slurm, status, chunks";
            return false;
        }
        first = 2;
    }
    // quor prime and quor farm take the render options.
    const bool render = TakesRenderOptions(o);
    const bool renderOnly = o.command == "render";
    const bool slurm = o.farmCommand == "slurm";
    // quor preset takes the options that choose values, as render does.
    const bool values = render || o.command == "preset";
    for (size_t i = first; i < args.size(); ++i) {
        std::string name = args[i];
        std::string inlineText;
        const std::string* inlineValue = nullptr;
        size_t eq = name.find('=');
        if (name.compare(0, 2, "--") == 0 && eq != std::string::npos) {
            inlineText = name.substr(eq + 1);
            inlineValue = &inlineText;
            name = name.substr(0, eq);
        }
        auto flag = [&](bool allowed) {
            if (!allowed || inlineValue) {
                *error = "\"" + args[i] + "\" is not an option of quor " + o.command;
                return false;
            }
            return true;
        };
        std::string value;
        if (name == "--help" || name == "-h") {
            o.command = "help";
        } else if (name == "--version" || name == "-V") {
            o.command = "version";
        } else if (name == "--plugin") {
            if (!TakeValue(args, &i, name, inlineValue, &o.plugin, error)) return false;
        } else if (name == "--skip-existing") {
            if (!flag(renderOnly)) return false;
            o.skipExisting = true;
        } else if (name == "--force") {
            if (!flag(renderOnly)) return false;
            o.force = true;
        } else if (name == "--dry-run") {
            if (!flag(renderOnly || slurm)) return false;
            o.dryRun = true;
        } else if (name == "--verbose" || name == "-v") {
            if (!flag(renderOnly || o.command == "prime")) return false;
            o.verbose = true;
        } else if (name == "--json") {
            if (!flag(o.command == "params" || o.farmCommand == "chunks")) return false;
            o.json = true;
        } else if (name == "--choices" && o.command == "params") {
            if (!TakeValue(args, &i, name, inlineValue, &o.choicesOf, error)) return false;
        } else if (values && (name == "--params" || name == "--preset" || name == "--set")) {
            if (!TakeValue(args, &i, name, inlineValue, &value, error)) return false;
            if (!ParseRenderOption(name, value, &o, error)) return false;
        } else if (o.command == "serve" && (name == "--port" || name == "--listen")) {
            if (!TakeValue(args, &i, name, inlineValue, &value, error)) return false;
            if (!ParseServeOption(name, value, &o, error)) return false;
        } else if (o.command == "serve" && (name == "--out" || name == "--matte-out")) {
            *error = "\"" + args[i] + "\" is not an option of quor serve: it writes no files";
            return false;
        } else if (render && (name == "--fg" || name == "--bg" || name == "--key-in" ||
                              name == "--out" || name == "--frames" || name == "--quality" ||
                              name == "--downsample" || name == "--row-pad" ||
                              name == "--sequence-data" || name == "--png-level" ||
                              name == "--png-filter" ||
                              (o.command == "farm" && name == "--chunk") ||
                              (slurm && (name == "--partition" || name == "--cpus-per-task")) ||
                              name == "--matte-out" || name == "--alpha" || name == "--depth" ||
                              name == "--colorspace-in" || name == "--colorspace-out" ||
                              name == "--threads" || name == "--progress" ||
                              name == "--max-pixels")) {
            if (!TakeValue(args, &i, name, inlineValue, &value, error)) return false;
            if (!ParseRenderOption(name, value, &o, error)) return false;
        } else {
            *error = "\"" + args[i] + "\" is not an option of quor " + o.command;
            return false;
        }
    }
    if (o.command != "help" && o.command != "version" && !CheckRequired(o, error)) return false;
    *options = o;
    return true;
}

const char* UsageText() {
    return R"(usage:
  quor render --fg F [--bg B] [--key-in K] --out O [options]
              (without --bg: the keyed foreground over black, its alpha the matte)
  quor preset [--preset NAME|FILE] [--params P.json] [--set "NAME=VALUE"]
  quor prime --fg F [--bg B] [--key-in K] --sequence-data FILE [options]
  quor farm slurm [render options] --sequence-data FILE --chunk N
                  [--partition P] [--cpus-per-task C] [--dry-run]
  quor farm chunks [render options] --sequence-data FILE --chunk N [--json]
  quor farm status [render options]
  quor serve --fg F [--bg B] [--key-in K] [options] [--port N] [--listen ADDR]
  quor params [--json | --choices NAME]
  quor about
  quor help | --help | -h
  quor --version | -V

Renders image files, frame sequences or movies through the Quor keyer plug-in.
F, B, K and O are image files (PNG, TIFF, EXR, DPX, JPEG, TGA ...) or
sequences named with a frame number: shot.%04d.exr, shot.#.exr (each # is 4
digits) or shot.@@@.exr (each @ is 1 digit). A file without a frame number is
used for every frame. F, B and K may also be movies (frames 1 to N); O is
always images.

quor render starts from the plug-in's defaults but "Show" = "Composite" and
"Crop" off. Without a "Chroma Color" it picks the backing colour from the
first foreground frame, and without --preset or --params it uses the preset
of the chroma colour's backing: blue or green. quor preset writes every value
that these options give (all but "Chroma Color" unless one is given) as a
preset file.

render options:
  --preset NAME|FILE   a preset of quor (blue, green), a preset file, or none
                       for the plug-in's values and quor's two defaults
  --params P.json      parameter values: an object of name -> value
  --set "NAME=VALUE"   one parameter value (after the presets; may be repeated)
  --frames LIST        frames to render, in order: 1-10,15,20-30x2
                       (default: every frame of the first numbered input)
  --skip-existing      leave frames whose output file exists
  --force              replace output files that are read-only
  --png-level N        PNG outputs: zlib level, 0 fastest to 9 smallest (default 6)
  --png-filter F       PNG outputs: none, sub, up, average, paeth or adaptive
                       (default sub)
  --sequence-data FILE the shot's chroma record (16 bytes): loaded when it
                       exists, else written after the shot's first frame
  --quality high|draft the host's render quality (default high)
  --downsample N/D     the host's downsample factor (default 1/1)
  --row-pad N          N invisible extra pixels at the end of every row
  --max-pixels N       refuse input files of more than N pixels
                       (default 35389440, an 8K frame of 8192 x 4320)
  --dry-run            check everything, print the frames and values, render nothing
  --matte-out M        also write the finished matte, one channel, to M (a
                       file name like --out's)
  --alpha associated|straight
                       without --bg: how the keyed foreground's colour relates
                       to its alpha (default: associated in EXR and TIFF,
                       straight in PNG, TGA ...)
  --depth 8|16|half|float
                       the output files' depth (default 8 bits)
  --colorspace-in NAME the inputs' colour space; they are keyed in sRGB
  --colorspace-out NAME
                       the outputs' colour space (default: the foreground's)
  --threads N          worker slots of the plug-in (default: every processor
                       this process may run on)
  --progress plain|json
                       progress on stderr: a line, or one JSON object per frame
                       (default: the line on a terminal, nothing otherwise)
  --verbose, -v        print each frame's chroma colours and output file
prime: renders the shot's first frame (the first of --frames, else the
lowest frame of the sequence), writes nothing but the record to FILE.
farm: --chunk N frames per task; slurm submits a prime job and a job array
(--dry-run prints the script and the sbatch commands); chunks prints one
line per task (first, last, command), --json as JSON; status lists the
frames whose output is missing.
serve: a page for tuning the key in a browser, every parameter a control;
prints its address with the access token. --port N (default 0: any free
port); it listens on 127.0.0.1 unless --listen ADDR names another address.
common options:
  --plugin PATH        the plug-in file (default: beside quor, or ../lib/quor)

Parameters are named as "quor params" lists them. Values: popups by number
(1 = first choice) or choice text; checkboxes true/false; colours [r,g,b] or
"#rrggbb"; "Crop Position" [x,y] in pixels; sliders as integers; percent
sliders as the percentage, decimals allowed.
)";
}

}  // namespace quor
