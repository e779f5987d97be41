/*
 * Plain comparisons on the caller's rectangles, with no state kept between calls; the intersection
 * is built from the emptiness test and the emptying helper.
 */
#include "platform/rect.h"

void SetRect(RECT* rect, int32_t left, int32_t top, int32_t right, int32_t bottom) {
    rect->left = left;
    rect->top = top;
    rect->right = right;
    rect->bottom = bottom;
}

void SetRectEmpty(RECT* rect) { SetRect(rect, 0, 0, 0, 0); }

bool IsRectEmpty(const RECT* rect) {
    return rect->right <= rect->left || rect->bottom <= rect->top;
}

bool IntersectRect(RECT* dst, const RECT* a, const RECT* b) {
    // Built in a local, so dst may be a or b itself. Spans 0 to 10 and 10 to 20 give left 10,
    // right 10, which counts as empty.
    RECT r;
    r.left = a->left > b->left ? a->left : b->left;
    r.top = a->top > b->top ? a->top : b->top;
    r.right = a->right < b->right ? a->right : b->right;
    r.bottom = a->bottom < b->bottom ? a->bottom : b->bottom;
    if (IsRectEmpty(&r)) {
        SetRectEmpty(dst);
        return false;
    }
    *dst = r;
    return true;
}

bool EqualRect(const RECT* a, const RECT* b) {
    return a->left == b->left && a->top == b->top && a->right == b->right &&
           a->bottom == b->bottom;
}
