// Writing one output frame so that nothing is lost and nothing half-written
// is ever presented as done.
//
// A frame is first encoded completely in memory (EncodeFrame), then written
// under a hidden temporary name in the output's directory with checked
// system calls (a short write or a full disk is an error), flushed to the
// disk and renamed into place (WriteEncodedFrame). Any failure removes the
// temporary file and leaves an existing output as it was.
//
// Both steps keep no shared state but the list of files being written (for
// the signal handler) and may run on any thread, several at once, for
// different outputs: a pipeline encodes frames in parallel and writes them
// in order.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace subhost {
struct Frame;
}

namespace quor {

struct EncodedFrame {
    std::vector<uint8_t> bytes;   // the whole file as the format writes it
};

struct WriteOptions {
    bool force = false;           // replace an output that is read-only
};

// Encodes the frame's visible pixels (colour and, where the format holds it,
// alpha marked unassociated) in the format that `path`'s extension names.
bool EncodeFrame(const std::string& path, const subhost::Frame& frame, EncodedFrame* encoded,
                 std::string* error);

// Writes the encoded bytes to `path` through a temporary file in the same
// directory: checked writes, fsync, rename, fsync of the directory. Errors
// name `path` and the reason, never the temporary name.
bool WriteEncodedFrame(const std::string& path, const EncodedFrame& encoded,
                       const WriteOptions& options, std::string* error);

// The files of one frame (path, bytes; an empty path is skipped) as a
// unit: every one written and flushed under its temporary name first, then
// renamed, the first file last. A failure or an interruption leaves none of
// them under its final name (an existing file stays as it was unless its
// new version was already renamed over it). *transient (when given) tells
// a failure of the disk or the system (a full disk, an I/O error), which a
// later run may not meet, from a refused output (read-only, not a file).
bool WriteEncodedFrames(const std::vector<std::pair<std::string, const EncodedFrame*>>& files,
                        const WriteOptions& options, std::string* error,
                        bool* transient = nullptr);

// EncodeFrame then WriteEncodedFrame.
bool WriteOutputFrame(const std::string& path, const subhost::Frame& frame,
                      const WriteOptions& options, std::string* error);

// Whether an output may be written at `path`: a missing file may; an
// existing one must be a regular file, and one that its permission bits make
// read-only for this user is refused unless `force` (as cp refuses it; the
// bits decide, so that root is refused too).
bool CheckOutputReplaceable(const std::string& path, bool force, std::string* error);

// Whether a file can be created in the directory of `path`: tries it with a
// temporary file. The error names the directory and the reason.
bool CheckOutputDirectory(const std::string& path, std::string* error);

// The temporary name for `path`: hidden, in the same directory, carrying the
// host name, the process id and the process start time, so that a leftover
// of a killed process can be told from a live writer's file.
std::string TemporaryName(const std::string& path);

// "-PID-START" of this process: its id and its start time, which together
// name it for as long as it runs (ids are reused, start times are not).
const std::string& ProcessTag();
// Whether the process of that id and start time still runs on this host.
bool ProcessLives(long long pid, unsigned long long start);

// Removes temporary files in `directory` that processes of this host left
// behind and that no live process owns any more. Files of other hosts (a
// farm's shared storage) are never touched. Returns how many were removed.
int RemoveStaleTemporaries(const std::string& directory);

// Removes the files being written, if any, when the process is interrupted
// (SIGINT, SIGTERM, SIGHUP). A signal the process inherited as ignored
// (nohup) stays ignored.
void RemovePartialOutputOnSignal();

// Replaces write(2) for the tests, to simulate a full disk; nullptr restores it.
using WriteCall = ssize_t (*)(int fd, const void* data, size_t size);
void SetWriteCallForTesting(WriteCall call);

}  // namespace quor
