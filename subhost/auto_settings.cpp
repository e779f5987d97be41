#include "subhost/auto_settings.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "subhost/frame_render.h"
#include "subhost/substitute_host.h"

namespace subhost {
namespace {

// The parameters the choice sets, by registered name, and the values it
// starts from for each backing (percent for fixed sliders, 0/1 for check
// boxes, red-green-blue for colours).
struct StartValue {
    const char* name;
    int blue[3];
    int green[3];
};

const StartValue kStartValues[] = {
    {"Separation Level", {0}, {50}},
    {"Sep. Deviation", {0}, {2}},
    {"Transparency Threshold", {55}, {65}},
    {"Transp. Strength", {80}, {80}},
    {"Transp. Edge (pixel)", {2}, {0}},
    {"Shadow Chroma", {95}, {95}},
    {"Shadow Brightness", {90}, {90}},
    {"Smooth BG Shadow", {1}, {1}},
    {"FG Shadow Color", {82, 82, 93}, {100, 100, 100}},
    {"Light Chroma", {10}, {100}},
    {"Light Brightness", {10}, {10}},
    {"Reflection Chroma", {90}, {90}},
    {"Refl. Brightness", {35}, {10}},
    {"Refl. Strength", {0}, {0}},
};

void SetValue(PF_ParamDef* param, const int* v) {
    switch (param->param_type) {
    case PF_Param_SLIDER: param->u.sd.value = v[0]; break;
    case PF_Param_FIX_SLIDER: param->u.fd.value = PF_Fixed(v[0] * 65536); break;
    case PF_Param_CHECKBOX: param->u.bd.value = v[0] ? 1 : 0; break;
    case PF_Param_COLOR:
        param->u.cd.value.red = uint8_t(v[0]);
        param->u.cd.value.green = uint8_t(v[1]);
        param->u.cd.value.blue = uint8_t(v[2]);
        break;
    default: break;
    }
}


// Percent, 0/1 or one colour component -> the parameter's value.
void SetNumber(PF_ParamDef* param, int v) {
    SetValue(param, &v);
}

// The candidates the search tries for each parameter it moves, in the
// parameter's own units. The order is the order of the trials; ties keep
// the value already held, so the result never depends on anything but
// the frame and the start.
struct Candidates {
    const char* name;
    std::vector<int> values;
};

const std::vector<Candidates>& SearchCandidates() {
    static const std::vector<Candidates> table = {
        {"Separation Level", {-50, -25, 0, 25, 50}},
        {"Sep. Deviation", {0, 2, 5, 10, 20}},
        {"Transparency Threshold", {40, 50, 55, 60, 65, 70, 80}},
        {"Transp. Strength", {60, 80, 100, 120, 150}},
        {"Shadow Chroma", {70, 80, 90, 95, 100}},
        {"Shadow Brightness", {70, 80, 90, 95, 100}},
        {"Smooth BG Shadow", {0, 1}},
        {"Light Chroma", {10, 50, 100}},
        {"Light Brightness", {10, 50, 100}},
        {"Reflection Chroma", {0, 50, 90, 100}},
        {"Refl. Brightness", {0, 10, 35}},
        {"Refl. Strength", {0, 50, 100}},
    };
    return table;
}

constexpr int kMaxReducedSide = 256;
// The first parameters of the table, which interact most, are tried
// again once the others have moved.
constexpr size_t kSecondPass = 4;
constexpr uint8_t kGrey = 192;   // the second background of each trial

// A box-filtered copy of `frame`, `factor` pixels to a side per pixel,
// rounded to the nearest byte; partial boxes at the right and bottom
// average what they hold.
Frame Reduce(const Frame& frame, int factor) {
    const int32_t width = (frame.width + factor - 1) / factor;
    const int32_t height = (frame.height + factor - 1) / factor;
    Frame reduced(width, height);
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            uint32_t sum[4] = {0, 0, 0, 0};
            uint32_t n = 0;
            for (int32_t sy = y * factor; sy < std::min(frame.height, (y + 1) * factor); ++sy)
                for (int32_t sx = x * factor; sx < std::min(frame.width, (x + 1) * factor); ++sx) {
                    const uint8_t* p = frame.Pixel(sx, sy);
                    for (int c = 0; c < 4; ++c) sum[c] += p[c];
                    ++n;
                }
            uint8_t* q = reduced.Pixel(x, y);
            for (int c = 0; c < 4; ++c) q[c] = uint8_t((sum[c] + n / 2) / n);
        }
    }
    return reduced;
}

