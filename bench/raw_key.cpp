// quor_raw_key: the engine's high-quality "Composite" on raw RGBA frames,
// for the comparison with FFmpeg's graph on the same bytes
// (bench/compare_ffmpeg.sh). Reads W x H x 4 bytes per frame from the
// three files, keys every frame through the plug-in file and the
// substitute host, and discards the outputs.
//   quor_raw_key W H FG.rgba BG.rgba KEYIN.rgba R G B
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "subhost/frame_render.h"
#include "subhost/substitute_host.h"

namespace {

std::vector<uint8_t> ReadAll(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Frame `n` of an RGBA file as a host frame (alpha, red, green, blue).
subhost::Frame HostFrame(const std::vector<uint8_t>& rgba, int w, int h, size_t n) {
    subhost::Frame f(w, h);
    const uint8_t* src = rgba.data() + n * size_t(w) * size_t(h) * 4;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x, src += 4) {
            uint8_t* p = f.Pixel(x, y);
            p[0] = src[3];
            p[1] = src[0];
            p[2] = src[1];
            p[3] = src[2];
        }
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 9) {
        std::fprintf(stderr, "usage: %s W H FG.rgba BG.rgba KEYIN.rgba R G B\n", argv[0]);
        return 2;
    }
    const int w = std::atoi(argv[1]), h = std::atoi(argv[2]);
    const std::vector<uint8_t> fg = ReadAll(argv[3]), bg = ReadAll(argv[4]), key = ReadAll(argv[5]);
    const size_t frameBytes = size_t(w) * size_t(h) * 4;
    if (w < 1 || h < 1 || fg.size() < frameBytes || bg.size() < fg.size() || key.size() < fg.size()) {
        std::fprintf(stderr, "quor_raw_key: the files hold fewer frames than the foreground\n");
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

    const size_t frames = fg.size() / frameBytes;
    double total = 0;
    for (size_t n = 0; n < frames; ++n) {
        subhost::Frame f = HostFrame(fg, w, h, n), b = HostFrame(bg, w, h, n),
                       k = HostFrame(key, w, h, n), out(w, h);
        subhost::FrameLayers layers;
        layers.fg = &f;
        layers.bg = &b;
        layers.keyIn = &k;
        const auto start = std::chrono::steady_clock::now();
        if (subhost::RenderFrame(host, layers, int32_t(n), out, &error) !=
            subhost::FrameResult::kRendered) {
            std::fprintf(stderr, "quor_raw_key: frame %zu: %s\n", n, error.c_str());
            return 1;
        }
        total += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                     .count();
    }
    std::printf("%zu frames, %.1f ms per frame in the renders\n", frames, total / double(frames));
    return 0;
}
