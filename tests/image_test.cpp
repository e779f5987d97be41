// The image buffer: creation limits, addressing, copies and fills with their
// preconditions, the blank flag and resizing.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "imaging/image.h"

namespace {

// A host-like frame of 4-byte pixels (alpha, red, green, blue) with a
// colour view and an alpha view laid over it.
struct HostFrame {
    HostFrame(int w, int h, uint8_t seed) : bytes(size_t(w) * h * 4) {
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(seed + i * 7);
        EXPECT_EQ(colour.Create(w, h, 4, bytes.data()), 1);
        colour.SelectChannels(3, 1);
        EXPECT_EQ(alpha.Create(w, h, 4, bytes.data()), 1);
        alpha.SelectChannels(1, 0);
    }
    std::vector<uint8_t> bytes;
    CImageBaseClass colour;
    CImageBaseClass alpha;
};

std::vector<uint8_t> Bytes(const CImageBaseClass& image) {
    const size_t n = size_t(image.Width()) * image.Height() * image.Channels();
    return std::vector<uint8_t>(image.Pixels(), image.Pixels() + n);
}

TEST(Image, EmptyAfterConstruction) {
    CImageBaseClass image;
    EXPECT_EQ(image.Pixels(), nullptr);
    EXPECT_EQ(image.Channels(), 0);
    EXPECT_EQ(image.Width(), 0);
    EXPECT_EQ(image.Height(), 0);
    EXPECT_TRUE(image.IsBlank());
    EXPECT_FALSE(image.OwnsPixels());
    EXPECT_EQ(image.GetLayout().channelStep, 1);
    EXPECT_EQ(image.SetBlank(0), 0);   // nothing to hold content
    EXPECT_TRUE(image.IsBlank());
    const uint8_t v = 1;
    EXPECT_EQ(image.FillAll(&v), 0);
    EXPECT_EQ(image.Fill(RECT{0, 0, 1, 1}, &v), 0);
    CImageBaseClass other;
    EXPECT_EQ(image.Copy(&other), 0);
    EXPECT_EQ(image.Resize(10, 10), 0);
}

TEST(Image, CreateLimits) {
    struct Case {
        uint32_t w, h;
        int ok;
    } cases[] = {{0, 10, 0}, {10, 0, 0}, {65536, 1, 0}, {1, 65536, 0},
                 {65535, 1, 1}, {1, 65535, 1}, {1, 1, 1}};
    for (const Case& c : cases) {
        CImageBaseClass image;
        EXPECT_EQ(image.Create(c.w, c.h, 1, nullptr), c.ok) << c.w << "x" << c.h;
        EXPECT_EQ(image.Pixels() != nullptr, c.ok != 0);
        if (c.ok) {
            EXPECT_EQ(image.Width(), int(c.w));
            EXPECT_EQ(image.Height(), c.h);
        }
    }
}

TEST(Image, CreateSetsLayoutSelectionAndZeroBytes) {
    CImageBaseClass image;
    ASSERT_EQ(image.Create(7, 5, 3, nullptr), 1);
    const ImageLayout& l = image.GetLayout();
    EXPECT_EQ(l.rowSkip, 0);
    EXPECT_EQ(l.stride, 21);
    EXPECT_EQ(l.pixelStep, 3);
    EXPECT_EQ(l.channelStep, 1);
    EXPECT_EQ(image.ChannelCount(), 3);
    EXPECT_EQ(image.FirstChannel(), 0);
    EXPECT_TRUE(image.IsBlank());
    EXPECT_TRUE(image.OwnsPixels());
    for (uint8_t b : Bytes(image)) ASSERT_EQ(b, 0);
    EXPECT_EQ(image.RowSkip(4), 21 - 12);

    // A second Create fails and leaves the first pixels in place.
    uint8_t* first = image.Pixels();
    *first = 42;
    EXPECT_EQ(image.Create(3, 3, 1, nullptr), 0);
    EXPECT_EQ(image.Pixels(), first);
    EXPECT_EQ(image.Width(), 7);
    EXPECT_EQ(*first, 42);
}

TEST(Image, AttachedMemoryIsNotOwned) {
    std::vector<uint8_t> host(6 * 4 * 4, 9);
    {
        CImageBaseClass image;
        ASSERT_EQ(image.Create(6, 4, 4, host.data()), 1);
        EXPECT_FALSE(image.OwnsPixels());
        EXPECT_EQ(image.Pixels(), host.data());
        EXPECT_EQ(host[0], 9);   // attaching writes nothing
        EXPECT_EQ(image.Resize(4, 6), 0);
        EXPECT_EQ(image.Pixels(), host.data());
        EXPECT_EQ(image.Release(), 1);
        EXPECT_EQ(image.Pixels(), nullptr);
        EXPECT_EQ(image.Channels(), 0);
        EXPECT_EQ(image.ChannelCount(), 0);
        EXPECT_TRUE(image.IsBlank());
        ASSERT_EQ(image.Create(6, 4, 4, host.data()), 1);
    }   // the destructor leaves the host's memory alone (ASan would object)
    EXPECT_EQ(host[5], 9);
}

TEST(Image, PixelAddressClampsLow16Bits) {
    CImageBaseClass image;
    ASSERT_EQ(image.Create(720, 10, 1, nullptr), 1);
    uint8_t* base = image.Pixels();
    struct Case {
        int32_t x, y;
        ptrdiff_t offset;
    } cases[] = {
        {0, 0, 0},
        {-1, 0, 719},                 // −1 reads as 65535: the last column
        {720, 0, 719},
        {5, -1, 9 * 720 + 5},         // the last row
        {65536 + 3, 2, 2 * 720 + 3},  // only the low 16 bits count
        {719, 9, 9 * 720 + 719},
    };
    for (const Case& c : cases)
        EXPECT_EQ(image.PixelAddress(c.x, c.y) - base, c.offset) << c.x << "," << c.y;

    HostFrame frame(8, 2, 0);
    EXPECT_EQ(frame.colour.PixelAddress(1, 1) - frame.bytes.data(), 1 + 8 * 4 + 4);
    EXPECT_EQ(frame.alpha.PixelAddress(1, 1) - frame.bytes.data(), 8 * 4 + 4);
}

TEST(Image, CopyOfColourViewsKeepsAlpha) {
    HostFrame src(5, 3, 1), dst(5, 3, 100);
    const std::vector<uint8_t> before = dst.bytes;
    ASSERT_EQ(src.colour.SetBlank(0), 1);
    ASSERT_EQ(dst.colour.Copy(&src.colour), 1);
    EXPECT_FALSE(dst.colour.IsBlank());
    for (size_t i = 0; i < dst.bytes.size(); ++i) {
        if (i % 4 == 0)
            EXPECT_EQ(dst.bytes[i], before[i]) << "alpha byte " << i;
        else
            EXPECT_EQ(dst.bytes[i], src.bytes[i]) << "colour byte " << i;
    }
}

TEST(Image, CopyBetweenFormats) {
    // A colour view of a 4-byte frame into an owned 3-byte image and back.
    HostFrame frame(4, 2, 3);
    frame.colour.SetBlank(0);
    CImageBaseClass rgb;
    ASSERT_EQ(rgb.Create(4, 2, 3, nullptr), 1);
    ASSERT_EQ(rgb.Copy(&frame.colour), 1);
    for (int p = 0; p < 8; ++p)
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(rgb.Pixels()[p * 3 + c], frame.bytes[p * 4 + 1 + c]);

    // Whole images of full selections copy every byte.
    CImageBaseClass a, b;
    ASSERT_EQ(a.Create(3, 3, 3, nullptr), 1);
    ASSERT_EQ(b.Create(3, 3, 3, nullptr), 1);
    for (int i = 0; i < 27; ++i) a.Pixels()[i] = uint8_t(i + 1);
    a.SetBlank(0);
    ASSERT_EQ(b.Copy(&a), 1);
    EXPECT_EQ(Bytes(b), Bytes(a));
}

TEST(Image, CopyPreconditionsWriteNothing) {
    CImageBaseClass src;
    ASSERT_EQ(src.Create(4, 4, 1, nullptr), 1);
    std::memset(src.Pixels(), 7, 16);
    src.SetBlank(0);
    struct Case {
        const char* what;
        uint32_t w, h;
        uint16_t channels;
    } cases[] = {
        {"height one row more", 4, 5, 1},
        {"height one row less", 4, 3, 1},
        {"width differs", 5, 4, 1},
        {"channel count differs", 4, 4, 3},
    };
    for (const Case& c : cases) {
        CImageBaseClass dst;
        ASSERT_EQ(dst.Create(c.w, c.h, c.channels, nullptr), 1);
        EXPECT_EQ(dst.Copy(&src), 0) << c.what;
        EXPECT_EQ(dst.CopyArea(&src, RECT{0, 0, 1, 1}), 0) << c.what;
        EXPECT_EQ(dst.CopyOutside(&src, RECT{0, 0, 1, 1}), 0) << c.what;
        for (uint8_t b : Bytes(dst)) ASSERT_EQ(b, 0) << c.what;
        EXPECT_TRUE(dst.IsBlank()) << c.what;
    }
    CImageBaseClass empty;
    EXPECT_EQ(src.Copy(&empty), 0);
    EXPECT_EQ(src.Copy(&src), 1);   // onto itself: nothing to do
    EXPECT_EQ(src.CopyArea(&src, RECT{0, 0, 9, 9}), 1);
}

TEST(Image, BlankSourceMakesBlankDestination) {
    CImageBaseClass src, dst;
    ASSERT_EQ(src.Create(3, 3, 1, nullptr), 1);
    ASSERT_EQ(dst.Create(3, 3, 1, nullptr), 1);
    std::memset(src.Pixels(), 5, 9);   // written, but never marked as content
    std::memset(dst.Pixels(), 8, 9);
    dst.SetBlank(0);
    EXPECT_EQ(dst.Copy(&src), 1);
    EXPECT_TRUE(dst.IsBlank());
    for (uint8_t b : Bytes(dst)) EXPECT_EQ(b, 8);

    dst.SetBlank(0);
    EXPECT_EQ(dst.CopyArea(&src, RECT{0, 0, 2, 2}), 1);
    EXPECT_TRUE(dst.IsBlank());
    for (uint8_t b : Bytes(dst)) EXPECT_EQ(b, 8);
}

// A 4 × 3 one-byte image whose pixel at (x, y) holds 10 y + x + 1.
void Numbered(CImageBaseClass& image) {
    ASSERT_EQ(image.Create(4, 3, 1, nullptr), 1);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) *image.PixelAddress(x, y) = uint8_t(10 * y + x + 1);
    image.SetBlank(0);
}

