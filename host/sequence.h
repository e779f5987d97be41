// Global set-up and the per-sequence record that remembers the chroma colour
// between frames.
#pragma once
#include <cstdint>
#include "host/ae_host.h"

// 16 bytes, handed to the host as sequence_data. It holds no pointers, so
// its bytes are its flat form.
struct SequenceRecord {
    uint8_t reserved[8];       // zero, never read
    uint8_t pickedChroma[3];   // the chroma colour last refined: blue, green, red
    uint8_t refinedChroma[3];  // what the refinement made of it: blue, green, red
    uint8_t unused[2];
};
static_assert(sizeof(SequenceRecord) == 16, "the host stores exactly 16 bytes");

const uint32_t kEffectVersion = 0x80600;
const int32_t kGlobalOutFlags = 0x800;

// Announces the version and adds the effect's flags to those the host set.
PF_Err GlobalSetup(PF_OutData* out_data);
// A new record with all 16 bytes zero. Without memory: PF_Err_OUT_OF_MEMORY
// and a null sequence_data, which renders skip.
PF_Err SequenceSetup(PF_OutData* out_data);
// Forgets the picked colour (bytes 0 … 10) so the next render refines again;
// the refined colour (bytes 11 … 13) stays.
PF_Err SequenceResetup(PF_InData* in_data);
// Frees the record, if there is one.
PF_Err SequenceSetdown(PF_InData* in_data, PF_OutData* out_data);
