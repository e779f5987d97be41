// Render speed in megapixels per second on two generated blue-backing
// frames: a flat one (a disc of a subject, a shadow, a light and a
// semi-transparent pane, no Key In) and a realistic one (the sample's shot
// of tools/sample/shot.h at the benchmark's size: hair strands, soft edges,
// a cast shadow, a light spot, grain, and a Key In over 3.5 % of the frame):
//  - View/...: whole renders through the plug-in file and the substitute
//    host, one per "Show" view (Composite at high and draft quality) on the
//    flat frame, and View/CompositeRealistic on the realistic one;
//  - Stage/...: the engine's operations timed one by one over images laid
//    out as the render driver lays them.
// Both use the machine's processors (the stages: --slots=N for N worker
// slots); times are wall-clock.
#include <benchmark/benchmark.h>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include "host/param_index.h"
#include "imaging/image.h"
#include "platform/processors.h"
#include "render/keyer.h"
#include "subhost/auto_settings.h"
#include "subhost/substitute_host.h"
#include "shot.h"

namespace {

using subhost::Frame;

// ---------------------------------------------------------------- scene ---

uint32_t Hash(int32_t x, int32_t y, uint32_t seed) {
    uint32_t h = uint32_t(x) * 0x9E3779B1u ^ uint32_t(y) * 0x85EBCA77u ^ seed * 0xC2B2AE3Du;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    return h;
}

int32_t Noise(int32_t x, int32_t y, uint32_t seed, int32_t amplitude) {
    return int32_t(Hash(x, y, seed) % uint32_t(2 * amplitude + 1)) - amplitude;
}

uint8_t Byte(double v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }

void Put(Frame& f, int32_t x, int32_t y, double r, double g, double b) {
    uint8_t* p = f.Pixel(x, y);
    p[0] = 255;
    p[1] = Byte(r);
    p[2] = Byte(g);
    p[3] = Byte(b);
}

struct Scene {
    Frame fg, bg;
    Frame keyIn;   // empty (0 × 0): no Key In
};

Scene MakeScene(int32_t w, int32_t h) {
    Scene s{Frame(w, h), Frame(w, h), Frame()};
    const double cx = w * 0.5, cy = h * 0.55, radius = h * 0.28;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            const double ramp = 24.0 * x / w - 12.0;
            double r = 58 + ramp + Noise(x, y, 1, 4);
            double g = 88 + ramp + Noise(x, y, 2, 4);
            double b = 206 + ramp + Noise(x, y, 3, 4);
            // The subject's shadow on the backing, to its lower left.
            const double sx = (x - w * 0.3) / (w * 0.18), sy = (y - h * 0.85) / (h * 0.1);
            const double sd = sx * sx + sy * sy;
            if (sd < 1.0) {
                const double keep = 0.55 + 0.4 * sd;
                r *= keep;
                g *= keep;
                b *= keep;
            }
            // A light on the backing, top right.
            if (x > w * 3 / 4 && y < h / 5) {
                r += (255 - r) * 0.35;
                g += (255 - g) * 0.35;
                b += (255 - b) * 0.35;
            }
            // A semi-transparent pane, top left.
            if (x > w / 10 && x < w / 4 && y > h / 10 && y < h / 3) {
                r = (r + 190) / 2;
                g = (g + 185) / 2;
                b = (b + 175) / 2;
            }
            // The subject: a disc with a soft 3-pixel edge and spill near it.
            const double d = radius - std::sqrt((x - cx) * (x - cx) + (y - cy) * (y - cy));
            if (d > 0) {
                const double t = d >= 3 ? 1.0 : d / 3;
                const double spill = d >= 8 ? 0 : (8 - d) * 6;
                r += t * (205 + Noise(x, y, 4, 10) - r);
                g += t * (145 + Noise(x, y, 5, 10) - g);
                b += t * (105 + spill + Noise(x, y, 6, 10) - b);
            }
            Put(s.fg, x, y, r, g, b);
            const bool dark = ((x / 64) + (y / 64)) % 2 == 0;
            Put(s.bg, x, y, 255.0 * x / w, 255.0 * y / h, dark ? 60 : 200);
        }
    return s;
}

