// filter.cpp - the edge filter. A pixel is blended when it sits at a
// right-angled corner: two adjacent direct neighbours (upper and right,
// right and lower, lower and left, left and upper) of the background and/or
// the foreground colour, as the mode flags select.
#include "filter.h"

#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

void choose_working_format(int header_format, pixval header_maxval, int* out_format,
                           pixval* out_maxval) {
    if (format_is_bitmap(header_format)) {
        // Blended shades need a graymap to live in.
        pm_message("promoting from PBM to PGM");
        *out_format = FORMAT_P2;
        *out_maxval = 255;
        return;
    }
    *out_format = header_format;
    *out_maxval = header_maxval;
}

void choose_boundary_colors(pixel_triple fg_request, pixel_triple bg_request, int out_format,
                            pixval out_maxval, pixel_triple* fgcolor, pixel_triple* bgcolor) {
    // Requests come on the scale 0..255 and are used as they are; on a gray
    // image only their first component counts.
    const int gray = format_is_gray(out_format);
    auto requested = [gray](pixel_triple r) {
        return gray ? pixel_triple{0, 0, r.first} : r;
    };
    const pixel_triple none{0, 0, 0};
    *fgcolor = fg_request == none ? (gray ? pixel_triple{0, 0, out_maxval}
                                          : pixel_triple{out_maxval, out_maxval, out_maxval})
                                  : requested(fg_request);
    *bgcolor = bg_request == none ? none : requested(bg_request);
}

blend_weights make_blend_weights(double weight) {
    const double neighbour_weight = (1.0 - weight) * 0.125;
    blend_weights weights;
    for (double& w : weights.w) w = neighbour_weight;
    weights.w[4] = weight;
    return weights;
}

uint32_t blend_sample(const uint32_t samples[9], const blend_weights& weights) {
    // Each product rounded to double, the sums taken one by one in row-major
    // order; the build forbids contracting them into fused multiply-adds.
    double sum = static_cast<double>(samples[0]) * weights.w[0];
    for (int i = 1; i < 9; ++i) sum = sum + static_cast<double>(samples[i]) * weights.w[i];
    sum = sum + 0.5;
    // Truncation toward zero; the sum is never negative, so halves go up.
    // Through 64 bits, so that samples of 2^31 and more convert too.
    return static_cast<uint32_t>(static_cast<int64_t>(sum));
}

pixel_triple blend_pixel(const pixel_triple neighbourhood[9], const blend_weights& weights,
                         int out_format) {
    uint32_t samples[9];
    pixel_triple result{0, 0, 0};
    if (!format_is_gray(out_format)) {
        for (int i = 0; i < 9; ++i) samples[i] = neighbourhood[i].first;
        result.first = blend_sample(samples, weights);
        for (int i = 0; i < 9; ++i) samples[i] = neighbourhood[i].second;
        result.second = blend_sample(samples, weights);
    }
    for (int i = 0; i < 9; ++i) samples[i] = neighbourhood[i].third;
    result.third = blend_sample(samples, weights);
    return result;
}

namespace {

// Two adjacent direct neighbours of colour k.
bool corner_of(const pixel_triple& up, const pixel_triple& right, const pixel_triple& down,
               const pixel_triple& left, const pixel_triple& k) {
    return (up == k && right == k) || (right == k && down == k) || (down == k && left == k) ||
           (left == k && up == k);
}

}  // namespace

void filter_pixel(const pixel_triple* prev, const pixel_triple* cur, const pixel_triple* next,
                  int x, pixel_triple* out_row, const blend_weights& weights,
                  const working_values& work, const run_options& options) {
    const pixel_triple& centre = cur[x];
    if ((options.bonly && centre == work.fgcolor) || (options.fonly && centre == work.bgcolor)) {
        out_row[x] = centre;
        return;
    }
    const pixel_triple &up = prev[x], &right = cur[x + 1], &down = next[x], &left = cur[x - 1];
    const bool bg_corner = corner_of(up, right, down, left, work.bgcolor);
    const bool fg_corner = corner_of(up, right, down, left, work.fgcolor);
    if ((bg_corner && options.balias) || (fg_corner && options.falias) ||
        (bg_corner && fg_corner)) {
        const pixel_triple neighbourhood[9] = {prev[x - 1], prev[x],     prev[x + 1],
                                               cur[x - 1],  cur[x],      cur[x + 1],
                                               next[x - 1], next[x],     next[x + 1]};
        out_row[x] = blend_pixel(neighbourhood, weights, work.out_format);
        return;
    }
    out_row[x] = centre;
}

