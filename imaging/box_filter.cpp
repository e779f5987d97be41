/*
 * Averages the pixels under an odd-sized rectangle around each pixel of a job. Prepare checks the
 * geometry, fills a ring of extended rows (the job's width plus half a window on both sides) and
 * saves the outside pixels that later rows will need. The caller then works downwards: it takes
 * the means of the current row, either through FirstSum, Mean and NextSum or through RowMeans, and
 * calls NextRow before the next one. Both ways read the same ring and round alike. The executor
 * creates the jobs and marks one ready once its Prepare has succeeded.
 */
#include "imaging/box_filter.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

CBoxFilterJob::CBoxFilterJob(std::mutex* executorMutex)
    : CStripJob(executorMutex),
      m_bWholePixels(0),
      m_pSource(nullptr),
      m_pRing(nullptr),
      m_pLeftBorder(nullptr),
      m_pRightBorder(nullptr),
      m_pBelow(nullptr),
      m_pLeftBorderRead(nullptr),
      m_pRightBorderRead(nullptr),
      m_nRowBytes(0),
      m_nWindowWidth(0),
      m_nWindowHeight(0),
      m_nHalfWidth(0),
      m_nHalfHeight(0),
      m_nRowsFromSource(0),
      m_nRowsFromBelow(0),
      m_nRowsToAdvance(0),
      m_nRowsAdvanced(0),
      m_nChannels(0),
      m_pRows(nullptr),
      m_pOldest(nullptr),
      m_pMiddle(nullptr),
      m_pNewest(nullptr),
      m_pColumns(nullptr),
      m_pColumn(nullptr),
      m_pTotals(nullptr),
      m_dScale(0.0),
      m_layout{0, 0, 0, 1},
      m_bPrepared(0),
      m_pColumnSums(nullptr),
      m_ppWindowRows(nullptr),
      m_pNarrowSums(nullptr),
      m_pWideSums(nullptr),
      m_pMeans(nullptr) {}

CBoxFilterJob::~CBoxFilterJob() { FreeBuffers(); }

// Runs from the destructor, after a failed allocation and on a repeated Prepare, so it must cope
// with a half-filled job: delete[] accepts null, and the pointers are nulled so that a second run
// frees nothing twice. The read, row and column pointers point into these buffers and are cleared
// with them.
void CBoxFilterJob::FreeBuffers() {
    delete[] m_pRing;
    delete[] m_pLeftBorder;
    delete[] m_pRightBorder;
    delete[] m_pBelow;
    delete[] m_pRows;
    delete[] m_pColumns;
    delete[] m_pColumnSums;
    delete[] m_ppWindowRows;
    delete[] m_pNarrowSums;
    delete[] m_pWideSums;
    delete[] m_pMeans;
    delete[] m_pTotals;
    m_pRing = m_pLeftBorder = m_pRightBorder = m_pBelow = nullptr;
    m_pLeftBorderRead = m_pRightBorderRead = nullptr;
    m_pRows = m_pOldest = m_pMiddle = m_pNewest = nullptr;
    m_pColumns = m_pColumn = nullptr;
    m_pColumnSums = nullptr;
    m_ppWindowRows = nullptr;
    m_pNarrowSums = nullptr;
    m_pWideSums = nullptr;
    m_pMeans = nullptr;
    m_pTotals = nullptr;
    m_bPrepared = 0;
}

// Maps a row of the window to a row that may be read: past the margin the outermost permitted row
// repeats. With a top margin of 1, v = −3 gives row −1; with a margin of 0 it gives row 0, the
// job's own first row.
const uint8_t* CBoxFilterJob::SourceRow(const uint8_t* first, int32_t v) const {
    const int32_t last = static_cast<int32_t>(height) - 1;
    int32_t row = v;
    if (v < 0)
        row = -std::min<int32_t>(topMargin, -v);
    else if (v > last)
        row = last + std::min<int32_t>(bottomMargin, v - last);
    return first + static_cast<std::ptrdiff_t>(row) * m_layout.stride;
}

