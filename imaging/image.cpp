#include "imaging/image.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <new>

#include "imaging/dispatch.h"
#include "imaging/parallel_executor.h"

IMPLEMENT_DYNCREATE(CImageBaseClass, CObject)

namespace {

const uint32_t kMaxSide = 65535;

// Below this many bytes a plane is zeroed where it is allocated; from it on,
// in bands of rows on every worker slot.
const size_t kBandedZeroBytes = size_t(1) << 20;

struct ZeroRows {
    uint8_t* bytes;
    size_t rowBytes;
};

int ZeroRowsKernel(CStripJob* job) {
    if (!job->IsReady()) return 0;
    const ZeroRows* rows = static_cast<const ZeroRows*>(job->context);
    std::memset(rows->bytes + size_t(job->y) * rows->rowBytes, 0,
                size_t(job->height) * rows->rowBytes);
    return 1;
}

bool AllZero(const RECT& r) { return r.left == 0 && r.top == 0 && r.right == 0 && r.bottom == 0; }

}  // namespace

void ZeroInBands(uint8_t* bytes, uint32_t rows, size_t rowBytes) {
    if (!bytes || rows == 0 || rowBytes == 0) return;
    // The row executor counts rows in 16 bits; a taller plane is zeroed in
    // parts of whole rows.
    const uint32_t maxRows = kMaxSide;
    for (uint32_t first = 0; first < rows; first += maxRows) {
        const uint32_t count = rows - first < maxRows ? rows - first : maxRows;
        uint8_t* part = bytes + size_t(first) * rowBytes;
        const size_t partBytes = size_t(count) * rowBytes;
        if (partBytes < kBandedZeroBytes) {
            std::memset(part, 0, partBytes);
            continue;
        }
        RegionOfInterest roi;
        roi.frameWidth = 1;
        roi.frameHeight = int32_t(count);
        roi.missed = false;
        SetRect(&roi.region, 0, 0, 0, int32_t(count) - 1);
        ZeroRows zero{part, rowBytes};
        // Without a run (no memory for its jobs) the calling thread does it.
        if (!RunRowBands(roi, ZeroRowsKernel, &zero)) std::memset(part, 0, partBytes);
    }
}

CImageBaseClass::CImageBaseClass()
    : m_pPixels(nullptr),
      m_nChannels(0),
      m_nFirstChannel(0),
      m_layout{0, 0, 0, 1},
      m_nChannelCount(0),
      m_bOwnsPixels(0),
      m_bBlank(1),
      m_rcBounds{0, 0, 0, 0},
      m_pPixelValue(nullptr) {}

CImageBaseClass::~CImageBaseClass() { Release(); }

int CImageBaseClass::Create(uint32_t width, uint32_t height, uint16_t channels, uint8_t* pixels,
                            bool zeroed) {
    if (m_pPixels) return 0;
    if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide) return 0;
    // A pixel of no bytes has no address; nothing in the system asks for one.
    if (channels == 0) return 0;
    // The row length must fit the layout's signed 32-bit stride.
    if (uint64_t(width) * channels > uint64_t(INT32_MAX)) return 0;

    if (pixels) {
        m_pPixels = pixels;
        m_bOwnsPixels = 0;
    } else {
        // Computed in 64 bits: the largest image does not fit a 32-bit size_t.
        const uint64_t bytes = uint64_t(width) * height * channels;
        if (bytes > uint64_t(SIZE_MAX)) return 0;
        // Zero-filled rather than left as it comes from the allocator: a stage
        // that reads pixels nobody wrote then sees the same bytes on every run.
        // The allocator hands a block it has had before back with its old
        // bytes, and calloc would clear them on this thread; a frame's planes
        // are cleared in bands on every worker slot instead, which also moves
        // the first touches of fresh pages off this thread.
        m_pPixels = static_cast<uint8_t*>(std::malloc(size_t(bytes)));
        if (m_pPixels && zeroed) ZeroInBands(m_pPixels, height, size_t(width) * channels);
        if (!m_pPixels) {
            m_bOwnsPixels = 0;
            return 0;
        }
        m_bOwnsPixels = 1;
    }

    SetRect(&m_rcBounds, 0, 0, int32_t(width), int32_t(height));
    m_bBlank = 1;

    if (channels != m_nChannels || !m_pPixelValue) {
        delete[] m_pPixelValue;
        m_pPixelValue = new (std::nothrow) uint8_t[channels]();
        if (!m_pPixelValue) {
            Release();
            return 0;
        }
    }

    m_nChannels = channels;
    m_layout = ImageLayout{0, int32_t(width) * channels, channels, 1};
    SelectChannels(channels, 0);
    return 1;
}

