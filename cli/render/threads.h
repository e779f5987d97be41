// --threads: the number of worker slots the plug-in uses. The plug-in file
// exports only `main`, so quor cannot reach the engine's processor count;
// it restricts the processors this process may run on instead (the CPU
// affinity mask, inherited by every thread created afterwards), which the
// engine's count of the processors it may use honours, as a render farm's
// slot or `taskset` would.
#pragma once
#include <string>

namespace quor {

// The processors this process may run on now (at least 1).
int AllowedProcessors();

// Keeps the first `count` of the allowed processors; more than are allowed
// keeps them all. Must run before the plug-in starts its workers. On
// failure *error says why.
bool LimitProcessors(int count, std::string* error);

}  // namespace quor
