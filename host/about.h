// The About box text.
#pragma once
#include "host/ae_host.h"

// Writes "Quor for AE, v1.0" and the effect's description into return_msg.
PF_Err WriteAboutText(PF_InData* in_data, PF_OutData* out_data);
