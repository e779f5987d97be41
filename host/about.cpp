/*
 * Answers the entry point's About command by formatting title, version and description into the
 * host's message buffer.
 */
#include "host/about.h"

static const char kEffectTitle[] = "Quor for AE";
static const int kMajorVersion = 1;
static const int kMinorVersion = 0;
static const char kDescription[] =
    "\nChromakey with shadows, color corrections\n"
    "and natural color spill replacements.\n\n"
    "Quor Keying Team\n"
    "support@quor.example";

PF_Err WriteAboutText(PF_InData* in_data, PF_OutData* out_data) {
    // The call takes no length, so the text must fit return_msg.
    in_data->utils->ansi.sprintf(in_data->effect_ref, out_data->return_msg, "%s, v%d.%d\r%s",
                                 kEffectTitle, kMajorVersion, kMinorVersion, kDescription);
    return PF_Err_NONE;
}
