// Progress on stderr for sequences. The terminal line shows frames done of
// total, frames per second and the time left; the JSON lines, one per
// finished frame, are for farm managers that parse progress:
//   {"frame":12,"done":3,"total":24,"seconds":0.41}
// (seconds: that frame's own cost: the reads of its layers, its renders,
// its encoding and its writing, whatever else ran beside them).
#pragma once
#include <chrono>

namespace quor {

enum class ProgressMode {
    kAuto,    // the line when stderr is a terminal and there is more than one frame
    kPlain,   // the line; one line per frame when stderr is not a terminal
    kJson,    // one JSON object per finished frame
    kNone,
};

class Progress {
public:
    explicit Progress(int total, ProgressMode mode = ProgressMode::kAuto);
    ~Progress();   // ends the line

    void FrameDone(int frame, double seconds);
    // Ends the line so that a message can follow on a line of its own.
    void Break();

private:
    int m_total;
    int m_done = 0;
    bool m_shown = false;
    ProgressMode m_mode;
    bool m_terminal;
    std::chrono::steady_clock::time_point m_start;
};

}  // namespace quor
