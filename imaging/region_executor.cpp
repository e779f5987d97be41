#include "imaging/region_executor.h"

namespace {

// Job fields are 16-bit: a size that would be negative (a tile column that
// lies wholly outside the region) is 0, so a kernel loops zero times.
uint16_t To16(int32_t value) {
    if (value < 0) return 0;
    if (value > 65535) return 65535;
    return static_cast<uint16_t>(value);
}

int32_t Min(int32_t a, int32_t b) { return a < b ? a : b; }
int32_t Max(int32_t a, int32_t b) { return a > b ? a : b; }

}  // namespace

// ---------------------------------------------------------------------------
// CRegionExecutor

CRegionExecutor::CRegionExecutor(uint16_t threadCount)
    : CParallelExecutor(threadCount),
      m_nFrameWidth(1),
      m_nFrameHeight(1),
      m_nLeft(0),
      m_nTop(0),
      m_nRight(1),
      m_nBottom(1),
      m_nRegionWidth(0),
      m_nRegionHeight(0),
      m_nCenterX(0),
      m_nCenterY(0),
      m_bClampMargins(0) {}

void CRegionExecutor::SetFrame(const SIZE* size, RECT* rect) {
    if (!size || size->cx < 1 || size->cy < 1) return;
    m_nFrameWidth = size->cx;
    m_nFrameHeight = size->cy;
    if (!rect) {
        m_nLeft = 0;
        m_nTop = 0;
        m_nRight = m_nFrameWidth - 1;
        m_nBottom = m_nFrameHeight - 1;
        return;
    }
    // The caller sees its rectangle normalised.
    if (rect->right < rect->left) {
        const int32_t t = rect->left;
        rect->left = rect->right;
        rect->right = t;
    }
    if (rect->bottom < rect->top) {
        const int32_t t = rect->top;
        rect->top = rect->bottom;
        rect->bottom = t;
    }
    m_nLeft = Max(rect->left, 0);
    m_nTop = Max(rect->top, 0);
    m_nRight = Min(rect->right, m_nFrameWidth - 1);
    m_nBottom = Min(rect->bottom, m_nFrameHeight - 1);
}

void CRegionExecutor::RegionExtents() {
    // A region that misses the frame has no pixels rather than a negative size.
    m_nRegionWidth = Max(m_nRight - m_nLeft + 1, 0);
    m_nRegionHeight = Max(m_nBottom - m_nTop + 1, 0);
    m_nCenterX = (m_nLeft + m_nRight) / 2;
    m_nCenterY = (m_nTop + m_nBottom) / 2;
}

void CRegionExecutor::Layout() {
    RegionExtents();
    CParallelExecutor::Layout();
}

// ---------------------------------------------------------------------------
// CRowStripExecutor

CRowStripExecutor::CRowStripExecutor(uint16_t threadCount)
    : CRegionExecutor(threadCount),
      m_nRowsSmall(0),
      m_nRowsBig(0),
      m_nRowsRemainder(0),
      m_nBandsPerSlot(1),
      m_nBands(0) {}

uint16_t CRowStripExecutor::MaxThreads() {
    // Asked before Layout, so the height comes from the region itself.
    return To16(m_nBottom - m_nTop + 1);
}

uint16_t CRowStripExecutor::JobCount() { return To16(m_nBands); }

void CRowStripExecutor::Layout() {
    RegionExtents();
    // The slots have already been limited to MaxThreads; several bands per
    // slot are limited the same way.
    int32_t n = m_nThreads;
    if (m_nBandsPerSlot > 1) n = Max(Min(n * m_nBandsPerSlot, int32_t(MaxThreads())), n);
    m_nBands = n;
    m_nRowsSmall = m_nRegionHeight / n;
    m_nRowsBig = m_nRowsSmall + 1;
    m_nRowsRemainder = m_nRegionHeight % n;
    CParallelExecutor::Layout();
}

