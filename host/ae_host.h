// The host interface the plug-in and everything that drives it compile
// against: by default our own header (host/ae_effect.h); with the CMake
// option QUOR_HOST_SDK_DIR, the host's published SDK headers, which use the
// same names.
#pragma once

#if defined(QUOR_HOST_SDK)
#include <AE_Effect.h>
// The callback records live in a header of their own in the SDK.
#if __has_include(<AE_EffectCB.h>)
#include <AE_EffectCB.h>
#endif
#else
#include "host/ae_effect.h"
#endif

// The entry point's type: main(cmd, in_data, out_data, params, output, extra).
typedef PF_Err (*PF_EntryPoint)(PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data,
                                PF_ParamDef* params[], PF_LayerDef* output, void* extra);
