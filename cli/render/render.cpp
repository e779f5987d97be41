// quor render: one sequence per invocation, set up once, so that the chroma
// colour refined on the first frame is remembered for the others as the
// host remembers it. quor prime: the same up to the first frame's render,
// keeping only the sequence record.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <exception>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "cli/values/chroma_pick.h"
#include "cli/commands.h"
#include "cli/render/finished_matte.h"
#include "cli/render/frame_writer.h"
#include "cli/render/frames.h"
#include "cli/render/image_io.h"
#include "cli/render/library_quiet.h"
#include "cli/options.h"
#include "cli/render/output_format.h"
#include "cli/values/param_values.h"
#include "cli/plugin_path.h"
#include "cli/values/presets.h"
#include "cli/render/progress.h"
#include "cli/render/sequence.h"
#include "cli/render/sequence_data.h"
#include "cli/render/shot_settings.h"
#include "cli/values/starting_values.h"
#include "subhost/auto_settings.h"
#include "subhost/frame_render.h"
#include "subhost/registered_params.h"
#include "subhost/substitute_host.h"
#include "cli/render/task_pool.h"
#include "cli/render/threads.h"
#include "cli/values/value_sources.h"

namespace quor {
namespace {

double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// What identifies the shot in its settings file, from its first frame.
void IdentifyShot(const Options& o, const SequencePlan& plan, const subhost::Frame& frame,
                  ShotSettings* chosen) {
    ShotIdentity& id = chosen->shot;
    id.fgName = std::filesystem::path(o.fg).filename().string();
    id.width = frame.width;
    id.height = frame.height;
    id.firstFrame = plan.shotFromFiles ? plan.shotFirst.number : 0;
    id.lastFrame = plan.shotFromFiles ? plan.shotLast : 0;
    id.firstFrameDigest = FrameDigest(frame);
    chosen->picked = false;
    chosen->chosen = "given";
}

// The values of the shot settings file, under the presets and --set.
Status ApplyShotFile(const Options& o, const ShotSettings& fromFile,
                     const std::vector<ParamInfo>& params, subhost::SubstituteHost* host,
                     std::string* report, ShotSettings* chosen) {
    ValueSources sources;
    sources.shotValues = &fromFile.values;
    sources.presetFiles = o.presets;
    bool named = false;
    std::string error;
    if (!ApplyValues(o, sources, params, host, &named, &error)) return Failure(error, kExitUsage);
    if (chosen) {
        chosen->picked = fromFile.picked;
        chosen->chroma = fromFile.chroma;
        chosen->chosen = fromFile.chosen;
    }
    *report += "quor: values from " + SettingsPathFor(o.sequenceData) +
               (fromFile.chosen.empty() ? "" : " (" + fromFile.chosen + ")") + "\n";
    return {};
}

}  // namespace

// Without a "Chroma Color" from a preset or --set, the backing colour comes
// from the shot's first foreground frame; without --preset or --params (or
// with --preset auto) the automatic choice for the chroma colour's backing
// is made on that frame. The values are then applied again in their order.
// The two copy views need neither.
// With a sequence data file the colour is the one its record was refined
// for (`stored`), never a pick from this run's own first frame; with its
// shot settings file the values are the file's.
Status ChooseStartingValues(const Options& o, const SequencePlan& plan, bool chromaNamed,
                            const Rgb* stored, const ShotSettings* fromFile,
                            const std::vector<ParamInfo>& params, subhost::SubstituteHost* host,
                            std::string* report, ShotSettings* chosen) {
    report->clear();
    const ParamInfo* show = FindParam(params, "Show");
    const ParamInfo* chromaParam = FindParam(params, "Chroma Color");
    if (!show || !chromaParam || plan.shotFirst.fg.path.empty()) return {};

    std::string error;
    const InputFile& first = plan.shotFirst.fg;
    subhost::Frame frame;
    bool decoded = false;
    auto decodeFirst = [&] {
        decoded = decoded || ReadInputFrame(first, 0, &frame, &error, o.colorspaceIn);
        return decoded;
    };
    if (chosen) {
        if (!decodeFirst()) return Failure(error, kExitFailed);
        IdentifyShot(o, plan, frame, chosen);
    }
    const int view = host->Param(show->index).u.pd.value;
    if (view == subhost::ChoiceNumber(show->choices, "Foreground") ||
        view == subhost::ChoiceNumber(show->choices, "Background"))
        return {};

    if (fromFile) return ApplyShotFile(o, *fromFile, params, host, report, chosen);

    Rgb chroma;
    if (!chromaNamed && stored) {
        chroma = *stored;
    } else if (!chromaNamed) {
        if (!decodeFirst()) return Failure(error, kExitFailed);
        if (!PickBackingColour(frame, &chroma))
            return Failure(first.path + ": no backing colour found along the frame's border; "
                           "give it with --set \"Chroma Color=R,G,B\"",
                           kExitFailed);
    } else {
        const PF_Pixel& given = host->Param(chromaParam->index).u.cd.value;
        chroma.red = given.red;
        chroma.green = given.green;
        chroma.blue = given.blue;
    }
    ValueSources sources;
    sources.presetFiles = o.presets;
    if (!chromaNamed) sources.chroma = &chroma;
    bool named = false;
    // The automatic choice starts from the values given and the colour.
    std::string presetName;
    subhost::AutoChoice automatic;
    if ((o.presets.empty() && !o.noPreset) || o.autoPreset) {
        if (DominantChannelName(chroma) != std::string("red")) {
            if (!ApplyValues(o, sources, params, host, &named, &error))
                return Failure(error, kExitUsage);
            if (!decodeFirst()) return Failure(error, kExitFailed);
            if (!subhost::ChooseAutoSettings(*host, frame, &automatic, &error))
                return Failure(first.path + ": the automatic choice of values failed: " + error,
                               kExitFailed);
            sources.automatic = &automatic;
            presetName = "automatic choice for a " + automatic.backing + " backing";
        }
    }
    if ((!chromaNamed || !presetName.empty()) &&
        !ApplyValues(o, sources, params, host, &named, &error))
        return Failure(error, kExitUsage);
    if (o.verbose && sources.automatic) {
        std::string values;
        for (const subhost::ChosenValue& v : automatic.values)
            values += (values.empty() ? "" : ", ") + ("\"" + v.name + "\" = ") +
                      subhost::ChosenValueText(v);
        *report += "quor: chosen on " + first.path + ": " + values + "\n";
    }

    std::string line = "quor: chroma colour " + std::to_string(chroma.red) + ", " +
                       std::to_string(chroma.green) + ", " + std::to_string(chroma.blue);
    std::string how;
    if (!chromaNamed && stored) line += " from --sequence-data " + o.sequenceData;
    else if (!chromaNamed) line += " picked from " + first.path;
    if (!presetName.empty()) how = presetName;
    else if (o.presets.empty() && !o.noPreset)
        how = std::string("no preset for a ") + DominantChannelName(chroma) + " backing";
    if (chosen) {
        chosen->picked = !chromaNamed && !stored;
        chosen->chroma = chroma;
        chosen->chosen = how.empty() ? "given" : how;
    }
    if (!how.empty()) line += "; " + how;
    else if (chromaNamed) return {};   // nothing chosen
    *report += line + "\n";
    return {};
}

namespace {

void PrintPlan(const SequencePlan& plan, const std::vector<ParamInfo>& params,
               subhost::SubstituteHost& host) {
    std::printf("frames: %zu to render, %d skipped\n", plan.frames.size(), plan.skipped);
    for (const FramePlan& f : plan.frames) {
        std::printf("  %s: fg %s", f.numbered ? ("frame " + std::to_string(f.number)).c_str()
                                              : "still",
                    f.fg.path.c_str());
        if (!f.bg.path.empty()) std::printf("  bg %s", f.bg.path.c_str());
        if (!f.keyIn.path.empty()) std::printf("  key-in %s", f.keyIn.path.c_str());
        std::printf("  -> %s\n", f.out.c_str());
    }
    std::printf("parameters:\n");
    for (const ParamInfo& p : params) {
        if (p.definition.param_type == PF_Param_LAYER) continue;
        const PF_ParamDef& value = host.Param(p.index);
        std::printf("  %2d \"%s\" = %s (raw %s)\n", p.index, p.name.c_str(),
                    ValueJson(p, value).c_str(), RawValueText(p, value).c_str());
    }
}

// The layers of the frames, read on the pipeline's workers. A file that
// several frames use (a still background) is read once; every render gets
// a fresh copy of its layers, as from a host, so that nothing a render does
// to them carries over to the next one.
class LayerSource {
public:
    LayerSource(const SequencePlan& plan, int rowPad, const std::string& fromColorspace)
        : m_rowPad(rowPad), m_fromColorspace(fromColorspace) {
        for (const FramePlan& f : plan.frames)
            for (const InputFile* input : {&f.fg, &f.bg, &f.keyIn})
                if (!input->path.empty()) ++m_uses[Key(*input)];
    }

