// The one image type: a rectangle of interleaved 8-bit pixels with 1, 3 or
// 4 bytes per pixel, owned or laid over someone else's memory, with a
// selection of consecutive bytes per pixel that its operations read and write.
#pragma once
#include <cstddef>
#include <cstdint>
#include "platform/object.h"
#include "platform/rect.h"

struct CStripJob;

struct ImageLayout {
    int32_t rowSkip;      // bytes between the end of a row and the next (0: rows are contiguous)
    int32_t stride;       // bytes from a pixel to the pixel below it
    int32_t pixelStep;    // bytes from a pixel to the pixel on its right
    int32_t channelStep;  // bytes from one selected channel to the next
};

class CImageBaseClass : public CObject {
    DECLARE_DYNCREATE(CImageBaseClass)
public:
    CImageBaseClass();
    ~CImageBaseClass() override;
    // A copy would free the same owned pixels twice.
    CImageBaseClass(const CImageBaseClass&) = delete;
    CImageBaseClass& operator=(const CImageBaseClass&) = delete;

    // Virtual operations after those of the root class, in slot order.
    virtual int Resize(uint32_t width, uint32_t height);
    virtual int Release();
    virtual int CopyArea(CImageBaseClass* source, const RECT& rect);
    virtual int Copy(CImageBaseClass* source);
    virtual int CopyOutside(CImageBaseClass* source, const RECT& rect);
    virtual int Fill(const RECT& rect, const uint8_t* value);
    virtual int FillOutside(const RECT& rect, const uint8_t* value);
    virtual int FillAll(const uint8_t* value);
    virtual int DrawLine(POINT from, POINT to, const uint8_t* value);
    virtual const uint8_t* GetPixel(POINT point);

    // Copy (source), with the rows cut into bands on every worker slot: the
    // same bytes, result and blank flag, with the copying (and the first
    // touches of fresh pages) spread over the slots. For the calling thread
    // between stages, never for a kernel.
    int CopyInBands(CImageBaseClass* source);

    // Allocates owned pixels (pixels == nullptr) or lays the image over the
    // given memory. 1 on success, 0 on failure. Owned pixels start as zero;
    // with `zeroed` false they are left as the allocator hands them out, for
    // a caller whose first run writes every byte before anything reads one
    // (and that calls Zero otherwise).
    int Create(uint32_t width, uint32_t height, uint16_t channels, uint8_t* pixels,
               bool zeroed = true);
    // Every byte of owned pixels set to zero, in bands on every slot.
    void Zero();
    void SelectChannels(uint16_t count, uint16_t first);
    int SetBlank(int blank);

    int Width() const;
    uint16_t Height() const;
    const ImageLayout& GetLayout() const { return m_layout; }
    // Address of the first selected byte of pixel (x, y); coordinates are
    // taken as unsigned 16-bit numbers and clamped to the last column and row.
    // The const overloads give read-only pixels.
    uint8_t* PixelAddress(int32_t x, int32_t y);
    const uint8_t* PixelAddress(int32_t x, int32_t y) const;
    // What to add to a pointer that has just stepped over `width` pixels of a
    // row to reach the same column of the next row.
    int32_t RowSkip(uint16_t width) const;

    uint8_t* Pixels() { return m_pPixels; }
    const uint8_t* Pixels() const { return m_pPixels; }
    uint16_t Channels() const { return m_nChannels; }
    uint16_t FirstChannel() const { return m_nFirstChannel; }
    uint16_t ChannelCount() const { return m_nChannelCount; }
    int OwnsPixels() const { return m_bOwnsPixels; }
    int IsBlank() const { return m_bBlank; }
    const RECT& Bounds() const { return m_rcBounds; }

protected:
    // The selected bytes lie inside one pixel.
    bool SelectionFits() const;
    // The selection is every byte of the pixel.
    bool SelectsAll() const;
    // rect (exclusive) lies inside (0, 0, width, height).
    bool InsideBounds(const RECT& rect) const;
    // Copies rect from the same place in source: whole rows when both images
    // select all their bytes, else the selected bytes pixel by pixel.
    void CopyPixels(const CImageBaseClass& source, const RECT& rect);
    // One band of CopyInBands.
    static int CopyBandKernel(CStripJob* job);

    uint8_t* m_pPixels;
    uint16_t m_nChannels;
    uint16_t m_nFirstChannel;
    ImageLayout m_layout;
    uint16_t m_nChannelCount;
    int32_t m_bOwnsPixels;
    int32_t m_bBlank;
    RECT m_rcBounds;
    uint8_t* m_pPixelValue;
};

// Sets `rows` rows of `rowBytes` bytes each to zero; planes of a megabyte or
// more in bands of rows on every worker slot, so that the writes and the
// first touches of fresh pages do not all fall on the calling thread.
void ZeroInBands(uint8_t* bytes, uint32_t rows, size_t rowBytes);