Frame Filled(int32_t width, int32_t height, uint8_t level) {
    Frame frame(width, height);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            uint8_t* p = frame.Pixel(x, y);
            p[0] = 255;
            p[1] = p[2] = p[3] = level;
        }
    return frame;
}

// What the frame itself says a good key of it looks like. Pixels whose
// hue is the backing's are backing, to be keyed out, with the shadow the
// backing's smooth lighting does not explain; pixels of a clearly other
// hue (neutral colours among them) are subject, to stay opaque with their
// colour. Pixels in between (edges, veils, spill) are left to the keyer.
struct FrameMeasures {
    // kEnclosed: of the backing's hue but cut off from the frame's border
    // by the subject, so perhaps the subject's own colour: left alone.
    enum Kind : uint8_t { kOther, kBacking, kSubject, kEnclosed };
    std::vector<uint8_t> kind;
    std::vector<float> shadow;   // backing pixels: the ratio the composite should show
    std::vector<float> plate;    // every pixel: the backing's colour there, red-green-blue
    int dominant = 3;            // the chroma colour's largest channel in a host pixel
    size_t backingCount = 0, subjectCount = 0;
};

// Least squares of a quadratic surface a + b x + c y + d x² + e xy + f y².
struct Surface {
    double k[6] = {0, 0, 0, 0, 0, 0};
    double At(double x, double y) const {
        return k[0] + k[1] * x + k[2] * y + k[3] * x * x + k[4] * x * y + k[5] * y * y;
    }
};

bool FitSurface(const std::vector<double>& xs, const std::vector<double>& ys,
                const std::vector<double>& zs, const std::vector<uint8_t>& use, Surface* s) {
    double a[6][7] = {};
    size_t n = 0;
    for (size_t i = 0; i < zs.size(); ++i) {
        if (!use[i]) continue;
        const double t[6] = {1, xs[i], ys[i], xs[i] * xs[i], xs[i] * ys[i], ys[i] * ys[i]};
        for (int r = 0; r < 6; ++r) {
            for (int c = 0; c < 6; ++c) a[r][c] += t[r] * t[c];
            a[r][6] += t[r] * zs[i];
        }
        ++n;
    }
    if (n < 12) return false;
    for (int col = 0; col < 6; ++col) {
        int pivot = col;
        for (int r = col + 1; r < 6; ++r)
            if (std::fabs(a[r][col]) > std::fabs(a[pivot][col])) pivot = r;
        if (std::fabs(a[pivot][col]) < 1e-12) return false;
        for (int c = 0; c < 7; ++c) std::swap(a[col][c], a[pivot][c]);
        for (int r = 0; r < 6; ++r) {
            if (r == col) continue;
            const double f = a[r][col] / a[col][col];
            for (int c = col; c < 7; ++c) a[r][c] -= f * a[col][c];
        }
    }
    for (int r = 0; r < 6; ++r) s->k[r] = a[r][6] / a[r][r];
    return true;
}

