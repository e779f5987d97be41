// Positions of the effect's parameters in params[]: params[0] is the layer
// the effect is applied to; the others follow in registration order.
#pragma once

enum ParamIndex {
    kParamInputLayer = 0,
    kParamBackground = 1,
    kParamKeyIn,
    kParamKeyOut,
    kParamChromaColor,
    kParamShow,
    kParamCrop,
    kParamCropPosition,
    kParamCropSize,
    kParamSeparationLevel,
    kParamSepDeviation,
    kParamSepRedShift,
    kParamSepGreenShift,
    kParamSepBlueShift,
    kParamTranspThreshold,
    kParamTranspStrength,
    kParamTranspEdge,
    kParamTranspRedShift,
    kParamTranspGreenShift,
    kParamTranspBlueShift,
    kParamShadowChroma,
    kParamShadowBrightness,
    kParamSmoothBgShadow,
    kParamFgShadowColor,
    kParamLightChroma,
    kParamLightBrightness,
    kParamFgLightColor,
    kParamReflectionChroma,
    kParamReflBrightness,
    kParamReflStrength,
    kParamReflSuppressRed,
    kParamReflSuppressGreen,
    kParamReflSuppressBlue,
    kParamBgColorCorrection,
    kParamBgCcStrength,
    kParamBgCcBrightness,
    kParamBgCcColor,
    kParamFgColorCorrection,
    kParamFgCcStrength,
    kParamFgCcBrightness,
    kParamFgCcColor,
    kParamCount   // 41: the effect's own layer and its 40 parameters
};
static_assert(kParamCount == 41, "40 parameters after the input layer");

// "Show" choices, 1-based as the popup delivers them.
enum ShowChoice {
    kShowForeground = 1,
    kShowBackground,
    kShowSeparFgOnBg,
    kShowSeparBlackOnGray,
    kShowSeparBlackOnBg,
    kShowSeparFgOnBlack,
    kShowTransparency,
    kShowShadows,
    kShowLights,
    kShowColorCorrectedBg,
    kShowComposite,
};