void CBoxFilterJob::CopyPixels(uint8_t* dst, const uint8_t* row) const {
    // The selected pixels then lie side by side, so one copy takes the row; otherwise the loop
    // picks m_nChannels bytes and steps on by pixelStep.
    if (m_bWholePixels) {
        std::memcpy(dst, row, static_cast<size_t>(width) * m_nChannels);
        return;
    }
    for (uint16_t i = 0; i < width; ++i) {
        std::memcpy(dst, row, m_nChannels);
        dst += m_nChannels;
        row += m_layout.pixelStep;
    }
}

void CBoxFilterJob::CopyBorder(uint8_t* dst, const uint8_t* edge, int32_t step, uint16_t margin,
                               bool leftSide) const {
    // Left side: positions 0 … hw − 1 hold distances hw … 1; right side:
    // distances 1 … hw. A distance beyond the margin repeats the pixel at
    // the margin.
    for (uint16_t pos = 0; pos < m_nHalfWidth; ++pos) {
        // With hw = 3 and a left margin of 2 the distances 3, 2, 1 become 2, 2, 1; with a margin
        // of 0 the edge pixel itself fills the border.
        const int32_t j = leftSide ? m_nHalfWidth - pos : pos + 1;
        const uint8_t* src = edge + static_cast<std::ptrdiff_t>(std::min<int32_t>(margin, j)) * step;
        std::memcpy(dst, src, m_nChannels);
        dst += m_nChannels;
    }
}

// The three parts are packed without gaps. A width of 100 with hw = 2 and three channels gives 6 +
// 300 + 6 bytes, which is m_nRowBytes.
void CBoxFilterJob::LoadExtendedRow(uint8_t* dst, const uint8_t* row) const {
    const size_t border = static_cast<size_t>(m_nHalfWidth) * m_nChannels;
    const uint8_t* last = row + static_cast<std::ptrdiff_t>(width - 1) * m_layout.pixelStep;
    CopyBorder(dst, row, -m_layout.pixelStep, leftMargin, true);
    CopyPixels(dst + border, row);
    CopyBorder(dst + border + static_cast<size_t>(width) * m_nChannels, last, m_layout.pixelStep,
               rightMargin, false);
}

