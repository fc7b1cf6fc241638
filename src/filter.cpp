// filter.cpp - the edge filter. A pixel is blended when it sits at a
// right-angled corner: two adjacent direct neighbours (upper and right,
// right and lower, lower and left, left and upper) of the background and/or
// the foreground colour, as the mode flags select.
#include "filter.h"

#include <bit>
#include <type_traits>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <limits>

#include "imageio/simd.h"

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

// The row filter on compact rows. A pixel lies on a corner of colour K when
// two adjacent direct neighbours are of K: (up and right) or (right and
// down) or (down and left) or (left and up). Each of the four pairs joins a
// vertical neighbour with a horizontal one, and every such join is one of
// them, so the test is (up or down is K) and (left or right is K): four
// compares and three logic steps, which vector code does for 16 or 32
// pixels at once. The row is copied as it is scanned; the pixels the
// decision picks are then blended one by one.

struct scan_rows {
    const filter_plan* plan;
    const void* prev;
    const void* cur;
    const void* next;
    const uint8_t* key_prev;  // the keys of the three rows
    const uint8_t* key_cur;
    const uint8_t* key_next;
    void* out;
    int cols;
    uint64_t blended;
    // Set by a scan that counts the next row's colours as it goes (the
    // pair scan, when it has whole steps).
    int next_counted;
    uint64_t next_fg, next_bg;
};

namespace {

constexpr uint8_t KEY_BACKGROUND = 1, KEY_FOREGROUND = 2;

// The blend of pixel x of compact rows, with the double sequence of
// blend_sample: products rounded one by one, summed in row-major order.
template <typename S, int CH>
void blend_at(const S* prev, const S* cur, const S* next, int x, const blend_weights& weights,
              S* out) {
    const S* rows[3] = {prev, cur, next};
    for (int c = 0; c < CH; ++c) {
        double sum = 0.0;
        for (int i = 0; i < 9; ++i) {
            const double product =
                static_cast<double>(rows[i / 3][(x - 1 + i % 3) * CH + c]) * weights.w[i];
            sum = i == 0 ? product : sum + product;
        }
        sum = sum + 0.5;
        out[x * CH + c] = static_cast<S>(static_cast<int64_t>(sum));
    }
}

// The decision of filter_pixel on the keys of the centre and its four
// direct neighbours.
inline bool decide(const filter_plan& p, uint8_t up, uint8_t down, uint8_t left, uint8_t right,
                   uint8_t centre) {
    const run_options& o = p.options;
    if ((o.bonly && centre == p.key_fg) || (o.fonly && centre == p.key_bg)) return false;
    const bool bg = (up == p.key_bg || down == p.key_bg) && (left == p.key_bg || right == p.key_bg);
    const bool fg = (up == p.key_fg || down == p.key_fg) && (left == p.key_fg || right == p.key_fg);
    return (bg && o.balias) || (fg && o.falias) || (bg && fg);
}

// Blends the pixels x + i for the set bits i of `picked`. Where all nine
// pixels of the neighbourhood are of the two colours (`looked_up`), the
// blend is the table's entry for its pattern of foreground pixels, given as
// bits 0 .. 7 in low[i] and bit 8 in high[i].
template <typename S, int CH>
void blend_picked_patterns(const scan_rows& r, int x, uint32_t picked, uint32_t looked_up,
                           const uint8_t* low, const uint8_t* high) {
    const filter_plan& p = *r.plan;
    S* out = static_cast<S*>(r.out) + x * CH;
    if (!p.use_table) looked_up = 0;
    for (uint32_t m = picked & looked_up; m; m &= m - 1) {
        const int i = std::countr_zero(m);
        const uint16_t* entry = p.table[low[i] | high[i] << 8];
        for (int c = 0; c < CH; ++c) out[i * CH + c] = static_cast<S>(entry[c]);
    }
    for (uint32_t m = picked & ~looked_up; m; m &= m - 1)
        blend_at<S, CH>(static_cast<const S*>(r.prev), static_cast<const S*>(r.cur),
                        static_cast<const S*>(r.next), x + std::countr_zero(m), p.weights,
                        static_cast<S*>(r.out));
}

// The pixels from column x to the last interior one, one at a time; with
// `copy`, the row's samples are copied there too (rows that are their own
// keys), and the last pixel.
template <typename S, int CH, bool Count>
void scan_plain(scan_rows& r, int x, bool copy) {
    const filter_plan& p = *r.plan;
    const uint8_t *kp = r.key_prev, *kc = r.key_cur, *kn = r.key_next;
    const S* cur = static_cast<const S*>(r.cur);
    S* out = static_cast<S*>(r.out);
    if (copy) std::memcpy(out + x * CH, cur + x * CH, static_cast<size_t>(r.cols - x) * CH * sizeof(S));
    for (; x < r.cols - 1; ++x) {
        if (!decide(p, kp[x], kn[x], kc[x - 1], kc[x + 1], kc[x])) continue;
        if (Count) ++r.blended;
        blend_at<S, CH>(static_cast<const S*>(r.prev), cur, static_cast<const S*>(r.next), x,
                        p.weights, out);
    }
}

// The vector steps over a row: `width` pixels x .. x + width - 1 a step,
// loads reaching x - 1 .. x + width, so a step fits when x + width + 1 <=
// cols. The last step is moved back to end at the last interior pixel; it
// then overlaps the one before, whose pixels it makes again as they were.
// Returns the next step's x, or cols when the row is done.
inline int next_step(int x, int cols, int width) {
    const int last = cols - width - 1;
    if (x + width <= last) return x + width;
    return x < last ? last : cols;
}

// The pixels of a step from column x that an earlier step has counted.
inline uint32_t uncounted(uint32_t picked, int x, int counted_to) {
    return x < counted_to ? picked & (~0u << (counted_to - x)) : picked;
}

template <typename S, int CH, bool Count>
void scan_base(scan_rows& r) {
    const bool copy = r.plan->keys_are_samples;
    int x = 1;
#if defined(__SSE2__)
    const filter_plan& p = *r.plan;
    const __m128i kb = _mm_set1_epi8(static_cast<char>(p.key_bg));
    const __m128i kf = _mm_set1_epi8(static_cast<char>(p.key_fg));
    const __m128i ones = _mm_set1_epi8(-1);
    auto flag = [](int on) { return _mm_set1_epi8(on ? -1 : 0); };
    const __m128i balias = flag(p.options.balias), falias = flag(p.options.falias);
    const __m128i bonly = flag(p.options.bonly), fonly = flag(p.options.fonly);
    const uint8_t* key_rows[3] = {r.key_prev, r.key_cur, r.key_next};
    auto load = [](const uint8_t* at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)); };
    auto bits = [](__m128i v) { return static_cast<uint32_t>(_mm_movemask_epi8(v)); };
    uint8_t* out8 = static_cast<uint8_t*>(r.out);
    // Sixteen pixels x .. x + 15 a step; the loads reach x - 1 .. x + 16.
    int counted_to = 1;
    for (x = r.cols >= 18 ? 1 : r.cols; x < r.cols; x = next_step(x, r.cols, 16)) {
        const __m128i u = load(r.key_prev + x), d = load(r.key_next + x);
        const __m128i l = load(r.key_cur + x - 1), c = load(r.key_cur + x), rt = load(r.key_cur + x + 1);
        if (copy) _mm_storeu_si128(reinterpret_cast<__m128i*>(out8 + x), c);
        const __m128i bg = _mm_and_si128(_mm_or_si128(_mm_cmpeq_epi8(u, kb), _mm_cmpeq_epi8(d, kb)),
                                         _mm_or_si128(_mm_cmpeq_epi8(l, kb), _mm_cmpeq_epi8(rt, kb)));
        const __m128i fg = _mm_and_si128(_mm_or_si128(_mm_cmpeq_epi8(u, kf), _mm_cmpeq_epi8(d, kf)),
                                         _mm_or_si128(_mm_cmpeq_epi8(l, kf), _mm_cmpeq_epi8(rt, kf)));
        const __m128i blend = _mm_or_si128(_mm_or_si128(_mm_and_si128(bg, balias), _mm_and_si128(fg, falias)),
                                           _mm_and_si128(bg, fg));
        const __m128i kept = _mm_or_si128(_mm_and_si128(_mm_cmpeq_epi8(c, kf), bonly),
                                          _mm_and_si128(_mm_cmpeq_epi8(c, kb), fonly));
        const uint32_t picked = bits(_mm_andnot_si128(kept, blend));
        if (!picked) continue;
        if (Count) {
            r.blended += static_cast<unsigned>(std::popcount(uncounted(picked, x, counted_to)));
            counted_to = x + 16;
        }
        // The pattern of every pixel of the step, from its nine neighbours'
        // foreground compares (row-major bit order), and whether any of
        // them is of neither colour.
        __m128i low = _mm_setzero_si128(), high = low, other = low;
        for (int k = 0; k < 3; ++k)
            for (int dx = 0; dx < 3; ++dx) {
                const __m128i v = load(key_rows[k] + x - 1 + dx);
                const __m128i f = _mm_cmpeq_epi8(v, kf);
                other = _mm_or_si128(other, _mm_xor_si128(_mm_or_si128(f, _mm_cmpeq_epi8(v, kb)), ones));
                const int bit = 3 * k + dx;
                if (bit < 8) low = _mm_or_si128(low, _mm_and_si128(f, _mm_set1_epi8(static_cast<char>(1 << bit))));
                else high = _mm_and_si128(f, _mm_set1_epi8(1));
            }
        alignas(16) uint8_t low_bytes[16], high_bytes[16];
        _mm_store_si128(reinterpret_cast<__m128i*>(low_bytes), low);
        _mm_store_si128(reinterpret_cast<__m128i*>(high_bytes), high);
        blend_picked_patterns<S, CH>(r, x, picked, ~bits(other) & 0xFFFF, low_bytes, high_bytes);
    }
    x = r.cols >= 18 ? r.cols - 1 : 1;  // the steps end at the last interior pixel
