// Quor.ofx: the keyer as an OpenFX image effect. Each instance drives the
// plug-in file beside it (AEQUOR.so, AEQUOR64.AEX) through the substitute
// host and renders a frame exactly as quor render does: the same one-frame
// render, the same parameter values, the same sequence record (refined on
// the clip's first frame) and, without a background, the same finished
// matte as alpha.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include "cli/render/finished_matte.h"
#include "cli/values/chroma_pick.h"
#include "ofx/images.h"
#include "ofx/ofx_api.h"
#include "ofx/params.h"
#include "subhost/auto_settings.h"
#include "subhost/frame_render.h"
#include "subhost/registered_params.h"
#include "subhost/sequence_file.h"
#include "subhost/substitute_host.h"

#ifdef _WIN32
#define QUOR_OFX_EXPORT extern "C"
#else
// C linkage keeps the two entry points under the plain names a host looks up, and default
// visibility exports them even when the library is built with hidden symbols.
#define QUOR_OFX_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace quor_ofx {
namespace {

// Clip and parameter names of our own (the keyer's parameters take theirs
// from ScriptName).
const char* const kSourceClip = "Source";
const char* const kOutputClip = "Output";
const char* const kBackgroundClip = "Background";
const char* const kKeyInClip = "KeyIn";
// These share one name space with the script names made from the registered labels, so a new one
// must not equal a ScriptName result. Hosts identify parameters by name, and a rename would detach
// values saved under the old one.
const char* const kRecordParam = "sequence_record";
const char* const kPickParam = "pick_chroma_color";
const char* const kSetUpParam = "set_up_sequence";
const char* const kPageParam = "page_quor";

// Set by SetHost, which the host calls before the load action. Load fetches the suites below from
// it, and the other actions rely on them. Only the message suite may stay null.
OfxHost* g_host = nullptr;
const OfxPropertySuiteV1* g_prop = nullptr;
const OfxParameterSuiteV1* g_param = nullptr;
const OfxImageEffectSuiteV1* g_effect = nullptr;
const OfxMessageSuiteV1* g_message = nullptr;

std::string g_pluginPath;
// Whether the host gives images at other times than the one being rendered.
bool g_temporal = false;
// Filled once and not changed afterwards. Instances hold their handles by position in this list,
// so reordering or resizing it while instances exist would pair values with the wrong parameters.
std::vector<OfxParam> g_params;   // read from the plug-in file at load

// Renders of different instances run in parallel; an instance's creation
// and destruction (the plug-in file's global set-up and set-down, which end
// its worker threads) wait until no render is running.
std::shared_mutex g_commandLock;

void Post(void* handle, const char* type, const std::string& text) {
    // The text goes through "%s" because it can contain file names and host strings, whose percent
    // signs would otherwise be read as format codes.
    if (g_message) g_message->message(handle, type, nullptr, "%s", text.c_str());
    else std::fprintf(stderr, "Quor: %s\n", text.c_str());
}

std::string DirectoryOfThisFile() {
    std::string file;
#ifdef _WIN32
    HMODULE self = nullptr;
    // The address of this very function identifies the module, so the result is the plug-in's own
    // folder and not that of the host program. The reference count is left unchanged, so there is
    // no handle to free.
    if (GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                               GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           reinterpret_cast<LPCSTR>(&DirectoryOfThisFile), &self)) {
        char path[MAX_PATH];
        const DWORD n = GetModuleFileNameA(self, path, MAX_PATH);
        // A length of MAX_PATH means the path was cut off. The name then stays empty and the
        // function answers ".", the current directory.
        if (n > 0 && n < MAX_PATH) file.assign(path, n);
    }
    const size_t slash = file.find_last_of("\\/");
#else
    Dl_info self{};
    if (dladdr(reinterpret_cast<void*>(&DirectoryOfThisFile), &self) && self.dli_fname)
        file = self.dli_fname;
    const size_t slash = file.rfind('/');
#endif
    return slash == std::string::npos ? "." : file.substr(0, slash);
}

// --- properties -------------------------------------------------------------

std::string GetString(OfxPropertySetHandle set, const char* name, int index = 0) {
    char* value = nullptr;
    // A failed call and a null pointer both give an empty string. The text is copied on return, so
    // callers don't depend on how long the host keeps its own buffer.
    if (g_prop->propGetString(set, name, index, &value) != kOfxStatOK || !value) return "";
    return value;
}

int GetInt(OfxPropertySetHandle set, const char* name, int fallback, int index = 0) {
    int value = fallback;
    // The status decides, not the variable: a host that fails after writing something still yields
    // the fallback.
    return g_prop->propGetInt(set, name, index, &value) == kOfxStatOK ? value : fallback;
}

double GetDouble(OfxPropertySetHandle set, const char* name, double fallback, int index = 0) {
    double value = fallback;
    return g_prop->propGetDouble(set, name, index, &value) == kOfxStatOK ? value : fallback;
}

// --- values -----------------------------------------------------------------

