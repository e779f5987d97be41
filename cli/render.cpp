// quor render: one sequence per invocation, set up once, so that the chroma
// colour refined on the first frame is remembered for the others as the
// host remembers it. quor prime: the same up to the first frame's render,
// keeping only the sequence record.
#include <cstdio>

#include "chroma_pick.h"
#include "commands.h"
#include "frame_writer.h"
#include "frames.h"
#include "image_io.h"
#include "options.h"
#include "param_values.h"
#include "plugin_path.h"
#include "presets.h"
#include "progress.h"
#include "sequence.h"
#include "sequence_data.h"
#include "subhost/frame_render.h"
#include "subhost/substitute_host.h"
#include "value_sources.h"

namespace quor {
namespace {

// The preset of a picked backing colour, when the command line gives none:
// empty for a backing neither blue nor green.
bool ChosenPreset(const Rgb& picked, std::string* name, std::string* path, std::string* error) {
    name->clear();
    const std::string dominant = DominantChannelName(picked);
    for (const std::string& preset : PresetNames()) {
        if (preset != dominant) continue;
        if (!FindPreset(preset, path, error)) return false;
        *name = preset;
    }
    return true;
}

// Without a "Chroma Color" from a preset or --set, the backing colour comes
// from the first foreground frame; without --preset or --params the preset
// of the chroma colour's backing applies. The values are then applied again
// in their order. The two copy views need neither.
// With a sequence data file the colour is the one its record was refined
// for (`stored`), never a pick from this run's own first frame.
int ChooseStartingValues(const Options& o, const SequencePlan& plan, bool chromaNamed,
                         const Rgb* stored, const std::vector<ParamInfo>& params,
                         subhost::SubstituteHost* host) {
    const ParamInfo* show = FindParam(params, "Show");
    const ParamInfo* chromaParam = FindParam(params, "Chroma Color");
    if (!show || !chromaParam || plan.frames.empty()) return kExitOk;
    const int view = host->Param(show->index).u.pd.value;
    if (view == 1 || view == 2) return kExitOk;   // "Foreground", "Background"

    std::string error;
    Rgb chroma;
    const InputFile& first = plan.frames.front().fg;
    if (!chromaNamed && stored) {
        chroma = *stored;
    } else if (!chromaNamed) {
        subhost::Frame frame;
        if (!ReadFrame(first.path, 0, &frame, &error)) return Fail(error, kExitFailed);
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
    std::string presetName;
    if (o.presets.empty() && !o.noPreset) {
        std::string path;
        if (!ChosenPreset(chroma, &presetName, &path, &error)) return Fail(error, kExitFailed);
        if (!presetName.empty()) sources.presetFiles.push_back(path);
    }
    bool named = false;
    if ((!chromaNamed || !presetName.empty()) &&
        !ApplyValues(o, sources, params, host, &named, &error))
        return Fail(error, kExitUsage);

    std::string line = "quor: chroma colour " + std::to_string(chroma.red) + ", " +
                       std::to_string(chroma.green) + ", " + std::to_string(chroma.blue);
    if (!chromaNamed && stored) line += " from --sequence-data " + o.sequenceData;
    else if (!chromaNamed) line += " picked from " + first.path;
    if (!presetName.empty()) line += "; preset " + presetName;
    else if (o.presets.empty() && !o.noPreset)
        line += std::string("; no preset for a ") + DominantChannelName(chroma) + " backing";
    else if (chromaNamed) return kExitOk;   // nothing chosen
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
    return kExitOk;
}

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

// A layer's frame. The file is read again only when it changes from frame
// to frame (a still background is read once), but every render gets a fresh
// copy, as from a host, so that nothing a render does to its layers carries
// over to the next frame.
class LayerReader {
public:
    bool Read(const InputFile& input, int rowPad, std::string* error) {
        if (input.path != m_path) {
            m_path.clear();
            if (!ReadFrame(input.path, rowPad, &m_decoded, error)) return false;
            if (m_decoded.width != input.header.width || m_decoded.height != input.header.height) {
                *error = input.path + ": changed while rendering";
                return false;
            }
            m_path = input.path;
        }
        m_frame = m_decoded;
        return true;
    }
    subhost::Frame* Frame() { return &m_frame; }

private:
    std::string m_path;
    subhost::Frame m_decoded;
    subhost::Frame m_frame;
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

}  // namespace

int RunRender(const Options& o) {
    const bool prime = o.command == "prime";
    std::string error;
    SequenceBytes stored{};
    bool haveStored = false;
    if (!prime && !o.sequenceData.empty() &&
        !ReadSequenceData(o.sequenceData, &stored, &haveStored, &error))
        return Fail(error, kExitFailed);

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
    // A missing file is written by the run that renders the shot's first
    // frame; any other run would refine on a frame of its own.
    const bool writeRecord = prime || (!o.sequenceData.empty() && !haveStored);
    if (writeRecord && !prime && !plan.frames.empty()) {
        int shotFirst = 0;
        if (!ShotFirstFrame(o, &shotFirst, &error)) return Fail(error, kExitFailed);
        if (plan.frames.front().number != shotFirst)
            return Fail("--sequence-data " + o.sequenceData +
                            " does not exist and this run does not start at the shot's first "
                            "frame (" + std::to_string(shotFirst) +
                            "); run quor prime with the same options first",
                        kExitFailed);
    }
    const int chosen = ChooseStartingValues(o, plan, chromaNamed,
                                            haveStored ? &storedChroma : nullptr, params, &host);
    if (chosen != kExitOk) return chosen;
    if (o.dryRun) {
        PrintPlan(plan, params, host);
        return kExitOk;
    }

    host.SetQuality(o.quality);
    host.SetDownsample(o.downsampleNum, o.downsampleDen, o.downsampleNum, o.downsampleDen);
    RemovePartialOutputOnSignal();

    LayerReader fg, bg, keyIn;
    Progress progress(prime ? 0 : int(plan.frames.size()));
    bool recordWritten = false;
    for (size_t i = 0; i < plan.frames.size(); ++i) {
        const FramePlan& f = plan.frames[i];
        // A failed frame ends the run; the frames after it are not written.
        auto notWritten = [&]() {
            if (!f.numbered || prime) return std::string();
            std::vector<int> rest;
            for (size_t j = i; j < plan.frames.size(); ++j) rest.push_back(plan.frames[j].number);
            return " (not written: frames " + FrameListText(rest) + ")";
        };
        auto frameError = [&](const std::string& message) {
            progress.Break();
            return Fail(f.Describe() + ": " + message + notWritten(), kExitFailed);
        };
        if (!fg.Read(f.fg, o.rowPad, &error) ||
            (!f.bg.path.empty() && !bg.Read(f.bg, o.rowPad, &error)) ||
            (!f.keyIn.path.empty() && !keyIn.Read(f.keyIn, o.rowPad, &error))) {
            progress.Break();
            return Fail((f.numbered ? "frame " + std::to_string(f.number) + ": " : "") + error +
                            notWritten(),
                        kExitFailed);
        }

        subhost::FrameLayers layers;
        layers.fg = fg.Frame();
        layers.bg = f.bg.path.empty() ? nullptr : bg.Frame();
        layers.keyIn = f.keyIn.path.empty() ? nullptr : keyIn.Frame();
        subhost::Frame output(f.fg.header.width, f.fg.header.height, o.rowPad);
        const subhost::FrameResult rendered =
            subhost::RenderFrame(host, layers, f.number, output, &error);

        const std::string sizes = SizeMismatch(f);
        if (rendered == subhost::FrameResult::kFailed) return frameError(error);
        if (rendered == subhost::FrameResult::kReported)
            return frameError(error + (sizes.empty() ? "" : " (" + sizes + ")"));
        // The plug-in replaces a layer whose rows differ in length from the
        // output's by a plain stand-in plane and then compares areas only;
        // quor refuses every difference in size.
        if (!sizes.empty()) return frameError("the frames differ in size: " + sizes);

        if (writeRecord && !recordWritten) {
            if (!WriteSequenceData(o.sequenceData, RecordBytes(host), &error))
                return frameError(error);
            recordWritten = true;
        }
        if (prime) {
            const SequenceBytes r = RecordBytes(host);
            std::printf("%s: primed %s: chroma colour %d, %d, %d, refined to %d, %d, %d\n",
                        f.Describe().c_str(), o.sequenceData.c_str(), r[10], r[9], r[8], r[13],
                        r[12], r[11]);
            return kExitOk;
        }
        WriteOptions writeOptions;
        writeOptions.force = o.force;
        if (!WriteOutputFrame(f.out, output, writeOptions, &error)) return frameError(error);
        if (o.verbose) {
            // The sequence record holds the picked colour at bytes 8 to 10 and
            // the refined one at 11 to 13, each as blue, green, red.
            const uint8_t* r = host.SequenceData();
            progress.Break();
            if (r)
                std::printf("%s: chroma colour %d, %d, %d, refined to %d, %d, %d\n",
                            f.Describe().c_str(), r[10], r[9], r[8], r[13], r[12], r[11]);
            std::printf("%s: wrote %s\n", f.Describe().c_str(), f.out.c_str());
            std::fflush(stdout);
        }
        progress.FrameDone();
    }
    if (o.verbose && plan.skipped)
        std::printf("skipped %d frames whose output exists\n", plan.skipped);
    return kExitOk;
}

}  // namespace quor
