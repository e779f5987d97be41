#include "cli/render/library_quiet.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <mutex>

namespace quor {
namespace {

std::mutex g_mutex;
std::condition_variable g_unmuted;
int g_scopes = 0;
int g_saved = -1;   // the muted descriptor's own target while muted
int g_own = -2;     // quor's copy of the real standard error; -2 not yet taken

// Called with g_mutex held, always before the first muting.
int OwnErrorLocked() {
    if (g_own == -2) g_own = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    return g_own;
}

bool WriteAll(int fd, const std::string& text) {
    size_t at = 0;
    while (at < text.size()) {
        const ssize_t n = write(fd, text.data() + at, text.size() - at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        at += size_t(n);
    }
    return true;
}

}  // namespace

LibraryQuiet::LibraryQuiet() {
    std::lock_guard<std::mutex> lock(g_mutex);
    OwnErrorLocked();
    if (g_scopes++ > 0) return;
    std::fflush(stderr);
    g_saved = dup(STDERR_FILENO);
    int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (g_saved >= 0 && null >= 0) dup2(null, STDERR_FILENO);
    if (null >= 0) close(null);
}

LibraryQuiet::~LibraryQuiet() {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (--g_scopes > 0) return;
    std::fflush(stderr);
    if (g_saved >= 0) {
        dup2(g_saved, STDERR_FILENO);
        close(g_saved);
        g_saved = -1;
    }
    g_unmuted.notify_all();
}

void WriteError(const std::string& text) {
    std::unique_lock<std::mutex> lock(g_mutex);
    std::fflush(stderr);
    const int own = OwnErrorLocked();
    if (own >= 0) {
        WriteAll(own, text);
        return;
    }
    // Without a copy of its own (no descriptor left) quor waits for the
    // libraries to finish, as standard error is then theirs.
    g_unmuted.wait(lock, [] { return g_scopes == 0; });
    WriteAll(STDERR_FILENO, text);
}

bool ErrorIsTerminal() {
    std::lock_guard<std::mutex> lock(g_mutex);
    const int own = OwnErrorLocked();
    return isatty(own >= 0 ? own : STDERR_FILENO) != 0;
}

}  // namespace quor