void CImageBaseClass::Zero() {
    if (m_pPixels && m_bOwnsPixels)
        ZeroInBands(m_pPixels, Height(), size_t(Width()) * m_nChannels);
}

void CImageBaseClass::SelectChannels(uint16_t count, uint16_t first) {
    m_nChannelCount = count;
    m_nFirstChannel = first;
}

int CImageBaseClass::SetBlank(int blank) {
    if (!blank && !m_pPixels) return 0;
    m_bBlank = blank ? 1 : 0;
    return 1;
}

int CImageBaseClass::Width() const { return m_rcBounds.right - m_rcBounds.left; }

uint16_t CImageBaseClass::Height() const {
    return static_cast<uint16_t>(m_rcBounds.bottom - m_rcBounds.top);
}

uint8_t* CImageBaseClass::PixelAddress(int32_t x, int32_t y) {
    return const_cast<uint8_t*>(static_cast<const CImageBaseClass*>(this)->PixelAddress(x, y));
}

const uint8_t* CImageBaseClass::PixelAddress(int32_t x, int32_t y) const {
    if (!m_pPixels) return nullptr;
    // Coordinates are 16-bit: a negative one reads as a large number and
    // lands on the last column or row.
    uint32_t ux = uint16_t(x);
    uint32_t uy = uint16_t(y);
    const uint32_t lastX = uint32_t(Width() - 1);
    const uint32_t lastY = uint32_t(Height() - 1);
    if (ux > lastX) ux = lastX;
    if (uy > lastY) uy = lastY;
    return m_pPixels + ptrdiff_t(m_nFirstChannel) * m_layout.channelStep +
           ptrdiff_t(uy) * m_layout.stride + ptrdiff_t(ux) * m_layout.pixelStep;
}

int32_t CImageBaseClass::RowSkip(uint16_t width) const {
    return m_layout.stride - int32_t(width) * m_layout.pixelStep;
}

int CImageBaseClass::Resize(uint32_t width, uint32_t height) {
    if (!m_pPixels || !m_bOwnsPixels) return 0;
    if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide) return 0;

    const uint64_t oldCount = uint64_t(Width()) * Height();
    if (uint64_t(width) * height != oldCount) {
        const uint16_t channels = m_nChannels;
        std::free(m_pPixels);
        m_pPixels = nullptr;
        m_bOwnsPixels = 0;
        if (!Create(width, height, channels, nullptr)) {
            Release();
            return 0;
        }
        return 1;
    }

    // Same number of pixels: the buffer stays and its bytes are not touched.
    SetRect(&m_rcBounds, 0, 0, int32_t(width), int32_t(height));
    m_layout = ImageLayout{0, int32_t(width) * m_nChannels, m_nChannels, 1};
    return 1;
}

int CImageBaseClass::Release() {
    if (m_bOwnsPixels) std::free(m_pPixels);
    m_pPixels = nullptr;
    delete[] m_pPixelValue;
    m_pPixelValue = nullptr;
    SetRectEmpty(&m_rcBounds);
    m_nChannels = 0;
    m_layout = ImageLayout{0, 0, 0, 1};
    SelectChannels(0, 0);
    m_bOwnsPixels = 0;
    m_bBlank = 1;
    return 1;
}

bool CImageBaseClass::SelectionFits() const {
    return uint32_t(m_nFirstChannel) + m_nChannelCount <= m_nChannels;
}

bool CImageBaseClass::SelectsAll() const {
    return m_nChannelCount == m_nChannels && m_nFirstChannel == 0;
}

bool CImageBaseClass::InsideBounds(const RECT& r) const {
    return r.left >= 0 && r.top >= 0 && r.right <= Width() && r.bottom <= int32_t(Height());
}

void CImageBaseClass::CopyPixels(const CImageBaseClass& source, const RECT& r) {
    const uint16_t cols = uint16_t(r.right - r.left);
    const int32_t rows = r.bottom - r.top;
    uint8_t* dst = PixelAddress(r.left, r.top);
    const uint8_t* src = source.PixelAddress(r.left, r.top);
    if (SelectsAll() && source.SelectsAll()) {
        const size_t rowBytes = size_t(cols) * m_layout.pixelStep;
        for (int32_t y = 0; y < rows; ++y) {
            // memmove: two images may view the same buffer.
            std::memmove(dst, src, rowBytes);
            dst += m_layout.stride;
            src += source.m_layout.stride;
        }
        return;
    }
    const int32_t dstSkip = RowSkip(cols);
    const int32_t srcSkip = source.RowSkip(cols);
    const int32_t dstStep = m_layout.pixelStep;
    const int32_t srcStep = source.m_layout.pixelStep;
    const uint16_t count = m_nChannelCount;
    if (count == 3) {
        // The colour view of a host frame: the render's crop copy.
        for (int32_t y = 0; y < rows; ++y, dst += dstSkip, src += srcSkip)
            for (uint16_t x = 0; x < cols; ++x, dst += dstStep, src += srcStep) {
                dst[0] = src[0];
                dst[1] = src[1];
                dst[2] = src[2];
            }
        return;
    }
    for (int32_t y = 0; y < rows; ++y) {
        for (uint16_t x = 0; x < cols; ++x) {
            for (uint16_t c = 0; c < count; ++c) dst[c] = src[c];
            dst += dstStep;
            src += srcStep;
        }
        dst += dstSkip;
        src += srcSkip;
    }
}

