/*
 * Hands one frame's layers and time to the host, renders with the parameter values already set
 * there, and sorts the outcome into a frame, an error or a message.
 */
#include "subhost/frame_render.h"

namespace subhost {

FrameResult RenderFrame(SubstituteHost& host, const FrameLayers& layers, int32_t frameNumber,
                        Frame& output, std::string* error) {
    // Null layers are passed on too, replacing any left from the frame before.
    host.SetLayer(1, layers.bg);
    host.SetLayer(2, layers.keyIn);
    host.SetLayer(0, layers.fg);
    host.SetTime(frameNumber, 1, 24);
    host.ClearOutFlags();
    const PF_Err result = host.Render(output);
    if (result != PF_Err_NONE) {
        *error = "the plug-in's render failed with error " + std::to_string(result);
        return FrameResult::kFailed;
    }
    if (host.OutFlags() & PF_OutFlag_DISPLAY_ERROR_MESSAGE) {
        *error = host.Message();
        if (error->empty()) *error = "the plug-in reports an error without a message";
        return FrameResult::kReported;
    }
    return FrameResult::kRendered;
}

}  // namespace subhost
