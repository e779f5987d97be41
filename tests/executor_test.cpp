#include <gtest/gtest.h>

#include <atomic>

#include "imaging/parallel_executor.h"
#include "imaging/region_executor.h"
#include "platform/processors.h"

namespace {

std::atomic<int> g_runs{0};

int CountKernel(CStripJob* job) {
    if (!job->IsReady()) return 0;
    g_runs.fetch_add(1);
    return 1;
}

TEST(ParallelExecutor, RowBandsRunEveryJob) {
    ForceProcessorCount(4);
    g_runs = 0;
    CRowStripExecutor executor(0);
    const SIZE size{16, 16};
    executor.SetFrame(&size, nullptr);
    executor.SetKernel(CountKernel, nullptr);
    EXPECT_EQ(executor.Run(), 1);
    EXPECT_EQ(g_runs.load(), 4);
    ForceProcessorCount(0);
}

}  // namespace
