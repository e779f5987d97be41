// Keying quality on plates with exact truth, made here:
//
//   quor_quality plates LEMUR_FOREGROUND LEMUR_MATTE OUTPUT_DIRECTORY
//       writes one folder per plate: fg.png (the plate), bg.png (the new
//       background), truth.png (the true composite), matte.png (the true
//       matte) and regions.png (1 plain backing, 2 cast shadow, 3 light,
//       4 edge band, 5 subject interior)
//   quor_quality score PLATE_DIRECTORY COMPOSITE [MATTE]
//       prints PSNR in dB of the composite against the truth, whole frame,
//       whole frame without shadow and light, and per region, then the
//       matte's SAD (thousands) and MSE (x 1e-3) when MATTE is given
//
// The plates: the photographed lemur (samples/lemur) over blue and green
// backings of our own (uneven, a cast shadow, grain, spill on the fur), and
// a synthetic subject (neutral patches, skin, hair strands, a veil, a patch
// of a colour near the backing's) over backings of several kinds.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <OpenImageIO/imageio.h>

#include "paint.h"

namespace {

// The colours and grain of the plate generators.
using namespace paint;

enum Region : uint8_t { kNone, kBacking, kShadow, kLight, kEdge, kInterior };

struct Image {
    int width = 0, height = 0, channels = 0;
    std::vector<uint8_t> pixels;
    const uint8_t* At(int x, int y) const {
        return pixels.data() + (size_t(y) * size_t(width) + size_t(x)) * size_t(channels);
    }
};

bool Read(const std::string& path, int channels, Image* image) {
    auto in = OIIO::ImageInput::open(path);
    if (!in) {
        std::fprintf(stderr, "quor_quality: %s: %s\n", path.c_str(), OIIO::geterror().c_str());
        return false;
    }
    const OIIO::ImageSpec& spec = in->spec();
    image->width = spec.width;
    image->height = spec.height;
    image->channels = channels;
    image->pixels.assign(size_t(spec.width) * size_t(spec.height) * size_t(channels), 255);
    const int read = std::min(channels, spec.nchannels);
    if (!in->read_image(0, 0, 0, read, OIIO::TypeDesc::UINT8, image->pixels.data(),
                        OIIO::stride_t(channels))) {
        std::fprintf(stderr, "quor_quality: %s: %s\n", path.c_str(), in->geterror().c_str());
        return false;
    }
    return true;
}

// How a plate's backing looks and what falls on it.
struct Backing {
    Colour colour;          // at the frame's centre
    double unevenness;      // brightness falls by this much across the frame
    double tint;            // and the dominant channel drifts by this much
    double grain;           // amplitude of the noise, levels
    double shadow;          // depth of the cast shadow, 0 … 1
    double light;           // strength of the light spot, 0 … 1
    double spill;           // backing light on the subject's edges and hair
};

// The subject of a plate: colour (straight) and opacity at each pixel.
struct Subject {
    int width = 0, height = 0;
    std::vector<Colour> colour;
    std::vector<double> alpha;
};

double Ellipse(int x, int y, double cx, double cy, double rx, double ry, double falloff) {
    const double dx = (x - cx) / rx, dy = (y - cy) / ry;
    const double distance = (std::sqrt(dx * dx + dy * dy) - 1) * std::min(rx, ry);
    return SmoothStep(0.5 - distance / falloff);
}

// Coverage of a disc of radius r at (cx, cy), antialiased over one pixel.
double Disc(int x, int y, double cx, double cy, double r) {
    const double d = std::hypot(x + 0.5 - cx, y + 0.5 - cy);
    return Clamp01(r - d + 0.5);
}

double Box(int x, int y, double x0, double y0, double x1, double y1) {
    const double cx = Clamp01(std::min(x + 1.0, x1) - std::max(double(x), x0));
    const double cy = Clamp01(std::min(y + 1.0, y1) - std::max(double(y), y0));
    return cx * cy;
}

// The synthetic subject: a body of neutral patches (white, grey, black),
// a skin-coloured head, a patch in a colour near the backing's inside the
// body, hair strands above the head and a semi-transparent veil.
Subject Synthetic(int width, int height, const Colour& backing) {
    Subject s;
    s.width = width;
    s.height = height;
    s.colour.assign(size_t(width) * size_t(height), {0, 0, 0});
    s.alpha.assign(s.colour.size(), 0);
    const double W = width, H = height;
    // A desaturated, darker version of the backing: hard to tell from it.
    const Colour nearBacking = Mix(Scale(backing, 0.55), {70, 70, 70}, 0.45);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const size_t i = size_t(y) * size_t(width) + size_t(x);
            Colour c{0, 0, 0};
            double a = 0;
            auto over = [&](const Colour& colour, double coverage) {
                c = Mix(c, colour, coverage / std::max(1e-9, a + coverage * (1 - a)));
                a = a + coverage * (1 - a);
            };
            // Body: three neutral bands, with the near-backing patch inside.
            const double body = Box(x, y, 0.30 * W, 0.45 * H, 0.62 * W, 0.98 * H);
            if (body > 0) {
                const double u = (x - 0.30 * W) / (0.32 * W);
                Colour band = u < 0.33 ? Colour{236, 236, 232} : u < 0.66 ? Colour{128, 128, 126}
                                                                          : Colour{24, 24, 26};
                if (Box(x, y, 0.40 * W, 0.70 * H, 0.52 * W, 0.85 * H) > 0.5) band = nearBacking;
                over(band, body);
            }
            // Head: skin, with a darker cheek.
            const double head = Disc(x, y, 0.46 * W, 0.32 * H, 0.12 * H);
            if (head > 0) over(x < 0.44 * W ? Colour{224, 172, 140} : Colour{190, 130, 100}, head);
            // Hair: thin strands, 0.6 pixels wide, fanning up from the head.
            for (int k = 0; k < 9; ++k) {
                const double angle = -2.4 + 0.19 * k;
                const double ox = 0.46 * W, oy = 0.32 * H;
                const double dx = std::cos(angle), dy = std::sin(angle);
                const double px = x + 0.5 - ox, py = y + 0.5 - oy;
                const double along = px * dx + py * dy;
                if (along < 0.10 * H || along > 0.30 * H) continue;
                const double across = std::fabs(px * -dy + py * dx);
                const double coverage = Clamp01(0.8 - across) * 0.9;
                if (coverage > 0) over(k % 2 ? Colour{60, 40, 25} : Colour{200, 170, 110}, coverage);
            }
            // The veil: a pale cloth half letting the backing through.
            const double veil = Box(x, y, 0.66 * W, 0.40 * H, 0.86 * W, 0.80 * H);
            if (veil > 0) over({230, 220, 210}, 0.45 * veil);
            s.colour[i] = c;
            s.alpha[i] = a;
        }
    }
    return s;
}

