// A sliding-window box filter over the selected 8-bit channels of an image,
// carried by a row-band job, with integer sums and clamp-to-edge borders.
// Each job copies everything it will read from outside its own rows (and
// the border pixels of its own rows) while it is prepared, so a kernel may
// write the filtered values back into the image it reads.
#pragma once
#include <cstdint>
#include "imaging/image.h"
#include "imaging/min_rows_executor.h"
#include "imaging/parallel_executor.h"

struct CBoxFilterJob : public CStripJob {
    explicit CBoxFilterJob(std::mutex* executorMutex);
    ~CBoxFilterJob() override;

    CBoxFilterJob(const CBoxFilterJob&) = delete;
    CBoxFilterJob& operator=(const CBoxFilterJob&) = delete;

    // Loads the window for this job's rectangle and margins from the source;
    // the window is windowWidth × windowHeight, both odd and not both 1.
    // False on a bad source or window, on memory exhaustion, and when the job
    // was already prepared (its buffers are then released).
    bool Prepare(CImageBaseClass* source, int32_t windowWidth, int32_t windowHeight);
    // Window sums for the first pixel of a row.
    void FirstSum();
    // Slides the window one pixel to the right.
    void NextSum() {
        uint32_t* sums = m_pColumn->sums;
        m_pColumn = m_pColumn->next;
        if (m_nChannels == 3) {
            // The plate's case, kept in registers.
            uint32_t s0 = 0, s1 = 0, s2 = 0;
            RowNode* row = m_pOldest;
            for (int32_t i = 0; i < m_nWindowHeight; ++i) {
                const uint8_t* cursor = row->cursor;
                s0 += cursor[0];
                s1 += cursor[1];
                s2 += cursor[2];
                row->cursor = row->cursor + 3;
                row = row->next;
            }
            m_pTotals[0] = m_pTotals[0] - sums[0] + s0;
            m_pTotals[1] = m_pTotals[1] - sums[1] + s1;
            m_pTotals[2] = m_pTotals[2] - sums[2] + s2;
            sums[0] = s0;
            sums[1] = s1;
            sums[2] = s2;
            return;
        }
        NextSumAnyChannels(sums);
    }
    // The window mean of a channel, rounded half up.
    int Mean(uint16_t channel) const {
        return static_cast<int>(m_pTotals[channel] * m_dScale + 0.5);
    }
    // Moves the window one row down; rowStart is the source address of the
    // next output row's first pixel. False when the job has no more rows.
    bool NextRow(const uint8_t* rowStart);

    // The window means of the current row's pixels first … first + count − 1
    // (job columns), each rounded half up exactly as Mean gives it, with
    // m_nChannels bytes per pixel; the pointer stays valid until the next
    // call. Reads the window rows directly, so the cost is independent of the
    // pixels left out, and leaves the FirstSum / NextSum walk where it was.
    const uint8_t* RowMeans(uint16_t first, uint16_t count);

    struct RowNode {
        uint8_t* cursor;
        uint8_t* start;
        RowNode* next;
    };
    struct ColumnNode {
        uint32_t* sums;   // one per channel
        ColumnNode* next;
    };

    int32_t m_bWholePixels;
    CImageBaseClass* m_pSource;
    uint8_t* m_pRing;
    uint8_t* m_pLeftBorder;
    uint8_t* m_pRightBorder;
    uint8_t* m_pBelow;
    const uint8_t* m_pLeftBorderRead;
    const uint8_t* m_pRightBorderRead;
    uint32_t m_nRowBytes;   // wide enough for three channels of a 65535-pixel row
    int32_t m_nWindowWidth;
    int32_t m_nWindowHeight;
    uint16_t m_nHalfWidth;
    uint16_t m_nHalfHeight;
    uint16_t m_nRowsFromSource;
    uint16_t m_nRowsFromBelow;
    uint16_t m_nRowsToAdvance;
    uint16_t m_nRowsAdvanced;
    uint16_t m_nChannels;
    RowNode* m_pRows;
    RowNode* m_pOldest;
    RowNode* m_pMiddle;
    RowNode* m_pNewest;
    ColumnNode* m_pColumns;
    ColumnNode* m_pColumn;
    uint32_t* m_pTotals;
    double m_dScale;
    ImageLayout m_layout;
    int32_t m_bPrepared;
    uint32_t* m_pColumnSums;   // storage behind the column nodes' sums
    // RowMeans: the window rows oldest first, the column sums of a whole
    // extended row (16-bit when no window sum can exceed it) and the means.
    const uint8_t** m_ppWindowRows;
    uint16_t* m_pNarrowSums;
    uint32_t* m_pWideSums;
    uint8_t* m_pMeans;

private:
    // Every window sum fits 16 bits (a window of at most 257 pixels).
    bool NarrowSums() const {
        return static_cast<uint64_t>(m_nWindowWidth) * static_cast<uint64_t>(m_nWindowHeight) * 255u <=
               UINT16_MAX;
    }
    // Sums of the column under the row cursors, which move one pixel on.
    void SumColumn(uint32_t* sums);
    void NextSumAnyChannels(uint32_t* sums);
    void FreeBuffers();
    // Copies the source row at row, with hw border pixels on each side, into
    // the extended row dst.
    void LoadExtendedRow(uint8_t* dst, const uint8_t* row) const;
    // Copies the job's width pixels of a source row to dst.
    void CopyPixels(uint8_t* dst, const uint8_t* row) const;
    // Border pixels of a row: count pixels at distances min(margin, j) in the
    // direction step (−pixelStep to the left, +pixelStep to the right) from
    // edge, written in left-to-right order.
    void CopyBorder(uint8_t* dst, const uint8_t* edge, int32_t step, uint16_t margin,
                    bool leftSide) const;
    // Source address of the job's row v (may lie above or below the job),
    // with rows beyond the job's edges limited by its margins.
    const uint8_t* SourceRow(const uint8_t* first, int32_t v) const;
};

class CBoxFilterExecutor : public CMinRowsStripExecutor {
public:
    explicit CBoxFilterExecutor(uint16_t threadCount);

    // Stores the image the jobs filter; a null image is ignored.
    void SetSource(CImageBaseClass* source) {
        if (source) m_pSource = source;
    }

protected:
    int PrepareJob(uint16_t jobNumber) override;
    CStripJob* NewJob() override;

    CImageBaseClass* m_pSource;
};