    struct Layers {
        subhost::Frame fg, bg, keyIn;
        std::string error;   // empty: all read
        double seconds = 0;  // the time the reads took together
    };

    // One layer of a frame; an unused layer (no path) is an empty frame.
    struct Layer {
        subhost::Frame frame;
        std::string error;   // empty: read
        double seconds = 0;  // the time its read took
    };

    // May run on several threads at once.
    Layer ReadLayer(const InputFile& input) {
        Layer layer;
        const auto start = std::chrono::steady_clock::now();
        if (!input.path.empty() && !Read(input, &layer.frame, &layer.error) && layer.error.empty())
            layer.error = "cannot be read";
        layer.seconds = SecondsSince(start);
        return layer;
    }

    // A frame's layers from their reads; the error is the first layer's in
    // the order foreground, background, Key In, as if read one by one.
    static Layers Join(Layer fg, Layer bg, Layer keyIn) {
        Layers layers;
        for (Layer* layer : {&fg, &bg, &keyIn}) {
            if (layers.error.empty() && !layer->error.empty()) layers.error = layer->error;
            layers.seconds += layer->seconds;
        }
        layers.fg = std::move(fg.frame);
        layers.bg = std::move(bg.frame);
        layers.keyIn = std::move(keyIn.frame);
        return layers;
    }

private:
    struct Decoded {
        subhost::Frame frame;
        std::string error;
    };

