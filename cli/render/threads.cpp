#include "cli/render/threads.h"

#include <sched.h>

#include <cerrno>
#include <cstring>

namespace quor {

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
    int taken = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE && taken < count; ++cpu) {
        if (!CPU_ISSET(cpu, &allowed)) continue;
        CPU_SET(cpu, &kept);
        ++taken;
    }
    if (sched_setaffinity(0, sizeof kept, &kept) != 0) {
        *error = std::string("--threads: cannot restrict the processors: ") + std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace quor
