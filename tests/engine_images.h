// Owned images of one size for driving the engine directly: 3-byte colour
// images and 1-byte planes, every byte zero and marked as holding content.
#pragma once
#include <cstdint>
#include <cstring>
#include "imaging/image.h"
#include "render/keyer.h"

struct EngineImages {
    CImageBaseClass matte, outAlpha, keyIn, bg, fg, out;

    EngineImages(uint32_t width, uint32_t height) {
        Make(matte, width, height, 1);
        Make(outAlpha, width, height, 1);
        Make(keyIn, width, height, 1);
        Make(bg, width, height, 3);
        Make(fg, width, height, 3);
        Make(out, width, height, 3);
    }

    static void Make(CImageBaseClass& image, uint32_t width, uint32_t height, uint16_t channels) {
        image.Create(width, height, channels, nullptr);
        std::memset(image.Pixels(), 0, size_t(width) * height * channels);
        image.SetBlank(0);
    }

    int AttachTo(CKeyer& keyer) { return keyer.Attach(&matte, &outAlpha, &keyIn, &bg, &fg, &out); }

    // fg pixel (x, y) as red, green, blue.
    void SetFg(int32_t x, int32_t y, uint8_t red, uint8_t green, uint8_t blue) {
        uint8_t* p = fg.PixelAddress(x, y);
        p[0] = red;
        p[1] = green;
        p[2] = blue;
    }
    void FillFg(uint8_t red, uint8_t green, uint8_t blue) {
        const uint8_t v[3] = {red, green, blue};
        fg.FillAll(v);
    }
};
