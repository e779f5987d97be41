/*
 * Turns the parsed options into a checked plan of the frames to render and the files each one
 * reads and writes. PlanSequence parses the file names, probes movies and chooses the frame
 * numbers, then finds the span of the whole shot, which can be wider than the frames rendered. It
 * fills one FramePlan per number, checks output names against each other and against the inputs,
 * drops finished frames and reads the headers of the rest. ListFrames and ShotFrames run the same
 * first steps, so they agree with the plan on the numbers. ReadInputFrame later loads the pixels
 * of one planned input.
 */
#include "cli/render/sequence.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <set>
#include <system_error>

#include "cli/render/frame_writer.h"
#include "cli/render/frames.h"
#include "cli/render/movie.h"
#include "cli/options.h"

namespace quor {
namespace {

namespace fs = std::filesystem;

std::string SizeText(const ImageHeader& h) {
    return std::to_string(h.width) + "x" + std::to_string(h.height);
}

// Gives one spelling per file, so that names can be compared as map and set keys: "a/../b.png" and
// "b.png" come out alike. The weakly canonical form also works for an output that does not exist
// yet. If the file system reports an error, the name is tidied as text only.
std::string Canonical(const std::string& path) {
    std::error_code ec;
    fs::path p = fs::weakly_canonical(fs::absolute(path, ec), ec);
    return ec ? fs::absolute(path).lexically_normal().string() : p.string();
}

// The numbers to render and whether the files carry them at all.
bool ChooseFrames(const Options& o, const FilePattern& fg, const FilePattern& bg,
                  const FilePattern& keyIn, const FilePattern& out, std::vector<int>* numbers,
                  bool* numbered, int movieFrames, std::string* error, bool* mistake) {
    *mistake = true;
    // The first input with a frame pattern, in the order foreground, background, Key In. Its files
    // on disk give the frames when neither a frame list in a name nor --frames does.
    const FilePattern* first = fg.IsSequence()      ? &fg
                               : bg.IsSequence()    ? &bg
                               : keyIn.IsSequence() ? &keyIn
                                                    : nullptr;
    // A frame list written into an input's name gives the frames, as --frames
    // would; every input that writes one must write the same.
    const FilePattern* ranged = nullptr;
    for (const FilePattern* p : {&fg, &bg, &keyIn}) {
        if (!p->HasFrameRange()) continue;
        if (!ranged) {
            ranged = p;
        } else if (p->FrameRange() != ranged->FrameRange()) {
            *error = p->Text() + " lists other frames than " + ranged->Text();
            return false;
        }
    }
    if (out.HasFrameRange()) {
        *error = "--out " + out.Text() +
                 ": the frames come from the inputs or --frames; write the name without a frame list";
        return false;
    }
    // Both together are refused even if they agree, so that no order of precedence between them
    // has to be known.
    if (ranged && !o.frames.empty()) {
        *error = "--frames " + o.frames + " and the frame list in " + ranged->Text() +
                 ": give the frames once";
        return false;
    }
    if (ranged) {
        *numbers = ranged->FrameRange();
        *numbered = true;
    } else if (!o.frames.empty()) {
        // --frames needs a name or a movie that can take the number. A numbered output alone is
        // enough: a still foreground with out.#.png and three frames gives three numbered files
        // from the same image.
        if (!first && !movieFrames && !out.IsSequence()) {
            *error = "--frames " + o.frames + ": none of the file names has a frame number";
            return false;
        }
        if (!ParseFrameList(o.frames, numbers, error)) return false;
        *numbered = true;
    } else if (first) {
        *numbers = first->Scan();
        // The command line is well formed here and only the files are absent, so this is the one
        // failure that clears the mistake flag.
        if (numbers->empty()) {
            *mistake = false;
            *error = first->Text() + ": no file matches this sequence";
            if (first->UsesHashes())
                *error += " (each '#' stands for 4 digits: \"#\" matches 0001, \"##\" 00000001)";
            return false;
        }
        *numbered = true;
    } else if (movieFrames > 0) {
        // A movie without a frame pattern beside it: all its frames.
        numbers->clear();
        // Movie frames count from 1, which matches the range that ReadHeaders accepts: a movie of
        // 3 frames gives 1, 2, 3.
        for (int n = 1; n <= movieFrames; ++n) numbers->push_back(n);
        *numbered = true;
    } else {
        *numbers = {0};
        *numbered = false;
    }
    // Must come before the name checks below, which would refuse a numbered run that has no output
    // name.
    if (out.Text().empty()) return true;   // quor prime writes no image
    // Holds for a single numbered frame too, since the test is whether the inputs carry numbers
    // and not how many were chosen.
    if (*numbered && !out.IsSequence()) {
        *error = "--out " + out.Text() +
                 ": a sequence needs an output name with a frame number, such as out.#.png or "
                 "out.%04d.png";
        return false;
    }
    if (!*numbered && out.IsSequence()) {
        *error = "--out " + out.Text() +
                 " has a frame number but no input has one; give the frames with --frames";
        return false;
    }
    return true;
}

// Header of every input file that a rendered frame reads, each file opened
// once; all frames of one input must have one size.
bool ReadHeaders(SequencePlan* plan, int rowPad, std::string* error) {
    // Keyed by path, so a still background used by 100 frames is read once. Headers go in only
    // after their checks passed, so a hit needs no second check.
    std::map<std::string, ImageHeader> cache;
    // Pointers to members let one loop handle the three inputs of a frame in the same way.
    InputFile FramePlan::*roles[] = {&FramePlan::fg, &FramePlan::bg, &FramePlan::keyIn};
    for (InputFile FramePlan::*role : roles) {
        // Starts anew for each role: sizes must agree within the foregrounds or within the
        // backgrounds, but this function does not compare one role with another.
        const InputFile* first = nullptr;
        for (FramePlan& frame : plan->frames) {
            InputFile& input = frame.*role;
            if (input.path.empty()) continue;
            // FrameFiles has already filled in a movie's header, so nothing is opened here. The
            // frame number still needs its range check, as it may come from --frames or from a
            // longer input: frame 49 of a 48-frame movie stops here.
            if (input.movieLength > 0) {
                // The size came with the frame count; checked before decoding.
                if (input.movieFrame < 1 || input.movieFrame > input.movieLength) {
                    *error = input.path + ": a movie of " + std::to_string(input.movieLength) +
                             " frames has no frame " + std::to_string(input.movieFrame);
                    return false;
                }
                // Once per role is enough, because all frames of a movie share the size that the
                // probe found.
                if (!first && (!CheckPixelLimit(input.path, input.header.width,
                                                input.header.height, error) ||
                               !CheckPluginSize(input.path, input.header, rowPad, error)))
                    return false;
            } else if (auto cached = cache.find(input.path); cached != cache.end()) {
                input.header = cached->second;
            } else {
                if (!ReadHeader(input.path, &input.header, error) ||
                    !CheckPluginSize(input.path, input.header, rowPad, error))
                    return false;
                cache[input.path] = input.header;
            }
            // A Key In gives only its alpha; the other layers need colour.
            if (!input.header.colour && role != &FramePlan::keyIn) {
                *error = input.path + ": holds alpha only, no colour; the " +
                         (role == &FramePlan::fg ? "foreground" : "background") +
                         " needs colour (an alpha-only file can be the --key-in)";
                return false;
            }
            // Each later frame is compared with this one alone. If all equal the first, they equal
            // each other, and the message can name both files.
            if (!first) {
                first = &input;
            } else if (input.header.width != first->header.width ||
                       input.header.height != first->header.height) {
                *error = input.path + " is " + SizeText(input.header) + " but " + first->path +
                         " is " + SizeText(first->header) +
                         ": all frames of a sequence must have one size";
                return false;
            }
        }
    }
    return true;
}

}  // namespace

// Loads one planned input. movieLength selects the reader: 0 means an image file, anything else a
// frame of a movie. An explicit colour space wins over the file's own, and a matte gets no
// conversion unless one is given.
bool ReadInputFrame(const InputFile& input, int rowPad, subhost::Frame* frame, std::string* error,
                    const std::string& fromColorspace) {
    // Without --colorspace-in each colour layer comes in from its own space.
    const std::string from = !fromColorspace.empty() ? fromColorspace
                             : input.matte           ? ""
                                                     : KeyingConversion(input.header.colorspace);
    if (input.movieLength == 0) return ReadFrame(input.path, rowPad, frame, error, from);
    // Refused rather than ignored, because the movie reader below takes no colour space and the
    // option would have no effect.
    if (!fromColorspace.empty()) {
        *error = input.path + ": --colorspace-in converts image files; a movie's frames come as "
                 "ffmpeg decodes them, in display values";
        return false;
    }
    return ReadMovieFrame(input.path, input.movieFrame, input.movieLength, input.header.width,
                          input.header.height, rowPad, frame, error);
}

// Names the frame by its foreground file, as in "frame 12 (fg.0012.png)". An unnumbered frame
// leaves out its number, which is only a placeholder 0.
std::string FramePlan::Describe() const {
    if (!numbered) return fg.path;
    return "frame " + std::to_string(number) + " (" + fg.path + ")";
}

namespace {
// Declared early because ParsePatterns calls them; the definitions stand in a later unnamed
// namespace block, which is the same namespace within one source file.
std::string MovieContainer(const std::string& path);
std::string MovieOutRefusal(const Options& o, const std::string& container);
}  // namespace

// Parses the names of the inputs and --out and stops at the first error. The matte name is not
// among them; PlanSequence parses it once it knows whether the run is numbered.
bool ParsePatterns(const Options& o, FilePattern* fg, FilePattern* bg, FilePattern* keyIn,
                   FilePattern* out, std::string* error) {
    // Every command that names outputs (render, the farm's) refuses a movie.
    const std::string container = o.out.empty() ? "" : MovieContainer(o.out);
    if (!container.empty()) {
        *error = MovieOutRefusal(o, container);
        return false;
    }
    // The foreground is always parsed, the others only when given. A name left out keeps its
    // FilePattern as constructed, and ChooseFrames takes an empty out.Text() to mean no output.
    return FilePattern::Parse(o.fg, fg, error) &&
           (o.out.empty() || FilePattern::Parse(o.out, out, error)) &&
           (o.bg.empty() || FilePattern::Parse(o.bg, bg, error)) &&
           (o.keyIn.empty() || FilePattern::Parse(o.keyIn, keyIn, error));
}

// Which of the inputs without a frame pattern are movies (fg, bg, Key In;
// frames 0 for the others), and the frame count of the first.
static bool ProbeMovies(const Options& o, const FilePattern& fg, const FilePattern& bg,
                        const FilePattern& keyIn, MovieInfo movies[3], int* movieFrames,
                        std::string* error) {
    const std::string* names[3] = {&o.fg, &o.bg, &o.keyIn};
    const FilePattern* patterns[3] = {&fg, &bg, &keyIn};
    *movieFrames = 0;
    for (int i = 0; i < 3; ++i) {
        bool isMovie = false;
        movies[i] = MovieInfo();
        // A name with a frame pattern stands for image files, so it is not probed.
        if (names[i]->empty() || patterns[i]->IsSequence()) continue;
        // False means that the probe itself failed. A file that is simply not a movie comes back
        // with isMovie false and goes on.
        if (!ProbeMovie(*names[i], &isMovie, &movies[i], error)) return false;
        // Clears whatever the probe may have filled in, since FrameFiles and ShotSpan tell a movie
        // by its frame count alone.
        if (!isMovie) movies[i] = MovieInfo();
        // The first movie sets the count even if a later one is shorter. With a foreground of 100
        // frames and a background of 80, all 100 are chosen, and ReadHeaders then stops at
        // background frame 81.
        if (isMovie && *movieFrames == 0) *movieFrames = movies[i].frames;
    }
    return true;
}

// The frame numbers a render would use, without reading image headers or checking output files.
// Whether a failure was a command line mistake is not passed on.
bool ListFrames(const Options& o, std::vector<int>* frames, bool* numbered, std::string* error) {
    FilePattern fg, bg, keyIn, out;
    MovieInfo movies[3];
    int movieFrames = 0;
    bool mistake = false;
    return ParsePatterns(o, &fg, &bg, &keyIn, &out, error) &&
           ProbeMovies(o, fg, bg, keyIn, movies, &movieFrames, error) &&
           ChooseFrames(o, fg, bg, keyIn, out, frames, numbered, movieFrames, error, &mistake);
}

// The shot's first and last frame from the parsed inputs and the frames
// listed for this run: see ShotFrames.
// True when the frames are those of the files (a sequence, a movie) rather
// than the frames listed.
static bool ShotSpan(const FilePattern* patterns[3], const MovieInfo movies[3],
                     const std::vector<int>& listed, int* first, int* last) {
    // A frame list written into a name defines the shot itself, so the disk is not scanned.
    // ChooseFrames has copied that list into listed, and the minimum and maximum below come from
    // it.
    bool ranged = false;
    for (int i = 0; i < 3; ++i) ranged = ranged || patterns[i]->HasFrameRange();
    if (!ranged) {
        for (int i = 0; i < 3; ++i) {
            if (!patterns[i]->IsSequence()) continue;
            const std::vector<int> present = patterns[i]->Scan();
            // Only the first patterned input is scanned. If it has no files, the search moves on
            // to the movies and then to the listed frames.
            if (present.empty()) break;
            *first = *std::min_element(present.begin(), present.end());
            *last = *std::max_element(present.begin(), present.end());
            return true;
        }
        for (int i = 0; i < 3; ++i) {
            if (movies[i].frames <= 0 || patterns[i]->IsSequence()) continue;
            *first = 1;
            *last = movies[i].frames;
            return true;
        }
    }
    *first = *std::min_element(listed.begin(), listed.end());
    *last = *std::max_element(listed.begin(), listed.end());
    // A list in an input's name counts as coming from the files; a list from --frames, or the
    // single frame 0, does not.
    return ranged;
}

// Takes the same steps as PlanSequence up to the span, so both give the same first and last frame
// for the same options.
bool ShotFrames(const Options& o, int* first, int* last, std::string* error) {
    FilePattern fg, bg, keyIn, out;
    if (!ParsePatterns(o, &fg, &bg, &keyIn, &out, error)) return false;
    std::vector<int> frames;
    bool numbered = false, mistake = false;
    MovieInfo movies[3];
    int movieFrames = 0;
    if (!ProbeMovies(o, fg, bg, keyIn, movies, &movieFrames, error) ||
        !ChooseFrames(o, fg, bg, keyIn, out, &frames, &numbered, movieFrames, error, &mistake))
        return false;
    const FilePattern* patterns[3] = {&fg, &bg, &keyIn};
    ShotSpan(patterns, movies, frames, first, last);
    return true;
}

namespace {

// Two files written to one name would lose all but the last, and an output
// must never replace an input, of its own frame or another.
bool CheckOutputNames(const std::vector<FramePlan>& all, const std::set<std::string>& inputs,
                      std::string* error) {
    // Maps each canonical output name to the frame and option that claimed it first, for use in
    // the message.
    std::map<std::string, std::pair<int, const char*>> names;
    for (const FramePlan& f : all) {
        const std::pair<const std::string*, const char*> outputs[] = {{&f.out, "--out"},
                                                                      {&f.matteOut, "--matte-out"}};
        for (const auto& [path, option] : outputs) {
            if (path->empty()) continue;
            // emplace leaves an existing entry alone, so on a clash "at" still points to the first
            // claim. A frame number that stood twice in the list would be caught here as well.
            auto [at, added] = names.emplace(Canonical(*path), std::make_pair(f.number, option));
            if (added) continue;
            *error = std::string(option) + " " + *path + ": frame " + std::to_string(f.number) +
                     " would be written to the name that frame " +
                     std::to_string(at->second.first) + " writes with " + at->second.second;
            return false;
        }
    }

    for (const FramePlan& f : all) {
        for (const std::string* written : {&f.out, &f.matteOut}) {
            if (written->empty()) continue;
            // The set holds the inputs of every planned frame, so an output of frame 1 that is the
            // input of frame 5 is found.
            bool same = inputs.count(Canonical(*written)) > 0;
            for (const InputFile* input : {&f.fg, &f.bg, &f.keyIn}) {
                std::error_code eq;
                // Catches what names cannot show, such as two hard links to one file. If the
                // output does not exist yet, the call reports an error in eq and returns false,
                // which counts as different.
                if (!input->path.empty() && fs::equivalent(*written, input->path, eq)) same = true;
            }
            if (same) {
                *error = std::string(written == &f.out ? "--out " : "--matte-out ") + *written +
                         " is also an input; it would overwrite it";
                return false;
            }
        }
    }
    return true;
}

// A missing output directory is made, as for a render into a new shot
// folder; a dry run makes nothing.
bool MakeOutputDirectories(const Options& o, const std::string& firstOut,
                           const std::string& firstMatte, std::string* error) {
    const std::pair<std::string, const char*> firstOutputs[] = {{firstOut, "--out"},
                                                                {firstMatte, "--matte-out"}};
    for (const auto& [first, option] : firstOutputs) {
        const fs::path directory = fs::path(first).parent_path();
        std::error_code ec;
        // A name without a directory part is written to the current directory, so there is nothing
        // to make.
        if (first.empty() || directory.empty() || fs::is_directory(directory, ec)) continue;
        if (o.dryRun) continue;
        fs::create_directories(directory, ec);
        if (ec || !fs::is_directory(directory, ec)) {
            *error = std::string(option) + " " + first + ": cannot make the directory " +
                     directory.string() + (ec ? " (" + ec.message() + ")" : "");
            return false;
        }
    }
    return true;
}

// One frame's files; a movie's frames come with the size of its probe.
struct FrameFiles {
    const Options& o;
    bool numbered;
    const FilePattern* inputs[3];   // fg, bg, key-in
    const FilePattern& out;
    const FilePattern& matte;
    const MovieInfo* movies;        // three, as inputs

