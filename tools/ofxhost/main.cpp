// ofxhost: the project's own OpenFX host on the command line, for the tests
// of Quor.ofx on Linux and, cross-built, under Wine.
//
//   ofxhost list <Quor.ofx>            the plug-in, contexts, clips, parameters as JSON
//   ofxhost gen <dir>                  writes input frames (raw format): fg.0 … fg.3, bg, keyin
//   ofxhost render <Quor.ofx> <in-dir> <out-dir>
//       renders a fixed table of cases (both contexts, every depth and image
//       layout, frames out of order, two instances on two threads at once)
//       and writes every output frame in the raw format
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tools/ofxhost/ofx_host.h"
#include "tools/wintest/fixtures.h"
#include "tools/wintest/raw_frame.h"

namespace {

using ofxhost::Depth;
using ofxhost::Frame;
using ofxhost::Layout;

// Runs one of three commands, chosen in main by name and exact argument count. Gen writes the
// input frames that ReadInputs later expects under the same names, so it has to run before a
// render on that directory. Render loads the plug-in once and shares it between all cases;
// RenderCase builds a separate instance for each run. Every case runs twice at the same time, the
// two results are compared byte for byte, and the first is written out. Errors go to stderr, and
// this frame count ties together the files, the clips and the frame orders.
const int kFrames = 4;

// Returns 2 so that a caller can tell a wrong command line from a failed run, which gives 1.
int Usage() {
    std::fprintf(stderr,
                 "usage: ofxhost list <Quor.ofx>\n"
                 "       ofxhost gen <dir>\n"
                 "       ofxhost render <Quor.ofx> <in-dir> <out-dir>\n");
    return 2;
}

// Stops at the first file that cannot be written and leaves the earlier ones in place. The last
// argument of MakeForeground is 0, 3, 6 and 9 for the four frames.
int Gen(const std::string& dir) {
    std::string error;
    for (int f = 0; f < kFrames; ++f)
        if (!wintest::WriteRawFrame(dir + "/fg." + std::to_string(f) + ".qraw",
                                    wintest::MakeForeground(160, 120, 0, 3 * f), &error)) {
            std::fprintf(stderr, "ofxhost: %s\n", error.c_str());
            return 1;
        }
    if (!wintest::WriteRawFrame(dir + "/bg.qraw", wintest::MakeBackground(160, 120, 0), &error) ||
        !wintest::WriteRawFrame(dir + "/keyin.qraw", wintest::MakeKeyIn(160, 120, 0), &error)) {
        std::fprintf(stderr, "ofxhost: %s\n", error.c_str());
        return 1;
    }
    return 0;
}

// The name becomes part of the output file names, so it must be unique or a later case would
// overwrite an earlier one. The values are parameter names with their settings as text, handed to
// SetParam in order.
struct Case {
    std::string name;
    std::string context;
    Depth depth;
    Layout layout;
    bool background, keyIn;
    std::vector<std::pair<std::string, std::string>> values;
};

// Depth and layout advance together and are not crossed: two contexts with three pairs give six
// cases, and the one with changed parameters makes seven. With four frames each, a full run writes
// 28 files.
std::vector<Case> Cases() {
    std::vector<Case> cases;
    const char* contexts[] = {kOfxImageEffectContextFilter, kOfxImageEffectContextGeneral};
    const Depth depths[] = {Depth::kByte, Depth::kShort, Depth::kFloat};
    const Layout layouts[] = {Layout::kBottomUp, Layout::kTopDown, Layout::kOffset};
    for (const char* context : contexts)
        for (int d = 0; d < 3; ++d) {
            const bool general = std::strcmp(context, kOfxImageEffectContextGeneral) == 0;
            // The filter context gets the source alone. The general context adds a background, and
            // the key input only at d == 2, so the general context is also tried with that clip
            // left unset.
            Case c{std::string(general ? "general" : "filter") + "-" +
                       ofxhost::DepthName(depths[d]) + "-" + ofxhost::LayoutName(layouts[d]),
                   context, depths[d], layouts[d], general, general && d == 2, {}};
            cases.push_back(c);
        }
    // The colour components are byte values divided by 255: 30, 55 and 165.
    cases.push_back({"general-byte-values", kOfxImageEffectContextGeneral, Depth::kByte,
                     Layout::kOffset, true, true,
                     {{"chroma_color", "0.1176470588,0.2156862745,0.6470588235"},
                      {"transparency_threshold", "60"},
                      {"key_out", "1"},
                      {"smooth_bg_shadow", "1"}}});
    return cases;
}

// On failure the outputs may be partly filled, so the caller must not use them.
bool ReadInputs(const std::string& dir, std::vector<Frame>* fg, Frame* bg, Frame* keyIn) {
    std::string error;
    fg->resize(kFrames);
    for (int f = 0; f < kFrames; ++f)
        if (!wintest::ReadRawFrame(dir + "/fg." + std::to_string(f) + ".qraw", &(*fg)[size_t(f)],
                                   &error)) {
            std::fprintf(stderr, "ofxhost: %s\n", error.c_str());
            return false;
        }
    if (!wintest::ReadRawFrame(dir + "/bg.qraw", bg, &error) ||
        !wintest::ReadRawFrame(dir + "/keyin.qraw", keyIn, &error)) {
        std::fprintf(stderr, "ofxhost: %s\n", error.c_str());
        return false;
    }
    return true;
}

// One instance renders the frames in `order`; outputs by frame number.
bool RenderCase(ofxhost::Plugin& plugin, const Case& c, const std::vector<Frame>& fg,
                const Frame& bg, const Frame& keyIn, const std::vector<int>& order,
                std::vector<Frame>* outputs, std::string* error) {
    ofxhost::Instance instance(plugin, c.context);
    instance.SetClip("Source", fg);
    // The single still is repeated for every source frame, so each clip has an image at every time
    // that is rendered.
    if (c.background) instance.SetClip("Background", std::vector<Frame>(fg.size(), bg));
    if (c.keyIn) instance.SetClip("KeyIn", std::vector<Frame>(fg.size(), keyIn));
    for (const auto& v : c.values)
        if (!instance.SetParam(v.first, v.second, error)) return false;
    instance.SetImages(c.depth, c.layout, 1);
    if (!instance.Create(error)) return false;
    // All slots exist before rendering starts, so frames can arrive in any order and still land
    // under their own number. Entries of `order` must therefore lie between 0 and fg.size() - 1.
    outputs->assign(fg.size(), Frame());
    for (int f : order)
        if (!instance.Render(f, &(*outputs)[size_t(f)], error)) return false;
    return true;
}

int Render(const std::string& binary, const std::string& in, const std::string& out) {
    std::vector<Frame> fg;
    Frame bg, keyIn;
    if (!ReadInputs(in, &fg, &bg, &keyIn)) return 1;
    // Declared outside the loop so that it outlives every instance made from it.
    ofxhost::Plugin plugin;
    std::string error;
    if (!plugin.Load(binary, &error)) {
        std::fprintf(stderr, "ofxhost: %s\n", error.c_str());
        return 1;
    }
    int failures = 0;
    for (const Case& c : Cases()) {
        // Two instances on two threads at once, in different frame orders.
        std::vector<Frame> first, second;
        // Each thread has its own frames, error text and result flag; the inputs they share are
        // passed as const references.
        std::string firstError, secondError;
        bool firstOk = false, secondOk = false;
        std::thread other([&] {
            secondOk = RenderCase(plugin, c, fg, bg, keyIn, {0, 1, 2, 3}, &second, &secondError);
        });
        // Frame 2 comes first here but third in the other run, so state carried from one frame to
        // the next would show up as a difference.
        firstOk = RenderCase(plugin, c, fg, bg, keyIn, {2, 0, 3, 1}, &first, &firstError);
        // The other thread writes to locals of this loop body, so it must end before they are read
        // or go out of scope.
        other.join();
        if (!firstOk || !secondOk) {
            // If both runs failed, the message is the one from this thread.
            std::fprintf(stderr, "ofxhost: %s: %s\n", c.name.c_str(),
                         (firstOk ? secondError : firstError).c_str());
            ++failures;
            // A failed run may have left empty frames, so neither the comparison nor the writing
            // makes sense. The remaining cases still run.
            continue;
        }
        for (int f = 0; f < kFrames; ++f) {
            if (first[size_t(f)].bytes != second[size_t(f)].bytes) {
                std::fprintf(stderr, "ofxhost: %s: frame %d differs between the frame orders\n",
                             c.name.c_str(), f);
                // A difference is counted, but the frame is still written.
                ++failures;
            }
            if (!wintest::WriteRawFrame(out + "/" + c.name + "." + std::to_string(f) + ".qraw",
                                        first[size_t(f)], &error)) {
                std::fprintf(stderr, "ofxhost: %s\n", error.c_str());
                ++failures;
            }
        }
    }
    // The count is reduced to 0 or 1 because an exit status may keep only its low eight bits,
    // where 256 failures would look like success.
    return failures ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Every command needs at least one argument, and this check also keeps the reads of argv[1]
    // and argv[2] in range. A known command with the wrong number of arguments falls through to
    // the usage text at the end.
    if (argc < 3) return Usage();
    const std::string command = argv[1];
    if (command == "list" && argc == 3) {
        ofxhost::Plugin plugin;
        std::string error;
        if (!plugin.Load(argv[2], &error)) {
            std::fprintf(stderr, "ofxhost: %s\n", error.c_str());
            return 1;
        }
        std::fputs(plugin.Json().c_str(), stdout);
        return 0;
    }
    if (command == "gen" && argc == 3) return Gen(argv[2]);
    if (command == "render" && argc == 5) return Render(argv[2], argv[3], argv[4]);
    return Usage();
}
