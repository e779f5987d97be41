// --threads: the number of worker slots the plug-in uses. The plug-in file
// exports only `main`, so quor cannot reach the engine's processor count;
// the engine counts the processors the thread that calls it may run on (its
// affinity mask), as a render farm's slot or `taskset` sets it. For --threads
// N quor narrows that one thread to N processors, so that the count is N,
// and gives every other thread of the process (the plug-in's workers, which
// inherit the narrowed mask when they start, and quor's own readers and
// encoders) the whole allowed set back: side-by-side runs with --threads
// share the machine instead of all running on its first N processors.
#pragma once
#include <string>

namespace quor {

// The processors this process may run on now (at least 1).
int AllowedProcessors();

// Narrows the calling thread to `count` of the processors it may run on,
// starting at the one it is running on (so that side-by-side processes tend
// to take different ones); more than are allowed keeps them all. Must run
// before the plug-in counts processors or starts its workers. On failure
// *error says why.
bool LimitProcessors(int count, std::string* error);

// Gives every thread of the process but the calling one the set of
// processors the process could use before LimitProcessors; nothing when
// LimitProcessors narrowed nothing. Call once the plug-in has started its
// workers (after a render) and again whenever it may have started more.
void ReleaseOtherThreads();

}  // namespace quor
