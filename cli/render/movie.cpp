#include "cli/render/movie.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include <OpenImageIO/imageio.h>
#include <OpenImageIO/strutil.h>

#include "subhost/substitute_host.h"
#include "cli/text.h"

extern char** environ;

namespace quor {
namespace {

namespace Strutil = OIIO::Strutil;

// A child process whose standard output we read; its input and error
// output are /dev/null.
class Child {
public:
    Child() = default;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child() { Stop(); }

    // False when the program cannot be started (not installed).
    bool Start(const std::vector<std::string>& args) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        int failed = posix_spawnp(&m_pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        if (failed != 0) {
            close(fds[0]);
            m_pid = -1;
            return false;
        }
        m_fd = fds[0];
        return true;
    }

    // Exactly `size` bytes; false at the end of the output or on an error.
    bool Read(uint8_t* data, size_t size) {
        while (size > 0) {
            ssize_t n = read(m_fd, data, size);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            data += n;
            size -= size_t(n);
        }
        return true;
    }

    std::string ReadAll() {
        std::string text;
        char buffer[4096];
        for (;;) {
            ssize_t n = read(m_fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return text;
            text.append(buffer, size_t(n));
        }
    }

    // The exit status once the output has been read to its end.
    int Wait() {
        int status = -1;
        if (m_fd >= 0) close(m_fd);
        m_fd = -1;
        while (m_pid > 0 && waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {}
        m_pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    void Stop() {
        if (m_pid > 0) kill(m_pid, SIGTERM);
        Wait();
    }

private:
    pid_t m_pid = -1;
    int m_fd = -1;
};

// The header of a frame of ffmpeg's PAM output, 8-bit RGBA:
// "P7\nWIDTH w\nHEIGHT h\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n".
// False at the end of the output or for any other header.
bool ReadPamHeader(Child* child, int* width, int* height) {
    std::string text;
    uint8_t c = 0;
    while (text.size() < 256 && child->Read(&c, 1)) {
        text += char(c);
        if (c != '\n') continue;
        if (text.size() >= 7 && text.compare(text.size() - 7, 7, "ENDHDR\n") == 0) break;
    }
    std::map<std::string, std::string> fields;
    const std::vector<std::string> lines = Split(text, '\n');
    if (lines.empty() || lines[0] != "P7") return false;
    for (const std::string& line : lines) {
        size_t space = line.find(' ');
        if (space != std::string::npos) fields[line.substr(0, space)] = line.substr(space + 1);
    }
    long long w = 0, h = 0;
    if (fields["DEPTH"] != "4" || fields["MAXVAL"] != "255" || !ParseInt(fields["WIDTH"], &w) ||
        !ParseInt(fields["HEIGHT"], &h) || w < 1 || h < 1 || w > 65535 || h > 65535)
        return false;
    *width = int(w);
    *height = int(h);
    return true;
}

// One decoding ffmpeg per movie, kept while frames are read in order, and
// the last few frames it gave: layers are read a few frames ahead on
// several threads, so requests come slightly out of order, and one movie
// may be two layers of a frame.
constexpr size_t kKeptFrames = 4;

struct Decoder {
    std::unique_ptr<Child> child;
    int next = 1;   // the frame its output gives next
    std::map<int, std::vector<uint8_t>> kept;   // as RGBA
};

std::mutex g_decodersLock;
std::map<std::string, Decoder> g_decoders;

// Names that only movies carry: such a file that neither reader takes is a
// broken or unsupported movie, not an image with a wrong name.
bool HasMovieExtension(const std::string& path) {
    size_t dot = path.rfind('.');
    if (dot == std::string::npos || path.find('/', dot) != std::string::npos) return false;
    const std::string extension = Strutil::lower(path.substr(dot + 1));
    for (const char* known : {"3gp", "avi", "flv", "m2ts", "m4v", "mj2", "mkv", "mov", "mp4", "mpeg",
                              "mpg", "mts", "mxf", "nut", "ogv", "qt", "ts", "webm", "wmv"})
        if (extension == known) return true;
    return false;
}

bool IsImageFormat(const std::string& formatName) {
    return formatName == "image2" || Strutil::ends_with(formatName, "_pipe");
}

// The most frames a movie may declare: as many as a frame list may name
// (over 11 hours at 24 frames per second).
constexpr long long kMostMovieFrames = 1000000;

// How a path reaches ffmpeg and ffprobe: as a file, never as a URL, a
// protocol ("concat:", "http:") or an option ("-h.mkv").
std::string FileUrl(const std::string& path) {
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    return "file:" + (ec ? path : absolute.string());
}

// Runs ffprobe on the first video stream; the fields it prints, those of
// the format section prefixed "format_". False when ffprobe cannot start.
bool Probe(const std::string& path, const std::vector<std::string>& entries,
           std::map<std::string, std::string>* fields, int* status) {
    std::vector<std::string> args = {"ffprobe", "-v", "error", "-select_streams", "v:0"};
    args.insert(args.end(), entries.begin(), entries.end());
    args.insert(args.end(), {"-of", "default=noprint_wrappers=0", FileUrl(path)});
    Child probe;
    if (!probe.Start(args)) return false;
    const std::string output = probe.ReadAll();
    *status = probe.Wait();
    std::string section;
    for (const std::string& line : Split(output, '\n')) {
        const std::string text = Trim(line);
        if (text.size() > 2 && text.front() == '[' && text.back() == ']') {
            section = text[1] == '/' ? "" : Strutil::lower(text.substr(1, text.size() - 2));
            continue;
        }
        size_t eq = text.find('=');
        if (eq == std::string::npos) continue;
        const std::string name = Trim(text.substr(0, eq));
        (*fields)[section == "format" ? "format_" + name : name] = Trim(text.substr(eq + 1));
    }
    return true;
}

// "24/1", "30000/1001": frames per second; 0 when not a rate.
double RateOf(const std::string& text) {
    const std::vector<std::string> parts = Split(text, '/');
    long long num = 0, den = 1;
    if (parts.empty() || parts.size() > 2 || !ParseInt(parts[0], &num) ||
        (parts.size() == 2 && !ParseInt(parts[1], &den)) || num <= 0 || den <= 0)
        return 0;
    return double(num) / double(den);
}

// "0.208333" or "00:00:00.209000000": seconds; 0 when neither.
double SecondsOf(const std::string& text) {
    double seconds = 0;
    for (const std::string& part : Split(text, ':')) {
        char* end = nullptr;
        const double value = std::strtod(part.c_str(), &end);
        if (part.empty() || *end != '\0' || !(value >= 0) || value > 1e9) return 0;
        seconds = seconds * 60 + value;
    }
    return seconds;
}

}  // namespace

bool ProbeMovie(const std::string& path, bool* isMovie, MovieInfo* info, std::string* error) {
    *isMovie = false;
    bool movieToImageIO = false;
    // Only a readable regular file is probed (ffprobe would wait on a pipe);
    // the image reader names what is wrong with anything else.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec) || access(path.c_str(), R_OK) != 0) return true;
    // The reader OpenImageIO would choose, not opened: its FFmpeg reader
    // keeps memory of every movie it opens.
    if (auto in = OIIO::ImageInput::create(path, false)) {
        movieToImageIO = Strutil::iequals(in->format_name(), "ffmpeg");
        if (!movieToImageIO && !HasMovieExtension(path)) return true;
    }
    (void)OIIO::geterror();   // clears the message of a file it has no reader for

    // The frame count as the file declares it: read from its headers, so
    // that probing costs the same for any length the file claims; decoding
    // then checks it (a cut movie gives fewer frames than it declares).
    std::map<std::string, std::string> fields;
    int status = 0;
    if (!Probe(path, {"-show_entries",
                      "stream=width,height,nb_frames,duration,avg_frame_rate:stream_side_data="
                      "rotation:stream_tags=DURATION:format=format_name,duration"},
               &fields, &status)) {
        if (!movieToImageIO && !HasMovieExtension(path)) return true;
        *error = path + ": is a movie; reading its frames needs the ffmpeg and ffprobe commands";
        return false;
    }
    long long width = 0, height = 0, frames = 0;
    bool video = status == 0 && ParseInt(fields["width"], &width) && ParseInt(fields["height"], &height);
    if (!video || IsImageFormat(fields["format_format_name"])) {
        if (!movieToImageIO && !HasMovieExtension(path)) return true;
        *error = path + ": is a movie whose frames ffmpeg cannot read one by one";
        return false;
    }
    if (!ParseInt(fields["nb_frames"], &frames)) {
        const double rate = RateOf(fields["avg_frame_rate"]);
        double seconds = SecondsOf(fields["duration"]);
        if (!(seconds > 0)) seconds = SecondsOf(fields["TAG:DURATION"]);
        if (!(seconds > 0)) seconds = SecondsOf(fields["format_duration"]);
        const double counted = std::floor(seconds * rate + 0.5);
        frames = rate > 0 && seconds > 0 && counted < 1e9 ? (long long)counted : 0;
    }
    if (frames < 1 || width < 1 || height < 1 || width > 65535 || height > 65535 ||
        frames > kMostMovieFrames) {
        *error = path + ": is a movie whose frames cannot be counted, so not read one by one";
        return false;
    }
    // ffmpeg turns the frames as the movie's display matrix says: by a
    // quarter turn they come with width and height swapped.
    long long rotation = 0;
    if (!fields["rotation"].empty() && !ParseInt(fields["rotation"], &rotation)) rotation = 1;
    if (rotation % 90 != 0) {
        *error = path + ": is a movie to be shown turned by " + fields["rotation"] +
                 " degrees; quor turns frames by quarter turns only";
        return false;
    }
    if (rotation % 180 != 0) std::swap(width, height);
    info->width = int(width);
    info->height = int(height);
    info->frames = int(frames);
    *isMovie = true;
    return true;
}

bool ReadMovieFrame(const std::string& path, int frame, int frames, int width, int height,
                    int rowPad, subhost::Frame* out, std::string* error) {
    std::lock_guard<std::mutex> hold(g_decodersLock);
    Decoder& d = g_decoders[path];
    auto found = d.kept.find(frame);
    if (found == d.kept.end()) {
        // Frames decode in order only: an earlier frame starts the movie again.
        if (!d.child || d.next > frame) {
            d.child = std::make_unique<Child>();
            d.next = 1;
            d.kept.clear();
            // PAM frames: each carries its size, checked against the probe's.
            if (!d.child->Start({"ffmpeg", "-v", "error", "-nostdin", "-i", FileUrl(path), "-map",
                                 "0:v:0", "-fps_mode", "passthrough", "-f", "image2pipe", "-c:v",
                                 "pam", "-pix_fmt", "rgba", "-"})) {
                g_decoders.erase(path);
                *error = path + ": is a movie; reading its frames needs the ffmpeg command";
                return false;
            }
        }
        for (; d.next <= frame; ++d.next) {
            int givenWidth = 0, givenHeight = 0;
            if (!ReadPamHeader(d.child.get(), &givenWidth, &givenHeight)) {
                *error = path + ": frame " + std::to_string(d.next) + " cannot be decoded: ffmpeg gave " +
                         std::to_string(d.next - 1) + " of the " + std::to_string(frames) +
                         " frames that the movie declares";
                g_decoders.erase(path);
                return false;
            }
            if (givenWidth != width || givenHeight != height) {
                *error = path + ": ffmpeg decodes frame " + std::to_string(d.next) + " as " +
                         std::to_string(givenWidth) + "x" + std::to_string(givenHeight) +
                         ", not as the " + std::to_string(width) + "x" + std::to_string(height) +
                         " that ffprobe reports";
                g_decoders.erase(path);
                return false;
            }
            std::vector<uint8_t> rgba(size_t(width) * size_t(height) * 4);
            if (!d.child->Read(rgba.data(), rgba.size())) {
                *error = path + ": frame " + std::to_string(d.next) + " is cut short";
                g_decoders.erase(path);
                return false;
            }
            if (d.next + int(kKeptFrames) > frame) d.kept[d.next] = std::move(rgba);
            while (d.kept.size() > kKeptFrames) d.kept.erase(d.kept.begin());
        }
        found = d.kept.find(frame);
    }
    const std::vector<uint8_t>& rgba = found->second;
    *out = subhost::Frame(width, height, rowPad);
    const uint8_t* src = rgba.data();
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x, src += 4) {
            uint8_t* dst = out->Pixel(x, y);
            dst[0] = src[3];
            dst[1] = src[0];
            dst[2] = src[1];
            dst[3] = src[2];
        }
    }
    return true;
}

}  // namespace quor