FrameMeasures Measure(const Frame& frame, const PF_Pixel& chroma) {
    const int32_t w = frame.width, h = frame.height;
    const size_t count = size_t(w) * size_t(h);
    FrameMeasures m;
    m.kind.assign(count, FrameMeasures::kOther);
    m.shadow.assign(count, 1.0f);
    const double cr = chroma.red, cg = chroma.green, cb = chroma.blue;
    const double cl = std::sqrt(cr * cr + cg * cg + cb * cb);
    std::vector<uint8_t> raw(count, FrameMeasures::kOther);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            const uint8_t* p = frame.Pixel(x, y);
            const double r = p[1], g = p[2], b = p[3];
            const double l = std::sqrt(r * r + g * g + b * b);
            const double cosine = l > 0 && cl > 0 ? (r * cr + g * cg + b * cb) / (l * cl) : 0;
            uint8_t k = FrameMeasures::kOther;
            if (cosine > 0.97) k = FrameMeasures::kBacking;
            else if (cosine < 0.90) k = FrameMeasures::kSubject;
            raw[size_t(y) * size_t(w) + size_t(x)] = k;
        }
    // Only pixels whose whole 3 × 3 neighbourhood is of their kind count:
    // the mixed pixels of edges are the keyer's to judge.
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            const uint8_t k = raw[size_t(y) * size_t(w) + size_t(x)];
            bool same = k != FrameMeasures::kOther;
            for (int32_t dy = -1; dy <= 1 && same; ++dy)
                for (int32_t dx = -1; dx <= 1 && same; ++dx) {
                    const int32_t nx = std::clamp(x + dx, 0, w - 1), ny = std::clamp(y + dy, 0, h - 1);
                    same = raw[size_t(ny) * size_t(w) + size_t(nx)] == k;
                }
            if (same) m.kind[size_t(y) * size_t(w) + size_t(x)] = k;
        }
    // The backing reaches the border: flood it from there through pixels
    // of its hue.
    std::vector<uint8_t> reached(count, 0);
    std::vector<size_t> stack;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            const size_t i = size_t(y) * size_t(w) + size_t(x);
            if ((x == 0 || y == 0 || x == w - 1 || y == h - 1) && raw[i] == FrameMeasures::kBacking) {
                reached[i] = 1;
                stack.push_back(i);
            }
        }
    while (!stack.empty()) {
        const size_t i = stack.back();
        stack.pop_back();
        const int32_t x = int32_t(i % size_t(w)), y = int32_t(i / size_t(w));
        const int32_t nx[4] = {x - 1, x + 1, x, x}, ny[4] = {y, y, y - 1, y + 1};
        for (int k = 0; k < 4; ++k) {
            if (nx[k] < 0 || ny[k] < 0 || nx[k] >= w || ny[k] >= h) continue;
            const size_t j = size_t(ny[k]) * size_t(w) + size_t(nx[k]);
            if (reached[j] || raw[j] != FrameMeasures::kBacking) continue;
            reached[j] = 1;
            stack.push_back(j);
        }
    }
    for (size_t i = 0; i < count; ++i)
        if (raw[i] == FrameMeasures::kBacking && !reached[i]) m.kind[i] = FrameMeasures::kEnclosed;
    // The backing's lighting: a smooth surface through its brightness,
    // fitted again without the pixels far below or above it (shadows and
    // lights), so that the backing's own unevenness is no shadow.
    std::vector<double> xs, ys, zs;
    std::vector<size_t> where;
    for (size_t i = 0; i < count; ++i) {
        if (m.kind[i] != FrameMeasures::kBacking) continue;
        const uint8_t* p = frame.Pixel(int32_t(i % size_t(w)), int32_t(i / size_t(w)));
        xs.push_back(double(i % size_t(w)) / w);
        ys.push_back(double(i / size_t(w)) / h);
        zs.push_back(double(p[1]) + p[2] + p[3]);
        where.push_back(i);
    }
    std::vector<uint8_t> use(zs.size(), 1);
    Surface surface;
    bool fitted = FitSurface(xs, ys, zs, use, &surface);
    for (int pass = 0; pass < 2 && fitted; ++pass) {
        for (size_t j = 0; j < zs.size(); ++j) {
            const double ratio = zs[j] / std::max(1.0, surface.At(xs[j], ys[j]));
            use[j] = ratio > 0.92 && ratio < 1.08;
        }
        fitted = FitSurface(xs, ys, zs, use, &surface);
    }
    for (size_t j = 0; j < zs.size() && fitted; ++j) {
        const double ratio = zs[j] / std::max(1.0, surface.At(xs[j], ys[j]));
        if (ratio < 0.9 || ratio > 1.1) m.shadow[where[j]] = float(std::clamp(ratio, 0.0, 2.0));
    }
    m.dominant = chroma.blue >= chroma.green && chroma.blue >= chroma.red ? 3 : 2;
    const double chromaSum = std::max(1.0, cr + cg + cb);
    m.plate.resize(count * 3);
    for (size_t i = 0; i < count; ++i) {
        const double level = fitted ? std::max(0.0, surface.At(double(i % size_t(w)) / w,
                                                               double(i / size_t(w)) / h)) /
                                          chromaSum
                                    : 1.0;
        m.plate[3 * i] = float(cr * level);
        m.plate[3 * i + 1] = float(cg * level);
        m.plate[3 * i + 2] = float(cb * level);
    }
    for (uint8_t k : m.kind) {
        m.backingCount += k == FrameMeasures::kBacking;
        m.subjectCount += k == FrameMeasures::kSubject;
    }
    return m;
}

