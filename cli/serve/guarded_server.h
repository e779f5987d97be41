// quor serve's HTTP server: cpp-httplib's routing and answers, with the
// request read by us first. The library's own reading waits a timeout per
// read and keeps every header line it is sent, so a client that sends a
// line every few seconds holds a worker for as long as it likes, and one
// that sends short headers without end fills the memory. Here a request
// (its head and its body) must arrive whole within a deadline, its head
// within a bound of bytes and of lines; only then is it handed to the
// library, from memory. Stop() ends every connection in progress at once.
#pragma once
#include <chrono>
#include <cstddef>
#include <mutex>
#include <set>

#include <httplib.h>

namespace quor {

struct RequestLimits {
    std::chrono::milliseconds head{5000};        // from the connection to the end of the head
    std::chrono::milliseconds request{10000};    // to the end of the body
    std::chrono::milliseconds response{60000};   // to write the answer
    size_t headBytes = 16 * 1024;
    size_t headLines = 100;
    size_t bodyBytes = 1 << 20;
};

class GuardedServer : public httplib::Server {
public:
    explicit GuardedServer(const RequestLimits& limits) : m_limits(limits) {}

    // Stops listening and ends every connection being read or answered.
    void StopNow();

private:
    bool process_and_close_socket(socket_t sock) override;

    // Reads the head and the body of one request into *request; false with
    // the status and message of the refusal (0: the connection is gone).
    bool ReadRequest(socket_t sock, std::string* request, int* status, std::string* message);

    const RequestLimits m_limits;
    std::mutex m_mutex;
    std::set<socket_t> m_open;
    bool m_stopping = false;
};

}  // namespace quor
