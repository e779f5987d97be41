#include "platform/worker_pool.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#if defined(__i386__) || defined(__x86_64__) || defined(_M_IX86) || defined(_M_X64)
#include <emmintrin.h>
#define QUOR_SPIN_PAUSE() _mm_pause()
#else
#define QUOR_SPIN_PAUSE() std::this_thread::yield()
#endif

namespace {

std::atomic<bool> g_refuseStarts{false};

// How long an idle thread keeps looking for work before it sleeps, and how
// long a caller looks for its helpers' end before it sleeps. A frame's stages
// follow each other within a few milliseconds, so the team stays awake from
// one stage to the next and no stage pays for a wake-up; between frames, or
// when the host is idle, the threads sleep.
const auto kIdleSpin = std::chrono::microseconds(2000);
const auto kFinishSpin = std::chrono::microseconds(2000);

// Spins until ready() holds or the time is up; true when ready() held.
template <typename Ready>
bool SpinUntil(std::chrono::microseconds limit, Ready ready) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        for (int i = 0; i < 64; ++i) {
            if (ready()) return true;
            QUOR_SPIN_PAUSE();
        }
        if (std::chrono::steady_clock::now() >= end) return ready();
        // On a busy machine, let threads with real work have the processor.
        std::this_thread::yield();
    }
}

}  // namespace

struct WorkerPool::Batch {
    Work work;
    void* arg;
    // Helper calls queued or running; read without the lock by the waiting
    // owner, changed under it.
    std::atomic<unsigned> pending;
};

// One pool thread, with a wake-up of its own so that a run wakes only as
// many sleeping threads as it has work for.
struct WorkerPool::Worker {
    std::thread thread;
    std::condition_variable wake;
    bool asleep = false;   // waiting on wake; cleared by whoever wakes it
};

struct WorkerPool::State {
    std::mutex mutex;
    // Shared by all batches; it lives as long as the pool, so a helper may
    // signal it after the batch's owner has gone on.
    std::condition_variable batchDone;
    std::deque<Batch*> queue;
    // The queue's length, for threads that look for work without the lock.
    std::atomic<size_t> queued{0};
    std::deque<Worker> workers;   // a deque: workers never move
    std::vector<Worker*> sleepers;
    unsigned threads = 0;
    unsigned spinning = 0;   // idle threads looking for work, not asleep
    std::atomic<bool> stopping{false};   // Shutdown asks the idle threads to end
};

// The pool is created on first use, from a render call, never while the
// module is being loaded, and it is never destroyed. Its threads sleep
// between runs. They are not joined from a static destructor: that would
// happen while the module is being unloaded, and on Windows a thread cannot
// end while another one holds the loader lock for the unload, so the join
// would never return. The host's global set-down, an ordinary call, ends
// them instead (Shutdown) and frees the pool, so that the module can be
// unloaded afterwards with no thread left running its code; a later run
// makes a new pool. Until then the global pointer keeps the pool reachable.
static std::mutex g_poolMutex;
static WorkerPool* g_pool = nullptr;

WorkerPool& WorkerPool::Instance() {
    std::lock_guard<std::mutex> lock(g_poolMutex);
    if (!g_pool) g_pool = new WorkerPool;
    return *g_pool;
}

WorkerPool::WorkerPool() : m_pState(new State) {}

WorkerPool::~WorkerPool() = default;

void WorkerPool::RefuseThreadStarts(bool refuse) { g_refuseStarts.store(refuse); }

unsigned WorkerPool::ThreadCount() {
    std::lock_guard<std::mutex> lock(m_pState->mutex);
    return m_pState->threads;
}

void WorkerPool::Grow(unsigned wanted) {
    State& s = *m_pState;
    while (s.threads < wanted && !g_refuseStarts.load()) {
        try {
            s.workers.emplace_back();
        } catch (...) {
            return;
        }
        Worker& worker = s.workers.back();
        try {
            worker.thread = std::thread(&WorkerPool::ThreadMain, this, &worker);
        } catch (...) {
            s.workers.pop_back();
            return;   // the system gives no more threads: work with those there are
        }
        ++s.threads;
    }
    try {
        s.sleepers.reserve(s.threads);
    } catch (...) {
        // A thread that finds no room on the list looks for work again.
    }
}

