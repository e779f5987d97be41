// Which frames a render covers and which files each one reads and writes,
// checked before anything renders.
#pragma once
#include <string>
#include <vector>

#include "cli/render/image_io.h"

namespace subhost {
struct Frame;
}

namespace quor {

struct Options;

// One input role of a frame: the effect's own layer, "Background" or "Key In".
struct InputFile {
    std::string path;            // empty: no layer
    ImageHeader header;
    int movieLength = 0;         // frames of a movie; 0: an image file
    int movieFrame = 0;          // of a movie, from 1
    bool matte = false;          // the Key In layer: a matte, never a colour conversion of its own
};

struct FramePlan {
    int number = 0;
    bool numbered = false;       // false for a single still
    InputFile fg, bg, keyIn;
    std::string out;
    std::string matteOut;        // --matte-out; empty: none

    // "frame 12 (fg.0012.png)" or "fg.png", for messages.
    std::string Describe() const;
};

struct SequencePlan {
    std::vector<FramePlan> frames;   // to render, in order
    int skipped = 0;                 // --skip-existing
    // The shot's first frame (its foreground only), whatever --frames asks
    // for: the backing colour and the values are chosen on it, and quor
    // prime primes on it. `shotLast` is the shot's last frame.
    FramePlan shotFirst;
    int shotLast = 0;
    bool shotFromFiles = false;      // its frames are the files' (a sequence, a movie)
};

// Reads the input's image file, or its frame of a movie. With
// `fromColorspace` an image file's colour is converted (movies are refused).
bool ReadInputFrame(const InputFile& input, int rowPad, subhost::Frame* frame, std::string* error,
                    const std::string& fromColorspace = "");

// Expands the patterns and frame list, checks the output paths against the
// inputs, and reads the headers of every input that will be rendered.
// Errors name the file; *commandLineMistake (when given) tells the errors
// that the command line alone shows (a bad pattern or frame list, a still
// output for a sequence) from those found in the files.
// Without --out (quor prime) the plan is the first frame alone.
bool PlanSequence(const Options& options, SequencePlan* plan, std::string* error,
                  bool* commandLineMistake = nullptr);

// Every frame the options name, in order, --skip-existing not applied.
bool ListFrames(const Options& options, std::vector<int>* frames, bool* numbered,
                std::string* error);

// The shot's first and last frame: the lowest and highest number whose file
// exists in the first numbered input; of a movie, 1 and its frame count;
// with a frame list in a name, or with no numbered input, the lowest and
// highest of the frames listed (0 for a still).
bool ShotFrames(const Options& options, int* first, int* last, std::string* error);

}  // namespace quor
