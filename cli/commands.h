// The sub-commands; each returns the process's exit status.
#pragma once
#include <string>
#include <vector>

namespace subhost {
struct RegisteredParam;
}

namespace quor {

struct Options;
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
// While set (on this thread), Fail keeps the message in *sink instead of
// printing it; nullptr prints again.
void SetFailSink(std::string* sink);

}  // namespace quor