bool CBoxFilterJob::Prepare(CImageBaseClass* source, int32_t windowWidth, int32_t windowHeight) {
    if (m_bPrepared) {
        FreeBuffers();
        return false;
    }
    if (!source || !source->Pixels()) return false;
    m_layout = source->GetLayout();
    // Pixels are copied as m_nChannels consecutive bytes, so the selected channels must be
    // adjacent in memory.
    if (m_layout.channelStep != 1) return false;
    if (windowWidth <= 0 || windowHeight <= 0 || windowWidth > 65535 || windowHeight > 65535 ||
        !(windowWidth & 1) || !(windowHeight & 1) || (windowWidth == 1 && windowHeight == 1))
        return false;
    if (width == 0 || height == 0 || source->ChannelCount() == 0) return false;

    const int32_t hw = windowWidth / 2;
    const int32_t hh = windowHeight / 2;
    // Everything the window reaches, margins included, must lie in the image.
    const int32_t reachLeft = x - std::min<int32_t>(leftMargin, hw);
    // The smaller of margin and half-width counts, since a margin wider than the half-window is
    // not read in full. With x = 100, width = 50, a right margin of 8 and hw = 2, the last column
    // read is 151.
    const int32_t reachRight = x + width - 1 + std::min<int32_t>(rightMargin, hw);
    const int32_t reachTop = y - std::min<int32_t>(topMargin, hh);
    const int32_t reachBottom = y + height - 1 + std::min<int32_t>(bottomMargin, hh);
    if (reachLeft < 0 || reachTop < 0 || reachRight >= source->Width() ||
        reachBottom >= source->Height())
        return false;

    m_pSource = source;
    m_nWindowWidth = windowWidth;
    m_nWindowHeight = windowHeight;
    m_nHalfWidth = static_cast<uint16_t>(hw);
    m_nHalfHeight = static_cast<uint16_t>(hh);
    m_dScale = 1.0 / (static_cast<double>(windowWidth) * windowHeight);
    m_nChannels = source->ChannelCount();
    m_bWholePixels = source->Channels() == m_nChannels;
    // Formed in 64 bits and then tested, because 65535 channels times 131069 pixels would not fit
    // in 32.
    const uint64_t rowBytes = static_cast<uint64_t>(m_nChannels) * (width + 2 * static_cast<uint64_t>(hw));
    if (rowBytes > UINT32_MAX) return false;
    m_nRowBytes = static_cast<uint32_t>(rowBytes);
    const int32_t h = height;
    // The rows still to enter the window number h − 1: first those inside the job, then those
    // below it. With h = 10 and hh = 2, 7 come from the source and 2 from m_pBelow; with h = 2 and
    // hh = 3, none come from the source and 1 from m_pBelow.
    m_nRowsFromSource = static_cast<uint16_t>(std::max(0, h - hh - 1));
    m_nRowsFromBelow = static_cast<uint16_t>(std::max(0, std::min(hh, h - 1)));
    m_nRowsToAdvance = static_cast<uint16_t>(m_nRowsFromSource + m_nRowsFromBelow);
    m_nRowsAdvanced = 0;

    const size_t borderBytes = static_cast<size_t>(m_nChannels) * hw;
    m_pRing = new (std::nothrow) uint8_t[static_cast<size_t>(windowHeight) * m_nRowBytes];
    if (m_nRowsFromBelow)
        m_pBelow = new (std::nothrow) uint8_t[static_cast<size_t>(m_nRowsFromBelow) * m_nRowBytes];
    if (m_nRowsFromSource && borderBytes) {
        m_pLeftBorder = new (std::nothrow) uint8_t[m_nRowsFromSource * borderBytes];
        m_pRightBorder = new (std::nothrow) uint8_t[m_nRowsFromSource * borderBytes];
    }
    m_pRows = new (std::nothrow) RowNode[windowHeight];
    m_pColumns = new (std::nothrow) ColumnNode[windowWidth];
    m_pColumnSums = new (std::nothrow) uint32_t[static_cast<size_t>(windowWidth) * m_nChannels];
    m_pTotals = new (std::nothrow) uint32_t[m_nChannels];
    m_ppWindowRows = new (std::nothrow) const uint8_t*[windowHeight];
    if (NarrowSums())
        m_pNarrowSums = new (std::nothrow) uint16_t[m_nRowBytes];
    else
        m_pWideSums = new (std::nothrow) uint32_t[m_nRowBytes];
    m_pMeans = new (std::nothrow) uint8_t[static_cast<size_t>(width) * m_nChannels];
    // The tests repeat the conditions of the allocations, because a null border or below buffer is
    // normal when there is nothing to store in it.
    if (!m_pRing || (m_nRowsFromBelow && !m_pBelow) ||
        (m_nRowsFromSource && borderBytes && (!m_pLeftBorder || !m_pRightBorder)) || !m_pRows ||
        !m_pColumns || !m_pColumnSums || !m_pTotals || !m_ppWindowRows ||
        (!m_pNarrowSums && !m_pWideSums) || !m_pMeans) {
        FreeBuffers();
        return false;
    }

    // The window for the first output row: rows −hh … hh of the job. When
    // the job is lower than hh + 1 rows, the rows past its bottom repeat as
    // the bottom margin allows, like the rows above it.
    const uint8_t* first = source->PixelAddress(x, y);
    for (int32_t v = -hh; v <= hh; ++v)
        LoadExtendedRow(m_pRing + static_cast<size_t>(hh + v) * m_nRowBytes, SourceRow(first, v));

    // Border pixels of the rows NextRow loads from the source (rows hh + 1
    // onward), taken now because neighbouring columns may be written later.
    for (uint16_t r = 0; r < m_nRowsFromSource; ++r) {
        const uint8_t* row = SourceRow(first, hh + 1 + r);
        const uint8_t* last = row + static_cast<std::ptrdiff_t>(width - 1) * m_layout.pixelStep;
        CopyBorder(m_pLeftBorder + r * borderBytes, row, -m_layout.pixelStep, leftMargin, true);
        CopyBorder(m_pRightBorder + r * borderBytes, last, m_layout.pixelStep, rightMargin, false);
    }

    // Rows that enter the window after the source rows are used up: those
    // below the job, which another job may be rewriting meanwhile.
    const int32_t below = std::max(h - 1, hh);
    // Counting starts after the last row of the job or of the first window, whichever is lower
    // down. With h = 10 and hh = 2 these are rows 10 and 11; with h = 2 and hh = 3 it is row 4, as
    // row 3 is in the window from the start.
    for (uint16_t l = 1; l <= m_nRowsFromBelow; ++l)
        LoadExtendedRow(m_pBelow + static_cast<size_t>(l - 1) * m_nRowBytes, SourceRow(first, below + l));

    // NextRow takes the saved borders in the order they were written, one per source row, by
    // moving these two pointers on.
    m_pLeftBorderRead = m_pLeftBorder;
    m_pRightBorderRead = m_pRightBorder;

    for (int32_t i = 0; i < windowHeight; ++i) {
        m_pRows[i].start = m_pRing + static_cast<size_t>(i) * m_nRowBytes;
        m_pRows[i].cursor = m_pRows[i].start;
        // The last node leads back to the first, so moving down a row turns the ring instead of
        // shifting rows. A window one row high has a single node that points to itself.
        m_pRows[i].next = &m_pRows[(i + 1) % windowHeight];
    }
    m_pOldest = &m_pRows[0];
    m_pMiddle = &m_pRows[hh];
    m_pNewest = &m_pRows[windowHeight - 1];

    for (int32_t i = 0; i < windowWidth; ++i) {
        m_pColumns[i].sums = m_pColumnSums + static_cast<size_t>(i) * m_nChannels;
        m_pColumns[i].next = &m_pColumns[(i + 1) % windowWidth];
    }
    m_pColumn = m_pColumns;

    m_bPrepared = 1;
    return true;
}

