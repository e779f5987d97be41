/*
 * Reads one whole HTTP request per connection under deadlines and size bounds, then lets the
 * library parse and answer it from memory. Each socket goes through process_and_close_socket: it
 * is entered in m_open, filled by ReadRequest, served through a MemoryStream or refused with a
 * short JSON answer, then taken out and closed. The sockets do not block: WaitFor polls up to a
 * deadline, and the sends and receives return at once. StopNow shares m_open and m_stopping with
 * the workers under m_mutex.
 */
#include "cli/serve/guarded_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <string>

#include "cli/text.h"
#include "cli/values/json.h"

namespace quor {
namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds left until `deadline`, for poll(); 0 once it has passed.
int LeftMs(Clock::time_point deadline) {
    // The cast cuts off fractions, so 2.9 ms left gives 2 and less than 1 ms gives 0. The cap
    // keeps a distant deadline within an int.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() <= 0 ? 0 : int(std::min<long long>(left.count(), 1000000));
}

// Waits until the socket is ready for `events` or the deadline passes.
bool WaitFor(int sock, short events, Clock::time_point deadline) {
    // A signal can interrupt poll early; each round works out the time left afresh, so
    // interruptions do not extend the wait.
    for (;;) {
        pollfd p{sock, events, 0};
        const int n = poll(&p, 1, LeftMs(deadline));
        // Errors and hang-ups count as ready too: the send or recv that follows reports them.
        if (n > 0) return true;
        if (n == 0 || errno != EINTR) return false;
    }
}

// The deadline covers all of the data, not each send, so a client that reads slowly cannot stretch
// it piece by piece.
bool SendAll(int sock, const char* data, size_t size, Clock::time_point deadline) {
    while (size > 0) {
        if (!WaitFor(sock, POLLOUT, deadline)) return false;
        // MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE that would end the
        // process. MSG_DONTWAIT sends what fits now, where a blocking send could outlast the
        // deadline.
        const ssize_t n = send(sock, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        if (n <= 0) return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

// Covers the statuses ReadRequest sets; a new one there needs its own case here, or it goes out as
// "Not Implemented".
const char* Reason(int status) {
    switch (status) {
    case 400: return "Bad Request";
    case 408: return "Request Timeout";
    case 411: return "Length Required";
    case 413: return "Payload Too Large";
    case 431: return "Request Header Fields Too Large";
    default: return "Not Implemented";
    }
}

// The request as the library reads it: from memory. The answer goes to
// the socket within the response's deadline.
class MemoryStream : public httplib::Stream {
public:
    MemoryStream(int sock, const std::string& request, Clock::time_point deadline)
        : m_sock(sock), m_request(request), m_deadline(deadline) {}

    bool is_readable() const override { return m_at < m_request.size(); }
    bool is_writable() const override { return WaitFor(m_sock, POLLOUT, m_deadline); }
    ssize_t read(char* ptr, size_t size) override {
        // With 100 bytes in the request and m_at at 96, a read of 10 gives 4, and the next gives
        // 0, the end of the stream. m_at never passes the size, so the subtraction cannot wrap.
        const size_t n = std::min(size, m_request.size() - m_at);
        std::memcpy(ptr, m_request.data() + m_at, n);
        m_at += n;
        return ssize_t(n);
    }
    ssize_t write(const char* ptr, size_t size) override {
        return SendAll(m_sock, ptr, size, m_deadline) ? ssize_t(size) : -1;
    }
    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        if (getpeername(m_sock, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            Describe(address, &ip, &port);
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        if (getsockname(m_sock, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            Describe(address, &ip, &port);
    }
    socket_t socket() const override { return m_sock; }

private:
    static void Describe(const sockaddr_storage& address, std::string* ip, int* port) {
        char text[INET6_ADDRSTRLEN] = {};
        if (address.ss_family == AF_INET) {
            const auto* a = reinterpret_cast<const sockaddr_in*>(&address);
            inet_ntop(AF_INET, &a->sin_addr, text, sizeof text);
            *port = ntohs(a->sin_port);
        } else if (address.ss_family == AF_INET6) {
            const auto* a = reinterpret_cast<const sockaddr_in6*>(&address);
            inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text);
            *port = ntohs(a->sin6_port);
        }
        *ip = text;
    }

    int m_sock;
    // Only a reference: the string must outlive the stream and stay unchanged while it is read.
    const std::string& m_request;
    size_t m_at = 0;
    Clock::time_point m_deadline;
};

}  // namespace

bool GuardedServer::ReadRequest(socket_t sock, std::string* request, int* status,
                                std::string* message) {
    // Both deadlines count from here, so time spent on the head is taken from the body: with 5 s
    // and 10 s, a head that took 4 s leaves 6 s.
    const Clock::time_point start = Clock::now();
    const Clock::time_point headDeadline = start + m_limits.head;
    const Clock::time_point requestDeadline = start + m_limits.request;
    *status = 0;
    size_t headEnd = std::string::npos, wanted = 0;
    char chunk[4096];
    for (;;) {
        const Clock::time_point deadline = headEnd == std::string::npos ? headDeadline
                                                                        : requestDeadline;
        // Tested before waiting, as the body may have come in the same chunk as the head, and a
        // wait for more would then time out. Bytes past the body are dropped: with a head of 200
        // and a length of 50, 260 bytes are cut to 250.
        if (headEnd != std::string::npos && request->size() >= wanted) {
            request->resize(wanted);
            return true;
        }
        if (!WaitFor(sock, POLLIN, deadline)) {
            *status = 408;
            *message = headEnd == std::string::npos
                           ? "the request's head did not arrive in time"
                           : "the request's body did not arrive in time";
            return false;
        }
        const ssize_t n = recv(sock, chunk, sizeof chunk, MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        if (n <= 0) return false;   // gone, or stopped
        request->append(chunk, size_t(n));
        if (headEnd != std::string::npos) continue;

        // Searched from the start each time, because the four characters can be split between two
        // chunks.
        const size_t end = request->find("\r\n\r\n");
        // Until the blank line is found everything received counts as head, so a head without end
        // still meets the bounds. Afterwards, body bytes from the same chunk are left out.
        const size_t headSize = end == std::string::npos ? request->size() : end + 4;
        size_t lines = 0;
        // The request line and the closing blank line count too: a limit of 100 leaves room for 98
        // header lines.
        for (size_t i = 0; i < headSize; ++i) lines += (*request)[i] == '\n';
        if (headSize > m_limits.headBytes || lines > m_limits.headLines) {
            *status = 431;
            *message = "a request's head may hold at most " + std::to_string(m_limits.headBytes) +
                       " bytes in " + std::to_string(m_limits.headLines) + " lines";
            return false;
        }
        if (end == std::string::npos) continue;
        headEnd = headSize;

        // The body's length: Content-Length only, once.
        long long length = 0;
        bool given = false, expectsContinue = false;
        size_t lineStart = 0;
        // The loop runs over a copy, so the erasing below does not disturb it; lineStart follows
        // the same line's place in *request.
        for (const std::string& line : Split(request->substr(0, end), '\n')) {
            const size_t at = lineStart;
            lineStart += line.size() + 1;
            const size_t colon = line.find(':');
            if (colon == std::string::npos) continue;
            std::string name = Trim(line.substr(0, colon));
            // Header names are case-insensitive in HTTP. The cast matters because tolower is
            // undefined for negative char values.
            for (char& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
            const std::string value = Trim(line.substr(colon + 1));
            if (name == "transfer-encoding") {
                *status = 411;
                *message = "a request's body needs a Content-Length (no Transfer-Encoding)";
                return false;
            }
            if (name == "expect") {
                // Answered here, as the body is read here: the line is taken
                // out so that the library does not answer it again.
                expectsContinue = true;
                if ((*request)[at + line.size()] == '\n')
                    request->erase(at, line.size() + 1);   // with its line break
                else
                    request->erase(at - 2, line.size() + 2);   // the last line: the break before it
                // The next line has moved up to where this one began.
                lineStart = at;
                continue;
            }
            if (name != "content-length") continue;
            long long parsed = 0;
            // The same length given twice passes, 5 and then 6 is refused: two lengths would leave
            // the body's end open to two readings.
            if (!ParseInt(value, &parsed) || parsed < 0 || (given && parsed != length)) {
                *status = 400;
                *message = "a request's Content-Length is not one length";
                return false;
            }
            length = parsed;
            given = true;
        }
        // Without a Content-Length the length is still 0, and the request ends with its head.
        if (length > (long long)m_limits.bodyBytes) {
            *status = 413;
            *message = "a request's body may hold at most " + std::to_string(m_limits.bodyBytes) +
                       " bytes";
            return false;
        }
        if (expectsContinue) {
            // The erased line has shortened the head: without "Expect: 100-continue" and its line
            // break, 22 bytes, an end at 200 becomes 178. The old value would make the loop wait
            // for bytes that never come.
            headEnd = request->find("\r\n\r\n") + 4;
            const char proceed[] = "HTTP/1.1 100 Continue\r\n\r\n";
            // A client may hold its body back until this line arrives, so it goes out only after
            // the length has been accepted. The size leaves out the string's closing zero byte.
            if (!SendAll(sock, proceed, sizeof proceed - 1, requestDeadline)) return false;
        }
        wanted = headEnd + size_t(length);
    }
}

bool GuardedServer::process_and_close_socket(socket_t sock) {
    {
        // The test and the insert share one lock, so a socket is either seen by StopNow in m_open
        // or closed here; none slips between the two.
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_stopping) {
            close(sock);
            return true;
        }
        m_open.insert(sock);
    }
    std::string request, message;
    int status = 0;
    if (ReadRequest(sock, &request, &status, &message)) {
        // The time for the answer starts once the request is complete, and includes the handler's
        // own work, such as waiting for a render.
        MemoryStream stream(sock, request, Clock::now() + m_limits.response);
        bool closed = false;
        // The true asks the library to close after this answer, as only one request is read per
        // connection.
        process_request(stream, true, closed, [](httplib::Request&) {});
    } else if (status != 0) {
        const std::string body = "{\"error\": " + JsonQuote(message) + "}\n";
        const std::string answer = "HTTP/1.1 " + std::to_string(status) + " " + Reason(status) +
                                   "\r\nContent-Type: application/json\r\nContent-Length: " +
                                   std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
                                   body;
        // The result does not matter, as the connection ends either way; the short deadline keeps
        // a client that does not read from holding the worker.
        SendAll(sock, answer.data(), answer.size(),
                Clock::now() + std::chrono::milliseconds(500));
    }
    {
        // Taken out before the close: once closed, the number can be given to a new connection,
        // and StopNow or this erase would then hit the wrong one.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_open.erase(sock);
    }
    shutdown(sock, SHUT_RDWR);
    close(sock);
    return true;
}

void GuardedServer::StopNow() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
        // Shut down but not closed: this wakes a worker waiting in poll, and that worker still
        // closes its own socket.
        for (socket_t sock : m_open) shutdown(sock, SHUT_RDWR);
    }
    stop();
}

}  // namespace quor
