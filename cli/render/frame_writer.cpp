#include "cli/render/frame_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <system_error>
#include <utility>

#include "cli/text.h"

namespace quor {
namespace {

namespace fs = std::filesystem;

constexpr const char kTempMarker[] = ".quor-";
constexpr const char kTempSuffix[] = ".partial";

std::atomic<WriteCall> g_writeCall{nullptr};

// Files being written, for the signal handler: a fixed table, so that the
// handler touches nothing but these bytes and unlink().
struct PartialSlot {
    std::atomic<int> pending{0};
    char path[PATH_MAX];
};
constexpr int kPartialSlots = 64;
PartialSlot g_partials[kPartialSlots];
std::mutex g_partialsMutex;

void OnSignal(int sig) {
    for (PartialSlot& slot : g_partials)
        if (slot.pending.load()) unlink(slot.path);
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

// Registers a temporary file with the signal handler for its lifetime.
class PartialGuard {
public:
    explicit PartialGuard(const std::string& path) {
        if (path.size() >= sizeof g_partials[0].path) return;
        std::lock_guard<std::mutex> lock(g_partialsMutex);
        for (PartialSlot& slot : g_partials) {
            if (slot.pending.load()) continue;
            std::memcpy(slot.path, path.c_str(), path.size() + 1);
            slot.pending.store(1);
            m_slot = &slot;
            return;
        }
    }
    ~PartialGuard() {
        if (m_slot) m_slot->pending.store(0);
    }
    PartialGuard(const PartialGuard&) = delete;
    PartialGuard& operator=(const PartialGuard&) = delete;

private:
    PartialSlot* m_slot = nullptr;
};

std::string ErrnoText(int error) { return std::strerror(error); }

// Field 22 of /proc/PID/stat: the start time in clock ticks after boot; 0
// when the process does not exist.
unsigned long long StartTime(long pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line)) return 0;
    size_t close = line.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(line.substr(close + 1));
    std::string field;
    for (int i = 3; i <= 22; ++i)
        if (!(fields >> field)) return 0;
    return std::strtoull(field.c_str(), nullptr, 10);
}

const std::string& HostName() {
    static const std::string name = [] {
        char buffer[256] = {};
        if (gethostname(buffer, sizeof buffer - 1) != 0 || !buffer[0]) return std::string("host");
        std::string text = buffer;
        for (char& c : text)
            if (c == '/') c = '_';
        return text;
    }();
    return name;
}

}  // namespace

// "-PID-START" of this process; START pins the pid to this process, since
// pids are reused.
const std::string& ProcessTag() {
    static const std::string tag =
        "-" + std::to_string(getpid()) + "-" + std::to_string(StartTime(getpid()));
    return tag;
}

bool ProcessLives(long long pid, unsigned long long start) {
    return pid > 0 && pid <= INT_MAX && StartTime(long(pid)) == start;
}

namespace {

std::string DirectoryOf(const std::string& path) {
    fs::path parent = fs::path(path).parent_path();
    return parent.empty() ? std::string(".") : parent.string();
}

bool IsGroupMember(gid_t gid) {
    if (getegid() == gid) return true;
    gid_t groups[NGROUPS_MAX];
    int n = getgroups(NGROUPS_MAX, groups);
    for (int i = 0; i < n; ++i)
        if (groups[i] == gid) return true;
    return false;
}

bool ReadOnlyByBits(const struct stat& st) {
    const uid_t uid = geteuid();
    if (uid == 0) return (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
    if (st.st_uid == uid) return (st.st_mode & S_IWUSR) == 0;
    if (IsGroupMember(st.st_gid)) return (st.st_mode & S_IWGRP) == 0;
    return (st.st_mode & S_IWOTH) == 0;
}

// Every byte or an error: a short write is continued, a write of nothing
// is a full disk.
bool WriteAll(int fd, const uint8_t* data, size_t size, int* error) {
    WriteCall call = g_writeCall.load();
    while (size > 0) {
        ssize_t n = call ? call(fd, data, size) : ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            *error = errno;
            return false;
        }
        if (n == 0) {
            *error = ENOSPC;
            return false;
        }
        data += n;
        size -= size_t(n);
    }
    return true;
}

void RemoveStaleTemporariesOnce(const std::string& directory) {
    static std::mutex mutex;
    static std::set<std::string> done;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!done.insert(directory).second) return;
    }
    RemoveStaleTemporaries(directory);
}

}  // namespace