#endif
    scan_plain<S, CH, Count>(r, x, copy);
}

#if defined(SOFTRIM_HAVE_AVX2)
// The table entries by_count[centre][5 * before + after] of 32 pixels, from
// the counts as bytes and the centre's foreground compare: each half of a
// table (entries 0-15 and 16-24) is looked up by a byte shuffle, which
// takes the index's low four bits.
SOFTRIM_TARGET_AVX2 inline __m256i by_count_bytes(const filter_plan& p, __m256i before, __m256i after,
                                                  __m256i centre_fg) {
    const __m256i twice = _mm256_add_epi8(before, before);
    const __m256i index = _mm256_add_epi8(_mm256_add_epi8(_mm256_add_epi8(twice, twice), before), after);
    const __m256i upper = _mm256_cmpgt_epi8(index, _mm256_set1_epi8(15));
    auto look_up = [&](const uint8_t* t) SOFTRIM_TARGET_AVX2 {
        const __m256i lo = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(t)));
        const __m256i hi = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(t + 16)));
        return _mm256_blendv_epi8(_mm256_shuffle_epi8(lo, index), _mm256_shuffle_epi8(hi, index), upper);
    };
    return _mm256_blendv_epi8(look_up(p.by_count[0]), look_up(p.by_count[1]), centre_fg);
}

// The 32 keys from column i of a row.
SOFTRIM_TARGET_AVX2 inline __m256i at(const uint8_t* row, int i) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + i));
}

// Blends the picked pixels of the step at x (`chosen` the decision's
// bytes, `c` the keys there). The pattern of every pixel comes from its
// nine neighbours' foreground compares (row-major bit order), with whether
// all nine are of the two colours.
template <typename S, int CH>
SOFTRIM_TARGET_AVX2 __attribute__((always_inline)) inline void blend_step_avx2(const scan_rows& r, int x, uint32_t picked, __m256i chosen,
                                                __m256i c, bool by_count) {
    const filter_plan& p = *r.plan;
    const __m256i kb = _mm256_set1_epi8(static_cast<char>(p.key_bg));
    const __m256i kf = _mm256_set1_epi8(static_cast<char>(p.key_fg));
    const __m256i ones = _mm256_set1_epi8(-1);
    const uint8_t* key_rows[3] = {r.key_prev, r.key_cur, r.key_next};
    if (by_count) {
        // One-byte gray rows whose blends go by the counts: the looked-up
        // pixels all at once, stored over the copy; the other picked pixels
        // one by one.
        __m256i before = _mm256_setzero_si256(), after = before, centre = before, known = ones;
        for (int i = 0; i < 9; ++i) {
            const __m256i v = at(key_rows[i / 3], x - 1 + i % 3);
            const __m256i f = _mm256_cmpeq_epi8(v, kf);
            known = _mm256_and_si256(known, _mm256_or_si256(f, _mm256_cmpeq_epi8(v, kb)));
            if (i < 4) before = _mm256_sub_epi8(before, f);
            else if (i == 4) centre = f;
            else after = _mm256_sub_epi8(after, f);
        }
        const __m256i looked = by_count_bytes(p, before, after, centre);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(static_cast<uint8_t*>(r.out) + x),
                            _mm256_blendv_epi8(c, looked, _mm256_and_si256(known, chosen)));
        for (uint32_t m = picked & ~static_cast<uint32_t>(_mm256_movemask_epi8(known)); m; m &= m - 1)
            blend_at<S, CH>(static_cast<const S*>(r.prev), static_cast<const S*>(r.cur),
                            static_cast<const S*>(r.next), x + std::countr_zero(m), p.weights,
                            static_cast<S*>(r.out));
        return;
    }
    __m256i low = _mm256_setzero_si256(), high = low, known = ones;
    for (int k = 0; k < 3; ++k)
        for (int dx = 0; dx < 3; ++dx) {
            const __m256i v = at(key_rows[k], x - 1 + dx);
            const __m256i f = _mm256_cmpeq_epi8(v, kf);
            known = _mm256_and_si256(known, _mm256_or_si256(f, _mm256_cmpeq_epi8(v, kb)));
            const int bit = 3 * k + dx;
            if (bit < 8) low = _mm256_or_si256(low, _mm256_and_si256(f, _mm256_set1_epi8(static_cast<char>(1 << bit))));
            else high = _mm256_and_si256(f, _mm256_set1_epi8(1));
        }
    const __m256i other = _mm256_xor_si256(known, ones);
    const uint32_t two_colour = ~static_cast<uint32_t>(_mm256_movemask_epi8(other));
    alignas(32) uint8_t low_bytes[32], high_bytes[32];
    _mm256_store_si256(reinterpret_cast<__m256i*>(low_bytes), low);
    _mm256_store_si256(reinterpret_cast<__m256i*>(high_bytes), high);
    blend_picked_patterns<S, CH>(r, x, picked, two_colour, low_bytes, high_bytes);
}