int CImageBaseClass::Copy(CImageBaseClass* source) {
    if (!source || !m_pPixels || !source->m_pPixels) return 0;
    if (source == this) return 1;
    if (m_nChannelCount != source->m_nChannelCount) return 0;
    if (Width() != source->Width()) return 0;
    if (Height() != source->Height()) return 0;
    // A selection reaching past the pixel would write into the next pixel
    // and, on the last one, past the buffer.
    if (!SelectionFits() || !source->SelectionFits()) return 0;
    if (source->m_bBlank) {
        m_bBlank = 1;
        return 1;
    }
    CopyPixels(*source, m_rcBounds);
    m_bBlank = 0;
    return 1;
}

namespace {

struct BandCopy {
    CImageBaseClass* destination;
    const CImageBaseClass* source;
};

}  // namespace

int CImageBaseClass::CopyBandKernel(CStripJob* job) {
    if (!job->IsReady()) return 0;
    const BandCopy* copy = static_cast<const BandCopy*>(job->context);
    const RECT band{job->x, job->y, job->x + job->width, job->y + job->height};
    copy->destination->CopyPixels(*copy->source, band);
    return 1;
}

int CImageBaseClass::CopyInBands(CImageBaseClass* source) {
    // Copy's own answers for everything but a copy of pixels.
    if (!source || !m_pPixels || !source->m_pPixels || source == this ||
        m_nChannelCount != source->m_nChannelCount || Width() != source->Width() ||
        Height() != source->Height() || !SelectionFits() || !source->SelectionFits() ||
        source->m_bBlank)
        return Copy(source);
    RegionOfInterest roi;
    roi.frameWidth = Width();
    roi.frameHeight = Height();
    roi.missed = false;
    SetRect(&roi.region, 0, 0, Width() - 1, Height() - 1);
    BandCopy copy{this, source};
    // Without a run (no memory for its jobs) the calling thread copies.
    if (!RunRowBands(roi, CopyBandKernel, &copy)) return Copy(source);
    m_bBlank = 0;
    return 1;
}

int CImageBaseClass::CopyArea(CImageBaseClass* source, const RECT& rect) {
    if (!source) return 0;
    if (m_nChannelCount != source->m_nChannelCount) return 0;
    if (source == this) return 1;
    if (!m_pPixels || !source->m_pPixels) return 0;
    if (Width() != source->Width() || Height() != source->Height()) return 0;
    if (!SelectionFits() || !source->SelectionFits()) return 0;
    if (source->m_bBlank) {
        m_bBlank = 1;
        return 1;
    }
    if (AllZero(rect) || IsRectEmpty(&rect)) return 1;
    if (!InsideBounds(rect)) return 0;
    CopyPixels(*source, rect);
    m_bBlank = 0;
    return 1;
}

// The four bands around rect, in the order they are processed.
static void OutsideBands(const RECT& r, int32_t w, int32_t h, RECT bands[4]) {
    bands[0] = RECT{0, 0, w, r.top};
    bands[1] = RECT{0, r.top, r.left, r.bottom};
    bands[2] = RECT{r.right, r.top, w, r.bottom};
    bands[3] = RECT{0, r.bottom, w, h};
}

// Every band that has pixels lies inside the image. Checked before the first
// band is written, so that a rectangle reaching outside writes nothing.
static bool BandsFit(const RECT bands[4], int32_t w, int32_t h) {
    for (int i = 0; i < 4; ++i) {
        const RECT& b = bands[i];
        if (IsRectEmpty(&b)) continue;
        if (b.left < 0 || b.top < 0 || b.right > w || b.bottom > h) return false;
    }
    return true;
}