struct Plate {
    std::string name;
    bool lemur;
    Backing backing;
    int width, height;
};

// The plate's backing at (x, y) before the shadow and light, and the
// ratio that the shadow and light apply there (1: none).
Colour BackingAt(const Backing& b, int x, int y, int width, int height) {
    const double u = x / double(width), v = y / double(height);
    Colour c = Scale(b.colour, 1 + b.unevenness * (0.5 - 0.6 * u - 0.4 * v));
    const double drift = b.tint * (u * v - 0.25);
    if (b.colour.b > b.colour.g) c.b += drift;
    else c.g += drift;
    return c;
}

double RatioAt(const Backing& b, int x, int y, int width, int height) {
    const double shadow = b.shadow * Ellipse(x, y, 0.86 * width, 0.82 * height, 0.10 * width,
                                             0.10 * height, 22);
    const double light = b.light * Ellipse(x, y, 0.12 * width, 0.20 * height, 0.08 * width,
                                           0.09 * height, 18);
    return (1 - shadow) * (1 + light);
}


bool WritePlate(const Plate& p, const Subject& subject, const std::string& dir) {
    const int w = subject.width, h = subject.height;
    const size_t n = size_t(w) * size_t(h);
    std::vector<uint8_t> fg(n * 3), bg(n * 3), truth(n * 3), matte(n), regions(n);
    std::vector<double> ratio(n);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const size_t i = size_t(y) * size_t(w) + size_t(x);
            const double a = subject.alpha[i];
            const double r = RatioAt(p.backing, x, y, w, h);
            ratio[i] = r;
            Colour back = Scale(BackingAt(p.backing, x, y, w, h), r);
            const double grain = p.backing.grain;
            back = {back.r + grain * Grain(x, y, 1), back.g + grain * Grain(x, y, 2),
                    back.b + grain * Grain(x, y, 3)};
            // Spill: the backing's light on the subject where it is thin.
            Colour s = subject.colour[i];
            const double e = p.backing.spill * 4 * a * (1 - a);
            s = Mix(s, Scale(Mix(s, p.backing.colour, 0.6), 1.05), Clamp01(e));
            const Colour c = Mix(back, s, a);
            const Colour nb = WarmBackground(x, y, w, h);
            const Colour t = Mix(Scale(nb, std::min(r, 1.0) + std::max(0.0, r - 1) * 0.6),
                                 subject.colour[i], a);
            const Colour* all[] = {&c, &nb, &t};
            std::vector<uint8_t>* out[] = {&fg, &bg, &truth};
            for (int k = 0; k < 3; ++k) {
                (*out[k])[3 * i] = Byte(all[k]->r);
                (*out[k])[3 * i + 1] = Byte(all[k]->g);
                (*out[k])[3 * i + 2] = Byte(all[k]->b);
            }
            matte[i] = Byte(255 * a);
        }
    // Regions: the edge band is every pixel within 3 of a partly covered
    // pixel or of a change of coverage.
    std::vector<uint8_t> edge(n, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint8_t m = matte[size_t(y) * size_t(w) + size_t(x)];
            bool mixed = m != 0 && m != 255;
            if (x + 1 < w) mixed = mixed || matte[size_t(y) * size_t(w) + size_t(x) + 1] != m;
            if (y + 1 < h) mixed = mixed || matte[size_t(y + 1) * size_t(w) + size_t(x)] != m;
            if (!mixed) continue;
            for (int dy = -3; dy <= 3; ++dy)
                for (int dx = -3; dx <= 3; ++dx) {
                    const int ex = x + dx, ey = y + dy;
                    if (ex >= 0 && ey >= 0 && ex < w && ey < h) edge[size_t(ey) * size_t(w) + size_t(ex)] = 1;
                }
        }
    for (size_t i = 0; i < n; ++i) {
        if (edge[i]) regions[i] = kEdge;
        else if (matte[i] == 255) regions[i] = kInterior;
        else if (ratio[i] < 0.97) regions[i] = kShadow;
        else if (ratio[i] > 1.03) regions[i] = kLight;
        else regions[i] = kBacking;
    }
    const std::string folder = dir + "/" + p.name;
    std::filesystem::create_directories(folder);
    const char* program = "quor_quality";
    return paint::WriteImage(program, folder + "/fg.png", w, h, 3, fg) &&
           paint::WriteImage(program, folder + "/bg.png", w, h, 3, bg) &&
           paint::WriteImage(program, folder + "/truth.png", w, h, 3, truth) &&
           paint::WriteImage(program, folder + "/matte.png", w, h, 1, matte) &&
           paint::WriteImage(program, folder + "/regions.png", w, h, 1, regions);
}

