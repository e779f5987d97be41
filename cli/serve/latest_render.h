// One render at a time, and for each lane (the view, the helper images) only
// the newest request waits: a request that arrives while another of its lane
// waits replaces it, and the replaced one is answered "superseded" at once.
// A render in flight finishes; what waits behind it is never more than one
// request per lane.
#pragma once
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace quor {

struct RenderAnswer {
    bool superseded = false;
    int status = 200;            // HTTP status
    std::string type;            // content type
    std::string body;
};

class LatestRenders {
public:
    using Job = std::function<RenderAnswer()>;

    LatestRenders();
    ~LatestRenders();

    // Waits for the job's answer, or for a newer job of the lane to replace it.
    RenderAnswer Run(const std::string& lane, Job job);

    struct Counts {
        size_t rendered = 0, superseded = 0;
    };
    Counts Totals() const;

private:
    struct Slot;
    void Work();

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::map<std::string, std::shared_ptr<Slot>> m_waiting;   // one per lane
    Counts m_counts;
    bool m_stopping = false;
    std::thread m_worker;
};

}  // namespace quor
