// row_search.cpp - whether a row of samples holds a pixel of either colour,
// found in the same pass that copies the row to the output: a photograph's
// rows hold neither colour and are left as they are, so each is read once.
// The layouts whose samples it compares as they lie: one-byte gray rows
// that are their own keys, and one-byte colour rows; others find out on
// their keys (filter_row).
#include <cstring>

#include "filter_internal.h"
#include "imageio/simd.h"

namespace {

// One-byte gray rows, a pixel at a time.
bool gray_search_scalar(const uint8_t* row, ptrdiff_t x, ptrdiff_t cols, const row_plan& p,
                        uint8_t* out) {
    for (; x < cols; ++x) {
        const uint8_t v = row[x];
        if (v == p.key_fg || v == p.key_bg) return true;
        out[x] = v;
    }
    return false;
}

bool gray_search_scalar_of(const void* row, ptrdiff_t cols, const row_plan& p, void* out) {
    return gray_search_scalar(static_cast<const uint8_t*>(row), 0, cols, p,
                              static_cast<uint8_t*>(out));
}

// Sixteen pixels a step: stored, then compared with the two colours.
bool gray_search_base(const void* row_bytes, ptrdiff_t cols, const row_plan& p, void* out_bytes) {
    const uint8_t* row = static_cast<const uint8_t*>(row_bytes);
    uint8_t* out = static_cast<uint8_t*>(out_bytes);
    ptrdiff_t x = 0;
#if defined(__SSE2__)
    const __m128i kf = _mm_set1_epi8(static_cast<char>(p.key_fg));
    const __m128i kb = _mm_set1_epi8(static_cast<char>(p.key_bg));
    for (; x + 16 <= cols; x += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), v);
        if (_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, kf), _mm_cmpeq_epi8(v, kb))))
            return true;
    }
#endif
    return gray_search_scalar(row, x, cols, p, out);
}

// A one-byte colour as a row holds it, three bytes packed in the low bits
// of a word, or a value no pixel has when a component does not fit a byte.
uint32_t packed_colour8(const pixel_triple& c) {
    if (c.first > 255 || c.second > 255 || c.third > 255) return ~0u;
    return c.first | c.second << 8 | c.third << 16;
}

// One-byte colour pixels x .. cols - 1, a pixel at a time: its three
// samples put together as packed_colour8 packs a colour, the same on a
// processor of either byte order; each pixel before the first of either
// colour is copied.
bool colour_search_scalar(const uint8_t* row, ptrdiff_t x, ptrdiff_t cols, const row_plan& p,
                          uint8_t* out) {
    const uint32_t pf = packed_colour8(p.work.fgcolor), pb = packed_colour8(p.work.bgcolor);
    for (; x < cols; ++x) {
        const uint8_t* px = row + 3 * x;
        const uint32_t w = uint32_t{px[0]} | uint32_t{px[1]} << 8 | uint32_t{px[2]} << 16;
        if (w == pf || w == pb) return true;
        std::memcpy(out + 3 * x, row + 3 * x, 3);
    }
    return false;
}

bool colour_search_scalar_of(const void* row, ptrdiff_t cols, const row_plan& p, void* out) {
    return colour_search_scalar(static_cast<const uint8_t*>(row), 0, cols, p,
                                static_cast<uint8_t*>(out));
}

// The two colours laid out as `n` bytes of a row of one-byte colour pixels
// (component i of a pixel at byte i % 3), for the byte compares below; a
// colour that no pixel has is laid out as the other one, and so finds no
// more than it does.
template <size_t N>
void colour_bytes(const row_plan& p, uint8_t (&fg)[N], uint8_t (&bg)[N]) {
    const pixel_triple* f = &p.work.fgcolor;
    const pixel_triple* b = &p.work.bgcolor;
    if (packed_colour8(*f) == ~0u) f = b;
    if (packed_colour8(*b) == ~0u) b = f;
    for (size_t i = 0; i < N; ++i) {
        const uint32_t fc[3] = {f->first, f->second, f->third};
        const uint32_t bc[3] = {b->first, b->second, b->third};
        fg[i] = static_cast<uint8_t>(fc[i % 3]);
        bg[i] = static_cast<uint8_t>(bc[i % 3]);
    }
}

// Whether sixteen one-byte colour pixels hold one of a colour, from the
// compares of their 48 bytes with the colour's bytes there (bit i for byte
// i): a pixel is of the colour when its three bytes, from bit 3 j, are.
constexpr uint64_t PIXEL_STARTS = 0x249249249249;  // bits 0, 3, ..., 45
inline bool holds_pixel_of(uint64_t equal) {
    return (equal & equal >> 1 & equal >> 2 & PIXEL_STARTS) != 0;
}

