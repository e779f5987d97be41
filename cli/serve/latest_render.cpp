/*
 * Runs jobs one at a time on a worker thread while each caller blocks in Run until its own job is
 * answered or replaced. A Slot links the two sides: Run puts it in m_waiting, Work takes it out,
 * runs it and marks it done. All shared state is guarded by m_mutex, which is released while a job
 * runs.
 */
#include "cli/serve/latest_render.h"

namespace quor {

struct LatestRenders::Slot {
    Job job;
    bool done = false;
    RenderAnswer answer;
    std::condition_variable finished;
};

// The thread starts at once and uses the other members, so m_worker must stay the last one
// declared.
LatestRenders::LatestRenders() : m_worker([this] { Work(); }) {}

LatestRenders::~LatestRenders() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    m_worker.join();
}

RenderAnswer LatestRenders::Run(const std::string& lane, Job job) {
    auto slot = std::make_shared<Slot>();
    slot->job = std::move(job);
    std::unique_lock<std::mutex> lock(m_mutex);
    std::shared_ptr<Slot>& waiting = m_waiting[lane];
    // Only a job not yet started is found here. With A running and B waiting, a new C gets B
    // answered 409 and runs after A.
    if (waiting) {
        waiting->answer.superseded = true;
        waiting->answer.status = 409;
        waiting->answer.type = "application/json";
        waiting->answer.body = "{\"error\": \"superseded by newer settings\"}\n";
        waiting->done = true;
        waiting->finished.notify_all();
        ++m_counts.superseded;
    }
    waiting = slot;
    m_wake.notify_one();
    // Since Run returns only when its job has finished or been dropped, a job may refer to its
    // caller's locals.
    slot->finished.wait(lock, [&] { return slot->done; });
    return slot->answer;
}

LatestRenders::Counts LatestRenders::Totals() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_counts;
}

void LatestRenders::Work() {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        std::shared_ptr<Slot> next;
        m_wake.wait(lock, [&] {
            if (m_stopping) return true;
            // A lane stays in the map with an empty pointer once its job is taken, so the map's
            // size says nothing.
            for (auto& lane : m_waiting)
                if (lane.second) return true;
            return false;
        });
        if (m_stopping) return;
        // The view first: it is what the user watches.
        auto view = m_waiting.find("view");
        if (view != m_waiting.end() && view->second) {
            next = std::move(view->second);
            view->second.reset();
        }
        for (auto& lane : m_waiting) {
            if (!next && lane.second) {
                next = std::move(lane.second);
                lane.second.reset();
                break;
            }
        }
        lock.unlock();
        // A job must not throw: nothing here catches it, and an exception leaving the thread ends
        // the process.
        RenderAnswer answer = next->job();
        lock.lock();
        next->answer = std::move(answer);
        next->done = true;
        ++m_counts.rendered;
        next->finished.notify_all();
    }
}

}  // namespace quor