    // What one decoded layer is: a file, or one frame of a movie.
    static std::string Key(const InputFile& input) {
        return input.movieLength ? input.path + '\n' + std::to_string(input.movieFrame) : input.path;
    }

    Decoded Decode(const InputFile& input) const {
        Decoded d;
        if (ReadInputFrame(input, m_rowPad, &d.frame, &d.error, m_fromColorspace) &&
            (d.frame.width != input.header.width || d.frame.height != input.header.height))
            d.error = input.path + ": changed while rendering";
        return d;
    }

    bool Read(const InputFile& input, subhost::Frame* frame, std::string* error) {
        if (m_uses.at(Key(input)) < 2) {
            Decoded d = Decode(input);
            if (!d.error.empty()) *error = d.error;
            *frame = std::move(d.frame);
            return d.error.empty();
        }
        std::shared_future<std::shared_ptr<const Decoded>> shared;
        std::promise<std::shared_ptr<const Decoded>> mine;
        bool decodeHere = false;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            auto found = m_shared.find(Key(input));
            if (found == m_shared.end()) {
                found = m_shared.emplace(Key(input), mine.get_future().share()).first;
                decodeHere = true;
            }
            shared = found->second;
        }
        if (decodeHere) mine.set_value(std::make_shared<const Decoded>(Decode(input)));
        const Decoded& d = *shared.get();
        if (!d.error.empty()) {
            *error = d.error;
            return false;
        }
        *frame = d.frame;
        return true;
    }