namespace {

// The first column at or after `x`, below `end`, whose pixel differs from
// `c`; `end` when there is none. Four pixels are three 16-byte vectors, so
// the colour is laid out as three vectors too, and eight pixels are compared
// a step.
int run_end(const pixel_triple* row, int x, int end, const pixel_triple& c) {
#if defined(__SSE2__)
    const __m128i c0 = _mm_setr_epi32(int(c.first), int(c.second), int(c.third), int(c.first));
    const __m128i c1 = _mm_setr_epi32(int(c.second), int(c.third), int(c.first), int(c.second));
    const __m128i c2 = _mm_setr_epi32(int(c.third), int(c.first), int(c.second), int(c.third));
    for (; x + 8 <= end; x += 8) {
        const __m128i* p = reinterpret_cast<const __m128i*>(row + x);
        __m128i differ = _mm_xor_si128(_mm_loadu_si128(p + 0), c0);
        differ = _mm_or_si128(differ, _mm_xor_si128(_mm_loadu_si128(p + 1), c1));
        differ = _mm_or_si128(differ, _mm_xor_si128(_mm_loadu_si128(p + 2), c2));
        differ = _mm_or_si128(differ, _mm_xor_si128(_mm_loadu_si128(p + 3), c0));
        differ = _mm_or_si128(differ, _mm_xor_si128(_mm_loadu_si128(p + 4), c1));
        differ = _mm_or_si128(differ, _mm_xor_si128(_mm_loadu_si128(p + 5), c2));
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(differ, _mm_setzero_si128())) != 0xFFFF) break;
    }
#endif
    while (x < end && row[x] == c) ++x;
    return x;
}

// Whether a pixel of colour c whose left and right neighbours are of colour
// c too can be blended. Its left and right neighbours then make a corner of
// a colour only with c itself, so with no colour when c is neither the
// background nor the foreground, and the decision needs that corner.
bool run_may_blend(const pixel_triple& c, const working_values& work, const run_options& options) {
    const bool is_bg = c == work.bgcolor, is_fg = c == work.fgcolor;
    if ((options.bonly && is_fg) || (options.fonly && is_bg)) return false;
    return (is_bg && options.balias) || (is_fg && options.falias) || (is_bg && is_fg);
}

}  // namespace

// The row is taken as runs of equal pixels. Every pixel starts as a copy of
// its input; filter_pixel then sees the two ends of each run, which have a
// different neighbour, and the pixels inside a run only when a pixel with
// two neighbours of its own colour can be blended at all (run_may_blend).
// Every other pixel is one that filter_pixel would copy.
void filter_row(const pixel_triple* prev, const pixel_triple* cur, const pixel_triple* next,
                int cols, pixel_triple* out_row, const blend_weights& weights,
                const working_values& work, const run_options& options) {
    std::memcpy(out_row, cur, static_cast<size_t>(cols) * sizeof(pixel_triple));
    const int last = cols - 2;  // the last interior column
    for (int start = 0; start < cols;) {
        const int end = run_end(cur, start + 1, cols, cur[start]);  // the run is start .. end - 1
        const int first_x = start > 1 ? start : 1;
        const int last_x = end - 1 < last ? end - 1 : last;
        if (run_may_blend(cur[start], work, options)) {
            for (int x = first_x; x <= last_x; ++x)
                filter_pixel(prev, cur, next, x, out_row, weights, work, options);
        } else if (first_x <= last_x) {
            if (first_x == start) filter_pixel(prev, cur, next, start, out_row, weights, work, options);
            if (last_x == end - 1 && end - 1 != start)
                filter_pixel(prev, cur, next, end - 1, out_row, weights, work, options);
        }
        start = end;
    }
}
