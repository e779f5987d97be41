#include "host/sequence.h"

#include <cstring>
#include <new>

PF_Err GlobalSetup(PF_OutData* out_data) {
    out_data->my_version = kEffectVersion;
    out_data->out_flags |= kGlobalOutFlags;
    return PF_Err_NONE;
}

PF_Err SequenceSetup(PF_OutData* out_data) {
    // Value-initialised: a black chroma colour on the first render matches
    // the zero picked colour and then takes the refined one, which must be
    // defined too.
    SequenceRecord* record = new (std::nothrow) SequenceRecord();
    if (!record) {
        out_data->sequence_data = nullptr;
        return PF_Err_OUT_OF_MEMORY;
    }
    out_data->sequence_data = record;
    out_data->flat_sdata_size = sizeof(SequenceRecord);
    return PF_Err_NONE;
}

PF_Err SequenceResetup(PF_InData* in_data) {
    SequenceRecord* record = static_cast<SequenceRecord*>(in_data->sequence_data);
    if (record) {
        std::memset(record->reserved, 0, sizeof record->reserved);
        std::memset(record->pickedChroma, 0, sizeof record->pickedChroma);
    }
    return PF_Err_NONE;
}

PF_Err SequenceSetdown(PF_InData* in_data, PF_OutData* out_data) {
    if (in_data->sequence_data) {
        delete static_cast<SequenceRecord*>(in_data->sequence_data);
        out_data->sequence_data = nullptr;
    }
    return PF_Err_NONE;
}
