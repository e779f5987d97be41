// Executors that cut a region of a frame into row bands or into a grid of
// tiles centred on the region. Regions are inclusive: right and bottom are
// the last column and row that belong to them.
#pragma once
#include "imaging/parallel_executor.h"
#include "platform/rect.h"

class CRegionExecutor : public CParallelExecutor {
public:
    explicit CRegionExecutor(uint16_t threadCount);

    // size: the frame's width and height; rect: an optional inclusive
    // region, normalised in place and clipped to the frame.
    void SetFrame(const SIZE* size, RECT* rect);
    void SetClampMargins(int clamp) { m_bClampMargins = clamp; }

    int32_t FrameWidth() const { return m_nFrameWidth; }
    int32_t FrameHeight() const { return m_nFrameHeight; }
    RECT Region() const { return RECT{m_nLeft, m_nTop, m_nRight, m_nBottom}; }

protected:
    void Layout() override;
    // Width, height and centre of the region; a region that misses the frame
    // gets width or height 0.
    void RegionExtents();

    int32_t m_nFrameWidth;
    int32_t m_nFrameHeight;
    int32_t m_nLeft;
    int32_t m_nTop;
    int32_t m_nRight;
    int32_t m_nBottom;
    int32_t m_nRegionWidth;
    int32_t m_nRegionHeight;
    int32_t m_nCenterX;
    int32_t m_nCenterY;
    int32_t m_bClampMargins;
};

// Bands of whole rows: one per worker slot, or several per slot for kernels
// whose bytes do not depend on where the bands are cut, so that slots that
// finish their bands early take over others and an uneven frame keeps every
// slot busy.
class CRowStripExecutor : public CRegionExecutor {
public:
    explicit CRowStripExecutor(uint16_t threadCount);

    // Bands per slot, 1 unless set; the bands stay no more than MaxThreads.
    void SetBandsPerSlot(uint16_t bands) { m_nBandsPerSlot = bands ? bands : 1; }

protected:
    int PrepareJob(uint16_t jobNumber) override;
    uint16_t MaxThreads() override;
    uint16_t JobCount() override;
    void Layout() override;

    int32_t m_nRowsSmall;
    int32_t m_nRowsBig;
    int32_t m_nRowsRemainder;
    int32_t m_nBandsPerSlot;
    int32_t m_nBands;   // bands of this run
};

// A grid of equal tiles centred on the region, handed out as single tiles
// or, when there are many tile rows, as bands of tile rows.
class CTileExecutor : public CRegionExecutor {
public:
    explicit CTileExecutor(uint16_t threadCount);
    void SetTileSize(int32_t width, int32_t height);

protected:
    int PrepareJob(uint16_t jobNumber) override;
    uint16_t MaxThreads() override;
    uint16_t JobCount() override;
    void Layout() override;

    int32_t m_nTileWidth;
    int32_t m_nTileHeight;
    int32_t m_nCursorX;
    int32_t m_nCursorY;
    int32_t m_nColumns;
    int32_t m_nRows;
    int32_t m_nTiles;
    int32_t m_bBandMode;
    int32_t m_nBandTilesAcross;
    int32_t m_nBandRowsSmall;
    int32_t m_nBandRowsBig;
    int32_t m_nBandRemainder;
    int32_t m_nGridLeft;   // the grid's left edge, where each grid row starts
};
