// quor serve: a page on which every registered parameter is a control and
// the chosen view of the shot re-renders as they move, keyed by quor render
// itself. The server answers only its page and its small API, only to
// requests that carry the token printed with its address and name this
// server in their Host header.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cli/commands.h"
#include "cli/values/json.h"
#include "cli/render/library_quiet.h"
#include "cli/serve/guarded_server.h"
#include "cli/serve/latest_render.h"
#include "cli/options.h"
#include "cli/serve/page_files.h"
#include "cli/serve/serve_queue.h"
#include "cli/serve/serve_session.h"

namespace quor {
namespace {

// Connections are read by the workers, each within a deadline
// (guarded_server.h): enough of them that a few slow clients leave the
// others room.
constexpr size_t kConnectionThreads = 32;
constexpr size_t kWaitingConnections = 16;
constexpr size_t kLargestRequest = 1 << 20;

std::string RandomToken() {
    std::random_device device;
    std::string token;
    const char* digits = "0123456789abcdef";
    for (int i = 0; i < 8; ++i) {
        const unsigned word = device();
        for (int b = 0; b < 8; ++b) token += digits[(word >> (4 * b)) & 15];
    }
    return token;
}

// Compares without stopping at the first difference.
bool SameToken(const std::string& given, const std::string& token) {
    if (given.size() != token.size()) return false;
    unsigned char difference = 0;
    for (size_t i = 0; i < token.size(); ++i)
        difference = static_cast<unsigned char>(difference | (given[i] ^ token[i]));
    return difference == 0;
}

std::string Lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

bool EveryAddress(const std::string& address) { return address == "0.0.0.0" || address == "::"; }

std::string HostPort(const std::string& host, int port) {
    return (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" +
           std::to_string(port);
}

// This machine's names: its host name, and the name the resolver gives it
// in full ("node7" and "node7.example.org").
std::vector<std::string> MachineNames() {
    std::vector<std::string> names;
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0 || !name[0]) return names;
    names.push_back(Lower(name));
    addrinfo hints{};
    hints.ai_flags = AI_CANONNAME;
    addrinfo* found = nullptr;
    if (getaddrinfo(name, nullptr, &hints, &found) == 0) {
        if (found && found->ai_canonname && Lower(found->ai_canonname) != names[0])
            names.push_back(Lower(found->ai_canonname));
        freeaddrinfo(found);
    }
    return names;
}

// The addresses of this machine's interfaces, as text.
std::vector<std::string> MachineAddresses() {
    std::vector<std::string> addresses;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return addresses;
    for (ifaddrs* i = list; i; i = i->ifa_next) {
        if (!i->ifa_addr) continue;
        char text[INET6_ADDRSTRLEN] = {};
        const int family = i->ifa_addr->sa_family;
        const void* where = nullptr;
        if (family == AF_INET) where = &reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr;
        if (family == AF_INET6) where = &reinterpret_cast<sockaddr_in6*>(i->ifa_addr)->sin6_addr;
        if (where && inet_ntop(family, where, text, sizeof text))
            addresses.push_back(Lower(text));
    }
    freeifaddrs(list);
    return addresses;
}

// The Host header values that name this server: the loopback names and the
// --listen address, and, listening on every address, this machine's names
// and the addresses of its interfaces.
std::set<std::string> OwnHosts(const std::string& address, int port) {
    std::set<std::string> hosts = {HostPort("127.0.0.1", port), HostPort("localhost", port),
                                   HostPort("::1", port), HostPort(Lower(address), port)};
    if (EveryAddress(address)) {
        for (const std::string& name : MachineNames()) hosts.insert(HostPort(name, port));
        for (const std::string& a : MachineAddresses()) hosts.insert(HostPort(a, port));
    }
    return hosts;
}

// The address to print: one that reaches the server from elsewhere when it
// listens on every address (its name), else the one it listens on.
std::string ShownHost(const std::string& address) {
    if (!EveryAddress(address)) return address;
    const std::vector<std::string> names = MachineNames();
    return names.empty() ? (address == "::" ? "::1" : "127.0.0.1") : names.back();
}

bool IsLoopback(const std::string& address) {
    return address == "localhost" || address == "::1" || address.compare(0, 4, "127.") == 0;
}

void SendError(httplib::Response& res, int status, const std::string& message) {
    res.status = status;
    res.set_content("{\"error\": " + JsonQuote(message) + "}\n", "application/json");
}

const char* ContentType(const std::string& name) {
    const std::string ext = name.substr(name.rfind('.') + 1);
    if (ext == "html") return "text/html; charset=utf-8";
    if (ext == "js") return "text/javascript; charset=utf-8";
    if (ext == "css") return "text/css; charset=utf-8";
    return "application/octet-stream";
}

// The request's body as JSON: {"frame": N, "values": {...}, ...}.
bool ReadBody(const httplib::Request& req, JsonValue* body, std::string* error) {
    if (!ParseJson(req.body, body, error)) {
        *error = "the request is not JSON: " + *error;
        return false;
    }
    if (body->kind != JsonValue::kObject) {
        *error = "the request must be a JSON object";
        return false;
    }
    return true;
}

JsonValue EmptyObject() {
    JsonValue object;
    object.kind = JsonValue::kObject;
    return object;
}

const JsonValue* Member(const JsonValue& object, const std::string& name) {
    for (const auto& m : object.members)
        if (m.first == name) return &m.second;
    return nullptr;
}

// The page's requests: the session, the server's counts, renders of a
// frame with the page's values, and preset files out and in.
void AddApiRoutes(httplib::Server& server, ServeSession& session, LatestRenders& renders,
                  BoundedTaskQueue*& queue) {
    server.Get("/api/session", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(session.SessionJson(), "application/json");
    });
    server.Get("/api/status", [&](const httplib::Request&, httplib::Response& res) {
        const LatestRenders::Counts counts = renders.Totals();
        res.set_content("{\"rendered\": " + std::to_string(counts.rendered) +
                            ", \"superseded\": " + std::to_string(counts.superseded) +
                            ", \"waiting_connections_max\": " +
                            std::to_string(queue ? queue->MaxWaiting() : 0) +
                            ", \"waiting_connections_limit\": " +
                            std::to_string(kWaitingConnections) + "}\n",
                        "application/json");
    });
    server.Post("/api/render", [&](const httplib::Request& req, httplib::Response& res) {
        JsonValue body;
        std::string why;
        if (!ReadBody(req, &body, &why)) return SendError(res, 400, why);
        const JsonValue* frame = Member(body, "frame");
        const JsonValue* values = Member(body, "values");
        const JsonValue* laneValue = Member(body, "lane");
        const std::string lane = !laneValue ? "view" : laneValue->IsString() ? laneValue->text : "";
        if (lane != "view" && lane != "aux")
            return SendError(res, 400, "\"lane\" must be \"view\" or \"aux\"");
        if (!frame || !frame->IsNumber() || frame->number != double(int(frame->number)))
            return SendError(res, 400, "\"frame\" must be a frame number");
        const int number = int(frame->number);
        if (!session.HasFrame(number))
            return SendError(res, 400, "frame " + std::to_string(number) +
                                           " is not one of the frames shown");
        std::map<std::string, std::string> resolved;
        if (!session.Resolve(values ? *values : EmptyObject(), &resolved, &why))
            return SendError(res, 400, why);
        const RenderAnswer answer = renders.Run(lane, [&]() {
            RenderAnswer a;
            std::string png, message;
            if (session.Render(resolved, number, &png, &message)) {
                a.type = "image/png";
                a.body = std::move(png);
            } else {
                a.status = 422;
                a.type = "application/json";
                a.body = "{\"error\": " + JsonQuote(message) + "}\n";
            }
            return a;
        });
        res.status = answer.status;
        res.set_header("Cache-Control", "no-store");
        res.set_content(answer.body, answer.type.c_str());
    });
    server.Post("/api/export", [&](const httplib::Request& req, httplib::Response& res) {
        JsonValue body;
        std::string why;
        if (!ReadBody(req, &body, &why)) return SendError(res, 400, why);
        const JsonValue* values = Member(body, "values");
        const JsonValue* all = Member(body, "all");
        std::map<std::string, std::string> resolved;
        if (!session.Resolve(values ? *values : EmptyObject(), &resolved, &why))
            return SendError(res, 400, why);
        res.set_header("Content-Disposition", "attachment; filename=\"quor-params.json\"");
        res.set_content(session.ExportJson(resolved, all && all->kind == JsonValue::kBool &&
                                                         all->boolean),
                        "application/json");
    });
    server.Post("/api/import", [&](const httplib::Request& req, httplib::Response& res) {
        std::map<std::string, std::string> resolved;
        std::vector<std::string> named;
        std::string why;
        if (!session.Import(req.body, &resolved, &named, &why)) return SendError(res, 400, why);
        std::string values = "{", names;
        for (const auto& v : resolved)
            values += std::string(values.size() > 1 ? ", " : "") + JsonQuote(v.first) + ": " +
                      v.second;
        for (const std::string& n : named) names += (names.empty() ? "" : ", ") + JsonQuote(n);
        res.set_content("{\"values\": " + values + "}, \"named\": [" + names + "]}\n",
                        "application/json");
    });
}

// Every request: its Host must be ours (a page of another site that a DNS
// trick points at us names that site). The page's own files hold nothing
// of the shot and need no token (the page reads it from the address's
// fragment, which the browser never sends). Every API request carries the
// token in its header, and must not come from a page of another origin: a
// page served by another port of this machine is the same site to a
// browser, but never the same origin. Every error answer is JSON.
void AddGuards(httplib::Server& server, const std::set<std::string>& hosts,
               const std::string& token) {
    server.set_pre_routing_handler([&hosts, &token](const httplib::Request& req,
                                                    httplib::Response& res) {
        const std::string host = Lower(req.get_header_value("Host"));
        if (!hosts.count(host)) {
            SendError(res, 403, "the Host header does not name this server");
            return httplib::Server::HandlerResponse::Handled;
        }
        if (req.path.compare(0, 5, "/api/") != 0) return httplib::Server::HandlerResponse::Unhandled;
        const std::string origin = Lower(req.get_header_value("Origin"));
        const std::string site = Lower(req.get_header_value("Sec-Fetch-Site"));
        if ((!origin.empty() && origin != "http://" + host) ||
            (!site.empty() && site != "same-origin" && site != "none")) {
            SendError(res, 403, "a request from a page of another origin");
            return httplib::Server::HandlerResponse::Handled;
        }
        if (!SameToken(req.get_header_value("X-Quor-Token"), token)) {
            SendError(res, 403, "a request needs the token printed with the page's address, "
                                "in its X-Quor-Token header");
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });
    server.set_error_handler([](const httplib::Request&, httplib::Response& res) {
        if (res.body.empty())
            SendError(res, res.status, res.status == 404 ? "no such file" : "the request failed");
    });
}

// The page's own files.
void AddPageRoutes(httplib::Server& server) {
    auto servePage = [](const std::string& name, httplib::Response& res) {
        const PageFile* file = FindPageFile(name);
        if (!file) return SendError(res, 404, "no such file");
        res.set_header("Cache-Control", "no-store");
        res.set_header("X-Content-Type-Options", "nosniff");
        res.set_content(reinterpret_cast<const char*>(file->bytes), file->size,
                        ContentType(name));
    };
    server.Get("/", [servePage](const httplib::Request&, httplib::Response& res) {
        servePage("index.html", res);
    });
    server.Get(R"(/(page\.js|page\.css))",
               [servePage](const httplib::Request& req, httplib::Response& res) {
                   servePage(req.matches[1], res);
               });
}

// The address, with the token in the fragment (a browser never sends it
// to a server), and the warning of an address off this machine.
void PrintAddress(const std::string& address, int port, const std::string& token) {
    std::printf("quor serve: http://%s/#token=%s\n", HostPort(ShownHost(address), port).c_str(),
                token.c_str());
    std::fflush(stdout);
    if (!IsLoopback(address))
        WriteError("quor: warning: --listen " + address +
                   ": the page, its renders and the token travel in clear over the network; "
                   "anyone who sees the token can render the inputs. From another machine, "
                   "prefer the loopback address and an SSH tunnel (ssh -L " +
                   std::to_string(port) + ":127.0.0.1:" + std::to_string(port) + " HOST)\n");
}

}  // namespace

int RunServe(const Options& o) {
    // Interrupts end the server in order (so that its private folder goes):
    // blocked in every thread, taken by one thread of ours from here on.
    sigset_t stops;
    sigemptyset(&stops);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stops, sig);
    pthread_sigmask(SIG_BLOCK, &stops, nullptr);