// The pixels of a 4 × 3 image as rows of text, '.' for 0.
std::string Picture(const CImageBaseClass& image, uint8_t mark) {
    std::string s;
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 4; ++x) {
            const uint8_t v = *image.PixelAddress(x, y);
            s += v == 0 ? '.' : v == mark ? '#' : 'o';
        }
        s += '/';
    }
    return s;
}

TEST(Image, CopyAreaAndCopyOutside) {
    CImageBaseClass src;
    Numbered(src);
    struct Case {
        RECT rect;
        int area, outside;                   // expected results
        const char* areaPicture;             // 'o': copied
        const char* outsidePicture;
    } cases[] = {
        {{1, 1, 3, 2}, 1, 1, "..../.oo./..../", "oooo/o..o/oooo/"},
        {{0, 0, 0, 0}, 1, 1, "..../..../..../", "oooo/oooo/oooo/"},  // nothing / everything
        {{2, 2, 1, 3}, 1, 1, "..../..../..../", "oooo/oooo/oooo/"},  // empty
        {{0, 0, 4, 3}, 1, 1, "oooo/oooo/oooo/", "..../..../..../"},
        // Beyond the right edge: no area, but everything outside it lies
        // inside the image.
        {{0, 0, 5, 1}, 0, 1, "..../..../..../", "..../oooo/oooo/"},
        {{-1, 0, 2, 2}, 0, 1, "..../..../..../", "..oo/..oo/oooo/"},
        // A band to its left would reach below the image: nothing is
        // written, also not the band above it.
        {{1, 1, 3, 5}, 0, 0, "..../..../..../", "..../..../..../"},
    };
    for (const Case& c : cases) {
        CImageBaseClass area, outside;
        ASSERT_EQ(area.Create(4, 3, 1, nullptr), 1);
        ASSERT_EQ(outside.Create(4, 3, 1, nullptr), 1);
        EXPECT_EQ(area.CopyArea(&src, c.rect), c.area);
        EXPECT_EQ(outside.CopyOutside(&src, c.rect), c.outside);
        EXPECT_EQ(Picture(area, 0xFF), c.areaPicture) << c.rect.left << "," << c.rect.top;
        EXPECT_EQ(Picture(outside, 0xFF), c.outsidePicture) << c.rect.left << "," << c.rect.top;
    }
    // Copied bytes land at the same place.
    CImageBaseClass dst;
    ASSERT_EQ(dst.Create(4, 3, 1, nullptr), 1);
    ASSERT_EQ(dst.CopyArea(&src, RECT{1, 1, 3, 2}), 1);
    EXPECT_EQ(*dst.PixelAddress(2, 1), 13);
    EXPECT_FALSE(dst.IsBlank());
}

