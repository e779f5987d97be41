// Runs a kernel over the jobs of a region on one worker slot per processor,
// and gives kernels one lock for merging their partial sums.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>

class CParallelExecutor;
struct CStripJob;

// A kernel: a plain function of one job. Its result is not inspected.
typedef int (*StripKernel)(CStripJob* job);

// The job record one kernel call receives.
struct CStripJob {
    explicit CStripJob(std::mutex* executorMutex);
    virtual ~CStripJob();

    int IsReady() const { return ready; }
    // 1 when the executor's lock is held; 0 when there is none to take.
    int Lock();
    // Non-zero when the lock was released; 0 when the job has no lock.
    int Unlock();

    void* context;
    int32_t x;
    int32_t y;
    uint16_t width;
    uint16_t height;
    uint16_t leftMargin;
    uint16_t rightMargin;
    uint16_t topMargin;
    uint16_t bottomMargin;
    uint16_t tilesAcross;
    uint16_t tileRows;
    uint16_t firstTileWidth;
    uint16_t lastTileWidth;
    uint16_t firstTileHeight;
    uint16_t lastTileHeight;
    int32_t ready;
    std::mutex* mutex;
};

class WorkerPool;

// The worker slots of one stage call. Subclasses decide how the region is
// cut into jobs through the six virtual operations. The threads themselves
// belong to a process-wide pool (platform/worker_pool.h) that every run
// reuses, so a frame starts no threads once the pool has grown.
class CParallelExecutor {
public:
    // threadCount 0: one slot per processor.
    explicit CParallelExecutor(uint16_t threadCount);
    virtual ~CParallelExecutor();

    CParallelExecutor(const CParallelExecutor&) = delete;
    CParallelExecutor& operator=(const CParallelExecutor&) = delete;

    void SetKernel(StripKernel kernel, void* context);
    // Runs every job once, at most N at a time and handed out in increasing
    // job number; returns after all of them have finished. 0 when there is
    // no mutex, no job, no memory for the jobs, a kernel threw, or the call
    // comes from one of this executor's own kernels; otherwise 1.
    int Run();

    uint16_t ThreadCount() const { return m_nThreads; }
    uint16_t JobRecordCount() const { return m_nJobs; }
    CStripJob* Job(uint16_t index) const { return m_ppJobs ? m_ppJobs[index] : nullptr; }

protected:
    // Virtual operations, in slot order.
    virtual int PrepareJob(uint16_t jobNumber);
    virtual uint16_t MaxThreads();
    virtual uint16_t JobCount();
    virtual void Layout();
    virtual void Finish();
    virtual CStripJob* NewJob();

    // The worker routine: takes a slot, then runs jobs in increasing number
    // until none is left. Runs on the calling thread and on up to N − 1 pool
    // threads at once, so at most N jobs run at the same time.
    void RunWorker();

    StripKernel m_pfnKernel;
    uint16_t m_nThreads;
    uint16_t m_nJobs;
    void** m_phWorkers;      // slot occupants (the job being run); null when the slot is empty
    CStripJob** m_ppJobs;
    // Written by the dispatching thread only: true while Run dispatches, so
    // that a Run reached again from one of its own kernels is refused.
    volatile int32_t m_bBusy;
    uint16_t m_nStartSlot;   // slots that took part in the last run
    uint16_t m_nStartJob;    // jobs the last run handed out
    void* m_pContext;
    int32_t m_bLayoutReady;
    std::mutex* m_hMutex;

private:
    static void WorkerEntry(void* executor);
    void DeleteJobs();

    std::atomic<uint32_t> m_nNextJob;    // jobs handed out so far in this run
    std::atomic<uint32_t> m_nNextSlot;   // slots taken so far in this run
    std::atomic<int32_t> m_bKernelFailed;   // a kernel threw
};
