// The render command: checks out the Background and Key In layers, serves the
// two copy views, and for every other view lays images over the host's
// frames, builds a keyer engine for this frame and runs the view's operation.
#include "render/render_driver.h"

#include <new>

#include "host/param_index.h"
#include "imaging/dispatch.h"
#include "imaging/image.h"
#include "platform/rect.h"
#include "render/keyer.h"
#include "render/settings_transfer.h"

namespace {

const char kNoBackgroundMessage[] = "You first have to select the background layer!";
const char kSizeMessage[] = "FG, BG and optional KeyIn must have the same size!";
const char kNoRatioMapMessage[] = "Not enough memory for Smooth BG Shadow!";
// When the images of a frame cannot be created the output is left as the
// host gave it; the message keeps the host from taking it for a render.
const char kNoImagesMessage[] =
    "Quor cannot create its images for this frame (at most 65535 x 65535 pixels, memory "
    "permitting)!";

// Outputs up to this width are thumbnails: no crop, and the Background view
// shows the effect's own layer.
constexpr int32_t kSmallWidth = 120;

// Sequence record bytes: the chroma colour last refined and its refined
// colour, each as blue, green, red.
constexpr int kPickedBlue = 8, kPickedGreen = 9, kPickedRed = 10;
constexpr int kRefinedBlue = 11, kRefinedGreen = 12, kRefinedRed = 13;

// What the driver derives from the host's data at the start of a frame.
struct FrameInfo {
    int32_t stride;   // output pixel slots per row
    int32_t width;    // visible output width W
    int32_t height;   // output height H
    bool small;
    bool bgPresent;
    bool keyInPresent;
};

uint8_t* Bytes(const PF_LayerDef& layer) { return reinterpret_cast<uint8_t*>(layer.data); }
uint32_t RowPixels(const PF_LayerDef& layer) { return uint32_t(layer.rowbytes / 4); }

// Width and height each as unsigned 16-bit numbers, multiplied in full.
uint32_t Area(const CImageBaseClass& image) {
    return uint32_t(uint16_t(image.Width())) * uint32_t(image.Height());
}

// The crop rectangle: the integer part of "Crop Position" and "Crop Size"
// scaled by the downsample factor, clipped on the right and bottom only.
RECT CropRectangle(const PF_InData* in_data, PF_ParamDef* params[], const FrameInfo& frame) {
    const int32_t x = params[kParamCropPosition]->u.td.x_value >> 16;
    const int32_t y = params[kParamCropPosition]->u.td.y_value >> 16;
    const int32_t size = params[kParamCropSize]->u.sd.value;
    // The product wraps as a 32-bit integer and is divided as an unsigned
    // one; a zero denominator is taken as 1 rather than trapping.
    auto scaled = [size](const PF_RationalScale& scale) {
        const uint32_t product = uint32_t(size) * uint32_t(scale.num);
        return int32_t(product / (scale.den ? scale.den : 1u));
    };
    const int64_t right = int64_t(x) + scaled(in_data->downsample_x);
    const int64_t bottom = int64_t(y) + scaled(in_data->downsample_y);
    RECT rect;
    SetRect(&rect, x, y, right >= frame.width ? frame.width : int32_t(right),
            bottom >= frame.height ? frame.height : int32_t(bottom));
    return rect;
}

// Key Out mode: only "Composite" writes a matte into the output alpha.
int32_t KeyOutMode(int32_t show, int32_t keyOutChoice) {
    if (show != kShowComposite) return 3;
    switch (keyOutChoice) {
        case 2: return 0;   // "KeyIn plus FG"
        case 3: return 1;   // "KeyIn minus FG"
        case 4: return 2;   // "FG minus KeyIn"
        default: return 3;  // "None" and anything unknown
    }
}

// Gives the six images their pixels. False when one of them cannot be made
// (an owned plane that cannot be allocated, or a frame the image cannot
// describe); the engine must then not run.
bool SetUpImages(PF_ParamDef* params[], const PF_LayerDef& output, const PF_LayerDef& background,
                 const PF_LayerDef& keyInLayer, const FrameInfo& frame, bool zeroMatte,
                 CImageBaseClass& fg, CImageBaseClass& bg, CImageBaseClass& out,
                 CImageBaseClass& keyIn, CImageBaseClass& outAlpha, CImageBaseClass& matte) {
    const PF_LayerDef& input = params[kParamInputLayer]->u.ld;
    if (!input.data || !output.data) return false;
    const uint32_t stride = uint32_t(frame.stride);
    const uint32_t height = uint32_t(frame.height);
    RECT all, visible;
    SetRect(&all, 0, 0, frame.stride, frame.height);
    SetRect(&visible, 0, 0, frame.width, frame.height);
    const uint8_t full = 255;
    const uint8_t grey[3] = {128, 128, 128};

    if (!fg.Create(RowPixels(input), uint32_t(input.height), 4, Bytes(input))) return false;
    fg.SelectChannels(3, 1);
    fg.SetBlank(0);

    if (!out.Create(stride, height, 4, Bytes(output))) return false;
    if (!outAlpha.Create(stride, height, 4, Bytes(output))) return false;
    out.SelectChannels(3, 1);
    outAlpha.SelectChannels(1, 0);

    if (RowPixels(background) == stride) {
        if (!bg.Create(stride, uint32_t(background.height), 4, Bytes(background))) return false;
        bg.SelectChannels(3, 1);
    } else {
        // Rows of another length cannot be walked in step with the output:
        // key against a mid-grey background instead.
        if (!bg.Create(stride, height, 3, nullptr)) return false;
        bg.SelectChannels(3, 0);
        FillInBands(&bg, all, grey);
    }
    bg.SetBlank(0);

    if (frame.keyInPresent && RowPixels(keyInLayer) == stride) {
        if (!keyIn.Create(stride, uint32_t(keyInLayer.height), 4, Bytes(keyInLayer))) return false;
    } else {
        // Fully keyed-in over the visible area; the invisible rest of each
        // row stays as zero like any other memory a stage can read (owned
        // pixels are created zero-filled).
        if (!keyIn.Create(stride, height, 1, nullptr)) return false;
        FillInBands(&keyIn, visible, &full);
    }
    keyIn.SetBlank(0);
    keyIn.SelectChannels(1, 0);   // an attached Key In layer contributes its alpha

    if (!matte.Create(stride, height, 1, nullptr, zeroMatte)) return false;
    matte.SelectChannels(1, 0);
    // The matte stages read bytes they have not written (outside the crop,
    // beyond the visible width): they start as zero, as owned pixels are
    // created zero-filled; or, for the engine to zero unless its first pass
    // writes them all (CKeyer::matteUnzeroed).
    return true;
}

// Sets up the chroma colour; refines it only when "Chroma Color" differs
// from the colour remembered in the sequence record.
void SetUpChroma(CKeyer& engine, const PF_Pixel& chroma, uint8_t* record) {
    if (record[kPickedBlue] == chroma.blue && record[kPickedGreen] == chroma.green &&
        record[kPickedRed] == chroma.red) {
        engine.SetChromaColour(record[kRefinedBlue], record[kRefinedGreen], record[kRefinedRed], 0);
        return;
    }
    // Whether or not the refinement found the colour, the engine's base
    // colour is what later frames key against.
    engine.SetChromaColour(chroma.blue, chroma.green, chroma.red, 1);
    record[kPickedBlue] = chroma.blue;
    record[kPickedGreen] = chroma.green;
    record[kPickedRed] = chroma.red;
    uint8_t red = 0, green = 0, blue = 0;
    engine.GetChromaBytes(&red, &green, &blue);
    record[kRefinedRed] = red;
    record[kRefinedGreen] = green;
    record[kRefinedBlue] = blue;
}

void InvalidateForCrop(CKeyer& engine) {
    engine.InvalidateMatte();
    engine.InvalidateBackground();
}

void SetUpCrop(CKeyer& engine, bool cropOn, const RECT& rect, CImageBaseClass& out,
               CImageBaseClass& fg) {
    if (!cropOn) {
        if (engine.cropActive == 1) {
            engine.cropActive = 0;
            InvalidateForCrop(engine);
        }
        return;
    }
    if (engine.cropActive == 0) {
        engine.cropActive = 1;
        InvalidateForCrop(engine);
    }
    if (!EqualRect(&engine.cropRect, &rect)) {
        engine.cropRect = rect;
        InvalidateForCrop(engine);
    }
    // Every output pixel outside the crop shows the foreground.
    out.CopyInBands(&fg);
}

// The views that read the smoothed ratio map while "Smooth BG Shadow" is on.
bool ReadsRatioMap(int32_t show, int32_t quality) {
    return show == kShowShadows || show == kShowLights || (show == kShowComposite && quality == 1);
}

// Runs the operation of one view; its result does not reach the host. True
// when the high-quality composite ran and wrote the opaque alpha it was
// asked for.
bool RunView(CKeyer& engine, int32_t show, int32_t quality) {
    switch (show) {
        case kShowSeparFgOnBg:
        case kShowSeparBlackOnGray:
        case kShowSeparBlackOnBg:
        case kShowSeparFgOnBlack:
            engine.separationView = show - kShowSeparFgOnBg;
            engine.ShowSeparation();
            break;
        case kShowTransparency: engine.ShowTransparency(); break;
        case kShowShadows: engine.ShowShadows(); break;
        case kShowLights: engine.ShowLights(); break;
        case kShowColorCorrectedBg: engine.ShowCorrectedBackground(); break;
        case kShowComposite:
            if (quality == 1) return engine.RenderComposite() == 1 && engine.opaqueAlphaColumns > 0;
            engine.QuickComposite();
            break;
        default: break;
    }
    return false;
}

void ReportNoImages(PF_InData* in_data, PF_OutData* out_data) {
    out_data->out_flags |= PF_OutFlag_DISPLAY_ERROR_MESSAGE;
    in_data->utils->ansi.sprintf(in_data->effect_ref, out_data->return_msg, "%s",
                                 kNoImagesMessage);
}

// Everything between checkout and check-in. Images and engine live on this
// frame's stack and are destroyed in reverse order of construction.
PF_Err RenderWithLayers(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[],
                        PF_LayerDef* output, const PF_LayerDef& background,
                        const PF_LayerDef& keyInLayer) {
    FrameInfo frame;
    frame.stride = output->rowbytes / 4;
    frame.width = output->width;
    frame.height = output->height;
    frame.small = frame.width <= kSmallWidth;
    frame.bgPresent = background.data != nullptr;
    frame.keyInPresent = keyInLayer.data != nullptr;

    const int32_t show = params[kParamShow]->u.pd.value;
    PF_LayerDef* input = &params[kParamInputLayer]->u.ld;
    if (show == kShowForeground)
        return in_data->utils->copy(in_data->effect_ref, input, output, nullptr, nullptr);
    if (show == kShowBackground) {
        PF_LayerDef shown = frame.bgPresent && !frame.small ? background : *input;
        return in_data->utils->copy(in_data->effect_ref, &shown, output, nullptr, nullptr);
    }
    if (!frame.bgPresent) {
        in_data->utils->ansi.sprintf(in_data->effect_ref, out_data->return_msg, "%s",
                                     kNoBackgroundMessage);
        out_data->out_flags = PF_OutFlag_DISPLAY_ERROR_MESSAGE;
        return PF_Err_NONE;
    }

    const RECT crop = CropRectangle(in_data, params, frame);

    CImageBaseClass fg, bg, out, keyIn, outAlpha, matte;
    CKeyer engine;

    // Only the high-quality composite is sure to start with the first pass.
    const bool zeroMatte = !(show == kShowComposite && in_data->quality == 1);
    if (!SetUpImages(params, *output, background, keyInLayer, frame, zeroMatte, fg, bg, out,
                     keyIn, outAlpha, matte)) {
        ReportNoImages(in_data, out_data);
        return PF_Err_NONE;
    }

    const uint32_t fgArea = Area(fg);
    if (Area(bg) != fgArea || Area(keyIn) != fgArea) {
        out_data->out_flags |= PF_OutFlag_DISPLAY_ERROR_MESSAGE;
        in_data->utils->ansi.sprintf(in_data->effect_ref, out_data->return_msg, "%s", kSizeMessage);
        return PF_Err_NONE;
    }

    // Refused images (same area, other shape): nothing runs on them.
    if (!engine.Attach(&matte, &outAlpha, &keyIn, &bg, &fg, &out)) return PF_Err_NONE;
    engine.matteUnzeroed = !zeroMatte;
    if (engine.hasKeyIn != int32_t(frame.keyInPresent)) {
        engine.hasKeyIn = frame.keyInPresent;
        engine.InvalidateKeyIn();
    }

    SetUpChroma(engine, params[kParamChromaColor]->u.cd.value,
                static_cast<uint8_t*>(in_data->sequence_data));

    const int32_t mode = KeyOutMode(show, params[kParamKeyOut]->u.pd.value);
    engine.SetKeyOutMode(mode);

    TransferSettings(&engine, in_data, params, frame.width, &background);

    // Without memory for the ratio map the engine leaves the smoothing off.
    // A view that reads the map would then show unsmoothed shadows and lights
    // as if smoothed: say so instead and leave the output as it is.
    if (params[kParamSmoothBgShadow]->u.bd.value && !engine.smoothShadow &&
        ReadsRatioMap(show, in_data->quality)) {
        out_data->out_flags |= PF_OutFlag_DISPLAY_ERROR_MESSAGE;
        in_data->utils->ansi.sprintf(in_data->effect_ref, out_data->return_msg, "%s",
                                     kNoRatioMapMessage);
        return PF_Err_NONE;
    }

    SetUpCrop(engine, !frame.small && params[kParamCrop]->u.bd.value != 0, crop, out, fg);

    // Without Key Out the output alpha is opaque over the visible area: the
    // high-quality composite over the whole frame writes it with the colours.
    if (mode == 3 && show == kShowComposite && in_data->quality == 1 && !engine.cropActive)
        engine.opaqueAlphaColumns = frame.width;
    const bool alphaWritten = RunView(engine, show, in_data->quality);

    if (mode == 3 && !alphaWritten) {
        const uint8_t opaque = 255;
        RECT visible;
        SetRect(&visible, 0, 0, frame.width, frame.height);
        FillInBands(&outAlpha, visible, &opaque);
    }
    return PF_Err_NONE;
}

}  // namespace

PF_Err Render(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[],
              PF_LayerDef* output) {
    if (!in_data->sequence_data) return PF_Err_NONE;

    PF_ParamDef background{};
    PF_ParamDef keyInLayer{};
    PF_Err err = in_data->inter.checkout_param(in_data->effect_ref, kParamBackground,
                                               in_data->current_time, in_data->time_step,
                                               in_data->time_scale, &background);
    if (err != PF_Err_NONE) return err;
    err = in_data->inter.checkout_param(in_data->effect_ref, kParamKeyIn, in_data->current_time,
                                        in_data->time_step, in_data->time_scale, &keyInLayer);
    if (err != PF_Err_NONE) {
        in_data->inter.checkin_param(in_data->effect_ref, &background);
        return err;
    }

    // Memory exhaustion anywhere in the frame leaves the output as it is,
    // with the message.
    try {
        err = RenderWithLayers(in_data, out_data, params, output, background.u.ld, keyInLayer.u.ld);
    } catch (const std::bad_alloc&) {
        ReportNoImages(in_data, out_data);
        err = PF_Err_NONE;
    }

    in_data->inter.checkin_param(in_data->effect_ref, &keyInLayer);
    in_data->inter.checkin_param(in_data->effect_ref, &background);
    return err;
}
