// quor serve as a client sees it: what it refuses (no token, a Host that is
// not its own, paths of its own choosing, bad values), a storm of requests
// (bounded work, the newest settings win), and renders with the bytes of
// quor render.
#include <signal.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>

#include "cli_fixture.h"

namespace {

using quortest::RunQuor;
using quortest::TempDir;

constexpr int kWidth = 160, kHeight = 120, kFrames = 3;

// A three-frame shot with a blue backing.
void WriteShot(const TempDir& dir) {
    for (int f = 1; f <= kFrames; ++f) {
        char name[32];
        std::snprintf(name, sizeof name, "fg.%04d.png", f);
        quortest::WriteImage(dir.Path(name), quortest::KeyFrame(kWidth, kHeight, 4 * f));
    }
}

// quor serve as a child process; the address it prints is read from its output.
class Server {
public:
    explicit Server(const std::vector<std::string>& args) {
        int out[2];
        if (pipe(out) != 0) return;
        m_pid = fork();
        if (m_pid == 0) {
            dup2(out[1], 1);
            close(out[0]);
            std::vector<std::string> all = {QUOR_EXE, "serve", "--plugin", QUOR_PLUGIN_PATH};
            all.insert(all.end(), args.begin(), args.end());
            std::vector<char*> argv;
            for (std::string& a : all) argv.push_back(&a[0]);
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(out[1]);
        m_output = fdopen(out[0], "r");
        char line[512];
        while (m_output && std::fgets(line, sizeof line, m_output)) {
            std::string text = line;
            const size_t at = text.find("http://");
            if (at == std::string::npos) continue;
            std::string url = text.substr(at + 7);
            url.erase(url.find_last_not_of("\r\n") + 1);
            const size_t colon = url.find(':'), slash = url.find('/');
            host = url.substr(0, colon);
            port = std::stoi(url.substr(colon + 1, slash - colon - 1));
            token = url.substr(url.find("token=") + 6);
            break;
        }
    }
    ~Server() {
        Stop();
        if (m_output) std::fclose(m_output);
    }
    // Sends SIGTERM and waits for the end: the seconds it took.
    double Stop() {
        if (m_pid <= 0) return 0;
        const auto start = std::chrono::steady_clock::now();
        kill(m_pid, SIGTERM);
        waitpid(m_pid, nullptr, 0);
        m_pid = -1;
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    bool Started() const { return port > 0; }

    httplib::Client Client() const {
        httplib::Client client(host, port);
        client.set_connection_timeout(30);
        client.set_read_timeout(60);
        return client;
    }
    httplib::Headers Token() const { return {{"X-Quor-Token", token}}; }

    // The server's resident memory, in kB.
    long ResidentKb(const char* field = "VmRSS:") const {
        std::ifstream status("/proc/" + std::to_string(m_pid) + "/status");
        std::string line;
        while (std::getline(status, line))
            if (line.compare(0, std::strlen(field), field) == 0)
                return std::stol(line.substr(std::strlen(field)));
        return -1;
    }

    std::string host, token;
    int port = 0;

private:
    pid_t m_pid = -1;
    FILE* m_output = nullptr;
};

std::string RenderBody(int frame, const std::string& values) {
    return "{\"frame\": " + std::to_string(frame) + ", \"values\": " + values + "}";
}

class ServeTest : public ::testing::Test {
protected:
    void SetUp() override {
        WriteShot(dir);
        server.reset(new Server({"--fg", dir.Path("fg.#.png"), "--port", "0"}));
        ASSERT_TRUE(server->Started());
    }
    TempDir dir;
    std::unique_ptr<Server> server;
};

TEST_F(ServeTest, ListensOnTheLoopbackAddressOnly) {
    EXPECT_EQ(server->host, "127.0.0.1");
    EXPECT_EQ(server->token.size(), 64u);
}

// The session tells how its starting values were chosen on the shot's first
// frame and which they are, for the page's "Automatic".
TEST_F(ServeTest, TellsTheValuesChosenOnTheFirstFrame) {
    httplib::Client client = server->Client();
    auto session = client.Get("/api/session", server->Token());
    ASSERT_TRUE(session);
    ASSERT_EQ(session->status, 200);
    EXPECT_NE(session->body.find("\"chosen\": {\"how\": \"chroma colour "), std::string::npos)
        << session->body.substr(session->body.find("\"chosen\""), 200);
    EXPECT_NE(session->body.find("automatic choice for a blue backing\", \"names\": [\""),
              std::string::npos);
}

TEST_F(ServeTest, RefusesRequestsWithoutTheTokenOrWithAnotherHost) {
    const std::string own = "127.0.0.1:" + std::to_string(server->port);
    struct Case {
        const char* what;
        std::string path;
        httplib::Headers headers;
        int status;
    } cases[] = {
        {"no token", "/api/session", {}, 403},
        // The page's files hold nothing of the shot: the page reads the
        // token from the address's fragment, which no browser sends.
        {"the page", "/", {}, 200},
        {"the page's script", "/page.js", {}, 200},
        {"a wrong token", "/api/session", {{"X-Quor-Token", std::string(64, 'a')}}, 403},
        {"a token one character short", "/api/session",
         {{"X-Quor-Token", server->token.substr(1)}}, 403},
        {"the token in the header", "/api/session", server->Token(), 200},
        // In the address it would reach logs and other servers (Referer);
        // a cookie would go to every server of this machine.
        {"the token in the address", "/api/session?token=" + server->token, {}, 403},
        {"the token in a cookie", "/api/session",
         {{"Cookie", "quor_token_" + std::to_string(server->port) + "=" + server->token}}, 403},
        // A page of another port of this machine is the same site, never the same origin.
        {"another origin", "/api/session",
         {{"X-Quor-Token", server->token}, {"Origin", "http://127.0.0.1:1"}}, 403},
        {"a cross-site fetch", "/api/session",
         {{"X-Quor-Token", server->token}, {"Sec-Fetch-Site", "same-site"}}, 403},
        {"the page's own fetch", "/api/session",
         {{"X-Quor-Token", server->token}, {"Origin", "http://" + own},
          {"Sec-Fetch-Site", "same-origin"}}, 200},
        {"a rebound name", "/api/session",
         {{"X-Quor-Token", server->token}, {"Host", "attacker.example:" +
                                                    std::to_string(server->port)}}, 403},
        {"another port", "/api/session",
         {{"X-Quor-Token", server->token}, {"Host", "127.0.0.1:1"}}, 403},
        {"localhost", "/api/session",
         {{"X-Quor-Token", server->token}, {"Host", "localhost:" + std::to_string(server->port)}},
         200},
    };
    httplib::Client client = server->Client();
    for (const Case& c : cases) {
        auto res = client.Get(c.path.c_str(), c.headers);
        ASSERT_TRUE(res) << c.what;
        EXPECT_EQ(res->status, c.status) << c.what;
        if (c.status == 403) {
            EXPECT_EQ(res->body.find("\"params\""), std::string::npos) << c.what;
        }
    }
}

TEST_F(ServeTest, ServesNoPathFromTheRequest) {
    // Even with the token: only the page's files and the API.
    const char* paths[] = {"/../../../../etc/passwd", "/etc/passwd", "/%2e%2e/%2e%2e/etc/passwd",
                           "/page.js/../../../../etc/passwd", "/fg.0001.png",
                           "/api/frame?path=/etc/passwd", "/index.html/..%2f..%2fetc%2fpasswd"};
    httplib::Client client = server->Client();
    for (const char* path : paths) {
        auto res = client.Get(path, server->Token());
        ASSERT_TRUE(res) << path;
        EXPECT_EQ(res->status, 404) << path;
        EXPECT_EQ(res->body.find("root:"), std::string::npos) << path;
        EXPECT_EQ(res->body.rfind("{\"error\": ", 0), 0u) << path << ": " << res->body;
    }
    auto page = client.Get("/page.js", server->Token());
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
}

TEST_F(ServeTest, RefusesBadValuesWithQuorRendersMessage) {
    httplib::Client client = server->Client();
    struct Case {
        const char* values;
    } cases[] = {{"{\"Transparency Threshold\": 400}"},
                 {"{\"Show\": \"Sideways\"}"},
                 {"{\"Chroma Color\": [1, 2]}"},
                 {"{\"No Such Parameter\": 1}"}};
    for (const Case& c : cases) {
        auto res = client.Post("/api/render", server->Token(), RenderBody(1, c.values),
                               "application/json");
        ASSERT_TRUE(res) << c.values;
        EXPECT_EQ(res->status, 400) << c.values;
        // quor render with the same values in a preset file: the same message after the file's name.
        const std::string preset = dir.Path("bad.json");
        quortest::WriteText(preset, c.values);
        const quortest::RunResult render = RunQuor({"render", "--fg", dir.Path("fg.#.png"),
                                                    "--params", preset, "--out",
                                                    dir.Path("bad.#.png")});
        EXPECT_EQ(render.status, 2) << c.values;
        const size_t at = res->body.find("\"error\": \"");
        ASSERT_NE(at, std::string::npos) << res->body;
        std::string message = res->body.substr(at + 10);
        message = message.substr(0, message.rfind('"'));
        std::string unquoted;
        for (size_t i = 0; i < message.size(); ++i) {
            if (message[i] == '\\' && i + 1 < message.size()) ++i;
            unquoted += message[i];
        }
        EXPECT_NE(render.err.find(preset + ": " + unquoted), std::string::npos)
            << render.err << " vs " << unquoted;
    }
    for (const std::string& body : {RenderBody(9, "{}"), std::string("{\"frame\": 1.5}"),
                                    std::string("not json"), std::string("[1]"),
                                    std::string("{\"frame\": 1, \"lane\": 5}")}) {
        auto res = client.Post("/api/render", server->Token(), body, "application/json");
        ASSERT_TRUE(res) << body;
        EXPECT_EQ(res->status, 400) << body;
    }
}

// The page's frame, its export, and quor render over the whole shot with the export.
TEST_F(ServeTest, RendersTheBytesOfQuorRenderWithTheExportedValues) {
    httplib::Client client = server->Client();
    const std::string values = "{\"Show\": \"Transparency\", \"Transparency Threshold\": 52.5}";
    auto image = client.Post("/api/render", server->Token(), RenderBody(3, values),
                             "application/json");
    ASSERT_TRUE(image);
    ASSERT_EQ(image->status, 200) << image->body;
    EXPECT_EQ(image->get_header_value("Content-Type"), "image/png");
    auto exported = client.Post("/api/export", server->Token(), "{\"values\": " + values + "}",
                                "application/json");
    ASSERT_TRUE(exported);
    ASSERT_EQ(exported->status, 200);
    EXPECT_NE(exported->body.find("\"Chroma Color\""), std::string::npos);
    EXPECT_EQ(exported->body.find("\"Crop Size (pixel)\""), std::string::npos)
        << "an unchanged value in the changed-only export";
    quortest::WriteText(dir.Path("exported.json"), exported->body);
    const quortest::RunResult render =
        RunQuor({"render", "--fg", dir.Path("fg.#.png"), "--params", dir.Path("exported.json"),
                 "--out", dir.Path("out.#.png")});
    ASSERT_EQ(render.status, 0) << render.err;
    EXPECT_TRUE(quortest::ReadText(dir.Path("out.0003.png")) == image->body);

    auto all = client.Post("/api/export", server->Token(),
                           "{\"values\": " + values + ", \"all\": true}", "application/json");
    ASSERT_TRUE(all);
    EXPECT_NE(all->body.find("\"Crop Size (pixel)\": 200"), std::string::npos);
}

TEST_F(ServeTest, AStormOfRequestsStaysBoundedAndTheLastSettingsWin) {
    httplib::Client warm = server->Client();
    ASSERT_TRUE(warm.Post("/api/render", server->Token(), RenderBody(1, "{}"), "application/json"));
    const long before = server->ResidentKb();

    constexpr int kThreads = 25, kEach = 20;
    std::atomic<int> ok{0}, superseded{0}, other{0};
    std::mutex failuresMutex;
    std::string failures;
    std::vector<std::thread> threads;
    const auto start = std::chrono::steady_clock::now();
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            httplib::Client client = server->Client();
            for (int i = 0; i < kEach; ++i) {
                const int threshold = (t * kEach + i) % 100;
                auto res = client.Post(
                    "/api/render", server->Token(),
                    RenderBody(2, "{\"Transparency Threshold\": " + std::to_string(threshold) + "}"),
                    "application/json");
                if (res && res->status == 200) ++ok;
                else if (res && res->status == 409) ++superseded;
                else {
                    ++other;
                    std::lock_guard<std::mutex> lock(failuresMutex);
                    failures += res ? std::to_string(res->status) + " " + res->body
                                    : httplib::to_string(res.error()) + "\n";
                }
            }
        });
    }
    for (std::thread& t : threads) t.join();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    // A connection may be dropped while the server holds the storm back in
    // the kernel's listen queue; never more than a few, and no other answer.
    EXPECT_LE(other.load(), kThreads * kEach / 20) << failures;
    EXPECT_EQ(failures.find(" {"), std::string::npos) << failures;
    EXPECT_EQ(ok + superseded + other, kThreads * kEach);
    auto status = warm.Get("/api/status", server->Token());
    ASSERT_TRUE(status);
    std::printf("storm: %d answered, %d superseded, %d dropped in %.1f s; %s", ok.load(),
                superseded.load(), other.load(), seconds, status->body.c_str());
    // Fewer renders than requests: waiting requests were replaced, not queued.
    EXPECT_GT(superseded.load(), 0) << status->body << " in " << seconds << " s";
    const std::string& s = status->body;
    const int waitingMax = std::stoi(s.substr(s.find("\"waiting_connections_max\": ") + 27));
    const int limit = std::stoi(s.substr(s.find("\"waiting_connections_limit\": ") + 29));
    EXPECT_LE(waitingMax, limit) << s;
    // A gross bound only (the sanitizers' builds keep freed memory a while):
    // what holds the storm back is the bounded queue, checked above.
    EXPECT_LT(server->ResidentKb() - before, 256 * 1024) << "resident memory grew";