TEST(Image, FillAndFillOutside) {
    const uint8_t mark = 0xFF;
    struct Case {
        RECT rect;
        int fill, outside;
        const char* fillPicture;
        const char* outsidePicture;
    } cases[] = {
        {{1, 1, 3, 2}, 1, 1, "..../.##./..../", "####/#..#/####/"},
        {{0, 0, 0, 0}, 1, 1, "..../..../..../", "####/####/####/"},
        {{0, 0, 5, 1}, 0, 1, "..../..../..../", "..../####/####/"},  // width + 1
        {{0, 2, 4, 4}, 0, 1, "..../..../..../", "####/####/..../"},
        {{1, -1, 3, 2}, 0, 0, "..../..../..../", "..../..../..../"},
        {{1, 1, 3, 5}, 0, 0, "..../..../..../", "..../..../..../"},  // nothing, not even row 0
    };
    for (const Case& c : cases) {
        CImageBaseClass fill, outside;
        ASSERT_EQ(fill.Create(4, 3, 1, nullptr), 1);
        ASSERT_EQ(outside.Create(4, 3, 1, nullptr), 1);
        EXPECT_EQ(fill.Fill(c.rect, &mark), c.fill);
        EXPECT_EQ(outside.FillOutside(c.rect, &mark), c.outside);
        EXPECT_EQ(Picture(fill, mark), c.fillPicture) << c.rect.left << "," << c.rect.bottom;
        EXPECT_EQ(Picture(outside, mark), c.outsidePicture) << c.rect.left << "," << c.rect.bottom;
        EXPECT_TRUE(fill.IsBlank());   // filling does not give content
    }
}

