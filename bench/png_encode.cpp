// The speed and size of quor's PNG encoder at each level and filter, and of
// OpenImageIO's own PNG writer (libpng and zlib) as quor used it before, on
// the pixels of one PNG file:
//   quor_png_bench FILE.png [--benchmark_filter=...]
// Each case reports the file's bytes as a counter, so that the output is the
// speed/size curve that quor's default level and filter are chosen from.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include <OpenImageIO/filesystem.h>
#include <OpenImageIO/imageio.h>

#include "cli/render/png_encoder.h"

namespace {

// The decoded picture as 8-bit samples, channels interleaved and rows packed without padding, so
// `samples` holds width x height x channels bytes.
struct Pixels {
    std::vector<uint8_t> samples;
    int width = 0, height = 0, channels = 0;
};

// Filled once by `main` before the benchmarks run and only read afterwards, so every case encodes
// the same pixels.
Pixels g_pixels;

struct Filter {
    const char* name;
    // Handed unchanged both to quor's settings and to OpenImageIO's "png:filter" attribute, so a
    // value must suit both encoders.
    int mask;
};
// Order matters: `main` picks the library's cases by index 0 to 2, and the names become part of
// the benchmark names.
constexpr Filter kFilters[] = {{"none", quor::kPngFilterNone},
                               {"sub", quor::kPngFilterSub},
                               {"up", quor::kPngFilterUp},
                               {"paeth", quor::kPngFilterPaeth},
                               {"adaptive", quor::kPngFilterAll}};

// Throughput counts the raw pixel bytes, not the file's, so speeds compare across levels whatever
// the file size. A ratio below 1 means a file smaller than its pixels: 6,220,800 raw bytes (1920 x
// 1080 x 3) written as 3,110,400 give 0.5.
void Report(benchmark::State& state, size_t bytes) {
    const double pixelBytes = double(g_pixels.samples.size());
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(pixelBytes));
    state.counters["file_bytes"] = double(bytes);
    state.counters["ratio"] = double(bytes) / pixelBytes;
}

void Quor(benchmark::State& state, int level, int mask) {
    quor::PngImage image;
    image.samples = g_pixels.samples.data();
    image.width = g_pixels.width;
    image.height = g_pixels.height;
    image.channels = g_pixels.channels;
    image.colorspace = "sRGB";
    quor::PngSettings settings;
    settings.level = level;
    settings.filterMask = mask;
    std::vector<uint8_t> file;
    std::string error;
    for (auto _ : state) {
        if (!quor::EncodePng(image, settings, &file, &error)) state.SkipWithError(error.c_str());
        benchmark::DoNotOptimize(file.data());
    }
    Report(state, file.size());
}

void Library(benchmark::State& state, int level, int mask) {
    OIIO::ImageSpec spec(g_pixels.width, g_pixels.height, g_pixels.channels, OIIO::TypeDesc::UINT8);
    spec.attribute("png:compressionLevel", level);
    spec.attribute("png:filter", mask);
    size_t bytes = 0;
    for (auto _ : state) {
        // A new writer for each iteration, its creation timed too; the name only selects the PNG
        // format by its extension, since the output goes to memory.
        auto out = OIIO::ImageOutput::create("frame.png");
        OIIO::Filesystem::IOVecOutput memory;
        // The chain fixes the order: the proxy must be set before `open`, and `close` must finish
        // the file before its size is read below.
        if (!out || !out->set_ioproxy(&memory) || !out->open("frame.png", spec) ||
            !out->write_image(OIIO::TypeDesc::UINT8, g_pixels.samples.data()) || !out->close())
            state.SkipWithError("OpenImageIO cannot write the PNG");
        bytes = memory.buffer().size();
    }
    Report(state, bytes);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // `Initialize` has removed the options it knows from argv, so just the file's path may remain;
    // a misspelt option ends here too.
    if (argc != 2) {
        std::fprintf(stderr, "usage: quor_png_bench FILE.png [benchmark options]\n");
        return 2;
    }
    auto in = OIIO::ImageInput::open(argv[1]);
    if (!in) {
        std::fprintf(stderr, "quor_png_bench: cannot read %s\n", argv[1]);
        return 1;
    }
    const OIIO::ImageSpec& spec = in->spec();
    g_pixels.width = spec.width;
    g_pixels.height = spec.height;
    g_pixels.channels = spec.nchannels;
    // Each factor is widened first, so the product is not computed in int.
    g_pixels.samples.resize(size_t(spec.width) * size_t(spec.height) * size_t(spec.nchannels));
    // Asks for 8-bit samples whatever the file's depth, so a 16-bit PNG is measured on its reduced
    // pixels.
    if (!in->read_image(0, 0, 0, spec.nchannels, OIIO::TypeDesc::UINT8, g_pixels.samples.data())) {
        std::fprintf(stderr, "quor_png_bench: cannot decode %s\n", argv[1]);
        return 1;
    }
    std::printf("%s: %d x %d, %d channels; compressor %s\n", argv[1], spec.width, spec.height,
                spec.nchannels, quor::ZlibCompressorName().c_str());
    // Ten levels by five filters give 50 cases, named like "quor/level:6/paeth". The lambdas copy
    // level and mask because they run after these loops have ended.
    for (int level = 0; level <= 9; ++level)
        for (const Filter& f : kFilters)
            benchmark::RegisterBenchmark(
                ("quor/level:" + std::to_string(level) + "/" + f.name).c_str(),
                [level, mask = f.mask](benchmark::State& s) { Quor(s, level, mask); })
                ->Unit(benchmark::kMillisecond);
    for (const Filter& f : {kFilters[0], kFilters[1], kFilters[2]})
        benchmark::RegisterBenchmark(("libpng_zlib/level:6/" + std::string(f.name)).c_str(),
                                     [mask = f.mask](benchmark::State& s) { Library(s, 6, mask); })
            ->Unit(benchmark::kMillisecond);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
