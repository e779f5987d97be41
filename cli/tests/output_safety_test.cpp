// Outputs are never lost nor presented half-written: a full disk (simulated
// by a write call that runs out of room, and real on a small tmpfs),
// read-only outputs and directories, temporary files left by killed
// processes, and a hang-up signal inherited as ignored.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include <gtest/gtest.h>

#include "cli_fixture.h"
#include "cli/render/frame_writer.h"
#include "subhost/substitute_host.h"

namespace {

namespace fs = std::filesystem;
using quortest::RunProgram;
using quortest::RunQuor;
using quortest::RunResult;
using quortest::TempDir;

constexpr int kWidth = 128, kHeight = 24;

subhost::Frame TestFrame(int shade) {
    subhost::Frame frame(kWidth, kHeight);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            uint8_t* p = frame.Pixel(x, y);
            p[0] = uint8_t(255 - x);
            p[1] = uint8_t(x * 2 + shade);
            p[2] = uint8_t(y * 9);
            p[3] = uint8_t((x ^ y) + shade);
        }
    return frame;
}

// A disk with room for `g_room` more bytes, handed out in short writes.
size_t g_room = 0;
ssize_t LimitedWrite(int fd, const void* data, size_t size) {
    if (g_room == 0) {
        errno = ENOSPC;
        return -1;
    }
    size_t n = std::min({size, g_room, size_t(100)});
    g_room -= n;
    return write(fd, data, n);
}

class SimulatedDiskTest : public ::testing::TestWithParam<const char*> {
protected:
    void TearDown() override { quor::SetWriteCallForTesting(nullptr); }
    TempDir dir;
};

// Every format: a disk that fills in the middle of a frame fails the frame,
// names the output and the reason, keeps the previous file under the final
// name and leaves no temporary file; short writes alone are no failure.
TEST_P(SimulatedDiskTest, FullDiskFailsTheFrameAndKeepsWhatWasThere) {
    const std::string out = dir.Path(std::string("out.") + GetParam());
    quor::EncodedFrame previous, next;
    std::string error;
    ASSERT_TRUE(quor::EncodeFrame(out, TestFrame(0), &previous, &error)) << error;
    ASSERT_TRUE(quor::EncodeFrame(out, TestFrame(60), &next, &error)) << error;
    ASSERT_GT(next.bytes.size(), 200u);

    quor::SetWriteCallForTesting(&LimitedWrite);
    g_room = previous.bytes.size();
    ASSERT_TRUE(quor::WriteEncodedFrame(out, previous, {}, &error)) << error;
    EXPECT_EQ(quortest::ReadText(out), std::string(previous.bytes.begin(), previous.bytes.end()));

    g_room = next.bytes.size() / 2;
    EXPECT_FALSE(quor::WriteEncodedFrame(out, next, {}, &error));
    EXPECT_EQ(error, out + ": cannot be written: " + std::strerror(ENOSPC));
    EXPECT_EQ(quortest::ReadText(out), std::string(previous.bytes.begin(), previous.bytes.end()));
    EXPECT_EQ(dir.Files(), std::vector<std::string>{fs::path(out).filename()});
}

INSTANTIATE_TEST_SUITE_P(Formats, SimulatedDiskTest,
                         ::testing::Values("png", "jpg", "tif", "exr", "dpx", "tga", "sgi"));

// A frame's output and its matte are one unit: a disk that fills while the
// matte is written leaves neither new file (the output stays as it was),
// and --skip-existing renders again a frame whose matte is missing.
TEST(FrameUnitTest, AnOutputAndItsMatteAppearTogether) {
    TempDir dir;
    const std::string out = dir.Path("out.png"), matte = dir.Path("matte.png");
    quor::EncodedFrame previous, next, nextMatte;
    std::string error;
    ASSERT_TRUE(quor::EncodeFrame(out, TestFrame(0), &previous, &error)) << error;
    ASSERT_TRUE(quor::EncodeFrame(out, TestFrame(60), &next, &error)) << error;
    ASSERT_TRUE(quor::EncodeFrame(matte, TestFrame(90), &nextMatte, &error)) << error;
    ASSERT_TRUE(quor::WriteEncodedFrame(out, previous, {}, &error)) << error;
    quor::SetWriteCallForTesting(&LimitedWrite);
    g_room = next.bytes.size() + nextMatte.bytes.size() / 2;
    EXPECT_FALSE(quor::WriteEncodedFrames({{out, &next}, {matte, &nextMatte}}, {}, &error));
    quor::SetWriteCallForTesting(nullptr);
    EXPECT_EQ(error, matte + ": cannot be written: " + std::strerror(ENOSPC));
    EXPECT_EQ(quortest::ReadText(out), std::string(previous.bytes.begin(), previous.bytes.end()));
    EXPECT_EQ(dir.Files(), std::vector<std::string>{"out.png"});

    // The frame counts as done only with both files.
    quortest::WriteImage(dir.Path("fg.0001.png"), quortest::KeyFrame(kWidth, kHeight));
    quortest::WriteText(dir.Path("o.0001.png"), "done before");
    RunResult resumed = RunQuor({"render", "--fg", dir.Path("fg.#.png"), "--out",
                                 dir.Path("o.#.png"), "--matte-out", dir.Path("m.#.png"),
                                 "--skip-existing"});
    ASSERT_EQ(resumed.status, 0) << resumed.err;
    EXPECT_TRUE(quortest::FileExists(dir.Path("m.0001.png")));
    EXPECT_NE(quortest::ReadText(dir.Path("o.0001.png")), "done before");
}

