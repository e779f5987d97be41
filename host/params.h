// The effect's 40 parameters: one table that parameter set-up walks.
#pragma once
#include <cstdint>
#include "host/ae_host.h"

// One row of the table. Fixed-slider numbers are whole percentages (their
// 16.16 form is n × 65536); the point's default is whole pixels.
struct ParamSpec {
    int32_t index;            // position in params[]
    char name[32];            // as the host shows and stores it
    PF_ParamType type;
    int32_t dephault;         // slider or fixed value, popup choice, check box state, point x and y
    int32_t validMin, validMax;
    int32_t sliderMin, sliderMax;
    int32_t flags;
    int16_t precision;        // fixed sliders: decimals shown
    int16_t displayFlags;     // fixed sliders: PF_ValueDisplayFlag_PERCENT
    PF_Pixel colour;          // colour default, alpha, red, green, blue
    const char* text;         // popup choices separated by "|", or the check box label
};

const int kEffectParamCount = 40;
extern const ParamSpec kParamTable[kEffectParamCount];

// Number of choices in a "|"-separated popup list.
int16_t PopupChoiceCount(const char* choices);

// Registers every parameter in table order. Returns the first non-zero result
// of add_param at once; out_data->num_params counts those added.
PF_Err SetupParams(PF_InData* in_data, PF_OutData* out_data);
