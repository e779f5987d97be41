// quor farm: a shot cut into chunks of frames for a render farm, every task
// keying against one sequence data file that a prime task writes first.
#pragma once
#include <string>
#include <vector>

namespace quor {

struct Options;

// `text` as one word of a POSIX shell: unchanged when it holds only
// characters no shell treats specially, else in single quotes.
std::string ShellQuote(const std::string& text);

// The frames in order, cut into chunks of `size` (the last may be shorter).
std::vector<std::vector<int>> Chunks(const std::vector<int>& frames, int size);

// A farm's task commands: the prime of the shot's first frame, and the
// render of a chunk without its --frames, which each task appends.
std::vector<std::string> PrimeCommand(const Options& o, int firstFrame);
std::vector<std::string> RenderCommand(const Options& o);

int RunFarm(const Options& options);

}  // namespace quor
