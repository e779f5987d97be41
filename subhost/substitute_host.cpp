// The substitute host: loads the plug-in file, keeps the parameters it
// registers, and sends it commands with records and callbacks of its own.
#include "subhost/substitute_host.h"

#include <algorithm>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <memory>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace subhost {

namespace {

// The host's limits on the texts it hands out.
constexpr size_t kMessageBytes = PF_MAX_EFFECT_MSG_LEN + 1;      // return_msg
constexpr size_t kNameBytes = PF_MAX_EFFECT_PARAM_NAME_LEN + 1;  // PF_ParamDef::name

// Length of a text in a fixed buffer that may lack its terminator.
size_t BoundedLength(const char* text, size_t capacity) {
    // A buffer filled to its end without a terminator counts as text throughout, so nothing past
    // it is read.
    const void* end = std::memchr(text, '\0', capacity);
    return end ? size_t(static_cast<const char*>(end) - text) : capacity;
}

void* OpenLibrary(const std::string& path, std::string* error) {
#ifdef _WIN32
    HMODULE module = LoadLibraryA(path.c_str());
    if (!module && error) *error = "LoadLibrary failed for " + path + " (error " +
                                   std::to_string(GetLastError()) + ")";
    return reinterpret_cast<void*>(module);
#else
    // RTLD_NOW makes an unresolved symbol fail here instead of in the middle of a render;
    // RTLD_LOCAL keeps the plug-in's symbols, `main` among them, from serving libraries loaded
    // later.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle && error) {
        // dlerror may return null, which must not be assigned to a string.
        const char* why = dlerror();
        *error = why ? why : ("dlopen failed for " + path);
    }
    return handle;
#endif
}

void* FindSymbol(void* library, const char* name) {
#ifdef _WIN32
    return reinterpret_cast<void*>(GetProcAddress(reinterpret_cast<HMODULE>(library), name));
#else
    return dlsym(library, name);
#endif
}

// The plug-in's worker threads outlive the render that started them and end
// at global set-down. A plug-in that rendered without a global set-down
// after it stays mapped until the process ends, as it would in the host,
// because unmapping its code under live threads would crash them.
void CloseLibrary(void* library, bool release) {
    if (!release) return;
#ifdef _WIN32
    FreeLibrary(reinterpret_cast<HMODULE>(library));
#else
    dlclose(library);
#endif
}

}  // namespace

// Negative sizes and padding count as zero. A frame 3 wide and 2 high with 1 pad pixel has 4 slots
// a row and 4 * 2 * 4 = 32 zero bytes. `bytes` is sized from rowPixels and height, so both must be
// declared before it in the class.
Frame::Frame(int32_t frameWidth, int32_t frameHeight, int32_t rowPadPixels)
    : width(std::max(frameWidth, 0)),
      height(std::max(frameHeight, 0)),
      rowPixels(std::max(frameWidth, 0) + std::max(rowPadPixels, 0)),
      bytes(size_t(rowPixels) * size_t(height) * 4, 0) {}

// The result is a view, not a copy: the plug-in writes straight into `bytes`, so the frame must
// outlive the view and `bytes` must not be resized meanwhile. The row length is computed in 32
// bits, which is why Render calls Valid on its frames first.
PF_LayerDef Frame::Layer() {
    PF_LayerDef layer{};
    layer.data = bytes.empty() ? nullptr : reinterpret_cast<PF_Pixel*>(bytes.data());
    layer.rowbytes = rowPixels * 4;
    layer.width = width;
    layer.height = height;
    return layer;
}

