// The worker pool's promises: every job exactly once, never more than N at a
// time, handed out in increasing order, Run returning only after the last
// one, and a lock that kernels can merge under.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "imaging/image.h"
#include "imaging/parallel_executor.h"
#include "platform/processors.h"
#include "platform/worker_pool.h"

namespace {

// Restores the machine's processor count when a test ends.
struct ForcedProcessors {
    explicit ForcedProcessors(unsigned n) { ForceProcessorCount(n); }
    ~ForcedProcessors() { ForceProcessorCount(0); }
};

// An executor with a fixed number of jobs; job k gets x = k.
class NumberedExecutor : public CParallelExecutor {
public:
    NumberedExecutor(uint16_t threads, uint16_t jobs) : CParallelExecutor(threads), m_jobs(jobs) {}
    int failNewJob = 0;

protected:
    uint16_t JobCount() override { return m_jobs; }
    int PrepareJob(uint16_t k) override {
        if (!CParallelExecutor::PrepareJob(k)) return 0;
        m_ppJobs[k - 1]->x = k;
        m_ppJobs[k - 1]->ready = 1;
        return 1;
    }
    CStripJob* NewJob() override { return failNewJob ? nullptr : CParallelExecutor::NewJob(); }

private:
    uint16_t m_jobs;
};

// What the kernels of one run observed.
struct Observation {
    explicit Observation(int jobs) : runs(jobs + 1), started(jobs + 1), finished(jobs + 1) {}
    std::vector<std::atomic<int>> runs;       // per job number
    std::vector<std::atomic<int>> started;
    std::vector<std::atomic<int>> finished;
    std::atomic<int> active{0};
    std::atomic<int> maxActive{0};
    // Smallest value, over all jobs k, of (jobs below k already started) − (k − 1).
    std::atomic<int> worstLag{0};
    std::atomic<int> offCaller{0};
    std::thread::id caller = std::this_thread::get_id();
    std::atomic<int> order{0};
    std::atomic<int> outOfOrder{0};
    int waitForActive = 0;   // > 0: each job waits (bounded) until that many run at once
    std::atomic<int> reachedActive{0};
};

int ObservingKernel(CStripJob* job) {
    if (!job->IsReady()) return 0;
    Observation& o = *static_cast<Observation*>(job->context);
    const int k = job->x;
    o.started[k].store(1);
    int before = 0;
    for (int j = 1; j < k; ++j) before += o.started[j].load();
    int lag = before - (k - 1);
    for (int w = o.worstLag.load(); lag < w && !o.worstLag.compare_exchange_weak(w, lag);) {
    }
    if (o.order.fetch_add(1) + 1 != k) o.outOfOrder.fetch_add(1);
    if (std::this_thread::get_id() != o.caller) o.offCaller.store(1);

    const int now = o.active.fetch_add(1) + 1;
    for (int m = o.maxActive.load(); now > m && !o.maxActive.compare_exchange_weak(m, now);) {
    }
    if (o.waitForActive > 0) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!o.reachedActive.load() && std::chrono::steady_clock::now() < deadline) {
            if (o.active.load() >= o.waitForActive) o.reachedActive.store(1);
            std::this_thread::yield();
        }
    } else {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    o.runs[k].fetch_add(1);
    o.active.fetch_sub(1);
    o.finished[k].store(1);
    return 1;
}

class SlotCounts : public ::testing::TestWithParam<unsigned> {};

// More jobs than slots: each runs once, at most N at a time, handed out in
// order, and all have finished when Run returns.
TEST_P(SlotCounts, EveryJobOnceNeverMoreThanNAtOnce) {
    const unsigned n = GetParam();
    ForcedProcessors forced(n);
    const int jobs = int(3 * n + 5);
    Observation o(jobs);
    NumberedExecutor executor(0, uint16_t(jobs));
    ASSERT_EQ(executor.ThreadCount(), n);
    executor.SetKernel(ObservingKernel, &o);
    ASSERT_EQ(executor.Run(), 1);
    for (int k = 1; k <= jobs; ++k) {
        EXPECT_EQ(o.runs[k].load(), 1) << "job " << k;
        EXPECT_EQ(o.finished[k].load(), 1) << "job " << k;
    }
    EXPECT_LE(o.maxActive.load(), int(n));
    EXPECT_EQ(o.active.load(), 0);
    // Job k starts only once all but at most N − 1 of the jobs before it have.
    EXPECT_GE(o.worstLag.load(), -int(n - 1));
    if (n == 1) {
        EXPECT_EQ(o.offCaller.load(), 0) << "one slot: every job on the calling thread";
        EXPECT_EQ(o.outOfOrder.load(), 0);
    }
}

class SeveralSlots : public ::testing::TestWithParam<unsigned> {};