class OutputSafetyTest : public ::testing::Test {
protected:
    void SetUp() override {
        quortest::WriteImage(dir.Path("fg.png"), quortest::KeyFrame(kWidth, kHeight));
        quortest::WriteImage(dir.Path("bg.png"), quortest::KeyFrame(kWidth, kHeight, 40));
    }
    std::vector<std::string> RenderArgs(const std::string& out) const {
        return {"render",  "--fg",  dir.Path("fg.png"), "--bg", dir.Path("bg.png"),
                "--out",   out,     "--set",            "Crop=false"};
    }
    TempDir dir;
};

// Whether this machine lets the test mount a tmpfs in a mount namespace of
// its own (as root or in a user namespace).
bool CanMountTmpfs(const TempDir& dir) {
    const std::string probe = dir.Path("probe");
    fs::create_directory(probe);
    const int status = std::system(("unshare -rm sh -c 'mount -t tmpfs -o size=64k none " +
                                    probe + "' >/dev/null 2>&1").c_str());
    fs::remove(probe);
    return status == 0;
}

// A real full disk: a 64 KiB tmpfs takes the first frames of a sequence,
// then fills. quor stops with status 75 naming the frame's output and the
// reason; every file under a final name is the complete frame, and no
// temporary file stays.
TEST_F(OutputSafetyTest, FullTmpfsStopsWithAnErrorAndLeavesOnlyCompleteFrames) {
    if (!CanMountTmpfs(dir)) GTEST_SKIP() << "mounting a tmpfs is not allowed here (unshare -rm)";
    RunResult reference = RunQuor(RenderArgs(dir.Path("reference.png")));
    ASSERT_EQ(reference.status, 0) << reference.err;
    const std::string disk = dir.Path("disk"), kept = dir.Path("kept");
    fs::create_directory(disk);
    fs::create_directory(kept);
    std::string script = "mount -t tmpfs -o size=64k none " + disk + " || exit 99\n'" +
                         QUOR_EXE + "'";
    for (const std::string& a : RenderArgs(disk + "/out.####.png")) script += " '" + a + "'";
    script += " --frames 1-40 2>" + dir.Path("stderr") + "\necho $? >" + dir.Path("status") +
              "\ncp -a " + disk + "/. " + kept + "/\n";
    quortest::WriteText(dir.Path("full.sh"), script);
    ASSERT_EQ(std::system(("unshare -rm sh " + dir.Path("full.sh")).c_str()), 0);

    const std::string err = quortest::ReadText(dir.Path("stderr"));
    // A full disk is no fault of the command: the status a farm requeues.
    EXPECT_EQ(quortest::ReadText(dir.Path("status")), "75\n") << err;
    EXPECT_NE(err.find(".png: cannot be written: " + std::string(std::strerror(ENOSPC))),
              std::string::npos)
        << err;
    const quortest::Image expected = quortest::ReadImage(dir.Path("reference.png"));
    int frames = 0;
    for (const auto& entry : fs::directory_iterator(kept)) {
        const std::string name = entry.path().filename();
        EXPECT_EQ(name.find(".partial"), std::string::npos) << name;
        EXPECT_TRUE(quortest::ReadImage(entry.path()) == expected) << name;
        ++frames;
    }
    EXPECT_GT(frames, 0);
    EXPECT_LT(frames, 40);
}

