// quor.so: the keyer as a frei0r mixer2 for MLT and the editors built on it.
// It drives the plug-in file through the substitute host exactly as quor
// render does: one sequence per instance, frames converted between frei0r's
// RGBA bytes and the host's alpha, red, green, blue. The first input is the
// background, the second the foreground (in MLT: the lower and the upper
// track of the transition).
#include "frei0r/frei0r_api.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "cli/values/chroma_pick.h"
#include "cli/values/json.h"
#include "cli/values/param_values.h"
#include "frei0r/param_map.h"
#include "subhost/auto_settings.h"
#include "subhost/frame_render.h"
#include "subhost/sequence_file.h"
#include "subhost/substitute_host.h"

#define QUOR_F0R_EXPORT extern "C" __attribute__((visibility("default")))

namespace quor_frei0r {
namespace {

// The parameter table, read from the plug-in file at f0r_init.
std::mutex g_tableMutex;
std::vector<MixerParam> g_params;
std::string g_pluginPath;

// Renders of different instances run in parallel; an instance's construction
// and destruction (the plug-in's global set-up and set-down, which ends the
// worker threads) wait until no render is running.
std::shared_mutex g_commandLock;

void Warn(const std::string& text) { std::fprintf(stderr, "frei0r.quor: %s\n", text.c_str()); }

// The folder of quor.so.
std::string OwnFolder() {
    Dl_info self{};
    if (!dladdr(reinterpret_cast<void*>(&OwnFolder), &self) || !self.dli_fname) return ".";
    std::string dir = self.dli_fname;
    const size_t slash = dir.rfind('/');
    return slash == std::string::npos ? "." : dir.substr(0, slash);
}

// quor's named presets: installed in share/quor/presets, or, in the build
// tree, in bin/presets beside the folder of quor.so.
std::string NamedPresetFile(const std::string& name) {
    const std::string dir = OwnFolder();
    for (const char* relative : {"/../../share/quor/presets/", "/../bin/presets/"}) {
        const std::string candidate = dir + relative + name + ".json";
        if (std::ifstream(candidate).good()) return candidate;
    }
    return "";
}

// The plug-in file: installed in lib/quor beside lib/frei0r-1, or, in the
// build tree, in bin beside the folder of quor.so.
bool FindPluginFile(std::string* path) {
    const std::string dir = OwnFolder();
    for (const char* relative : {"/../quor/", "/../bin/"}) {
        const std::string candidate = dir + relative + QUOR_PLUGIN_FILE_NAME;
        if (std::FILE* file = std::fopen(candidate.c_str(), "rb")) {
            std::fclose(file);
            *path = candidate;
            return true;
        }
    }
    Warn("the plug-in " QUOR_PLUGIN_FILE_NAME " is neither in " + dir + "/../quor nor in " +
         dir + "/../bin");
    return false;
}

// The two values quor also changes from the plug-in's defaults, because
// both key whole frames: "Show" = "Composite" and "Crop" off.
void SetKeyingDefaults(subhost::SubstituteHost& host) {
    for (const MixerParam& p : g_params) {
        int32_t choice = 0;
        if (p.name == "Show" && ChoiceFromText("Composite", p.choices, &choice))
            host.Param(p.index).u.pd.value = choice;
        if (p.name == "Crop" && p.definition.param_type == PF_Param_CHECKBOX)
            host.Param(p.index).u.bd.value = 0;
    }
}

class Mixer {
public:
    Mixer(unsigned width, unsigned height)
        : m_width(width),
          m_height(height),
          m_fg(int32_t(width), int32_t(height)),
          m_bg(int32_t(width), int32_t(height)),
          m_out(int32_t(width), int32_t(height)) {}

    bool Start(std::string* error) {
        if (!m_host.Load(g_pluginPath, error) || !m_host.StartSequence(error)) return false;
        SetKeyingDefaults(m_host);
        return true;
    }