// N jobs of N slots really run at the same time.
TEST_P(SeveralSlots, NJobsRunTogether) {
    const unsigned n = GetParam();
    ForcedProcessors forced(n);
    Observation o{int(n)};
    o.waitForActive = int(n);
    NumberedExecutor executor(0, uint16_t(n));
    executor.SetKernel(ObservingKernel, &o);
    ASSERT_EQ(executor.Run(), 1);
    EXPECT_EQ(o.reachedActive.load(), 1);
    EXPECT_EQ(o.maxActive.load(), int(n));
}

INSTANTIATE_TEST_SUITE_P(Forced, SlotCounts, ::testing::Values(1u, 2u, 3u, 8u, 16u));
INSTANTIATE_TEST_SUITE_P(Forced, SeveralSlots, ::testing::Values(2u, 3u, 8u, 16u));

// Partial sums merged under the lock, with the read and the write of the
// total far apart so that an unlocked merge would lose additions.
struct Total {
    long sum = 0;
};

int MergeKernel(CStripJob* job) {
    if (!job->IsReady()) return 0;
    long local = 0;
    for (int i = 0; i < 1000; ++i) local += job->x;
    if (!job->Lock()) return 0;
    Total* total = static_cast<Total*>(job->context);
    const long seen = total->sum;
    std::this_thread::yield();
    total->sum = seen + local;
    return job->Unlock();
}

TEST(ParallelExecutor, KernelsMergingUnderTheLockLoseNothing) {
    for (unsigned n : {2u, 8u}) {
        ForcedProcessors forced(n);
        const int jobs = 200;
        Total total;
        NumberedExecutor executor(0, jobs);
        executor.SetKernel(MergeKernel, &total);
        ASSERT_EQ(executor.Run(), 1);
        EXPECT_EQ(total.sum, 1000L * jobs * (jobs + 1) / 2) << n << " slots";
    }
}

TEST(ParallelExecutor, LockWithoutMutexFails) {
    CStripJob job(nullptr);
    EXPECT_EQ(job.Lock(), 0);
    EXPECT_EQ(job.Unlock(), 0);
    std::mutex m;
    CStripJob bound(&m);
    EXPECT_EQ(bound.Lock(), 1);
    EXPECT_FALSE(m.try_lock());
    EXPECT_NE(bound.Unlock(), 0);
    EXPECT_TRUE(m.try_lock());
    m.unlock();
}

TEST(ParallelExecutor, NewJobDefaults) {
    std::mutex m;
    CStripJob job(&m);
    EXPECT_EQ(job.context, nullptr);
    EXPECT_EQ(job.width + job.height + job.leftMargin + job.rightMargin + job.topMargin +
                  job.bottomMargin,
              0);
    EXPECT_EQ(job.tilesAcross, 1);
    EXPECT_EQ(job.tileRows, 1);
    EXPECT_FALSE(job.IsReady());
    EXPECT_EQ(job.mutex, &m);
}

// The base executor lays out nothing a kernel may use: its jobs stay not
// ready, and a kernel that honours the flag touches no pixel.
struct PaintContext {
    CImageBaseClass* image;
    std::atomic<int> calls{0};
};

int PaintKernel(CStripJob* job) {
    PaintContext* ctx = static_cast<PaintContext*>(job->context);
    ctx->calls.fetch_add(1);
    if (!job->IsReady()) return 0;
    *ctx->image->PixelAddress(0, 0) = 0xFF;
    return 1;
}

TEST(ParallelExecutor, JobsNotReadyAreNotPainted) {
    ForcedProcessors forced(3);
    CImageBaseClass image;
    ASSERT_EQ(image.Create(4, 4, 1, nullptr), 1);
    PaintContext ctx;
    ctx.image = &image;
    CParallelExecutor executor(0);
    executor.SetKernel(PaintKernel, &ctx);
    EXPECT_EQ(executor.Run(), 1);
    EXPECT_EQ(ctx.calls.load(), 3);   // one job per slot, each called once
    EXPECT_EQ(*image.PixelAddress(0, 0), 0);
    for (uint16_t i = 0; i < executor.JobRecordCount(); ++i)
        EXPECT_FALSE(executor.Job(i)->IsReady());
}

int ThrowingKernel(CStripJob* job) {
    Observation& o = *static_cast<Observation*>(job->context);
    o.runs[job->x].fetch_add(1);
    if (job->x == 2) throw std::bad_alloc();
    return 1;
}

