#include "platform/worker_pool.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

namespace {
std::atomic<bool> g_refuseStarts{false};
}

struct WorkerPool::Batch {
    Work work;
    void* arg;
    unsigned pending;   // helper calls queued or running
};

struct WorkerPool::State {
    std::mutex mutex;
    std::condition_variable workQueued;
    // Shared by all batches; it lives as long as the pool, so a helper may
    // signal it after the batch's owner has gone on.
    std::condition_variable batchDone;
    std::deque<Batch*> queue;
    std::vector<std::thread> workers;
    unsigned threads = 0;
    bool stopping = false;   // Shutdown asks the idle threads to end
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

void WorkerPool::RefuseThreadStarts(bool refuse) { g_refuseStarts.store(refuse); }

unsigned WorkerPool::ThreadCount() {
    std::lock_guard<std::mutex> lock(m_pState->mutex);
    return m_pState->threads;
}

void WorkerPool::Grow(unsigned wanted) {
    while (m_pState->threads < wanted && !g_refuseStarts.load()) {
        try {
            m_pState->workers.emplace_back(&WorkerPool::ThreadMain, this);
        } catch (...) {
            return;   // the system gives no more threads: work with those there are
        }
        ++m_pState->threads;
    }
}

void WorkerPool::ThreadMain() {
    State& s = *m_pState;
    std::unique_lock<std::mutex> lock(s.mutex);
    for (;;) {
        s.workQueued.wait(lock, [&s] { return !s.queue.empty() || s.stopping; });
        if (s.queue.empty()) return;   // stopping, with no work left
        Batch* batch = s.queue.front();
        s.queue.pop_front();
        lock.unlock();
        try {
            batch->work(batch->arg);
        } catch (...) {
            // work reports its own failures; the thread stays in the pool.
        }
        lock.lock();
        // The last access to the batch: its owner may return as soon as the
        // mutex is released.
        if (--batch->pending == 0) s.batchDone.notify_all();
    }
}

void WorkerPool::RunShared(unsigned helpers, Work work, void* arg) {
    State& s = *m_pState;
    Batch batch{work, arg, 0};
    unsigned queued = 0;
    if (helpers) {
        std::lock_guard<std::mutex> lock(s.mutex);
        Grow(helpers);
        const unsigned wanted = std::min(helpers, s.threads);
        try {
            for (unsigned i = 0; i < wanted; ++i) {
                s.queue.push_back(&batch);
                ++batch.pending;
                ++queued;
            }
        } catch (...) {
            // Out of memory for the queue: fewer helpers.
        }
    }
    if (queued) s.workQueued.notify_all();

    try {
        work(arg);
    } catch (...) {
        // As on the helpers: the queued entries point at this frame, so the
        // wait below must happen whatever work did.
    }

    std::unique_lock<std::mutex> lock(s.mutex);
    if (queued) {
        // Helpers that have not begun would find nothing left to do.
        const auto end = std::remove(s.queue.begin(), s.queue.end(), &batch);
        batch.pending -= unsigned(s.queue.end() - end);
        s.queue.erase(end, s.queue.end());
        s.batchDone.wait(lock, [&batch] { return batch.pending == 0; });
    }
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
        s.stopping = true;
    }
    s.workQueued.notify_all();
    for (std::thread& worker : s.workers) worker.join();
    // Nothing of the pool is left for a module that is unloaded next.
    delete pool->m_pState;
    delete pool;
}