void WorkerPool::ThreadMain(Worker* self) {
    State& s = *m_pState;
    std::unique_lock<std::mutex> lock(s.mutex);
    for (;;) {
        if (!s.queue.empty()) {
            Batch* batch = s.queue.front();
            s.queue.pop_front();
            s.queued.store(s.queue.size(), std::memory_order_relaxed);
            lock.unlock();
            try {
                batch->work(batch->arg);
            } catch (...) {
                // work reports its own failures; the thread stays in the pool.
            }
            lock.lock();
            // The last access to the batch: its owner may return as soon as
            // the count reaches 0.
            if (batch->pending.fetch_sub(1, std::memory_order_acq_rel) == 1)
                s.batchDone.notify_all();
            continue;
        }
        if (s.stopping.load(std::memory_order_relaxed)) return;

        // Look for work for a while without the lock, then sleep.
        ++s.spinning;
        lock.unlock();
        SpinUntil(kIdleSpin, [&s] {
            return s.queued.load(std::memory_order_relaxed) != 0 ||
                   s.stopping.load(std::memory_order_relaxed);
        });
        lock.lock();
        --s.spinning;
        if (!s.queue.empty() || s.stopping.load(std::memory_order_relaxed)) continue;
        try {
            s.sleepers.push_back(self);
        } catch (...) {
            continue;   // no room on the list: look again rather than sleep unseen
        }
        self->asleep = true;
        self->wake.wait(lock, [self] { return !self->asleep; });
    }
}

void WorkerPool::RunShared(unsigned helpers, Work work, void* arg) {
    State& s = *m_pState;
    Batch batch{work, arg, {0}};
    unsigned queued = 0;
    if (helpers) {
        std::lock_guard<std::mutex> lock(s.mutex);
        Grow(helpers);
        const unsigned wanted = std::min(helpers, s.threads);
        try {
            for (unsigned i = 0; i < wanted; ++i) {
                s.queue.push_back(&batch);
                batch.pending.fetch_add(1, std::memory_order_relaxed);
                ++queued;
            }
        } catch (...) {
            // Out of memory for the queue: fewer helpers.
        }
        s.queued.store(s.queue.size(), std::memory_order_relaxed);
        // Threads that are looking for work take some of it; wake sleepers,
        // one by one, for the rest.
        unsigned needed = queued > s.spinning ? queued - s.spinning : 0;
        while (needed && !s.sleepers.empty()) {
            Worker* worker = s.sleepers.back();
            s.sleepers.pop_back();
            worker->asleep = false;
            worker->wake.notify_one();
            --needed;
        }
    }

    try {
        work(arg);
    } catch (...) {
        // As on the helpers: the queued entries point at this frame, so the
        // wait below must happen whatever work did.
    }

    if (!queued) return;
    {
        // Helpers that have not begun would find nothing left to do.
        std::lock_guard<std::mutex> lock(s.mutex);
        const auto end = std::remove(s.queue.begin(), s.queue.end(), &batch);
        batch.pending.fetch_sub(unsigned(s.queue.end() - end), std::memory_order_relaxed);
        s.queue.erase(end, s.queue.end());
        s.queued.store(s.queue.size(), std::memory_order_relaxed);
    }
    // The helpers still running are about to end: look for that for a while
    // before sleeping.
    if (SpinUntil(kFinishSpin, [&batch] {
            return batch.pending.load(std::memory_order_acquire) == 0;
        }))
        return;
    std::unique_lock<std::mutex> lock(s.mutex);
    s.batchDone.wait(lock, [&batch] { return batch.pending.load(std::memory_order_acquire) == 0; });
}

void WorkerPool::Shutdown() {
    WorkerPool* pool;
    {
        std::lock_guard<std::mutex> lock(g_poolMutex);
        pool = g_pool;
        g_pool = nullptr;
    }
    if (!pool) return;
    State& s = *pool->m_pState;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        s.stopping.store(true);
        for (Worker* worker : s.sleepers) worker->asleep = false;
        s.sleepers.clear();
    }
    for (Worker& worker : s.workers) worker.wake.notify_one();
    for (Worker& worker : s.workers) worker.thread.join();
    // Nothing of the pool is left for a module that is unloaded next.
    delete pool;
}
