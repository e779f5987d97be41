// The sub-commands; each returns the process's exit status.
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "cli/options.h"

namespace subhost {
struct RegisteredParam;
}

namespace quor {

// What a command's helpers give back instead of printing: the exit status
// and, on failure, the message (and the frame that failed, if one did).
// Only the command prints it (Report).
struct Status {
    int code = kExitOk;
    std::string message;
    bool ofFrame = false;
    int frame = 0;
    bool Ok() const { return code == kExitOk; }
};
inline Status Failure(std::string message, int code) { return {code, std::move(message)}; }
inline Status FrameFailure(int frame, std::string message, int code) {
    return {code, std::move(message), true, frame};
}
// Prints a failure as Fail or FailFrame; returns the status's code.
int Report(const Status& status);

using ParamInfo = subhost::RegisteredParam;

int RunRender(const Options& options);
int RunParams(const Options& options);
int RunAbout(const Options& options);
int RunPreset(const Options& options);
int RunVersion(const Options& options);
int RunServe(const Options& options);

// What quor params --json prints: every registered parameter as an object.
std::string ParamsJson(const std::vector<ParamInfo>& params);

// Prints "quor: error: <message>" and returns `status`.
int Fail(const std::string& message, int status);
// The same for the failure of one frame of a sequence.
int FailFrame(int frame, const std::string& message, int status);
// With --progress json failures are JSON objects on stderr as well:
//   {"error":"<message>","status":1}, with "frame":N for a frame's failure.
void SetJsonFailures(bool json);

// quor render and quor prime without printing their failure: quor serve
// renders through it.
Status RenderSequence(const Options& options);

}  // namespace quor
