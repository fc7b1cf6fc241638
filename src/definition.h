// definition.h - what softrim does to one pixel, written once: which pixels
// blend, from the classes of the centre and its four direct neighbours, and
// the blend of nine samples. The reference filter (filter_pixel), the
// scalar loop, the tables and the checks of the vector kernels all use these.
#pragma once

#include <cstddef>
#include <cstdint>

#include "filter.h"

// A pixel's class as bits: of the background colour, of the foreground
// colour; both when the two colours are the same, none when neither. The
// key rows of colour and two-byte layouts hold exactly these bits.
constexpr unsigned CLASS_BACKGROUND = 1, CLASS_FOREGROUND = 2;

// The decision. A pixel lies on a corner of colour K when two adjacent
// direct neighbours are of K: (up and right) or (right and down) or (down
// and left) or (left and up). Each of the four pairs joins a vertical
// neighbour with a horizontal one, and every such join is one of them, so
// the test is (up or down is K) and (left or right is K). It blends on a
// background corner with balias, on a foreground corner with falias, and on
// a corner of both always; with bonly a foreground centre, with fonly a
// background centre, is kept.
inline bool decide_blend(unsigned centre, unsigned up, unsigned down, unsigned left, unsigned right,
                         const run_options& o) {
    if ((o.bonly && (centre & CLASS_FOREGROUND)) || (o.fonly && (centre & CLASS_BACKGROUND)))
        return false;
    const unsigned corner = (up | down) & (left | right);
    const bool bg = corner & CLASS_BACKGROUND, fg = corner & CLASS_FOREGROUND;
    return (bg && o.balias) || (fg && o.falias) || (bg && fg);
}

// The blend of one component: rows[r][at + i * step] is the sample of
// neighbourhood column i in row r. Each product rounded to double, the sums
// taken one by one in row-major order (the build forbids contracting them
// into fused multiply-adds), plus 0.5, truncated toward zero; the sum is
// never negative, so halves go up. Through 64 bits, so that samples of
// 2^31 and more convert too.
template <typename S>
inline uint32_t blend_nine(const S* const rows[3], ptrdiff_t at, ptrdiff_t step,
                           const blend_weights& weights) {
    double sum = static_cast<double>(rows[0][at]) * weights.w[0];
    for (int i = 1; i < 9; ++i)
        // NOLINTNEXTLINE(bugprone-integer-division): i / 3 is a row's index, meant whole
        sum = sum + static_cast<double>(rows[i / 3][at + (i % 3) * step]) * weights.w[i];
    sum = sum + 0.5;
    return static_cast<uint32_t>(static_cast<int64_t>(sum));
}

// The blend of pixel x of compact rows of CH samples a pixel, into out[x].
template <typename S, int CH>
inline void blend_at(const S* prev, const S* cur, const S* next, ptrdiff_t x,
                     const blend_weights& weights, S* out) {
    const S* const rows[3] = {prev, cur, next};
    for (ptrdiff_t c = 0; c < CH; ++c)
        out[x * CH + c] = static_cast<S>(blend_nine<S>(rows, (x - 1) * CH + c, CH, weights));
}