std::string TemporaryName(const std::string& path) {
    static std::atomic<unsigned> counter{0};
    const fs::path p(path);
    const std::string tail = std::string(kTempMarker) + HostName() + ProcessTag() + "-" +
                             std::to_string(counter++) + kTempSuffix;
    std::string name = p.filename().string();
    // Within the file-name limit: the tail makes it unique, the name only
    // says which output it is.
    const size_t room = NAME_MAX > tail.size() + 1 ? NAME_MAX - tail.size() - 1 : 0;
    if (name.size() > room) name.resize(room);
    return (p.parent_path() / ("." + name + tail)).string();
}

int RemoveStaleTemporaries(const std::string& directory) {
    const std::string host = std::string(kTempMarker) + HostName();
    int removed = 0;
    std::error_code ec;
    for (fs::directory_iterator it(directory, ec), last; !ec && it != last; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        const size_t suffixLength = sizeof kTempSuffix - 1;
        if (name.size() < suffixLength || name[0] != '.' ||
            name.compare(name.size() - suffixLength, suffixLength, kTempSuffix) != 0)
            continue;
        // "...<marker><host>-PID-START-N.partial", read from the right: the
        // host name may hold dashes.
        std::string rest = name.substr(0, name.size() - suffixLength);
        std::string fields[3];   // N, START, PID
        bool ok = true;
        for (std::string& field : fields) {
            size_t dash = rest.rfind('-');
            if (dash == std::string::npos) {
                ok = false;
                break;
            }
            field = rest.substr(dash + 1);
            rest.resize(dash);
        }
        long long pid = 0, start = 0, n = 0;
        if (!ok || !ParseInt(fields[2], &pid) || !ParseInt(fields[1], &start) ||
            !ParseInt(fields[0], &n) || pid <= 0 || pid > INT_MAX)
            continue;
        if (rest.size() < host.size() ||
            rest.compare(rest.size() - host.size(), host.size(), host) != 0)
            continue;
        if (ProcessLives(pid, static_cast<unsigned long long>(start))) continue;
        std::error_code typeError;
        if (!it->is_regular_file(typeError)) continue;
        if (unlink(it->path().c_str()) == 0) ++removed;
    }
    return removed;
}

bool CheckOutputReplaceable(const std::string& path, bool force, std::string* error) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return true;
        *error = path + ": cannot be examined (" + ErrnoText(errno) + ")";
        return false;
    }
    if (S_ISLNK(st.st_mode) && stat(path.c_str(), &st) != 0) return true;   // dangling link
    if (!S_ISREG(st.st_mode)) {
        *error = path + ": exists and is not a regular file; quor writes only regular files";
        return false;
    }
    if (!force && ReadOnlyByBits(st)) {
        *error = path + ": exists and is read-only; quor does not replace it unless given --force";
        return false;
    }
    return true;
}

bool CheckOutputDirectory(const std::string& path, std::string* error) {
    const std::string directory = DirectoryOf(path);
    const std::string temp = TemporaryName(path);
    int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        *error = path + ": cannot write into the directory " + directory + " (" +
                 ErrnoText(errno) + ")";
        return false;
    }
    close(fd);
    unlink(temp.c_str());
    return true;
}