const Colour kBlue{30, 62, 182}, kGreen{52, 172, 70}, kDarkBlue{22, 40, 130};

// name, lemur?, backing {colour, unevenness, tint, grain, shadow, light, spill}
const Plate kPlates[] = {
    {"lemur_blue", true, {kBlue, 0.14, 6, 1.2, 0.5, 0.0, 0.5}, 0, 0},
    {"lemur_green", true, {kGreen, 0.14, 6, 1.2, 0.5, 0.0, 0.5}, 0, 0},
    {"lemur_blue_noisy", true, {kBlue, 0.22, 10, 5.0, 0.45, 0.25, 0.7}, 0, 0},
    {"synth_blue", false, {kBlue, 0.12, 6, 1.5, 0.5, 0.3, 0.4}, 640, 360},
    {"synth_green", false, {kGreen, 0.12, 6, 1.5, 0.5, 0.3, 0.4}, 640, 360},
    {"synth_blue_dark", false, {kDarkBlue, 0.18, 4, 2.0, 0.4, 0.2, 0.9}, 640, 360},
    {"synth_green_noisy", false, {kGreen, 0.25, 12, 6.0, 0.55, 0.3, 0.5}, 640, 360},
};

int MakePlates(const std::string& fgPath, const std::string& mattePath, const std::string& dir) {
    Image fg, matte;
    if (!Read(fgPath, 3, &fg) || !Read(mattePath, 1, &matte)) return 1;
    if (fg.width != matte.width || fg.height != matte.height) {
        std::fprintf(stderr, "quor_quality: the lemur's matte and foreground differ in size\n");
        return 1;
    }
    std::filesystem::create_directories(dir);
    for (const Plate& p : kPlates) {
        Subject s;
        if (p.lemur) {
            s.width = fg.width;
            s.height = fg.height;
            for (int y = 0; y < fg.height; ++y)
                for (int x = 0; x < fg.width; ++x) {
                    const uint8_t* c = fg.At(x, y);
                    s.colour.push_back({double(c[0]), double(c[1]), double(c[2])});
                    s.alpha.push_back(matte.At(x, y)[0] / 255.0);
                }
        } else {
            s = Synthetic(p.width, p.height, p.backing.colour);
        }
        if (!WritePlate(p, s, dir)) return 1;
    }
    return 0;
}