// `Plain`: none of the alias and only flags, so the decision is a corner
// of both colours.
template <typename S, int CH, bool Count, bool Plain>
SOFTRIM_TARGET_AVX2 void scan_avx2(scan_rows& r) {
    const bool copy = r.plan->keys_are_samples;
    const filter_plan& p = *r.plan;
    const __m256i kb = _mm256_set1_epi8(static_cast<char>(p.key_bg));
    const __m256i kf = _mm256_set1_epi8(static_cast<char>(p.key_fg));
    const __m256i balias = _mm256_set1_epi8(p.options.balias ? -1 : 0);
    const __m256i falias = _mm256_set1_epi8(p.options.falias ? -1 : 0);
    const __m256i bonly = _mm256_set1_epi8(p.options.bonly ? -1 : 0);
    const __m256i fonly = _mm256_set1_epi8(p.options.fonly ? -1 : 0);
    uint8_t* out8 = static_cast<uint8_t*>(r.out);
    const bool by_count = copy && p.use_by_count;
    // In locals: a store through out8 may alias any byte.
    const uint8_t *kp = r.key_prev, *kc = r.key_cur, *kn = r.key_next;
    const int cols = r.cols;
    int x = 1;
    // Thirty-two pixels x .. x + 31 a step; the loads reach x - 1 .. x + 32.
    int counted_to = 1;
    for (x = cols >= 34 ? 1 : cols; x < cols; x = next_step(x, cols, 32)) {
        const __m256i u = at(kp, x), d = at(kn, x);
        const __m256i l = at(kc, x - 1), c = at(kc, x), rt = at(kc, x + 1);
        if (copy) _mm256_storeu_si256(reinterpret_cast<__m256i*>(out8 + x), c);
        const __m256i bg = _mm256_and_si256(_mm256_or_si256(_mm256_cmpeq_epi8(u, kb), _mm256_cmpeq_epi8(d, kb)),
                                            _mm256_or_si256(_mm256_cmpeq_epi8(l, kb), _mm256_cmpeq_epi8(rt, kb)));
        const __m256i fg = _mm256_and_si256(_mm256_or_si256(_mm256_cmpeq_epi8(u, kf), _mm256_cmpeq_epi8(d, kf)),
                                            _mm256_or_si256(_mm256_cmpeq_epi8(l, kf), _mm256_cmpeq_epi8(rt, kf)));
        __m256i chosen = _mm256_and_si256(bg, fg);
        if constexpr (!Plain) {
            // (bg and balias) or (fg and falias) or (bg and fg), unless kept.
            const __m256i blend = _mm256_or_si256(_mm256_and_si256(bg, _mm256_or_si256(fg, balias)),
                                                  _mm256_and_si256(fg, falias));
            const __m256i kept = _mm256_or_si256(_mm256_and_si256(_mm256_cmpeq_epi8(c, kf), bonly),
                                                 _mm256_and_si256(_mm256_cmpeq_epi8(c, kb), fonly));
            chosen = _mm256_andnot_si256(kept, blend);
        }
        const uint32_t picked = static_cast<uint32_t>(_mm256_movemask_epi8(chosen));
        if (!picked) continue;
        if (Count) {
            r.blended += static_cast<unsigned>(std::popcount(uncounted(picked, x, counted_to)));
            counted_to = x + 32;
        }
        blend_step_avx2<S, CH>(r, x, picked, chosen, c, by_count);
    }
    x = cols >= 34 ? cols - 1 : 1;  // the steps end at the last interior pixel
    scan_plain<S, CH, Count>(r, x, copy);
}

// The scan for one-byte gray rows that are their own keys, under the
// defaults' decision with two different colours (use_pair_scan). The two
// colours are taken as the smaller (lo) and the larger (hi), so that the
// loop needs only two of them in registers. A pixel is picked when
// {up, down} and {left, right} are each {lo, hi}: the smaller of each pair
// is lo and the larger hi. A picked pixel whose centre and four diagonal
// neighbours are lo or hi too is looked up in pair_blend; any other is
// blended on its own.

// The values every step of the scan uses, kept in registers.
struct pair_constants {
    __m256i lo, hi, blends;
};

// The pixels of steps that a picked pixel with a third colour among its
// neighbours left to be blended one by one: the step's first column and a
// bit for each such pixel. The steps only note them, so that the scalar
// blend stays out of the vector loop; they are blended when the list is
// full and at the end of the row, after every store of a step has been made
// over them (a later step that overlaps a noted pixel notes it again).
struct pair_leftovers {
    int count;
    int x[64];
    uint32_t bits[64];
};

__attribute__((noinline, cold)) void blend_leftovers(const scan_rows& r, pair_leftovers& left) {
    const uint8_t* const prev = static_cast<const uint8_t*>(r.prev);
    const uint8_t* const cur = static_cast<const uint8_t*>(r.cur);
    const uint8_t* const next = static_cast<const uint8_t*>(r.next);
    for (int i = 0; i < left.count; ++i)
        for (uint32_t m = left.bits[i]; m; m &= m - 1)
            blend_at<uint8_t, 1>(prev, cur, next, left.x[i] + std::countr_zero(m), r.plan->weights,
                                 static_cast<uint8_t*>(r.out));
    left.count = 0;
}