    void Set(const MixerParam& p, const void* value);
    void Get(const MixerParam& p, void* value);
    void Update(double time, const uint32_t* background, const uint32_t* foreground,
                uint32_t* output);
    size_t FrameBytes() const { return size_t(m_width) * size_t(m_height) * 4; }

private:
    void Refuse(const std::string& why);
    void UseSequence();
    void SetPreset(const std::string& text);
    bool ChoosePresetValues();
    void WarnOnce(const std::string& warning);

    std::mutex m_mutex;   // one render or parameter change at a time
    subhost::SubstituteHost m_host;
    unsigned m_width, m_height;
    subhost::Frame m_fg, m_bg, m_out;
    std::string m_sequencePath;
    bool m_haveSequence = false;
    bool m_chromaSet = false;   // "Chroma Color" was given
    subhost::SequenceBytes m_sequence{};
    std::string m_refusal;     // why frames pass the foreground through; empty: none
    std::string m_lastWarning;
    // "Preset": the text, the preset file's values (when it names one) and
    // every parameter's value as the preset gives it, chosen on the first
    // frame rendered after the preset was set.
    std::string m_preset = "auto";
    quor::JsonValue m_presetValues;
    bool m_presetFile = false;
    bool m_presetChosen = false;
    std::vector<PF_ParamDef> m_presetParams;
    std::vector<std::string> m_texts = std::vector<std::string>(g_params.size());
};

// Frame bytes: frei0r's RGBA8888 is red, green, blue, alpha in memory; the
// host's pixel is alpha, red, green, blue.
void FromFrei0r(const uint32_t* pixels, subhost::Frame& frame) {
    const uint8_t* from = reinterpret_cast<const uint8_t*>(pixels);
    uint8_t* to = frame.bytes.data();
    const size_t count = size_t(frame.width) * size_t(frame.height);
    for (size_t i = 0; i < count; ++i, from += 4, to += 4) {
        to[0] = from[3];
        to[1] = from[0];
        to[2] = from[1];
        to[3] = from[2];
    }
}

void ToFrei0r(const subhost::Frame& frame, uint32_t* pixels) {
    const uint8_t* from = frame.bytes.data();
    uint8_t* to = reinterpret_cast<uint8_t*>(pixels);
    const size_t count = size_t(frame.width) * size_t(frame.height);
    for (size_t i = 0; i < count; ++i, from += 4, to += 4) {
        to[0] = from[1];
        to[1] = from[2];
        to[2] = from[3];
        to[3] = from[0];
    }
}

void Mixer::Refuse(const std::string& why) {
    m_refusal = why;
    if (why != m_lastWarning) Warn(why + "; frames show the foreground unkeyed");
    m_lastWarning = why;
}

void Mixer::UseSequence() {
    m_host.RestoreSequenceData(m_sequence.data(), m_sequence.size());
    // Bytes 8, 9, 10: the chroma colour the record was refined for, as blue,
    // green, red.
    for (const MixerParam& p : g_params) {
        if (p.name != "Chroma Color" || p.definition.param_type != PF_Param_COLOR) continue;
        PF_Pixel& chroma = m_host.Param(p.index).u.cd.value;
        if (m_chromaSet && (chroma.red != m_sequence[10] || chroma.green != m_sequence[9] ||
                            chroma.blue != m_sequence[8])) {
            const std::string warning = "\"Chroma Color\" is not used: the sequence-data file " +
                                        m_sequencePath + " was refined for " +
                                        std::to_string(m_sequence[10]) + ", " +
                                        std::to_string(m_sequence[9]) + ", " +
                                        std::to_string(m_sequence[8]);
            if (warning != m_lastWarning) Warn(warning);
            m_lastWarning = warning;
        }
        chroma.red = m_sequence[10];
        chroma.green = m_sequence[9];
        chroma.blue = m_sequence[8];
    }
}

void Mixer::WarnOnce(const std::string& warning) {
    if (warning != m_lastWarning) Warn(warning);
    m_lastWarning = warning;
}

void Mixer::SetPreset(const std::string& text) {
    m_preset = text.empty() ? "auto" : text;
    m_presetChosen = false;
    m_presetFile = false;
    m_refusal.clear();
    if (m_preset == "auto" || m_preset == "none") return;
    const std::string path =
        m_preset == "blue" || m_preset == "green" ? NamedPresetFile(m_preset) : m_preset;
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    std::string why;
    if (path.empty() || !in) {
        Refuse("\"Preset\" " + m_preset + ": no such preset file");
    } else if (!quor::ParseJson(content.str(), &m_presetValues, &why) ||
               m_presetValues.kind != quor::JsonValue::kObject) {
        Refuse("\"Preset\" " + path + ": " + (why.empty() ? "not an object of values" : why));
    } else {
        m_presetFile = true;
    }
}

// The values of the preset over the plug-in's defaults (with the mixer's
// two), the chroma colour picked on this frame unless the preset or the
// sequence-data file gives it; for auto the automatic choice on this frame.
bool Mixer::ChoosePresetValues() {
    std::vector<PF_ParamDef> given;
    for (int i = 0; i < m_host.ParamCount(); ++i) given.push_back(m_host.Param(i));
    m_host.ResetParams();
    SetKeyingDefaults(m_host);
    const std::vector<quor::ParamInfo> params = quor::ReadParams(m_host);
    std::vector<int> named;
    std::string error;
    bool ok = true;
    if (m_presetFile && !quor::ApplyPreset(params, m_presetValues, &m_host, &error, &named)) {
        Refuse("\"Preset\" " + m_preset + ": " + error);
        ok = false;
    }
    const quor::ParamInfo* chroma = quor::FindParam(params, "Chroma Color");
    const bool chromaGiven =
        chroma && std::find(named.begin(), named.end(), chroma->index) != named.end();
    if (ok && chroma && !chromaGiven) {
        PF_Pixel& c = m_host.Param(chroma->index).u.cd.value;
        quor::Rgb picked;
        if (m_haveSequence) {
            c.red = m_sequence[10];
            c.green = m_sequence[9];
            c.blue = m_sequence[8];
        } else if (quor::PickBackingColour(m_fg, &picked)) {
            c.red = picked.red;
            c.green = picked.green;
            c.blue = picked.blue;
        } else {
            WarnOnce("no backing colour found along the border of the first frame; keying with "
                     "\"Chroma Color\" " + std::to_string(c.red) + ", " + std::to_string(c.green) +
                     ", " + std::to_string(c.blue) + " (give one in a preset file and \"Preset\")");
        }
    }
    // With a sequence-data file, auto takes the values quor prime chose on
    // the shot's first frame from the shot file beside it, when there is one.
    bool fromShotFile = false;
    if (ok && m_preset == "auto" && m_haveSequence) {
        std::filesystem::path settings(m_sequencePath);
        settings.replace_extension(".settings.json");
        std::ifstream in(settings, std::ios::binary);
        std::ostringstream content;
        content << in.rdbuf();
        quor::JsonValue shot;
        std::string why;
        if (in && quor::ParseJson(content.str(), &shot, &why)) {
            for (const auto& member : shot.members) {
                if (member.first != "values") continue;
                fromShotFile = quor::ApplyPreset(params, member.second, &m_host, &why);
                if (!fromShotFile) WarnOnce(settings.string() + ": " + why);
            }
        }
    }
    if (ok && m_preset == "auto" && chroma && !fromShotFile) {
        const PF_Pixel& c = m_host.Param(chroma->index).u.cd.value;
        quor::Rgb colour;
        colour.red = c.red;
        colour.green = c.green;
        colour.blue = c.blue;
        subhost::AutoChoice choice;
        if (quor::DominantChannelName(colour) == std::string("red")) {
            WarnOnce("\"Chroma Color\" " + std::to_string(c.red) + ", " + std::to_string(c.green) +
                     ", " + std::to_string(c.blue) +
                     " is neither blue nor green: no automatic choice, the plug-in's values");
        } else if (subhost::ChooseAutoSettings(m_host, m_fg, &choice, &error)) {
            subhost::ApplyAutoChoice(choice, m_host);
        } else {
            WarnOnce("the automatic choice failed: " + error + "; the plug-in's values");
        }
    }
    m_presetParams.clear();
    for (int i = 0; i < m_host.ParamCount(); ++i) m_presetParams.push_back(m_host.Param(i));
    for (int i = 0; i < m_host.ParamCount(); ++i) m_host.Param(i) = given[size_t(i)];
    m_presetChosen = ok;
    return ok;
}

void Mixer::Set(const MixerParam& p, const void* value) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (p.index == kPresetIndex) {
        const char* text = *static_cast<const f0r_param_string*>(value);
        SetPreset(text ? text : "");
        return;
    }
    if (p.index < 0) {
        const char* text = *static_cast<const f0r_param_string*>(value);
        m_sequencePath = text ? text : "";
        m_haveSequence = false;
        m_refusal.clear();
        if (!m_sequencePath.empty()) {
            std::string error;
            m_haveSequence = subhost::ReadSequenceFile(m_sequencePath, &m_sequence, &error);
            if (!m_haveSequence) Refuse(error);
        }
        return;
    }
    PF_ParamDef& param = m_host.Param(p.index);
    const PF_ParamDef& d = p.definition;
    switch (d.param_type) {
    case PF_Param_SLIDER:
        param.u.sd.value =
            SliderFromUnit(*static_cast<const double*>(value), d.u.sd.valid_min, d.u.sd.valid_max);
        break;
    case PF_Param_FIX_SLIDER:
        param.u.fd.value =
            SliderFromUnit(*static_cast<const double*>(value), d.u.fd.valid_min, d.u.fd.valid_max);
        break;
    case PF_Param_CHECKBOX:
        param.u.bd.value = *static_cast<const double*>(value) >= 0.5 ? 1 : 0;
        break;
    case PF_Param_COLOR: {
        const f0r_param_color_t& c = *static_cast<const f0r_param_color_t*>(value);
        if (p.name == "Chroma Color") m_chromaSet = true;
        param.u.cd.value.red = ByteFromUnit(double(c.r));
        param.u.cd.value.green = ByteFromUnit(double(c.g));
        param.u.cd.value.blue = ByteFromUnit(double(c.b));
        break;
    }
    case PF_Param_POINT: {
        const f0r_param_position_t& pos = *static_cast<const f0r_param_position_t*>(value);
        param.u.td.x_value = FixedFromPosition(pos.x, m_width);
        param.u.td.y_value = FixedFromPosition(pos.y, m_height);
        break;
    }
    case PF_Param_POPUP: {
        const char* text = *static_cast<const f0r_param_string*>(value);
        int32_t choice = 0;
        if (text && ChoiceFromText(text, p.choices, &choice)) {
            param.u.pd.value = choice;
        } else {
            Warn("\"" + p.name + "\": \"" + (text ? text : "") +
                 "\" is not one of its choices nor a choice's number; kept " +
                 p.choices[size_t(param.u.pd.value - 1)]);
        }
        break;
    }
    }
}

void Mixer::Get(const MixerParam& p, void* value) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const size_t slot = size_t(&p - g_params.data());
    if (p.index < 0) {
        m_texts[slot] = p.index == kPresetIndex ? m_preset : m_sequencePath;
        *static_cast<f0r_param_string*>(value) = &m_texts[slot][0];
        return;
    }
    const PF_ParamDef& param = m_host.Param(p.index);
    const PF_ParamDef& d = p.definition;
    switch (d.param_type) {
    case PF_Param_SLIDER:
        *static_cast<double*>(value) =
            UnitFromSlider(param.u.sd.value, d.u.sd.valid_min, d.u.sd.valid_max);
        break;
    case PF_Param_FIX_SLIDER:
        *static_cast<double*>(value) =
            UnitFromSlider(param.u.fd.value, d.u.fd.valid_min, d.u.fd.valid_max);
        break;
    case PF_Param_CHECKBOX: *static_cast<double*>(value) = param.u.bd.value ? 1.0 : 0.0; break;
    case PF_Param_COLOR: {
        f0r_param_color_t& c = *static_cast<f0r_param_color_t*>(value);
        c.r = float(param.u.cd.value.red / 255.0);
        c.g = float(param.u.cd.value.green / 255.0);
        c.b = float(param.u.cd.value.blue / 255.0);
        break;
    }
    case PF_Param_POINT: {
        f0r_param_position_t& pos = *static_cast<f0r_param_position_t*>(value);
        pos.x = PositionFromFixed(param.u.td.x_value, m_width);
        pos.y = PositionFromFixed(param.u.td.y_value, m_height);
        break;
    }
    case PF_Param_POPUP: {
        const int32_t choice = param.u.pd.value;
        m_texts[slot] = choice >= 1 && size_t(choice) <= p.choices.size()
                            ? p.choices[size_t(choice - 1)]
                            : std::to_string(choice);
        *static_cast<f0r_param_string*>(value) = &m_texts[slot][0];
        break;
    }
    }
}

