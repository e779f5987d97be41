/*
 * Writes a short image sequence and a still background into a temporary directory, then builds and
 * runs command lines that read them. The constructor does all the writing, so one Shot can serve
 * several runs.
 */
#include "shot_fixture.h"

namespace quortest {

// Keeps a reference to dir, so the directory object must outlive the Shot.
Shot::Shot(const TempDir& dir, int count, int first) : m_dir(dir), m_count(count), m_first(first) {
    // Colours and subject position follow i, not the frame number, so first changes only the file
    // names. As 37 and 60 share no factor, blue repeats only after 60 frames: 170, 207, 184, 221
    // and so on.
    for (int i = 0; i < count; ++i) {
        // Backings within the refinement's reach of the picked (86, 112, 200)
        // but each a little brighter or darker than the last.
        const int blue = 170 + (i * 37) % 60, green = 55 + (i * 11) % 25, red = 35 + (i * 7) % 20;
        char name[32];
        std::snprintf(name, sizeof name, "fg.%04d.png", first + i);
        WriteImage(dir.Path(name), MakeImage(kWidth, kHeight, 3, [&](int x, int y, int c) {
                       const bool subject = x >= 30 + i && x < 60 + i && y >= 2;
                       if (subject) return c == 0 ? 190 : c == 1 ? 120 : 90;
                       // A soft edge around the subject keeps the matte busy.
                       const int edge = (x == 29 + i || x == 60 + i) ? 40 : 0;
                       return (c == 0 ? red : c == 1 ? green : blue) + edge;
                   }));
    }
    WriteImage(dir.Path("bg.png"), MakeImage(kWidth, kHeight, 3, [](int x, int y, int c) {
                   return c == 1 ? 90 + x : 70 + 5 * y;
               }));
}

std::vector<std::string> Shot::Args(const std::string& command,
                                    const std::vector<std::string>& extra) const {
    std::vector<std::string> args = {command};
    // The first extra follows farm directly, so extra must not be empty here: {a, b} gives farm,
    // a, the shot's options, b.
    if (command == "farm") {
        args.push_back(extra.front());
    }
    const std::vector<std::string> shot = {"--fg",  Fg(),           "--bg",  m_dir.Path("bg.png"),
                                           "--set", "Crop=false",   "--set", "Show=Composite",
                                           "--set", "Chroma Color=[86,112,200]"};
    args.insert(args.end(), shot.begin(), shot.end());
    args.insert(args.end(), extra.begin() + (command == "farm" ? 1 : 0), extra.end());
    return args;
}

RunResult Shot::Run(const std::string& command, const std::vector<std::string>& extra) const {
    return RunQuor(Args(command, extra));
}

std::vector<std::string> VerboseRecords(const std::string& out) {
    std::vector<std::string> records;
    size_t at = 0;
    const std::string key = ": chroma colour ";
    while ((at = out.find(key, at)) != std::string::npos) {
        at += key.size();
        // On a last line without a newline the length is npos - at, which substr cuts to the end
        // of the text.
        const std::string line = out.substr(at, out.find('\n', at) - at);
        if (line.find("refined to") != std::string::npos) records.push_back(line);
    }
    return records;
}

}  // namespace quortest
