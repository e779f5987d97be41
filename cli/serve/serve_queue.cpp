/*
 * Runs queued tasks on a fixed set of threads, first in, first out. enqueue() blocks its caller
 * while the queue is full, Work() frees a place by taking a task, and shutdown() wakes both sides,
 * lets the workers empty the queue and joins them. One mutex guards the queue, the stop flag and
 * the high-water mark.
 */
#include "cli/serve/serve_queue.h"

#include <algorithm>

namespace quor {

BoundedTaskQueue::BoundedTaskQueue(size_t threads, size_t capacity) : m_capacity(capacity) {
    for (size_t i = 0; i < threads; ++i) m_threads.emplace_back([this] { Work(); });
}

BoundedTaskQueue::~BoundedTaskQueue() { shutdown(); }

void BoundedTaskQueue::enqueue(std::function<void()> fn) {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_room.wait(lock, [this] { return m_stopping || m_tasks.size() < m_capacity; });
    if (m_stopping) {
        // The task closes its connection; run it here rather than leak it.
        lock.unlock();
        fn();
        return;
    }
    m_tasks.push_back(std::move(fn));
    m_maxWaiting = std::max(m_maxWaiting, m_tasks.size());
    m_ready.notify_one();
}

void BoundedTaskQueue::shutdown() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_stopping && m_threads.empty()) return;
        m_stopping = true;
    }
    m_ready.notify_all();
    m_room.notify_all();
    for (std::thread& t : m_threads) t.join();
    m_threads.clear();
}

size_t BoundedTaskQueue::MaxWaiting() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_maxWaiting;
}

void BoundedTaskQueue::Work() {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_ready.wait(lock, [this] { return m_stopping || !m_tasks.empty(); });
            if (m_tasks.empty()) return;   // stopping, nothing left
            task = std::move(m_tasks.front());
            m_tasks.pop_front();
        }
        // Taking the task freed one place, so one waiting enqueue() may go on before the task
        // ends: capacity 2 with 4 threads holds up to 6 tasks.
        m_room.notify_one();
        task();
    }
}

}  // namespace quor
