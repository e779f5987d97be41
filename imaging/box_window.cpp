/*
 * Averages floats under an odd-sized window, making the means of a row in two passes: sums down
 * the columns, then a running total along them. Init allocates a ring of rows and zeroes it,
 * RowMeans evaluates the rows now in the ring, and Advance turns it by one row. Advance moves
 * pointers and no data, so the new newest row has to be filled afterwards. RunningMeans does the
 * second pass and can take up to four rows of column sums together.
 */
#include "imaging/box_window.h"
#include <new>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

CBoxWindow::CBoxWindow()
    : m_pData(nullptr), m_pRowSums(nullptr), m_pRowMeans(nullptr), m_ppRows(nullptr), m_nSize(0), m_nRowLength(0), m_nWidth(0), m_nHeight(0),
      m_nHalfWidth(0), m_nHalfHeight(0), m_pRows(nullptr), m_pOldest(nullptr),
      m_pMiddle(nullptr), m_pNewest(nullptr), m_pColumns(nullptr), m_pColumn(nullptr),
      m_fTotal(0.0f), m_fScale(0.0f), m_bReady(0) {}

CBoxWindow::~CBoxWindow() { Free(); }

void CBoxWindow::Free() {
    delete[] m_pData;
    delete[] m_pRowSums;
    delete[] m_pRowMeans;
    delete[] m_ppRows;
    delete[] m_pRows;
    delete[] m_pColumns;
    m_pData = nullptr;
    m_pRowSums = m_pRowMeans = nullptr;
    m_ppRows = nullptr;
    m_pRows = nullptr;
    m_pColumns = nullptr;
    m_pOldest = m_pMiddle = m_pNewest = nullptr;
    m_pColumn = nullptr;
    m_nSize = 0;
    // After a failed Init this flag makes Advance do nothing and RowMeans return null.
    m_bReady = 0;
}

bool CBoxWindow::Init(int32_t windowWidth, int32_t windowHeight, int32_t rowLength) {
    // The old buffers go first, so a window can be set up again at another size, and a rejected
    // size leaves it empty.
    Free();
    if (windowWidth <= 0 || windowHeight <= 0) return false;
    if (windowWidth % 2 == 0 || windowHeight % 2 == 0) return false;
    if (windowWidth == 1 && windowHeight == 1) return false;
    // A row shorter than the window would let the first mean read past it.
    if (rowLength < windowWidth) return false;
    // Multiplied in 64 bits: 3 rows of 1,000,000,000 floats would already pass the 32-bit limit of
    // m_nSize.
    int64_t size = int64_t(windowHeight) * rowLength;
    if (size > INT32_MAX) return false;

    m_pData = new (std::nothrow) float[size]();
    m_pRows = new (std::nothrow) RowNode[windowHeight];
    m_pColumns = new (std::nothrow) ColumnNode[windowWidth];
    m_pRowSums = new (std::nothrow) float[rowLength];
    // One mean for each position where the window fits wholly in the row: 10 floats under a width
    // of 3 give 8.
    m_pRowMeans = new (std::nothrow) float[rowLength - windowWidth + 1];
    m_ppRows = new (std::nothrow) const float*[windowHeight];
    if (!m_pData || !m_pRows || !m_pColumns || !m_pRowSums || !m_pRowMeans || !m_ppRows) {
        Free();
        return false;
    }

    m_nSize = int32_t(size);
    m_nRowLength = rowLength;
    m_nWidth = windowWidth;
    m_nHeight = windowHeight;
    m_nHalfWidth = windowWidth / 2;
    m_nHalfHeight = windowHeight / 2;
    for (int32_t i = 0; i < windowHeight; ++i) {
        m_pRows[i].start = m_pData + int64_t(i) * rowLength;
        m_pRows[i].cursor = m_pRows[i].start;
        m_pRows[i].next = &m_pRows[(i + 1) % windowHeight];
    }
    for (int32_t i = 0; i < windowWidth; ++i) {
        m_pColumns[i].sum = 0.0f;
        m_pColumns[i].next = &m_pColumns[(i + 1) % windowWidth];
    }
    m_pOldest = &m_pRows[0];
    m_pMiddle = &m_pRows[m_nHalfHeight];
    m_pNewest = &m_pRows[windowHeight - 1];
    m_pColumn = &m_pColumns[0];
    m_fTotal = 0.0f;
    m_fScale = 1.0f / float(int64_t(windowWidth) * windowHeight);
    m_bReady = 1;
    return true;
}