bool Frame::Valid(std::string* why) const {
    auto refuse = [why](const std::string& reason) {
        if (why) *why = reason;
        return false;
    };
    if (width < 0 || height < 0 || rowPixels < 0) return refuse("a negative size");
    if (rowPixels < width)
        return refuse("rows of " + std::to_string(rowPixels) + " pixel slots for a width of " +
                      std::to_string(width));
    // Widened before multiplying, so the test itself cannot overflow: 536870911 slots give
    // 2147483644 bytes and pass, one slot more gives 2147483648 and is refused.
    if (int64_t(rowPixels) * 4 > INT32_MAX) return refuse("rows too long for the row bytes");
    // A buffer larger than needed is accepted; a shorter one would let rows run past its end.
    const uint64_t needed = uint64_t(rowPixels) * uint64_t(height) * 4;
    if (bytes.size() < needed)
        return refuse(std::to_string(bytes.size()) + " bytes for " + std::to_string(needed));
    return true;
}

// Everything the host knows, in one object whose address goes to the plug-in as effect_ref. The
// callbacks are static functions, as the plug-in's interface wants plain function pointers, and
// get back to the object through From. Commands go through Send, which builds the input record,
// and Call, which lays out the parameter array; the callbacks run while that call is still in
// progress and change this same state.
struct SubstituteHost::State {
    void* library = nullptr;
    PF_EntryPoint entry = nullptr;

    PF_UtilCallbacks utils{};
    PF_OutData out{};             // what the last command left
    std::string message;          // its return_msg
    int32_t hostOutFlags = 0;
    void* sequence = nullptr;     // the plug-in's sequence record
    bool globalSetUp = false;
    bool threadsMayRun = false;   // rendered since the last global set-down

    // Index 0 is the effect's own layer; the rest as add_param received them.
    std::vector<PF_ParamDef> definitions;
    // Current values, index for index with `definitions`. The two must keep the same length:
    // num_params is taken from one and the array passed to the plug-in from the other.
    std::vector<PF_ParamDef> values;
    // A deque does not move its elements when it grows at the end, so the pointers KeepText gave
    // out stay good; a vector could move short strings along with their characters.
    std::deque<std::string> texts;   // deep copies of choice lists and labels
    // Frames belong to the caller. A null entry means the same as no entry.
    std::map<int, Frame*> layers;

    int32_t quality = 1;
    PF_RationalScale downsampleX{1, 1};
    PF_RationalScale downsampleY{1, 1};
    int32_t currentTime = 0;
    int32_t timeStep = 1;
    uint32_t timeScale = 1;

    // Errors to return on purpose, by parameter index, in place of a checkout.
    std::map<int, PF_Err> failCheckout;
    // Counted from 0 within one parameter set-up; this call and the later ones fail. A negative
    // value or a zero error turns it off.
    int failAddParamFrom = -1;
    PF_Err failAddParamError = 0;
    int addParamCalls = 0;
    PF_Err failCopyError = 0;
    int copies = 0;

    // Outstanding checkouts: the plug-in's definition address and the index.
    std::vector<std::pair<const PF_ParamDef*, int>> outstanding;
    int totalCheckouts = 0;
    int badCheckins = 0;
    std::vector<CheckoutEvent> events;

    static State* From(PF_ProgPtr ref) { return static_cast<State*>(ref); }

    PF_ParamDef InputLayerDefinition() {
        PF_ParamDef def{};
        def.param_type = PF_Param_LAYER;
        return def;
    }

    void ResetDefinitions() {
        // Entry 0 exists from here on, which Call relies on when it writes passed[0].
        definitions.assign(1, InputLayerDefinition());
        values = definitions;
        // Dropped last, when no definition or value points into them any more.
        texts.clear();
    }

    const char* KeepText(const char* text) {
        if (!text) return nullptr;
        texts.emplace_back(text);
        return texts.back().c_str();
    }

    PF_LayerDef LayerOf(int index) {
        auto it = layers.find(index);
        if (it == layers.end() || !it->second) return PF_LayerDef{};
        return it->second->Layer();
    }

