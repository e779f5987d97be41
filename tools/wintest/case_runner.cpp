// Renders a fixed set of cases through the substitute host and writes every
// output frame in the raw format, so that the Linux plug-in and the Windows
// DLL under Wine can be compared byte for byte. On Windows it also reads the
// property list resource back through the resource API.
//
//   case_runner gen <dir>                         writes the input frames
//   case_runner run <plugin> <in-dir> <out-dir>   renders every case
//   case_runner matte <plugin> <in-dir> <out-dir> the same, with the
//       "Transparency" view in place of every high-quality "Composite"
//   case_runner pipl <plugin>                     checks the property list
//   case_runner unload <plugin> <in-dir> <out-dir> renders, unloads, reloads
//   case_runner list                              names the cases
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>
#include "host/param_index.h"
#include "host/property_list.h"
#include "subhost/substitute_host.h"
#include "tools/wintest/fixtures.h"
#include "tools/wintest/raw_frame.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

using subhost::Frame;
using subhost::SubstituteHost;

// Frame sizes: the main fixtures are wider than 120 pixels, so crop and the
// Background view behave as on a full-size output; the small ones are not.
const int32_t kWidth = 160;
const int32_t kHeight = 120;
const int32_t kSmallWidth = 120;
const int32_t kSmallHeight = 72;
const int32_t kLargeWidth = 416;
const int32_t kLargeHeight = 300;
const int32_t kRowPad = 6;
// What an output frame holds before a render, so that "left untouched" shows.
const uint8_t kUnwritten = 0x5A;

struct Input {
    const char* name;
    std::function<Frame()> make;
};

const std::vector<Input>& Inputs() {
    using namespace wintest;
    static const std::vector<Input> inputs = {
        {"fg", [] { return MakeForeground(kWidth, kHeight, 0, 0); }},
        {"fg_moved", [] { return MakeForeground(kWidth, kHeight, 0, 9); }},
        {"bg", [] { return MakeBackground(kWidth, kHeight, 0); }},
        {"keyin", [] { return MakeKeyIn(kWidth, kHeight, 0); }},
        {"fg_pad", [] { return MakeForeground(kWidth, kHeight, kRowPad, 0); }},
        {"bg_pad", [] { return MakeBackground(kWidth, kHeight, kRowPad); }},
        {"keyin_pad", [] { return MakeKeyIn(kWidth, kHeight, kRowPad); }},
        {"fg_small", [] { return MakeForeground(kSmallWidth, kSmallHeight, 0, 0); }},
        {"bg_small", [] { return MakeBackground(kSmallWidth, kSmallHeight, 0); }},
        {"fg_large", [] { return MakeForeground(kLargeWidth, kLargeHeight, 0, 0); }},
        {"bg_large", [] { return MakeBackground(kLargeWidth, kLargeHeight, 0); }},
    };
    return inputs;
}

std::string Join(const std::string& dir, const std::string& name) {
    if (dir.empty()) return name;
    char last = dir.back();
    return (last == '/' || last == '\\') ? dir + name : dir + "/" + name;
}

std::string Hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", static_cast<unsigned>(value));
    return text;
}