// The sample's shot, first frame, at w × h with the Key In corner.
Scene MakeRealisticScene(int32_t w, int32_t h) {
    Scene s{Frame(w, h), Frame(w, h), Frame(w, h)};
    const shot::Shot scene(w, h);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            const shot::Point at = scene.At(x, y);
            const paint::Colour plate = shot::Shot::Plate(at, 0, shot::Shot::Figure(at, shot::Shot::FigureX(0), 0));
            Put(s.fg, x, y, paint::Byte(plate.r), paint::Byte(plate.g), paint::Byte(plate.b));
            const paint::Colour bg = shot::Shot::NewBackground(at);
            Put(s.bg, x, y, paint::Byte(bg.r), paint::Byte(bg.g), paint::Byte(bg.b));
            uint8_t* k = s.keyIn.Pixel(x, y);
            k[0] = shot::InKeyInCorner(x, y, w, h) ? 255 : 0;
            k[1] = k[2] = k[3] = 0;
        }
    return s;
}

const Scene& SceneOf(int32_t w, int32_t h, bool realistic = false) {
    static std::map<std::pair<int32_t, int32_t>, std::unique_ptr<Scene>> scenes[2];
    std::unique_ptr<Scene>& scene = scenes[realistic][{w, h}];
    if (!scene) scene.reset(new Scene(realistic ? MakeRealisticScene(w, h) : MakeScene(w, h)));
    return *scene;
}

