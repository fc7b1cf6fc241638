// kernels_base.cpp - the scalar kernels and the SSE2 ones, which every
// x86-64 processor runs: the scan of a row by the decision itself, the
// scan in steps of 16 pixels, and the key makers.
#include <type_traits>

#include "filter_internal.h"
#include "imageio/simd.h"

namespace {

// The whole row by the decision, one pixel at a time.
template <typename S, int CH, bool Count>
void scan_scalar(scan_rows& r) {
    scan_by_decision<S, CH, Count>(r, 1, r.plan->keys_are_samples);
}

#if defined(__SSE2__)
// What every step's picking rule compares with, kept in registers.
struct base_constants {
    __m128i kb, kf, balias, falias, bonly, fonly;
};

base_constants base_constants_of(const row_plan& p) {
    auto flag = [](int on) { return _mm_set1_epi8(on ? -1 : 0); };
    return {_mm_set1_epi8(static_cast<char>(p.key_bg)),
            _mm_set1_epi8(static_cast<char>(p.key_fg)),
            flag(p.options.balias),
            flag(p.options.falias),
            flag(p.options.bonly),
            flag(p.options.fonly)};
}

inline __m128i load(const uint8_t* at) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}
inline uint32_t bits(__m128i v) { return static_cast<uint32_t>(_mm_movemask_epi8(v)); }

// The picking rule of the step at x, sixteen pixels at once: a bit for
// each pixel x + i that decide_blend picks, given the centres' keys `c`.
inline uint32_t base_pick(const base_constants& k, const uint8_t* kp, const uint8_t* kc,
                          const uint8_t* kn, ptrdiff_t x, __m128i c) {
    const __m128i u = load(kp + x), d = load(kn + x), l = load(kc + x - 1), rt = load(kc + x + 1);
    const __m128i bg =
        _mm_and_si128(_mm_or_si128(_mm_cmpeq_epi8(u, k.kb), _mm_cmpeq_epi8(d, k.kb)),
                      _mm_or_si128(_mm_cmpeq_epi8(l, k.kb), _mm_cmpeq_epi8(rt, k.kb)));
    const __m128i fg =
        _mm_and_si128(_mm_or_si128(_mm_cmpeq_epi8(u, k.kf), _mm_cmpeq_epi8(d, k.kf)),
                      _mm_or_si128(_mm_cmpeq_epi8(l, k.kf), _mm_cmpeq_epi8(rt, k.kf)));
    const __m128i blend =
        _mm_or_si128(_mm_or_si128(_mm_and_si128(bg, k.balias), _mm_and_si128(fg, k.falias)),
                     _mm_and_si128(bg, fg));
    const __m128i kept = _mm_or_si128(_mm_and_si128(_mm_cmpeq_epi8(c, k.kf), k.bonly),
                                      _mm_and_si128(_mm_cmpeq_epi8(c, k.kb), k.fonly));
    return bits(_mm_andnot_si128(kept, blend));
}
#endif