// Consecutive calls yield consecutive columns, because the row cursors are left one pixel further
// right.
void CBoxFilterJob::SumColumn(uint32_t* sums) {
    const uint16_t channels = m_nChannels;
    for (uint16_t k = 0; k < channels; ++k) sums[k] = 0;
    RowNode* row = m_pOldest;
    for (int32_t i = 0; i < m_nWindowHeight; ++i) {
        const uint8_t* cursor = row->cursor;
        for (uint16_t k = 0; k < channels; ++k) sums[k] += cursor[k];
        row->cursor += channels;
        row = row->next;
    }
}

// Needs the cursors at the row starts and m_pColumn at the first node, as Prepare and NextRow
// leave them. The loop visits as many nodes as the ring has, so m_pColumn ends where it began, on
// the leftmost column, which is the one NextSum replaces first.
void CBoxFilterJob::FirstSum() {
    uint32_t* totals = m_pTotals;
    for (uint16_t k = 0; k < m_nChannels; ++k) totals[k] = 0;
    for (int32_t c = 0; c < m_nWindowWidth; ++c) {
        uint32_t* sums = m_pColumn->sums;
        SumColumn(sums);
        for (uint16_t k = 0; k < m_nChannels; ++k) totals[k] += sums[k];
        m_pColumn = m_pColumn->next;
    }
}

void CBoxFilterJob::NextSumAnyChannels(uint32_t* sums) {
    uint32_t* totals = m_pTotals;
    // sums still holds the column that leaves the window, so it must be subtracted before
    // SumColumn overwrites it with the one that enters. Integer totals do not drift, however long
    // the row is.
    for (uint16_t k = 0; k < m_nChannels; ++k) totals[k] -= sums[k];
    SumColumn(sums);
    for (uint16_t k = 0; k < m_nChannels; ++k) totals[k] += sums[k];
}