// The 32 pixels from column x of the three rows, into `out` from x. With
// `Count`, the next row's lo and hi pixels and the picked pixels are added
// to byte counters (at most one a lane a step), in the lanes set in `fresh`
// (`Overlap`: a step that lies partly over the one before) or in all lanes.
template <bool Count, bool Overlap, bool Pure>
SOFTRIM_TARGET_AVX2 __attribute__((always_inline)) inline void pair_step(
    const scan_rows& r, const uint8_t* __restrict kp, const uint8_t* __restrict kc, const uint8_t* __restrict kn,
    uint8_t* __restrict out, int x, const pair_constants& k, __m256i& count_lo, __m256i& count_hi,
    __m256i& count_picked, __m256i fresh, pair_leftovers& left) {
    const __m256i u = at(kp, x), d = at(kn, x), l = at(kc, x - 1), c = at(kc, x), rt = at(kc, x + 1);
    if constexpr (Count) {
        const __m256i is_lo = _mm256_cmpeq_epi8(d, k.lo), is_hi = _mm256_cmpeq_epi8(d, k.hi);
        count_lo = _mm256_sub_epi8(count_lo, Overlap ? _mm256_and_si256(is_lo, fresh) : is_lo);
        count_hi = _mm256_sub_epi8(count_hi, Overlap ? _mm256_and_si256(is_hi, fresh) : is_hi);
    }
    // A pixel whose up and down neighbours are alike, or whose left and
    // right ones are, is not picked: in flat parts and along straight edges
    // that is every pixel of the step. (The test is against hi, which has
    // a bit set in every byte, being larger than lo: true when `alike` is
    // all ones.)
    const __m256i alike = _mm256_or_si256(_mm256_cmpeq_epi8(u, d), _mm256_cmpeq_epi8(l, rt));
    if (_mm256_testc_si256(alike, k.hi)) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), c);
        return;
    }
    const __m256i vertical = _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_min_epu8(u, d), k.lo),
                                              _mm256_cmpeq_epi8(_mm256_max_epu8(u, d), k.hi));
    const __m256i horizontal = _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_min_epu8(l, rt), k.lo),
                                                _mm256_cmpeq_epi8(_mm256_max_epu8(l, rt), k.hi));
    const __m256i chosen = _mm256_and_si256(vertical, horizontal);
    const uint32_t picked = static_cast<uint32_t>(_mm256_movemask_epi8(chosen));
    if (!picked) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), c);
        return;
    }
    if constexpr (Count) count_picked = _mm256_sub_epi8(count_picked, Overlap ? _mm256_and_si256(chosen, fresh) : chosen);
    // Of a picked pixel's four direct neighbours two are hi; the look-up is
    // by the hi pixels among the diagonal ones.
    const __m256i ul = at(kp, x - 1), ur = at(kp, x + 1), dl = at(kn, x - 1), dr = at(kn, x + 1);
    const __m256i hul = _mm256_cmpeq_epi8(ul, k.hi), hur = _mm256_cmpeq_epi8(ur, k.hi);
    const __m256i hdl = _mm256_cmpeq_epi8(dl, k.hi), hdr = _mm256_cmpeq_epi8(dr, k.hi);
    const __m256i hc = _mm256_cmpeq_epi8(c, k.hi);
    // pair_blend[2 diagonals + centre]: the compares are -1 where true.
    const __m256i minus_diagonals = _mm256_add_epi8(_mm256_add_epi8(hul, hur), _mm256_add_epi8(hdl, hdr));
    const __m256i index = _mm256_sub_epi8(_mm256_abs_epi8(hc), _mm256_add_epi8(minus_diagonals, minus_diagonals));
    const __m256i looked = _mm256_shuffle_epi8(k.blends, index);
    auto either = [&k](__m256i v, __m256i h) SOFTRIM_TARGET_AVX2 { return _mm256_or_si256(h, _mm256_cmpeq_epi8(v, k.lo)); };
    // `Pure`: the rows above and at the pixel are known to hold only the
    // two colours, so only the row below is looked at.
    const __m256i below = _mm256_and_si256(either(dl, hdl), either(dr, hdr));
    const __m256i known =
        Pure ? below
             : _mm256_and_si256(_mm256_and_si256(_mm256_and_si256(either(ul, hul), either(ur, hur)), below),
                                either(c, hc));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x),
                        _mm256_blendv_epi8(c, looked, _mm256_and_si256(known, chosen)));
    const uint32_t rest = picked & ~static_cast<uint32_t>(_mm256_movemask_epi8(known));
    if (rest) [[unlikely]] {
        left.x[left.count] = x;
        left.bits[left.count] = rest;
        if (++left.count == 64) blend_leftovers(r, left);
    }
}

// The sum of a vector's 32 bytes.
SOFTRIM_TARGET_AVX2 inline uint64_t byte_sum(__m256i v) {
    const __m256i sums = _mm256_sad_epu8(v, _mm256_setzero_si256());
    const __m128i two = _mm_add_epi64(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
    return static_cast<uint64_t>(_mm_cvtsi128_si64(two)) + static_cast<uint64_t>(_mm_extract_epi64(two, 1));
}

template <bool Count, bool Pure>
SOFTRIM_TARGET_AVX2 void scan_pairs_avx2(scan_rows& r) {
    const int cols = r.cols;
    if (cols < 34) {  // not one whole step
        scan_plain<uint8_t, 1, Count>(r, 1, true);
        return;
    }
    const filter_plan& p = *r.plan;
    const uint8_t lo = p.key_bg < p.key_fg ? p.key_bg : p.key_fg;
    const uint8_t hi = p.key_bg < p.key_fg ? p.key_fg : p.key_bg;
    pair_constants k;
    k.lo = _mm256_set1_epi8(static_cast<char>(lo));
    k.hi = _mm256_set1_epi8(static_cast<char>(hi));
    k.blends = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(p.pair_blend)));
    __m256i count_lo = _mm256_setzero_si256(), count_hi = _mm256_setzero_si256(), count_picked = count_lo;
    uint64_t lo_count = 0, hi_count = 0, picked = 0;
    auto add_up = [&]() SOFTRIM_TARGET_AVX2 {
        lo_count += byte_sum(count_lo);
        hi_count += byte_sum(count_hi);
        picked += byte_sum(count_picked);
        count_lo = count_hi = count_picked = _mm256_setzero_si256();
    };
    const uint8_t* const kp = r.key_prev;
    const uint8_t* const kc = r.key_cur;
    const uint8_t* const kn = r.key_next;
    uint8_t* const out = static_cast<uint8_t*>(r.out);
    pair_leftovers left;
    left.count = 0;
    // Steps of 32 pixels from x = 1 while the loads, which reach x + 32,
    // stay in the row; counted in blocks of 255 steps, so that no byte
    // counter passes 255.
    const int last = cols - 33;
    int x = 1;
    while (x <= last) {
        const int block_end = Count && last - x > 254 * 32 ? x + 254 * 32 : last;
        if constexpr (Count) {
            // Two steps at once while both are flat, counting the row below
            // as they go; otherwise each is made on its own.
            for (; x + 32 <= block_end; x += 64) {
                const __m256i d0 = at(kn, x), d1 = at(kn, x + 32);
                const __m256i alike = _mm256_and_si256(
                    _mm256_or_si256(_mm256_cmpeq_epi8(at(kp, x), d0), _mm256_cmpeq_epi8(at(kc, x - 1), at(kc, x + 1))),
                    _mm256_or_si256(_mm256_cmpeq_epi8(at(kp, x + 32), d1),
                                    _mm256_cmpeq_epi8(at(kc, x + 31), at(kc, x + 33))));
                if (!_mm256_testc_si256(alike, k.hi)) {
                    pair_step<Count, false, Pure>(r, kp, kc, kn, out, x, k, count_lo, count_hi, count_picked, k.hi, left);
                    pair_step<Count, false, Pure>(r, kp, kc, kn, out, x + 32, k, count_lo, count_hi, count_picked, k.hi, left);
                    continue;
                }
                count_lo = _mm256_sub_epi8(_mm256_sub_epi8(count_lo, _mm256_cmpeq_epi8(d0, k.lo)), _mm256_cmpeq_epi8(d1, k.lo));
                count_hi = _mm256_sub_epi8(_mm256_sub_epi8(count_hi, _mm256_cmpeq_epi8(d0, k.hi)), _mm256_cmpeq_epi8(d1, k.hi));
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), at(kc, x));
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x + 32), at(kc, x + 32));
            }
        }
        for (; x <= block_end; x += 32)
            pair_step<Count, false, Pure>(r, kp, kc, kn, out, x, k, count_lo, count_hi, count_picked, k.hi, left);
        if (Count) add_up();
    }
    // The pixels x .. cols - 2 that are left: one step from `last`, of
    // which the lanes below x - last were done by the step before.
    if (x < cols - 1) {
        const int done = x - last;
        const __m256i lanes = _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18,
                                               19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31);
        const __m256i fresh = _mm256_cmpgt_epi8(lanes, _mm256_set1_epi8(static_cast<char>(done - 1)));
        pair_step<Count, true, Pure>(r, kp, kc, kn, out, last, k, count_lo, count_hi, count_picked, fresh, left);
        if (Count) add_up();
    }
    if (left.count) blend_leftovers(r, left);
    out[cols - 1] = kc[cols - 1];
    if (!Count) return;
    // The next row's first and last pixels lie outside the steps.
    for (const uint8_t v : {kn[0], kn[cols - 1]}) {
        lo_count += v == lo;
        hi_count += v == hi;
    }
    r.blended += picked;
    r.next_fg = lo == p.key_fg ? lo_count : hi_count;
    r.next_bg = lo == p.key_bg ? lo_count : hi_count;
    r.next_counted = 1;
}
#endif