    // Built afresh for each command, so changes to time, quality or scale reach the plug-in with
    // the next one. The sequence pointer is the one the last command sent through Send left.
    PF_InData InData() {
        PF_InData in{};
        in.inter.add_param = &AddParam;
        in.inter.checkout_param = &CheckoutParam;
        in.inter.checkin_param = &CheckinParam;
        in.utils = &utils;
        in.effect_ref = this;
        in.quality = quality;
        // Counts the effect's own layer, so it is 1 while a parameter set-up begins.
        in.num_params = int32_t(definitions.size());
        in.current_time = currentTime;
        in.time_step = timeStep;
        in.time_scale = timeScale;
        in.downsample_x = downsampleX;
        in.downsample_y = downsampleY;
        in.sequence_data = sequence;
        return in;
    }

    // One call of `main` with the current parameter values; at render
    // params[0] carries the effect's own layer (other commands get no frame,
    // so a layer need only live while frames are rendered). The plug-in gets
    // copies, so it cannot change the host's values.
    PF_Err Call(PF_Cmd cmd, PF_InData* in, PF_OutData* outData, PF_LayerDef* output) {
        // The copy is shallow: choice lists and labels still point into `texts`. It must not be
        // resized once the pointers below are taken.
        std::vector<PF_ParamDef> passed = values;
        if (cmd == PF_Cmd_RENDER) passed[0].u.ld = LayerOf(0);
        std::vector<PF_ParamDef*> pointers(passed.size());
        for (size_t i = 0; i < passed.size(); ++i) pointers[i] = &passed[i];
        return entry(cmd, in, outData, pointers.data(), output, nullptr);
    }

    // A command as the host sends it: fresh message and flags, the sequence
    // record handed in and taken back.
    PF_Err Send(PF_Cmd cmd, PF_LayerDef* output) {
        if (!entry) return PF_Err_BAD_CALLBACK_PARAM;
        PF_InData in = InData();
        // `out` lives on between commands and just these three fields are refreshed. The version,
        // parameter count and flat sequence size a plug-in gave earlier stay readable, and
        // RestoreSequenceData depends on that size.
        std::memset(out.return_msg, 0, sizeof out.return_msg);
        out.out_flags = hostOutFlags;
        out.sequence_data = sequence;
        PF_Err err = Call(cmd, &in, &out, output);
        // Taken back even after an error, since the plug-in may have replaced or released the
        // record before failing.
        sequence = out.sequence_data;
        message.assign(out.return_msg, BoundedLength(out.return_msg, kMessageBytes));
        return err;
    }

    // --- callbacks ---

    static PF_Err AddParam(PF_ProgPtr ref, PF_ParamIndex index, PF_ParamDef* def) {
        State* s = From(ref);
        // Counted before any check, so refused calls count too: with FailAddParam(2, e), calls 0
        // and 1 go through and call 2 is the first to fail.
        int call = s->addParamCalls++;
        if (s->failAddParamError != 0 && s->failAddParamFrom >= 0 && call >= s->failAddParamFrom)
            return s->failAddParamError;
        // The one index accepted is -1, which appends at the end.
        if (!def || index != -1) return PF_Err_BAD_CALLBACK_PARAM;
        PF_ParamDef kept = *def;
        // A name may fill its array without a terminator; ending it here lets later readers treat
        // it as a C string.
        kept.name[kNameBytes - 1] = '\0';
        // The plug-in's text need not outlive this call. The definition and the value share the
        // kept copy, so it must last until ResetDefinitions replaces both.
        if (kept.param_type == PF_Param_POPUP) kept.u.pd.namesptr = s->KeepText(def->u.pd.namesptr);
        if (kept.param_type == PF_Param_CHECKBOX) kept.u.bd.nameptr = s->KeepText(def->u.bd.nameptr);
        s->definitions.push_back(kept);
        s->values.push_back(kept);
        return PF_Err_NONE;
    }

