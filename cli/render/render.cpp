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
#include "subhost/substitute_host.h"
#include "cli/render/task_pool.h"
#include "cli/render/threads.h"
#include "cli/values/value_sources.h"

namespace quor {
namespace {

double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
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
int ChooseStartingValues(const Options& o, const SequencePlan& plan, bool chromaNamed,
                         const Rgb* stored, const ShotSettings* fromFile,
                         const std::vector<ParamInfo>& params, subhost::SubstituteHost* host,
                         ShotSettings* chosen) {
    const ParamInfo* show = FindParam(params, "Show");
    const ParamInfo* chromaParam = FindParam(params, "Chroma Color");
    if (!show || !chromaParam || plan.shotFirst.fg.path.empty()) return kExitOk;

    std::string error;
    const InputFile& first = plan.shotFirst.fg;
    subhost::Frame frame;
    bool decoded = false;
    auto decodeFirst = [&] {
        decoded = decoded || ReadInputFrame(first, 0, &frame, &error, o.colorspaceIn);
        return decoded;
    };
    if (chosen) {
        if (!decodeFirst()) return Fail(error, kExitFailed);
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
    const int view = host->Param(show->index).u.pd.value;
    if (view == 1 || view == 2) return kExitOk;   // "Foreground", "Background"

    if (fromFile) {
        ValueSources sources;
        sources.shotValues = &fromFile->values;
        sources.presetFiles = o.presets;
        bool named = false;
        if (!ApplyValues(o, sources, params, host, &named, &error)) return Fail(error, kExitUsage);
        if (chosen) {
            chosen->picked = fromFile->picked;
            chosen->chroma = fromFile->chroma;
            chosen->chosen = fromFile->chosen;
        }
        WriteError("quor: values from " + SettingsPathFor(o.sequenceData) +
                   (fromFile->chosen.empty() ? "" : " (" + fromFile->chosen + ")") + "\n");
        return kExitOk;
    }

    Rgb chroma;
    if (!chromaNamed && stored) {
        chroma = *stored;
    } else if (!chromaNamed) {
        if (!decodeFirst()) return Fail(error, kExitFailed);
        if (!PickBackingColour(frame, &chroma))
            return Fail(first.path + ": no backing colour found along the frame's border; give "
                        "it with --set \"Chroma Color=R,G,B\"",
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
                return Fail(error, kExitUsage);
            if (!decodeFirst()) return Fail(error, kExitFailed);
            if (!subhost::ChooseAutoSettings(*host, frame, &automatic, &error))
                return Fail(first.path + ": the automatic choice of values failed: " + error,
                            kExitFailed);
            sources.automatic = &automatic;
            presetName = "automatic choice for a " + automatic.backing + " backing";
        }
    }
    if ((!chromaNamed || !presetName.empty()) &&
        !ApplyValues(o, sources, params, host, &named, &error))
        return Fail(error, kExitUsage);
    if (o.verbose && sources.automatic) {
        std::string values;
        for (const subhost::ChosenValue& v : automatic.values)
            values += (values.empty() ? "" : ", ") + ("\"" + v.name + "\" = ") +
                      subhost::ChosenValueText(v);
        WriteError("quor: chosen on " + first.path + ": " + values + "\n");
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
    else if (chromaNamed) return kExitOk;   // nothing chosen
    WriteError(line + "\n");
    return kExitOk;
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

SequenceBytes RecordBytes(const subhost::SubstituteHost& host) {
    SequenceBytes bytes{};
    if (const uint8_t* r = host.SequenceData()) std::copy(r, r + bytes.size(), bytes.begin());
    return bytes;
}

constexpr int kShowComposite = 11;

// The output files' depth, alpha and colour space. The plug-in keys in the
// foreground's colour space, or in sRGB when --colorspace-in converts the
// inputs; the outputs are tagged with that space or converted to
// --colorspace-out.
OutputFormat ChooseOutputFormat(const Options& o, const SequencePlan& plan) {
    OutputFormat format;
    format.depth = o.depth;
    if (o.alpha == "associated") format.alpha = AlphaMode::kAssociated;
    if (o.alpha == "straight") format.alpha = AlphaMode::kStraight;
    const std::string keyedIn = !o.colorspaceIn.empty() ? "sRGB"
                                : plan.frames.empty()   ? ""
                                                        : plan.frames.front().fg.header.colorspace;
    format.convertFrom = keyedIn;
    format.colorspace = o.colorspaceOut.empty() ? keyedIn : o.colorspaceOut;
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

}  // namespace

int RunRender(const Options& o) {
    const bool prime = o.command == "prime";
    SetJsonFailures(o.progress == "json");
    std::string error;
    SequenceBytes stored{};
    bool haveStored = false;
    if (!prime && !o.sequenceData.empty() &&
        !ReadSequenceData(o.sequenceData, &stored, &haveStored, &error))
        return Fail(error, kExitFailed);

    // Before the plug-in or any library starts a thread: the threads
    // inherit the processors this one may run on.
    if (o.threads > 0) {
        const int allowed = AllowedProcessors();
        if (o.threads > allowed)
            WriteError("quor: warning: --threads " + std::to_string(o.threads) +
                       ": this process may run on " + std::to_string(allowed) +
                       " processors; the plug-in uses " + std::to_string(allowed) + "\n");
        if (!LimitProcessors(o.threads, &error)) return Fail(error, kExitFailed);
    }
    if (o.verbose)
        WriteError("quor: processors this process may run on: " +
                   std::to_string(AllowedProcessors()) + "\n");

    subhost::SubstituteHost host;
    if (!LoadPlugin(o.plugin, &host, &error)) return Fail(error, kExitFailed);
    if (!host.StartSequence(&error))
        return Fail("the plug-in's set-up failed: " + error, kExitFailed);
    // Restored right after set-up and, unlike a host reopening a project,
    // with no re-set-up after it: that would clear the picked colour and
    // refine again, and the file is there to carry the refinement.
    if (haveStored && !host.RestoreSequenceData(stored.data(), stored.size()))
        return Fail("the plug-in's sequence record is not " + std::to_string(stored.size()) +
                        " bytes; --sequence-data cannot be used with it",
                    kExitFailed);
    const std::vector<ParamInfo> params = ReadParams(host);
    ValueSources given;
    given.presetFiles = o.presets;
    bool chromaNamed = false;
    if (!ApplyValues(o, given, params, &host, &chromaNamed, &error)) return Fail(error, kExitUsage);

    // With a stored record the plug-in must be given the colour that it was
    // refined for (bytes 8 to 10, blue, green, red); any other colour would
    // make it refine again on this run's first frame.
    Rgb storedChroma;
    storedChroma.red = stored[10];
    storedChroma.green = stored[9];
    storedChroma.blue = stored[8];
    const ParamInfo* chromaParam = FindParam(params, "Chroma Color");
    if (haveStored && chromaNamed && chromaParam) {
        const PF_Pixel& c = host.Param(chromaParam->index).u.cd.value;
        if (c.red != storedChroma.red || c.green != storedChroma.green ||
            c.blue != storedChroma.blue)
            return Fail("\"Chroma Color\" " + ColourText(c.red, c.green, c.blue) +
                            " differs from the colour " +
                            ColourText(storedChroma.red, storedChroma.green, storedChroma.blue) +
                            " that --sequence-data " + o.sequenceData +
                            " was refined for; leave it out, or prime the shot again with "
                            "quor prime",
                        kExitUsage);
    }

    SequencePlan plan;
    bool mistake = false;
    if (!PlanSequence(o, &plan, &error, &mistake))
        return Fail(error, mistake ? kExitUsage : kExitFailed);
    // Colour-space names are command-line values: refused before anything is read.
    if (!CheckColourSpaces(o.colorspaceIn, ChooseOutputFormat(o, plan), &error))
        return Fail(error, kExitUsage);
    // A missing file is written by the run that renders the shot's first
    // frame; any other run would refine on a frame of its own.
    const bool writeRecord = prime || (!o.sequenceData.empty() && !haveStored);
    if (writeRecord && !prime && !plan.frames.empty()) {
        const int shotFirst = plan.shotFirst.number;
        if (plan.frames.front().number != shotFirst)
            return Fail("--sequence-data " + o.sequenceData +
                            " does not exist and this run does not start at the shot's first "
                            "frame (" + std::to_string(shotFirst) +
                            "); run quor prime with the same options first",
                        kExitFailed);
    }
    // The shot settings file beside a stored record gives the values; a run
    // that writes the record writes it too.
    const std::string settingsPath =
        o.sequenceData.empty() ? std::string() : SettingsPathFor(o.sequenceData);
    ShotSettings fromFile, shot;
    bool haveSettings = false;
    if (haveStored && !prime && !ReadShotSettings(settingsPath, &fromFile, &haveSettings, &error))
        return Fail(error, kExitFailed);
    const int chosen = ChooseStartingValues(
        o, plan, chromaNamed, haveStored ? &storedChroma : nullptr,
        haveSettings ? &fromFile : nullptr, params, &host, settingsPath.empty() ? nullptr : &shot);
    if (chosen != kExitOk) return chosen;
    if (haveSettings && !o.otherShot) {
        const std::string difference = ShotDifference(fromFile.shot, shot.shot);
        if (!difference.empty())
            return Fail("--sequence-data " + o.sequenceData + " was primed for another shot (" +
                            settingsPath + "): " + difference +
                            "; prime this shot with quor prime, or give --other-shot to use the "
                            "record anyway",
                        kExitFailed);
    }
    const std::string settingsJson =
        settingsPath.empty() ? std::string()
                             : ShotSettingsJson(shot, PresetJson(params, host, true));
    if (o.dryRun) {
        PrintPlan(plan, params, host);
        return kExitOk;
    }

    host.SetQuality(o.quality);
    host.SetDownsample(o.downsampleNum, o.downsampleDen, o.downsampleNum, o.downsampleDen);
    RemovePartialOutputOnSignal();

    const OutputFormat format = ChooseOutputFormat(o, plan);
    WarnOfPrecision(plan);
    const int showIndex = host.FindParam("Show"), keyOutIndex = host.FindParam("Key Out");

    subhost::Frame black;   // the background without --bg
    Progress progress(prime ? 0 : int(plan.frames.size()),
                      o.progress == "json"    ? ProgressMode::kJson
                      : o.progress == "plain" ? ProgressMode::kPlain
                                              : ProgressMode::kAuto);
    // A failed frame ends the run; the frames from `first` on are not written.
    auto notWrittenFrom = [&](size_t first) {
        if (!plan.frames[first].numbered || prime) return std::string();
        std::vector<int> rest;
        for (size_t j = first; j < plan.frames.size(); ++j) rest.push_back(plan.frames[j].number);
        return " (not written: frames " + FrameListText(rest) + ")";
    };

    // The pipeline: layers are read a few frames ahead and outputs encoded
    // in parallel on the workers, while this thread renders the frames in
    // order (the plug-in spreads each render over its processors) and
    // writes the outputs in order, a few frames in flight at a time. A
    // failure ends the run at its frame once the frames before it are
    // written, as one frame after another would.
    LayerSource source(plan, o.rowPad, o.colorspaceIn);
    // Encoders on every processor the plug-in's slots may use: they run
    // while it renders the next frames and waits between its runs. Fewer
    // where the frames in flight (each with the encoder's copy and its
    // compressed bytes) would hold more than about 2 GiB.
    const size_t processors = size_t(std::max(2, AllowedProcessors()));
    const size_t readAhead = prime ? 1 : 3;
    const size_t frameBytes = plan.frames.empty()
                                  ? 1
                                  : size_t(plan.frames.front().fg.header.width) *
                                            size_t(plan.frames.front().fg.header.height) * 16 + 1;
    const size_t maxEncoding =
        prime ? 1 : std::max<size_t>(2, std::min(processors, (size_t(2) << 30) / frameBytes));
    // A frame's three layers are decoded at once, each on its own worker.
    TaskPool pool(unsigned(3 * readAhead + maxEncoding));
    struct Reading {
        std::future<LayerSource::Layer> fg, bg, keyIn;
    };
    std::deque<Reading> reading;   // the next frames' layers
    size_t nextRead = 0;
    auto readUpTo = [&](size_t end) {
        for (; nextRead < plan.frames.size() && nextRead < end; ++nextRead) {
            const FramePlan* next = &plan.frames[nextRead];
            auto read = [&source](const InputFile* input) {
                return [&source, input] { return source.ReadLayer(*input); };
            };
            reading.push_back({pool.Submit(read(&next->fg)), pool.Submit(read(&next->bg)),
                               pool.Submit(read(&next->keyIn))});
        }
    };
    struct Encoding {
        size_t index;
        std::future<Encoded> files;
        SequenceBytes record;
        double seconds;   // the frame's reads and renders
    };
    std::deque<Encoding> encoding;
    WriteOptions writeOptions;
    writeOptions.force = o.force;
    // Writes the oldest encoded frame: kExitOk, or the failure's status.
    auto writeOldest = [&]() {
        Encoding done = std::move(encoding.front());
        encoding.pop_front();
        const FramePlan& f = plan.frames[done.index];
        Encoded files;
        try {
            files = done.files.get();
        } catch (const std::exception&) {   // no memory for the encoder's copy
            files.error = f.out + ": too large to encode in the memory left";
        }
        std::string why = files.error;
        const auto writeStart = std::chrono::steady_clock::now();
        const bool written =
            why.empty() && WriteEncodedFrame(f.out, files.out, writeOptions, &why) &&
            (f.matteOut.empty() || WriteEncodedFrame(f.matteOut, files.matte, writeOptions, &why));
        if (!written) {
            progress.Break();
            return FailFrame(f.number, f.Describe() + ": " + why + notWrittenFrom(done.index),
                             kExitFailed);
        }
        if (o.verbose) {
            // The sequence record holds the picked colour at bytes 8 to 10 and
            // the refined one at 11 to 13, each as blue, green, red.
            const SequenceBytes& r = done.record;
            progress.Break();
            char line[160];
            std::snprintf(line, sizeof line, ": chroma colour %d, %d, %d, refined to %d, %d, %d\n",
                          r[10], r[9], r[8], r[13], r[12], r[11]);
            std::string text =
                "quor: " + f.Describe() + line + "quor: " + f.Describe() + ": wrote " + f.out + "\n";
            if (!f.matteOut.empty()) text += "quor: " + f.Describe() + ": wrote " + f.matteOut + "\n";
            WriteError(text);
        }
        progress.FrameDone(f.number, done.seconds + files.seconds + SecondsSince(writeStart));
        return int(kExitOk);
    };
    auto writeEarlierFrames = [&]() {
        while (!encoding.empty()) {
            const int status = writeOldest();
            if (status != kExitOk) return status;
        }
        return int(kExitOk);
    };

    bool recordWritten = false;
    for (size_t i = 0; i < plan.frames.size(); ++i) {
        const FramePlan& f = plan.frames[i];
        auto notWritten = [&]() { return notWrittenFrom(i); };
        // A failure is told once every frame before it is written.
        auto frameError = [&](const std::string& message) {
            const int status = writeEarlierFrames();
            if (status != kExitOk) return status;
            progress.Break();
            return FailFrame(f.number, f.Describe() + ": " + message + notWritten(), kExitFailed);
        };
        readUpTo(i + readAhead);
        LayerSource::Layers layers;
        try {
            Reading& next = reading.front();
            // All three are waited for, so that no read outlives its frame.
            LayerSource::Layer fg = next.fg.get(), bg = next.bg.get(), keyIn = next.keyIn.get();
            layers = LayerSource::Join(std::move(fg), std::move(bg), std::move(keyIn));
        } catch (const std::exception&) {   // no memory for a copy of a still
            layers.error = f.fg.path + ": too large to hold in memory";
        }
        reading.pop_front();
        const int width = f.fg.header.width, height = f.fg.header.height;
        if (f.bg.path.empty() && (black.width != width || black.height != height))
            black = subhost::Frame(width, height, o.rowPad);

        // One render of the frame with the current values, every render
        // with fresh copies of its layers. Empty on success, else the message.
        // A frame that needs no matte renders once: its decoded layers are
        // handed over instead of copied, as nothing reads them afterwards.
        const bool readFailed = !layers.error.empty();
        const bool rendersOnce = f.matteOut.empty() && !(f.bg.path.empty() &&
                                                         host.Param(showIndex).u.pd.value == kShowComposite);
        subhost::Frame fgCopy, bgCopy, keyInCopy;
        auto renderOnce = [&](subhost::Frame* output) -> std::string {
            if (readFailed) return layers.error;
            if (rendersOnce) {
                fgCopy = std::move(layers.fg);
                bgCopy = f.bg.path.empty() ? black : std::move(layers.bg);
                if (!f.keyIn.path.empty()) keyInCopy = std::move(layers.keyIn);
            } else {
                fgCopy = layers.fg;
                bgCopy = f.bg.path.empty() ? black : layers.bg;
                if (!f.keyIn.path.empty()) keyInCopy = layers.keyIn;
            }
            subhost::FrameLayers hostLayers;
            hostLayers.fg = &fgCopy;
            hostLayers.bg = &bgCopy;
            hostLayers.keyIn = f.keyIn.path.empty() ? nullptr : &keyInCopy;
            std::string renderError;
            const subhost::FrameResult rendered =
                subhost::RenderFrame(host, hostLayers, f.number, *output, &renderError);
            // Workers the plug-in started during the render, narrowed as
            // this thread is for --threads, get the whole machine back.
            ReleaseOtherThreads();

            const std::string sizes = SizeMismatch(f);
            if (rendered == subhost::FrameResult::kFailed) return renderError;
            if (rendered == subhost::FrameResult::kReported)
                return renderError + (sizes.empty() ? "" : " (" + sizes + ")");
            // The plug-in replaces a layer whose rows differ in length from the
            // output's by a plain stand-in plane and then compares areas only;
            // quor refuses every difference in size.
            if (!sizes.empty()) return "the frames differ in size: " + sizes;
            return "";
        };

        const auto renderStart = std::chrono::steady_clock::now();
        subhost::Frame output(width, height, o.rowPad);
        std::string message = renderOnce(&output);
        if (!message.empty()) {
            if (readFailed) {
                const int status = writeEarlierFrames();
                if (status != kExitOk) return status;
                progress.Break();
                return FailFrame(f.number,
                                 (f.numbered ? "frame " + std::to_string(f.number) + ": " : "") +
                                     message + notWritten(),
                                 kExitFailed);
            }
            return frameError(message);
        }

        if (writeRecord && !recordWritten) {
            if (!WriteSequenceData(o.sequenceData, RecordBytes(host), &error) ||
                !WriteShotSettings(settingsPath, settingsJson, &error))
                return frameError(error);
            recordWritten = true;
        }
        if (prime) {
            const SequenceBytes r = RecordBytes(host);
            char line[160];
            std::snprintf(line, sizeof line, ": chroma colour %d, %d, %d, refined to %d, %d, %d\n",
                          r[10], r[9], r[8], r[13], r[12], r[11]);
            WriteError("quor: " + f.Describe() + ": primed " + o.sequenceData + line);
            return kExitOk;
        }
        // Without --bg the "Composite" is a keyed foreground over black whose
        // alpha is the finished matte.
        const bool keyed = f.bg.path.empty() && host.Param(showIndex).u.pd.value == kShowComposite;
        std::vector<uint8_t> matte;
        if (keyed || !f.matteOut.empty()) {
            const int show = host.Param(showIndex).u.pd.value;
            const int keyOut = host.Param(keyOutIndex).u.pd.value;
            std::string viewError;
            ViewRender render = [&](int view, int mode, subhost::Frame* out) {
                host.Param(showIndex).u.pd.value = view;
                if (mode) host.Param(keyOutIndex).u.pd.value = mode;
                viewError = renderOnce(out);
                host.Param(showIndex).u.pd.value = show;
                host.Param(keyOutIndex).u.pd.value = keyOut;
                return viewError.empty();
            };
            MatteSource matteSource;
            matteSource.highQuality = o.quality == 1;
            matteSource.crop = CropOf(host, width, height, o.downsampleNum, o.downsampleDen);
            matteSource.keyIn = f.keyIn.path.empty() ? nullptr : &layers.keyIn;
            // The refined colour's blue: byte 11 of the sequence record.
            auto chromaBlue = [&] {
                const uint8_t* r = host.SequenceData();
                return r ? r[11] : uint8_t(0);
            };
            if (!RenderFinishedMatte(matteSource, width, height, o.rowPad, render, chromaBlue, &matte))
                return frameError(viewError);
        }

        // Encoded on a worker, written in order below.
        auto frame = std::make_shared<subhost::Frame>(std::move(output));
        auto frameMatte = std::make_shared<std::vector<uint8_t>>(std::move(matte));
        const FramePlan* planned = &f;
        auto encode = [planned, frame, frameMatte, keyed, format, width, height] {
            const auto start = std::chrono::steady_clock::now();
            Encoded e;
            if (EncodeOutput(planned->out, *frame, keyed ? frameMatte.get() : nullptr, format,
                             &e.out, &e.error) &&
                !planned->matteOut.empty())
                EncodeMatte(planned->matteOut, *frameMatte, width, height, format, &e.matte,
                            &e.error);
            e.seconds = SecondsSince(start);
            return e;
        };
        encoding.push_back(
            {i, pool.Submit(encode), RecordBytes(host), layers.seconds + SecondsSince(renderStart)});
        // Write what is done; wait only when too many frames are in flight.
        while (!encoding.empty() &&
               (encoding.size() >= maxEncoding ||
                encoding.front().files.wait_for(std::chrono::seconds(0)) ==
                    std::future_status::ready)) {
            const int status = writeOldest();
            if (status != kExitOk) return status;
        }
    }
    const int status = writeEarlierFrames();
    if (status != kExitOk) return status;
    if (o.verbose && plan.skipped)
        WriteError("quor: skipped " + std::to_string(plan.skipped) +
                   " frames whose output exists\n");
    return kExitOk;
}

}  // namespace quor
