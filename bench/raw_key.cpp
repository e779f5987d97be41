// quor_raw_key: the engine's high-quality "Composite" on raw RGBA frames,
// for the comparison with FFmpeg's graph on the same bytes
// (bench/compare_ffmpeg.sh). Reads W x H x 4 bytes per frame from each of
// the three files, as FFmpeg streams them, one frame at a time straight into
// host frames kept for the run; keys every frame through the plug-in file and the
// substitute host, and discards the outputs.
//   quor_raw_key W H FG.rgba BG.rgba KEYIN.rgba R G B
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "subhost/frame_render.h"
#include "subhost/substitute_host.h"

namespace {

// The next frame of an RGBA stream into `frame` (alpha, red, green, blue),
// whose rows are `width` pixels long: read straight into the frame's bytes,
// then each pixel's bytes as one little-endian word turned by a byte, in
// place. False at the stream's end.
bool ReadHostFrame(std::ifstream& in, subhost::Frame& frame) {
    uint8_t* bytes = frame.bytes.data();
    const size_t size = size_t(frame.width) * size_t(frame.height) * 4;
    if (!in.read(reinterpret_cast<char*>(bytes), std::streamsize(size))) return false;
    for (size_t i = 0; i < size; i += 4) {
        uint32_t v;
        std::memcpy(&v, bytes + i, 4);
        v = (v << 8) | (v >> 24);   // R G B A in memory -> A R G B
        std::memcpy(bytes + i, &v, 4);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 9) {
        std::fprintf(stderr, "usage: %s W H FG.rgba BG.rgba KEYIN.rgba R G B\n", argv[0]);
        return 2;
    }
    const int w = std::atoi(argv[1]), h = std::atoi(argv[2]);
    if (w < 1 || h < 1) {
        std::fprintf(stderr, "quor_raw_key: W and H must be positive\n");
        return 2;
    }
    std::ifstream fgIn(argv[3], std::ios::binary), bgIn(argv[4], std::ios::binary),
        keyIn(argv[5], std::ios::binary);
    if (!fgIn || !bgIn || !keyIn) {
        std::fprintf(stderr, "quor_raw_key: cannot open the input files\n");
        return 1;
    }
    subhost::SubstituteHost host;
    std::string error;
    if (!host.Load(QUOR_PLUGIN_PATH, &error) || !host.StartSequence(&error)) {
        std::fprintf(stderr, "quor_raw_key: %s\n", error.c_str());
        return 1;
    }
    host.Param(host.FindParam("Show")).u.pd.value = 11;   // "Composite"
    host.Param(host.FindParam("Crop")).u.bd.value = 0;
    PF_Pixel& chroma = host.Param(host.FindParam("Chroma Color")).u.cd.value;
    chroma.red = uint8_t(std::atoi(argv[6]));
    chroma.green = uint8_t(std::atoi(argv[7]));
    chroma.blue = uint8_t(std::atoi(argv[8]));
    host.SetQuality(1);

    subhost::Frame f(w, h), b(w, h), k(w, h), out(w, h);
    subhost::FrameLayers layers;
    layers.fg = &f;
    layers.bg = &b;
    layers.keyIn = &k;
    size_t frames = 0;
    double total = 0, reading = 0;
    const auto since = [](std::chrono::steady_clock::time_point start) {
        return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count();
    };
    for (;;) {
        const auto read = std::chrono::steady_clock::now();
        if (!ReadHostFrame(fgIn, f)) break;
        if (!ReadHostFrame(bgIn, b) || !ReadHostFrame(keyIn, k)) {
            std::fprintf(stderr, "quor_raw_key: the files hold fewer frames than the foreground\n");
            return 1;
        }
        reading += since(read);
        const auto start = std::chrono::steady_clock::now();
        if (subhost::RenderFrame(host, layers, int32_t(frames), out, &error) !=
            subhost::FrameResult::kRendered) {
            std::fprintf(stderr, "quor_raw_key: frame %zu: %s\n", frames, error.c_str());
            return 1;
        }
        total += since(start);
        ++frames;
    }
    if (frames == 0) {
        std::fprintf(stderr, "quor_raw_key: the foreground holds no whole frame\n");
        return 1;
    }
    std::printf("%zu frames, %.1f ms per frame in the renders, %.1f ms per frame reading\n",
                frames, total / double(frames), reading / double(frames));
    return 0;
}