    // Answers with the current value whatever time is asked for; the time goes just into the
    // event. Bad arguments are tested first, then a failure set by FailCheckout, and the event is
    // recorded in each case. Failed checkouts are not added to the outstanding list, so they need
    // no check-in.
    static PF_Err CheckoutParam(PF_ProgPtr ref, PF_ParamIndex index, int32_t what_time,
                                int32_t time_step, uint32_t time_scale, PF_ParamDef* param) {
        State* s = From(ref);
        CheckoutEvent event;
        event.index = index;
        event.time = what_time;
        event.timeStep = time_step;
        event.timeScale = time_scale;
        if (!param || index < 0 || size_t(index) >= s->values.size()) {
            event.result = PF_Err_BAD_CALLBACK_PARAM;
        } else {
            auto fail = s->failCheckout.find(index);
            if (fail != s->failCheckout.end()) event.result = fail->second;
        }
        if (event.result == PF_Err_NONE) {
            *param = s->values[size_t(index)];
            // The frame is looked up at checkout, not stored in the values, so SetLayer takes
            // effect without touching parameters. A layer without a frame comes back zeroed, with
            // null data and no size.
            if (param->param_type == PF_Param_LAYER) param->u.ld = s->LayerOf(index);
            s->outstanding.emplace_back(param, index);
            ++s->totalCheckouts;
        }
        s->events.push_back(event);
        return event.result;
    }

    static PF_Err CheckinParam(PF_ProgPtr ref, PF_ParamDef* param) {
        State* s = From(ref);
        CheckoutEvent event;
        event.checkin = true;
        // Checkouts are matched by the address of the plug-in's definition, so checking in a copy
        // of it counts as a bad check-in. If one address was checked out twice, the older entry
        // goes first.
        auto it = std::find_if(s->outstanding.begin(), s->outstanding.end(),
                               [param](const auto& entry) { return entry.first == param; });
        if (it == s->outstanding.end()) {
            ++s->badCheckins;
            event.result = PF_Err_BAD_CALLBACK_PARAM;
        } else {
            event.index = it->second;
            s->outstanding.erase(it);
        }
        s->events.push_back(event);
        return event.result;
    }

    // Copies the overlap of the two frames' visible areas, top-left aligned,
    // all four bytes of every pixel.
    static PF_Err CopyFrame(PF_ProgPtr ref, PF_EffectWorld* src, PF_EffectWorld* dst, PF_Rect*,
                            PF_Rect*) {
        State* s = From(ref);
        // The failure asked for by FailCopy comes before the argument checks, so it applies to any
        // call.
        if (s->failCopyError != 0) return s->failCopyError;
        if (!src || !dst || !src->data || !dst->data) return PF_Err_BAD_CALLBACK_PARAM;
        // Rows shorter than the width they claim would be copied past their end.
        for (const PF_EffectWorld* world : {src, dst})
            if (world->width < 0 || world->height < 0 || world->rowbytes / 4 < world->width)
                return PF_Err_BAD_CALLBACK_PARAM;
        // Counts calls that passed the checks, including those whose overlap turns out empty.
        ++s->copies;
        int32_t width = std::min(src->width, dst->width);
        int32_t height = std::min(src->height, dst->height);
        if (width <= 0 || height <= 0) return PF_Err_NONE;
        const uint8_t* from = reinterpret_cast<const uint8_t*>(src->data);
        uint8_t* to = reinterpret_cast<uint8_t*>(dst->data);
        // Row by row, because the two frames may have different row lengths. With a width of 3 and
        // 16 row bytes, 12 bytes are copied and the 4 of padding stay as they were. The rectangles
        // are ignored.
        for (int32_t y = 0; y < height; ++y)
            std::memmove(to + size_t(y) * size_t(dst->rowbytes),
                         from + size_t(y) * size_t(src->rowbytes), size_t(width) * 4);
        return PF_Err_NONE;
    }

    // The buffer's size isn't passed in, so the message limit is assumed. Longer text is cut, but
    // the return value is the length it would have had uncut, as with vsnprintf.
    static int32_t Sprintf(PF_ProgPtr, char* buffer, const char* format, ...) {
        if (!buffer || !format) return 0;
        va_list args;
        va_start(args, format);
        int written = std::vsnprintf(buffer, kMessageBytes, format, args);
        va_end(args);
        return written;
    }

