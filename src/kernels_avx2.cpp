// kernels_avx2.cpp - the AVX2 kernels for every layout: the scan in steps
// of 32 pixels, and the key makers of colour rows. Chosen only where the
// processor runs AVX2 (simd.h).

#include <cstring>

#include "filter_internal.h"
#include "imageio/simd.h"

#if defined(SOFTRIM_HAVE_AVX2)
namespace {

// The 32 keys from column i of a row.
SOFTRIM_TARGET_AVX2 inline __m256i at(const uint8_t* row, ptrdiff_t i) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + i));
}

// The table entries by_count[centre][5 * before + after] of 32 pixels, from
// the counts as bytes and the centre's foreground compare: each half of a
// table (entries 0-15 and 16-24) is looked up by a byte shuffle, which
// takes the index's low four bits.
SOFTRIM_TARGET_AVX2 inline __m256i by_count_bytes(const row_plan& p, __m256i before, __m256i after,
                                                  __m256i centre_fg) {
    const __m256i twice = _mm256_add_epi8(before, before);
    const __m256i index =
        _mm256_add_epi8(_mm256_add_epi8(_mm256_add_epi8(twice, twice), before), after);
    const __m256i upper = _mm256_cmpgt_epi8(index, _mm256_set1_epi8(15));
    auto look_up = [&](const uint8_t* t) SOFTRIM_TARGET_AVX2 {
        const __m256i lo =
            _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(t)));
        const __m256i hi =
            _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(t + 16)));
        return _mm256_blendv_epi8(_mm256_shuffle_epi8(lo, index), _mm256_shuffle_epi8(hi, index),
                                  upper);
    };
    return _mm256_blendv_epi8(look_up(p.by_count[0]), look_up(p.by_count[1]), centre_fg);
}

// Blends the picked pixels of the step at x when the keys are class bits
// (keys_are_classes): a pixel is of the two colours where its key is not
// 0, and its pattern bit is the key's foreground bit (which the key of
// both, when the two colours are one, has too), moved to its place.
template <typename S, int CH>
SOFTRIM_TARGET_AVX2 __attribute__((always_inline)) inline void blend_classes_step_avx2(
    const scan_rows& r, ptrdiff_t x, uint32_t picked) {
    const uint8_t* key_rows[3] = {r.key_prev, r.key_cur, r.key_next};
    const __m256i fg_bit = _mm256_set1_epi8(CLASS_FOREGROUND);
    __m256i low = _mm256_setzero_si256(), high = low, least = _mm256_set1_epi8(-1);
    for (int k = 0; k < 3; ++k)
        for (int dx = 0; dx < 3; ++dx) {
            const __m256i v = at(key_rows[k], x - 1 + dx);
            least = _mm256_min_epu8(least, v);
            const __m256i f = _mm256_and_si256(v, fg_bit);
            // Shifts of 16-bit lanes: the one bit of each byte stays in it.
            const int bit = 3 * k + dx;
            if (bit == 0) low = _mm256_srli_epi16(f, 1);
            else if (bit == 1) low = _mm256_or_si256(low, f);
            else if (bit < 8) low = _mm256_or_si256(low, _mm256_slli_epi16(f, bit - 1));
            else high = _mm256_srli_epi16(f, 1);
        }
    const uint32_t some_neither = static_cast<uint32_t>(
        _mm256_movemask_epi8(_mm256_cmpeq_epi8(least, _mm256_setzero_si256())));
    alignas(32) uint8_t low_bytes[32], high_bytes[32];
    _mm256_store_si256(reinterpret_cast<__m256i*>(low_bytes), low);
    _mm256_store_si256(reinterpret_cast<__m256i*>(high_bytes), high);
    blend_picked_patterns<S, CH>(r, x, picked, ~some_neither, low_bytes, high_bytes);
}