double Psnr(double squared, double count) {
    if (count <= 0) return std::nan("");
    const double mse = squared / count;
    return mse <= 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

int Score(const std::string& dir, const std::string& compositePath, const std::string& mattePath) {
    Image truth, regions, out, trueMatte, matte;
    if (!Read(dir + "/truth.png", 3, &truth) || !Read(dir + "/regions.png", 1, &regions) ||
        !Read(compositePath, 3, &out) || !Read(dir + "/matte.png", 1, &trueMatte))
        return 1;
    if (out.width != truth.width || out.height != truth.height) {
        std::fprintf(stderr, "quor_quality: %s is not the plate's size\n", compositePath.c_str());
        return 1;
    }
    double sum[6] = {}, count[6] = {}, all = 0, plain = 0;
    for (int y = 0; y < truth.height; ++y)
        for (int x = 0; x < truth.width; ++x) {
            const uint8_t* t = truth.At(x, y);
            const uint8_t* o = out.At(x, y);
            double e = 0;
            for (int c = 0; c < 3; ++c) e += (double(o[c]) - t[c]) * (double(o[c]) - t[c]);
            const uint8_t r = regions.At(x, y)[0];
            sum[r] += e;
            count[r] += 3;
            all += e;
            if (r != kShadow && r != kLight) plain += e;
        }
    const double n = 3.0 * truth.width * truth.height;
    std::printf("whole %.2f nosl %.2f edge %.2f interior %.2f backing %.2f shadow %.2f light %.2f",
                Psnr(all, n), Psnr(plain, n - count[kShadow] - count[kLight]),
                Psnr(sum[kEdge], count[kEdge]), Psnr(sum[kInterior], count[kInterior]),
                Psnr(sum[kBacking], count[kBacking]), Psnr(sum[kShadow], count[kShadow]),
                Psnr(sum[kLight], count[kLight]));
    if (!mattePath.empty()) {
        if (!Read(mattePath, 1, &matte) || matte.width != truth.width) return 1;
        double sad = 0, squared = 0;
        for (size_t i = 0; i < matte.pixels.size(); ++i) {
            const double d = (double(matte.pixels[i]) - trueMatte.pixels[i]) / 255.0;
            sad += std::fabs(d);
            squared += d * d;
        }
        std::printf(" sad %.2f mse %.3f", sad / 1000, 1000 * squared / double(matte.pixels.size()));
    }
    std::printf("\n");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "plates" && argc == 5) return MakePlates(argv[2], argv[3], argv[4]);
    if (command == "score" && (argc == 4 || argc == 5))
        return Score(argv[2], argv[3], argc == 5 ? argv[4] : "");
    if (command == "list" && argc == 2) {
        for (const Plate& p : kPlates) std::printf("%s\n", p.name.c_str());
        return 0;
    }
    std::fprintf(stderr,
                 "usage: quor_quality plates LEMUR_FOREGROUND LEMUR_MATTE OUTPUT_DIRECTORY\n"
                 "       quor_quality score PLATE_DIRECTORY COMPOSITE [MATTE]\n"
                 "       quor_quality list\n");
    return 2;
}
