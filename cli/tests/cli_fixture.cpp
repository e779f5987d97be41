/*
 * Runs programs as child processes for the tests, catching their exit status and output, and
 * provides the images, temporary folders and text files the tests work on. The run helpers all end
 * in Spawn(): RunProgram() sends output to files in a TempDir and reads them afterwards, while
 * RunQuorOnTerminal() reads a pseudo-terminal as the child runs. Several set-up errors are
 * reported to GoogleTest here, so a test can fail inside a helper.
 */
#include "cli_fixture.h"

#include <fcntl.h>
#include <pty.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <OpenImageIO/imageio.h>
#include <gtest/gtest.h>

extern char** environ;

namespace quortest {

namespace fs = std::filesystem;

namespace {

// Starts quor with stdout and stderr on the given descriptors; returns its
// exit status once it has ended, `drain` running meanwhile.
int Spawn(const std::string& program, const std::vector<std::string>& args, int outFd, int errFd,
          const std::function<void()>& drain) {
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), args.begin(), args.end());
    // These pointers lead into the strings of argv, which therefore must not change until the
    // child is started. The null at the end is required by posix_spawn().
    std::vector<char*> cargs;
    for (std::string& a : argv) cargs.push_back(a.data());
    cargs.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, outFd, 1);
    posix_spawn_file_actions_adddup2(&actions, errFd, 2);
    pid_t pid;
    int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, cargs.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        ADD_FAILURE() << "cannot start " << program;
        return -1;
    }
    // Must come before waitpid(): a child that fills the terminal's buffer blocks until someone
    // reads, and would never end if we waited first.
    drain();
    int status = 0;
    waitpid(pid, &status, 0);
    // An exit status of 3 is returned as 3; a child ended by a signal gives -1, the same as one
    // that could not be started.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

RunResult RunQuor(const std::vector<std::string>& args) { return RunProgram(QUOR_EXE, args); }

RunResult RunProgram(const std::string& program, const std::vector<std::string>& args) {
    // Lives until the return, so both files are read back before the folder goes.
    TempDir capture;
    const std::string outPath = capture.Path("stdout"), errPath = capture.Path("stderr");
    int outFd = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int errFd = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    RunResult result;
    result.status = Spawn(program, args, outFd, errFd, [] {});
    close(outFd);
    close(errFd);
    result.out = ReadText(outPath);
    result.err = ReadText(errPath);
    return result;
}

bool PseudoTerminalAvailable() {
    int master, slave;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return false;
    close(slave);
    close(master);
    return true;
}

// Changing user and group needs root, and setpriv is the tool that does it.
bool CanRunAsNobody() { return geteuid() == 0 && access("/usr/bin/setpriv", X_OK) == 0; }

RunResult RunQuorAsNobody(const std::vector<std::string>& args) {
    // setpriv replaces itself with the program named after its options, so the exit status and
    // output are those of quor.
    std::vector<std::string> all = {"--reuid=65534", "--regid=65534", "--clear-groups",
                                    QUOR_EXE};
    all.insert(all.end(), args.begin(), args.end());
    return RunProgram("/usr/bin/setpriv", all);
}

RunResult RunQuorOnTerminal(const std::vector<std::string>& args) {
    RunResult result;
    int master, slave;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
        ADD_FAILURE() << "no pseudo-terminal";
        return result;
    }
    // Only stderr goes to the terminal; stdout is discarded, and result.out stays empty.
    int devNull = open("/dev/null", O_WRONLY);
    result.status = Spawn(QUOR_EXE, args, devNull, slave, [&] {
        // Our own copy of the slave end has to go first, or the terminal would still count as open
        // after the child ends and read() would wait forever.
        close(slave);
        char buffer[4096];
        ssize_t n;
        // Ends with EIO once the child has closed the terminal's last end.
        while ((n = read(master, buffer, sizeof buffer)) > 0) result.err.append(buffer, size_t(n));
    });
    close(devNull);
    close(master);
    return result;
}

