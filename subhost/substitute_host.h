// A stand-in for the compositing host: loads the plug-in file, finds `main`
// and plays the host's part in every command, with frames of its own.
// Standard library only, so the Windows test program can use it too.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>
#include "host/ae_host.h"

namespace subhost {

// A host frame: 4 bytes per pixel (alpha, red, green, blue), rows of
// `rowPixels` pixel slots of which the first `width` are visible.
struct Frame {
    int32_t width = 0;
    int32_t height = 0;
    int32_t rowPixels = 0;
    std::vector<uint8_t> bytes;   // rowPixels × height × 4, zero-filled

    Frame() = default;
    Frame(int32_t width, int32_t height, int32_t rowPadPixels = 0);
    uint8_t* Pixel(int32_t x, int32_t y) { return bytes.data() + (size_t(y) * rowPixels + x) * 4; }
    const uint8_t* Pixel(int32_t x, int32_t y) const {
        return bytes.data() + (size_t(y) * rowPixels + x) * 4;
    }
    PF_LayerDef Layer();   // points into `bytes`; data null for an empty frame
    // Whether the fields describe the bytes, as a host's frame must: sizes
    // not negative, rows at least `width` pixel slots long and within the
    // host's 32-bit row bytes, and `bytes` holding every row. Otherwise
    // false with the reason.
    bool Valid(std::string* why) const;
};

// One checkout or check-in as the host saw it, in call order.
struct CheckoutEvent {
    bool checkin = false;
    int index = -1;           // parameter index (-1: a check-in the host did not hand out)
    int32_t time = 0;         // what the plug-in asked for (checkouts only)
    int32_t timeStep = 0;
    uint32_t timeScale = 0;
    PF_Err result = 0;
};

class SubstituteHost {
public:
    SubstituteHost();
    // Sends sequence and global set-down if needed. The plug-in file stays
    // mapped (its worker threads may outlive the commands).
    ~SubstituteHost();
    SubstituteHost(const SubstituteHost&) = delete;
    SubstituteHost& operator=(const SubstituteHost&) = delete;

    // Loads the plug-in file and finds `main`. On failure returns false and
    // says why in *error.
    bool Load(const std::string& path, std::string* error);
    bool Loaded() const;

    // Commands. Each returns what `main` returned.
    PF_Err About(std::string* text);
    PF_Err GlobalSetup();
    PF_Err ParamsSetup();          // keeps the definitions add_param receives
    PF_Err SequenceSetup();
    PF_Err SequenceResetup();
    PF_Err SequenceFlatten();
    PF_Err SequenceSetdown();
    PF_Err GlobalSetdown();
    // Any command number but the render (which needs a frame: Render()),
    // no extra set-up.
    PF_Err Command(PF_Cmd cmd);
    // Global, parameter and sequence set-up in order; false on any failure.
    bool StartSequence(std::string* error);

    // The registered parameters; index 0 is the effect's own layer, 1 … 40
    // the plug-in's own in registration order. Values are the defaults
    // until changed through Param().
    int ParamCount() const;
    const PF_ParamDef& Definition(int index) const;   // as registered
    PF_ParamDef& Param(int index);                    // current value
    // Index of a parameter by its name, or -1.
    int FindParam(const std::string& name) const;
    void ResetParams();   // every value back to its registered default

    // Layers: 0 the effect's own layer, 1 "Background", 2 "Key In" (or any
    // layer parameter index). nullptr: no layer chosen. Not owned: a frame
    // must live while frames are rendered with it.
    void SetLayer(int index, Frame* frame);

    void SetQuality(int32_t quality);   // 1 = high
    void SetDownsample(int32_t numX, uint32_t denX, int32_t numY, uint32_t denY);
    void SetTime(int32_t currentTime, int32_t timeStep, uint32_t timeScale);

    // Makes the checkout of a parameter fail with `error` (0: stop failing).
    void FailCheckout(int index, PF_Err error);
    // Makes add_param fail with `error` from the n-th call on (0-based; error 0: never).
    void FailAddParam(int callIndex, PF_Err error);

    // One render into `output`, which must outlive the call. A malformed
    // output or layer frame (Frame::Valid) is refused as a host would: the
    // plug-in is not called, the result is PF_Err_BAD_CALLBACK_PARAM and
    // Message() says which frame and why.
    PF_Err Render(Frame& output);

    // What the last command left.
    const std::string& Message() const;  // return_msg
    int32_t OutFlags() const;
    void ClearOutFlags();
    int32_t OutNumParams() const;
    uint32_t MyVersion() const;
    uint32_t FlatSequenceSize() const;
    // The sequence record the plug-in handed over (nullptr when none).
    const uint8_t* SequenceData() const;
    // Overwrites the record's bytes with `size` bytes, as a host does when it
    // restores a project's flattened sequence data. False when there is no
    // record or `size` differs from the flat size the plug-in announced.
    bool RestoreSequenceData(const uint8_t* bytes, size_t size);
    void* SequenceHandle() const;

    // Checkouts not yet checked in.
    int OutstandingCheckouts() const;
    int TotalCheckouts() const;
    // Check-ins of a definition that no outstanding checkout handed out.
    int BadCheckins() const;
    const std::vector<CheckoutEvent>& CheckoutEvents() const;
    void ClearCheckoutEvents();

    // The out flags every command starts with (the host's own bits; default 0).
    void SetHostOutFlags(int32_t flags);
    // Makes utils->copy fail with `error` (0: stop failing); copies made so far.
    void FailCopy(PF_Err error);
    int CopyCount() const;

    // Low level, for tests of the dispatch: the in_data the host would send
    // now, and one call of `main` with caller-made records and the current
    // parameter values. Nothing of the host's state follows from the call.
    PF_InData HostInData();
    PF_Err Call(PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data, PF_LayerDef* output);

private:
    struct State;
    std::unique_ptr<State> m_state;
};

}  // namespace subhost