// Blends the picked pixels of the step at x (`chosen` the decision's
// bytes, `c` the keys there). The pattern of every pixel comes from its
// nine neighbours' foreground compares (row-major bit order), with whether
// its neighbourhood is two-colour.
template <typename S, int CH>
SOFTRIM_TARGET_AVX2 __attribute__((always_inline)) inline void blend_step_avx2(
    const scan_rows& r, ptrdiff_t x, uint32_t picked, __m256i chosen, __m256i c, bool by_count) {
    const row_plan& p = *r.plan;
    const __m256i kb = _mm256_set1_epi8(static_cast<char>(p.key_bg));
    const __m256i kf = _mm256_set1_epi8(static_cast<char>(p.key_fg));
    const __m256i ones = _mm256_set1_epi8(-1);
    const uint8_t* key_rows[3] = {r.key_prev, r.key_cur, r.key_next};
    // All nine pixels of the two colours, a byte a pixel.
    __m256i two_colour = ones;
    if (by_count) {
        // One-byte gray rows whose blends go by the counts: the two-colour
        // pixels all at once, stored over the copy; the other picked pixels
        // one by one.
        __m256i before = _mm256_setzero_si256(), after = before, centre = before;
        for (int i = 0; i < 9; ++i) {
            const __m256i v = at(key_rows[i / 3], x - 1 + i % 3);
            const __m256i f = _mm256_cmpeq_epi8(v, kf);
            two_colour = _mm256_and_si256(two_colour, _mm256_or_si256(f, _mm256_cmpeq_epi8(v, kb)));
            if (i < 4) before = _mm256_sub_epi8(before, f);
            else if (i == 4) centre = f;
            else after = _mm256_sub_epi8(after, f);
        }
        const __m256i looked = by_count_bytes(p, before, after, centre);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(static_cast<uint8_t*>(r.out) + x),
                            _mm256_blendv_epi8(c, looked, _mm256_and_si256(two_colour, chosen)));
        for (uint32_t m = picked & ~static_cast<uint32_t>(_mm256_movemask_epi8(two_colour)); m;
             m &= m - 1)
            blend_samples_at<S, CH>(static_cast<const S*>(r.prev), static_cast<const S*>(r.cur),
                                    static_cast<const S*>(r.next), x + std::countr_zero(m),
                                    p.weights, static_cast<S*>(r.out));
        return;
    }
    __m256i low = _mm256_setzero_si256(), high = low;
    for (int k = 0; k < 3; ++k)
        for (int dx = 0; dx < 3; ++dx) {
            const __m256i v = at(key_rows[k], x - 1 + dx);
            const __m256i f = _mm256_cmpeq_epi8(v, kf);
            two_colour = _mm256_and_si256(two_colour, _mm256_or_si256(f, _mm256_cmpeq_epi8(v, kb)));
            const int bit = 3 * k + dx;
            if (bit < 8)
                low = _mm256_or_si256(
                    low, _mm256_and_si256(f, _mm256_set1_epi8(static_cast<char>(1 << bit))));
            else high = _mm256_and_si256(f, _mm256_set1_epi8(1));
        }
    alignas(32) uint8_t low_bytes[32], high_bytes[32];
    _mm256_store_si256(reinterpret_cast<__m256i*>(low_bytes), low);
    _mm256_store_si256(reinterpret_cast<__m256i*>(high_bytes), high);
    blend_picked_patterns<S, CH>(r, x, picked,
                                 static_cast<uint32_t>(_mm256_movemask_epi8(two_colour)), low_bytes,
                                 high_bytes);
}

// What every step's picking rule compares with, kept in registers; for
// keys that are class bits, the rule as a table of the classes.
struct avx2_constants {
    __m256i kb, kf, balias, falias, bonly, fonly;
    __m256i by_class;
};

// Whether the plan's keys are a pixel's class bits (CLASS_*), as the key
// makers of every layout but the one-byte gray rows that are their own keys
// make them.
inline bool keys_are_classes(const row_plan& p) {
    return !p.keys_are_samples && (p.key_bg & ~3u) == 0 && (p.key_fg & ~3u) == 0;
}