template <typename S, int CH, bool Count>
void scan_base(scan_rows& r) {
    const bool copy = r.plan->keys_are_samples;
    ptrdiff_t x = 1;
#if defined(__SSE2__)
    const row_plan& p = *r.plan;
    const base_constants k = base_constants_of(p);
    const __m128i ones = _mm_set1_epi8(-1);
    const uint8_t* key_rows[3] = {r.key_prev, r.key_cur, r.key_next};
    uint8_t* out8 = static_cast<uint8_t*>(r.out);
    const ptrdiff_t cols = r.cols;
    // Sixteen pixels x .. x + 15 a step; the loads reach x - 1 .. x + 16.
    ptrdiff_t counted_to = 1;
    for (x = cols >= 18 ? 1 : cols; x < cols; x = next_step(x, cols, 16)) {
        const __m128i c = load(r.key_cur + x);
        if (copy) _mm_storeu_si128(reinterpret_cast<__m128i*>(out8 + x), c);
        const uint32_t picked = base_pick(k, r.key_prev, r.key_cur, r.key_next, x, c);
        if (!picked) continue;
        if (Count) {
            r.blended +=
                static_cast<unsigned>(std::popcount(not_yet_counted(picked, x, counted_to)));
            counted_to = x + 16;
        }
        // The pattern of every pixel of the step, from its nine neighbours'
        // foreground compares (row-major bit order), and whether its
        // neighbourhood is two-colour (no pixel of neither colour).
        __m128i low = _mm_setzero_si128(), high = low, neither = low;
        for (int row = 0; row < 3; ++row)
            for (int dx = 0; dx < 3; ++dx) {
                const __m128i v = load(key_rows[row] + x - 1 + dx);
                const __m128i f = _mm_cmpeq_epi8(v, k.kf);
                neither = _mm_or_si128(
                    neither, _mm_xor_si128(_mm_or_si128(f, _mm_cmpeq_epi8(v, k.kb)), ones));
                const int bit = 3 * row + dx;
                if (bit < 8)
                    low = _mm_or_si128(
                        low, _mm_and_si128(f, _mm_set1_epi8(static_cast<char>(1 << bit))));
                else high = _mm_and_si128(f, _mm_set1_epi8(1));
            }
        alignas(16) uint8_t low_bytes[16], high_bytes[16];
        _mm_store_si128(reinterpret_cast<__m128i*>(low_bytes), low);
        _mm_store_si128(reinterpret_cast<__m128i*>(high_bytes), high);
        const uint32_t two_colour = ~bits(neither) & 0xFFFF;
        blend_picked_patterns<S, CH>(r, x, picked, two_colour, low_bytes, high_bytes);
    }
    x = cols >= 18 ? cols - 1 : 1;  // the steps end at the last interior pixel
#endif
    scan_by_decision<S, CH, Count>(r, x, copy);
}

// A gray colour's value laid out as a row holds it (bits_of), or a value
// no sample has when no sample can hold it: the gray key maker compares
// the samples' bits with these, so that samples in the file's order are
// compared as they lie, with the colour turned once.
template <typename S>
inline uint32_t bits_of_value(uint32_t v) {
    return v <= sample_top<S>() ? bits_of(sample_of<S>(v)) : ~0u;
}

// The keys of a gray row of samples of type S (two-byte, or one-byte whose
// colours are not both one-byte gray). A gray pixel is (0, 0, v).
template <typename S>
void make_gray_keys(const S* row, ptrdiff_t cols, const row_plan& p, uint8_t* keys) {
    const pixel_triple& fg = p.work.fgcolor;
    const pixel_triple& bg = p.work.bgcolor;
    const bool fg_gray = fg.first == 0 && fg.second == 0, bg_gray = bg.first == 0 && bg.second == 0;
    const uint32_t fb = bits_of_value<S>(fg.third), bb = bits_of_value<S>(bg.third);
    // Compared in the samples' own width, a loop the compiler runs on
    // vectors: a colour that is not gray or that no sample can hold gives
    // no class.
    using bits = std::conditional_t<sizeof(S) == 1, uint8_t, uint16_t>;
    const bits fg_bits = static_cast<bits>(fb), bg_bits = static_cast<bits>(bb);
    const uint8_t fg_class = fg_gray && fb != ~0u ? CLASS_FOREGROUND : 0;
    const uint8_t bg_class = bg_gray && bb != ~0u ? CLASS_BACKGROUND : 0;
    for (ptrdiff_t x = 0; x < cols; ++x) {
        const bits v = static_cast<bits>(bits_of(row[x]));
        keys[x] =
            static_cast<uint8_t>((v == bg_bits ? bg_class : 0) | (v == fg_bits ? fg_class : 0));
    }
}

