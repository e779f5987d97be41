// A sliding two-dimensional box over rows of floats: a ring of window-height
// rows that is rotated, not copied, and a ring of column sums updated one
// column per step, so a mean along a row costs one column sum per pixel.
// All sums are single precision.
#pragma once
#include <cstdint>

class CBoxWindow {
public:
    CBoxWindow();
    ~CBoxWindow();
    CBoxWindow(const CBoxWindow&) = delete;
    CBoxWindow& operator=(const CBoxWindow&) = delete;

    // Window width × height (both odd, not both 1) over rows of rowLength
    // floats (at least the window width). Frees any earlier buffers. false on
    // a refused size or when memory runs out.
    bool Init(int32_t windowWidth, int32_t windowHeight, int32_t rowLength);

    // Rotates the ring by one row: the newest slot is then the one to be
    // written next (it held the oldest row). Cursors return to their row
    // starts and the column pointer to the first column.
    void Advance();

    // Null until Init has succeeded.
    float* NewestRow() const { return m_bReady ? m_pNewest->start : nullptr; }
    float* MiddleRow() const { return m_bReady ? m_pMiddle->start : nullptr; }

    // The window mean at the row's first position, then one position right.
    // These four run once per pixel and are only called after a successful
    // Init, on rows of at least the window width.
    float FirstMean() {
        FirstColumns();
        return m_fTotal * m_fScale;
    }
    float NextMean() {
        NextColumn();
        return m_fTotal * m_fScale;
    }
    // The same updates of the sums, but the middle row's value at the
    // window's centre column.
    float FirstCentre() {
        FirstColumns();
        return m_pMiddle->cursor[-(m_nHalfWidth + 1)];
    }
    float NextCentre() {
        NextColumn();
        return m_pMiddle->cursor[-(m_nHalfWidth + 1)];
    }

    // The means that FirstMean and then NextMean would give at every position
    // of the current rows with a full window (row length − width + 1 of
    // them), with the same single-precision sums in the same order; the
    // column sums are taken for the whole row at once. Leaves the walk of
    // those four where it was. Null until Init has succeeded; the values stay
    // valid until the next call.
    const float* RowMeans();

    // The column sums of the current rows at every position of a row, oldest
    // row first, as the walk adds them; RowMeans is ColumnSums followed by
    // RunningMeans (below) of one row. Only after a successful Init.
    void ColumnSums(float* sums) const;
    int32_t Width() const { return m_nWidth; }
    int32_t RowLength() const { return m_nRowLength; }
    float Scale() const { return m_fScale; }

    int IsReady() const { return m_bReady; }

private:
    struct RowNode {
        float* cursor;
        float* start;
        RowNode* next;
    };
    struct ColumnNode {
        float sum;
        ColumnNode* next;
    };

    void Free();

    // The values under the cursors, oldest row first; every cursor moves
    // one value right.
    float ColumnSum() {
        RowNode* row = m_pOldest;
        float sum = *row->cursor++;
        for (int32_t i = 1; i < m_nHeight; ++i) {
            row = row->next;
            sum += *row->cursor++;
        }
        return sum;
    }

    void FirstColumns() {
        m_fTotal = 0.0f;
        for (int32_t i = 0; i < m_nWidth; ++i) {
            m_pColumn->sum = ColumnSum();
            m_fTotal += m_pColumn->sum;
            m_pColumn = m_pColumn->next;
        }
    }

    void NextColumn() {
        m_fTotal -= m_pColumn->sum;
        m_pColumn->sum = ColumnSum();
        m_fTotal += m_pColumn->sum;
        m_pColumn = m_pColumn->next;
    }

    float* m_pData;
    float* m_pRowSums;   // RowMeans: column sums of a whole row, then the means
    float* m_pRowMeans;
    mutable const float** m_ppRows;   // ColumnSums: the rows oldest first
    int32_t m_nSize;
    int32_t m_nRowLength;
    int32_t m_nWidth;
    int32_t m_nHeight;
    int32_t m_nHalfWidth;
    int32_t m_nHalfHeight;
    RowNode* m_pRows;
    RowNode* m_pOldest;
    RowNode* m_pMiddle;
    RowNode* m_pNewest;
    ColumnNode* m_pColumns;
    ColumnNode* m_pColumn;
    float m_fTotal;
    float m_fScale;
    int32_t m_bReady;
};

// The window means along `rows` rows (1 … 4) from their column sums, each
// row `length` sums long, into `length − width + 1` means per row, exactly as
// FirstMean and NextMean keep their running sum: a row's sum is its own
// chain of additions, and the chains of several rows run side by side.
void RunningMeans(const float* const* sums, float* const* means, int32_t rows, int32_t length,
                  int32_t width, float scale);
