// Row bands that are never lower than the kernel's filter window.
#pragma once
#include "imaging/region_executor.h"

class CMinRowsStripExecutor : public CRowStripExecutor {
public:
    explicit CMinRowsStripExecutor(uint16_t threadCount)
        : CRowStripExecutor(threadCount), m_nWindowWidth(0), m_nWindowHeight(0) {}

    void SetWindow(const SIZE& size) {
        m_nWindowWidth = size.cx;
        m_nWindowHeight = size.cy;
    }

protected:
    // One band per window height of the region, at least one.
    uint16_t MaxThreads() override {
        // Asked before Layout, so the height comes from the region itself.
        int32_t height = m_nBottom - m_nTop + 1;
        int32_t bands = m_nWindowHeight > 0 ? height / m_nWindowHeight : height;
        return static_cast<uint16_t>(bands > 1 ? bands : 1);
    }

    int32_t m_nWindowWidth;
    int32_t m_nWindowHeight;
};
