// quor serve: a page on which every registered parameter is a control and
// the chosen view of the shot re-renders as they move, keyed by quor render
// itself. The server answers only its page and its small API, only to
// requests that carry the token printed with its address and name this
// server in their Host header.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <thread>

#include "cli/commands.h"
#include "cli/values/json.h"
#include "cli/serve/latest_render.h"
#include "cli/options.h"
#include "cli/serve/page_files.h"
#include "cli/serve/serve_queue.h"
#include "cli/serve/serve_session.h"

namespace quor {
namespace {

constexpr size_t kConnectionThreads = 8;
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

// The Host header values that name this server: the loopback names and the
// --listen address (and, listening on every address, this machine's name).
std::set<std::string> OwnHosts(const std::string& address, int port) {
    const std::string p = ":" + std::to_string(port);
    std::set<std::string> hosts = {"127.0.0.1" + p, "localhost" + p, "[::1]" + p};
    hosts.insert(Lower(address.find(':') != std::string::npos ? "[" + address + "]" + p
                                                               : address + p));
    if (address == "0.0.0.0" || address == "::") {
        char name[256] = {};
        if (gethostname(name, sizeof name - 1) == 0) hosts.insert(Lower(std::string(name) + p));
    }
    return hosts;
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

// The value of cookie `name` in a Cookie header; empty when it has none.
std::string CookieValue(const std::string& header, const std::string& name) {
    size_t at = 0;
    while (at < header.size()) {
        size_t end = header.find(';', at);
        if (end == std::string::npos) end = header.size();
        std::string pair = header.substr(at, end - at);
        pair.erase(0, pair.find_first_not_of(' '));
        if (pair.compare(0, name.size() + 1, name + "=") == 0) return pair.substr(name.size() + 1);
        at = end + 1;
    }
    return "";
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
        const std::string lane = laneValue && laneValue->IsString() ? laneValue->text : "view";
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

}  // namespace

int RunServe(const Options& o) {
    // Interrupts end the server in order (so that its private folder goes):
    // blocked in every thread, taken by one thread of ours.
    sigset_t stops;
    sigemptyset(&stops);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stops, sig);
    pthread_sigmask(SIG_BLOCK, &stops, nullptr);

    ServeSession session;
    std::string error;
    bool usage = false;
    if (!session.Start(o, &error, &usage)) return Fail(error, usage ? kExitUsage : kExitFailed);

    const std::string address = o.listen.empty() ? "127.0.0.1" : o.listen;
    const std::string token = RandomToken();
    BoundedTaskQueue* queue = nullptr;
    LatestRenders renders;
    httplib::Server server;
    server.new_task_queue = [&queue] {
        queue = new BoundedTaskQueue(kConnectionThreads, kWaitingConnections);
        return queue;
    };
    server.set_keep_alive_max_count(1);
    server.set_read_timeout(5);
    server.set_write_timeout(5);
    server.set_payload_max_length(kLargestRequest);

    const int port = o.port == 0 ? server.bind_to_any_port(address)
                                 : (server.bind_to_port(address, o.port) ? o.port : -1);
    if (port <= 0)
        return Fail("cannot listen on " + address + " port " + std::to_string(o.port),
                    kExitFailed);
    const std::set<std::string> hosts = OwnHosts(address, port);
    // The page's own files and requests carry the token in a cookie of this
    // port's server, which a page of another site never sends (SameSite).
    const std::string cookie = "quor_token_" + std::to_string(port);

    // Every request: its Host must be ours (a page of another site that a
    // DNS trick points at us names that site), then the token.
    server.set_pre_routing_handler([&](const httplib::Request& req, httplib::Response& res) {
        if (!hosts.count(Lower(req.get_header_value("Host")))) {
            SendError(res, 403, "the Host header does not name this server");
            return httplib::Server::HandlerResponse::Handled;
        }
        std::string given = req.get_header_value("X-Quor-Token");
        if (given.empty()) given = req.get_param_value("token");
        if (given.empty()) given = CookieValue(req.get_header_value("Cookie"), cookie);
        if (!SameToken(given, token)) {
            SendError(res, 403, "a request needs the token printed with the page's address");
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });

    auto servePage = [&](const std::string& name, httplib::Response& res) {
        const PageFile* file = FindPageFile(name);
        if (!file) return SendError(res, 404, "no such file");
        res.set_header("Cache-Control", "no-store");
        res.set_header("X-Content-Type-Options", "nosniff");
        res.set_content(reinterpret_cast<const char*>(file->bytes), file->size,
                        ContentType(name));
    };
    server.Get("/", [&](const httplib::Request&, httplib::Response& res) {
        res.set_header("Set-Cookie", cookie + "=" + token + "; Path=/; HttpOnly; SameSite=Strict");
        servePage("index.html", res);
    });
    server.Get(R"(/(page\.js|page\.css))", [&](const httplib::Request& req, httplib::Response& res) {
        servePage(req.matches[1], res);
    });
    AddApiRoutes(server, session, renders, queue);

    const std::string shown = address.find(':') != std::string::npos ? "[" + address + "]" : address;
    std::printf("quor serve: http://%s:%d/?token=%s\n", shown.c_str(), port, token.c_str());
    std::fflush(stdout);
    std::atomic<bool> ended{false};
    std::thread stopper([&] {
        int sig = 0;
        sigwait(&stops, &sig);
        if (sig == SIGINT) std::printf("\nquor serve: stopped\n");
        // stop() does nothing to a server that has not begun to listen yet.
        while (!ended && !server.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        server.stop();
    });
    const bool listened = server.listen_after_bind();
    ended = true;
    // The stopper waits for a signal unless it had one: send it one of ours.
    pthread_kill(stopper.native_handle(), SIGTERM);
    stopper.join();
    if (!listened) return Fail("the server stopped", kExitFailed);
    return kExitOk;
}

}  // namespace quor
