// A fixed set of worker threads for quor render's pipeline: frames are
// decoded ahead and encoded in parallel while the calling thread renders
// them in order. The threads are made once per run, never per frame.
#pragma once
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace quor {

class TaskPool {
public:
    explicit TaskPool(unsigned threads);
    // Tasks not yet started are dropped (their futures report a broken
    // promise); running ones are waited for.
    ~TaskPool();
    TaskPool(const TaskPool&) = delete;
    TaskPool& operator=(const TaskPool&) = delete;

    unsigned Size() const { return unsigned(m_threads.size()); }

    // Runs `task` on a worker, in the order submitted.
    template <class Task>
    auto Submit(Task task) -> std::future<decltype(task())> {
        using Result = decltype(task());
        auto packaged = std::make_shared<std::packaged_task<Result()>>(std::move(task));
        std::future<Result> result = packaged->get_future();
        Enqueue([packaged] { (*packaged)(); });
        return result;
    }

private:
    void Enqueue(std::function<void()> job);
    void Work();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_jobs;
    bool m_stopping = false;
    std::vector<std::thread> m_threads;
};

}  // namespace quor
