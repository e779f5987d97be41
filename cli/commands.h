// The sub-commands of quor; each returns the process's exit status.
//
// Conventions of cli/, written once here:
// - Options and commands are rows of cli/option_table.cpp. A new option is
//   one row (and its Options field): the parser, the usage text and quor
//   farm's task commands read it from there.
// - Errors: a helper returns false with the reason in *error, or a Status;
//   it never prints and never exits. The command decides the exit status
//   (kExitOk, kExitFailed, kExitUsage for a mistake on the command line) and
//   prints the failure once, through Report, Fail or FailFrame.
// - Who prints: standard output carries only results (files' names in
//   listings, JSON, tables, scripts); every message (the choice of values,
//   --verbose lines, progress, warnings, errors) goes to standard error
//   through WriteError, from the command's own code.
// - Ownership: the command owns the substitute host, one per run, and calls
//   the plug-in from its own thread; Options and the plan are read-only once
//   made; frames are values, handed to the frame pipeline's workers by move
//   or shared ownership; the workers read and encode, never call the plug-in.
// - Parameters are known only as the plug-in registers them
//   (subhost/registered_params.h): names and choices by their text, never by
//   a number of our own.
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
