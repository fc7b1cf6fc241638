// filter.cpp - the edge filter. A pixel is blended when it sits at a
// right-angled corner: two adjacent direct neighbours (upper and right,
// right and lower, lower and left, left and upper) of the background and/or
// the foreground colour, as the mode flags select.
#include "filter.h"

#include <bit>
#include <cstring>

#include "simd.h"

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

int filter_pixel(const pixel_triple* prev, const pixel_triple* cur, const pixel_triple* next,
                 int x, pixel_triple* out_row, const blend_weights& weights,
                 const working_values& work, const run_options& options) {
    const pixel_triple& centre = cur[x];
    if ((options.bonly && centre == work.fgcolor) || (options.fonly && centre == work.bgcolor)) {
        out_row[x] = centre;
        return 0;
    }
    const pixel_triple &up = prev[x], &right = cur[x + 1], &down = next[x], &left = cur[x - 1];
    const bool bg_corner = corner_of(up, right, down, left, work.bgcolor);
    const bool fg_corner = corner_of(up, right, down, left, work.fgcolor);
    if ((bg_corner && options.balias) || (fg_corner && options.falias) ||
        (bg_corner && fg_corner)) {
        // Row-major: columns x - 1 .. x + 1 of each row lie side by side.
        pixel_triple neighbourhood[9];
        std::memcpy(&neighbourhood[0], prev + x - 1, 3 * sizeof(pixel_triple));
        std::memcpy(&neighbourhood[3], cur + x - 1, 3 * sizeof(pixel_triple));
        std::memcpy(&neighbourhood[6], next + x - 1, 3 * sizeof(pixel_triple));
        out_row[x] = blend_pixel(neighbourhood, weights, work.out_format);
        return 1;
    }
    out_row[x] = centre;
    return 0;
}

// Not in an unnamed namespace: a function built in two versions needs a
// name the program can pick one of when it starts (simd.h).
namespace simd {

// Copies the pixels of `row` from column `x` on into `out` for as long as
// they equal `c`, below `end`, and returns the first column whose pixel
// differs (`end` when none does). Eight pixels are 96 bytes, six 16-byte or
// three 32-byte vectors, so the colour is laid out as such vectors too, and
// eight or sixteen pixels are copied and compared a step; a step may copy a
// few pixels past the run, which are copies of their input all the same.
// The first byte that differs lies in the first pixel that does.
#if defined(SOFTRIM_AVX2_CLONES)
__attribute__((target("avx2"))) int copy_run(const pixel_triple* row, pixel_triple* out, int x,
                                             int end, const pixel_triple& c) {
    const pixel_triple eight[8] = {c, c, c, c, c, c, c, c};
    const __m256i* pattern = reinterpret_cast<const __m256i*>(eight);
    const __m256i colour[3] = {_mm256_loadu_si256(pattern), _mm256_loadu_si256(pattern + 1),
                               _mm256_loadu_si256(pattern + 2)};
    for (; x + 16 <= end; x += 16) {  // two groups of eight a step
        const __m256i* from = reinterpret_cast<const __m256i*>(row + x);
        __m256i* to = reinterpret_cast<__m256i*>(out + x);
        __m256i differ = _mm256_setzero_si256();
        for (int k = 0; k < 6; ++k) {
            const __m256i v = _mm256_loadu_si256(from + k);
            _mm256_storeu_si256(to + k, v);
            differ = _mm256_or_si256(differ, _mm256_xor_si256(v, colour[k % 3]));
        }
        if (!_mm256_testz_si256(differ, differ)) {
            for (int k = 0;; ++k) {
                const unsigned same = static_cast<unsigned>(_mm256_movemask_epi8(
                    _mm256_cmpeq_epi8(_mm256_loadu_si256(from + k), colour[k % 3])));
                if (same != 0xFFFFFFFFu) return x + (32 * k + std::countr_one(same)) / 12;
            }
        }
    }
    for (; x < end && row[x] == c; ++x) out[x] = c;
    return x;
}
__attribute__((target("default")))
#endif
int copy_run(const pixel_triple* row, pixel_triple* out, int x, int end, const pixel_triple& c) {
#if defined(__SSE2__)
    const pixel_triple four[4] = {c, c, c, c};
    const __m128i* pattern = reinterpret_cast<const __m128i*>(four);
    const __m128i colour[3] = {_mm_loadu_si128(pattern), _mm_loadu_si128(pattern + 1),
                               _mm_loadu_si128(pattern + 2)};
    for (; x + 8 <= end; x += 8) {
        const __m128i* from = reinterpret_cast<const __m128i*>(row + x);
        __m128i* to = reinterpret_cast<__m128i*>(out + x);
        __m128i differ = _mm_setzero_si128();
        for (int k = 0; k < 6; ++k) {
            const __m128i v = _mm_loadu_si128(from + k);
            _mm_storeu_si128(to + k, v);
            differ = _mm_or_si128(differ, _mm_xor_si128(v, colour[k % 3]));
        }
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(differ, _mm_setzero_si128())) != 0xFFFF) {
            for (int k = 0;; ++k) {
                const unsigned same = static_cast<unsigned>(
                    _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(from + k), colour[k % 3])));
                if (same != 0xFFFF) return x + (16 * k + std::countr_one(same)) / 12;
            }
        }
    }