void CountMegapixels(benchmark::State& state, int32_t w, int32_t h) {
    state.counters["MP/s"] =
        benchmark::Counter(double(w) * h / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

// ----------------------------------------------------- through the host ---

void RenderView(benchmark::State& state, int32_t show, int32_t quality, bool smooth,
                bool realistic) {
    const int32_t w = int32_t(state.range(0)), h = int32_t(state.range(1));
    Scene scene = SceneOf(w, h, realistic);   // a copy: the host hands the layers out writable
    subhost::SubstituteHost host;
    std::string error;
    if (!host.Load(QUOR_PLUGIN_PATH, &error) || !host.StartSequence(&error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    host.SetLayer(0, &scene.fg);
    host.SetLayer(kParamBackground, &scene.bg);
    if (realistic) host.SetLayer(kParamKeyIn, &scene.keyIn);
    host.SetQuality(quality);
    host.Param(kParamShow).u.pd.value = show;
    // The backing colour of each frame.
    host.Param(kParamChromaColor).u.cd.value =
        realistic ? PF_Pixel{255, 29, 53, 160} : PF_Pixel{255, 58, 88, 206};
    host.Param(kParamCrop).u.bd.value = 0;
    host.Param(kParamTranspEdge).u.sd.value = 3;
    host.Param(kParamSmoothBgShadow).u.bd.value = smooth;
    host.Param(kParamBgColorCorrection).u.pd.value = 3;   // Desaturate
    host.Param(kParamBgCcStrength).u.sd.value = 30;
    host.Param(kParamFgColorCorrection).u.pd.value = 4;   // Saturate
    host.Param(kParamFgCcStrength).u.sd.value = 20;
    Frame out(w, h);
    // The first render refines the chroma colour; later frames reuse it.
    if (host.Render(out) != 0) {
        state.SkipWithError("render failed");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(host.Render(out));
    CountMegapixels(state, w, h);
}

void View(benchmark::State& state, int32_t show, int32_t quality, bool smooth) {
    RenderView(state, show, quality, smooth, false);
}

void ViewRealistic(benchmark::State& state, int32_t show, int32_t quality, bool smooth) {
    RenderView(state, show, quality, smooth, true);
}

void ViewSizes(benchmark::internal::Benchmark* b) {
    b->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond)->UseRealTime();
}

// The automatic choice of settings on a shot's first frame (the realistic
// scene), the whole search: it must stay within about a second at 1080p.
void AutoChoice(benchmark::State& state) {
    const int32_t w = int32_t(state.range(0)), h = int32_t(state.range(1));
    const Scene& scene = SceneOf(w, h, true);
    subhost::SubstituteHost host;
    std::string error;
    if (!host.Load(QUOR_PLUGIN_PATH, &error) || !host.StartSequence(&error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    host.Param(kParamChromaColor).u.cd.value = PF_Pixel{255, 29, 53, 160};
    subhost::AutoChoice choice;
    for (auto _ : state) {
        if (!subhost::ChooseAutoSettings(host, scene.fg, &choice, &error)) {
            state.SkipWithError(error.c_str());
            return;
        }
    }
    state.counters["renders"] = choice.renders;
}
BENCHMARK(AutoChoice)->Args({1920, 1080})->Unit(benchmark::kMillisecond);

BENCHMARK_CAPTURE(View, Composite, kShowComposite, 1, false)->Apply(ViewSizes);
BENCHMARK_CAPTURE(ViewRealistic, CompositeRealistic, kShowComposite, 1, false)->Apply(ViewSizes);
BENCHMARK_CAPTURE(View, CompositeSmoothShadow, kShowComposite, 1, true)->Apply(ViewSizes);
BENCHMARK_CAPTURE(View, CompositeDraft, kShowComposite, 0, false)->Apply(ViewSizes);
BENCHMARK_CAPTURE(View, SeparFgOnBg, kShowSeparFgOnBg, 1, false)->Apply(ViewSizes);
BENCHMARK_CAPTURE(View, SeparBlackOnGray, kShowSeparBlackOnGray, 1, false)->Apply(ViewSizes);
BENCHMARK_CAPTURE(View, SeparBlackOnBg, kShowSeparBlackOnBg, 1, false)->Apply(ViewSizes);
BENCHMARK_CAPTURE(View, SeparFgOnBlack, kShowSeparFgOnBlack, 1, false)->Apply(ViewSizes);
BENCHMARK_CAPTURE(View, Transparency, kShowTransparency, 1, false)->Apply(ViewSizes);
BENCHMARK_CAPTURE(View, Shadows, kShowShadows, 1, false)->Apply(ViewSizes);
BENCHMARK_CAPTURE(View, ShadowsSmooth, kShowShadows, 1, true)->Apply(ViewSizes);
BENCHMARK_CAPTURE(View, Lights, kShowLights, 1, false)->Apply(ViewSizes);
BENCHMARK_CAPTURE(View, ColorCorrectedBg, kShowColorCorrectedBg, 1, false)->Apply(ViewSizes);

// ------------------------------------------------------ engine stages ---

// An engine over the scene, configured as the render driver would for the
// View benchmarks above, with every stage run once.
struct EngineRig {
    Scene scene;
    Frame outFrame;
    CImageBaseClass fg, bg, out, outAlpha, keyIn, matte;
    CKeyer keyer;

    EngineRig(int32_t w, int32_t h) : scene(SceneOf(w, h)), outFrame(w, h) {
        fg.Create(w, h, 4, scene.fg.bytes.data());
        fg.SelectChannels(3, 1);
        fg.SetBlank(0);
        bg.Create(w, h, 4, scene.bg.bytes.data());
        bg.SelectChannels(3, 1);
        bg.SetBlank(0);
        out.Create(w, h, 4, outFrame.bytes.data());
        outAlpha.Create(w, h, 4, outFrame.bytes.data());
        out.SelectChannels(3, 1);
        outAlpha.SelectChannels(1, 0);
        keyIn.Create(w, h, 1, nullptr);
        const uint8_t opaque = 255;
        keyIn.FillAll(&opaque);
        keyIn.SetBlank(0);
        matte.Create(w, h, 1, nullptr);
        keyer.Attach(&matte, &outAlpha, &keyIn, &bg, &fg, &out);
        keyer.SetChromaColour(206, 88, 58, 1);
        CKeyerSettings s = keyer.settings;
        s.transpEdge = 3;
        s.bgCcMode = 2;
        s.bgCcStrength = 0.3;
        s.fgCcMode = 3;
        s.fgCcStrength = 0.2;
        keyer.ApplySettings(s);
        keyer.RenderComposite();
    }
};

struct Stage {
    std::function<void(CKeyer&)> prepare;   // untimed: restores the stage's inputs
    std::function<int(CKeyer&)> run;
    bool smooth;
};

void StageBench(benchmark::State& state, Stage stage) {
    const int32_t w = int32_t(state.range(0)), h = int32_t(state.range(1));
    EngineRig rig(w, h);
    CKeyer& k = rig.keyer;
    k.SetSmoothShadow(stage.smooth);
    for (auto _ : state) {
        if (stage.prepare) {
            state.PauseTiming();
            stage.prepare(k);
            state.ResumeTiming();
        }
        benchmark::DoNotOptimize(stage.run(k));
        // The views and stages run on what is current: nothing is rebuilt.
        k.bgCorrectionDirty = k.matteDirty = k.plateDirty = k.keyOutDirty = 0;
    }
    CountMegapixels(state, w, h);
}

const std::map<std::string, Stage>& Stages() {
    static const std::map<std::string, Stage> stages = {
        {"1_CorrectBackground", {nullptr, [](CKeyer& k) { return k.CorrectBackground(nullptr); }, false}},
        {"2_SeparateMatte", {nullptr, [](CKeyer& k) { return k.SeparateMatte(); }, false}},
        {"3_ApplyTransparency",
         {[](CKeyer& k) { k.SeparateMatte(); }, [](CKeyer& k) { return k.ApplyTransparency(); }, false}},
        {"4_SoftenEdges",
         {[](CKeyer& k) {
              k.SeparateMatte();
              k.ApplyTransparency();
              k.CombineKeyIn();
              k.BuildEdgeRamp(k.settings.transpEdge);
          },
          [](CKeyer& k) { return k.SoftenEdges(); }, false}},
        {"5_BuildBackingPlate", {nullptr, [](CKeyer& k) { return k.BuildBackingPlate(); }, false}},
        {"6_SmoothBackingPlate",
         {[](CKeyer& k) { k.BuildBackingPlate(); }, [](CKeyer& k) { return k.SmoothBackingPlate(); }, false}},
        {"7_SmoothRatioMap", {nullptr, [](CKeyer& k) { return k.SmoothRatioMap(); }, true}},
        {"8_Composite", {nullptr, [](CKeyer& k) { return k.Composite(); }, false}},
        {"8_CompositeWithRatioMap", {nullptr, [](CKeyer& k) { return k.Composite(); }, true}},
        {"9_ShowShadows", {nullptr, [](CKeyer& k) { return k.ShowShadows(); }, false}},
        {"9_ShowLights", {nullptr, [](CKeyer& k) { return k.ShowLights(); }, false}},
        {"9_QuickComposite", {nullptr, [](CKeyer& k) { return k.QuickComposite(); }, false}},
        {"BuildMatte", {nullptr, [](CKeyer& k) { k.BuildMatte(); return 1; }, false}},
        {"RenderComposite", {nullptr, [](CKeyer& k) { return k.RenderComposite(); }, false}},
    };
    return stages;
}

const bool g_stagesRegistered = [] {
    for (const auto& entry : Stages())
        benchmark::RegisterBenchmark(("Stage/" + entry.first).c_str(), StageBench, entry.second)
            ->Apply(ViewSizes);
    return true;
}();

}  // namespace

// --slots=N runs the Stage benchmarks on N worker slots instead of one per
// processor (the View benchmarks go through the plug-in file, which counts
// the processors itself).
int main(int argc, char** argv) {
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--slots=", 0) == 0)
            ForceProcessorCount(unsigned(std::stoul(arg.substr(8))));
        else
            argv[kept++] = argv[i];
    }
    argc = kept;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