bool CBoxFilterJob::NextRow(const uint8_t* rowStart) {
    if (m_nRowsAdvanced >= m_nRowsToAdvance) return false;
    // The row that was oldest leaves the window and its buffer becomes the newest. With three rows
    // in slots 0, 1, 2 the order changes to 1, 2, 0.
    m_pOldest = m_pOldest->next;
    m_pMiddle = m_pMiddle->next;
    m_pNewest = m_pNewest->next;
    // The column sums and totals still belong to the previous row, so FirstSum has to run before
    // Mean or NextSum is used again; RowMeans needs no such call.
    for (int32_t i = 0; i < m_nWindowHeight; ++i) m_pRows[i].cursor = m_pRows[i].start;
    m_pColumn = m_pColumns;
    const uint16_t b = ++m_nRowsAdvanced;

    uint8_t* newest = m_pNewest->start;
    if (b > m_nRowsFromSource) {
        // b counts from 1, so with 7 source rows b = 8 takes entry 0 of m_pBelow. These rows
        // already have their borders and are copied whole.
        std::memcpy(newest, m_pBelow + static_cast<size_t>(b - m_nRowsFromSource - 1) * m_nRowBytes,
                    m_nRowBytes);
        return true;
    }
    const size_t border = static_cast<size_t>(m_nHalfWidth) * m_nChannels;
    // The entering row lies hh below the next output row and is read from the live image. A kernel
    // that writes in place must therefore work downwards and leave the rows below its current one
    // untouched.
    CopyPixels(newest + border, rowStart + static_cast<std::ptrdiff_t>(m_nHalfHeight) * m_layout.stride);
    if (border) {
        std::memcpy(newest, m_pLeftBorderRead, border);
        std::memcpy(newest + border + static_cast<size_t>(width) * m_nChannels, m_pRightBorderRead, border);
        m_pLeftBorderRead += border;
        m_pRightBorderRead += border;
    }
    return true;
}

namespace {

// Sums over the window rows of the bytes begin … end − 1 of the extended
// rows. Integer sums, so any order gives the same result.
template <class Sum>
void ColumnSums(const uint8_t* const* rows, int32_t rowCount, size_t begin, size_t end, Sum* sums) {
    size_t i = begin;
#if defined(__SSE2__)
    // Sixteen bytes at a time, widened with zeros. The 16-bit lanes cannot overflow, because
    // RowMeans picks this type when NarrowSums holds.
    if constexpr (sizeof(Sum) == 2) {
        const __m128i zero = _mm_setzero_si128();
        for (; i + 16 <= end; i += 16) {
            __m128i lo = zero, hi = zero;
            for (int32_t r = 0; r < rowCount; ++r) {
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[r] + i));
                lo = _mm_add_epi16(lo, _mm_unpacklo_epi8(v, zero));
                hi = _mm_add_epi16(hi, _mm_unpackhi_epi8(v, zero));
            }
            _mm_storeu_si128(reinterpret_cast<__m128i*>(sums + i), lo);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(sums + i + 8), hi);
        }
    }
#endif
    // Takes what is left of the range after the vector loop, or the whole range when the sums are
    // 32 bits wide or SSE2 is absent.
    for (; i < end; ++i) {
        uint32_t s = 0;
        for (int32_t r = 0; r < rowCount; ++r) s += rows[r][i];
        sums[i] = static_cast<Sum>(s);
    }
}