int CImageBaseClass::CopyOutside(CImageBaseClass* source, const RECT& rect) {
    if (!source) return 0;
    // The preconditions of CopyArea, checked once before the bands.
    if (m_nChannelCount != source->m_nChannelCount) return 0;
    if (source == this) return 1;
    if (!m_pPixels || !source->m_pPixels) return 0;
    if (Width() != source->Width() || Height() != source->Height()) return 0;
    if (AllZero(rect) || IsRectEmpty(&rect)) return Copy(source);
    RECT bands[4];
    OutsideBands(rect, Width(), Height(), bands);
    if (!BandsFit(bands, Width(), Height())) return 0;
    for (const RECT& band : bands)
        if (!CopyArea(source, band)) return 0;
    return 1;
}

int CImageBaseClass::Fill(const RECT& rect, const uint8_t* value) {
    if (!m_pPixels) return 0;
    if (AllZero(rect) || IsRectEmpty(&rect)) return 1;
    if (!InsideBounds(rect)) return 0;
    if (!value || !SelectionFits()) return 0;
    const uint16_t cols = uint16_t(rect.right - rect.left);
    const int32_t rows = rect.bottom - rect.top;
    const int32_t step = m_layout.pixelStep;
    const int32_t skip = RowSkip(cols);
    const uint16_t count = m_nChannelCount;
    uint8_t* p = PixelAddress(rect.left, rect.top);
    // The render fills whole planes of one byte per pixel and the alpha of
    // whole frames between stages: those common shapes get loops of their own.
    if (count == 1 && step == 1) {
        for (int32_t y = 0; y < rows; ++y, p += m_layout.stride) std::memset(p, value[0], cols);
        return 1;
    }
    if (count == 1) {
        const uint8_t v = value[0];
        for (int32_t y = 0; y < rows; ++y, p += skip)
            for (uint16_t x = 0; x < cols; ++x, p += step) *p = v;
        return 1;
    }
    if (count == 3) {
        const uint8_t v0 = value[0], v1 = value[1], v2 = value[2];
        for (int32_t y = 0; y < rows; ++y, p += skip)
            for (uint16_t x = 0; x < cols; ++x, p += step) {
                p[0] = v0;
                p[1] = v1;
                p[2] = v2;
            }
        return 1;
    }
    for (int32_t y = 0; y < rows; ++y) {
        for (uint16_t x = 0; x < cols; ++x) {
            for (uint16_t c = 0; c < count; ++c) p[c] = value[c];
            p += step;
        }
        p += skip;
    }
    return 1;
}

int CImageBaseClass::FillOutside(const RECT& rect, const uint8_t* value) {
    if (!m_pPixels) return 0;
    if (AllZero(rect) || IsRectEmpty(&rect)) return FillAll(value);
    RECT bands[4];
    OutsideBands(rect, Width(), Height(), bands);
    if (!BandsFit(bands, Width(), Height())) return 0;
    for (const RECT& band : bands)
        if (!Fill(band, value)) return 0;
    return 1;
}

int CImageBaseClass::FillAll(const uint8_t* value) {
    if (!m_pPixels) return 0;
    return Fill(m_rcBounds, value);
}

// Writes the pixels from the smaller to the larger coordinate, both ends
// included; an end on the far edge (x = width or y = height) names no pixel
// and is left out.
int CImageBaseClass::DrawLine(POINT from, POINT to, const uint8_t* value) {
    if (!m_pPixels || !value || !SelectionFits()) return 0;
    if (from.x != to.x && from.y != to.y) return 0;
    const int32_t w = Width();
    const int32_t h = Height();
    for (const POINT& p : {from, to})
        if (p.x < 0 || p.y < 0 || p.x > w || p.y > h) return 0;

    int32_t x0 = from.x < to.x ? from.x : to.x;
    int32_t x1 = from.x < to.x ? to.x : from.x;
    int32_t y0 = from.y < to.y ? from.y : to.y;
    int32_t y1 = from.y < to.y ? to.y : from.y;
    if (x1 > w - 1) x1 = w - 1;
    if (y1 > h - 1) y1 = h - 1;
    const uint16_t count = m_nChannelCount;
    for (int32_t y = y0; y <= y1; ++y) {
        for (int32_t x = x0; x <= x1; ++x) {
            uint8_t* p = PixelAddress(x, y);
            for (uint16_t c = 0; c < count; ++c) p[c] = value[c];
        }
    }
    return 1;
}

const uint8_t* CImageBaseClass::GetPixel(POINT point) {
    if (!m_pPixelValue) return nullptr;
    std::memset(m_pPixelValue, 0, m_nChannels);
    if (!m_pPixels || !SelectionFits()) return m_pPixelValue;
    if (point.x < 0 || point.y < 0 || point.x >= Width() || point.y >= int32_t(Height()))
        return m_pPixelValue;
    const uint8_t* p = PixelAddress(point.x, point.y);
    for (uint16_t c = 0; c < m_nChannelCount; ++c) m_pPixelValue[c] = p[c];
    return m_pPixelValue;
}
