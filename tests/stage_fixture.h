// Owned images of one size attached to an engine, the way the render driver
// lays them out: 3-byte fg and bg, a 4-byte output frame seen through a
// colour view and an alpha view, 1-byte matte and Key In planes.
#pragma once
#include <algorithm>
#include <cstdint>
#include <vector>
#include "imaging/image.h"
#include "render/keyer.h"

struct Rgb {
    uint8_t r, g, b;
    bool operator==(const Rgb& o) const { return r == o.r && g == o.g && b == o.b; }
};

struct StageImages {
    int32_t w, h;
    CImageBaseClass fg, bg, matte, keyIn, out, outAlpha;
    std::vector<uint8_t> outFrame;   // alpha, red, green, blue per pixel

    StageImages(int32_t width, int32_t height) : w(width), h(height), outFrame(size_t(width) * height * 4, 0) {
        const uint8_t zero[3] = {0, 0, 0};
        CImageBaseClass* owned[] = {&fg, &bg, &matte, &keyIn};
        fg.Create(w, h, 3, nullptr);
        bg.Create(w, h, 3, nullptr);
        matte.Create(w, h, 1, nullptr);
        keyIn.Create(w, h, 1, nullptr);
        for (CImageBaseClass* image : owned) {
            image->FillAll(zero);
            image->SetBlank(0);
        }
        out.Create(w, h, 4, outFrame.data());
        out.SelectChannels(3, 1);
        out.SetBlank(0);
        outAlpha.Create(w, h, 4, outFrame.data());
        outAlpha.SelectChannels(1, 0);
        outAlpha.SetBlank(0);
    }

    bool AttachTo(CKeyer& keyer) {
        return keyer.Attach(&matte, &outAlpha, &keyIn, &bg, &fg, &out) == 1;
    }

    static void Put(CImageBaseClass& image, int32_t x, int32_t y, Rgb c) {
        uint8_t* p = image.PixelAddress(x, y);
        p[0] = c.r;
        p[1] = c.g;
        p[2] = c.b;
    }
    static Rgb Get(const CImageBaseClass& image, int32_t x, int32_t y) {
        const uint8_t* p = image.PixelAddress(x, y);
        return Rgb{p[0], p[1], p[2]};
    }
    static void FillRgb(CImageBaseClass& image, Rgb c) {
        const uint8_t v[3] = {c.r, c.g, c.b};
        image.FillAll(v);
    }
    static void FillByte(CImageBaseClass& image, uint8_t v) { image.FillAll(&v); }
    static uint8_t& At(CImageBaseClass& image, int32_t x, int32_t y) {
        return *image.PixelAddress(x, y);
    }
    uint8_t Alpha(int32_t x, int32_t y) const { return outFrame[(size_t(y) * w + x) * 4]; }

    // Every byte of a 1-byte plane, row by row.
    std::vector<uint8_t> Bytes(const CImageBaseClass& image) const {
        std::vector<uint8_t> bytes;
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) bytes.push_back(*image.PixelAddress(x, y));
        return bytes;
    }
};

// The separation chroma (current and base record) and its channel ranks:
// largest first, ties in the order blue, green, red.
inline void SetChroma(CKeyer& keyer, double red, double green, double blue) {
    const double rgb[3] = {red, green, blue};
    for (int i = 0; i < 3; ++i) {
        keyer.settings.sepChroma[i] = rgb[i];
        keyer.baseSettings.sepChroma[i] = rgb[i];
    }
    int order[3] = {0, 1, 2};   // 0 blue, 1 green, 2 red
    const double byIndex[3] = {blue, green, red};
    std::stable_sort(order, order + 3, [&](int a, int b) { return byIndex[a] > byIndex[b]; });
    keyer.dominantChannel = order[0];
    keyer.middleChannel = order[1];
    keyer.weakestChannel = order[2];
}

inline void ClearDirtyFlags(CKeyer& keyer) {
    keyer.bgCorrectionDirty = keyer.matteDirty = keyer.plateDirty = keyer.compositeDirty =
        keyer.keyOutDirty = 0;
}