// Read-only outputs are refused before anything renders, as cp refuses
// them, unless --force; the permission bits decide, also for root.
TEST_F(OutputSafetyTest, ReadOnlyOutputIsRefusedUnlessForced) {
    const std::string out = dir.Path("out.png");
    quortest::WriteText(out, "keep me");
    chmod(out.c_str(), 0444);
    RunResult r = RunQuor(RenderArgs(out));
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(out + ": exists and is read-only"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("--force"), std::string::npos) << r.err;
    EXPECT_EQ(quortest::ReadText(out), "keep me");

    std::vector<std::string> forced = RenderArgs(out);
    forced.push_back("--force");
    r = RunQuor(forced);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(quortest::ReadImage(out).width, kWidth);
}

// As an unprivileged user: a read-only directory is named with the reason
// (not the hidden temporary name), and a file of another user that this
// user may not write is refused.
TEST_F(OutputSafetyTest, UnprivilegedUserGetsTheDirectoryAndTheFileNamed) {
    if (!quortest::CanRunAsNobody())
        GTEST_SKIP() << "needs root and setpriv to run quor as an unprivileged user";
    chmod(dir.path().c_str(), 0755);   // readable by all, writable by root only
    auto asNobody = [&](const std::string& out) {
        return quortest::RunQuorAsNobody(RenderArgs(out));
    };
    RunResult r = asNobody(dir.Path("out.png"));
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("cannot write into the directory " + dir.path() + " (" +
                         std::strerror(EACCES) + ")"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find(".partial"), std::string::npos) << r.err;

    const std::string open = dir.Path("open");
    fs::create_directory(open);
    chmod(open.c_str(), 0777);
    const std::string theirs = open + "/out.png";
    quortest::WriteText(theirs, "root's file");
    chmod(theirs.c_str(), 0644);
    r = asNobody(theirs);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(theirs + ": exists and is read-only"), std::string::npos) << r.err;
    EXPECT_EQ(quortest::ReadText(theirs), "root's file");
}

// Temporary files of processes of this host that are gone are removed when
// quor next writes into the directory; a live writer's file and another
// host's file are left alone.
TEST_F(OutputSafetyTest, StaleTemporaryFilesOfThisHostAreRemoved) {
    const std::string live = quor::TemporaryName(dir.Path("a.png"));   // this test is alive
    const std::string tail = live.substr(live.find(".quor-"));
    const std::string host = tail.substr(6, tail.find('-', 6) - 6);
    // A pid that ended (a child reaped), and this pid with another start time.
    pid_t child = fork();
    if (child == 0) _exit(0);
    waitpid(child, nullptr, 0);
    const std::string deadChild =
        dir.Path(".b.png.quor-" + host + "-" + std::to_string(child) + "-1234-0.partial");
    const std::string reusedPid =
        dir.Path(".c.png.quor-" + host + "-" + std::to_string(getpid()) + "-1-0.partial");
    const std::string otherHost = dir.Path(".d.png.quor-other.node-" + std::to_string(child) +
                                           "-1234-0.partial");
    for (const std::string& f : {live, deadChild, reusedPid, otherHost}) quortest::WriteText(f, "x");

    RunResult r = RunQuor(RenderArgs(dir.Path("out.png")));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(quortest::FileExists(live));
    EXPECT_TRUE(quortest::FileExists(otherHost));
    EXPECT_FALSE(quortest::FileExists(deadChild));
    EXPECT_FALSE(quortest::FileExists(reusedPid));
}

// Under nohup the hang-up signal is ignored, and quor keeps it so: the
// render goes on to the last frame.
TEST_F(OutputSafetyTest, InheritedIgnoredHangUpStaysIgnored) {
    const std::string first = dir.Path("out.0001.png");
    std::vector<std::string> args = RenderArgs(dir.Path("out.#.png"));
    args.insert(args.end(), {"--frames", "1-60"});
    pid_t pid = fork();
    if (pid == 0) {
        signal(SIGHUP, SIG_IGN);
        std::vector<char*> argv = {const_cast<char*>(QUOR_EXE)};
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(QUOR_EXE, argv.data());
        _exit(127);
    }
    // Bounded: a quor that fails before its first frame ends the wait too.
    bool exited = false;
    int status = 0;
    for (int waited = 0; waited < 60000 && !quortest::FileExists(first); waited += 2) {
        if (waitpid(pid, &status, WNOHANG) == pid) {
            exited = true;
            break;
        }
        usleep(2000);
    }
    if (!quortest::FileExists(first) && !exited) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        FAIL() << "no first frame within 60 s";
    }
    ASSERT_TRUE(quortest::FileExists(first)) << "quor ended before its first frame";
    if (!exited) {
        kill(pid, SIGHUP);
        waitpid(pid, &status, 0);
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    EXPECT_TRUE(quortest::FileExists(dir.Path("out.0060.png")));
}

}  // namespace