std::string RecordText(const subhost::SequenceBytes& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    // The high half of a byte comes first, so 0xA5 is written as "a5" and 16 bytes take 32
    // characters. RecordFromText reads the same order.
    for (uint8_t b : bytes) {
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

// 32 hex digits whose bytes 0 to 7 are zero, as every record of ours is.
bool RecordFromText(const std::string& text, subhost::SequenceBytes* bytes) {
    // The exact length is checked first, so the loop below can index two digits per byte without
    // further tests.
    if (text.size() != 2 * bytes->size()) return false;
    auto digit = [](char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (size_t i = 0; i < bytes->size(); ++i) {
        const int high = digit(text[2 * i]), low = digit(text[2 * i + 1]);
        // Bytes before the bad digit have already been written, so after a false result the caller
        // must not use the contents of *bytes.
        if (high < 0 || low < 0) return false;
        (*bytes)[i] = uint8_t(high * 16 + low);
    }
    return std::all_of(bytes->begin(), bytes->begin() + 8, [](uint8_t b) { return b == 0; });
}

// The host's downsample factor for a render scale: N/D with the smallest D
// up to 1024 (as quor render's --downsample takes it).
void DownsampleOf(double scale, int32_t* num, uint32_t* den) {
    *num = 1;
    *den = 1;
    // Zero, negative and NaN scales, as well as full size and larger, keep the factor 1/1. The
    // negated test is what catches NaN.
    if (!(scale > 0) || scale >= 1) return;
    for (uint32_t d = 1; d <= 1024; ++d) {
        const double n = std::floor(scale * d + 0.5);
        // The tolerance absorbs the rounding in a host's 1/3 or similar. For 0.5, D = 1 misses by
        // 0.5 and D = 2 gives exactly 1/2. Requiring n of at least 1 keeps a tiny scale such as
        // 0.0000001 from matching as 0/1; it ends up as 1/1024 below.
        if (n >= 1 && std::fabs(scale * d - n) < 1e-6) {
            *num = int32_t(n);
            *den = d;
            return;
        }
    }
    *num = std::max(1, int(std::floor(scale * 1024 + 0.5)));
    *den = 1024;
}

// --- an instance ------------------------------------------------------------

// Images fetched from a clip, released when the action ends.
class FetchedImage {
public:
    FetchedImage() = default;
    // Copying is forbidden because two objects with one handle would release the same image twice.
    FetchedImage(const FetchedImage&) = delete;
    FetchedImage& operator=(const FetchedImage&) = delete;
    ~FetchedImage() {
        if (m_handle) g_effect->clipReleaseImage(m_handle);
    }
    // False when the clip has no image at that time (or is not connected).
    bool Fetch(OfxImageClipHandle clip, OfxTime time) {
        // Use an object for one successful fetch only: a second would overwrite the handle and the
        // first image would never be released. The null region leaves the area of the image to the
        // host.
        return clip && g_effect->clipGetImage(clip, time, nullptr, &m_handle) == kOfxStatOK &&
               m_handle;
    }
    OfxPropertySetHandle Handle() const { return m_handle; }

private:
    OfxPropertySetHandle m_handle = nullptr;
};

// Why an image cannot be keyed; empty when it can.
std::string ViewOf(OfxPropertySetHandle image, ImageView* view) {
    // Fills *view step by step and checks it at the end, so the view may be used only when the
    // returned text is empty. The pixels still belong to the host: the view is good only while the
    // FetchedImage behind it lives.
    const std::string components = GetString(image, kOfxImageEffectPropComponents);
    if (components != kOfxImageComponentRGBA) return "images must be RGBA, not " + components;
    const std::string depth = GetString(image, kOfxImageEffectPropPixelDepth);
    if (depth == kOfxBitDepthByte) view->depth = Depth::kByte;
    else if (depth == kOfxBitDepthShort) view->depth = Depth::kShort;
    else if (depth == kOfxBitDepthFloat) view->depth = Depth::kFloat;
    else return "images of depth " + depth + " cannot be keyed";
    g_prop->propGetPointer(image, kOfxImagePropData, 0, &view->data);
    // The host writes four integers starting at x1, so the bounds must keep x1, y1, x2 and y2 next
    // to each other in that order.
    g_prop->propGetIntN(image, kOfxImagePropBounds, 4, &view->bounds.x1);
    view->rowBytes = GetInt(image, kOfxImagePropRowBytes, 0);
    view->premultiplied =
        GetString(image, kOfxImageEffectPropPreMultiplication) == kOfxImagePreMultiplied;
    // Four channels of 1, 2 or 4 bytes: a float image 1920 pixels wide needs at least 4 * 1920 * 4
    // = 30720 bytes a row. The arithmetic is in long long because the width has not been checked
    // yet.
    const long long minRow = 4LL * view->Width() * (depth == kOfxBitDepthByte    ? 1
                                                   : depth == kOfxBitDepthShort ? 2
                                                                                : 4);
    // The row length is compared by its absolute value, since OpenFX allows a negative one for
    // rows stored in the opposite direction. A missing row length was read as 0 and fails here
    // too.
    if (!view->data || view->Width() <= 0 || view->Height() <= 0 ||
        std::llabs(view->rowBytes) < minRow || view->Width() > 32767 || view->Height() > 32767)
        return "an image without pixels, or with rows shorter than its width";
    return "";
}

// One effect in the host's project, with a substitute host of its own. Create must succeed before
// another action is run. The parameter values inside m_host are working copies that the methods
// overwrite freely, so code that depends on them calls LoadValues first and does not trust what an
// earlier step left. Render and Changed take m_mutex first and g_commandLock second; keep that
// order in new actions.
class Instance {
public:
    explicit Instance(OfxImageEffectHandle effect) : m_effect(effect) {}

    bool Create(std::string* error);
    OfxStatus Render(OfxPropertySetHandle inArgs);
    OfxStatus Changed(OfxPropertySetHandle inArgs);
    OfxStatus ClipPreferences(OfxPropertySetHandle outArgs);
    OfxStatus RegionOfDefinition(OfxPropertySetHandle inArgs, OfxPropertySetHandle outArgs);
    OfxStatus RegionsOfInterest(OfxPropertySetHandle inArgs, OfxPropertySetHandle outArgs);
    OfxStatus FramesNeeded(OfxPropertySetHandle inArgs, OfxPropertySetHandle outArgs);

private:
    // The frames of one time, read from the clips.
    struct Layers {
        subhost::Frame fg, bg, keyIn;
        // The frames mean something only when their flag is set; an unconnected clip leaves its
        // flag false.
        bool haveBg = false, haveKeyIn = false;
    };

    bool General() const { return m_context == kOfxImageEffectContextGeneral; }
    OfxTime StartTime() const;
    // Every parameter's value at `time` into the substitute host; the ones
    // out of their range are clamped, and reported once per parameter.
    void LoadValues(OfxTime time, bool report);
    bool FetchLayers(OfxTime time, Layers* layers, std::string* error);
    // One render of `layers` with the current values: empty on success.
    std::string RenderLayers(const Layers& layers, OfxTime time, subhost::Frame* out);
    // The record the clip's first frame leaves, from a fresh one.
    bool StartRecord(OfxTime start, subhost::SequenceBytes* record, std::string* error);
    bool SetUpSequence(OfxTime time, std::string* error);
    bool PickChroma(OfxTime time, std::string* error);
    void Store(size_t slot);
    bool KeyOutNone();
    void SetScale(OfxPropertySetHandle args);

    OfxImageEffectHandle m_effect;
    std::string m_context;
    // The last two stay null outside the general context, and the code tests for that instead of
    // asking for the context again.
    OfxImageClipHandle m_source = nullptr, m_output = nullptr, m_background = nullptr,
                       m_keyIn = nullptr;
    // A parameter the host gave no handle for keeps a null entry, so that positions still agree.
    std::vector<OfxParamHandle> m_params;   // parallel to g_params
    OfxParamHandle m_record = nullptr;
    // Recursive because setting a parameter inside Changed can make the host call this instance
    // again on the same thread, where a plain mutex would block for good.
    std::recursive_mutex m_mutex;   // one action of this instance at a time
    // Parameter values, scale and sequence data live in here, so instances rendering in parallel
    // do not disturb one another.
    subhost::SubstituteHost m_host;
    std::set<std::string> m_reported;   // parameters reported out of range
    // The record a render computed from the first frame, and for what.
    struct RecordKey {
        // A default key is invalid and equals nothing, not even another default key. Assigning one
        // is how Changed throws the computed record away.
        bool valid = false;
        uint8_t red = 0, green = 0, blue = 0;
        OfxTime start = 0;
        int32_t num = 1;
        uint32_t den = 1;
        bool operator==(const RecordKey& o) const {
            return valid && o.valid && red == o.red && green == o.green && blue == o.blue &&
                   start == o.start && num == o.num && den == o.den;
        }
    };
    RecordKey m_computedKey;
    subhost::SequenceBytes m_computed{};
    // The scale of the latest SetScale, kept because the record key and the crop calculation need
    // it as well as the substitute host.
    int32_t m_downNum = 1;
    uint32_t m_downDen = 1;
};

bool Instance::Create(std::string* error) {
    OfxPropertySetHandle props = nullptr;
    g_effect->getPropertySet(m_effect, &props);
    m_context = GetString(props, kOfxImageEffectPropContext);
    g_effect->clipGetHandle(m_effect, kSourceClip, &m_source, nullptr);
    g_effect->clipGetHandle(m_effect, kOutputClip, &m_output, nullptr);
    // DescribeInContext defines these two clips only for the general context, so they are asked
    // for only there.
    if (General()) {
        g_effect->clipGetHandle(m_effect, kBackgroundClip, &m_background, nullptr);
        g_effect->clipGetHandle(m_effect, kKeyInClip, &m_keyIn, nullptr);
    }
    OfxParamSetHandle set = nullptr;
    g_effect->getParamSet(m_effect, &set);
    for (const OfxParam& p : g_params) {
        OfxParamHandle handle = nullptr;
        g_param->paramGetHandle(set, p.scriptName.c_str(), &handle, nullptr);
        // Pushed even when null: skipping an entry would shift the later handles against g_params.
        m_params.push_back(handle);
    }
    g_param->paramGetHandle(set, kRecordParam, &m_record, nullptr);
    if (!m_source || !m_output) {
        *error = "the host gave no Source or Output clip";
        return false;
    }
    // Loading comes before the sequence start, and a failure of either leaves its reason in
    // *error. The caller holds g_commandLock exclusively here, because this runs the plug-in
    // file's global set-up.
    if (!m_host.Load(g_pluginPath, error) || !m_host.StartSequence(error)) return false;
    m_host.SetQuality(1);
    LoadValues(0, true);
    return true;
}

// The frame range is a pair, first frame then last, and index 0 takes the first. A host that
// doesn't give the range makes the clip start at 0.
OfxTime Instance::StartTime() const {
    OfxPropertySetHandle props = nullptr;
    g_effect->clipGetPropertySet(m_source, &props);
    return GetDouble(props, kOfxImageEffectPropFrameRange, 0, 0);
}

void Instance::LoadValues(OfxTime time, bool report) {
    std::string clamped;
    for (size_t i = 0; i < g_params.size(); ++i) {
        const OfxParam& p = g_params[i];
        const OfxParamHandle h = m_params[i];
        // Starting from the default covers a parameter without a handle, which would otherwise
        // reach the host as zero.
        OfxValue v = DefaultValue(p);
        if (h) {
            // These calls take untyped variable arguments, so the pointers must fit the types
            // chosen in DescribeInContext: doubles for double, RGB and 2D parameters, one int for
            // integers, booleans and choices. A mismatch would make the host write the wrong size
            // of data.
            switch (p.definition.param_type) {
            case PF_Param_FIX_SLIDER: g_param->paramGetValueAtTime(h, time, &v.d[0]); break;
            case PF_Param_COLOR:
                g_param->paramGetValueAtTime(h, time, &v.d[0], &v.d[1], &v.d[2]);
                break;
            case PF_Param_POINT: g_param->paramGetValueAtTime(h, time, &v.d[0], &v.d[1]); break;
            default: g_param->paramGetValueAtTime(h, time, &v.i); break;
            }
        }
        // The clamped value is written whether or not it is reported. The name enters m_reported
        // only when report is true, so a silent call from Render does not use up the warning a
        // later edit should show.
        if (!ApplyValue(p, v, &m_host.Param(p.hostIndex)) && report &&
            m_reported.insert(p.scriptName).second)
            clamped += (clamped.empty() ? "\"" : ", \"") + p.label + "\"";
    }
    if (!clamped.empty())
        Post(m_effect, kOfxMessageWarning,
             "Quor: values out of range were clamped to the nearest valid value: " + clamped);
}

bool Instance::FetchLayers(OfxTime time, Layers* layers, std::string* error) {
    // The images are released when this method returns, on the error paths too, while the layers
    // go on being used. ReadImage therefore has to leave nothing in a frame that points into an
    // image.
    FetchedImage fg, bg, keyIn;
    ImageView view;
    if (!fg.Fetch(m_source, time)) {
        *error = "the Source clip has no image at time " + std::to_string(time);
        return false;
    }
    *error = ViewOf(fg.Handle(), &view);
    if (!error->empty()) return false;
    ReadImage(view, &layers->fg);
    struct Optional {
        OfxImageClipHandle clip;
        FetchedImage* image;
        subhost::Frame* frame;
        bool* have;
        const char* name;
    } optional[] = {{m_background, &bg, &layers->bg, &layers->haveBg, "Background"},
                    {m_keyIn, &keyIn, &layers->keyIn, &layers->haveKeyIn, "Key In"}};
    for (const Optional& o : optional) {
        OfxPropertySetHandle clipProps = nullptr;
        // An unconnected clip, or a connected one with no image at this time, is simply absent and
        // no error. An image that is there but has the wrong format or size fails the whole fetch
        // below.
        if (!o.clip || g_effect->clipGetPropertySet(o.clip, &clipProps) != kOfxStatOK ||
            !GetInt(clipProps, kOfxImageClipPropConnected, 0) || !o.image->Fetch(o.clip, time))
            continue;
        ImageView v;
        *error = ViewOf(o.image->Handle(), &v);
        if (!error->empty()) return false;
        // Only width and height are compared, not the position of the bounds. A 1280x720
        // Background with a 1920x1080 Source is refused, as nothing here scales one to the other.
        if (v.Width() != view.Width() || v.Height() != view.Height()) {
            *error = std::string("the ") + o.name + " clip is " + std::to_string(v.Width()) +
                     "x" + std::to_string(v.Height()) + ", the Source " +
                     std::to_string(view.Width()) + "x" + std::to_string(view.Height()) +
                     "; they must have the same size";
            return false;
        }
        ReadImage(v, o.frame);
        *o.have = true;
    }
    return true;
}

std::string Instance::RenderLayers(const Layers& layers, OfxTime time, subhost::Frame* out) {
    // Fresh copies of the layers for every render, as a host gives them.
    subhost::Frame fg = layers.fg;
    // A missing background is replaced by a new frame of the Source's size, whereas a missing Key
    // In is passed on as a null pointer.
    subhost::Frame bg = layers.haveBg ? layers.bg : subhost::Frame(fg.width, fg.height);
    subhost::Frame keyIn;
    if (layers.haveKeyIn) keyIn = layers.keyIn;
    subhost::FrameLayers hostLayers;
    hostLayers.fg = &fg;
    hostLayers.bg = &bg;
    hostLayers.keyIn = layers.haveKeyIn ? &keyIn : nullptr;
    *out = subhost::Frame(fg.width, fg.height);
    const double frame = std::floor(time + 0.5);
    // The frame number is the time rounded to the nearest integer, so 12.5 becomes 13. A time
    // outside the 32-bit range, or NaN, fails the comparisons and gives frame 0 instead of an
    // undefined conversion.
    const int32_t number = frame > -2147483648.0 && frame < 2147483647.0 ? int32_t(frame) : 0;
    std::string error;
    // Renders with whatever parameters, scale and sequence data m_host holds now, so callers must
    // have set all three. The render can also change the sequence data, which is what StartRecord
    // makes use of.
    if (subhost::RenderFrame(m_host, hostLayers, number, *out, &error) !=
        subhost::FrameResult::kRendered)
        return error;
    return "";
}

bool Instance::StartRecord(OfxTime start, subhost::SequenceBytes* record, std::string* error) {
    Layers first;
    if (!FetchLayers(start, &first, error)) {
        *error = "the clip's first frame: " + *error;
        return false;
    }
    // From here on m_host holds the first frame's values, and "Show" is forced to "Composite"
    // below. Nothing is put back at the end, so a caller that renders another frame must call
    // LoadValues again.
    LoadValues(start, false);
    // The copy views ("Foreground", "Background") refine nothing: the record
    // is the one a "Composite" of the first frame leaves.
    const int show = m_host.FindParam("Show");
    const int composite = subhost::ChoiceNumber(subhost::ReadParams(m_host), "Show", "Composite");
    if (show >= 0 && composite > 0) m_host.Param(show).u.pd.value = composite;
    const subhost::SequenceBytes fresh{};
    // The restore has to come before the render: otherwise the refinement would continue from the
    // record of an earlier render, and the result would depend on the order of frames.
    m_host.RestoreSequenceData(fresh.data(), fresh.size());
    subhost::Frame scratch;
    *error = RenderLayers(first, start, &scratch);
    if (!error->empty()) return false;
    // The rendered picture is thrown away; the sequence data the render left behind is the result.
    std::copy(m_host.SequenceData(), m_host.SequenceData() + record->size(), record->begin());
    return true;
}

void Instance::SetScale(OfxPropertySetHandle args) {
    // Only the horizontal render scale is read, and it serves for both directions. A scale of 0.5
    // becomes 1/2.
    DownsampleOf(GetDouble(args, kOfxImageEffectPropRenderScale, 1, 0), &m_downNum, &m_downDen);
    m_host.SetDownsample(m_downNum, m_downDen, m_downNum, m_downDen);
}

OfxStatus Instance::Render(OfxPropertySetHandle inArgs) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // Shared, so other instances can render meanwhile, but no instance can be created or destroyed
    // until this one has finished.
    std::shared_lock<std::shared_mutex> commands(g_commandLock);
    const OfxTime time = GetDouble(inArgs, kOfxPropTime, 0);
    // Must come before the record key is built, which includes the scale, and before a render.
    SetScale(inArgs);
    std::string error;
    auto fail = [&](const std::string& why) {
        Post(m_effect, kOfxMessageError, "Quor: " + why);
        return kOfxStatFailed;
    };

    // The record: the stored one when it was refined for the current
    // "Chroma Color", else the one the clip's first frame leaves, computed
    // here and not stored (a render may not set values).
    LoadValues(time, false);
    const int chromaIndex = m_host.FindParam("Chroma Color");
    // Read back from the substitute host after LoadValues, so the colour is already rounded to
    // bytes and can be compared exactly with the bytes in the record.
    const PF_Pixel chroma = chromaIndex >= 0 ? m_host.Param(chromaIndex).u.cd.value : PF_Pixel{};
    subhost::SequenceBytes record{};
    char* stored = nullptr;
    if (m_record) g_param->paramGetValueAtTime(m_record, time, &stored);
    // Bytes 8, 9 and 10 of a record hold blue, green and red of the colour it was refined for. A
    // stored text that is malformed, or belongs to another colour, is passed over and the render
    // finds a record by itself.
    const bool usable = stored && RecordFromText(stored, &record) && record[8] == chroma.blue &&
                        record[9] == chroma.green && record[10] == chroma.red;
    // A host without temporal access cannot give the first frame: every
    // frame then refines the colour on itself, still whatever the order.
    const OfxTime start = g_temporal ? StartTime() : time;
    // The record computed for an earlier frame is kept (not stored) while
    // nothing it depends on changed: the colour, the first frame, the scale.
    const RecordKey key{true, chroma.red, chroma.green, chroma.blue, start, m_downNum, m_downDen};
    // With a clip starting at 1, rendering frame 10 computes the record through StartRecord, and
    // frame 11 with the same colour and scale takes it from m_computed without fetching frame 1
    // again.
    if (!usable && time != start && key == m_computedKey) {
        record = m_computed;
    } else if (!usable && time != start) {
        if (!StartRecord(start, &record, &error)) return fail(error);
        m_computed = record;
        m_computedKey = key;
    }
    // On the first frame itself the render below does the refining, so it starts from a blank
    // record. The reset is needed because RecordFromText may have filled record with a partial or
    // mismatched one.
    if (!usable && time == start) record = subhost::SequenceBytes{};

    Layers layers;
    if (!FetchLayers(time, &layers, &error)) return fail(error);
    // Loaded a second time because StartRecord may have left the first frame's values and a forced
    // "Show" in the host.
    LoadValues(time, false);
    // The host's sequence data still comes from the last render, perhaps of another frame, so the
    // chosen record is put in directly before rendering. This makes the result independent of the
    // order in which frames are rendered.
    m_host.RestoreSequenceData(record.data(), record.size());
    subhost::Frame out;
    error = RenderLayers(layers, time, &out);
    if (!error.empty()) return fail(error);

    // Without a background the "Composite" is the keyed foreground over
    // black whose alpha is the finished matte, as quor render writes it.
    const int show = m_host.FindParam("Show"), keyOut = m_host.FindParam("Key Out");
    std::vector<uint8_t> matte;
    const quor::MatteViews views = quor::FindMatteViews(subhost::ReadParams(m_host));
    // The finished matte is made only when there is no background and "Show" stands on the
    // composite; other views are written without it.
    const bool keyed = !layers.haveBg && show >= 0 && m_host.Param(show).u.pd.value == views.composite;
    if (keyed && keyOut >= 0) {
        const int savedShow = m_host.Param(show).u.pd.value;
        const int savedKeyOut = m_host.Param(keyOut).u.pd.value;
        std::string viewError;
        // Renders one view of the same layers for the matte. A mode of 0 leaves "Key Out" as the
        // user set it. Both settings are put back after the render even when it failed, so the
        // next view starts from the same state. The failure text is kept outside because the
        // callback returns only a bool.
        quor::ViewRender view = [&](int v, int mode, subhost::Frame* frame) {
            m_host.Param(show).u.pd.value = v;
            if (mode) m_host.Param(keyOut).u.pd.value = mode;
            viewError = RenderLayers(layers, time, frame);
            m_host.Param(show).u.pd.value = savedShow;
            m_host.Param(keyOut).u.pd.value = savedKeyOut;
            return viewError.empty();
        };
        quor::MatteSource source;
        source.views = views;
        source.highQuality = true;
        source.crop = quor::CropOf(m_host, out.width, out.height, m_downNum, m_downDen);
        // Points into layers, which therefore must outlive source.
        source.keyIn = layers.haveKeyIn ? &layers.keyIn : nullptr;
        // Looks at the sequence data at the moment of the call, not beforehand, since the view
        // renders in between can change it. Without sequence data it answers 0.
        auto chromaBlue = [&] {
            const uint8_t* r = m_host.SequenceData();
            return r ? r[11] : uint8_t(0);
        };
        if (!quor::RenderFinishedMatte(source, out.width, out.height, 0, view, chromaBlue, &matte))
            return fail(viewError);
    }

    FetchedImage output;
    ImageView outView;
    // The output is fetched only after the keying has succeeded, so an earlier failure leaves it
    // untouched. It is held until the method returns, after WriteImage has filled it.
    if (!output.Fetch(m_output, time)) return fail("the host gave no output image");
    error = ViewOf(output.Handle(), &outView);
    if (!error.empty()) return fail("output: " + error);
    // The result is written without scaling or cropping, so the sizes must agree exactly.
    if (outView.Width() != out.width || outView.Height() != out.height)
        return fail("the output image is " + std::to_string(outView.Width()) + "x" +
                    std::to_string(outView.Height()) + ", the Source " +
                    std::to_string(out.width) + "x" + std::to_string(out.height));
    WriteImage(out, keyed ? matte.data() : nullptr, outView);
    return kOfxStatOK;
}

bool Instance::SetUpSequence(OfxTime time, std::string* error) {
    subhost::SequenceBytes record{};
    // The stored record saves later renders from fetching the first frame for as long as the
    // colour stays the same. Storing sets a parameter, so this belongs to Changed and must not be
    // called from Render.
    if (!StartRecord(g_temporal ? StartTime() : time, &record, error)) return false;
    // A missing record parameter, or a host that refuses the value, gives false with an empty
    // error text; Changed then stays silent.
    return m_record && g_param->paramSetValue(m_record, RecordText(record).c_str()) == kOfxStatOK;
}

// Sets an OpenFX parameter to the host's current value of its parameter.
void Instance::Store(size_t slot) {
    const OfxParam& p = g_params[slot];
    const OfxParamHandle h = m_params[slot];
    if (!h) return;
    const OfxValue v = ValueOf(p, m_host.Param(p.hostIndex));
    // The values travel as variable arguments, so their types must match the OpenFX parameter just
    // as in LoadValues, but by value instead of by pointer.
    switch (p.definition.param_type) {
    case PF_Param_FIX_SLIDER: g_param->paramSetValue(h, v.d[0]); break;
    case PF_Param_COLOR: g_param->paramSetValue(h, v.d[0], v.d[1], v.d[2]); break;
    case PF_Param_POINT: g_param->paramSetValue(h, v.d[0], v.d[1]); break;
    default: g_param->paramSetValue(h, v.i); break;
    }
}

// The backing colour from the current frame's border, as quor render picks
// it, then the automatic settings for that colour on the same frame.
bool Instance::PickChroma(OfxTime time, std::string* error) {
    Layers layers;
    if (!FetchLayers(time, &layers, error)) return false;
    quor::Rgb colour;
    if (!quor::PickBackingColour(layers.fg, &colour)) {
        *error = "no backing colour found along the frame's border; pick \"Chroma Color\" by hand";
        return false;
    }
    // Loading must come before the colour is written, as it would overwrite the picked colour with
    // the old one.
    LoadValues(time, false);
    const int chroma = m_host.FindParam("Chroma Color");
    if (chroma < 0) return false;
    // A reference into the host's own parameter: the new colour has to be in place before
    // ChooseAutoSettings is given the host.
    PF_Pixel& value = m_host.Param(chroma).u.cd.value;
    value.red = colour.red;
    value.green = colour.green;
    value.blue = colour.blue;
    subhost::AutoChoice choice;
    std::string why;
    // A failure here is only a warning. The picked colour is still stored below and the pick
    // counts as done.
    if (subhost::ChooseAutoSettings(m_host, layers.fg, &choice, &why)) {
        subhost::ApplyAutoChoice(choice, m_host);
    } else {
        Post(m_effect, kOfxMessageWarning, "Quor: no automatic settings: " + why);
    }
    for (size_t i = 0; i < g_params.size(); ++i) {
        // Only the colour and the settings that were chosen go back to the OpenFX parameters.
        // Storing the whole list would write the clamped, rounded working values over settings and
        // animation the user has not asked to change.
        const bool chosen = g_params[i].hostIndex == chroma ||
                            std::any_of(choice.values.begin(), choice.values.end(),
                                        [&](const subhost::ChosenValue& c) {
                                            return c.index == g_params[i].hostIndex;
                                        });
        if (chosen) Store(i);
    }
    return true;
}

OfxStatus Instance::Changed(OfxPropertySetHandle inArgs) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    std::shared_lock<std::shared_mutex> commands(g_commandLock);
    // Values set by Store and SetUpSequence come back as changes too, but with a reason other than
    // a user edit. They end at the test below, which keeps a pick from setting off another round.
    const std::string type = GetString(inArgs, kOfxPropType);
    const std::string name = GetString(inArgs, kOfxPropName);
    // Images may be fetched, and values set, only for a change the user made.
    if (GetString(inArgs, kOfxPropChangeReason) != kOfxChangeUserEdited) return kOfxStatOK;
    const OfxTime time = GetDouble(inArgs, kOfxPropTime, 0);
    SetScale(inArgs);
    m_computedKey = RecordKey{};   // a new clip or frame may change the first frame
    std::string error;
    bool setUp = false;
    if (type == kOfxTypeParameter) {
        // Out-of-range values are reported here, as an answer to the user's edit, while Render
        // loads them silently.
        LoadValues(time, true);
        if (name == kPickParam) {
            // A pick that fails is reported, but the action still counts as handled. The return
            // also skips the set-up, so the stored record is kept.
            if (!PickChroma(time, &error)) {
                Post(m_effect, kOfxMessageError, "Quor: " + error);
                return kOfxStatOK;
            }
            setUp = true;
        }
        // A new chroma colour no longer matches the bytes in the stored record, so the record is
        // made again at once. The name is derived with ScriptName to stay equal to the one the
        // parameter was defined under.
        setUp = setUp || name == kSetUpParam || name == ScriptName("Chroma Color");
    } else if (type == kOfxTypeClip) {
        // Only a new Source makes a new stored record. Changing another clip just drops the
        // computed one, which has happened above.
        setUp = name == kSourceClip;
    }
    if (setUp && !SetUpSequence(time, &error) && !error.empty())
        Post(m_effect, kOfxMessageError, "Quor: the sequence set-up failed: " + error);
    return kOfxStatOK;
}

bool Instance::KeyOutNone() {
    for (size_t i = 0; i < g_params.size(); ++i) {
        if (g_params[i].label != "Key Out" || !m_params[i]) continue;
        int v = 0;
        g_param->paramGetValue(m_params[i], &v);
        // Option 0 is the first registered choice. Without such a parameter or its handle the
        // answer is true, the same as for that choice.
        return v == 0;
    }
    return true;
}

OfxStatus Instance::ClipPreferences(OfxPropertySetHandle outArgs) {
    // The substitute host is not used here, so g_commandLock is not needed.
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // Keyed over black, the colour is associated with the matte in alpha;
    // over a background the alpha is opaque, or a Key Out matte beside a
    // full composite.
    bool connected = false;
    OfxPropertySetHandle clipProps = nullptr;
    if (m_background && g_effect->clipGetPropertySet(m_background, &clipProps) == kOfxStatOK)
        connected = GetInt(clipProps, kOfxImageClipPropConnected, 0) != 0;
    // No background, including the filter context where the clip doesn't exist, gives
    // premultiplied. A connected one gives opaque while "Key Out" is on its first choice and
    // unpremultiplied otherwise.
    const char* premultiplication = !connected   ? kOfxImagePreMultiplied
                                    : KeyOutNone() ? kOfxImageOpaque
                                                   : kOfxImageUnPreMultiplied;
    g_prop->propSetString(outArgs, kOfxImageEffectPropPreMultiplication, 0, premultiplication);
    return kOfxStatOK;
}

OfxStatus Instance::RegionOfDefinition(OfxPropertySetHandle inArgs,
                                       OfxPropertySetHandle outArgs) {
    OfxRectD rod{0, 0, 0, 0};
    // The output covers exactly the Source's area, which fits Render's demand for equal sizes; a
    // larger Background has no influence. If the host can't tell the area, its default applies.
    if (g_effect->clipGetRegionOfDefinition(m_source, GetDouble(inArgs, kOfxPropTime, 0), &rod) !=
        kOfxStatOK)
        return kOfxStatReplyDefault;
    g_prop->propSetDoubleN(outArgs, kOfxImageEffectPropRegionOfDefinition, 4, &rod.x1);
    return kOfxStatOK;
}

// Whole frames of every input.
OfxStatus Instance::RegionsOfInterest(OfxPropertySetHandle inArgs,
                                      OfxPropertySetHandle outArgs) {
    const OfxTime time = GetDouble(inArgs, kOfxPropTime, 0);
    for (const auto& clip : {std::make_pair(m_source, kSourceClip),
                             std::make_pair(m_background, kBackgroundClip),
                             std::make_pair(m_keyIn, kKeyInClip)}) {
        OfxRectD rod{0, 0, 0, 0};
        if (!clip.first || g_effect->clipGetRegionOfDefinition(clip.first, time, &rod) != kOfxStatOK)
            continue;
        // OpenFX forms this property's name from a fixed prefix and the clip's name, so the
        // constants used here must be the ones the clips were defined with.
        const std::string name = std::string("OfxImageClipPropRoI_") + clip.second;
        g_prop->propSetDoubleN(outArgs, name.c_str(), 4, &rod.x1);
    }
    return kOfxStatOK;
}

// The frame itself and the clip's first frame, from which the sequence
// record comes.
OfxStatus Instance::FramesNeeded(OfxPropertySetHandle inArgs, OfxPropertySetHandle outArgs) {
    const OfxTime time = GetDouble(inArgs, kOfxPropTime, 0);
    const OfxTime start = StartTime();
    // Pairs of first and last time: frame 12 of a clip starting at 1 asks for 12 to 12 and 1 to 1.
    // When both are the same frame only the first pair is sent, so it isn't asked for twice.
    const double ranges[4] = {time, time, start, start};
    for (const auto& clip : {std::make_pair(m_source, kSourceClip),
                             std::make_pair(m_background, kBackgroundClip),
                             std::make_pair(m_keyIn, kKeyInClip)}) {
        if (!clip.first) continue;
        const std::string name = std::string("OfxImageClipPropFrameRange_") + clip.second;
        g_prop->propSetDoubleN(outArgs, name.c_str(), time == start ? 2 : 4, ranges);
    }
    return kOfxStatOK;
}

Instance* InstanceOf(OfxImageEffectHandle effect) {
    OfxPropertySetHandle props = nullptr;
    void* data = nullptr;
    // Null when the host can't give the property or none has been set; Main then answers with the
    // default reply. The pointer is the one CreateInstance stored.
    if (g_effect->getPropertySet(effect, &props) != kOfxStatOK ||
        g_prop->propGetPointer(props, kOfxPropInstanceData, 0, &data) != kOfxStatOK)
        return nullptr;
    return static_cast<Instance*>(data);
}

// --- the plug-in's actions --------------------------------------------------

OfxStatus Load() {
    if (!g_host) return kOfxStatErrMissingHostFeature;
    g_prop = static_cast<const OfxPropertySuiteV1*>(g_host->fetchSuite(g_host->host, kOfxPropertySuite, 1));
    g_param = static_cast<const OfxParameterSuiteV1*>(g_host->fetchSuite(g_host->host, kOfxParameterSuite, 1));
    g_effect = static_cast<const OfxImageEffectSuiteV1*>(g_host->fetchSuite(g_host->host, kOfxImageEffectSuite, 1));
    g_message = static_cast<const OfxMessageSuiteV1*>(g_host->fetchSuite(g_host->host, kOfxMessageSuite, 1));
    // The message suite is not required, since Post can write to stderr instead.
    if (!g_prop || !g_param || !g_effect) return kOfxStatErrMissingHostFeature;
    // Asked of the host's own description, not of an effect, and possible only once the property
    // suite has been fetched.
    g_temporal = GetInt(g_host->host, kOfxImageEffectPropTemporalClipAccess, 0) != 0;
    std::unique_lock<std::shared_mutex> commands(g_commandLock);
    // A repeated load keeps the existing list, on which the instances' handle positions depend.
    if (!g_params.empty()) return kOfxStatOK;
#ifdef _WIN32
    // LoadLibrary wants backslashes in a path.
    g_pluginPath = DirectoryOfThisFile() + "\\" QUOR_PLUGIN_FILE_NAME;
#else
    g_pluginPath = DirectoryOfThisFile() + "/" QUOR_PLUGIN_FILE_NAME;
#endif
    // A temporary host, used only to read the definitions. It is declared after the lock and so
    // destroyed before the lock is released, which keeps the plug-in file's set-down apart from
    // running renders.
    subhost::SubstituteHost host;
    std::string error;
    // The three steps build on one another, and the first failure stops the chain. Only Load is
    // given the error text, so an empty text means that one of the two set-up calls failed.
    if (!host.Load(g_pluginPath, &error) || host.GlobalSetup() != PF_Err_NONE ||
        host.ParamsSetup() != PF_Err_NONE) {
        Post(nullptr, kOfxMessageError,
             "Quor: " + g_pluginPath + ": " + (error.empty() ? "parameter set-up failed" : error));
        return kOfxStatFailed;
    }
    g_params = ReadOfxParams(host);
    return kOfxStatOK;
}

const char* const kDescription =
    "Chroma keyer: separates the subject from a blue or green backing, keeps its "
    "semi-transparent parts, carries shadows and lights on the backing over onto the new "
    "background, replaces backing spill with the background's colours and colour-corrects "
    "both. Keys 8 bits per channel: short and float images are rounded to 8 bits, keyed, and "
    "written back in the clip's depth; premultiplied inputs are unpremultiplied first.";

OfxStatus Describe(OfxImageEffectHandle effect) {
    OfxPropertySetHandle props = nullptr;
    g_effect->getPropertySet(effect, &props);
    g_prop->propSetString(props, kOfxPropLabel, 0, "Quor");
    g_prop->propSetString(props, kOfxImageEffectPluginPropGrouping, 0, "Keying");
    g_prop->propSetString(props, kOfxPropPluginDescription, 0, kDescription);
    const char* contexts[] = {kOfxImageEffectContextGeneral, kOfxImageEffectContextFilter};
    g_prop->propSetStringN(props, kOfxImageEffectPropSupportedContexts, 2, contexts);
    const char* depths[] = {kOfxBitDepthByte, kOfxBitDepthShort, kOfxBitDepthFloat};
    g_prop->propSetStringN(props, kOfxImageEffectPropSupportedPixelDepths, 3, depths);
    g_prop->propSetInt(props, kOfxImageEffectPropSupportsMultiResolution, 0, 1);
    // Without tiles the host asks for whole frames, which Render relies on when it compares the
    // output's size with the Source's.
    g_prop->propSetInt(props, kOfxImageEffectPropSupportsTiles, 0, 0);
    g_prop->propSetInt(props, kOfxImageEffectPropTemporalClipAccess, 0, 1);
    g_prop->propSetInt(props, kOfxImageEffectPluginPropHostFrameThreading, 0, 0);
    g_prop->propSetInt(props, kOfxImageEffectPropSupportsMultipleClipDepths, 0, 0);
    // Promises that different instances may render at once but a single one may not, which matches
    // one substitute host per instance and m_mutex around its use.
    g_prop->propSetString(props, kOfxImageEffectPluginRenderThreadSafety, 0,
                          kOfxImageEffectRenderInstanceSafe);
    // Tells the host to ask for the clip preferences again when this parameter changes, since
    // KeyOutNone affects the answer. The text must equal the script name of "Key Out".
    g_prop->propSetString(props, kOfxImageEffectPropClipPreferencesSlaveParam, 0, "key_out");
    return kOfxStatOK;
}

void DefineClip(OfxImageEffectHandle effect, const char* name, const char* label, bool optional) {
    OfxPropertySetHandle clip = nullptr;
    g_effect->clipDefine(effect, name, &clip);
    // RGBA is the only layout offered, and ViewOf refuses the others.
    g_prop->propSetString(clip, kOfxImageEffectPropSupportedComponents, 0, kOfxImageComponentRGBA);
    g_prop->propSetString(clip, kOfxPropLabel, 0, label);
    g_prop->propSetInt(clip, kOfxImageClipPropOptional, 0, optional ? 1 : 0);
    g_prop->propSetInt(clip, kOfxImageEffectPropSupportsTiles, 0, 0);
    // The sequence record comes from the clip's first frame.
    if (std::strcmp(name, kOutputClip) != 0)
        g_prop->propSetInt(clip, kOfxImageEffectPropTemporalClipAccess, 0, 1);
}

OfxPropertySetHandle DefineParam(OfxParamSetHandle set, const char* type, const std::string& name,
                                 const std::string& label, const std::string& parent) {
    OfxPropertySetHandle props = nullptr;
    g_param->paramDefine(set, type, name.c_str(), &props);
    g_prop->propSetString(props, kOfxPropLabel, 0, label.c_str());
    g_prop->propSetString(props, kOfxParamPropScriptName, 0, name.c_str());
    // An empty parent leaves the parameter outside the groups, as for the groups themselves, the
    // record and the page.
    if (!parent.empty()) g_prop->propSetString(props, kOfxParamPropParent, 0, parent.c_str());
    return props;
}

OfxStatus DescribeInContext(OfxImageEffectHandle effect, OfxPropertySetHandle inArgs) {
    const std::string context = GetString(inArgs, kOfxImageEffectPropContext);
    DefineClip(effect, kSourceClip, "Source", false);
    // The condition must stay the same as General(), by which Create decides whether to ask for
    // these clips.
    if (context == kOfxImageEffectContextGeneral) {
        DefineClip(effect, kBackgroundClip, "Background", true);
        DefineClip(effect, kKeyInClip, "Key In", true);
    }
    DefineClip(effect, kOutputClip, "Output", false);

    OfxParamSetHandle set = nullptr;
    g_effect->getParamSet(effect, &set);
    std::vector<std::string> pageChildren;
    for (const std::string& group : GroupLabels()) {
        // Groups that received no parameter are left out, so the host shows no empty headings.
        if (std::none_of(g_params.begin(), g_params.end(),
                         [&](const OfxParam& p) { return p.group == group; }))
            continue;
        DefineParam(set, kOfxParamTypeGroup, GroupScriptName(group), group, "");
        for (const OfxParam& p : g_params) {
            if (p.group != group) continue;
            const PF_ParamDef& d = p.definition;
            // This choice of types fixes which arguments LoadValues and Store must pass. Popups
            // take the last branch, as would a new type added without a case of its own.
            const char* type = d.param_type == PF_Param_SLIDER       ? kOfxParamTypeInteger
                               : d.param_type == PF_Param_FIX_SLIDER ? kOfxParamTypeDouble
                               : d.param_type == PF_Param_CHECKBOX   ? kOfxParamTypeBoolean
                               : d.param_type == PF_Param_COLOR      ? kOfxParamTypeRGB
                               : d.param_type == PF_Param_POINT      ? kOfxParamTypeDouble2D
                                                                     : kOfxParamTypeChoice;
            OfxPropertySetHandle props =
                DefineParam(set, type, p.scriptName, p.label, GroupScriptName(group));
            pageChildren.push_back(p.scriptName);
            const OfxValue v = DefaultValue(p);
            double low = 0, high = 0, displayLow = 0, displayHigh = 0;
            const bool numeric = NumericRange(p, &low, &high, &displayLow, &displayHigh);
            switch (d.param_type) {
            case PF_Param_SLIDER:
                g_prop->propSetInt(props, kOfxParamPropDefault, 0, v.i);
                // The range passes through doubles but came from integers, so converting it back
                // loses nothing.
                g_prop->propSetInt(props, kOfxParamPropMin, 0, int(low));
                g_prop->propSetInt(props, kOfxParamPropMax, 0, int(high));
                g_prop->propSetInt(props, kOfxParamPropDisplayMin, 0, int(displayLow));
                g_prop->propSetInt(props, kOfxParamPropDisplayMax, 0, int(displayHigh));
                break;
            case PF_Param_FIX_SLIDER:
                g_prop->propSetDouble(props, kOfxParamPropDefault, 0, v.d[0]);
                if (numeric) {
                    g_prop->propSetDouble(props, kOfxParamPropMin, 0, low);
                    g_prop->propSetDouble(props, kOfxParamPropMax, 0, high);
                    g_prop->propSetDouble(props, kOfxParamPropDisplayMin, 0, displayLow);
                    g_prop->propSetDouble(props, kOfxParamPropDisplayMax, 0, displayHigh);
                }
                g_prop->propSetInt(props, kOfxParamPropDigits, 0, d.u.fd.precision);
                g_prop->propSetDouble(props, kOfxParamPropIncrement, 0, 1);
                g_prop->propSetString(props, kOfxParamPropHint, 0, "percent");
                break;
            case PF_Param_CHECKBOX: g_prop->propSetInt(props, kOfxParamPropDefault, 0, v.i); break;
            case PF_Param_COLOR:
                g_prop->propSetDoubleN(props, kOfxParamPropDefault, 3, v.d);
                // The sequence record is refined for one colour.
                if (p.label == "Chroma Color") g_prop->propSetInt(props, kOfxParamPropAnimates, 0, 0);
                break;
            case PF_Param_POINT:
                g_prop->propSetDoubleN(props, kOfxParamPropDefault, 2, v.d);
                g_prop->propSetString(props, kOfxParamPropDoubleType, 0, kOfxParamDoubleTypePlain);
                g_prop->propSetString(props, kOfxParamPropHint, 0,
                                      "pixels from the frame's top left corner");
                break;
            case PF_Param_POPUP:
                // Options are added in registered order, so option 0 is choice 1; ApplyValue and
                // ValueOf depend on that offset.
                for (size_t c = 0; c < p.choices.size(); ++c)
                    g_prop->propSetString(props, kOfxParamPropChoiceOption, int(c),
                                          p.choices[c].c_str());
                g_prop->propSetInt(props, kOfxParamPropDefault, 0, v.i);
                break;
            }
            if (p.label == "Chroma Color") {
                // The two buttons are defined directly after the colour and in its group, and
                // enter pageChildren in the same order, so they appear beside it.
                OfxPropertySetHandle pick = DefineParam(set, kOfxParamTypePushButton, kPickParam,
                                                        "Pick Chroma Color", GroupScriptName(group));
                g_prop->propSetString(pick, kOfxParamPropHint, 0,
                                      "picks the backing colour from the current frame's border");
                OfxPropertySetHandle setUp = DefineParam(set, kOfxParamTypePushButton, kSetUpParam,
                                                         "Set Up Sequence", GroupScriptName(group));
                g_prop->propSetString(setUp, kOfxParamPropHint, 0,
                                      "refines the chroma colour on the clip's first frame again");
                pageChildren.push_back(kPickParam);
                pageChildren.push_back(kSetUpParam);
            }
        }
    }
    OfxPropertySetHandle record = DefineParam(set, kOfxParamTypeString, kRecordParam,
                                              "Sequence Record", "");
    // The record is hidden from the user but kept as an ordinary parameter, so it is saved with
    // the project. It isn't animated, as one record serves the whole clip, and leaving it out of
    // undo keeps the automatic set-up from adding steps of its own.
    g_prop->propSetInt(record, kOfxParamPropSecret, 0, 1);
    g_prop->propSetInt(record, kOfxParamPropAnimates, 0, 0);
    g_prop->propSetInt(record, kOfxParamPropCanUndo, 0, 0);
    g_prop->propSetInt(record, kOfxParamPropPluginMayWrite, 0, 1);
    g_prop->propSetString(record, kOfxParamPropDefault, 0, "");

    OfxPropertySetHandle page = DefineParam(set, kOfxParamTypePage, kPageParam, "Quor", "");
    // Done last because the page lists its children by name, and the list is complete only after
    // the groups have been gone through.
    for (size_t i = 0; i < pageChildren.size(); ++i)
        g_prop->propSetString(page, kOfxParamPropPageChild, int(i), pageChildren[i].c_str());
    OfxPropertySetHandle setProps = nullptr;
    g_param->paramSetGetPropertySet(set, &setProps);
    if (setProps) g_prop->propSetString(setProps, kOfxPluginPropParamPageOrder, 0, kPageParam);
    return kOfxStatOK;
}

OfxStatus CreateInstance(OfxImageEffectHandle effect) {
    auto instance = std::make_unique<Instance>(effect);
    std::string error;
    {
        // The lock covers only Create, with its global set-up; the inner block ends it before the
        // instance is handed to the host.
        std::unique_lock<std::shared_mutex> commands(g_commandLock);
        if (!instance->Create(&error)) {
            Post(effect, kOfxMessageError, "Quor: " + error);
            return kOfxStatFailed;
        }
    }
    OfxPropertySetHandle props = nullptr;
    g_effect->getPropertySet(effect, &props);
    // Ownership passes to the property here. From now on only DestroyInstance deletes the object.
    g_prop->propSetPointer(props, kOfxPropInstanceData, 0, instance.release());
    return kOfxStatOK;
}

OfxStatus DestroyInstance(OfxImageEffectHandle effect) {
    Instance* instance = InstanceOf(effect);
    // Waits for running renders of other instances too, because deleting the instance ends the
    // plug-in file's worker threads.
    std::unique_lock<std::shared_mutex> commands(g_commandLock);
    delete instance;
    OfxPropertySetHandle props = nullptr;
    g_effect->getPropertySet(effect, &props);
    // Cleared so that InstanceOf cannot return the deleted object.
    g_prop->propSetPointer(props, kOfxPropInstanceData, 0, nullptr);
    return kOfxStatOK;
}

OfxStatus Main(const char* action, const void* handle, OfxPropertySetHandle inArgs,
               OfxPropertySetHandle outArgs) {
    OfxImageEffectHandle effect =
        reinterpret_cast<OfxImageEffectHandle>(const_cast<void*>(handle));
    // A null action becomes an empty string, since a std::string cannot be built from a null
    // pointer.
    const std::string a = action ? action : "";
    // These actions are dealt with before InstanceOf because they have no instance yet, and before
    // Load has run the suites InstanceOf calls are still null.
    if (a == kOfxActionLoad) return Load();
    if (a == kOfxActionUnload) return kOfxStatOK;
    if (a == kOfxActionDescribe) return Describe(effect);
    if (a == kOfxImageEffectActionDescribeInContext) return DescribeInContext(effect, inArgs);
    if (a == kOfxActionCreateInstance) return CreateInstance(effect);
    if (a == kOfxActionDestroyInstance) return DestroyInstance(effect);
    Instance* instance = InstanceOf(effect);
    if (!instance) return kOfxStatReplyDefault;
    if (a == kOfxImageEffectActionRender) return instance->Render(inArgs);
    if (a == kOfxActionInstanceChanged) return instance->Changed(inArgs);
    if (a == kOfxImageEffectActionGetClipPreferences) return instance->ClipPreferences(outArgs);
    if (a == kOfxImageEffectActionGetRegionOfDefinition)
        return instance->RegionOfDefinition(inArgs, outArgs);
    if (a == kOfxImageEffectActionGetRegionsOfInterest)
        return instance->RegionsOfInterest(inArgs, outArgs);
    if (a == kOfxImageEffectActionGetFramesNeeded) return instance->FramesNeeded(inArgs, outArgs);
    // Tells the host that the action is not handled here and that its default behaviour applies.
    return kOfxStatReplyDefault;
}

// No exception leaves the plug-in: memory exhaustion and the like become a
// failed action.
OfxStatus SafeMain(const char* action, const void* handle, OfxPropertySetHandle inArgs,
                   OfxPropertySetHandle outArgs) {
    try {
        return Main(action, handle, inArgs, outArgs);
    } catch (const std::bad_alloc&) {
        return kOfxStatErrMemory;
    } catch (...) {
        return kOfxStatFailed;
    }
}

// Only remembers the pointer. The suites are fetched in Load, which can report a failure, whereas
// this function has no return value.
void SetHost(OfxHost* host) { g_host = host; }

// The identifier and the version numbers 1 and 0 are how a host recognises the effect, so changing
// the identifier would part it from projects that use it. SafeMain is entered instead of Main so
// that exceptions stop there.
OfxPlugin g_plugin = {kOfxImageEffectPluginApi, kOfxImageEffectPluginApiVersion, "org.quor.Quor",
                      1, 0, SetHost, SafeMain};

}  // namespace
}  // namespace quor_ofx

QUOR_OFX_EXPORT int OfxGetNumberOfPlugins(void) { return 1; }

QUOR_OFX_EXPORT OfxPlugin* OfxGetPlugin(int nth) {
    // The description is static and stays owned by the plug-in. An index other than 0 gives null,
    // in keeping with the count of one above.
    return nth == 0 ? &quor_ofx::g_plugin : nullptr;
}