    // Limited to the size of a parameter name, terminator included; longer text is cut and a null
    // source writes an empty string.
    static char* Strcpy(PF_ProgPtr, char* dest, const char* src) {
        if (!dest) return dest;
        if (!src) src = "";
        size_t length = std::min(std::strlen(src), kNameBytes - 1);
        std::memcpy(dest, src, length);
        dest[length] = '\0';
        return dest;
    }
};

SubstituteHost::SubstituteHost() : m_state(new State) {
    m_state->utils.copy = &State::CopyFrame;
    m_state->utils.ansi.sprintf = &State::Sprintf;
    m_state->utils.ansi.strcpy = &State::Strcpy;
    m_state->ResetDefinitions();
}

// Takes down in the reverse order of set-up, and unmaps the library last because both set-downs
// run its code. GlobalSetdown clears threadsMayRun, so a host that was set up and rendered still
// releases its library here.
SubstituteHost::~SubstituteHost() {
    m_state->layers.clear();   // the caller's frames may be gone already
    if (m_state->entry) {
        if (m_state->sequence) SequenceSetdown();
        if (m_state->globalSetUp) GlobalSetdown();
    }
    if (m_state->library) CloseLibrary(m_state->library, !m_state->threadsMayRun);
}

// The state changes only once both the library and its entry point are found, so after a failed
// load another path can be tried.
bool SubstituteHost::Load(const std::string& path, std::string* error) {
    if (m_state->library) {
        if (error) *error = "a plug-in is already loaded";
        return false;
    }
    void* library = OpenLibrary(path, error);
    if (!library) return false;
    void* entry = FindSymbol(library, "main");
    if (!entry) {
        if (error) *error = "no entry point `main` in " + path;
        // Nothing of the plug-in has rendered yet, so no worker threads stand in the way of
        // unmapping.
        CloseLibrary(library, true);
        return false;
    }
    m_state->library = library;
    m_state->entry = reinterpret_cast<PF_EntryPoint>(entry);
    return true;
}

bool SubstituteHost::Loaded() const { return m_state->entry != nullptr; }

PF_Err SubstituteHost::About(std::string* text) {
    PF_Err err = m_state->Send(PF_Cmd_ABOUT, nullptr);
    if (text) *text = m_state->message;
    return err;
}

PF_Err SubstituteHost::GlobalSetup() {
    PF_Err err = m_state->Send(PF_Cmd_GLOBAL_SETUP, nullptr);
    // Set on success alone: the destructor sends no global set-down after a failed set-up.
    if (err == PF_Err_NONE) m_state->globalSetUp = true;
    return err;
}

PF_Err SubstituteHost::ParamsSetup() {
    // Cleared first, because AddParam appends; a second set-up would otherwise register each
    // parameter twice. Current values are lost with it, and so are references obtained from Param.
    m_state->ResetDefinitions();
    m_state->addParamCalls = 0;
    return m_state->Send(PF_Cmd_PARAMS_SETUP, nullptr);
}

PF_Err SubstituteHost::SequenceSetup() { return m_state->Send(PF_Cmd_SEQUENCE_SETUP, nullptr); }
PF_Err SubstituteHost::SequenceResetup() { return m_state->Send(PF_Cmd_SEQUENCE_RESETUP, nullptr); }
PF_Err SubstituteHost::SequenceFlatten() { return m_state->Send(PF_Cmd_SEQUENCE_FLATTEN, nullptr); }
PF_Err SubstituteHost::SequenceSetdown() { return m_state->Send(PF_Cmd_SEQUENCE_SETDOWN, nullptr); }