    int m_rowPad;
    std::string m_fromColorspace;
    std::map<std::string, int> m_uses;   // fixed before any thread reads it
    std::mutex m_mutex;
    std::map<std::string, std::shared_future<std::shared_ptr<const Decoded>>> m_shared;
};

// One frame's output files, encoded on a worker.
struct Encoded {
    EncodedFrame out, matte;
    std::string error;   // empty: encoded
    double seconds = 0;  // the time the encoding took
};

std::string SizeMismatch(const FramePlan& f) {
    auto size = [](const InputFile& in) {
        return in.path + " is " + std::to_string(in.header.width) + "x" +
               std::to_string(in.header.height);
    };
    std::string text;
    for (const InputFile* in : {&f.bg, &f.keyIn}) {
        if (in->path.empty()) continue;
        if (in->header.width != f.fg.header.width || in->header.height != f.fg.header.height)
            text += (text.empty() ? "" : ", ") + size(*in);
    }
    return text.empty() ? "" : size(f.fg) + ", " + text;
}

std::string ColourText(int red, int green, int blue) {
    return std::to_string(red) + ", " + std::to_string(green) + ", " + std::to_string(blue);
}

std::string ColourText(const Rgb& c) { return ColourText(c.red, c.green, c.blue); }

SequenceBytes RecordBytes(const subhost::SubstituteHost& host) {
    SequenceBytes bytes{};
    if (const uint8_t* r = host.SequenceData()) std::copy(r, r + bytes.size(), bytes.begin());
    return bytes;
}

// The output files' depth, alpha, colour space and windows. The plug-in
// keys in sRGB: a foreground in another space (its file's own, or
// --colorspace-in) is converted to sRGB on the way in, and the outputs back
// to that space, or to --colorspace-out; a foreground that names no space,
// or sRGB, is keyed as stored and its outputs tagged as it is.
OutputFormat ChooseOutputFormat(const Options& o, const SequencePlan& plan) {
    OutputFormat format;
    format.depth = o.depth;
    if (o.alpha == "associated") format.alpha = AlphaMode::kAssociated;
    if (o.alpha == "straight") format.alpha = AlphaMode::kStraight;
    const ImageHeader* fg = plan.frames.empty() ? nullptr : &plan.frames.front().fg.header;
    const std::string own = !o.colorspaceIn.empty() ? o.colorspaceIn : fg ? fg->colorspace : "";
    const bool converted = !o.colorspaceIn.empty() || !KeyingConversion(own).empty();
    format.convertFrom = converted ? "sRGB" : own;
    format.colorspace = o.colorspaceOut.empty() ? own : o.colorspaceOut;
    if (fg) format.layout = fg->layout;
    format.pngLevel = o.pngLevel;
    format.pngFilter = o.pngFilter;
    return format;
}

// One warning per input whose files hold more than 8 bits per channel.
void WarnOfPrecision(const SequencePlan& plan) {
    InputFile FramePlan::*roles[] = {&FramePlan::fg, &FramePlan::bg, &FramePlan::keyIn};
    const char* names[] = {"--fg", "--bg", "--key-in"};
    for (int r = 0; r < 3; ++r) {
        for (const FramePlan& f : plan.frames) {
            const InputFile& input = f.*roles[r];
            if (input.path.empty() || input.header.depth == "uint8" || input.header.depth.empty())
                continue;
            WriteError(std::string("quor: warning: ") + names[r] + " " + input.path + " holds " +
                       input.header.depth +
                       " values; the plug-in keys 8 bits per channel, values above 1.0 clipped\n");
            break;
        }
    }
}

// Everything a run settles before its first frame.
struct RenderSetup {
    bool prime = false;
    SequenceBytes stored{};      // the --sequence-data record, when haveStored
    bool haveStored = false;
    bool writeRecord = false;    // --sequence-data is written after the first frame
    std::vector<ParamInfo> params;
    SequencePlan plan;
    OutputFormat format;
    std::string settingsPath;    // the shot settings file beside --sequence-data
    std::string settingsJson;    // what a run that writes the record writes there
    int showIndex = 0, keyOutIndex = 0;
    MatteViews views;            // "Show" = "Composite" and the matte's views
};

// Limits the processors, loads the plug-in and starts its sequence, with
// the stored record when there is one.
Status StartHost(const Options& o, const RenderSetup& s, subhost::SubstituteHost* host) {
    std::string error;
    // Before the plug-in or any library starts a thread: the threads
    // inherit the processors this one may run on.
    if (o.threads > 0) {
        const int allowed = AllowedProcessors();
        if (o.threads > allowed)
            WriteError("quor: warning: --threads " + std::to_string(o.threads) +
                       ": this process may run on " + std::to_string(allowed) +
                       " processors; the plug-in uses " + std::to_string(allowed) + "\n");
        if (!LimitProcessors(o.threads, &error)) return Failure(error, kExitFailed);
    }
    if (o.verbose)
        WriteError("quor: processors this process may run on: " +
                   std::to_string(AllowedProcessors()) + "\n");

    if (!LoadPlugin(o.plugin, host, &error)) return Failure(error, kExitFailed);
    if (!host->StartSequence(&error))
        return Failure("the plug-in's set-up failed: " + error, kExitFailed);
    // Restored right after set-up and, unlike a host reopening a project,
    // with no re-set-up after it: that would clear the picked colour and
    // refine again, and the file is there to carry the refinement.
    if (s.haveStored && !host->RestoreSequenceData(s.stored.data(), s.stored.size()))
        return Failure("the plug-in's sequence record is not " + std::to_string(s.stored.size()) +
                           " bytes; --sequence-data cannot be used with it",
                       kExitFailed);
    return {};
}

// With a stored record the plug-in must be given the colour that it was
// refined for; any other colour would make it refine again on this run's
// first frame.
Status CheckStoredChroma(const Options& o, const RenderSetup& s, subhost::SubstituteHost& host) {
    const Rgb stored = ColoursOf(s.stored).picked;
    const ParamInfo* chromaParam = FindParam(s.params, "Chroma Color");
    if (!chromaParam) return {};
    const PF_Pixel& c = host.Param(chromaParam->index).u.cd.value;
    if (c.red == stored.red && c.green == stored.green && c.blue == stored.blue) return {};
    return Failure("\"Chroma Color\" " + ColourText(c.red, c.green, c.blue) +
                       " differs from the colour " +
                       ColourText(stored.red, stored.green, stored.blue) +
                       " that --sequence-data " + o.sequenceData +
                       " was refined for; leave it out, or prime the shot again with quor prime",
                   kExitUsage);
}

// A missing record file is written by the run that renders the shot's
// first frame; any other run would refine on a frame of its own.
Status CheckRecordIsWritable(const Options& o, const RenderSetup& s) {
    if (!s.writeRecord || s.prime || s.plan.frames.empty()) return {};
    const int shotFirst = s.plan.shotFirst.number;
    if (s.plan.frames.front().number == shotFirst) return {};
    return Failure("--sequence-data " + o.sequenceData +
                       " does not exist and this run does not start at the shot's first "
                       "frame (" + std::to_string(shotFirst) +
                       "); run quor prime with the same options first",
                   kExitFailed);
}

// The starting values, those of the shot settings file beside a stored
// record when there is one; a run that writes the record writes its
// settings too.
Status ChooseValues(const Options& o, bool chromaNamed, subhost::SubstituteHost* host,
                    RenderSetup* s) {
    std::string error;
    s->settingsPath = o.sequenceData.empty() ? std::string() : SettingsPathFor(o.sequenceData);
    ShotSettings fromFile, shot;
    bool haveSettings = false;
    if (s->haveStored && !s->prime &&
        !ReadShotSettings(s->settingsPath, &fromFile, &haveSettings, &error))
        return Failure(error, kExitFailed);
    const Rgb storedChroma = ColoursOf(s->stored).picked;
    std::string report;
    const Status status = ChooseStartingValues(
        o, s->plan, chromaNamed, s->haveStored ? &storedChroma : nullptr,
        haveSettings ? &fromFile : nullptr, s->params, host, &report,
        s->settingsPath.empty() ? nullptr : &shot);
    if (!report.empty()) WriteError(report);
    if (!status.Ok()) return status;
    if (haveSettings && !o.otherShot) {
        const std::string difference = ShotDifference(fromFile.shot, shot.shot);
        if (!difference.empty())
            return Failure("--sequence-data " + o.sequenceData + " was primed for another shot (" +
                               s->settingsPath + "): " + difference +
                               "; prime this shot with quor prime, or give --other-shot to use "
                               "the record anyway",
                           kExitFailed);
    }
    if (!s->settingsPath.empty())
        s->settingsJson = ShotSettingsJson(shot, PresetJson(s->params, *host, true));
    return {};
}

// The record, the plug-in, the values, the plan and the starting values.
Status SetUpRender(const Options& o, subhost::SubstituteHost* host, RenderSetup* s) {
    s->prime = o.command == "prime";
    std::string error;
    if (!s->prime && !o.sequenceData.empty() &&
        !ReadSequenceData(o.sequenceData, &s->stored, &s->haveStored, &error))
        return Failure(error, kExitFailed);
    // The record quor prime writes is an output: refused before any render.
    if (s->prime && !CheckOutputReplaceable(o.sequenceData, false, &error))
        return Failure("--sequence-data " + error, kExitFailed);
    Status status = StartHost(o, *s, host);
    if (!status.Ok()) return status;
    s->params = ReadParams(*host);
    ValueSources given;
    given.presetFiles = o.presets;
    bool chromaNamed = false;
    if (!ApplyValues(o, given, s->params, host, &chromaNamed, &error))
        return Failure(error, kExitUsage);
    if (s->haveStored && chromaNamed) {
        status = CheckStoredChroma(o, *s, *host);
        if (!status.Ok()) return status;
    }

    bool mistake = false;
    if (!PlanSequence(o, &s->plan, &error, &mistake))
        return Failure(error, mistake ? kExitUsage : kExitFailed);
    s->format = ChooseOutputFormat(o, s->plan);
    // Colour-space names are command-line values: refused before anything is read.
    if (!CheckColourSpaces(o.colorspaceIn, s->format, &error)) return Failure(error, kExitUsage);
    s->writeRecord = s->prime || (!o.sequenceData.empty() && !s->haveStored);
    status = CheckRecordIsWritable(o, *s);
    if (!status.Ok()) return status;
    status = ChooseValues(o, chromaNamed, host, s);
    if (!status.Ok()) return status;
    s->showIndex = host->FindParam("Show");
    s->keyOutIndex = host->FindParam("Key Out");
    s->views = FindMatteViews(s->params);
    return {};
}

// Encoders on every processor the plug-in's slots may use: they run while
// it renders the next frames and waits between its runs. Fewer where the
// frames in flight (each with the encoder's copy and its compressed bytes)
// would hold more than about 2 GiB.
size_t EncodersFor(const SequencePlan& plan) {
    const size_t processors = size_t(std::max(2, AllowedProcessors()));
    const size_t frameBytes = plan.frames.empty()
                                  ? 1
                                  : size_t(plan.frames.front().fg.header.width) *
                                            size_t(plan.frames.front().fg.header.height) * 16 + 1;
    return std::max<size_t>(2, std::min(processors, (size_t(2) << 30) / frameBytes));
}

// The frames in flight: layers are read a few frames ahead and outputs
// encoded in parallel on the workers, while the calling thread renders the
// frames in order (the plug-in spreads each render over its processors)
// and writes the outputs in order, a few frames in flight at a time. A
// failure ends the run at its frame once the frames before it are
// written, as one frame after another would.
class FramePipeline {
public:
    FramePipeline(const Options& o, const SequencePlan& plan, bool prime)
        : m_plan(plan),
          m_prime(prime),
          m_verbose(o.verbose),
          m_progress(prime ? 0 : int(plan.frames.size()),
                     o.progress == "json"    ? ProgressMode::kJson
                     : o.progress == "plain" ? ProgressMode::kPlain
                                             : ProgressMode::kAuto),
          m_source(plan, o.rowPad, o.colorspaceIn),
          m_readAhead(prime ? 1 : 3),
          m_maxEncoding(prime ? 1 : EncodersFor(plan)),
          // A frame's three layers are decoded at once, each on its own worker.
          m_pool(unsigned(3 * m_readAhead + m_maxEncoding)) {
        m_writeOptions.force = o.force;
    }

