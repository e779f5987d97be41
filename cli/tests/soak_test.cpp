// A long run: 520 frames through quor, its resident memory read at frames
// 10, 250 and 500 while it runs. Memory must not grow with the frames
// (beyond noise); in the sanitizer build the leak checker also runs at the
// end, and a leak fails the run's exit status.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli_fixture.h"

extern char** environ;

namespace {

using quortest::TempDir;

// VmRSS of a process, in KiB; -1 when it cannot be read.
long ResidentKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

TEST(SoakTest, FiveHundredFramesKeepTheirMemory) {
    TempDir dir;
    quortest::WriteImage(dir.Path("fg.png"), quortest::KeyFrame(320, 180));
    quortest::WriteImage(dir.Path("bg.png"), quortest::KeyFrame(320, 180, 40));
    std::vector<std::string> args = {QUOR_EXE, "render", "--fg", dir.Path("fg.png"), "--bg",
                                     dir.Path("bg.png"), "--out", dir.Path("out.#.png"),
                                     "--frames", "1-520", "--verbose", "--set", "Crop=false",
                                     "--set", "Chroma Color=[40,60,200]"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    // The sanitizer's quarantine of freed memory would read as growth: keep it small.
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (std::string(*e).rfind("ASAN_OPTIONS=", 0) != 0) env.emplace_back(*e);
    const char* asan = std::getenv("ASAN_OPTIONS");
    env.push_back(std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") +
                  "quarantine_size_mb=1:detect_leaks=1");
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    int out[2];
    ASSERT_EQ(pipe(out), 0);
    int devNull = open("/dev/null", O_WRONLY);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    posix_spawn_file_actions_adddup2(&actions, devNull, 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    pid_t pid;
    ASSERT_EQ(posix_spawn(&pid, QUOR_EXE, &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    close(devNull);

    long at10 = -1, at250 = -1, at500 = -1;
    int written = 0;
    std::string pending;
    char buffer[4096];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) {
        pending.append(buffer, size_t(n));
        for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
            if (pending.find(": wrote ") < end) {
                ++written;
                if (written == 10) at10 = ResidentKiB(pid);
                if (written == 250) at250 = ResidentKiB(pid);
                if (written == 500) at500 = ResidentKiB(pid);
            }
            pending.erase(0, end + 1);
        }
    }
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    EXPECT_EQ(written, 520);
    ASSERT_GT(at10, 0);
    ASSERT_GT(at250, 0);
    ASSERT_GT(at500, 0);
    std::printf("resident memory: frame 10 %ld KiB, frame 250 %ld KiB, frame 500 %ld KiB\n", at10,
                at250, at500);
    // The allocator settles over the first frames (its arenas per thread, and
    // quor has an encoder thread per processor; a few frames in flight in the
    // pipeline; the sanitizers' quarantine filling): the settling bound is
    // loose. After that there is no growth with the number of frames beyond
    // noise: that is the bound that finds a leak.
    EXPECT_LT(at500 - at250, 8 * 1024) << at250 << " KiB at frame 250, " << at500 << " at 500";
    EXPECT_LT(at500 - at10, 64 * 1024) << at10 << " KiB at frame 10, " << at500 << " at 500";
}

}  // namespace
