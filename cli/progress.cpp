/*
 * Keeps one terminal line up to date with the average speed since construction and the time left,
 * and ends it before other output.
 */
#include "progress.h"

#include <unistd.h>

#include <cstdio>

namespace quor {

Progress::Progress(int total)
    : m_total(total),
      m_enabled(total > 1 && isatty(STDERR_FILENO)),
      m_start(std::chrono::steady_clock::now()) {}

Progress::~Progress() { Break(); }

void Progress::FrameDone() {
    ++m_done;
    if (!m_enabled) return;
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
    double fps = seconds > 0 ? m_done / seconds : 0;
    // Rounded to whole seconds: 10 of 40 frames in 4 s is 2.5 fps, so 12 s are left.
    long left = fps > 0 ? long((m_total - m_done) / fps + 0.5) : 0;
    std::fprintf(stderr, "\r\033[Kquor: %d/%d frames  %.2f fps  %ld:%02ld left", m_done, m_total,
                 fps, left / 60, left % 60);
    std::fflush(stderr);
    m_shown = true;
}

void Progress::Break() {
    if (!m_shown) return;
    // Clearing m_shown keeps a second Break, or the destructor, from adding an empty line.
    std::fputc('\n', stderr);
    m_shown = false;
}

}  // namespace quor