Image MakeImage(int width, int height, int channels,
                const std::function<int(int x, int y, int c)>& value) {
    Image image;
    image.width = width;
    image.height = height;
    image.channels = channels;
    image.pixels.resize(size_t(width) * size_t(height) * size_t(channels));
    uint8_t* p = image.pixels.data();
    // Pixels are stored row by row with their channels side by side. Values out of range are
    // clamped, so 260 becomes 255 and -5 becomes 0.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < channels; ++c) *p++ = uint8_t(std::clamp(value(x, y, c), 0, 255));
    return image;
}

void WriteImage(const std::string& path, const Image& image, OIIO::TypeDesc format) {
    auto out = OIIO::ImageOutput::create(path);
    ASSERT_TRUE(out) << OIIO::geterror();
    OIIO::ImageSpec spec(image.width, image.height, image.channels, format);
    // With two or four channels the last one is alpha. Marking it unassociated says that the
    // colours are not multiplied by it; ReadImage() asks for the same, so that they are not
    // changed on the way back either.
    if (image.channels == 4 || image.channels == 2) {
        spec.alpha_channel = image.channels - 1;
        spec.attribute("oiio:UnassociatedAlpha", 1);
    }
    std::vector<float> values(image.pixels.begin(), image.pixels.end());
    // OpenImageIO takes floats from 0 to 1 and scales them to the file's format, so 255 becomes
    // 1.0 whatever the bit depth.
    for (float& v : values) v /= 255.0f;
    ASSERT_TRUE(out->open(path, spec)) << out->geterror();
    ASSERT_TRUE(out->write_image(OIIO::TypeDesc::FLOAT, values.data())) << out->geterror();
    ASSERT_TRUE(out->close()) << out->geterror();
}

Image ReadImage(const std::string& path) {
    Image image;
    OIIO::ImageSpec config;
    config.attribute("oiio:UnassociatedAlpha", 1);
    auto in = OIIO::ImageInput::open(path, &config);
    if (!in) {
        ADD_FAILURE() << path << ": " << OIIO::geterror();
        return image;
    }
    const OIIO::ImageSpec& spec = in->spec();
    image.width = spec.width;
    image.height = spec.height;
    image.channels = spec.nchannels;
    image.pixels.resize(size_t(spec.width) * size_t(spec.height) * size_t(spec.nchannels));
    if (!in->read_image(0, 0, 0, spec.nchannels, OIIO::TypeDesc::UINT8, image.pixels.data()))
        ADD_FAILURE() << path << ": " << in->geterror();
    in->close();
    return image;
}

// A subject fills the middle half each way on a blue backing: at width 8 it covers x from 2 to 5.
// Shade changes the backing alone, so 20 gives 40, 70, 220; from 55 up, blue stays at 255 through
// the clamp in MakeImage().
Image KeyFrame(int width, int height, int shade) {
    return MakeImage(width, height, 3, [=](int x, int y, int c) {
        bool subject = x >= width / 4 && x < width * 3 / 4 && y >= height / 4 && y < height * 3 / 4;
        if (subject) return c == 0 ? 190 : c == 1 ? 120 : 90;
        return c == 0 ? 40 : c == 1 ? 60 + shade / 2 : 200 + shade;
    });
}

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/quor-test-XXXXXX";
    // mkdtemp() writes the final name into its argument, hence a writable copy with its own
    // terminating null.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!mkdtemp(buffer.data())) {
        ADD_FAILURE() << "mkdtemp failed";
        return;
    }
    m_path = buffer.data();
}

TempDir::~TempDir() {
    std::error_code ec;
    // The path is empty if the folder could not be made, and nothing is removed then.
    if (!m_path.empty()) fs::remove_all(m_path, ec);
}

std::vector<std::string> TempDir::Files() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(m_path)) names.push_back(entry.path().filename());
    // Directory order is unspecified; sorting lets tests compare the list directly.
    std::sort(names.begin(), names.end());
    return names;
}

bool FileExists(const std::string& path) {
    std::error_code ec;
    // The error_code form returns false on an error instead of throwing.
    return fs::exists(path, ec);
}

void WriteText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    ASSERT_TRUE(out.good()) << path;
}

// A file that cannot be opened gives an empty string, just like an empty file.
std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

}  // namespace quortest
