/*
 * Reports finished frames on stderr, as a line rewritten in place, plain lines or JSON. The
 * constructor settles the mode and starts the clock; FrameDone counts and writes, and Break, which
 * the destructor also calls, ends an open terminal line before other text.
 */
#include "cli/render/progress.h"

#include <cstdio>

#include "cli/render/library_quiet.h"

namespace quor {

Progress::Progress(int total, ProgressMode mode)
    : m_total(total),
      m_mode(mode),
      m_terminal(ErrorIsTerminal()),
      m_start(std::chrono::steady_clock::now()) {
    if (m_mode == ProgressMode::kAuto)
        m_mode = total > 1 && m_terminal ? ProgressMode::kPlain : ProgressMode::kNone;
    if (total <= 0) m_mode = ProgressMode::kNone;
}

Progress::~Progress() { Break(); }

void Progress::FrameDone(int frame, double frameSeconds) {
    ++m_done;
    const auto now = std::chrono::steady_clock::now();
    if (m_mode == ProgressMode::kJson) {
        char line[128];
        std::snprintf(line, sizeof line, "{\"frame\":%d,\"done\":%d,\"total\":%d,\"seconds\":%.6f}\n",
                      frame, m_done, m_total, frameSeconds);
        WriteError(line);
        return;
    }
    if (m_mode != ProgressMode::kPlain) return;
    double seconds = std::chrono::duration<double>(now - m_start).count();
    double fps = seconds > 0 ? m_done / seconds : 0;
    // With 3 of 24 frames done after 6 seconds, 0.5 fps leaves 42 seconds, shown as 0:42.
    long left = fps > 0 ? long((m_total - m_done) / fps + 0.5) : 0;
    char line[160];
    std::snprintf(line, sizeof line, "%squor: %d/%d frames  %.2f fps  %ld:%02ld left%s",
                  m_terminal ? "\r\033[K" : "", m_done, m_total, fps, left / 60, left % 60,
                  m_terminal ? "" : "\n");
    WriteError(line);
    // Off a terminal the line has already ended, so Break has nothing to end.
    m_shown = m_terminal;
}

void Progress::Break() {
    if (!m_shown) return;
    WriteError("\n");
    m_shown = false;
}

}  // namespace quor