// The rounded means of the window totals that start at the column sums
// begin … end − 1: total = Σ of windowWidth sums `channels` apart, mean =
// trunc(total × scale + 0.5) as the job's Mean computes it.
template <class Sum>
void WindowMeans(const Sum* sums, size_t begin, size_t end, size_t channels, int32_t windowWidth,
                 double scale, uint8_t* means) {
    size_t i = begin;
#if defined(__SSE2__)
    if constexpr (sizeof(Sum) == 2) {
        const __m128i zero = _mm_setzero_si128();
        const __m128d scales = _mm_set1_pd(scale);
        const __m128d half = _mm_set1_pd(0.5);
        // Two totals at a time, as doubles, then truncated toward zero.
        auto round = [&](__m128i totals32) {
            const __m128d t = _mm_cvtepi32_pd(totals32);
            return _mm_cvttpd_epi32(_mm_add_pd(_mm_mul_pd(t, scales), half));
        };
        // Eight totals at once; stepping by `channels` keeps each lane on its own channel. The
        // 16-bit additions are exact up to the limit of NarrowSums: 257 × 255 = 65535.
        for (; i + 8 <= end; i += 8) {
            const Sum* at = sums + i;
            __m128i total = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
            for (int32_t j = 1; j < windowWidth; ++j)
                total = _mm_add_epi16(
                    total, _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + static_cast<size_t>(j) * channels)));
            // Widening with zeros keeps totals above 32767 positive for the signed conversion to
            // double. That conversion reads the low two lanes, so 0x4E swaps the halves to bring
            // down the other two.
            const __m128i lo = _mm_unpacklo_epi16(total, zero);
            const __m128i hi = _mm_unpackhi_epi16(total, zero);
            const __m128i m0 = _mm_unpacklo_epi64(round(lo), round(_mm_shuffle_epi32(lo, 0x4E)));
            const __m128i m1 = _mm_unpacklo_epi64(round(hi), round(_mm_shuffle_epi32(hi, 0x4E)));
            // The means lie in 0 … 255, so the saturating packs leave them unchanged.
            const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(m0, m1), zero);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(means + (i - begin)), bytes);
        }
    }
#endif
    for (; i < end; ++i) {
        uint32_t total = 0;
        for (int32_t j = 0; j < windowWidth; ++j) total += sums[i + static_cast<size_t>(j) * channels];
        // In a 3 × 3 window a total of 1148 gives 127.56 + 0.5, cut to 128; 1147 gives 127.44 +
        // 0.5, cut to 127.
        means[i - begin] = static_cast<uint8_t>(static_cast<int>(total * scale + 0.5));
    }
}

}  // namespace

const uint8_t* CBoxFilterJob::RowMeans(uint16_t first, uint16_t count) {
    const RowNode* row = m_pOldest;
    for (int32_t i = 0; i < m_nWindowHeight; ++i, row = row->next) m_ppWindowRows[i] = row->start;
    const size_t channels = m_nChannels;
    // With three channels, a window 5 wide, first = 10 and count = 4, the column sums cover bytes
    // 30 … 53 and give 12 means. first + count must stay within the job's width, or the sums would
    // run past the extended row.
    const size_t begin = first * channels;
    const size_t outputs = count * channels;
    // Output pixel p spans the extended pixels p … p + ww − 1.
    const size_t sumsEnd = begin + outputs + static_cast<size_t>(m_nWindowWidth - 1) * channels;
    if (NarrowSums()) {
        ColumnSums(m_ppWindowRows, m_nWindowHeight, begin, sumsEnd, m_pNarrowSums);
        WindowMeans(m_pNarrowSums, begin, begin + outputs, channels, m_nWindowWidth, m_dScale, m_pMeans);
    } else {
        ColumnSums(m_ppWindowRows, m_nWindowHeight, begin, sumsEnd, m_pWideSums);
        WindowMeans(m_pWideSums, begin, begin + outputs, channels, m_nWindowWidth, m_dScale, m_pMeans);
    }
    return m_pMeans;
}

CBoxFilterExecutor::CBoxFilterExecutor(uint16_t threadCount)
    : CMinRowsStripExecutor(threadCount), m_pSource(nullptr) {}

int CBoxFilterExecutor::PrepareJob(uint16_t jobNumber) {
    if (!CMinRowsStripExecutor::PrepareJob(jobNumber)) return 0;
    // Job numbers start at 1. The cast relies on NewJob, which creates the jobs as CBoxFilterJob.
    CBoxFilterJob* job = static_cast<CBoxFilterJob*>(m_ppJobs[jobNumber - 1]);
    // Cleared before Prepare and set after it, so a job whose preparation failed stays marked as
    // not ready.
    job->ready = 0;
    if (!job->Prepare(m_pSource, m_nWindowWidth, m_nWindowHeight)) return 0;
    job->ready = 1;
    return 1;
}

CStripJob* CBoxFilterExecutor::NewJob() { return new (std::nothrow) CBoxFilterJob(m_hMutex); }