    // Frame i's layers, waited for; the next frames' reads are started.
    LayerSource::Layers TakeLayers(size_t i) {
        for (; m_nextRead < m_plan.frames.size() && m_nextRead < i + m_readAhead; ++m_nextRead) {
            const FramePlan* next = &m_plan.frames[m_nextRead];
            auto read = [this](const InputFile* input) {
                return [this, input] { return m_source.ReadLayer(*input); };
            };
            m_reading.push_back({m_pool.Submit(read(&next->fg)), m_pool.Submit(read(&next->bg)),
                                 m_pool.Submit(read(&next->keyIn))});
        }
        LayerSource::Layers layers;
        try {
            Reading& next = m_reading.front();
            // All three are waited for, so that no read outlives its frame.
            LayerSource::Layer fg = next.fg.get(), bg = next.bg.get(), keyIn = next.keyIn.get();
            layers = LayerSource::Join(std::move(fg), std::move(bg), std::move(keyIn));
        } catch (const std::exception&) {   // no memory for a copy of a still
            layers.error = m_plan.frames[i].fg.path + ": too large to hold in memory";
        }
        m_reading.pop_front();
        return layers;
    }

    // Frame i's output (and its matte, for the keyed output or --matte-out)
    // encoded on a worker; what is done is written, in order, waiting only
    // when too many frames are in flight. `seconds`: its reads and renders.
    Status Add(size_t i, subhost::Frame output, std::vector<uint8_t> matte, bool keyed,
               const OutputFormat& format, const SequenceBytes& record, double seconds) {
        auto frame = std::make_shared<subhost::Frame>(std::move(output));
        auto frameMatte = std::make_shared<std::vector<uint8_t>>(std::move(matte));
        const FramePlan* planned = &m_plan.frames[i];
        auto encode = [planned, frame, frameMatte, keyed, format] {
            const auto start = std::chrono::steady_clock::now();
            Encoded e;
            if (EncodeOutput(planned->out, *frame, keyed ? frameMatte.get() : nullptr, format,
                             &e.out, &e.error) &&
                !planned->matteOut.empty())
                EncodeMatte(planned->matteOut, *frameMatte, frame->width, frame->height, format,
                            &e.matte, &e.error);
            e.seconds = SecondsSince(start);
            return e;
        };
        m_encoding.push_back({i, m_pool.Submit(encode), record, seconds});
        while (!m_encoding.empty() &&
               (m_encoding.size() >= m_maxEncoding ||
                m_encoding.front().files.wait_for(std::chrono::seconds(0)) ==
                    std::future_status::ready)) {
            Status status = WriteOldest();
            if (!status.Ok()) return status;
        }
        return {};
    }

