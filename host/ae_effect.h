// Our own header of the host's effect API: the pieces this plug-in uses and
// nothing more, with the host's own names, so that the host's published
// headers can take this file's place (host/ae_host.h chooses).
#pragma once
#include <cstdint>

typedef int32_t PF_Err;
typedef int32_t PF_Cmd;
typedef int32_t PF_Fixed;      // signed 16.16
typedef int32_t PF_ParamIndex;
typedef int32_t PF_ParamType;
typedef void* PF_ProgPtr;      // the host's reference to one effect instance

// Every member that holds an address (frame data, callbacks, the effect
// reference, the sequence record, the texts of popups and check boxes) is a
// pointer, so the same records serve the 32-bit and the 64-bit plug-in file;
// nothing stores an address in a 32-bit integer.

enum {
    PF_Err_NONE = 0,
    PF_Err_OUT_OF_MEMORY = 4,
    PF_Err_INTERNAL_STRUCT_DAMAGED = 512,
    PF_Err_BAD_CALLBACK_PARAM = 516,
};

enum {
    PF_Cmd_ABOUT = 0,
    PF_Cmd_GLOBAL_SETUP = 1,
    PF_Cmd_UNUSED_0 = 2,
    PF_Cmd_GLOBAL_SETDOWN = 3,
    PF_Cmd_PARAMS_SETUP = 4,
    PF_Cmd_SEQUENCE_SETUP = 5,
    PF_Cmd_SEQUENCE_RESETUP = 6,
    PF_Cmd_SEQUENCE_FLATTEN = 7,
    PF_Cmd_SEQUENCE_SETDOWN = 8,
    PF_Cmd_DO_DIALOG = 9,
    PF_Cmd_FRAME_SETUP = 10,
    PF_Cmd_RENDER = 11,
};

enum {
    PF_OutFlag_DISPLAY_ERROR_MESSAGE = 0x100,
};

enum {
    PF_Param_LAYER = 0,
    PF_Param_SLIDER = 1,
    PF_Param_FIX_SLIDER = 2,
    PF_Param_CHECKBOX = 4,
    PF_Param_COLOR = 5,
    PF_Param_POINT = 6,
    PF_Param_POPUP = 7,
};

enum {
    PF_ValueDisplayFlag_PERCENT = 1,
};

enum {
    PF_MAX_EFFECT_MSG_LEN = 255,
    PF_MAX_EFFECT_PARAM_NAME_LEN = 31,
};

// One 8-bit pixel, in the host's byte order.
struct PF_Pixel {
    uint8_t alpha;
    uint8_t red;
    uint8_t green;
    uint8_t blue;
};

static_assert(sizeof(PF_Pixel) == 4, "a pixel is four bytes on every build");
static_assert(sizeof(PF_ProgPtr) == sizeof(intptr_t), "the effect reference is a pointer");

// A frame: `width` visible pixels in rows of `rowbytes` bytes.
struct PF_LayerDef {
    PF_Pixel* data;
    int32_t rowbytes;
    int32_t width;
    int32_t height;
};
typedef PF_LayerDef PF_EffectWorld;

struct PF_RationalScale {
    int32_t num;
    uint32_t den;
};

struct PF_Rect {
    int32_t left, top, right, bottom;
};

struct PF_SliderDef {
    int32_t value;
    char value_str[32];
    char value_desc[32];
    int32_t valid_min, valid_max;
    int32_t slider_min, slider_max;
    int32_t dephault;
};

struct PF_FixedSliderDef {
    PF_Fixed value;
    char value_str[32];
    char value_desc[32];
    PF_Fixed valid_min, valid_max;
    PF_Fixed slider_min, slider_max;
    PF_Fixed dephault;
    int16_t precision;
    int16_t display_flags;
};

struct PF_CheckBoxDef {
    int32_t value;
    int32_t dephault;
    const char* nameptr;
};

struct PF_ColorDef {
    PF_Pixel value;
    PF_Pixel dephault;
};

struct PF_PointDef {
    PF_Fixed x_value;
    PF_Fixed y_value;
    uint8_t reserved[3];
    uint8_t restrict_bounds;
    PF_Fixed x_dephault;
    PF_Fixed y_dephault;
};

struct PF_PopupDef {
    int32_t value;
    int16_t num_choices;
    int16_t dephault;
    const char* namesptr;
};

struct PF_ParamDef {
    int32_t id;
    int32_t ui_flags;
    int16_t ui_width;
    int16_t ui_height;
    PF_ParamType param_type;
    char name[32];
    int32_t flags;
    int32_t unused;
    union {
        PF_LayerDef ld;
        PF_SliderDef sd;
        PF_FixedSliderDef fd;
        PF_CheckBoxDef bd;
        PF_ColorDef cd;
        PF_PointDef td;
        PF_PopupDef pd;
    } u;
};

struct PF_InteractCallbacks {
    PF_Err (*add_param)(PF_ProgPtr effect_ref, PF_ParamIndex index, PF_ParamDef* def);
    PF_Err (*checkout_param)(PF_ProgPtr effect_ref, PF_ParamIndex index, int32_t what_time,
                             int32_t time_step, uint32_t time_scale, PF_ParamDef* param);
    PF_Err (*checkin_param)(PF_ProgPtr effect_ref, PF_ParamDef* param);
};

struct PF_ANSICallbacks {
    int32_t (*sprintf)(PF_ProgPtr effect_ref, char* buffer, const char* format, ...);
    char* (*strcpy)(PF_ProgPtr effect_ref, char* dest, const char* src);
};

struct PF_UtilCallbacks {
    PF_Err (*copy)(PF_ProgPtr effect_ref, PF_EffectWorld* src, PF_EffectWorld* dst,
                   PF_Rect* src_r, PF_Rect* dst_r);
    PF_ANSICallbacks ansi;
};

struct PF_InData {
    PF_InteractCallbacks inter;
    PF_UtilCallbacks* utils;
    PF_ProgPtr effect_ref;
    int32_t quality;            // 1 = high quality
    int32_t num_params;
    int32_t current_time;
    int32_t time_step;
    uint32_t time_scale;
    PF_RationalScale downsample_x;
    PF_RationalScale downsample_y;
    void* sequence_data;
};

struct PF_OutData {
    uint32_t my_version;
    int32_t out_flags;
    int32_t num_params;
    void* sequence_data;
    uint32_t flat_sdata_size;
    char return_msg[PF_MAX_EFFECT_MSG_LEN + 1];
};