namespace {

// One file of a frame on its way: written and flushed under its temporary
// name, then renamed.
struct PendingFile {
    const std::string* path;
    const EncodedFrame* encoded;
    std::string temp;
    std::unique_ptr<PartialGuard> guard;
};

// Writes the bytes under the temporary name, flushed to the disk.
bool WriteTemporary(PendingFile* file, std::string* error) {
    const std::string& path = *file->path;
    const std::string directory = DirectoryOf(path);
    RemoveStaleTemporariesOnce(directory);

    file->temp = TemporaryName(path);
    file->guard = std::make_unique<PartialGuard>(file->temp);
    int fd = open(file->temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        *error = path + ": cannot be written: cannot create a file in the directory " +
                 directory + " (" + ErrnoText(errno) + ")";
        file->temp.clear();
        return false;
    }
    auto fail = [&](int why) {
        *error = path + ": cannot be written: " + ErrnoText(why);
        return false;
    };
    int why = 0;
    if (!WriteAll(fd, file->encoded->bytes.data(), file->encoded->bytes.size(), &why)) {
        close(fd);
        return fail(why);
    }
    if (fsync(fd) != 0) {
        why = errno;
        close(fd);
        return fail(why);
    }
    if (close(fd) != 0) return fail(errno);
    return true;
}

// The rename reaches the disk only with the directory.
bool SyncDirectory(const std::string& path, std::string* error) {
    const std::string directory = DirectoryOf(path);
    int dirFd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) return true;
    const bool synced = fsync(dirFd) == 0 || errno == EINVAL;
    const int why = errno;
    close(dirFd);
    if (synced) return true;
    *error = path + ": written, but the directory " + directory +
             " cannot be flushed to the disk: " + ErrnoText(why);
    return false;
}

}  // namespace

bool WriteEncodedFrames(const std::vector<std::pair<std::string, const EncodedFrame*>>& files,
                        const WriteOptions& options, std::string* error, bool* transient) {
    bool ignored = false;
    if (!transient) transient = &ignored;
    *transient = false;
    std::vector<PendingFile> pending;
    for (const auto& [path, encoded] : files)
        if (!path.empty()) pending.push_back({&path, encoded, "", nullptr});
    auto removeTemporaries = [&] {
        for (PendingFile& file : pending)
            if (!file.temp.empty()) unlink(file.temp.c_str());
    };
    // Every file complete on the disk before any takes its name: a full disk
    // or an interruption leaves the frame's files as they were.
    for (PendingFile& file : pending) {
        if (!CheckOutputReplaceable(*file.path, options.force, error)) {
            removeTemporaries();
            return false;
        }
        // From here on a failure is the disk's or the system's, not the
        // command's: the same render may well succeed later.
        if (!WriteTemporary(&file, error)) {
            *transient = true;
            removeTemporaries();
            return false;
        }
    }
    // Renamed last file first: the first file (the --out that marks a frame
    // done) comes last. A file renamed before an interruption is removed by
    // the signal handler, so that the frame's files appear together or not.
    std::vector<std::unique_ptr<PartialGuard>> renamed;
    for (size_t i = pending.size(); i-- > 0;) {
        PendingFile& file = pending[i];
        if (i > 0) renamed.push_back(std::make_unique<PartialGuard>(*file.path));
        if (rename(file.temp.c_str(), file.path->c_str()) != 0) {
            const int why = errno;
            removeTemporaries();
            // The files already renamed go too: a frame is all its files.
            for (size_t j = i + 1; j < pending.size(); ++j) unlink(pending[j].path->c_str());
            *error = *file.path + ": cannot be written: " + ErrnoText(why);
            *transient = true;
            return false;
        }
        file.temp.clear();
    }
    renamed.clear();
    for (PendingFile& file : pending) {
        if (!SyncDirectory(*file.path, error)) {
            *transient = true;
            return false;
        }
    }
    return true;
}

bool WriteEncodedFrame(const std::string& path, const EncodedFrame& encoded,
                       const WriteOptions& options, std::string* error) {
    return WriteEncodedFrames({{path, &encoded}}, options, error);
}

bool WriteOutputFrame(const std::string& path, const subhost::Frame& frame,
                      const WriteOptions& options, std::string* error) {
    EncodedFrame encoded;
    return EncodeFrame(path, frame, &encoded, error) &&
           WriteEncodedFrame(path, encoded, options, error);
}

void RemovePartialOutputOnSignal() {
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction old {};
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        std::signal(sig, OnSignal);
    }
}

void SetWriteCallForTesting(WriteCall call) { g_writeCall.store(call); }

}  // namespace quor