void CBoxWindow::Advance() {
    if (!m_bReady) return;
    m_pOldest = m_pOldest->next;
    m_pMiddle = m_pMiddle->next;
    // Lands on the row that was oldest; its old values stay there until they are overwritten.
    m_pNewest = m_pNewest->next;
    for (int32_t i = 0; i < m_nHeight; ++i) m_pRows[i].cursor = m_pRows[i].start;
    m_pColumn = &m_pColumns[0];
}

void CBoxWindow::ColumnSums(float* sums) const {
    const RowNode* row = m_pOldest;
    // m_ppRows is scratch space that this const method writes, so calls on one window must not
    // overlap.
    for (int32_t r = 0; r < m_nHeight; ++r, row = row->next) m_ppRows[r] = row->start;

    // Oldest row first, as ColumnSum adds them: the same additions in the
    // same order in every lane.
    const int32_t length = m_nRowLength;
    int32_t i = 0;
#if defined(__SSE2__)
    for (; i + 4 <= length; i += 4) {
        __m128 sum = _mm_loadu_ps(m_ppRows[0] + i);
        for (int32_t r = 1; r < m_nHeight; ++r) sum = _mm_add_ps(sum, _mm_loadu_ps(m_ppRows[r] + i));
        _mm_storeu_ps(sums + i, sum);
    }
#endif
    for (; i < length; ++i) {
        float sum = m_ppRows[0][i];
        for (int32_t r = 1; r < m_nHeight; ++r) sum += m_ppRows[r][i];
        sums[i] = sum;
    }
}

const float* CBoxWindow::RowMeans() {
    if (!m_bReady) return nullptr;
    ColumnSums(m_pRowSums);
    // With a single row, the addresses of the two members serve as the pointer arrays. The means
    // stay valid until the next RowMeans or Init.
    RunningMeans(&m_pRowSums, &m_pRowMeans, 1, m_nRowLength, m_nWidth, m_fScale);
    return m_pRowMeans;
}

namespace {

// The row count is a template argument, so the inner loops have a fixed length and the rows
// advance together, each with its own total.
template <int kRows>
void RunningMeansOf(const float* const* sumRows, float* const* meanRows, int32_t length, int32_t width,
                    float scale) {
    // Local copies, so that the stores of the means cannot alias the row
    // pointers and the totals stay in registers.
    const float* sums[kRows];
    float* means[kRows];
    float total[kRows];
    for (int k = 0; k < kRows; ++k) {
        sums[k] = sumRows[k];
        means[k] = meanRows[k];
    }
    // The running sum as FirstColumns and NextColumn keep it.
    for (int k = 0; k < kRows; ++k) {
        total[k] = 0.0f;
        for (int32_t c = 0; c < width; ++c) total[k] += sums[k][c];
        means[k][0] = total[k] * scale;
    }
    const int32_t count = length - width + 1;
    // Mean c covers columns c … c + width − 1. With a width of 3, the step to c = 1 drops sum 0
    // and adds sum 3.
    for (int32_t c = 1; c < count; ++c) {
#pragma GCC unroll 4
        for (int k = 0; k < kRows; ++k) {
            // Float addition rounds, so the order is part of the result: adding first and
            // subtracting second could change the last bits.
            total[k] -= sums[k][c - 1];
            total[k] += sums[k][c - 1 + width];
            means[k][c] = total[k] * scale;
        }
    }
}

}  // namespace

void RunningMeans(const float* const* sums, float* const* means, int32_t rows, int32_t length,
                  int32_t width, float scale) {
    switch (rows) {
    case 1: RunningMeansOf<1>(sums, means, length, width, scale); break;
    case 2: RunningMeansOf<2>(sums, means, length, width, scale); break;
    case 3: RunningMeansOf<3>(sums, means, length, width, scale); break;
    case 4: RunningMeansOf<4>(sums, means, length, width, scale); break;
    // Row counts outside 1 … 4 write nothing, and the mean rows keep their former contents.
    default: break;
    }
}