TEST(Image, FillWritesOnlySelectedBytes) {
    HostFrame frame(3, 2, 50);
    const std::vector<uint8_t> before = frame.bytes;
    const uint8_t opaque = 255;
    ASSERT_EQ(frame.alpha.FillAll(&opaque), 1);
    const uint8_t grey[3] = {1, 2, 3};
    ASSERT_EQ(frame.colour.Fill(RECT{1, 0, 2, 2}, grey), 1);
    for (int p = 0; p < 6; ++p) {
        EXPECT_EQ(frame.bytes[p * 4], 255);
        const bool inside = p % 3 == 1;
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(frame.bytes[p * 4 + 1 + c], inside ? grey[c] : before[p * 4 + 1 + c]);
    }
}

TEST(Image, ResizeKeepsTheBufferForTheSamePixelCount) {
    CImageBaseClass image;
    ASSERT_EQ(image.Create(100, 200, 3, nullptr), 1);
    uint8_t* buffer = image.Pixels();
    buffer[0] = 11;
    buffer[100 * 200 * 3 - 1] = 22;
    image.SetBlank(0);
    ASSERT_EQ(image.Resize(200, 100), 1);
    EXPECT_EQ(image.Pixels(), buffer);
    EXPECT_EQ(image.Width(), 200);
    EXPECT_EQ(image.Height(), 100);
    EXPECT_EQ(image.PixelAddress(0, 1) - image.PixelAddress(0, 0),
              200 * image.GetLayout().pixelStep);
    EXPECT_EQ(buffer[0], 11);                  // bytes untouched
    EXPECT_EQ(buffer[100 * 200 * 3 - 1], 22);
    EXPECT_FALSE(image.IsBlank());             // and still content

    ASSERT_EQ(image.Resize(50, 50), 1);        // another count: new, blank memory
    EXPECT_TRUE(image.IsBlank());
    EXPECT_TRUE(image.OwnsPixels());
    EXPECT_EQ(image.Channels(), 3);
    EXPECT_EQ(image.GetLayout().stride, 150);
    EXPECT_EQ(*image.PixelAddress(0, 0), 0);

    EXPECT_EQ(image.Resize(0, 50), 0);
    EXPECT_EQ(image.Resize(65536, 1), 0);
    EXPECT_EQ(image.Width(), 50);              // unchanged by the refusals
}

