// One frame through the plug-in's render, sent the same way by every product
// that keys frames with the plug-in file (quor render, the frei0r plug-in).
#pragma once
#include <cstdint>
#include <string>

#include "subhost/substitute_host.h"

namespace subhost {

// The frames of one render. Not owned; each must live through the call.
struct FrameLayers {
    Frame* fg = nullptr;      // the effect's own layer
    Frame* bg = nullptr;      // "Background"; nullptr: no layer chosen
    Frame* keyIn = nullptr;   // "Key In"; nullptr: no layer chosen
};

enum class FrameResult {
    kRendered,   // `output` holds the frame
    kFailed,     // the render returned an error
    kReported,   // the plug-in reported a message instead of a frame
};

// Sets the layers and the time (frame `frameNumber`, one frame long at 24
// per second), clears the out flags and renders into `output` with the
// host's current parameter values. On kFailed and kReported *error says why
// (the plug-in's own message for kReported).
FrameResult RenderFrame(SubstituteHost& host, const FrameLayers& layers, int32_t frameNumber,
                        Frame& output, std::string* error);

}  // namespace subhost