// The score of one trial from its composites over black and over grey:
// the mean squared error (0 … 1 per channel) over the backing plus that
// over the subject, so that neither region drowns the other.
double Score(const Frame& fg, const FrameMeasures& m, const Frame& overBlack,
             const Frame& overGrey) {
    double backing = 0, subject = 0, other = 0;
    size_t others = 0;
    const int32_t w = fg.width;
    for (size_t i = 0; i < m.kind.size(); ++i) {
        const uint8_t k = m.kind[i];
        if (k == FrameMeasures::kEnclosed) continue;
        const int32_t x = int32_t(i % size_t(w)), y = int32_t(i / size_t(w));
        const uint8_t* f = fg.Pixel(x, y);
        const uint8_t* b = overBlack.Pixel(x, y);
        const uint8_t* g = overGrey.Pixel(x, y);
        if (k == FrameMeasures::kOther) {
            // Between backing and subject: the key must give the plate back
            // over the backing (what it keeps plus the backing it lets
            // through), and what it keeps must carry no backing colour.
            const double t = (double(g[1]) + g[2] + g[3] - b[1] - b[2] - b[3]) / (3.0 * kGrey);
            for (int c = 1; c < 4; ++c) {
                const double d = (b[c] + t * m.plate[3 * i + size_t(c - 1)] - f[c]) / 255.0;
                other += d * d;
            }
            int strongestOther = 0;
            for (int c = 1; c < 4; ++c)
                if (c != m.dominant) strongestOther = std::max(strongestOther, int(b[c]));
            const double spill = std::max(0, int(b[m.dominant]) - strongestOther) / 255.0;
            other += spill * spill;
            ++others;
            continue;
        }
        for (int c = 1; c < 4; ++c) {
            if (k == FrameMeasures::kBacking) {
                const double dBlack = b[c] / 255.0;
                const double dGrey = (g[c] - kGrey * double(m.shadow[i])) / 255.0;
                backing += dBlack * dBlack + dGrey * dGrey;
            } else {
                const double t = (double(g[c]) - b[c]) / kGrey;
                const double colour = (double(b[c]) - f[c]) / 255.0;
                subject += t * t + colour * colour;
            }
        }
    }
    return (m.backingCount ? backing / double(3 * m.backingCount) : 0) +
           (m.subjectCount ? subject / double(3 * m.subjectCount) : 0) +
           (others ? other / double(3 * others) : 0);
}

}  // namespace