    RequestLimits limits;
    limits.bodyBytes = kLargestRequest;
    GuardedServer server(limits);
    ServeSession session;
    std::atomic<bool> ended{false}, stopRequested{false};
    std::thread stopper([&] {
        int sig = 0;
        sigwait(&stops, &sig);
        if (ended) return;   // our own wake-up at the end
        stopRequested = true;
        if (sig == SIGINT) std::printf("\nquor serve: stopped\n");
        // stop() does nothing to a server that has not begun to listen yet.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        while (!ended && !server.is_running() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (ended || server.is_running()) return server.StopNow();
        // Still starting (a long first render): ended as the signal would
        // end it; the next server removes a private folder left behind.
        std::signal(sig, SIG_DFL);
        pthread_sigmask(SIG_UNBLOCK, &stops, nullptr);
        raise(sig);
    });
    struct StopperEnd {
        std::atomic<bool>& ended;
        std::thread& stopper;
        ~StopperEnd() {
            ended = true;
            // The stopper waits for a signal unless it had one: send it one of ours.
            pthread_kill(stopper.native_handle(), SIGTERM);
            stopper.join();
        }
    } stopperEnd{ended, stopper};

    std::string error;
    bool usage = false;
    if (!session.Start(o, &error, &usage)) return Fail(error, usage ? kExitUsage : kExitFailed);
    if (stopRequested) return kExitOk;

    const std::string address = o.listen.empty() ? "127.0.0.1" : o.listen;
    const std::string token = RandomToken();
    BoundedTaskQueue* queue = nullptr;
    LatestRenders renders;
    server.new_task_queue = [&queue] {
        queue = new BoundedTaskQueue(kConnectionThreads, kWaitingConnections);
        return queue;
    };
    server.set_keep_alive_max_count(1);
    server.set_payload_max_length(kLargestRequest);

    const int port = o.port == 0 ? server.bind_to_any_port(address)
                                 : (server.bind_to_port(address, o.port) ? o.port : -1);
    if (port <= 0)
        return Fail("cannot listen on " + address + " port " + std::to_string(o.port),
                    kExitFailed);
    const std::set<std::string> hosts = OwnHosts(address, port);
    AddGuards(server, hosts, token);
    AddPageRoutes(server);
    AddApiRoutes(server, session, renders, queue);
    PrintAddress(address, port, token);
    const bool listened = stopRequested || server.listen_after_bind();
    if (!listened) return Fail("the server stopped", kExitFailed);
    return kExitOk;
}

}  // namespace quor