    // Writes every frame still in flight.
    Status Finish() {
        while (!m_encoding.empty()) {
            Status status = WriteOldest();
            if (!status.Ok()) return status;
        }
        return {};
    }

    // Frame i failed with `message` (`prefix` names the frame): told once
    // every frame before it is written.
    Status Failed(size_t i, const std::string& prefix, const std::string& message) {
        Status status = Finish();
        if (!status.Ok()) return status;
        m_progress.Break();
        return FrameFailure(m_plan.frames[i].number, prefix + message + NotWrittenFrom(i),
                            kExitFailed);
    }

    Progress& progress() { return m_progress; }

private:
    struct Reading {
        std::future<LayerSource::Layer> fg, bg, keyIn;
    };
    struct Encoding {
        size_t index;
        std::future<Encoded> files;
        SequenceBytes record;
        double seconds;   // the frame's reads and renders
    };

    // A failed frame ends the run; the frames from `first` on are not written.
    std::string NotWrittenFrom(size_t first) const {
        if (!m_plan.frames[first].numbered || m_prime) return std::string();
        std::vector<int> rest;
        for (size_t j = first; j < m_plan.frames.size(); ++j)
            rest.push_back(m_plan.frames[j].number);
        return " (not written: frames " + FrameListText(rest) + ")";
    }

