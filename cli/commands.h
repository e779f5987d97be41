// The sub-commands; each returns the process's exit status.
#pragma once
#include <string>

namespace quor {

struct Options;

int RunRender(const Options& options);
int RunParams(const Options& options);
int RunAbout(const Options& options);
int RunPreset(const Options& options);
int RunVersion(const Options& options);

// Prints "quor: error: <message>" and returns `status`.
int Fail(const std::string& message, int status);

}  // namespace quor