bool ChooseAutoSettings(SubstituteHost& host, const Frame& frame, AutoChoice* choice,
                        std::string* error) {
    std::string why;
    if (frame.width <= 0 || frame.height <= 0 || !frame.Valid(&why)) {
        *error = why.empty() ? "the first frame is empty" : "the first frame: " + why;
        return false;
    }
    const int chromaIndex = host.FindParam("Chroma Color");
    const int showIndex = host.FindParam("Show");
    const int cropIndex = host.FindParam("Crop");
    if (chromaIndex < 0 || showIndex < 0 || cropIndex < 0) {
        *error = "the plug-in has no \"Chroma Color\", \"Show\" or \"Crop\"";
        return false;
    }
    const PF_Pixel chroma = host.Param(chromaIndex).u.cd.value;
    // The plug-in ranks equal components blue before green.
    const bool blue = chroma.blue >= chroma.green && chroma.blue >= chroma.red;
    const bool green = !blue && chroma.green >= chroma.red;
    if (!blue && !green) {
        *error = "the chroma colour is neither blue nor green";
        return false;
    }
    AutoChoice result;
    result.backing = blue ? "blue" : "green";
    for (const StartValue& start : kStartValues) {
        const int index = host.FindParam(start.name);
        if (index < 0) {
            *error = std::string("the plug-in has no \"") + start.name + "\"";
            return false;
        }
        ChosenValue value;
        value.index = index;
        value.name = start.name;
        value.value = host.Param(index);
        SetValue(&value.value, blue ? start.blue : start.green);
        result.values.push_back(value);
    }

    // Everything the trials change, put back whatever happens.
    std::vector<PF_ParamDef> saved;
    for (int i = 0; i < host.ParamCount(); ++i) saved.push_back(host.Param(i));
    std::vector<uint8_t> record;
    if (host.SequenceData())
        record.assign(host.SequenceData(), host.SequenceData() + host.FlatSequenceSize());
    struct Restore {
        SubstituteHost& host;
        const std::vector<PF_ParamDef>& saved;
        const std::vector<uint8_t>& record;
        ~Restore() {
            for (size_t i = 0; i < saved.size(); ++i) host.Param(int(i)) = saved[i];
            if (!record.empty()) host.RestoreSequenceData(record.data(), record.size());
            for (int layer = 0; layer < 3; ++layer) host.SetLayer(layer, nullptr);
        }
    } restore{host, saved, record};

    const int factor = std::max(1, (std::max(frame.width, frame.height) + kMaxReducedSide - 1) /
                                       kMaxReducedSide);
    const Frame reduced = Reduce(frame, factor);
    result.reducedWidth = reduced.width;
    result.reducedHeight = reduced.height;
    const FrameMeasures measures = Measure(reduced, chroma);
    Frame black = Filled(reduced.width, reduced.height, 0);
    Frame grey = Filled(reduced.width, reduced.height, kGrey);
    Frame overBlack(reduced.width, reduced.height), overGrey(reduced.width, reduced.height);

    ApplyAutoChoice(result, host);
    host.Param(showIndex).u.pd.value = host.Definition(showIndex).u.pd.num_choices;   // "Composite"
    host.Param(cropIndex).u.bd.value = 0;
    bool failed = false;
    auto trial = [&]() {
        Frame fg = reduced, bgBlack = black, bgGrey = grey;   // a render may write its layers
        std::string renderError;
        if (RenderFrame(host, {&fg, &bgBlack, nullptr}, 0, overBlack, &renderError) !=
                FrameResult::kRendered ||
            RenderFrame(host, {&fg, &bgGrey, nullptr}, 0, overGrey, &renderError) !=
                FrameResult::kRendered) {
            if (!failed) *error = "choosing the settings: " + renderError;
            failed = true;
            return 1e30;
        }
        result.renders += 2;
        return Score(reduced, measures, overBlack, overGrey);
    };
    double best = trial();
    result.startScore = best;
    for (int pass = 0; pass < 2 && !failed; ++pass) {
        bool moved = false;
        for (size_t n = 0; n < SearchCandidates().size() && (pass == 0 || n < kSecondPass); ++n) {
            const Candidates& c = SearchCandidates()[n];
            const int index = host.FindParam(c.name);
            if (index < 0) continue;
            const PF_ParamDef held = host.Param(index);
            PF_ParamDef bestValue = held;
            for (int v : c.values) {
                SetNumber(&host.Param(index), v);
                if (std::memcmp(&host.Param(index), &held, sizeof held) == 0) continue;
                const double score = trial();
                if (failed) return false;
                if (score < best) {
                    best = score;
                    bestValue = host.Param(index);
                }
            }
            host.Param(index) = bestValue;
            moved = moved || std::memcmp(&bestValue, &held, sizeof held) != 0;
        }
        if (!moved) break;
    }
    if (failed) return false;
    result.score = best;
    for (ChosenValue& value : result.values) value.value = host.Param(value.index);
    *choice = result;
    return true;
}

void ApplyAutoChoice(const AutoChoice& choice, SubstituteHost& host) {
    for (const ChosenValue& value : choice.values) host.Param(value.index) = value.value;
}

std::string ChosenValueText(const ChosenValue& value) {
    const PF_ParamDef& p = value.value;
    char text[64];
    switch (p.param_type) {
    case PF_Param_SLIDER: return std::to_string(p.u.sd.value);
    case PF_Param_FIX_SLIDER:
        std::snprintf(text, sizeof text, "%.6g", double(p.u.fd.value) / 65536.0);
        return text;
    case PF_Param_CHECKBOX: return p.u.bd.value ? "true" : "false";
    case PF_Param_COLOR:
        std::snprintf(text, sizeof text, "[%d, %d, %d]", p.u.cd.value.red, p.u.cd.value.green,
                      p.u.cd.value.blue);
        return text;
    case PF_Param_POPUP: return std::to_string(p.u.pd.value);
    default: return "?";
    }
}

}  // namespace subhost