// Control characters as escapes, so a message stays on one line of the log.
std::string Escape(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c < 0x20 || c >= 0x7F) {
            char code[8];
            std::snprintf(code, sizeof code, "\\x%02X", c);
            out += code;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// One case: a fresh load of the plug-in and one sequence, rendering one or
// more frames. Each output frame goes to <case>_<n>.qraw; what the host saw
// (results, flags, messages, the sequence record) goes to <case>.txt.
class CaseRun {
public:
    CaseRun(const std::string& plugin, const std::string& inDir, const std::string& outDir,
            const std::string& name, bool matteView = false)
        : m_plugin(plugin), m_inDir(inDir), m_outDir(outDir), m_name(name),
          m_matteView(matteView) {}

    bool Start() {
        if (!m_host.Load(m_plugin, &m_error)) return false;
        if (!m_host.StartSequence(&m_error)) return false;
        return true;
    }

    // Sets a popup, check box, slider or fixed slider; a fixed slider's
    // value is in the units it shows (percent).
    bool Set(int index, double value) {
        PF_ParamDef& param = m_host.Param(index);
        switch (param.param_type) {
            case PF_Param_POPUP: param.u.pd.value = static_cast<int32_t>(value); return true;
            case PF_Param_CHECKBOX: param.u.bd.value = static_cast<int32_t>(value); return true;
            case PF_Param_SLIDER: param.u.sd.value = static_cast<int32_t>(value); return true;
            case PF_Param_FIX_SLIDER:
                param.u.fd.value = static_cast<PF_Fixed>(value * 65536.0);
                return true;
            default: return Fail("parameter " + std::to_string(index) + " is not a number");
        }
    }

    bool SetColour(int index, uint8_t red, uint8_t green, uint8_t blue) {
        PF_ParamDef& param = m_host.Param(index);
        if (param.param_type != PF_Param_COLOR)
            return Fail("parameter " + std::to_string(index) + " is not a colour");
        param.u.cd.value = PF_Pixel{255, red, green, blue};
        return true;
    }

    bool SetCrop(int32_t x, int32_t y, int32_t size) {
        PF_ParamDef& point = m_host.Param(kParamCropPosition);
        if (point.param_type != PF_Param_POINT) return Fail("Crop Position is not a point");
        point.u.td.x_value = static_cast<PF_Fixed>(static_cast<uint32_t>(x) << 16);
        point.u.td.y_value = static_cast<PF_Fixed>(static_cast<uint32_t>(y) << 16);
        return Set(kParamCropSize, size);
    }

    SubstituteHost& Host() { return m_host; }

    // Renders one frame from the named inputs ("" for no layer) into an
    // output of the foreground's size with `outPad` extra pixels per row.
    bool Render(const std::string& fg, const std::string& bg, const std::string& keyIn,
                int32_t outPad = 0) {
        Frame fgFrame, bgFrame, keyInFrame;
        if (!Read(fg, &fgFrame)) return false;
        if (!bg.empty() && !Read(bg, &bgFrame)) return false;
        if (!keyIn.empty() && !Read(keyIn, &keyInFrame)) return false;
        Frame output(fgFrame.width, fgFrame.height, outPad);
        std::memset(output.bytes.data(), kUnwritten, output.bytes.size());

        m_host.SetLayer(kParamInputLayer, &fgFrame);
        m_host.SetLayer(kParamBackground, bg.empty() ? nullptr : &bgFrame);
        m_host.SetLayer(kParamKeyIn, keyIn.empty() ? nullptr : &keyInFrame);
        m_host.ClearOutFlags();
        // The matte that a high-quality composite is built on, with the
        // same parameters: to tell where a change of the composite lies.
        PF_ParamDef& show = m_host.Param(kParamShow);
        const int32_t shown = show.u.pd.value;
        if (m_matteView && shown == kShowComposite && m_host.HostInData().quality == 1)
            show.u.pd.value = kShowTransparency;
        PF_Err result = m_host.Render(output);
        show.u.pd.value = shown;
        m_host.SetLayer(kParamInputLayer, nullptr);
        m_host.SetLayer(kParamBackground, nullptr);
        m_host.SetLayer(kParamKeyIn, nullptr);

        std::string line = "frame " + std::to_string(m_frames) + " result " +
                           std::to_string(result) + " flags " + Hex(m_host.OutFlags()) +
                           " checkouts " + std::to_string(m_host.OutstandingCheckouts());
        const uint8_t* record = m_host.SequenceData();
        if (record) {
            line += " record";
            for (int i = 8; i < 14; ++i) line += " " + std::to_string(record[i]);
        }
        if (m_host.OutFlags() & PF_OutFlag_DISPLAY_ERROR_MESSAGE)
            line += " message \"" + Escape(m_host.Message()) + "\"";
        m_log += line + "\n";

        std::string outName = m_name + "_" + std::to_string(m_frames++) + ".qraw";
        return wintest::WriteRawFrame(Join(m_outDir, outName), output, &m_error) ||
               Fail(m_error);
    }

    void Note(const std::string& line) { m_log += line + "\n"; }

    bool Fail(const std::string& error) {
        if (m_error.empty()) m_error = error;
        return false;
    }

    bool WriteLog() {
        std::string path = Join(m_outDir, m_name + ".txt");
        std::FILE* file = std::fopen(path.c_str(), "wb");
        if (!file) return Fail("cannot create " + path);
        bool ok = std::fwrite(m_log.data(), 1, m_log.size(), file) == m_log.size();
        ok = std::fclose(file) == 0 && ok;
        return ok || Fail("cannot write " + path);
    }

    const std::string& Error() const { return m_error; }

private:
    bool Read(const std::string& name, Frame* frame) {
        return wintest::ReadRawFrame(Join(m_inDir, name + ".qraw"), frame, &m_error);
    }

    std::string m_plugin, m_inDir, m_outDir, m_name, m_error, m_log;
    bool m_matteView;
    SubstituteHost m_host;
    int m_frames = 0;
};

struct Case {
    std::string name;
    std::function<bool(CaseRun&)> body;
};

// Values for the parameter variations, away from the defaults.
bool SetColourCorrection(CaseRun& run, int modeIndex, int mode, int strength, int brightness,
                         uint8_t r, uint8_t g, uint8_t b) {
    return run.Set(modeIndex, mode) && run.Set(modeIndex + 1, strength) &&
           run.Set(modeIndex + 2, brightness) && run.SetColour(modeIndex + 3, r, g, b);
}

std::vector<Case> Cases() {
    std::vector<Case> cases;
    auto add = [&cases](const std::string& name, std::function<bool(CaseRun&)> body) {
        cases.push_back({name, std::move(body)});
    };

    add("about", [](CaseRun& run) {
        std::string text;
        PF_Err result = run.Host().About(&text);
        run.Note("about " + std::to_string(result) + " \"" + Escape(text) + "\"");
        return true;
    });

    // Every view of "Show", crop on at its defaults.
    for (int show = kShowForeground; show <= kShowComposite; ++show) {
        char name[16];
        std::snprintf(name, sizeof name, "show%02d", show);
        add(name, [show](CaseRun& run) {
            return run.Set(kParamShow, show) && run.Render("fg", "bg", "");
        });
    }
    add("no_background", [](CaseRun& run) {
        return run.Set(kParamShow, kShowComposite) && run.Render("fg", "", "") &&
               run.Set(kParamShow, kShowSeparBlackOnGray) && run.Render("fg", "", "") &&
               run.Set(kParamShow, kShowBackground) && run.Render("fg", "", "");
    });

    // Key In with each Key Out mode; a view other than Composite ignores it.
    for (int mode = 1; mode <= 4; ++mode) {
        add("keyout" + std::to_string(mode), [mode](CaseRun& run) {
            return run.Set(kParamShow, kShowComposite) && run.Set(kParamKeyOut, mode) &&
                   run.Render("fg", "bg", "keyin");
        });
    }
    add("keyin_transparency_view", [](CaseRun& run) {
        return run.Set(kParamShow, kShowTransparency) && run.Set(kParamKeyOut, 2) &&
               run.Render("fg", "bg", "keyin");
    });

    // Crop off, moved partly off the frame, and scaled by downsampling.
    add("crop_off", [](CaseRun& run) {
        return run.Set(kParamCrop, 0) && run.Set(kParamShow, kShowComposite) &&
               run.Render("fg", "bg", "") && run.Set(kParamShow, kShowShadows) &&
               run.Render("fg", "bg", "");
    });
    add("crop_moved", [](CaseRun& run) {
        return run.SetCrop(-12, 30, 70) && run.Set(kParamShow, kShowComposite) &&
               run.Render("fg", "bg", "keyin") && run.SetCrop(130, 100, 400) &&
               run.Render("fg", "bg", "keyin");
    });
    add("crop_downsampled", [](CaseRun& run) {
        run.Host().SetDownsample(1, 2, 1, 3);
        return run.SetCrop(20, 10, 120) && run.Set(kParamShow, kShowComposite) &&
               run.Render("fg", "bg", "");
    });

    // Outputs at most 120 pixels wide: the Background view shows the
    // foreground and the crop is ignored.
    add("small", [](CaseRun& run) {
        return run.Set(kParamShow, kShowBackground) && run.Render("fg_small", "bg_small", "") &&
               run.Set(kParamShow, kShowComposite) && run.Render("fg_small", "bg_small", "") &&
               run.Set(kParamShow, kShowSeparBlackOnBg) &&
               run.Render("fg_small", "bg_small", "");
    });

    // Draft quality: the quick composite.
    add("draft", [](CaseRun& run) {
        run.Host().SetQuality(0);
        return run.Set(kParamShow, kShowComposite) && run.Render("fg", "bg", "") &&
               run.Set(kParamKeyOut, 3) && run.Render("fg", "bg", "keyin");
    });

    // The chroma colour across the frames of one sequence: refined on the
    // first frame, reused on the next, refined again when it changes and
    // after re-set-up; a colour far from the backing finds nothing to refine.
    add("chroma_frames", [](CaseRun& run) {
        bool ok = run.Set(kParamShow, kShowComposite) && run.Render("fg", "bg", "") &&
                  run.Render("fg_moved", "bg", "") &&
                  run.SetColour(kParamChromaColor, 70, 100, 215) &&
                  run.Render("fg_moved", "bg", "") && run.Render("fg", "bg", "");
        if (!ok) return false;
        run.Note("resetup " + std::to_string(run.Host().SequenceResetup()));
        return run.Render("fg", "bg", "") && run.SetColour(kParamChromaColor, 40, 200, 60) &&
               run.Render("fg", "bg", "") && run.Render("fg_moved", "bg", "");
    });

    // The keying settings away from their defaults.
    add("separation_settings", [](CaseRun& run) {
        return run.Set(kParamSeparationLevel, 20) && run.Set(kParamSepDeviation, 50) &&
               run.Set(kParamSepRedShift, 30) && run.Set(kParamSepGreenShift, -20) &&
               run.Set(kParamSepBlueShift, 10) && run.Set(kParamShow, kShowSeparFgOnBg) &&
               run.Render("fg", "bg", "") && run.Set(kParamShow, kShowComposite) &&
               run.Render("fg", "bg", "") && run.Set(kParamSepDeviation, 100) &&
               run.Set(kParamSeparationLevel, -50) && run.Render("fg", "bg", "");
    });
    add("transparency_settings", [](CaseRun& run) {
        return run.Set(kParamTranspThreshold, 40) && run.Set(kParamTranspStrength, 150) &&
               run.Set(kParamTranspEdge, 3) && run.Set(kParamTranspRedShift, 10) &&
               run.Set(kParamTranspGreenShift, -10) && run.Set(kParamTranspBlueShift, 5) &&
               run.Set(kParamShow, kShowTransparency) && run.Render("fg", "bg", "") &&
               run.Set(kParamShow, kShowComposite) && run.Render("fg", "bg", "keyin");
    });
    add("shadow_light_settings", [](CaseRun& run) {
        return run.Set(kParamShadowChroma, 30) && run.Set(kParamShadowBrightness, 60) &&
               run.Set(kParamSmoothBgShadow, 1) &&
               run.SetColour(kParamFgShadowColor, 120, 60, 60) &&
               run.Set(kParamLightChroma, 50) && run.Set(kParamLightBrightness, 70) &&
               run.SetColour(kParamFgLightColor, 40, 40, 80) &&
               run.Set(kParamShow, kShowShadows) && run.Render("fg", "bg", "") &&
               run.Set(kParamShow, kShowLights) && run.Render("fg", "bg", "") &&
               run.Set(kParamShow, kShowComposite) && run.Render("fg", "bg", "") &&
               run.Set(kParamCrop, 0) && run.Render("fg", "bg", "");
    });
    add("reflection_settings", [](CaseRun& run) {
        return run.Set(kParamReflectionChroma, 20) && run.Set(kParamReflBrightness, 80) &&
               run.Set(kParamReflStrength, 60) && run.Set(kParamReflSuppressRed, 40) &&
               run.Set(kParamReflSuppressGreen, -30) && run.Set(kParamReflSuppressBlue, 100) &&
               run.Set(kParamShow, kShowComposite) && run.Render("fg", "bg", "");
    });
    for (int mode = 2; mode <= 6; ++mode) {
        add("bg_correction" + std::to_string(mode), [mode](CaseRun& run) {
            return SetColourCorrection(run, kParamBgColorCorrection, mode, 60, 25, 200, 120, 40) &&
                   run.Set(kParamShow, kShowColorCorrectedBg) && run.Render("fg", "bg", "") &&
                   run.Set(kParamShow, kShowComposite) && run.Render("fg", "bg", "");
        });
        add("fg_correction" + std::to_string(mode), [mode](CaseRun& run) {
            return SetColourCorrection(run, kParamFgColorCorrection, mode, 70, -30, 30, 160,
                                       220) &&
                   run.Set(kParamShow, kShowComposite) && run.Render("fg", "bg", "");
        });
    }

    // Rows with invisible pixels past the width; layers whose rows differ
    // in length from the output's are replaced by constant planes.
    add("padded_rows", [](CaseRun& run) {
        return run.Set(kParamShow, kShowComposite) && run.Set(kParamKeyOut, 2) &&
               run.Render("fg_pad", "bg_pad", "keyin_pad", kRowPad) &&
               run.Set(kParamShow, kShowSeparBlackOnBg) &&
               run.Render("fg_pad", "bg_pad", "keyin_pad", kRowPad);
    });
    add("rows_differ", [](CaseRun& run) {
        return run.Set(kParamShow, kShowComposite) && run.Set(kParamKeyOut, 4) &&
               run.Render("fg_pad", "bg", "keyin_pad", kRowPad) &&
               run.Render("fg_pad", "bg_pad", "keyin", kRowPad);
    });

    // A frame large enough for several bands and tiles per worker, with
    // every stage of the composite switched on.
    add("large", [](CaseRun& run) {
        return run.Set(kParamSmoothBgShadow, 1) && run.Set(kParamTranspEdge, 6) &&
               run.Set(kParamSepDeviation, 25) &&
               SetColourCorrection(run, kParamBgColorCorrection, 5, 40, 10, 250, 30, 30) &&
               SetColourCorrection(run, kParamFgColorCorrection, 6, 50, 5, 20, 250, 30) &&
               run.Set(kParamShow, kShowComposite) && run.SetCrop(30, 20, 300) &&
               run.Render("fg_large", "bg_large", "");
    });
    return cases;
}

int Generate(const std::string& dir) {
    for (const Input& input : Inputs()) {
        std::string error;
        if (!wintest::WriteRawFrame(Join(dir, std::string(input.name) + ".qraw"), input.make(),
                                    &error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
    }
    std::printf("%zu input frames written to %s\n", Inputs().size(), dir.c_str());
    return 0;
}

int RunCases(const std::string& plugin, const std::string& inDir, const std::string& outDir,
             bool matteView) {
    int passed = 0;
    int failed = 0;
    for (const Case& c : Cases()) {
        std::string error;
        {
            CaseRun run(plugin, inDir, outDir, c.name, matteView);
            bool ok = run.Start() && c.body(run) && run.WriteLog();
            if (!ok) error = run.Error().empty() ? "failed" : run.Error();
        }   // the host sends sequence and global set-down here
        if (error.empty()) {
            ++passed;
        } else {
            ++failed;
            std::fprintf(stderr, "case %s: %s\n", c.name.c_str(), error.c_str());
        }
    }
    std::printf("cases: %d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}

#ifdef _WIN32
std::string BaseName(const std::string& path) {
    size_t slash = path.find_last_of("/\\:");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool PluginUnloaded(const std::string& plugin) {
    return GetModuleHandleA(BaseName(plugin).c_str()) == nullptr;
}
#endif

bool SameFileBytes(const std::string& a, const std::string& b) {
    Frame first, second;
    std::string error;
    return wintest::ReadRawFrame(a, &first, &error) && wintest::ReadRawFrame(b, &second, &error) &&
           first.width == second.width && first.height == second.height &&
           first.rowPixels == second.rowPixels && first.bytes == second.bytes;
}

// The plug-in unloaded as a host unloads it, after a render that used its
// worker threads: every reference is dropped with FreeLibrary (the
// substitute host may keep its own), and threads it left behind get time to
// run into its unmapped code before it is loaded and rendered again, to the
// same bytes. A crash or a hang here fails the run. On Linux only the renders run, so
// that their outputs can be compared with the Windows ones.
int CheckUnload(const std::string& plugin, const std::string& inDir, const std::string& outDir) {
    const int kRounds = 20;
    for (int round = 0; round < kRounds; ++round) {
        std::string name = "unload" + std::to_string(round);
#ifdef _WIN32
        HMODULE own = LoadLibraryA(plugin.c_str());
        if (!own) {
            std::fprintf(stderr, "cannot load %s (error %lu)\n", plugin.c_str(), GetLastError());
            return 1;
        }
#endif
        {
            CaseRun run(plugin, inDir, outDir, name);
            // One quick render: the workers it starts may still be starting
            // when it returns and the plug-in is unloaded under them.
            bool ok = run.Start() && run.Set(kParamShow, kShowComposite) &&
                      run.Set(kParamSmoothBgShadow, 1) &&
                      run.Render("fg_small", "bg_small", "") && run.WriteLog();
            if (!ok) {
                std::fprintf(stderr, "%s: %s\n", name.c_str(), run.Error().c_str());
                return 1;
            }
        }
#ifdef _WIN32
        int references = 0;
        while (!PluginUnloaded(plugin) && references < 1000) {
            FreeLibrary(own);
            ++references;
        }
        if (PluginUnloaded(plugin)) {
            std::printf("%s: unloaded after %d FreeLibrary calls\n", name.c_str(), references);
        } else {
            // A module that pins itself is never unmapped: safe, if unusual.
            std::printf("%s: the plug-in stays loaded (pinned)\n", name.c_str());
        }
        Sleep(100);
#endif
        if (round > 0) {
            if (!SameFileBytes(Join(outDir, "unload0_0.qraw"), Join(outDir, name + "_0.qraw"))) {
                std::fprintf(stderr, "%s: the frame differs after reloading\n", name.c_str());
                return 1;
            }
        }
    }
    std::printf("unload: %d rounds, process exits now\n", kRounds);
    return 0;
}

// The property list as the host expects it, built from its description:
// little-endian; four-character codes as 32-bit integers whose most
// significant byte is the first character.
class PropertyListBuilder {
public:
    void Put16(uint32_t v) {
        for (int i = 0; i < 2; ++i) m_bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
    void Put32(uint32_t v) {
        for (int i = 0; i < 4; ++i) m_bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }
    static uint32_t Code(const char* c) {
        return uint32_t(uint8_t(c[0])) << 24 | uint32_t(uint8_t(c[1])) << 16 |
               uint32_t(uint8_t(c[2])) << 8 | uint32_t(uint8_t(c[3]));
    }
    // One property: `length` declared, data padded with zeros to a multiple of 4.
    void Property(const char* key, uint32_t length, const std::vector<uint8_t>& data) {
        Put32(Code("8BIM"));
        Put32(Code(key));
        Put32(0);
        Put32(length);
        std::vector<uint8_t> padded(data);
        padded.resize((length + 3) / 4 * 4, 0);
        m_bytes.insert(m_bytes.end(), padded.begin(), padded.end());
    }
    static std::vector<uint8_t> Long(uint32_t v) {
        return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    }
    static std::vector<uint8_t> Pascal(const std::string& text) {
        std::vector<uint8_t> out;
        out.reserve(text.size() + 1);
        out.push_back(static_cast<uint8_t>(text.size()));
        for (char c : text) out.push_back(static_cast<uint8_t>(c));
        return out;
    }
    const std::vector<uint8_t>& Bytes() const { return m_bytes; }

private:
    std::vector<uint8_t> m_bytes;
};

// The entry-point key names this program's processor: wx86 for 32-bit x86,
// 8664 for x86-64 (each test program loads a plug-in file of its own kind).
std::vector<uint8_t> ExpectedPropertyList() {
    PropertyListBuilder b;
    b.Put16(1);
    b.Put32(0);
    b.Put32(11);
    b.Property("kind", 4, PropertyListBuilder::Long(PropertyListBuilder::Code("eFKT")));
    b.Property("name", 8, PropertyListBuilder::Pascal("Quor"));
    b.Property("catg", 8, PropertyListBuilder::Pascal("Keying"));
    b.Property(BuildTarget() == PluginTarget::Windows64 ? "8664" : "wx86", 8,
               {'m', 'a', 'i', 'n', 0});
    b.Property("ePVR", 4, PropertyListBuilder::Long(2));
    b.Property("eSVR", 4, PropertyListBuilder::Long(11));
    b.Property("eVER", 4, PropertyListBuilder::Long(0x80600));
    b.Property("eINF", 2, {0, 0});
    b.Property("eGLO", 4, PropertyListBuilder::Long(0x800));
    b.Property("eMNA", 8, PropertyListBuilder::Pascal("Quor"));
    b.Property("aeFL", 4, PropertyListBuilder::Long(0));
    return b.Bytes();
}

// Where two byte strings first differ, or "" when they are equal.
std::string Difference(const uint8_t* a, size_t aSize, const uint8_t* b, size_t bSize) {
    size_t n = aSize < bSize ? aSize : bSize;
    for (size_t i = 0; i < n; ++i) {
        if (a[i] != b[i]) {
            return "byte " + std::to_string(i) + ": " + std::to_string(a[i]) + " against " +
                   std::to_string(b[i]);
        }
    }
    if (aSize != bSize)
        return "size " + std::to_string(aSize) + " against " + std::to_string(bSize);
    return "";
}

int CheckPropertyList(const std::string& plugin) {
    int failed = 0;
    const std::vector<unsigned char> list = PropertyListFor(BuildTarget());
    const uint8_t* table = list.data();
    const size_t tableSize = list.size();
    std::vector<uint8_t> expected = ExpectedPropertyList();
    std::string diff = Difference(table, tableSize, expected.data(), expected.size());
    if (!diff.empty()) {
        std::fprintf(stderr, "property list table against its description: %s\n", diff.c_str());
        ++failed;
    }
#ifdef _WIN32
    HMODULE module = LoadLibraryA(plugin.c_str());
    if (!module) {
        std::fprintf(stderr, "cannot load %s (error %lu)\n", plugin.c_str(), GetLastError());
        return 1;
    }
    const WORD language = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);
    static_assert(MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US) == 1033, "U.S. English");
    HRSRC info = FindResourceExA(module, "PIPL", MAKEINTRESOURCEA(16000), language);
    HGLOBAL loaded = info ? LoadResource(module, info) : nullptr;
    const void* bytes = loaded ? LockResource(loaded) : nullptr;
    if (!bytes) {
        std::fprintf(stderr, "no PIPL resource 16000 in language 1033 (error %lu)\n",
                     GetLastError());
        ++failed;
    } else {
        DWORD size = SizeofResource(module, info);
        diff = Difference(static_cast<const uint8_t*>(bytes), size, table, tableSize);
        if (!diff.empty()) {
            std::fprintf(stderr, "PIPL resource against the table: %s\n", diff.c_str());
            ++failed;
        } else {
            std::printf("PIPL resource: %lu bytes, equal to the table\n",
                        static_cast<unsigned long>(size));
        }
    }
    if (!GetProcAddress(module, "main")) {
        std::fprintf(stderr, "no export named main\n");
        ++failed;
    }
    if (!FreeLibrary(module) || !PluginUnloaded(plugin)) {
        std::fprintf(stderr, "plug-in not unloaded\n");
        ++failed;
    }
#else
    (void)plugin;
    std::printf("property list table: %zu bytes\n", tableSize);
#endif
    std::printf("property list checks: %d failed\n", failed);
    return failed == 0 ? 0 : 1;
}

int Usage() {
    std::fprintf(stderr,
                 "usage: case_runner gen <dir>\n"
                 "       case_runner run <plugin> <in-dir> <out-dir>\n"
                 "       case_runner matte <plugin> <in-dir> <out-dir>\n"
                 "       case_runner pipl <plugin>\n"
                 "       case_runner unload <plugin> <in-dir> <out-dir>\n"
                 "       case_runner list\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 2 && args[0] == "gen") return Generate(args[1]);
    if (args.size() == 4 && args[0] == "run") return RunCases(args[1], args[2], args[3], false);
    if (args.size() == 4 && args[0] == "matte") return RunCases(args[1], args[2], args[3], true);
    if (args.size() == 2 && args[0] == "pipl") return CheckPropertyList(args[1]);
    if (args.size() == 4 && args[0] == "unload") return CheckUnload(args[1], args[2], args[3]);
    if (args.size() == 1 && args[0] == "list") {
        for (const Case& c : Cases()) std::printf("%s\n", c.name.c_str());
        return 0;
    }
    return Usage();
}