void Mixer::Update(double time, const uint32_t* background, const uint32_t* foreground,
                   uint32_t* output) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const size_t bytes = FrameBytes();
    if (!m_refusal.empty()) {
        std::memmove(output, foreground, bytes);   // the editor may key in place
        return;
    }
    FromFrei0r(foreground, m_fg);
    FromFrei0r(background, m_bg);
    std::fill(m_out.bytes.begin(), m_out.bytes.end(), uint8_t(0));
    // With a preset every value is the preset's: the individual parameters
    // are kept aside and put back after the render.
    std::vector<PF_ParamDef> given;
    if (m_preset != "none") {
        if (!m_presetChosen && !ChoosePresetValues()) {
            std::memmove(output, foreground, bytes);
            return;
        }
        for (int i = 0; i < m_host.ParamCount(); ++i) {
            given.push_back(m_host.Param(i));
            m_host.Param(i) = m_presetParams[size_t(i)];
        }
    }
    struct PutBack {
        subhost::SubstituteHost& host;
        const std::vector<PF_ParamDef>& values;
        ~PutBack() {
            for (size_t i = 0; i < values.size(); ++i) host.Param(int(i)) = values[i];
        }
    } putBack{m_host, given};
    // Every frame starts from the file's record and keys with the colour
    // that record was refined for, so that the result does not depend on
    // which frames this instance rendered before.
    if (m_haveSequence) UseSequence();
    subhost::FrameLayers layers;
    layers.fg = &m_fg;
    layers.bg = &m_bg;
    const double frame = time * 24 + 0.5;
    const int32_t number = frame > 0 && frame < 2147483647.0 ? int32_t(frame) : 0;
    std::string error;
    std::shared_lock<std::shared_mutex> commands(g_commandLock);
    if (subhost::RenderFrame(m_host, layers, number, m_out, &error) !=
        subhost::FrameResult::kRendered) {
        if (error != m_lastWarning) Warn(error + "; the frame shows the foreground unkeyed");
        m_lastWarning = error;
        std::memmove(output, foreground, bytes);   // the editor may key in place
        return;
    }
    ToFrei0r(m_out, output);
}