// The keys of a row in a layout other than one-byte gray.
template <typename S, int CH>
void make_keys(const S* row, int cols, const filter_plan& p, uint8_t* keys) {
    const pixel_triple& fg = p.work.fgcolor;
    const pixel_triple& bg = p.work.bgcolor;
    const uint32_t f[3] = {fg.first, fg.second, fg.third}, b[3] = {bg.first, bg.second, bg.third};
    if (CH == 1) {
        // A gray pixel is (0, 0, v).
        const bool fg_gray = f[0] == 0 && f[1] == 0, bg_gray = b[0] == 0 && b[1] == 0;
        for (int x = 0; x < cols; ++x) {
            const uint32_t v = row[x];
            keys[x] = static_cast<uint8_t>(((bg_gray && v == b[2]) ? KEY_BACKGROUND : 0) |
                                           ((fg_gray && v == f[2]) ? KEY_FOREGROUND : 0));
        }
        return;
    }
    // A colour pixel's three samples compared at once as one integer, loaded
    // with the bytes after them (rows have room past their end) and cut to
    // the pixel's; a colour with a component that no sample can hold
    // matches nothing.
    constexpr int bits = 8 * static_cast<int>(sizeof(S));
    const uint64_t top = (uint64_t{1} << bits) - 1, mask = (uint64_t{1} << (3 * bits)) - 1;
    const bool bg_fits = b[0] <= top && b[1] <= top && b[2] <= top;
    const bool fg_fits = f[0] <= top && f[1] <= top && f[2] <= top;
    // Packed in the machine's order, as the samples lie in memory.
    auto packed_colour = [&](const uint32_t c[3]) {
        const S samples[4] = {static_cast<S>(c[0]), static_cast<S>(c[1]), static_cast<S>(c[2]), 0};
        using word = std::conditional_t<sizeof(S) == 1, uint32_t, uint64_t>;
        word v;
        std::memcpy(&v, samples, sizeof v);
        return static_cast<uint64_t>(v) & mask;
    };
    const uint64_t pb = bg_fits ? packed_colour(b) : ~uint64_t{0};
    const uint64_t pf = fg_fits ? packed_colour(f) : ~uint64_t{0};
    for (int x = 0; x < cols; ++x) {
        uint64_t v;
        if constexpr (sizeof(S) == 1) {
            uint32_t w;
            std::memcpy(&w, row + x * CH, sizeof w);
            v = w & mask;
        } else {
            std::memcpy(&v, row + x * CH, sizeof v);
            v &= mask;
        }
        keys[x] = static_cast<uint8_t>((v == pb ? KEY_BACKGROUND : 0) | (v == pf ? KEY_FOREGROUND : 0));
    }
}

using keys_fn = void (*)(const void*, int, const filter_plan&, uint8_t*);

template <typename S, int CH>
void make_keys_of(const void* row, int cols, const filter_plan& p, uint8_t* keys) {
    make_keys<S, CH>(static_cast<const S*>(row), cols, p, keys);
}

#if defined(SOFTRIM_HAVE_AVX2)
// One colour's equality over sixteen pixels of one-byte colour samples
// (48 bytes, v0 v1 v2), a byte a pixel: the bytes are compared with the
// colour laid out three bytes a pixel (c0 c1 c2), each byte is anded with
// the two after it, and every third byte is picked out.
SOFTRIM_TARGET_AVX2 inline __m128i triples_equal16(__m128i e0, __m128i e1, __m128i e2);

SOFTRIM_TARGET_AVX2 inline __m128i colour_equal16(__m128i v0, __m128i v1, __m128i v2, const __m128i c[3]) {
    return triples_equal16(_mm_cmpeq_epi8(v0, c[0]), _mm_cmpeq_epi8(v1, c[1]), _mm_cmpeq_epi8(v2, c[2]));
}

// The same from the 48 samples' compares (e0 e1 e2, a byte a sample): a
// byte a pixel, -1 where all three of its samples matched.
SOFTRIM_TARGET_AVX2 inline __m128i triples_equal16(__m128i e0, __m128i e1, __m128i e2) {
    const __m128i t0 = _mm_and_si128(e0, _mm_and_si128(_mm_alignr_epi8(e1, e0, 1), _mm_alignr_epi8(e1, e0, 2)));
    const __m128i t1 = _mm_and_si128(e1, _mm_and_si128(_mm_alignr_epi8(e2, e1, 1), _mm_alignr_epi8(e2, e1, 2)));
    const __m128i t2 = _mm_and_si128(e2, _mm_and_si128(_mm_srli_si128(e2, 1), _mm_srli_si128(e2, 2)));
    // Pixel i starts at byte 3 i: pixels 0-5 in t0, 6-10 in t1 (from byte
    // 2), 11-15 in t2 (from byte 1); -1 picks nothing.
    const __m128i p0 = _mm_setr_epi8(0, 3, 6, 9, 12, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i p1 = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, 2, 5, 8, 11, 14, -1, -1, -1, -1, -1);
    const __m128i p2 = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 1, 4, 7, 10, 13);
    return _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(t0, p0), _mm_shuffle_epi8(t1, p1)), _mm_shuffle_epi8(t2, p2));
}