    // Right after the storm the newest settings render at once: nothing of
    // the storm is left queued before them.
    httplib::Client last = server->Client();
    const std::string lastValues = "{\"Show\": \"Transparency\", \"Transparency Threshold\": 37}";
    const auto sent = std::chrono::steady_clock::now();
    auto lastImage = last.Post("/api/render", server->Token(), RenderBody(2, lastValues),
                               "application/json");
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count(), 5.0);
    ASSERT_TRUE(lastImage);
    ASSERT_EQ(lastImage->status, 200) << lastImage->body;
    quortest::WriteText(dir.Path("last.json"), lastValues);
    auto exported = last.Post("/api/export", server->Token(), "{\"values\": " + lastValues + "}",
                              "application/json");
    ASSERT_TRUE(exported);
    quortest::WriteText(dir.Path("last.json"), exported->body);
    const quortest::RunResult render =
        RunQuor({"render", "--fg", dir.Path("fg.#.png"), "--params", dir.Path("last.json"),
                 "--out", dir.Path("last.#.png")});
    ASSERT_EQ(render.status, 0) << render.err;
    EXPECT_TRUE(quortest::ReadText(dir.Path("last.0002.png")) == lastImage->body);
}

TEST(ServeOptions, RefusesWhatItCannotDo) {
    TempDir dir;
    WriteShot(dir);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"serve"},
          {"serve", "--fg", dir.Path("fg.#.png"), "--port", "70000"},
          {"serve", "--fg", dir.Path("fg.#.png"), "--out", dir.Path("o.png")},
          {"serve", "--fg", dir.Path("fg.#.png"), "--listen", ""}}) {
        const quortest::RunResult r = RunQuor(args);
        EXPECT_EQ(r.status, 2) << args.back() << ": " << r.err;
    }
}

}  // namespace

