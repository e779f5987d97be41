// A progress line on stderr for sequences: frames done of total, frames per
// second and the time left. Shown only when stderr is a terminal.
#pragma once
#include <chrono>

namespace quor {

class Progress {
public:
    explicit Progress(int total);
    ~Progress();   // ends the line

    void FrameDone();
    // Ends the line so that a message can follow on a line of its own.
    void Break();

private:
    int m_total;
    int m_done = 0;
    bool m_shown = false;
    bool m_enabled;
    std::chrono::steady_clock::time_point m_start;
};

}  // namespace quor