// The keys of a row in a layout other than one-byte gray.
template <typename S, int CH>
void make_keys(const S* row, ptrdiff_t cols, const row_plan& p, uint8_t* keys) {
    if constexpr (CH == 1) {
        make_gray_keys(row, cols, p, keys);
        return;
    }
    const pixel_triple& fg = p.work.fgcolor;
    const pixel_triple& bg = p.work.bgcolor;
    const uint32_t f[3] = {fg.first, fg.second, fg.third}, b[3] = {bg.first, bg.second, bg.third};
    // A colour pixel's three samples compared at once as one integer, loaded
    // with the bytes after them (rows have room past their end) and cut to
    // the pixel's; a colour with a component that no sample can hold
    // matches nothing.
    constexpr int bits = 8 * static_cast<int>(sizeof(S));
    const uint64_t top = (uint64_t{1} << bits) - 1, mask = (uint64_t{1} << (3 * bits)) - 1;
    const bool bg_fits = b[0] <= top && b[1] <= top && b[2] <= top;
    const bool fg_fits = f[0] <= top && f[1] <= top && f[2] <= top;
    // Packed as the samples lie in memory (in the machine's order or the
    // file's).
    auto packed_colour = [&](const uint32_t c[3]) {
        const S samples[4] = {sample_of<S>(c[0]), sample_of<S>(c[1]), sample_of<S>(c[2]),
                              sample_of<S>(0)};
        using word = std::conditional_t<sizeof(S) == 1, uint32_t, uint64_t>;
        word v;
        std::memcpy(&v, samples, sizeof v);
        return static_cast<uint64_t>(v) & mask;
    };
    const uint64_t pb = bg_fits ? packed_colour(b) : ~uint64_t{0};
    const uint64_t pf = fg_fits ? packed_colour(f) : ~uint64_t{0};
    for (ptrdiff_t x = 0; x < cols; ++x) {
        uint64_t v;
        if constexpr (sizeof(S) == 1) {
            uint32_t w;
            std::memcpy(&w, row + x * CH, sizeof w);
            v = w & mask;
        } else {
            std::memcpy(&v, row + x * CH, sizeof v);
            v &= mask;
        }
        keys[x] = static_cast<uint8_t>((v == pb ? CLASS_BACKGROUND : 0) |
                                       (v == pf ? CLASS_FOREGROUND : 0));
    }
}

template <typename S, int CH>
void make_keys_of(const void* row, ptrdiff_t cols, const row_plan& p, uint8_t* keys) {
    make_keys<S, CH>(static_cast<const S*>(row), cols, p, keys);
}

// The plan's scan functions for its layout from one kernel template.
template <template <typename, int, bool> class K>
void set_scans(row_plan* p) {
    with_layout(p->layout, [p]<typename S, int CH>() {
        p->scans.plain = p->scans.pure = K<S, CH, false>::run;
        p->scans.counting = p->scans.pure_counting = K<S, CH, true>::run;
    });
}

template <typename S, int CH, bool Count>
struct scalar_kernel {
    static void run(scan_rows& r) { scan_scalar<S, CH, Count>(r); }
};
template <typename S, int CH, bool Count>
struct base_kernel {
    static void run(scan_rows& r) { scan_base<S, CH, Count>(r); }
};

}  // namespace

keys_fn scalar_keys(const row_plan& p) {
    return with_layout(p.layout,
                       []<typename S, int CH>() -> keys_fn { return make_keys_of<S, CH>; });
}

void use_scalar_kernels(row_plan* p) {
    set_scans<scalar_kernel>(p);
    p->keys = scalar_keys(*p);
    p->keys_copy = nullptr;  // the row copied apart from its keys
    p->count = count_keys_for(KERNELS_SCALAR);
    p->kernels = KERNELS_SCALAR;
}

void use_sse2_kernels(row_plan* p) {
    set_scans<base_kernel>(p);
    p->keys = scalar_keys(*p);
    p->keys_copy = nullptr;  // the row copied apart from its keys
    p->count = count_keys_for(KERNELS_SSE2);
    p->kernels = KERNELS_SSE2;
}

void sse2_picks(const row_plan& p, const uint8_t* kp, const uint8_t* kc, const uint8_t* kn,
                ptrdiff_t cols, uint8_t* picked) {
    ptrdiff_t x = 1;
#if defined(__SSE2__)
    const base_constants k = base_constants_of(p);
    for (x = cols >= 18 ? 1 : cols; x < cols; x = next_step(x, cols, 16))
        note_picks(picked, x, base_pick(k, kp, kc, kn, x, load(kc + x)), 16);
    x = cols >= 18 ? cols - 1 : 1;
#endif
    for (; x < cols - 1; ++x) picked[x] = decide_at(p, kp, kc, kn, x);
}
