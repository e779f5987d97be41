// Rectangles and points with the semantics of the platform's rectangle
// functions: left, top, right, bottom as signed 32-bit integers; where a
// rectangle stands for pixels, right and bottom are exclusive.
#pragma once
#include <cstdint>

struct RECT {
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
};

struct POINT {
    int32_t x;
    int32_t y;
};

struct SIZE {
    int32_t cx;
    int32_t cy;
};

void SetRect(RECT* rect, int32_t left, int32_t top, int32_t right, int32_t bottom);
void SetRectEmpty(RECT* rect);
// True when the rectangle has no area: right <= left or bottom <= top.
bool IsRectEmpty(const RECT* rect);
// dst = a ∩ b: the larger left and top, the smaller right and bottom. When
// the result is empty it becomes (0, 0, 0, 0) and the call returns false.
bool IntersectRect(RECT* dst, const RECT* a, const RECT* b);
bool EqualRect(const RECT* a, const RECT* b);
