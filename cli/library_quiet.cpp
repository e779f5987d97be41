/*
 * Counts the live LibraryQuiet scopes under one mutex: the first points descriptor 2 at /dev/null,
 * the last restores it and wakes the threads waiting in WriteError.
 */
#include "library_quiet.h"

#include <fcntl.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>

namespace quor {
namespace {

std::mutex g_mutex;
std::condition_variable g_unmuted;
int g_scopes = 0;
int g_saved = -1;   // the real standard error while muted

}  // namespace

LibraryQuiet::LibraryQuiet() {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_scopes++ > 0) return;
    // Flushed before the switch, or text buffered earlier would be lost in /dev/null.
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
    // The caller must hold no LibraryQuiet of its own, since it would wait for itself.
    g_unmuted.wait(lock, [] { return g_scopes == 0; });
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
}

}  // namespace quor
