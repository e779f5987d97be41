// The HTTP server's connection queue. cpp-httplib's own pool queues every
// accepted connection without limit; this one holds at most `capacity`
// waiting connections and, when full, makes the accepting thread wait, so
// that a storm of requests backs up in the kernel's listen queue instead of
// in our memory.
#pragma once
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <httplib.h>

namespace quor {

class BoundedTaskQueue : public httplib::TaskQueue {
public:
    BoundedTaskQueue(size_t threads, size_t capacity);
    ~BoundedTaskQueue() override;

    void enqueue(std::function<void()> fn) override;
    void shutdown() override;

    // The most connections that ever waited at once.
    size_t MaxWaiting() const;
    size_t Capacity() const { return m_capacity; }

private:
    void Work();

    const size_t m_capacity;
    mutable std::mutex m_mutex;
    std::condition_variable m_ready, m_room;
    std::deque<std::function<void()>> m_tasks;
    std::vector<std::thread> m_threads;
    size_t m_maxWaiting = 0;
    bool m_stopping = false;
};

}  // namespace quor