int CRowStripExecutor::PrepareJob(uint16_t jobNumber) {
    if (!CParallelExecutor::PrepareJob(jobNumber)) return 0;
    if (jobNumber < 1 || jobNumber > m_nJobs) return 0;
    CStripJob& job = *m_ppJobs[jobNumber - 1];
    const int32_t k = jobNumber;
    const int32_t offset = (k - 1) * m_nRowsBig - Max(k - m_nRowsRemainder - 1, 0);
    const int32_t rows = k <= m_nRowsRemainder ? m_nRowsBig : m_nRowsSmall;

    job.x = m_nLeft;
    job.y = m_nTop + offset;
    job.width = To16(m_nRegionWidth);
    job.height = To16(rows);
    if (!m_bClampMargins) {
        job.leftMargin = To16(m_nLeft);
        job.rightMargin = To16(m_nFrameWidth - m_nRight - 1);
        job.topMargin = To16(job.y);
        job.bottomMargin = To16(m_nFrameHeight - rows - job.y);
    } else {
        // Only the seams between bands have context; the outer edges of the
        // region read as the frame's edges.
        job.leftMargin = 0;
        job.rightMargin = 0;
        job.topMargin = k == 1 ? 0 : To16(job.y);
        job.bottomMargin = k == m_nBands ? 0 : To16(m_nFrameHeight - rows - job.y);
    }
    job.tilesAcross = 1;
    job.tileRows = 1;
    job.firstTileWidth = job.lastTileWidth = job.width;
    job.firstTileHeight = job.lastTileHeight = job.height;
    job.ready = 1;
    return 1;
}

// ---------------------------------------------------------------------------
// CTileExecutor

CTileExecutor::CTileExecutor(uint16_t threadCount)
    : CRegionExecutor(threadCount),
      m_nTileWidth(0),
      m_nTileHeight(0),
      m_nCursorX(0),
      m_nCursorY(0),
      m_nColumns(0),
      m_nRows(0),
      m_nTiles(0),
      m_bBandMode(0),
      m_nBandTilesAcross(0),
      m_nBandRowsSmall(0),
      m_nBandRowsBig(0),
      m_nBandRemainder(0),
      m_nGridLeft(0) {}

void CTileExecutor::SetTileSize(int32_t width, int32_t height) {
    m_nTileWidth = width;
    m_nTileHeight = height;
}

uint16_t CTileExecutor::MaxThreads() {
    if (m_nTileWidth < 1 || m_nTileHeight < 1) return 0;
    const int64_t bound = int64_t(m_nFrameHeight / m_nTileHeight + 2) *
                          int64_t(m_nFrameWidth / m_nTileWidth + 2);
    // Saturated, not wrapped: a large bound must not turn into a small limit.
    return bound > 65535 ? uint16_t(65535) : static_cast<uint16_t>(bound);
}

uint16_t CTileExecutor::JobCount() {
    if (m_bBandMode) return m_nThreads;
    // More single tiles than job numbers can count: refuse rather than drop some.
    return m_nTiles > 65535 ? uint16_t(0) : static_cast<uint16_t>(m_nTiles);
}

// Tiles across one side of the grid and the grid's first edge, for a side of
// the region from `first` to `first + extent - 1` with centre `centre`.
static void GridSide(int32_t tile, int32_t extent, int32_t first, int32_t centre,
                     int32_t* count, int32_t* edge) {
    if (tile < extent) {
        int32_t n = (extent + tile - 1) / tile;
        if (n % 2 == 0) ++n;
        *count = n;
        // With an even tile and a side of exactly n tiles the rounded-down
        // centre leaves the side's last column (or row) outside every tile of
        // this level; it keeps the coarser level's value until a finer grid
        // covers it. The grid stays where this formula puts it: moving it
        // would change the frames of many common sizes.
        *edge = centre - tile * (n / 2) - tile / 2;
    } else {
        // One tile, anchored at the region's start rather than centred.
        *count = 1;
        *edge = first;
    }
}