namespace {

// With --sequence-data the page keys with the record's refined colour, as
// quor render does with the same file, and never writes the file.
TEST(ServeSequenceData, KeysWithTheRecordAndLeavesTheFileAlone) {
    TempDir dir;
    WriteShot(dir);
    const std::string record = dir.Path("shot.quorseq");
    // Primed for another colour than the one picked: a server that picked
    // and refined on its own would key frame 2 differently.
    ASSERT_EQ(RunQuor({"prime", "--fg", dir.Path("fg.#.png"), "--set",
                       "Chroma Color=[40,60,180]", "--sequence-data", record}).status,
              0);
    const std::string stored = quortest::ReadText(record);
    ASSERT_EQ(RunQuor({"prime", "--fg", dir.Path("fg.#.png"), "--sequence-data",
                       dir.Path("first.quorseq")}).status,
              0);
    ASSERT_NE(quortest::ReadText(dir.Path("first.quorseq")), stored) << "the fixture shows nothing";
    Server server({"--fg", dir.Path("fg.#.png"), "--sequence-data", record, "--port", "0"});
    ASSERT_TRUE(server.Started());
    httplib::Client client = server.Client();
    const std::string values = "{\"Show\": \"Transparency\"}";
    auto image = client.Post("/api/render", server.Token(), RenderBody(2, values),
                             "application/json");
    ASSERT_TRUE(image);
    ASSERT_EQ(image->status, 200) << image->body;
    auto exported = client.Post("/api/export", server.Token(), "{\"values\": " + values + "}",
                                "application/json");
    ASSERT_TRUE(exported);
    quortest::WriteText(dir.Path("exported.json"), exported->body);
    const quortest::RunResult render =
        RunQuor({"render", "--fg", dir.Path("fg.#.png"), "--params", dir.Path("exported.json"),
                 "--sequence-data", record, "--frames", "2", "--out", dir.Path("out.#.png")});
    ASSERT_EQ(render.status, 0) << render.err;
    EXPECT_TRUE(quortest::ReadText(dir.Path("out.0002.png")) == image->body);

    // Another colour is refined afresh, in the server's own folder.
    auto other = client.Post("/api/render", server.Token(),
                             RenderBody(2, "{\"Chroma Color\": [20, 40, 200]}"), "application/json");
    ASSERT_TRUE(other);
    EXPECT_EQ(other->status, 200) << other->body;
    EXPECT_TRUE(quortest::ReadText(record) == stored);
}

TEST_F(ServeTest, ImportsAPresetOverTheDefaults) {
    httplib::Client client = server->Client();
    auto res = client.Post("/api/import", server->Token(), "{\"Show\": 7, \"Crop\": \"on\"}",
                           "application/json");
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
    EXPECT_NE(res->body.find("\"Show\": \"Transparency\""), std::string::npos) << res->body;
    EXPECT_NE(res->body.find("\"Crop\": true"), std::string::npos) << res->body;
    EXPECT_NE(res->body.find("\"named\": [\"Show\", \"Crop\"]"), std::string::npos) << res->body;
    auto bad = client.Post("/api/import", server->Token(), "{\"Show\": 12}", "application/json");
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->status, 400);
}

}  // namespace