#endif
    for (; x < end && row[x] == c; ++x) out[x] = c;
    return x;
}

}  // namespace simd

namespace {

// The corner tests look at the direct neighbours only, and two opposite
// ones never make a corner by themselves. So a pixel whose two opposite
// neighbours (left and right, or upper and lower) are both of colour k can
// sit on a corner of k only, and on none when k is neither colour: it can be
// blended only when a corner of k alone is enough.
bool pair_may_blend(const pixel_triple& k, const working_values& work, const run_options& options) {
    const bool is_bg = k == work.bgcolor, is_fg = k == work.fgcolor;
    return (is_bg && options.balias) || (is_fg && options.falias) || (is_bg && is_fg);
}

// The same inside a run of colour c, whose pixels are of colour c too and
// so may be skipped before any corner test.
bool run_may_blend(const pixel_triple& c, const working_values& work, const run_options& options) {
    if ((options.bonly && c == work.fgcolor) || (options.fonly && c == work.bgcolor)) return false;
    return pair_may_blend(c, work, options);
}

// The row is taken as runs of equal pixels, each copied as it is scanned.
// filter_pixel then sees the two ends of each run, which have a neighbour
// of another colour (unless their upper and lower neighbours rule a blend
// out), and the pixels inside a run only when such a pixel can be blended at
// all. Every pixel left alone is one that filter_pixel would copy. Built
// with and without counting, so that a run without -verbose pays nothing
// for it.
template <bool counting>
void filter_row_runs(const pixel_triple* prev, const pixel_triple* cur, const pixel_triple* next,
                     int cols, pixel_triple* out_row, const blend_weights& weights,
                     const working_values& work, const run_options& options,
                     pixel_counts* counts) {
    const int last = cols - 2;  // the last interior column
    // With the default flags and two colours, no opposite pair allows a blend.
    const bool pairs_may_blend = options.balias || options.falias || work.bgcolor == work.fgcolor;
    uint64_t blended = 0, foreground = 0, background = 0;
    auto run_end_pixel = [&](int x) {
        if (pairs_may_blend || !(prev[x] == next[x]) || pair_may_blend(prev[x], work, options))
            blended += filter_pixel(prev, cur, next, x, out_row, weights, work, options);
    };
    for (int start = 0; start < cols;) {
        out_row[start] = cur[start];
        const int end = simd::copy_run(cur, out_row, start + 1, cols, cur[start]);  // run: start .. end - 1
        if constexpr (counting) {
            foreground += cur[start] == work.fgcolor ? end - start : 0;
            background += cur[start] == work.bgcolor ? end - start : 0;
        }
        const int first_x = start > 1 ? start : 1;
        const int last_x = end - 1 < last ? end - 1 : last;
        if (pairs_may_blend && run_may_blend(cur[start], work, options)) {
            for (int x = first_x; x <= last_x; ++x)
                blended += filter_pixel(prev, cur, next, x, out_row, weights, work, options);
        } else if (first_x <= last_x) {
            if (first_x == start) run_end_pixel(start);
            if (last_x == end - 1 && end - 1 != start) run_end_pixel(end - 1);
        }
        start = end;
    }
    if constexpr (counting) {
        counts->foreground += foreground;
        counts->background += background;
        counts->blended += blended;
    }
}

}  // namespace

void filter_row(const pixel_triple* prev, const pixel_triple* cur, const pixel_triple* next,
                int cols, pixel_triple* out_row, const blend_weights& weights,
                const working_values& work, const run_options& options, pixel_counts* counts) {
    if (counts) filter_row_runs<true>(prev, cur, next, cols, out_row, weights, work, options, counts);
    else filter_row_runs<false>(prev, cur, next, cols, out_row, weights, work, options, nullptr);
}

void count_row_colours(const pixel_triple* row, int cols, const working_values& work,
                       pixel_counts* counts) {
    uint64_t foreground = 0, background = 0;
    for (int x = 0; x < cols; ++x) {
        foreground += row[x] == work.fgcolor;
        background += row[x] == work.bgcolor;
    }
    counts->foreground += foreground;
    counts->background += background;
}