    Status WriteOldest() {
        Encoding done = std::move(m_encoding.front());
        m_encoding.pop_front();
        const FramePlan& f = m_plan.frames[done.index];
        Encoded files;
        bool transient = false;
        try {
            files = done.files.get();
        } catch (const std::exception&) {   // no memory for the encoder's copy
            files.error = f.out + ": too large to encode in the memory left";
            transient = true;
        }
        std::string why = files.error;
        const auto writeStart = std::chrono::steady_clock::now();
        // The output and its matte appear together or not at all.
        const bool written =
            why.empty() && WriteEncodedFrames({{f.out, &files.out}, {f.matteOut, &files.matte}},
                                              m_writeOptions, &why, &transient);
        if (!written) {
            m_progress.Break();
            return FrameFailure(f.number, f.Describe() + ": " + why + NotWrittenFrom(done.index),
                                transient ? kExitTransient : kExitFailed);
        }
        if (m_verbose) {
            const RecordColours chroma = ColoursOf(done.record);
            m_progress.Break();
            std::string text = "quor: " + f.Describe() + ": chroma colour " +
                               ColourText(chroma.picked) + ", refined to " +
                               ColourText(chroma.refined) + "\nquor: " + f.Describe() +
                               ": wrote " + f.out + "\n";
            if (!f.matteOut.empty()) text += "quor: " + f.Describe() + ": wrote " + f.matteOut + "\n";
            WriteError(text);
        }
        m_progress.FrameDone(f.number, done.seconds + files.seconds + SecondsSince(writeStart));
        return {};
    }

    const SequencePlan& m_plan;
    bool m_prime, m_verbose;
    Progress m_progress;
    LayerSource m_source;          // outlives the pool's reads
    size_t m_readAhead, m_maxEncoding;
    WriteOptions m_writeOptions;
    TaskPool m_pool;
    std::deque<Reading> m_reading;   // the next frames' layers
    size_t m_nextRead = 0;
    std::deque<Encoding> m_encoding;
};

// The renders of one frame with the current values, every render with
// fresh copies of its layers, as from a host. A frame that renders once
// hands its decoded layers over instead, as nothing reads them afterwards.
class FrameRender {
public:
    FrameRender(subhost::SubstituteHost& host, const FramePlan& f, LayerSource::Layers& layers,
                const subhost::Frame& black, bool rendersOnce)
        : m_host(host), m_f(f), m_layers(layers), m_black(black), m_rendersOnce(rendersOnce) {}

    bool ReadFailed() const { return !m_layers.error.empty(); }

