// Frame-numbered file names and frame lists.
//
// A file name holds at most one frame number, written as a printf
// conversion (%04d, %d), as '#' (4 digits each) or '@' (1 digit each), as
// oiiotool spells them: "shot.%04d.exr" = "shot.#.exr" = "shot.@@@@.exr",
// and "shot.##.exr" has 8 digits; padding goes up to 32 digits. A frame
// list written just before the number, as oiiotool does, gives the frames
// of that file name: "shot.1-10x2#.exr" is frames 1, 3, ... 9.
// Only the last component of a path is looked at.
#pragma once
#include <string>
#include <vector>

namespace quor {

class FilePattern {
public:
    // A name without a frame number is a still: Path() gives it unchanged.
    static bool Parse(const std::string& path, FilePattern* pattern, std::string* error);

    bool IsSequence() const { return m_sequence; }
    bool UsesHashes() const { return m_hashes; }
    const std::string& Text() const { return m_text; }
    std::string Path(int frame) const;

    // A frame list written into the name ("shot.1-10#.exr").
    bool HasFrameRange() const { return m_hasRange; }
    const std::vector<int>& FrameRange() const { return m_range; }
    // The name with its frame list left out ("shot.%04d.exr"), for a task
    // that is given its frames apart; the name itself without a list.
    std::string WithoutFrameRange() const;

    // The frames whose files exist, ascending.
    std::vector<int> Scan() const;

private:
    std::string m_text;
    std::string m_directory;   // with its trailing '/', or empty
    std::string m_prefix;      // of the file name, before the number
    std::string m_suffix;
    int m_digits = 0;          // zero padding; 0: none
    bool m_sequence = false;
    bool m_hashes = false;     // written with more than one '#'
    bool m_hasRange = false;
    std::vector<int> m_range;  // in the order written
};

// "1-10,15,20-30x2": single frames, ranges A-B (also backwards) and ranges
// with a step A-BxSTEP, in the order given. Frames are 0 or more; a frame
// listed twice is refused.
bool ParseFrameList(const std::string& text, std::vector<int>* frames, std::string* error);

}  // namespace quor

namespace quor {

// Frames written back as a list that ParseFrameList reads: runs of
// consecutive ascending numbers as ranges, "1-4,7,9-10".
std::string FrameListText(const std::vector<int>& frames);

}  // namespace quor