// Whether both colours' components fit the sample type: a colour that
// does not equals no pixel, and the vector compares would cut it.
template <typename S>
bool colours_fit(const working_values& w) {
    constexpr uint32_t most = std::numeric_limits<S>::max();
    auto fits = [](const pixel_triple& c) { return c.first <= most && c.second <= most && c.third <= most; };
    return fits(w.fgcolor) && fits(w.bgcolor);
}

// Sixteen pixels of one colour as 48 samples, laid out as a row holds
// them, in the three vectors that sixteen pixels of a row load into.
template <typename S, typename V>
void sixteen_pixels_of(const pixel_triple& c, V out[3]) {
    static_assert(48 * sizeof(S) == 3 * sizeof(V), "sixteen pixels fill three vectors");
    S samples[48];
    for (int i = 0; i < 16; ++i) {
        samples[3 * i] = static_cast<S>(c.first);
        samples[3 * i + 1] = static_cast<S>(c.second);
        samples[3 * i + 2] = static_cast<S>(c.third);
    }
    std::memcpy(out, samples, sizeof samples);
}

SOFTRIM_TARGET_AVX2 void make_keys_colour8_avx2(const void* row_bytes, int cols, const filter_plan& p, uint8_t* keys) {
    const uint8_t* row = static_cast<const uint8_t*>(row_bytes);
    int x = 0;
    if (colours_fit<uint8_t>(p.work)) {
        __m128i b[3], f[3];
        sixteen_pixels_of<uint8_t>(p.work.bgcolor, b);
        sixteen_pixels_of<uint8_t>(p.work.fgcolor, f);
        const __m128i one = _mm_set1_epi8(KEY_BACKGROUND), two = _mm_set1_epi8(KEY_FOREGROUND);
        for (; x + 16 <= cols; x += 16) {
            const __m128i* at = reinterpret_cast<const __m128i*>(row + 3 * x);
            const __m128i v0 = _mm_loadu_si128(at), v1 = _mm_loadu_si128(at + 1), v2 = _mm_loadu_si128(at + 2);
            const __m128i k = _mm_or_si128(_mm_and_si128(colour_equal16(v0, v1, v2, b), one),
                                           _mm_and_si128(colour_equal16(v0, v1, v2, f), two));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(keys + x), k);
        }
    }
    make_keys<uint8_t, 3>(row + 3 * x, cols - x, p, keys + x);
}
#endif

#if defined(SOFTRIM_HAVE_AVX2)
// Two-byte colour samples: sixteen pixels are 48 samples in three vectors,
// compared a sample at a time, the compares packed to a byte a sample (the
// packs work within 16-byte halves; the permutation puts them in order)
// and then taken three at a time as for one-byte samples.
SOFTRIM_TARGET_AVX2 void make_keys_colour16_avx2(const void* row_samples, int cols, const filter_plan& p,
                                                 uint8_t* keys) {
    const uint16_t* row = static_cast<const uint16_t*>(row_samples);
    int x = 0;
    if (colours_fit<uint16_t>(p.work)) {
        __m256i b[3], f[3];
        sixteen_pixels_of<uint16_t>(p.work.bgcolor, b);
        sixteen_pixels_of<uint16_t>(p.work.fgcolor, f);
        auto equal = [](const __m256i v[3], const __m256i c[3]) SOFTRIM_TARGET_AVX2 {
            const __m256i m01 = _mm256_permute4x64_epi64(
                _mm256_packs_epi16(_mm256_cmpeq_epi16(v[0], c[0]), _mm256_cmpeq_epi16(v[1], c[1])), 0xD8);
            const __m256i m2 = _mm256_cmpeq_epi16(v[2], c[2]);
            const __m128i e2 = _mm_packs_epi16(_mm256_castsi256_si128(m2), _mm256_extracti128_si256(m2, 1));
            return triples_equal16(_mm256_castsi256_si128(m01), _mm256_extracti128_si256(m01, 1), e2);
        };
        const __m128i one = _mm_set1_epi8(KEY_BACKGROUND), two = _mm_set1_epi8(KEY_FOREGROUND);
        for (; x + 16 <= cols; x += 16) {
            const __m256i* at = reinterpret_cast<const __m256i*>(row + 3 * x);
            const __m256i v[3] = {_mm256_loadu_si256(at), _mm256_loadu_si256(at + 1), _mm256_loadu_si256(at + 2)};
            const __m128i k = _mm_or_si128(_mm_and_si128(equal(v, b), one), _mm_and_si128(equal(v, f), two));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(keys + x), k);
        }
    }
    make_keys<uint16_t, 3>(row + 3 * x, cols - x, p, keys + x);
}
#endif

keys_fn keys_for(const filter_plan& p) {
#if defined(SOFTRIM_HAVE_AVX2)
    if (p.channels == 3 && simd_has_avx2())
        return p.sample_bytes == 1 ? make_keys_colour8_avx2 : make_keys_colour16_avx2;
#endif
    if (p.sample_bytes == 1) return p.channels == 1 ? make_keys_of<uint8_t, 1> : make_keys_of<uint8_t, 3>;
    return p.channels == 1 ? make_keys_of<uint16_t, 1> : make_keys_of<uint16_t, 3>;
}

template <typename S, int CH>
void pick_scan(filter_plan* p) {
#if defined(SOFTRIM_HAVE_AVX2)
    if constexpr (sizeof(S) == 1 && CH == 1) {
        if (p->use_pair_scan) {
            p->scan[0] = scan_pairs_avx2<false, false>;
            p->scan[1] = scan_pairs_avx2<true, false>;
            p->scan[2] = scan_pairs_avx2<true, true>;
            return;
        }
    }
    if (simd_has_avx2()) {
        const run_options& o = p->options;
        const bool plain = !o.balias && !o.falias && !o.bonly && !o.fonly;
        p->scan[0] = plain ? scan_avx2<S, CH, false, true> : scan_avx2<S, CH, false, false>;
        p->scan[1] = plain ? scan_avx2<S, CH, true, true> : scan_avx2<S, CH, true, false>;
        p->scan[2] = p->scan[1];
        return;
    }
#endif
    p->scan[0] = scan_base<S, CH, false>;
    p->scan[1] = scan_base<S, CH, true>;
    p->scan[2] = p->scan[1];
}

// The pair table from the two-colour table, for the patterns the defaults'
// decision picks: up and down one of each colour, left and right too. It is
// indexed as the scan sees the pixels, by whether the centre is the larger
// colour and by how many of the diagonal neighbours are.
void make_pair_blend(filter_plan* p) {
    const run_options& o = p->options;
    p->use_pair_scan = simd_has_avx2() && p->keys_are_samples && p->key_bg != p->key_fg && !o.balias &&
                       !o.falias && !o.bonly && !o.fonly;
    const unsigned hi_is_fg = p->key_fg > p->key_bg;
    int filled[10] = {};
    for (unsigned pattern = 0; pattern < 512; ++pattern) {
        // Bit i of `hi` set when pixel i is the larger colour.
        const unsigned hi = hi_is_fg ? pattern : ~pattern & 511u;
        const auto bit = [hi](int i) { return (hi >> i) & 1; };
        if (bit(1) == bit(7) || bit(3) == bit(5)) continue;
        const int centre = bit(4), diagonals = bit(0) + bit(2) + bit(6) + bit(8);
        const uint8_t entry = static_cast<uint8_t>(p->table[pattern][0]);
        const int at = 2 * diagonals + centre;
        if (!filled[at]) {
            filled[at] = 1;
            p->pair_blend[at] = entry;
        } else if (p->pair_blend[at] != entry) {
            p->use_pair_scan = 0;
        }
    }
}