    // Empty on success, else the message.
    std::string Render(subhost::Frame* output) {
        if (ReadFailed()) return m_layers.error;
        if (m_rendersOnce) {
            m_fg = std::move(m_layers.fg);
            m_bg = m_f.bg.path.empty() ? m_black : std::move(m_layers.bg);
            if (!m_f.keyIn.path.empty()) m_keyIn = std::move(m_layers.keyIn);
        } else {
            m_fg = m_layers.fg;
            m_bg = m_f.bg.path.empty() ? m_black : m_layers.bg;
            if (!m_f.keyIn.path.empty()) m_keyIn = m_layers.keyIn;
        }
        subhost::FrameLayers hostLayers;
        hostLayers.fg = &m_fg;
        hostLayers.bg = &m_bg;
        hostLayers.keyIn = m_f.keyIn.path.empty() ? nullptr : &m_keyIn;
        std::string renderError;
        const subhost::FrameResult rendered =
            subhost::RenderFrame(m_host, hostLayers, m_f.number, *output, &renderError);
        // Workers the plug-in started during the render, narrowed as this
        // thread is for --threads, get the whole machine back.
        ReleaseOtherThreads();

        const std::string sizes = SizeMismatch(m_f);
        if (rendered == subhost::FrameResult::kFailed) return renderError;
        if (rendered == subhost::FrameResult::kReported)
            return renderError + (sizes.empty() ? "" : " (" + sizes + ")");
        // The plug-in replaces a layer whose rows differ in length from the
        // output's by a plain stand-in plane and then compares areas only;
        // quor refuses every difference in size.
        if (!sizes.empty()) return "the frames differ in size: " + sizes;
        return "";
    }

private:
    subhost::SubstituteHost& m_host;
    const FramePlan& m_f;
    LayerSource::Layers& m_layers;
    const subhost::Frame& m_black;
    bool m_rendersOnce;
    subhost::Frame m_fg, m_bg, m_keyIn;   // the copies the plug-in renders from
};

// The finished matte of the frame just rendered, from more renders of it;
// "Show" and "Key Out" are as before when it returns.
bool RenderMatte(const Options& o, const RenderSetup& s, subhost::SubstituteHost& host,
                 FrameRender& frame, const FramePlan& f, const LayerSource::Layers& layers,
                 std::vector<uint8_t>* matte, std::string* error) {
    const int width = f.fg.header.width, height = f.fg.header.height;
    const int show = host.Param(s.showIndex).u.pd.value;
    const int keyOut = host.Param(s.keyOutIndex).u.pd.value;
    ViewRender render = [&](int view, int mode, subhost::Frame* out) {
        host.Param(s.showIndex).u.pd.value = view;
        if (mode) host.Param(s.keyOutIndex).u.pd.value = mode;
        *error = frame.Render(out);
        host.Param(s.showIndex).u.pd.value = show;
        host.Param(s.keyOutIndex).u.pd.value = keyOut;
        return error->empty();
    };
    MatteSource source;
    source.views = s.views;
    source.highQuality = o.quality == 1;
    source.crop = CropOf(host, width, height, o.downsampleNum, o.downsampleDen);
    source.keyIn = f.keyIn.path.empty() ? nullptr : &layers.keyIn;
    auto chromaBlue = [&] { return ColoursOf(RecordBytes(host)).refined.blue; };
    return RenderFinishedMatte(source, width, height, o.rowPad, render, chromaBlue, matte);
}

// Frame i: read, rendered, its matte, handed to the pipeline to encode and
// write. *primed: quor prime is done.
Status KeyFrame(const Options& o, RenderSetup& s, subhost::SubstituteHost& host,
                FramePipeline& pipeline, subhost::Frame& black, size_t i, bool* primed) {
    const FramePlan& f = s.plan.frames[i];
    LayerSource::Layers layers = pipeline.TakeLayers(i);
    const int width = f.fg.header.width, height = f.fg.header.height;
    if (f.bg.path.empty() && (black.width != width || black.height != height))
        black = subhost::Frame(width, height, o.rowPad);
    // Without --bg the "Composite" is a keyed foreground over black whose
    // alpha is the finished matte.
    const bool keyed =
        f.bg.path.empty() && host.Param(s.showIndex).u.pd.value == s.views.composite;
    FrameRender frame(host, f, layers, black, f.matteOut.empty() && !keyed);

    const auto renderStart = std::chrono::steady_clock::now();
    subhost::Frame output(width, height, o.rowPad);
    std::string message = frame.Render(&output);
    if (!message.empty()) {
        const std::string prefix = !frame.ReadFailed() ? f.Describe() + ": "
                                   : f.numbered        ? "frame " + std::to_string(f.number) + ": "
                                                       : "";
        return pipeline.Failed(i, prefix, message);
    }
    if (s.writeRecord) {
        if (!WriteSequenceData(o.sequenceData, RecordBytes(host), &message) ||
            !WriteShotSettings(s.settingsPath, s.settingsJson, &message))
            return pipeline.Failed(i, f.Describe() + ": ", message);
        s.writeRecord = false;
    }
    if (s.prime) {
        const RecordColours chroma = ColoursOf(RecordBytes(host));
        WriteError("quor: " + f.Describe() + ": primed " + o.sequenceData + ": chroma colour " +
                   ColourText(chroma.picked) + ", refined to " + ColourText(chroma.refined) +
                   "\n");
        *primed = true;
        return {};
    }
    std::vector<uint8_t> matte;
    if ((keyed || !f.matteOut.empty()) &&
        !RenderMatte(o, s, host, frame, f, layers, &matte, &message))
        return pipeline.Failed(i, f.Describe() + ": ", message);
    return pipeline.Add(i, std::move(output), std::move(matte), keyed, s.format,
                        RecordBytes(host), layers.seconds + SecondsSince(renderStart));
}

}  // namespace

Status RenderSequence(const Options& o) {
    SetJsonFailures(o.progress == "json");
    subhost::SubstituteHost host;
    RenderSetup s;
    Status status = SetUpRender(o, &host, &s);
    if (!status.Ok()) return status;
    if (o.dryRun) {
        PrintPlan(s.plan, s.params, host);
        return {};
    }
    host.SetQuality(o.quality);
    host.SetDownsample(o.downsampleNum, o.downsampleDen, o.downsampleNum, o.downsampleDen);
    RemovePartialOutputOnSignal();
    WarnOfPrecision(s.plan);

    subhost::Frame black;   // the background without --bg
    FramePipeline pipeline(o, s.plan, s.prime);
    for (size_t i = 0; i < s.plan.frames.size(); ++i) {
        bool primed = false;
        status = KeyFrame(o, s, host, pipeline, black, i, &primed);
        if (!status.Ok() || primed) return status;
    }
    status = pipeline.Finish();
    if (!status.Ok()) return status;
    if (o.verbose && s.plan.skipped)
        WriteError("quor: skipped " + std::to_string(s.plan.skipped) +
                   " frames whose output exists\n");
    return {};
}

int RunRender(const Options& o) { return Report(RenderSequence(o)); }

}  // namespace quor