SOFTRIM_TARGET_AVX2 inline avx2_constants avx2_constants_of(const row_plan& p) {
    const run_options& o = p.options;
    // Entry corner + 4 * centre of the classes: -1 where the decision picks
    // a centre of that class whose (up or down) and (left or right) share
    // the corner's classes.
    alignas(16) uint8_t rule[16];
    for (unsigned i = 0; i < 16; ++i) {
        const unsigned corner = i & 3u, centre = i >> 2;
        rule[i] = decide_blend(centre, corner, 0, corner, 0, o) ? 0xff : 0;
    }
    return {_mm256_set1_epi8(static_cast<char>(p.key_bg)),
            _mm256_set1_epi8(static_cast<char>(p.key_fg)),
            _mm256_set1_epi8(o.balias ? -1 : 0),
            _mm256_set1_epi8(o.falias ? -1 : 0),
            _mm256_set1_epi8(o.bonly ? -1 : 0),
            _mm256_set1_epi8(o.fonly ? -1 : 0),
            _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(rule)))};
}

// The picking rule of the step at x, 32 pixels at once: -1 in the byte of
// each pixel that decide_blend picks, given the centres' keys `c`.
// `Defaults`: none of the alias and only flags, so the decision is a corner
// of both colours. `Classes`: the keys are class bits (keys_are_classes),
// so the corner's classes are (up | down) & (left | right), byte by byte.
template <bool Defaults, bool Classes>
SOFTRIM_TARGET_AVX2 __attribute__((always_inline)) inline __m256i avx2_pick(
    const avx2_constants& k, const uint8_t* kp, const uint8_t* kc, const uint8_t* kn, ptrdiff_t x,
    __m256i c) {
    const __m256i u = at(kp, x), d = at(kn, x), l = at(kc, x - 1), rt = at(kc, x + 1);
    if constexpr (Classes) {
        const __m256i corner = _mm256_and_si256(_mm256_or_si256(u, d), _mm256_or_si256(l, rt));
        if constexpr (Defaults)
            return _mm256_cmpeq_epi8(corner, _mm256_set1_epi8(CLASS_BACKGROUND | CLASS_FOREGROUND));
        // Classes below 4: the centre's two bits shifted up stay in their byte.
        return _mm256_shuffle_epi8(k.by_class, _mm256_or_si256(corner, _mm256_slli_epi16(c, 2)));
    }
    const __m256i bg =
        _mm256_and_si256(_mm256_or_si256(_mm256_cmpeq_epi8(u, k.kb), _mm256_cmpeq_epi8(d, k.kb)),
                         _mm256_or_si256(_mm256_cmpeq_epi8(l, k.kb), _mm256_cmpeq_epi8(rt, k.kb)));
    const __m256i fg =
        _mm256_and_si256(_mm256_or_si256(_mm256_cmpeq_epi8(u, k.kf), _mm256_cmpeq_epi8(d, k.kf)),
                         _mm256_or_si256(_mm256_cmpeq_epi8(l, k.kf), _mm256_cmpeq_epi8(rt, k.kf)));
    if constexpr (Defaults) return _mm256_and_si256(bg, fg);
    // (bg and balias) or (fg and falias) or (bg and fg), unless kept.
    const __m256i blend = _mm256_or_si256(_mm256_and_si256(bg, _mm256_or_si256(fg, k.balias)),
                                          _mm256_and_si256(fg, k.falias));
    const __m256i kept = _mm256_or_si256(_mm256_and_si256(_mm256_cmpeq_epi8(c, k.kf), k.bonly),
                                         _mm256_and_si256(_mm256_cmpeq_epi8(c, k.kb), k.fonly));
    return _mm256_andnot_si256(kept, blend);
}