// The two-colour table, each entry made by blend_at on a 3 x 3 compact
// image and held to blend_pixel on the same pixels.
template <typename S, int CH>
void make_table(filter_plan* p) {
    const pixel_triple colours[2] = {p->work.bgcolor, p->work.fgcolor};
    p->use_table = 1;
    for (unsigned pattern = 0; pattern < 512; ++pattern) {
        pixel_triple hood[9];
        S rows[3][3 * CH], out[3 * CH] = {};
        for (int i = 0; i < 9; ++i) {
            hood[i] = colours[(pattern >> i) & 1];
            const uint32_t s[3] = {hood[i].first, hood[i].second, hood[i].third};
            for (int c = 0; c < CH; ++c) rows[i / 3][(i % 3) * CH + c] = static_cast<S>(s[CH == 1 ? 2 : c]);
        }
        blend_at<S, CH>(rows[0], rows[1], rows[2], 1, p->weights, out);
        const pixel_triple want = blend_pixel(hood, p->weights, p->work.out_format);
        const uint32_t w[3] = {want.first, want.second, want.third};
        for (int c = 0; c < CH; ++c) {
            p->table[pattern][c] = out[CH + c];
            if (out[CH + c] != w[CH == 1 ? 2 : c]) p->use_table = 0;
        }
    }
    if (!(sizeof(S) == 1 && CH == 1 && p->use_table)) return;
    make_pair_blend(p);
    // The count table: the first pattern of each count fills an entry, and
    // every other pattern must agree with it.
    int filled[2][25] = {};
    p->use_by_count = 1;
    for (unsigned pattern = 0; pattern < 512; ++pattern) {
        const int centre = (pattern >> 4) & 1;
        const int index = 5 * std::popcount(pattern & 0xFu) + std::popcount(pattern >> 5);
        const uint8_t entry = static_cast<uint8_t>(p->table[pattern][0]);
        if (!filled[centre][index]) {
            filled[centre][index] = 1;
            p->by_count[centre][index] = entry;
        } else if (p->by_count[centre][index] != entry) {
            p->use_by_count = 0;
        }
    }
}

}  // namespace

filter_plan make_filter_plan(const working_values& work, const run_options& options) {
    filter_plan p{};
    p.weights = make_blend_weights(options.weight);
    p.work = work;
    p.options = options;
    p.channels = pnm_channels(work.out_format);
    p.sample_bytes = pnm_sample_bytes(work.out_maxval);
    const pixel_triple &fg = work.fgcolor, &bg = work.bgcolor;
    p.keys_are_samples = p.channels == 1 && p.sample_bytes == 1 && fg.first == 0 && fg.second == 0 &&
                         bg.first == 0 && bg.second == 0 && fg.third <= 255 && bg.third <= 255;
    if (p.keys_are_samples) {
        p.key_bg = static_cast<uint8_t>(bg.third);
        p.key_fg = static_cast<uint8_t>(fg.third);
    } else {
        // A pixel of both colours has both bits.
        p.key_bg = fg == bg ? KEY_BACKGROUND | KEY_FOREGROUND : KEY_BACKGROUND;
        p.key_fg = fg == bg ? KEY_BACKGROUND | KEY_FOREGROUND : KEY_FOREGROUND;
    }
    if (p.sample_bytes == 1 && p.channels == 1) {
        make_table<uint8_t, 1>(&p);
        pick_scan<uint8_t, 1>(&p);
    } else if (p.sample_bytes == 1) {
        make_table<uint8_t, 3>(&p);
        pick_scan<uint8_t, 3>(&p);
    } else if (p.channels == 1) {
        make_table<uint16_t, 1>(&p);
        pick_scan<uint16_t, 1>(&p);
    } else {
        make_table<uint16_t, 3>(&p);
        pick_scan<uint16_t, 3>(&p);
    }
    return p;
}

namespace {

// Counts of the keys equal to the foreground's and the background's key,
// from `x` on; byte counters that a compare's -1 steps up, summed every
// 255 steps.
void count_keys_base(const uint8_t* keys, int n, const filter_plan& plan, uint64_t* fg, uint64_t* bg) {
    int x = 0;
#if defined(__SSE2__)
    const __m128i kf = _mm_set1_epi8(static_cast<char>(plan.key_fg));
    const __m128i kb = _mm_set1_epi8(static_cast<char>(plan.key_bg));
    const __m128i zero = _mm_setzero_si128();
    while (x + 16 <= n) {
        __m128i fg_bytes = zero, bg_bytes = zero;
        for (int step = 0; step < 255 && x + 16 <= n; ++step, x += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(keys + x));
            fg_bytes = _mm_sub_epi8(fg_bytes, _mm_cmpeq_epi8(v, kf));
            bg_bytes = _mm_sub_epi8(bg_bytes, _mm_cmpeq_epi8(v, kb));
        }
        const __m128i fg_sum = _mm_sad_epu8(fg_bytes, zero), bg_sum = _mm_sad_epu8(bg_bytes, zero);
        *fg += static_cast<uint64_t>(_mm_cvtsi128_si64(fg_sum)) + static_cast<uint64_t>(_mm_extract_epi16(fg_sum, 4));
        *bg += static_cast<uint64_t>(_mm_cvtsi128_si64(bg_sum)) + static_cast<uint64_t>(_mm_extract_epi16(bg_sum, 4));
    }
#endif
    for (; x < n; ++x) {
        *fg += keys[x] == plan.key_fg;
        *bg += keys[x] == plan.key_bg;
    }
}

#if defined(SOFTRIM_HAVE_AVX2)
SOFTRIM_TARGET_AVX2 void count_keys_avx2(const uint8_t* keys, int n, const filter_plan& plan, uint64_t* fg,
                                         uint64_t* bg) {
    const __m256i kf = _mm256_set1_epi8(static_cast<char>(plan.key_fg));
    const __m256i kb = _mm256_set1_epi8(static_cast<char>(plan.key_bg));
    const __m256i zero = _mm256_setzero_si256();
    int x = 0;
    while (x + 32 <= n) {
        __m256i fg_bytes = zero, bg_bytes = zero;
        for (int step = 0; step < 255 && x + 32 <= n; ++step, x += 32) {
            const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(keys + x));
            fg_bytes = _mm256_sub_epi8(fg_bytes, _mm256_cmpeq_epi8(v, kf));
            bg_bytes = _mm256_sub_epi8(bg_bytes, _mm256_cmpeq_epi8(v, kb));
        }
        // Four 64-bit sums in each; added up below.
        alignas(32) uint64_t sums[2][4];
        _mm256_store_si256(reinterpret_cast<__m256i*>(sums[0]), _mm256_sad_epu8(fg_bytes, zero));
        _mm256_store_si256(reinterpret_cast<__m256i*>(sums[1]), _mm256_sad_epu8(bg_bytes, zero));
        *fg += sums[0][0] + sums[0][1] + sums[0][2] + sums[0][3];
        *bg += sums[1][0] + sums[1][1] + sums[1][2] + sums[1][3];
    }
    count_keys_base(keys + x, n - x, plan, fg, bg);
}
#endif