TEST(ParallelExecutor, FailuresOfARun) {
    ForcedProcessors forced(4);
    Observation o(8);
    {
        // No jobs: nothing runs and the run fails.
        NumberedExecutor executor(0, 0);
        executor.SetKernel(ObservingKernel, &o);
        EXPECT_EQ(executor.Run(), 0);
    }
    {
        // Job records that cannot be made.
        NumberedExecutor executor(0, 8);
        executor.failNewJob = 1;
        executor.SetKernel(ObservingKernel, &o);
        EXPECT_EQ(executor.Run(), 0);
    }
    for (int k = 1; k <= 8; ++k) EXPECT_EQ(o.runs[k].load(), 0);
    {
        // No kernel: nothing to do.
        NumberedExecutor executor(0, 8);
        EXPECT_EQ(executor.Run(), 1);
    }
    {
        // A kernel that throws fails the run; the other jobs still run, and
        // the pool keeps working afterwards.
        NumberedExecutor executor(0, 8);
        executor.SetKernel(ThrowingKernel, &o);
        EXPECT_EQ(executor.Run(), 0);
        for (int k = 1; k <= 8; ++k) EXPECT_EQ(o.runs[k].load(), 1);
        Observation again(8);
        executor.SetKernel(ObservingKernel, &again);
        EXPECT_EQ(executor.Run(), 1);
        for (int k = 1; k <= 8; ++k) EXPECT_EQ(again.runs[k].load(), 1);
    }
}

// A second Run reached from inside a kernel of the first is refused.
int ReentrantKernel(CStripJob* job) {
    if (!job->IsReady()) return 0;
    auto* executor = static_cast<CParallelExecutor*>(job->context);
    return executor->Run() == 0 ? 1 : 0;
}

TEST(ParallelExecutor, RunInsideItsOwnKernelIsRefused) {
    ForcedProcessors forced(2);
    NumberedExecutor executor(0, 4);
    executor.SetKernel(ReentrantKernel, &executor);
    EXPECT_EQ(executor.Run(), 1);
}

// When the system gives no thread, the calling thread runs every job.
TEST(ParallelExecutor, WithoutThreadsEveryJobStillRuns) {
    WorkerPool::RefuseThreadStarts(true);
    const bool noThreads = WorkerPool::Instance().ThreadCount() == 0;
    {
        ForcedProcessors forced(64);
        Observation o(100);
        NumberedExecutor executor(0, 100);
        executor.SetKernel(ObservingKernel, &o);
        EXPECT_EQ(executor.Run(), 1);
        for (int k = 1; k <= 100; ++k) EXPECT_EQ(o.runs[k].load(), 1);
        EXPECT_LE(o.maxActive.load(), 64);
        if (noThreads) {
            EXPECT_EQ(o.offCaller.load(), 0);
            EXPECT_EQ(o.outOfOrder.load(), 0);
        }
    }
    WorkerPool::RefuseThreadStarts(false);
}

// Executors are never run at the same time by the system; doing it anyway
// must not deadlock the shared pool.
TEST(ParallelExecutor, TwoExecutorsOnTwoThreads) {
    ForcedProcessors forced(4);
    Observation a(40), b(40);
    NumberedExecutor ea(0, 40), eb(0, 40);
    ea.SetKernel(ObservingKernel, &a);
    eb.SetKernel(ObservingKernel, &b);
    int ra = 0, rb = 0;
    std::thread other([&] {
        for (int i = 0; i < 5; ++i) rb += eb.Run();
    });
    for (int i = 0; i < 5; ++i) ra += ea.Run();
    other.join();
    EXPECT_EQ(ra, 5);
    EXPECT_EQ(rb, 5);
    for (int k = 1; k <= 40; ++k) {
        EXPECT_EQ(a.runs[k].load(), 5);
        EXPECT_EQ(b.runs[k].load(), 5);
    }
}

// The pool is reused: many runs start no more threads than the largest run
// needed.
TEST(ParallelExecutor, RunsReuseThePoolThreads) {
    ForcedProcessors forced(4);
    Observation warm(4);
    NumberedExecutor first(0, 4);
    first.SetKernel(ObservingKernel, &warm);
    ASSERT_EQ(first.Run(), 1);
    const unsigned threads = WorkerPool::Instance().ThreadCount();
    EXPECT_GE(threads, 3u);
    for (int i = 0; i < 50; ++i) {
        Observation o(8);
        NumberedExecutor executor(0, 8);
        executor.SetKernel(ObservingKernel, &o);
        ASSERT_EQ(executor.Run(), 1);
    }
    EXPECT_EQ(WorkerPool::Instance().ThreadCount(), threads);
}

// Global set-down ends the pool threads; a later run starts new ones and
// still runs every job once.
TEST(ParallelExecutor, ShutdownEndsThePoolThreadsAndLaterRunsStartAfresh) {
    ForcedProcessors forced(4);
    for (int round = 0; round < 3; ++round) {
        Observation o(12);
        NumberedExecutor executor(0, 12);
        executor.SetKernel(ObservingKernel, &o);
        ASSERT_EQ(executor.Run(), 1);
        for (int k = 1; k <= 12; ++k) EXPECT_EQ(o.runs[k].load(), 1);
        WorkerPool::Shutdown();
        EXPECT_EQ(WorkerPool::Instance().ThreadCount(), 0u);
    }
}

}  // namespace