void CTileExecutor::Layout() {
    RegionExtents();
    m_nColumns = m_nRows = m_nTiles = 0;
    m_bBandMode = 0;
    m_nBandTilesAcross = m_nBandRowsSmall = m_nBandRowsBig = m_nBandRemainder = 0;
    m_nCursorX = m_nGridLeft = m_nLeft;
    m_nCursorY = m_nTop;
    // Without a tile size there is no grid: JobCount is 0 and Run fails.
    if (m_nTileWidth < 1 || m_nTileHeight < 1) return;

    GridSide(m_nTileWidth, m_nRegionWidth, m_nLeft, m_nCenterX, &m_nColumns, &m_nCursorX);
    GridSide(m_nTileHeight, m_nRegionHeight, m_nTop, m_nCenterY, &m_nRows, &m_nCursorY);
    m_nGridLeft = m_nCursorX;
    m_nTiles = m_nColumns * m_nRows;

    const int32_t n = m_nThreads;
    if (m_nRows >= 2 * n) {
        m_bBandMode = 1;
        m_nBandTilesAcross = m_nColumns;
        m_nBandRowsSmall = m_nRows / n;
        m_nBandRowsBig = m_nBandRowsSmall + 1;
        m_nBandRemainder = m_nRows % n;
    }
    CParallelExecutor::Layout();
}

int CTileExecutor::PrepareJob(uint16_t jobNumber) {
    if (!CParallelExecutor::PrepareJob(jobNumber)) return 0;
    if (jobNumber < 1 || jobNumber > m_nJobs) return 0;
    CStripJob& job = *m_ppJobs[jobNumber - 1];
    const int32_t tw = m_nTileWidth;
    const int32_t th = m_nTileHeight;

    // The tile at the cursor, clipped to the region.
    const int32_t cx0 = Max(m_nLeft, m_nCursorX);
    const int32_t cy0 = Max(m_nTop, m_nCursorY);
    const int32_t cx1 = Min(m_nCursorX + tw - 1, m_nRight);
    const int32_t cy1 = Min(m_nCursorY + th - 1, m_nBottom);

    job.x = cx0;
    job.y = cy0;
    job.leftMargin = To16(cx0);
    job.topMargin = To16(cy0);

    if (!m_bBandMode) {
        job.width = job.firstTileWidth = job.lastTileWidth = To16(cx1 - cx0 + 1);
        job.height = job.firstTileHeight = job.lastTileHeight = To16(cy1 - cy0 + 1);
        job.rightMargin = To16(m_nFrameWidth - cx1 - 1);
        job.bottomMargin = To16(m_nFrameHeight - cy1 - 1);
        job.tilesAcross = 1;
        job.tileRows = 1;
        // Along the grid row; after its last tile, down to the next row.
        if (jobNumber % m_nColumns == 0) {
            m_nCursorX = m_nGridLeft;
            m_nCursorY += th;
        } else {
            m_nCursorX += tw;
        }
    } else {
        const int32_t across = m_nBandTilesAcross;
        const int32_t rows = jobNumber <= m_nBandRemainder ? m_nBandRowsBig : m_nBandRowsSmall;
        const int32_t lastX = m_nCursorX + (across - 1) * tw;
        const int32_t lastY = m_nCursorY + (rows - 1) * th;
        const int32_t lastBottom = Min(lastY + th - 1, m_nBottom);
        job.tilesAcross = To16(across);
        job.tileRows = To16(rows);
        job.width = To16(tw);
        job.height = To16(th);
        job.firstTileWidth = To16(cx1 - cx0 + 1);
        job.firstTileHeight = To16(cy1 - cy0 + 1);
        job.lastTileWidth = To16(Min(lastX + tw - 1, m_nRight) - lastX + 1);
        job.lastTileHeight = To16(lastBottom - lastY + 1);
        job.rightMargin = 0;
        job.bottomMargin = To16(m_nFrameHeight - lastBottom - 1);
        m_nCursorY += rows * th;
    }
    job.ready = 1;
    return 1;
}