// The foreground and background keys among `n` keys, added to `counts`;
// returns how many there were.
uint64_t count_keys(const uint8_t* keys, int n, const filter_plan& plan, pixel_counts* counts) {
    static void (*const count)(const uint8_t*, int, const filter_plan&, uint64_t*, uint64_t*) =
#if defined(SOFTRIM_HAVE_AVX2)
        simd_has_avx2() ? count_keys_avx2 :
#endif
                        count_keys_base;
    uint64_t fg = 0, bg = 0;
    count(keys, n, plan, &fg, &bg);
    counts->foreground += fg;
    counts->background += bg;
    return fg + bg;
}

}  // namespace

void count_row_colours(const void* row, int cols, const filter_plan& plan, pixel_counts* counts) {
    counts->pixels += static_cast<uint64_t>(cols);
    if (plan.keys_are_samples) {
        count_keys(static_cast<const uint8_t*>(row), cols, plan, counts);
        return;
    }
    uint8_t key_buf[4096];
    const size_t pixel_bytes = static_cast<size_t>(plan.channels) * plan.sample_bytes;
    for (int x0 = 0; x0 < cols; x0 += static_cast<int>(sizeof key_buf)) {
        const int n = cols - x0 < static_cast<int>(sizeof key_buf) ? cols - x0 : static_cast<int>(sizeof key_buf);
        keys_for(plan)(static_cast<const uint8_t*>(row) + static_cast<size_t>(x0) * pixel_bytes, n, plan, key_buf);
        count_keys(key_buf, n, plan, counts);
    }
}

namespace {

// The counting row filter under the pair scan. Its decision picks a pixel
// only when its up, down, left and right neighbours are all of the two
// colours, so a row with neither colour (as in a photograph) leaves itself
// and the rows above and below it as they are: such rows are copied and
// only counted. Where the rows above and at the pixels hold only the two
// colours (as a bitmap's do), the blends look only at the row below to
// know that a neighbourhood is of the two colours. What a row holds is
// known once it has been counted as the next row.
void count_pairs_row(scan_rows& r, filter_plan* plan, bool continues, pixel_counts* counts) {
    const int cols = r.cols;
    const uint64_t row_pixels = static_cast<uint64_t>(cols);
    // What a row holds, from how many of its pixels are of either colour.
    auto mix_of = [row_pixels](uint64_t found) {
        return found == 0 ? ROW_EMPTY : found == row_pixels ? ROW_PURE : ROW_MIXED;
    };
    int prev_mix, cur_mix;
    if (continues) {
        prev_mix = plan->cur_mix;
        cur_mix = plan->next_mix;
    } else {
        counts->pixels += 2 * row_pixels;
        prev_mix = mix_of(count_keys(r.key_prev, cols, *plan, counts));
        cur_mix = mix_of(count_keys(r.key_cur, cols, *plan, counts));
    }
    counts->pixels += row_pixels;
    uint64_t in_next;
    if (prev_mix == ROW_EMPTY || cur_mix == ROW_EMPTY) {
        std::memcpy(r.out, r.cur, static_cast<size_t>(cols));
        in_next = count_keys(r.key_next, cols, *plan, counts);
    } else {
        plan->scan[prev_mix == ROW_PURE && cur_mix == ROW_PURE ? 2 : 1](r);
        counts->blended += r.blended;
        if (r.next_counted) {
            counts->foreground += r.next_fg;
            counts->background += r.next_bg;
            in_next = r.next_fg + r.next_bg;
        } else {
            in_next = count_keys(r.key_next, cols, *plan, counts);
        }
    }
    plan->cur_mix = cur_mix;
    plan->next_mix = mix_of(in_next);
}

}  // namespace

void filter_row(const void* prev, const void* cur, const void* next, int cols, void* out,
                filter_plan* plan, pixel_counts* counts) {
    const size_t row_bytes = static_cast<size_t>(cols) * plan->channels * plan->sample_bytes;
    // One row down from the last call: prev and cur were counted, and their
    // keys made, then.
    const bool continues = plan->last_cur == prev && plan->last_next == cur;
    plan->last_cur = cur;
    plan->last_next = next;
    if (cols < 3) {  // no interior pixel
        std::memcpy(out, cur, row_bytes);
        if (counts) {
            if (!continues) {
                count_row_colours(prev, cols, *plan, counts);
                count_row_colours(cur, cols, *plan, counts);
            }
            count_row_colours(next, cols, *plan, counts);
        }
        return;
    }
    scan_rows r{plan, prev, cur, next, nullptr, nullptr, nullptr, out, cols, 0, 0, 0, 0};
    if (plan->keys_are_samples) {
        r.key_prev = static_cast<const uint8_t*>(prev);
        r.key_cur = static_cast<const uint8_t*>(cur);
        r.key_next = static_cast<const uint8_t*>(next);
        static_cast<uint8_t*>(out)[0] = static_cast<const uint8_t*>(cur)[0];
    } else {
        const keys_fn keys = keys_for(*plan);
        int kp = 0, kc = 1, kn = 2;
        if (continues) {
            kp = plan->key_cur;  // only the next row is new
            kc = plan->key_next;
            kn = 3 - kp - kc;
        } else {
            keys(prev, cols, *plan, plan->keys[kp]);
            keys(cur, cols, *plan, plan->keys[kc]);
        }
        keys(next, cols, *plan, plan->keys[kn]);
        plan->key_cur = kc;
        plan->key_next = kn;
        r.key_prev = plan->keys[kp];
        r.key_cur = plan->keys[kc];
        r.key_next = plan->keys[kn];
        std::memcpy(out, cur, row_bytes);
    }
    if (counts && plan->use_pair_scan) {
        count_pairs_row(r, plan, continues, counts);
        return;
    }
    // What the last call knew of its rows holds only when it counted them.
    plan->cur_mix = plan->next_mix = ROW_MIXED;
    plan->scan[counts ? 1 : 0](r);
    if (!counts) return;
    counts->blended += r.blended;
    const uint64_t row_pixels = static_cast<uint64_t>(cols);
    if (!continues) {
        counts->pixels += 2 * row_pixels;
        count_keys(r.key_prev, cols, *plan, counts);
        count_keys(r.key_cur, cols, *plan, counts);
    }
    counts->pixels += row_pixels;
    count_keys(r.key_next, cols, *plan, counts);
}