namespace {

// --listen: the address named, its name accepted as Host, and nothing else.
TEST(ServeListen, AnswersOnTheNamedAddressOnly) {
    TempDir dir;
    WriteShot(dir);
    Server server({"--fg", dir.Path("fg.#.png"), "--listen", "127.0.0.2", "--port", "0"});
    ASSERT_TRUE(server.Started());
    EXPECT_EQ(server.host, "127.0.0.2");
    httplib::Client named = server.Client();
    auto res = named.Get("/api/session", server.Token());
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    httplib::Client loopback("127.0.0.1", server.port);
    loopback.set_connection_timeout(5);
    EXPECT_FALSE(loopback.Get("/api/session", server.Token()));
}

}  // namespace

namespace {

// --listen on every address: the machine's own names and addresses are its
// Host, the address printed reaches it, and the token's clear travel is said.
TEST(ServeListen, EveryAddressTakesTheMachinesOwnNames) {
    TempDir dir;
    WriteShot(dir);
    Server server({"--fg", dir.Path("fg.#.png"), "--listen", "0.0.0.0", "--port", "0"});
    ASSERT_TRUE(server.Started());
    EXPECT_NE(server.host, "0.0.0.0");
    char name[256] = {};
    ASSERT_EQ(gethostname(name, sizeof name - 1), 0);
    httplib::Client client("127.0.0.1", server.port);
    client.set_connection_timeout(5);
    for (const std::string& host : {server.host, std::string(name), std::string("127.0.0.1")}) {
        httplib::Headers headers = server.Token();
        headers.emplace("Host", host + ":" + std::to_string(server.port));
        auto res = client.Get("/api/session", headers);
        ASSERT_TRUE(res) << host;
        EXPECT_EQ(res->status, 200) << host;
    }
    httplib::Headers other = server.Token();
    other.emplace("Host", "elsewhere.example:" + std::to_string(server.port));
    auto res = client.Get("/api/session", other);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 403);
}

