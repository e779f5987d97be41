// Translation of the parameter values into the keyer's settings record.
#pragma once
#include <cstdint>
#include "host/ae_host.h"

class CKeyer;

// F: a fixed slider's 16.16 value as a fraction (percent / 100).
double FixedToFraction(PF_Fixed value);
// P: an integer percent slider as a fraction.
double PercentToFraction(int32_t value);
// C: a colour parameter's red, green, blue bytes as doubles.
void ColourToTriple(const PF_Pixel& colour, double rgb[3]);
double ClampTo(double x, double lo, double hi);

// Fills a settings record from the parameters on top of the engine's current
// (chroma-derived) settings, sets the engine's "Smooth BG Shadow" switch and
// applies the record. outputWidth is the visible width W of the output;
// background is the "Background" frame as checked out (nullptr: the frame
// in params[kParamBackground]), against whose width thumbnails scale.
int TransferSettings(CKeyer* engine, const PF_InData* in_data, PF_ParamDef* params[],
                     int32_t outputWidth, const PF_LayerDef* background = nullptr);