const MixerParam* ParamAt(int index) {
    if (index < 0 || size_t(index) >= g_params.size()) return nullptr;
    return &g_params[size_t(index)];
}

}  // namespace
}  // namespace quor_frei0r

using namespace quor_frei0r;

QUOR_F0R_EXPORT int f0r_init() {
    std::lock_guard<std::mutex> lock(g_tableMutex);
    if (!g_params.empty()) return 1;
    if (!FindPluginFile(&g_pluginPath)) return 0;
    std::string error;
    std::unique_lock<std::shared_mutex> commands(g_commandLock);
    subhost::SubstituteHost host;
    if (!host.Load(g_pluginPath, &error) || host.GlobalSetup() != PF_Err_NONE ||
        host.ParamsSetup() != PF_Err_NONE) {
        Warn(g_pluginPath + ": " + (error.empty() ? "parameter set-up failed" : error));
        return 0;
    }
    g_params = MixerParams(host);
    return 1;
}

// The table stays for the life of the process: the editor may call
// f0r_init and f0r_deinit around every use while instances live.
QUOR_F0R_EXPORT void f0r_deinit() {}

QUOR_F0R_EXPORT void f0r_get_plugin_info(f0r_plugin_info_t* info) {
    info->name = "quor";
    info->author = "Quor";
    info->plugin_type = F0R_PLUGIN_TYPE_MIXER2;
    info->color_model = F0R_COLOR_MODEL_RGBA8888;
    info->frei0r_version = FREI0R_MAJOR_VERSION;
    info->major_version = 1;
    info->minor_version = 0;
    info->num_params = int(g_params.size());
    info->explanation =
        "Chroma keyer: the second input (the upper track) keyed over the first (the lower "
        "track), with shadows, colour corrections and spill replaced by the background";
}

