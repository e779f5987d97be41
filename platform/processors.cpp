#include "platform/processors.h"
#include <atomic>
#include <thread>

namespace {
std::atomic<unsigned> g_forcedCount{0};
}

unsigned ProcessorCount() {
    unsigned forced = g_forcedCount.load(std::memory_order_relaxed);
    if (forced) return forced;
    unsigned count = std::thread::hardware_concurrency();
    return count ? count : 1;
}

void ForceProcessorCount(unsigned count) { g_forcedCount.store(count, std::memory_order_relaxed); }