template <typename S, int CH, bool Count, bool Defaults, bool Classes>
SOFTRIM_TARGET_AVX2 void scan_avx2(scan_rows& r) {
    // Keys that are class bits are never a row's samples.
    const bool copy = !Classes && r.plan->keys_are_samples;
    const row_plan& p = *r.plan;
    const avx2_constants k = avx2_constants_of(p);
    uint8_t* out8 = static_cast<uint8_t*>(r.out);
    const bool by_count = copy && p.use_by_count;
    // In locals: a store through out8 may alias any byte.
    const uint8_t *kp = r.key_prev, *kc = r.key_cur, *kn = r.key_next;
    const ptrdiff_t cols = r.cols;
    ptrdiff_t x = 1;
    // Thirty-two pixels x .. x + 31 a step; the loads reach x - 1 .. x + 32.
    ptrdiff_t counted_to = 1;
    for (x = cols >= 34 ? 1 : cols; x < cols; x = next_step(x, cols, 32)) {
        const __m256i c = at(kc, x);
        if (copy) _mm256_storeu_si256(reinterpret_cast<__m256i*>(out8 + x), c);
        const __m256i chosen = avx2_pick<Defaults, Classes>(k, kp, kc, kn, x, c);
        const uint32_t picked = static_cast<uint32_t>(_mm256_movemask_epi8(chosen));
        if (!picked) continue;
        if (Count) {
            r.blended +=
                static_cast<unsigned>(std::popcount(not_yet_counted(picked, x, counted_to)));
            counted_to = x + 32;
        }
        if constexpr (Classes) blend_classes_step_avx2<S, CH>(r, x, picked);
        else blend_step_avx2<S, CH>(r, x, picked, chosen, c, by_count);
    }
    x = cols >= 34 ? cols - 1 : 1;  // the steps end at the last interior pixel
    scan_by_decision<S, CH, Count>(r, x, copy);
}

template <bool Defaults, bool Classes>
SOFTRIM_TARGET_AVX2 void picks_avx2(const row_plan& p, const uint8_t* kp, const uint8_t* kc,
                                    const uint8_t* kn, ptrdiff_t cols, uint8_t* picked) {
    const avx2_constants k = avx2_constants_of(p);
    ptrdiff_t x = 1;
    for (x = cols >= 34 ? 1 : cols; x < cols; x = next_step(x, cols, 32))
        note_picks(picked, x,
                   static_cast<uint32_t>(_mm256_movemask_epi8(
                       avx2_pick<Defaults, Classes>(k, kp, kc, kn, x, at(kc, x)))),
                   32);
    for (x = cols >= 34 ? cols - 1 : 1; x < cols - 1; ++x) picked[x] = decide_at(p, kp, kc, kn, x);
}

// One colour's equality over sixteen pixels of one-byte colour samples
// (48 bytes, v0 v1 v2), a byte a pixel, from the 48 samples' compares (e0
// e1 e2, a byte a sample): each byte is anded with the two after it, and
// every third byte is picked out; -1 where all three of a pixel's samples
// matched.
SOFTRIM_TARGET_AVX2 inline __m128i triples_equal16(__m128i e0, __m128i e1, __m128i e2) {
    const __m128i t0 =
        _mm_and_si128(e0, _mm_and_si128(_mm_alignr_epi8(e1, e0, 1), _mm_alignr_epi8(e1, e0, 2)));
    const __m128i t1 =
        _mm_and_si128(e1, _mm_and_si128(_mm_alignr_epi8(e2, e1, 1), _mm_alignr_epi8(e2, e1, 2)));
    const __m128i t2 =
        _mm_and_si128(e2, _mm_and_si128(_mm_srli_si128(e2, 1), _mm_srli_si128(e2, 2)));
    // Pixel i starts at byte 3 i: pixels 0-5 in t0, 6-10 in t1 (from byte
    // 2), 11-15 in t2 (from byte 1); -1 picks nothing.
    const __m128i p0 = _mm_setr_epi8(0, 3, 6, 9, 12, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i p1 = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, 2, 5, 8, 11, 14, -1, -1, -1, -1, -1);
    const __m128i p2 = _mm_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 1, 4, 7, 10, 13);
    return _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(t0, p0), _mm_shuffle_epi8(t1, p1)),
                        _mm_shuffle_epi8(t2, p2));
}

