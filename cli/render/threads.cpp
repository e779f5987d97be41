/*
 * Narrows the calling thread to some of its allowed processors and later gives the process's other
 * threads the whole set back. LimitProcessors stores the set it began with and raises g_narrowed
 * once the narrowing has succeeded; ReleaseOtherThreads reads both under the same mutex. One
 * thread must make both calls, since the release leaves out its caller.
 */
#include "cli/render/threads.h"

#include <dirent.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace quor {
namespace {

std::mutex g_mutex;
bool g_narrowed = false;
cpu_set_t g_wholeSet;   // the set before LimitProcessors

}  // namespace

int AllowedProcessors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    const int count = CPU_COUNT(&set);
    return count > 0 ? count : 1;
}

bool LimitProcessors(int count, std::string* error) {
    cpu_set_t allowed, kept;
    CPU_ZERO(&allowed);
    CPU_ZERO(&kept);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) {
        *error = std::string("--threads: cannot read the processors this process may use: ") +
                 std::strerror(errno);
        return false;
    }
    if (count >= CPU_COUNT(&allowed)) return true;
    // `count` allowed processors in a row from the current one, wrapping.
    const int here = sched_getcpu();
    const int start = here >= 0 && here < CPU_SETSIZE ? here : 0;
    int taken = 0;
    // With processors 0 to 7 allowed, 6 the current one and a count of 4, this keeps 6, 7, 0 and
    // 1. A count of 0 keeps none, and the kernel refuses an empty set below.
    for (int i = 0; i < CPU_SETSIZE && taken < count; ++i) {
        const int cpu = (start + i) % CPU_SETSIZE;
        if (!CPU_ISSET(cpu, &allowed)) continue;
        CPU_SET(cpu, &kept);
        ++taken;
    }
    if (sched_setaffinity(0, sizeof kept, &kept) != 0) {
        *error = std::string("--threads: cannot restrict the processors: ") + std::strerror(errno);
        return false;
    }
    std::lock_guard<std::mutex> lock(g_mutex);
    g_wholeSet = allowed;
    g_narrowed = true;
    return true;
}

void ReleaseOtherThreads() {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!g_narrowed) return;
    const long self = syscall(SYS_gettid);
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks) return;
    while (const dirent* entry = readdir(tasks)) {
        char* end = nullptr;
        const long tid = std::strtol(entry->d_name, &end, 10);
        // The entries "." and ".." parse as 0, which sched_setaffinity would take for the calling
        // thread, widening the one that must stay narrow.
        if (tid <= 0 || *end || tid == self) continue;
        // A thread that has ended meanwhile refuses (ESRCH): nothing to do.
        (void)sched_setaffinity(pid_t(tid), sizeof g_wholeSet, &g_wholeSet);
    }
    closedir(tasks);
}

}  // namespace quor
