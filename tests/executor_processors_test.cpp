// The processor count follows the affinity mask: under taskset, in a
// container or in a render-farm slot the executors take as many slots as the
// process may use, not as many as the machine has.
#include <gtest/gtest.h>

#include <sched.h>

#include <thread>
#include <vector>

#include "imaging/parallel_executor.h"
#include "platform/processors.h"

namespace {

// Narrows the calling thread's mask for one test and restores it after.
class AffinityTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(sched_getaffinity(0, sizeof m_saved, &m_saved), 0);
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            if (CPU_ISSET(cpu, &m_saved)) m_allowed.push_back(cpu);
    }
    void TearDown() override {
        sched_setaffinity(0, sizeof m_saved, &m_saved);
        ForceProcessorCount(0);
    }
    // Allows the first n processors of those the test started with.
    bool Allow(size_t n) {
        cpu_set_t set;
        CPU_ZERO(&set);
        for (size_t i = 0; i < n; ++i) CPU_SET(m_allowed[i], &set);
        return sched_setaffinity(0, sizeof set, &set) == 0;
    }

    cpu_set_t m_saved;
    std::vector<int> m_allowed;
};

TEST_F(AffinityTest, CountIsTheProcessorsTheMaskAllows) {
    const unsigned machine = std::thread::hardware_concurrency();
    EXPECT_EQ(ProcessorCount(), m_allowed.size());
    EXPECT_LE(ProcessorCount(), machine);
    for (size_t n : {size_t(1), size_t(2), size_t(3)}) {
        if (n > m_allowed.size()) break;
        ASSERT_TRUE(Allow(n));
        EXPECT_EQ(ProcessorCount(), n) << n << " processors allowed of " << machine;
        CParallelExecutor executor(0);
        EXPECT_EQ(executor.ThreadCount(), n);
    }
}

// The test seam wins over the mask, so tests can force more slots than the
// process may use; 0 returns to the mask.
TEST_F(AffinityTest, ForcedCountOverridesTheMask) {
    ASSERT_TRUE(Allow(1));
    ForceProcessorCount(16);
    EXPECT_EQ(ProcessorCount(), 16u);
    EXPECT_EQ(CParallelExecutor(0).ThreadCount(), 16);
    ForceProcessorCount(0);
    EXPECT_EQ(ProcessorCount(), 1u);
}

}  // namespace
