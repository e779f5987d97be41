// A small shot for the farm tests: a subject in front of a blue backing
// whose brightness changes from frame to frame, so that each frame alone
// refines the chroma colour to a colour of its own.
#pragma once
#include <string>
#include <vector>

#include "cli_fixture.h"

namespace quortest {

class Shot {
public:
    static constexpr int kWidth = 96, kHeight = 8;

    // Frames first … first + count - 1 as fg.NNNN.png and a still bg.png.
    Shot(const TempDir& dir, int count, int first = 1);

    // quor <command> with the shot's inputs and values, then `extra`.
    std::vector<std::string> Args(const std::string& command,
                                  const std::vector<std::string>& extra) const;
    RunResult Run(const std::string& command, const std::vector<std::string>& extra) const;

    std::string Fg() const { return m_dir.Path("fg.#.png"); }
    int first() const { return m_first; }
    int count() const { return m_count; }

private:
    const TempDir& m_dir;
    int m_count, m_first;
};

// The records "R, G, B, refined to R, G, B" that --verbose prints, in frame order.
std::vector<std::string> VerboseRecords(const std::string& out);

}  // namespace quortest