TEST(Image, DrawLineAndGetPixel) {
    CImageBaseClass image;
    ASSERT_EQ(image.Create(4, 3, 1, nullptr), 1);
    const uint8_t mark = 0xFF;
    EXPECT_EQ(image.DrawLine(POINT{3, 1}, POINT{0, 1}, &mark), 1);
    EXPECT_EQ(image.DrawLine(POINT{2, 0}, POINT{2, 3}, &mark), 1);   // the far edge is allowed
    EXPECT_EQ(Picture(image, mark), "..#./####/..#./");
    EXPECT_EQ(image.DrawLine(POINT{0, 0}, POINT{1, 1}, &mark), 0);   // not axis-parallel
    EXPECT_EQ(image.DrawLine(POINT{0, 0}, POINT{5, 0}, &mark), 0);   // outside
    EXPECT_EQ(image.DrawLine(POINT{-1, 2}, POINT{1, 2}, &mark), 0);

    const uint8_t* p = image.GetPixel(POINT{2, 2});
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p[0], 0xFF);
    EXPECT_EQ(image.GetPixel(POINT{4, 0})[0], 0);   // outside: zeros
    EXPECT_EQ(image.GetPixel(POINT{0, -1})[0], 0);

    HostFrame frame(2, 2, 0);
    const uint8_t* colour = frame.colour.GetPixel(POINT{1, 0});
    EXPECT_EQ(colour[0], frame.bytes[5]);
    EXPECT_EQ(colour[2], frame.bytes[7]);
}

// A selection that reaches past the pixel would write into the next pixel,
// and past the buffer on the last one.
TEST(Image, SelectionBeyondThePixelIsRefused) {
    CImageBaseClass a, b;
    ASSERT_EQ(a.Create(2, 2, 3, nullptr), 1);
    ASSERT_EQ(b.Create(2, 2, 3, nullptr), 1);
    a.SetBlank(0);
    a.SelectChannels(3, 1);
    b.SelectChannels(3, 1);
    const uint8_t v[3] = {1, 2, 3};
    EXPECT_EQ(a.FillAll(v), 0);
    EXPECT_EQ(b.Copy(&a), 0);
    for (uint8_t x : Bytes(a)) EXPECT_EQ(x, 0);
}

TEST(Image, CreatedByClassName) {
    CObject* object = RUNTIME_CLASS(CImageBaseClass)->CreateObject();
    ASSERT_NE(object, nullptr);
    EXPECT_TRUE(object->IsKindOf(RUNTIME_CLASS(CImageBaseClass)));
    EXPECT_TRUE(object->IsKindOf(RUNTIME_CLASS(CObject)));
    auto* image = static_cast<CImageBaseClass*>(object);
    EXPECT_EQ(image->Pixels(), nullptr);
    EXPECT_EQ(image->Create(2, 2, 1, nullptr), 1);
    delete object;   // through the root class: frees the pixels
}

}  // namespace