PF_Err SubstituteHost::GlobalSetdown() {
    PF_Err err = m_state->Send(PF_Cmd_GLOBAL_SETDOWN, nullptr);
    // Both flags are cleared whatever the plug-in returned, so the destructor does not send the
    // set-down again.
    m_state->globalSetUp = false;
    m_state->threadsMayRun = false;
    return err;
}

// Sends the bare command without the bookkeeping of the named methods: a global set-up sent this
// way is not noted for the destructor, and a parameter set-up adds to the existing definitions.
PF_Err SubstituteHost::Command(PF_Cmd cmd) {
    if (cmd == PF_Cmd_RENDER) return PF_Err_BAD_CALLBACK_PARAM;   // needs a frame: Render()
    return m_state->Send(cmd, nullptr);
}

// Runs the three set-ups in the order the plug-in needs and stops at the first failure. Steps
// already done are not undone here; the destructor takes them down.
bool SubstituteHost::StartSequence(std::string* error) {
    struct Step {
        const char* what;
        PF_Err (SubstituteHost::*run)();
    };
    const Step steps[] = {{"global set-up", &SubstituteHost::GlobalSetup},
                          {"parameter set-up", &SubstituteHost::ParamsSetup},
                          {"sequence set-up", &SubstituteHost::SequenceSetup}};
    if (!Loaded()) {
        if (error) *error = "no plug-in loaded";
        return false;
    }
    for (const Step& step : steps) {
        PF_Err err = (this->*step.run)();
        if (err != PF_Err_NONE) {
            if (error) *error = std::string(step.what) + " failed with error " + std::to_string(err);
            return false;
        }
    }
    // A plug-in can report success and still leave no record, which the error code alone would not
    // show.
    if (!m_state->sequence) {
        if (error) *error = "sequence set-up gave no sequence record";
        return false;
    }
    return true;
}

int SubstituteHost::ParamCount() const { return int(m_state->definitions.size()); }

const PF_ParamDef& SubstituteHost::Definition(int index) const {
    static const PF_ParamDef none{};
    if (index < 0 || index >= ParamCount()) return none;
    return m_state->definitions[size_t(index)];
}

// An index out of range gives a shared scratch definition, blanked at each such call, so writes to
// it reach no parameter. A valid index gives a reference into `values`, which the next ParamsSetup
// invalidates.
PF_ParamDef& SubstituteHost::Param(int index) {
    static PF_ParamDef scratch;
    if (index < 0 || index >= ParamCount()) {
        scratch = PF_ParamDef{};
        return scratch;
    }
    return m_state->values[size_t(index)];
}

// Exact, case-sensitive match; the first of several equal names wins and -1 means none. The search
// starts at 1 because the effect's own layer is not a registered parameter.
int SubstituteHost::FindParam(const std::string& name) const {
    for (int i = 1; i < ParamCount(); ++i) {
        const char* candidate = m_state->definitions[size_t(i)].name;
        if (name == std::string(candidate, BoundedLength(candidate, kNameBytes))) return i;
    }
    return -1;
}

void SubstituteHost::ResetParams() { m_state->values = m_state->definitions; }

// Keeps the pointer, not the pixels: the frame must live until it is replaced or the last render
// is done. The index is that of the parameter, 0 being the effect's own layer.
void SubstituteHost::SetLayer(int index, Frame* frame) { m_state->layers[index] = frame; }

void SubstituteHost::SetQuality(int32_t quality) { m_state->quality = quality; }

void SubstituteHost::SetDownsample(int32_t numX, uint32_t denX, int32_t numY, uint32_t denY) {
    m_state->downsampleX = PF_RationalScale{numX, denX};
    m_state->downsampleY = PF_RationalScale{numY, denY};
}

// Time and step count units of 1/timeScale second: 48, 1, 24 is two seconds in, with a frame
// lasting 1/24 second.
void SubstituteHost::SetTime(int32_t currentTime, int32_t timeStep, uint32_t timeScale) {
    m_state->currentTime = currentTime;
    m_state->timeStep = timeStep;
    m_state->timeScale = timeScale;
}