QUOR_F0R_EXPORT void f0r_get_param_info(f0r_param_info_t* info, int index) {
    const MixerParam* p = ParamAt(index);
    if (!p) return;
    info->name = p->name.c_str();
    info->type = p->type;
    info->explanation = p->explanation.c_str();
}

QUOR_F0R_EXPORT f0r_instance_t f0r_construct(unsigned int width, unsigned int height) {
    // The host's frames count their sides and row bytes in 32-bit integers.
    if (g_params.empty() || width == 0 || height == 0 || width > 32767 || height > 32767) {
        Warn("cannot key frames of " + std::to_string(width) + "x" + std::to_string(height));
        return nullptr;
    }
    std::unique_ptr<Mixer> mixer;
    try {
        mixer.reset(new Mixer(width, height));
    } catch (...) {
        Warn("out of memory for frames of " + std::to_string(width) + "x" +
             std::to_string(height));
        return nullptr;
    }
    std::string error;
    std::unique_lock<std::shared_mutex> commands(g_commandLock);
    if (!mixer->Start(&error)) {
        Warn(g_pluginPath + ": " + error);
        return nullptr;
    }
    return mixer.release();
}

QUOR_F0R_EXPORT void f0r_destruct(f0r_instance_t instance) {
    std::unique_lock<std::shared_mutex> commands(g_commandLock);
    delete static_cast<Mixer*>(instance);
}