// The colour c laid out three bytes a pixel (c0 c1 c2), compared with v0 v1 v2.
SOFTRIM_TARGET_AVX2 inline __m128i colour_equal16(__m128i v0, __m128i v1, __m128i v2,
                                                  const __m128i c[3]) {
    return triples_equal16(_mm_cmpeq_epi8(v0, c[0]), _mm_cmpeq_epi8(v1, c[1]),
                           _mm_cmpeq_epi8(v2, c[2]));
}

// Whether both colours' components fit the sample type: a colour that
// does not equals no pixel, and the vector compares would cut it.
template <typename S>
bool colours_fit(const working_values& w) {
    constexpr uint32_t most = sample_top<S>();
    auto fits = [](const pixel_triple& c) {
        return c.first <= most && c.second <= most && c.third <= most;
    };
    return fits(w.fgcolor) && fits(w.bgcolor);
}

// Sixteen pixels of one colour as 48 one-byte samples, laid out as a row
// holds them, in the three vectors that sixteen pixels of a row load into.
inline void sixteen_pixels_of(const pixel_triple& c, __m128i out[3]) {
    uint8_t samples[48];
    for (size_t i = 0; i < 16; ++i) {
        samples[3 * i] = static_cast<uint8_t>(c.first);
        samples[3 * i + 1] = static_cast<uint8_t>(c.second);
        samples[3 * i + 2] = static_cast<uint8_t>(c.third);
    }
    std::memcpy(out, samples, sizeof samples);
}

SOFTRIM_TARGET_AVX2 void make_keys_colour8_avx2(const void* row_bytes, ptrdiff_t cols,
                                                const row_plan& p, uint8_t* keys) {
    const uint8_t* row = static_cast<const uint8_t*>(row_bytes);
    ptrdiff_t x = 0;
    if (colours_fit<uint8_t>(p.work)) {
        __m128i b[3], f[3];
        sixteen_pixels_of(p.work.bgcolor, b);
        sixteen_pixels_of(p.work.fgcolor, f);
        const __m128i one = _mm_set1_epi8(CLASS_BACKGROUND), two = _mm_set1_epi8(CLASS_FOREGROUND);
        for (; x + 16 <= cols; x += 16) {
            const __m128i* in = reinterpret_cast<const __m128i*>(row + 3 * x);
            const __m128i v0 = _mm_loadu_si128(in), v1 = _mm_loadu_si128(in + 1),
                          v2 = _mm_loadu_si128(in + 2);
            const __m128i k = _mm_or_si128(_mm_and_si128(colour_equal16(v0, v1, v2, b), one),
                                           _mm_and_si128(colour_equal16(v0, v1, v2, f), two));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(keys + x), k);
        }
    }
    scalar_keys(p)(row + 3 * x, cols - x, p, keys + x);
}

// The 64-bit lanes of keys16_lanes: a pixel's six bytes at bytes 0-5 of an
// even lane and at bytes 2-7 of an odd one, the two bytes beside it 0.
constexpr uint64_t EVEN_LANE = 0x0000ffffffffffffull, ODD_LANE = 0xffffffffffff0000ull;

// A colour as a pixel of two-byte samples lies in a row (six bytes, laid
// out as S lays them), placed as keys16_lanes places pixels. A colour that
// does not fit S equals no pixel: it gets a byte that keys16_lanes clears.
template <typename S>
SOFTRIM_TARGET_AVX2 __m256i pixel_lanes_of(const pixel_triple& c) {
    constexpr uint32_t most = sample_top<S>();
    uint64_t even = ~EVEN_LANE, odd = ~ODD_LANE;
    if (c.first <= most && c.second <= most && c.third <= most) {
        const S samples[3] = {sample_of<S>(c.first), sample_of<S>(c.second), sample_of<S>(c.third)};
        even = 0;
        std::memcpy(&even, samples, sizeof samples);
        odd = even << 16;
    }
    return _mm256_set_epi64x(static_cast<long long>(odd), static_cast<long long>(even),
                             static_cast<long long>(odd), static_cast<long long>(even));
}

