// A minimal host for calling the plug-in's command handlers directly: the
// text utilities and an add_param that keeps what it receives and can be
// told to fail.
#pragma once
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>
#include "host/ae_host.h"

struct FakeHostCallbacks {
    PF_InData in;
    PF_OutData out;
    PF_UtilCallbacks utils;
    std::vector<PF_ParamDef> added;
    std::vector<PF_ParamIndex> addedAt;
    int addCalls = 0;
    int failFromCall = -1;   // add_param fails from this 0-based call on
    PF_Err failWith = 0;

    FakeHostCallbacks() {
        std::memset(&in, 0, sizeof in);
        std::memset(&out, 0, sizeof out);
        std::memset(&utils, 0, sizeof utils);
        in.effect_ref = this;
        in.utils = &utils;
        in.inter.add_param = &AddParam;
        utils.ansi.sprintf = &Sprintf;
        utils.ansi.strcpy = &Strcpy;
    }
    FakeHostCallbacks(const FakeHostCallbacks&) = delete;
    FakeHostCallbacks& operator=(const FakeHostCallbacks&) = delete;

    static FakeHostCallbacks* From(PF_ProgPtr ref) { return static_cast<FakeHostCallbacks*>(ref); }

    static PF_Err AddParam(PF_ProgPtr ref, PF_ParamIndex index, PF_ParamDef* def) {
        FakeHostCallbacks* host = From(ref);
        const int call = host->addCalls++;
        if (host->failFromCall >= 0 && call >= host->failFromCall) return host->failWith;
        host->added.push_back(*def);
        host->addedAt.push_back(index);
        return PF_Err_NONE;
    }
    static int32_t Sprintf(PF_ProgPtr, char* buffer, const char* format, ...) {
        va_list args;
        va_start(args, format);
        const int n = std::vsnprintf(buffer, PF_MAX_EFFECT_MSG_LEN + 1, format, args);
        va_end(args);
        return n;
    }
    static char* Strcpy(PF_ProgPtr, char* dest, const char* src) { return std::strcpy(dest, src); }
};