QUOR_F0R_EXPORT void f0r_set_param_value(f0r_instance_t instance, f0r_param_t param, int index) {
    const MixerParam* p = ParamAt(index);
    if (instance && param && p) static_cast<Mixer*>(instance)->Set(*p, param);
}

QUOR_F0R_EXPORT void f0r_get_param_value(f0r_instance_t instance, f0r_param_t param, int index) {
    const MixerParam* p = ParamAt(index);
    if (instance && param && p) static_cast<Mixer*>(instance)->Get(*p, param);
}

QUOR_F0R_EXPORT void f0r_update2(f0r_instance_t instance, double time, const uint32_t* inframe1,
                                 const uint32_t* inframe2, const uint32_t* inframe3,
                                 uint32_t* outframe) {
    (void)inframe3;
    if (instance && inframe1 && inframe2 && outframe)
        static_cast<Mixer*>(instance)->Update(time, inframe1, inframe2, outframe);
}

// A mixer has no background with one input: the frame passes unchanged.
QUOR_F0R_EXPORT void f0r_update(f0r_instance_t instance, double time, const uint32_t* inframe,
                                uint32_t* outframe) {
    (void)time;
    if (instance && inframe && outframe && inframe != outframe)
        std::memcpy(outframe, inframe, static_cast<Mixer*>(instance)->FrameBytes());
}