// Sixteen pixels (48 bytes) a step, stored; a pixel of a colour has each of
// its bytes equal to that colour's byte there, so a step in which no byte
// is has no such pixel, and only in the others are the compares of each
// colour taken three bytes at a time.
bool colour_search_base(const void* row_bytes, ptrdiff_t cols, const row_plan& p, void* out_bytes) {
    const uint8_t* row = static_cast<const uint8_t*>(row_bytes);
    uint8_t* out = static_cast<uint8_t*>(out_bytes);
    ptrdiff_t x = 0;
#if defined(__SSE2__)
    if (packed_colour8(p.work.fgcolor) != ~0u || packed_colour8(p.work.bgcolor) != ~0u) {
        uint8_t fg[48], bg[48];
        colour_bytes(p, fg, bg);
        __m128i f[3], b[3];
        for (ptrdiff_t j = 0; j < 3; ++j) {
            f[j] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(fg + 16 * j));
            b[j] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bg + 16 * j));
        }
        for (; x + 16 <= cols; x += 16) {
            __m128i ef[3], eb[3];
            for (ptrdiff_t j = 0; j < 3; ++j) {
                const __m128i v =
                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 3 * x + 16 * j));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 3 * x + 16 * j), v);
                ef[j] = _mm_cmpeq_epi8(v, f[j]);
                eb[j] = _mm_cmpeq_epi8(v, b[j]);
            }
            const __m128i any =
                _mm_or_si128(_mm_or_si128(_mm_or_si128(ef[0], eb[0]), _mm_or_si128(ef[1], eb[1])),
                             _mm_or_si128(ef[2], eb[2]));
            if (!_mm_movemask_epi8(any)) continue;
            auto bits = [](const __m128i e[3]) {
                return static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(e[0]))) |
                       static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(e[1]))) << 16 |
                       static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(e[2]))) << 32;
            };
            if (holds_pixel_of(bits(ef)) || holds_pixel_of(bits(eb))) return true;
        }
    }
#endif
    return colour_search_scalar(row, x, cols, p, out);
}

#if defined(SOFTRIM_HAVE_AVX2)
// Sixty-four pixels a step, stored, then compared with the two colours.
SOFTRIM_TARGET_AVX2 bool gray_search_avx2(const void* row_bytes, ptrdiff_t cols, const row_plan& p,
                                          void* out_bytes) {
    const uint8_t* row = static_cast<const uint8_t*>(row_bytes);
    uint8_t* out = static_cast<uint8_t*>(out_bytes);
    const __m256i kf = _mm256_set1_epi8(static_cast<char>(p.key_fg));
    const __m256i kb = _mm256_set1_epi8(static_cast<char>(p.key_bg));
    ptrdiff_t x = 0;
    for (; x + 64 <= cols; x += 64) {
        const __m256i v0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + x));
        const __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + x + 32));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), v0);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x + 32), v1);
        const __m256i hit =
            _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(v0, kf), _mm256_cmpeq_epi8(v0, kb)),
                            _mm256_or_si256(_mm256_cmpeq_epi8(v1, kf), _mm256_cmpeq_epi8(v1, kb)));
        if (!_mm256_testz_si256(hit, hit)) return true;
    }
    return gray_search_base(row + x, cols - x, p, out + x);
}

// Thirty-two pixels (96 bytes) a step, as colour_search_base does sixteen.
SOFTRIM_TARGET_AVX2 bool colour_search_avx2(const void* row_bytes, ptrdiff_t cols,
                                            const row_plan& p, void* out_bytes) {
    const uint8_t* row = static_cast<const uint8_t*>(row_bytes);
    uint8_t* out = static_cast<uint8_t*>(out_bytes);
    ptrdiff_t x = 0;
    if (packed_colour8(p.work.fgcolor) != ~0u || packed_colour8(p.work.bgcolor) != ~0u) {
        uint8_t fg[96], bg[96];
        colour_bytes(p, fg, bg);
        __m256i f[3], b[3];
        for (ptrdiff_t j = 0; j < 3; ++j) {
            f[j] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(fg + 32 * j));
            b[j] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(bg + 32 * j));
        }
        for (; x + 32 <= cols; x += 32) {
            const uint8_t* in = row + 3 * x;
            const __m256i v0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
            const __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 32));
            const __m256i v2 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 64));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 3 * x), v0);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 3 * x + 32), v1);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 3 * x + 64), v2);
            const __m256i ef[3] = {_mm256_cmpeq_epi8(v0, f[0]), _mm256_cmpeq_epi8(v1, f[1]),
                                   _mm256_cmpeq_epi8(v2, f[2])};
            const __m256i eb[3] = {_mm256_cmpeq_epi8(v0, b[0]), _mm256_cmpeq_epi8(v1, b[1]),
                                   _mm256_cmpeq_epi8(v2, b[2])};
            const __m256i any = _mm256_or_si256(
                _mm256_or_si256(_mm256_or_si256(ef[0], eb[0]), _mm256_or_si256(ef[1], eb[1])),
                _mm256_or_si256(ef[2], eb[2]));
            if (_mm256_testz_si256(any, any)) continue;
            // The compares of pixels 0-15 (bytes 0-47) and 16-31 (bytes 48-95).
            auto holds = [](const __m256i e[3]) SOFTRIM_TARGET_AVX2 {
                const uint64_t m0 = static_cast<unsigned>(_mm256_movemask_epi8(e[0]));
                const uint64_t m1 = static_cast<unsigned>(_mm256_movemask_epi8(e[1]));
                const uint64_t m2 = static_cast<unsigned>(_mm256_movemask_epi8(e[2]));
                return holds_pixel_of(m0 | m1 << 32) || holds_pixel_of(m1 >> 16 | m2 << 16);
            };
            if (holds(ef) || holds(eb)) return true;
        }
    }
    return colour_search_scalar(row, x, cols, p, out);
}
#endif

}  // namespace

search_copy_fn search_copy_for(const row_plan& p) {
    const bool gray = p.keys_are_samples, colour = p.channels == 3 && p.sample_bytes == 1;
    if (!gray && !colour) return nullptr;
#if defined(SOFTRIM_HAVE_AVX2)
    if (p.kernels == KERNELS_AVX2) return gray ? gray_search_avx2 : colour_search_avx2;
#endif
    if (p.kernels == KERNELS_SCALAR) return gray ? gray_search_scalar_of : colour_search_scalar_of;
    return gray ? gray_search_base : colour_search_base;
}