// Four pixels of two-byte colour samples, the 24 bytes from byte At of the
// 32 in v (At 0 or 8), one pixel a 64-bit lane: the three dwords that hold
// pixels 2j and 2j + 1 go to lanes 2j and 2j + 1, overlapping, and the
// bytes of the pixel beside are cleared. Each lane compared with both
// colours (pixel_lanes_of): -1 in its low dword where the pixel is the
// background, in its high dword where it is the foreground.
template <int At>
SOFTRIM_TARGET_AVX2 inline __m256i keys16_lanes(__m256i v, __m256i b, __m256i f) {
    constexpr int d = At / 4;
    const __m256i lanes = _mm256_permutevar8x32_epi32(
        v, _mm256_setr_epi32(d, d + 1, d + 1, d + 2, d + 3, d + 4, d + 4, d + 5));
    const __m256i pixels = _mm256_and_si256(
        lanes,
        _mm256_set_epi64x(static_cast<long long>(ODD_LANE), static_cast<long long>(EVEN_LANE),
                          static_cast<long long>(ODD_LANE), static_cast<long long>(EVEN_LANE)));
    return _mm256_blend_epi32(_mm256_cmpeq_epi64(pixels, b), _mm256_cmpeq_epi64(pixels, f), 0xaa);
}

// The keys of sixteen pixels of two-byte colour samples at `in` (96
// bytes, read exactly): four loads of four pixels each put one to a lane
// (keys16_lanes), then packed down to a byte a pixel. The packs work within
// 16-byte halves: after them the low half holds the keys of pixels 0 1 4 5
// 8 9 12 13 and the high half those of 2 3 6 7 10 11 14 15, two at a time,
// which the last unpack puts in order.
SOFTRIM_TARGET_AVX2 inline __m128i keys16_of_sixteen(const unsigned char* in, __m256i b,
                                                     __m256i f) {
    auto load = [in](int at) SOFTRIM_TARGET_AVX2 {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + at));
    };
    const __m256i m0 = keys16_lanes<0>(load(0), b, f), m1 = keys16_lanes<0>(load(24), b, f),
                  m2 = keys16_lanes<0>(load(48), b, f), m3 = keys16_lanes<8>(load(64), b, f);
    // A pixel's two compares as two bytes (background, foreground), then
    // 1 * background + 2 * foreground: minus its class bits.
    const __m256i both = _mm256_packs_epi16(_mm256_packs_epi32(m0, m1), _mm256_packs_epi32(m2, m3));
    const __m256i classes = _mm256_maddubs_epi16(_mm256_set1_epi16(0x0201), both);
    const __m256i bytes = _mm256_packs_epi16(classes, classes);
    const __m128i keys =
        _mm_unpacklo_epi16(_mm256_castsi256_si128(bytes), _mm256_extracti128_si256(bytes, 1));
    return _mm_sub_epi8(_mm_setzero_si128(), keys);
}