void SubstituteHost::FailCheckout(int index, PF_Err error) {
    if (error == PF_Err_NONE)
        m_state->failCheckout.erase(index);
    else
        m_state->failCheckout[index] = error;
}

void SubstituteHost::FailAddParam(int callIndex, PF_Err error) {
    m_state->failAddParamFrom = callIndex;
    m_state->failAddParamError = error;
}

// Checks the output and every layer before the plug-in sees them, since it works through raw
// pointers and row lengths. A refusal here sends no command: the message is replaced, but the out
// flags stay those of the command before, so test the result first.
PF_Err SubstituteHost::Render(Frame& output) {
    std::string why;
    if (!output.Valid(&why)) {
        m_state->message = "the output frame is malformed: " + why;
        return PF_Err_BAD_CALLBACK_PARAM;
    }
    for (const auto& [index, frame] : m_state->layers) {
        if (frame && !frame->Valid(&why)) {
            m_state->message = "the frame of layer " + std::to_string(index) + " is malformed: " + why;
            return PF_Err_BAD_CALLBACK_PARAM;
        }
    }
    PF_LayerDef layer = output.Layer();
    // Set before the command, because even a render that fails may have started worker threads.
    m_state->threadsMayRun = true;
    return m_state->Send(PF_Cmd_RENDER, &layer);
}

const std::string& SubstituteHost::Message() const { return m_state->message; }

int32_t SubstituteHost::OutFlags() const { return m_state->out.out_flags; }
void SubstituteHost::ClearOutFlags() { m_state->out.out_flags = 0; }
int32_t SubstituteHost::OutNumParams() const { return m_state->out.num_params; }
uint32_t SubstituteHost::MyVersion() const { return m_state->out.my_version; }
uint32_t SubstituteHost::FlatSequenceSize() const { return m_state->out.flat_sdata_size; }

const uint8_t* SubstituteHost::SequenceData() const {
    return static_cast<const uint8_t*>(m_state->sequence);
}

void* SubstituteHost::SequenceHandle() const { return m_state->sequence; }

// Overwrites the plug-in's own record in place, so its address stays the same. It needs a started
// sequence and exactly the flat size the plug-in announced; otherwise nothing is written.
bool SubstituteHost::RestoreSequenceData(const uint8_t* bytes, size_t size) {
    if (!m_state->sequence || size != m_state->out.flat_sdata_size) return false;
    std::memcpy(m_state->sequence, bytes, size);
    return true;
}

int SubstituteHost::OutstandingCheckouts() const { return int(m_state->outstanding.size()); }
int SubstituteHost::TotalCheckouts() const { return m_state->totalCheckouts; }
int SubstituteHost::BadCheckins() const { return m_state->badCheckins; }

const std::vector<CheckoutEvent>& SubstituteHost::CheckoutEvents() const {
    return m_state->events;
}

// Empties the log alone; the totals and the outstanding checkouts carry on.
void SubstituteHost::ClearCheckoutEvents() { m_state->events.clear(); }

void SubstituteHost::SetHostOutFlags(int32_t flags) { m_state->hostOutFlags = flags; }

void SubstituteHost::FailCopy(PF_Err error) { m_state->failCopyError = error; }
int SubstituteHost::CopyCount() const { return m_state->copies; }

// A snapshot for use with Call: later changes to time, quality or the sequence do not reach it,
// while its effect_ref still leads to this host's live state.
PF_InData SubstituteHost::HostInData() { return m_state->InData(); }

// Passes the caller's own records straight through. Unlike Send it clears no message or flags, and
// it neither takes back the sequence pointer nor updates Message and OutFlags, so the caller reads
// the results from out_data.
PF_Err SubstituteHost::Call(PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data,
                            PF_LayerDef* output) {
    if (!m_state->entry) return PF_Err_BAD_CALLBACK_PARAM;
    return m_state->Call(cmd, in_data, out_data, output);
}

}  // namespace subhost