    FramePlan operator()(int n) const {
        FramePlan f;
        f.number = n;
        f.numbered = numbered;
        f.fg.path = inputs[0]->Path(n);
        // An option not given leaves its path empty, which ReadHeaders and the output checks read
        // as no such input.
        if (!o.bg.empty()) f.bg.path = inputs[1]->Path(n);
        if (!o.keyIn.empty()) f.keyIn.path = inputs[2]->Path(n);
        f.keyIn.matte = true;
        InputFile* roles[3] = {&f.fg, &f.bg, &f.keyIn};
        for (int i = 0; i < 3; ++i) {
            if (movies[i].frames == 0) continue;
            roles[i]->movieLength = movies[i].frames;
            // The number is taken as it is, without a range check; ReadHeaders makes that check
            // before anything is decoded.
            roles[i]->movieFrame = n;
            roles[i]->header.width = movies[i].width;
            roles[i]->header.height = movies[i].height;
            // ffmpeg decodes them to 8-bit display values.
            roles[i]->header.depth = "uint8";
            roles[i]->header.colorspace = "sRGB";
        }
        if (!o.out.empty()) f.out = out.Path(n);
        if (!o.matteOut.empty()) f.matteOut = matte.Path(n);
        return f;
    }
};

// The extension of a movie container that --out might name, lower case;
// empty for any other name.
std::string MovieContainer(const std::string& path) {
    const size_t dot = path.rfind('.');
    // A slash after the last dot means the dot belongs to a directory: "shots.v2/plate" has no
    // extension.
    if (dot == std::string::npos || path.find('/', dot) != std::string::npos) return "";
    std::string extension = path.substr(dot + 1);
    // tolower is undefined for negative values, which a plain char can hold for bytes outside
    // ASCII; hence the cast. "Out.MOV" gives "mov".
    for (char& c : extension) c = char(std::tolower(static_cast<unsigned char>(c)));
    for (const char* movie : {"avi", "m4v", "mkv", "mov", "mp4", "mxf", "webm"})
        if (extension == movie) return extension;
    return "";
}

// What to say to a --out that names a movie: quor writes frames (a farm's
// tasks write frames side by side, and a resumed run finds them), and
// ffmpeg joins them with the shot's sound and colour tags.
std::string MovieOutRefusal(const Options& o, const std::string& container) {
    // There must be a dot in the name, which holds because ParsePatterns calls this only after
    // MovieContainer found an extension. "comp.mov" becomes comp.%04d.png for ffmpeg and
    // comp.#.png for quor, two spellings of the same four-digit names.
    const size_t dot = o.out.rfind('.');
    const std::string frames = o.out.substr(0, dot) + ".%04d.png";
    // The ProRes 4444 and FFV1 choices keep an alpha channel. H.264 in yuv420p, used for the other
    // containers, has none.
    const std::string codec = container == "mov"   ? "-c:v prores_ks -profile:v 4444 -pix_fmt yuva444p10le"
                              : container == "mkv" ? "-c:v ffv1 -pix_fmt bgra"
                                                   : "-c:v libx264 -pix_fmt yuv420p";
    return "--out " + o.out + ": quor writes frame files, not movies; render the frames (--out " +
           o.out.substr(0, dot) + ".#.png) and join them with ffmpeg, which carries the "
           "shot's sound and colour tags over: ffmpeg -framerate RATE -i " + frames + " " +
           (MovieContainer(o.fg).empty() ? "" : "-i " + o.fg + " -map 0:v -map 1:a? -c:a copy ") +
           codec +
           " -color_primaries bt709 -color_trc iec61966-2-1 -colorspace bt709 " + o.out;
}

}  // namespace

// Writes *plan only on success; a failed call leaves the caller's plan as it was.
// commandLineMistake may be null, and otherwise tells a wrong command line from trouble with the
// files.
bool PlanSequence(const Options& o, SequencePlan* plan, std::string* error,
                  bool* commandLineMistake) {
    // Set before any header is read, since the size checks come later. Zero in the options selects
    // the default limit.
    SetPixelLimit(o.maxPixels ? o.maxPixels : kDefaultMaxPixels);
    bool mistake = true;
    // A local stands in for a null pointer, so the code below can write the flag without testing
    // it.
    if (!commandLineMistake) commandLineMistake = &mistake;
    *commandLineMistake = true;
    FilePattern fg, bg, keyIn, out;
    if (!ParsePatterns(o, &fg, &bg, &keyIn, &out, error)) return false;

    MovieInfo movies[3];
    int movieFrames = 0;
    // A movie that cannot be probed is trouble with a file, so the flag is cleared before
    // returning.
    if (!ProbeMovies(o, fg, bg, keyIn, movies, &movieFrames, error)) {
        *commandLineMistake = false;
        return false;
    }

    std::vector<int> numbers;
    bool numbered = false;
    if (!ChooseFrames(o, fg, bg, keyIn, out, &numbers, &numbered, movieFrames, error,
                      commandLineMistake))
        return false;
    FilePattern matte;
    if (!o.matteOut.empty()) {
        if (!FilePattern::Parse(o.matteOut, &matte, error)) return false;
        // The matte must follow the run: numbered frames would all land on one plain matte name,
        // and an unnumbered run has no number to put into a pattern.
        if (matte.IsSequence() != numbered) {
            *error = "--matte-out " + o.matteOut +
                     (numbered ? ": a sequence needs a matte name with a frame number, such as "
                                 "matte.#.png"
                               : " has a frame number but the output has none");
            return false;
        }
        // The first frame is enough to tell the user that both options give one name;
        // CheckOutputNames later compares every frame.
        if (Canonical(matte.Path(numbers.front())) == Canonical(out.Path(numbers.front()))) {
            *error = "--matte-out " + o.matteOut + " names the output itself";
            return false;
        }
    }
    *commandLineMistake = false;
    if (!o.matteOut.empty() && !CanWrite(matte.Path(numbers.front()), error)) return false;
    const FrameFiles frameAt{o, numbered, {&fg, &bg, &keyIn}, out, matte, movies};
    const FilePattern* patterns[3] = {&fg, &bg, &keyIn};
    int shotFirst = 0, shotLast = 0;
    const bool shotFromFiles = ShotSpan(patterns, movies, numbers, &shotFirst, &shotLast);
    // A plan of one frame, used to read the header of the shot's first frame even if that frame is
    // not rendered.
    SequencePlan shot;
    shot.frames.push_back(frameAt(shotFirst));
    if (o.out.empty()) {
        // quor prime: the shot's first frame only, nothing written.
        if (!ReadHeaders(&shot, o.rowPad, error)) return false;
        shot.shotFirst = shot.frames.front();
        shot.shotLast = shotLast;
        shot.shotFromFiles = shotFromFiles;
        *plan = shot;
        return true;
    }
    // The foreground of the shot's first frame, whichever frames render.
    shot.frames.front().bg = InputFile();
    // With background and Key In emptied, ReadHeaders opens the foreground alone. Otherwise a
    // partial render could fail over layers of a frame it does not need.
    shot.frames.front().keyIn = InputFile();
    if (!ReadHeaders(&shot, o.rowPad, error)) return false;

    const std::string firstOut = out.Path(numbers.front());
    if (!CanWrite(firstOut, error)) return false;
    // The directory has to be made before CheckOutputDirectory looks at it. A dry run makes none,
    // so it skips that check too.
    if (!MakeOutputDirectories(o, firstOut, o.matteOut.empty() ? "" : matte.Path(numbers.front()),
                               error))
        return false;
    if (!o.dryRun && !CheckOutputDirectory(firstOut, error)) return false;

    std::vector<FramePlan> all;
    std::set<std::string> inputs;
    // Every frame is built before any is skipped, so that the name checks also cover frames that
    // are already finished.
    for (int n : numbers) {
        FramePlan f = frameAt(n);
        for (const InputFile* input : {&f.fg, &f.bg, &f.keyIn})
            if (!input->path.empty()) inputs.insert(Canonical(input->path));
        all.push_back(f);
    }

    if (!CheckOutputNames(all, inputs, error)) return false;

    SequencePlan result;
    for (FramePlan& f : all) {
        // Only selects the forms of exists that do not throw; a failed query counts as a missing
        // file, and the frame stays in the plan.
        std::error_code exists;
        // Done only when every output of the frame is there.
        if (o.skipExisting && fs::exists(f.out, exists) &&
            (f.matteOut.empty() || fs::exists(f.matteOut, exists))) {
            ++result.skipped;
            continue;
        }
        // Also reached under skipExisting when a frame has its image but lacks its matte. The
        // image is then an existing file, and the check gets force to judge it by.
        if (!CheckOutputReplaceable(f.out, o.force, error)) return false;
        if (!f.matteOut.empty() && !CheckOutputReplaceable(f.matteOut, o.force, error)) return false;
        result.frames.push_back(f);
    }
    // Reads only the frames left, so a resumed run does not open the inputs of finished ones. If
    // all were skipped, the loop has nothing to do and the plan succeeds with no frames.
    if (!ReadHeaders(&result, o.rowPad, error)) return false;
    // Carries the foreground only, as the other two inputs were emptied above; in the branch
    // without an output it keeps all three.
    result.shotFirst = shot.frames.front();
    result.shotLast = shotLast;
    result.shotFromFiles = shotFromFiles;
    *plan = result;
    return true;
}

}  // namespace quor
