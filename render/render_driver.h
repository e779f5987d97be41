// The render command: one frame from layer checkout to check-in.
#pragma once
#include "host/ae_host.h"

PF_Err Render(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[],
              PF_LayerDef* output);
