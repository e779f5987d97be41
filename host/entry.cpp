// The plug-in's only export: the host calls main for every command.
#include "host/about.h"
#include "host/ae_host.h"
#include "host/params.h"
#include "host/sequence.h"
#include "platform/worker_pool.h"
#include "render/render_driver.h"

#if defined(_WIN32)
#define QUOR_EXPORT
#else
#define QUOR_EXPORT __attribute__((visibility("default")))
#endif

extern "C" QUOR_EXPORT PF_Err main(PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data,
                                   PF_ParamDef* params[], PF_LayerDef* output, void* extra) {
    (void)extra;
    switch (cmd) {
    case PF_Cmd_ABOUT:
        return WriteAboutText(in_data, out_data);
    case PF_Cmd_GLOBAL_SETUP:
        return GlobalSetup(out_data);
    case PF_Cmd_PARAMS_SETUP:
        return SetupParams(in_data, out_data);
    case PF_Cmd_SEQUENCE_SETUP:
        return SequenceSetup(out_data);
    case PF_Cmd_SEQUENCE_RESETUP:
        return SequenceResetup(in_data);
    case PF_Cmd_SEQUENCE_SETDOWN:
        return SequenceSetdown(in_data, out_data);
    case PF_Cmd_RENDER:
        return Render(in_data, out_data, params, output);
    case PF_Cmd_GLOBAL_SETDOWN:
        // Nothing for the host to see; the worker threads end here so that
        // the host can unload the module with none of them left in it.
        WorkerPool::Shutdown();
        return PF_Err_NONE;
    default:
        // Flatten (the record is already flat), the dialog,
        // frame set-up and every unknown command: nothing to do.
        return PF_Err_NONE;
    }
}
