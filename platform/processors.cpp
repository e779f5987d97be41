#include "platform/processors.h"
#include <atomic>
#include <cerrno>
#include <thread>
#ifdef _WIN32
#include <windows.h>
#else
#include <sched.h>
#endif

namespace {

std::atomic<unsigned> g_forcedCount{0};

// Processors this process may run on, as its affinity mask says (taskset, a
// container's processor set, a render-farm slot); 0 when the system does not
// tell.
unsigned AllowedProcessors() {
#ifdef _WIN32
    DWORD_PTR process = 0, system = 0;
    if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system)) return 0;
    unsigned count = 0;
    for (; process; process &= process - 1) ++count;
    return count;
#else
    // The mask of the calling thread, which new threads inherit. A kernel
    // built for more processors than the default set holds refuses that set
    // (EINVAL): ask again with larger ones.
    for (int size = CPU_SETSIZE; size <= (1 << 16); size *= 2) {
        cpu_set_t* set = CPU_ALLOC(size);
        if (!set) return 0;
        const size_t bytes = CPU_ALLOC_SIZE(size);
        CPU_ZERO_S(bytes, set);
        const bool ok = sched_getaffinity(0, bytes, set) == 0;
        const int error = errno;
        const int count = ok ? CPU_COUNT_S(bytes, set) : 0;
        CPU_FREE(set);
        if (ok) return count > 0 ? static_cast<unsigned>(count) : 0;
        if (error != EINVAL) return 0;
    }
    return 0;
#endif
}

}  // namespace

unsigned ProcessorCount() {
    unsigned forced = g_forcedCount.load(std::memory_order_relaxed);
    if (forced) return forced;
    // The processors the process may use, never more than the machine has.
    const unsigned machine = std::thread::hardware_concurrency();
    const unsigned allowed = AllowedProcessors();
    unsigned count = machine;
    if (allowed && (!machine || allowed < machine)) count = allowed;
    return count ? count : 1;
}

void ForceProcessorCount(unsigned count) { g_forcedCount.store(count, std::memory_order_relaxed); }
