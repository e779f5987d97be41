// The worker threads that the executors share: started on demand, reused by
// every run, and kept for the life of the process. Between runs the threads
// look for work for a moment before they sleep, so that the stages of a frame
// find them awake.
#pragma once
#include <memory>

class WorkerPool {
public:
    typedef void (*Work)(void* arg);

    // The process's one pool, created on first use.
    static WorkerPool& Instance();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Calls work(arg) on the calling thread and, at the same time, on up to
    // `helpers` pool threads; returns once every call has returned. work must
    // tolerate finding nothing left to do: a helper call that has not begun
    // when the caller's own call returns is dropped. Helpers that cannot be
    // had (no thread could be started) are left out, so the caller's own call
    // is the only one that is certain to happen.
    void RunShared(unsigned helpers, Work work, void* arg);

    // Ends every pool thread and waits for them; later runs start new ones.
    // Called on the host's thread while no run is in progress (global
    // set-down), so that no thread runs the module's code once the host
    // unloads it.
    static void Shutdown();

    // Threads started so far.
    unsigned ThreadCount();

    // Test seam: while set, the pool starts no further threads, as when the
    // system refuses them.
    static void RefuseThreadStarts(bool refuse);

private:
    struct Batch;
    struct Worker;

    WorkerPool();
    ~WorkerPool();
    void ThreadMain(Worker* self);
    // Starts threads until there are `wanted`; the mutex is held.
    void Grow(unsigned wanted);

    struct State;
    std::unique_ptr<State> m_pState;
};
