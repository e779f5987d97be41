// The chroma colour set-up: from the picked (and possibly refined) backing
// colour, the base settings that the render's shift sliders are added to,
// and the ranking of the colour's channels.
#include "imaging/bgr.h"
#include "render/keyer.h"

int CKeyer::SetChromaColour(uint8_t blue, uint8_t green, uint8_t red, int32_t refine) {
    double x[3] = {double(blue), double(green), double(red)};
    if (refine && !RefineChromaColour(x)) return 0;

    ResetSettings();
    const Bgr chroma{{x[0], x[1], x[2]}};
    chroma.ToRgb(settings.sepChroma);
    chroma.ToRgb(baseSettings.sepChroma);
    RankChromaChannels();
    chroma.ToRgb(baseSettings.reflSuppress);
    const double b = x[0], g = x[1], r = x[2];

    const double sum = r + g + b;
    if (sum < 1e-8) {
        // A black backing gives no ratios to key against.
        ResetSettings();
        return 0;
    }
    const Bgr ratio{{b / sum, g / sum, r / sum}};
    ratio.ToRgb(baseSettings.transpChroma);
    ratio.ToRgb(baseSettings.chromaRatio);
    SetEdgeWidth(0.0);
    settings = baseSettings;
    return 1;
}

void CKeyer::RankChromaChannels() {
    const Bgr c = Bgr::FromRgb(settings.sepChroma);
    // Largest first; equal values keep channel order, blue before green
    // before red.
    int rank[3] = {0, 1, 2};
    for (int i = 1; i < 3; ++i) {
        for (int j = i; j > 0 && c[rank[j]] > c[rank[j - 1]]; --j) {
            const int t = rank[j];
            rank[j] = rank[j - 1];
            rank[j - 1] = t;
        }
    }
    dominantChannel = rank[0];
    middleChannel = rank[1];
    weakestChannel = rank[2];
}
