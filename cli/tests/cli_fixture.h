// Helpers for the quor tests: a temporary directory, small image files, and
// running the built quor as a child process.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <OpenImageIO/typedesc.h>

namespace quortest {

struct RunResult {
    int status = -1;       // exit status; -1 when it did not exit normally
    std::string out;       // stdout
    std::string err;       // stderr
};

// Runs quor with these arguments (no shell).
RunResult RunQuor(const std::vector<std::string>& args);
// The same for a copy of quor elsewhere.
RunResult RunProgram(const std::string& program, const std::vector<std::string>& args);
// Runs quor as the unprivileged user nobody (through setpriv), so that file
// permissions bind it when the tests run as root, as they do in CI.
RunResult RunQuorAsNobody(const std::vector<std::string>& args);
// Whether RunQuorAsNobody can run: as root, with setpriv.
bool CanRunAsNobody();
// The same with stderr on a pseudo-terminal; `err` is what it showed.
RunResult RunQuorOnTerminal(const std::vector<std::string>& args);
// Whether this machine hands out pseudo-terminals (some build containers don't).
bool PseudoTerminalAvailable();

// 8-bit pixels, interleaved, `channels` per pixel.
struct Image {
    int width = 0, height = 0, channels = 0;
    std::vector<uint8_t> pixels;
    const uint8_t* At(int x, int y) const {
        return pixels.data() + (size_t(y) * size_t(width) + size_t(x)) * size_t(channels);
    }
    bool operator==(const Image& o) const {
        return width == o.width && height == o.height && channels == o.channels &&
               pixels == o.pixels;
    }
};

// An image from a function of (x, y, channel) -> 0 … 255.
Image MakeImage(int width, int height, int channels,
                const std::function<int(int x, int y, int c)>& value);

// Writes `image` to `path` in `format` (UINT8, UINT16 or FLOAT: values
// scaled from 0 … 255), alpha marked unassociated. Fails the test on error.
void WriteImage(const std::string& path, const Image& image,
                OIIO::TypeDesc format = OIIO::TypeDesc::UINT8);

// Reads a file as 8-bit values with alpha left unassociated.
Image ReadImage(const std::string& path);

// A blue-backing frame with a reddish square subject; `shade` shifts the
// backing's blue so frames of one sequence can differ.
Image KeyFrame(int width, int height, int shade = 0);

// A temporary directory, removed with everything in it at the end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string Path(const std::string& name) const { return m_path + "/" + name; }
    const std::string& path() const { return m_path; }
    // Names of the files in it, sorted.
    std::vector<std::string> Files() const;

private:
    std::string m_path;
};

bool FileExists(const std::string& path);
void WriteText(const std::string& path, const std::string& text);
std::string ReadText(const std::string& path);

}  // namespace quortest
