#include "imaging/box_window.h"
#include <new>

CBoxWindow::CBoxWindow()
    : m_pData(nullptr), m_nSize(0), m_nRowLength(0), m_nWidth(0), m_nHeight(0),
      m_nHalfWidth(0), m_nHalfHeight(0), m_pRows(nullptr), m_pOldest(nullptr),
      m_pMiddle(nullptr), m_pNewest(nullptr), m_pColumns(nullptr), m_pColumn(nullptr),
      m_fTotal(0.0f), m_fScale(0.0f), m_bReady(0) {}

CBoxWindow::~CBoxWindow() { Free(); }

void CBoxWindow::Free() {
    delete[] m_pData;
    delete[] m_pRows;
    delete[] m_pColumns;
    m_pData = nullptr;
    m_pRows = nullptr;
    m_pColumns = nullptr;
    m_pOldest = m_pMiddle = m_pNewest = nullptr;
    m_pColumn = nullptr;
    m_nSize = 0;
    m_bReady = 0;
}

bool CBoxWindow::Init(int32_t windowWidth, int32_t windowHeight, int32_t rowLength) {
    Free();
    if (windowWidth <= 0 || windowHeight <= 0) return false;
    if (windowWidth % 2 == 0 || windowHeight % 2 == 0) return false;
    if (windowWidth == 1 && windowHeight == 1) return false;
    // A row shorter than the window would let the first mean read past it.
    if (rowLength < windowWidth) return false;
    int64_t size = int64_t(windowHeight) * rowLength;
    if (size > INT32_MAX) return false;

    m_pData = new (std::nothrow) float[size]();
    m_pRows = new (std::nothrow) RowNode[windowHeight];
    m_pColumns = new (std::nothrow) ColumnNode[windowWidth];
    if (!m_pData || !m_pRows || !m_pColumns) {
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
    m_pNewest = m_pNewest->next;
    for (int32_t i = 0; i < m_nHeight; ++i) m_pRows[i].cursor = m_pRows[i].start;
    m_pColumn = &m_pColumns[0];
}
