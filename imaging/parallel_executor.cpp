#include "imaging/parallel_executor.h"

#include <new>

#include "platform/processors.h"
#include "platform/worker_pool.h"

CStripJob::CStripJob(std::mutex* executorMutex)
    : context(nullptr),
      x(0),
      y(0),
      width(0),
      height(0),
      leftMargin(0),
      rightMargin(0),
      topMargin(0),
      bottomMargin(0),
      tilesAcross(1),
      tileRows(1),
      firstTileWidth(0),
      lastTileWidth(0),
      firstTileHeight(0),
      lastTileHeight(0),
      ready(0),
      mutex(executorMutex) {}

CStripJob::~CStripJob() = default;

int CStripJob::Lock() {
    if (!mutex) return 0;
    try {
        mutex->lock();
    } catch (...) {
        return 0;   // the wait ended without the lock
    }
    return 1;
}

int CStripJob::Unlock() {
    if (!mutex) return 0;
    mutex->unlock();
    return 1;
}

CParallelExecutor::CParallelExecutor(uint16_t threadCount)
    : m_pfnKernel(nullptr),
      m_nThreads(0),
      m_nJobs(0),
      m_phWorkers(nullptr),
      m_ppJobs(nullptr),
      m_bBusy(0),
      m_nStartSlot(0),
      m_nStartJob(0),
      m_pContext(nullptr),
      m_bLayoutReady(0),
      m_hMutex(nullptr),
      m_nNextJob(0),
      m_nNextSlot(0),
      m_bKernelFailed(0) {
    unsigned slots = threadCount ? threadCount : ProcessorCount();
    if (slots < 1) slots = 1;
    if (slots > 65535) slots = 65535;
    m_phWorkers = new (std::nothrow) void*[slots]();
    if (!m_phWorkers) return;   // no mutex either: Run refuses to work
    m_nThreads = static_cast<uint16_t>(slots);
    m_hMutex = new (std::nothrow) std::mutex;
}

CParallelExecutor::~CParallelExecutor() {
    DeleteJobs();
    delete[] m_phWorkers;
    delete m_hMutex;
}

void CParallelExecutor::SetKernel(StripKernel kernel, void* context) {
    m_pfnKernel = kernel;
    m_pContext = context;
}

void CParallelExecutor::DeleteJobs() {
    if (m_ppJobs) {
        for (uint16_t i = 0; i < m_nJobs; ++i) delete m_ppJobs[i];
        delete[] m_ppJobs;
    }
    m_ppJobs = nullptr;
    m_nJobs = 0;
}

int CParallelExecutor::PrepareJob(uint16_t jobNumber) {
    if (jobNumber >= 1 && jobNumber <= m_nJobs) m_ppJobs[jobNumber - 1]->ready = 0;
    return m_bLayoutReady;
}

uint16_t CParallelExecutor::MaxThreads() { return 0; }

uint16_t CParallelExecutor::JobCount() { return m_nThreads; }

void CParallelExecutor::Layout() { m_bLayoutReady = 1; }

void CParallelExecutor::Finish() { m_bLayoutReady = 0; }

CStripJob* CParallelExecutor::NewJob() { return new (std::nothrow) CStripJob(m_hMutex); }

void CParallelExecutor::WorkerEntry(void* executor) {
    static_cast<CParallelExecutor*>(executor)->RunWorker();
}

void CParallelExecutor::RunWorker() {
    const uint32_t slot = m_nNextSlot.fetch_add(1, std::memory_order_relaxed);
    if (slot >= m_nThreads) return;
    // The jobs were written before the pool handed this call out, and the
    // pool's lock orders the two; the counter only has to be unique.
    for (;;) {
        const uint32_t jobNumber = m_nNextJob.fetch_add(1, std::memory_order_relaxed) + 1;
        if (jobNumber > m_nJobs) break;
        CStripJob* job = m_ppJobs[jobNumber - 1];
        m_phWorkers[slot] = job;
        try {
            m_pfnKernel(job);
        } catch (...) {
            m_bKernelFailed.store(1, std::memory_order_relaxed);
        }
    }
    m_phWorkers[slot] = nullptr;
}

int CParallelExecutor::Run() {
    if (!m_hMutex || !m_phWorkers) return 0;
    if (m_bBusy) return 0;
    m_bBusy = 1;
    int result = 0;
    try {
        const uint16_t limit = MaxThreads();
        if (limit >= 1 && limit < m_nThreads) {
            // A smaller slot array; when there is no memory for it, the old
            // one is simply used in part.
            void** slots = new (std::nothrow) void*[limit]();
            if (slots) {
                delete[] m_phWorkers;
                m_phWorkers = slots;
            }
            m_nThreads = limit;
        }

        Layout();

        const uint16_t count = JobCount();
        DeleteJobs();
        bool jobsMade = false;
        if (count) {
            m_ppJobs = new (std::nothrow) CStripJob*[count]();
            if (m_ppJobs) {
                m_nJobs = count;
                jobsMade = true;
                for (uint16_t i = 0; i < count && jobsMade; ++i) {
                    m_ppJobs[i] = NewJob();
                    jobsMade = m_ppJobs[i] != nullptr;
                }
            }
        }

        if (jobsMade) {
            // In order: the tile layout moves a cursor from one job to the next.
            for (uint16_t k = 1; k <= count; ++k) {
                m_ppJobs[k - 1]->context = m_pContext;
                PrepareJob(k);
            }

            m_nNextJob.store(0, std::memory_order_relaxed);
            m_nNextSlot.store(0, std::memory_order_relaxed);
            m_bKernelFailed.store(0, std::memory_order_relaxed);
            if (m_pfnKernel) {
                const unsigned workers = count < m_nThreads ? count : m_nThreads;
                WorkerPool* pool = nullptr;
                if (workers > 1) {
                    try {
                        pool = &WorkerPool::Instance();
                    } catch (...) {
                        pool = nullptr;   // no pool: every job on this thread
                    }
                }
                // The calling thread is one of the workers; with one slot,
                // or without a pool, it runs every job itself.
                if (pool)
                    pool->RunShared(workers - 1, &WorkerEntry, this);
                else
                    RunWorker();
            }
            const uint32_t handedOut = m_nNextJob.load(std::memory_order_relaxed);
            const uint32_t slotsUsed = m_nNextSlot.load(std::memory_order_relaxed);
            m_nStartJob = static_cast<uint16_t>(handedOut < count ? handedOut : count);
            m_nStartSlot = static_cast<uint16_t>(slotsUsed < m_nThreads ? slotsUsed : m_nThreads);
            result = m_bKernelFailed.load(std::memory_order_relaxed) ? 0 : 1;
        }
        // Every worker has ended by now: Finish may release what the jobs used.
        Finish();
    } catch (...) {
        // Memory exhaustion in a layout or a job's preparation.
        m_bLayoutReady = 0;
        result = 0;
    }
    m_bBusy = 0;
    return result;
}