// Two-byte colour samples, sixteen pixels a step (keys16_of_sixteen). The
// samples are compared as they lie, in either order (S), with the colours
// laid out so. With Copy, the `cols` pixels at `from` are copied to `to` in
// the same loop, sixteen pixels a step, and the rest after it.
template <typename S, bool Copy>
SOFTRIM_TARGET_AVX2 void keys_colour16_avx2(const void* row_samples, ptrdiff_t cols,
                                            const row_plan& p, uint8_t* keys, const void* from,
                                            void* to) {
    const S* row = static_cast<const S*>(row_samples);
    const unsigned char* bytes = static_cast<const unsigned char*>(row_samples);
    const __m256i* src = static_cast<const __m256i*>(from);
    __m256i* dst = static_cast<__m256i*>(to);
    const __m256i b = pixel_lanes_of<S>(p.work.bgcolor), f = pixel_lanes_of<S>(p.work.fgcolor);
    ptrdiff_t x = 0;
    for (; x + 16 <= cols; x += 16) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(keys + x),
                         keys16_of_sixteen(bytes + 6 * x, b, f));
        if (Copy) {  // sixteen pixels of three 16-bit samples: three vectors
            const ptrdiff_t at = 3 * x / 16;
            _mm256_storeu_si256(dst + at, _mm256_loadu_si256(src + at));
            _mm256_storeu_si256(dst + at + 1, _mm256_loadu_si256(src + at + 1));
            _mm256_storeu_si256(dst + at + 2, _mm256_loadu_si256(src + at + 2));
        }
    }
    scalar_keys(p)(row + 3 * x, cols - x, p, keys + x);
    if (Copy)
        std::memcpy(static_cast<unsigned char*>(to) + 6 * x,
                    static_cast<const unsigned char*>(from) + 6 * x,
                    static_cast<size_t>(cols - x) * 6u);
}

template <typename S>
SOFTRIM_TARGET_AVX2 void make_keys_colour16_avx2(const void* row_samples, ptrdiff_t cols,
                                                 const row_plan& p, uint8_t* keys) {
    keys_colour16_avx2<S, false>(row_samples, cols, p, keys, nullptr, nullptr);
}

template <typename S, int CH, bool Classes>
void set_avx2_scans_of(row_plan* p) {
    const bool defaults = p->defaults;
    p->scans.plain = p->scans.pure =
        defaults ? scan_avx2<S, CH, false, true, Classes> : scan_avx2<S, CH, false, false, Classes>;
    p->scans.counting = p->scans.pure_counting =
        defaults ? scan_avx2<S, CH, true, true, Classes> : scan_avx2<S, CH, true, false, Classes>;
}

template <typename S, int CH>
void set_avx2_scans(row_plan* p) {
    if (keys_are_classes(*p)) set_avx2_scans_of<S, CH, true>(p);
    else set_avx2_scans_of<S, CH, false>(p);
}

}  // namespace

void use_avx2_kernels(row_plan* p) {
    with_layout(p->layout, [p]<typename S, int CH>() { set_avx2_scans<S, CH>(p); });
    keys_fn colour16 = make_keys_colour16_avx2<uint16_t>;
    if (p->file_order) colour16 = make_keys_colour16_avx2<sample_be16>;
    // 16-bit colour rows are copied in the key maker's pass over the next row.
    p->keys_copy = nullptr;
    if (p->channels == 3 && p->sample_bytes == 2)
        p->keys_copy = p->file_order ? keys_colour16_avx2<sample_be16, true>
                                     : keys_colour16_avx2<uint16_t, true>;
    p->keys = p->channels == 3 ? (p->sample_bytes == 1 ? make_keys_colour8_avx2 : colour16)
                               : scalar_keys(*p);
    p->count = count_keys_for(KERNELS_AVX2);
    p->kernels = KERNELS_AVX2;
}

void avx2_picks(const row_plan& p, const uint8_t* kp, const uint8_t* kc, const uint8_t* kn,
                ptrdiff_t cols, uint8_t* picked) {
    const bool defaults = p.defaults;
    if (keys_are_classes(p)) {
        if (defaults) picks_avx2<true, true>(p, kp, kc, kn, cols, picked);
        else picks_avx2<false, true>(p, kp, kc, kn, cols, picked);
    } else if (defaults) {
        picks_avx2<true, false>(p, kp, kc, kn, cols, picked);
    } else {
        picks_avx2<false, false>(p, kp, kc, kn, cols, picked);
    }
}
#endif