namespace {

// Planes of a megabyte or more are zeroed in bands on the worker slots, and
// the allocator may hand back a block with another plane's bytes in it:
// every byte of a new or reallocated plane must still read 0, also for a
// plane taller than the executor's rows go.
TEST(Image, LargePlanesStartZeroEvenOverReusedMemory) {
    struct Size {
        uint32_t w, h;
        uint16_t channels;
    };
    for (const Size& s : {Size{1920, 1080, 3}, Size{4096, 300, 1}, Size{17, 65535, 1}}) {
        for (int round = 0; round < 2; ++round) {
            CImageBaseClass image;
            ASSERT_EQ(image.Create(s.w, s.h, s.channels, nullptr), 1);
            const size_t bytes = size_t(s.w) * s.h * s.channels;
            const uint8_t* p = image.Pixels();
            size_t nonZero = 0;
            for (size_t i = 0; i < bytes; ++i) nonZero += p[i] != 0;
            EXPECT_EQ(nonZero, 0u) << s.w << "x" << s.h << " round " << round;
            // Leave bytes behind for the next round's allocation to find.
            std::memset(image.Pixels(), 0x5A, bytes);
        }
    }
    CImageBaseClass image;
    ASSERT_EQ(image.Create(1000, 1000, 1, nullptr), 1);
    std::memset(image.Pixels(), 0x5A, 1000 * 1000);
    ASSERT_EQ(image.Resize(1200, 1000), 1);   // another pixel count: new memory
    size_t nonZero = 0;
    for (size_t i = 0; i < 1200 * 1000; ++i) nonZero += image.Pixels()[i] != 0;
    EXPECT_EQ(nonZero, 0u);
}

}  // namespace

namespace {

// CopyInBands answers as Copy does, byte for byte and flag for flag: whole
// rows between images that select all their bytes, selected bytes only
// between colour views of 4-byte frames (the alpha bytes kept), and Copy's
// own answers for a blank source, a size mismatch and a copy onto itself.
TEST(Image, CopyInBandsIsCopy) {
    struct Case {
        const char* name;
        uint32_t w, h, srcH;
        uint16_t channels, count, first;
        bool blankSource;
    };
    const Case kCases[] = {
        {"colour views of frames", 1000, 600, 600, 4, 3, 1, false},
        {"whole 3-byte images", 700, 500, 500, 3, 3, 0, false},
        {"a small plane", 5, 3, 3, 1, 1, 0, false},
        {"blank source", 800, 400, 400, 4, 3, 1, true},
        {"heights differ", 800, 400, 401, 3, 3, 0, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const size_t srcBytes = size_t(c.w) * c.srcH * c.channels;
        const size_t dstBytes = size_t(c.w) * c.h * c.channels;
        std::vector<uint8_t> src(srcBytes), plain(dstBytes), banded(dstBytes);
        for (size_t i = 0; i < srcBytes; ++i) src[i] = uint8_t(i * 7 + i / 3);
        for (size_t i = 0; i < dstBytes; ++i) plain[i] = banded[i] = uint8_t(255 - i % 251);
        CImageBaseClass source, toPlain, toBanded;
        ASSERT_EQ(source.Create(c.w, c.srcH, c.channels, src.data()), 1);
        ASSERT_EQ(toPlain.Create(c.w, c.h, c.channels, plain.data()), 1);
        ASSERT_EQ(toBanded.Create(c.w, c.h, c.channels, banded.data()), 1);
        for (CImageBaseClass* image : {&source, &toPlain, &toBanded}) {
            image->SelectChannels(c.count, c.first);
            image->SetBlank(0);
        }
        if (c.blankSource) source.SetBlank(1);
        EXPECT_EQ(toBanded.CopyInBands(&source), toPlain.Copy(&source));
        EXPECT_EQ(toBanded.IsBlank(), toPlain.IsBlank());
        EXPECT_TRUE(banded == plain);
    }
    CImageBaseClass self;
    ASSERT_EQ(self.Create(600, 600, 3, nullptr), 1);
    EXPECT_EQ(self.CopyInBands(&self), 1);
    EXPECT_EQ(self.CopyInBands(nullptr), 0);
}

}  // namespace