// A killed server's private folder goes at the next start; a live one's stays.
TEST(ServeFolder, AStaleFolderOfADeadServerIsRemoved) {
    TempDir dir;
    WriteShot(dir);
    const std::string stale = "/tmp/quor-serve-999999999-12345-abcdef";
    std::filesystem::create_directories(stale + "/inside");
    Server first({"--fg", dir.Path("fg.#.png"), "--port", "0"});
    ASSERT_TRUE(first.Started());
    EXPECT_FALSE(std::filesystem::exists(stale));
    Server second({"--fg", dir.Path("fg.#.png"), "--port", "0"});
    ASSERT_TRUE(second.Started());
    int mine = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/tmp"))
        mine += entry.path().filename().string().rfind("quor-serve-", 0) == 0;
    EXPECT_GE(mine, 2) << "the first server's folder stays while it runs";
}

}  // namespace

namespace {

// A raw TCP connection to the server, for clients that misbehave.
class RawClient {
public:
    explicit RawClient(int port) {
        m_fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            close(m_fd);
            m_fd = -1;
        }
    }
    ~RawClient() {
        if (m_fd >= 0) close(m_fd);
    }
    bool Send(const std::string& text) {
        return m_fd >= 0 && send(m_fd, text.data(), text.size(), MSG_NOSIGNAL) == ssize_t(text.size());
    }
    // Everything until the server closes, or "" when it has not after `seconds`.
    std::string Answer(int seconds) {
        std::string text;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        char buffer[4096];
        while (std::chrono::steady_clock::now() < until) {
            pollfd p{m_fd, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            const ssize_t n = recv(m_fd, buffer, sizeof buffer, 0);
            if (n <= 0) return text.empty() ? "closed" : text;
            text.append(buffer, size_t(n));
        }
        return "";
    }

private:
    int m_fd = -1;
};

// Slow clients, endless heads and a stop while they are at it: a request
// has a deadline and a bounded head, the others are answered meanwhile,
// and SIGTERM ends the server within a second.
TEST_F(ServeTest, SlowAndEndlessClientsStarveNothing) {
    const std::string host = "Host: 127.0.0.1:" + std::to_string(server->port) + "\r\n";
    std::vector<std::unique_ptr<RawClient>> slow;
    for (int i = 0; i < 12; ++i) {
        slow.emplace_back(new RawClient(server->port));
        ASSERT_TRUE(slow.back()->Send("GET /api/session HTTP/1.1\r\n" + host));
    }
    std::atomic<bool> dripping{true};
    std::thread drip([&] {
        for (int n = 0; dripping && n < 40; ++n) {
            for (auto& c : slow) c->Send("X-Slow-" + std::to_string(n) + ": 1\r\n");
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
        }
    });
    // Answered at once, as if the slow ones were not there.
    httplib::Client client = server->Client();
    const auto start = std::chrono::steady_clock::now();
    auto res = client.Get("/api/session", server->Token());
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_LT(seconds, 2.0);
    // The head's deadline ends them, with 408.
    const std::string ended = slow.front()->Answer(8);
    EXPECT_NE(ended.find("HTTP/1.1 408"), std::string::npos) << ended;
    dripping = false;
    drip.join();

    // A head without end: refused at its bound, the memory untouched.
    const long before = server->ResidentKb();
    RawClient endless(server->port);
    ASSERT_TRUE(endless.Send("GET /api/session HTTP/1.1\r\n" + host));
    std::string lines;
    for (int i = 0; i < 2000; ++i) lines += "X-A-" + std::to_string(i) + ": b\r\n";
    for (int i = 0; i < 50 && endless.Send(lines); ++i) {}
    const std::string refused = endless.Answer(5);
    EXPECT_NE(refused.find("HTTP/1.1 431"), std::string::npos) << refused.substr(0, 200);
    EXPECT_LT(server->ResidentKb() - before, 20000);

    // A client that waits to be told to send its body (curl does for large ones).
    RawClient polite(server->port);
    const std::string body = "{\"values\": {}}";
    ASSERT_TRUE(polite.Send("POST /api/export HTTP/1.1\r\n" + host + "X-Quor-Token: " +
                            server->token + "\r\nContent-Length: " + std::to_string(body.size()) +
                            "\r\nExpect: 100-continue\r\n\r\n"));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(polite.Send(body));
    const std::string exported = polite.Answer(5);
    EXPECT_EQ(exported.rfind("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200", 0), 0u) << exported;

    // A stop while a slow client is at it: within a second.
    RawClient last(server->port);
    ASSERT_TRUE(last.Send("GET /api/session HTTP/1.1\r\n"));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_LT(server->Stop(), 1.0);
}

}  // namespace
