// layer_support.cpp - the test kit's calls on the layer (layer_support.h):
// compact rows to and from pixel_triples, where a compact row meets the
// pixel_triple definition of the filter (the tests, the fuzz target's
// comparison, the benchmarks' scenes), and streams over bytes in memory.
#include "layer_support.h"

#include <cstdint>

#include "imageio/simd.h"

namespace {

// One-byte gray samples into pixels (0, 0, v) and back, sixteen at a time:
// four pixels are three 16-byte vectors, (0 0 a 0) (0 b 0 0) (c 0 0 d) for
// the samples a b c d. Returns how many samples the vectors took.
size_t widen_gray_bytes(const uint8_t* row, size_t n, pixel_triple* out) {
    size_t i = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i lanes03 = _mm_setr_epi32(-1, 0, 0, -1);
    for (; i + 16 <= n; i += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i));
        const __m128i lo = _mm_unpacklo_epi8(bytes, zero), hi = _mm_unpackhi_epi8(bytes, zero);
        const __m128i quad[4] = {_mm_unpacklo_epi16(lo, zero), _mm_unpackhi_epi16(lo, zero),
                                 _mm_unpacklo_epi16(hi, zero), _mm_unpackhi_epi16(hi, zero)};
        __m128i* p = reinterpret_cast<__m128i*>(out + i);
        for (int k = 0; k < 4; ++k) {
            const __m128i v = quad[k];                                    // a b c d
            const __m128i a0b0 = _mm_unpacklo_epi32(v, zero);             // a 0 b 0
            _mm_storeu_si128(p + 3 * k, _mm_unpacklo_epi64(zero, a0b0));  // 0 0 a 0
            _mm_storeu_si128(p + 3 * k + 1, _mm_srli_si128(a0b0, 4));     // 0 b 0 0
            _mm_storeu_si128(p + 3 * k + 2,                               // c 0 0 d
                             _mm_and_si128(_mm_shuffle_epi32(v, _MM_SHUFFLE(3, 0, 0, 2)), lanes03));
        }
    }
#else
    (void)row, (void)out;
#endif
    return i;
}

// The low bytes of the gray samples (every third 32-bit lane from lane 2
// on), gathered into four vectors of four and packed; all are below 256, so
// the saturating packs keep them as they are.
size_t narrow_gray_bytes(const pixel_triple* in, size_t n, uint8_t* row) {
    size_t i = 0;
#if defined(__SSE2__)
    const __m128i lane2 = _mm_setr_epi32(0, 0, 0xFF, 0);
    const __m128i lane1 = _mm_setr_epi32(0, 0xFF, 0, 0);
    const __m128i lanes03 = _mm_setr_epi32(0xFF, 0, 0, 0xFF);
    for (; i + 16 <= n; i += 16) {
        __m128i quad[4];
        for (int k = 0; k < 4; ++k) {
            const __m128i* v =
                reinterpret_cast<const __m128i*>(in + i + 4 * static_cast<size_t>(k));
            const __m128i cbad =
                _mm_or_si128(_mm_or_si128(_mm_and_si128(_mm_loadu_si128(v), lane2),
                                          _mm_and_si128(_mm_loadu_si128(v + 1), lane1)),
                             _mm_and_si128(_mm_loadu_si128(v + 2), lanes03));
            quad[k] = _mm_shuffle_epi32(cbad, _MM_SHUFFLE(3, 0, 1, 2));  // a b c d
        }
        const __m128i words = _mm_packs_epi32(quad[0], quad[1]);
        const __m128i words2 = _mm_packs_epi32(quad[2], quad[3]);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(row + i), _mm_packus_epi16(words, words2));
    }
#else
    (void)in, (void)row;
#endif
    return i;
}

// Each layout has a loop of its own; one-byte gray rows, the commonest,
// go through the vector loops above first.
template <typename Sample>
void widen(const Sample* row, int cols, int channels, pixel_triple* out) {
    const size_t n = static_cast<size_t>(cols);
    if (channels == 1) {
        size_t x = 0;
        if constexpr (sizeof(Sample) == 1) x = widen_gray_bytes(row, n, out);
        for (; x < n; ++x) out[x] = pixel_triple{0, 0, row[x]};
        return;
    }
    for (size_t x = 0; x < n; ++x)
        out[x] = pixel_triple{row[3 * x], row[3 * x + 1], row[3 * x + 2]};
}

template <typename Sample>
void narrow(const pixel_triple* in, int cols, int channels, Sample* row) {
    const size_t n = static_cast<size_t>(cols);
    if (channels == 1) {
        size_t x = 0;
        if constexpr (sizeof(Sample) == 1) x = narrow_gray_bytes(in, n, row);
        for (; x < n; ++x) row[x] = static_cast<Sample>(in[x].third);
        return;
    }
    for (size_t x = 0; x < n; ++x) {
        row[3 * x] = static_cast<Sample>(in[x].first);
        row[3 * x + 1] = static_cast<Sample>(in[x].second);
        row[3 * x + 2] = static_cast<Sample>(in[x].third);
    }
}

// Two-byte samples in the file's order, a byte at a time: the most
// significant first.
void widen_file_order(const uint8_t* row, int cols, int channels, pixel_triple* out) {
    auto sample = [row](size_t i) { return uint32_t{row[2 * i]} << 8 | row[2 * i + 1]; };
    for (size_t x = 0; x < static_cast<size_t>(cols); ++x)
        out[x] = channels == 1 ? pixel_triple{0, 0, sample(x)}
                               : pixel_triple{sample(3 * x), sample(3 * x + 1), sample(3 * x + 2)};
}

void narrow_file_order(const pixel_triple* in, int cols, int channels, uint8_t* row) {
    size_t i = 0;
    auto put = [&](uint32_t v) {
        row[i++] = static_cast<uint8_t>(v >> 8);
        row[i++] = static_cast<uint8_t>(v);
    };
    for (size_t x = 0; x < static_cast<size_t>(cols); ++x) {
        if (channels == 3) {
            put(in[x].first);
            put(in[x].second);
        }
        put(in[x].third);
    }
}

}  // namespace

void pnm_row_to_triples(const void* row, int cols, int format, pixval maxval, pixel_triple* out) {
    const int channels = pnm_channels(pnm_format_code(format));
    if (pnm_sample_bytes(maxval) == 1) widen(static_cast<const uint8_t*>(row), cols, channels, out);
    else if (pnm_file_order(format))
        widen_file_order(static_cast<const uint8_t*>(row), cols, channels, out);
    else widen(static_cast<const uint16_t*>(row), cols, channels, out);
}

void pnm_row_from_triples(const pixel_triple* in, int cols, int format, pixval maxval, void* row) {
    const int channels = pnm_channels(pnm_format_code(format));
    if (pnm_sample_bytes(maxval) == 1) narrow(in, cols, channels, static_cast<uint8_t*>(row));
    else if (pnm_file_order(format))
        narrow_file_order(in, cols, channels, static_cast<uint8_t*>(row));
    else narrow(in, cols, channels, static_cast<uint16_t*>(row));
}

void pnm_stream_memory(pnm_stream* s, const void* data, size_t size) {
    // The bytes are only ever read; the buffer pointer is not const because
    // the other kinds of stream fill theirs.
    *s = pnm_stream{};
    s->fd = -1;
    s->buf = static_cast<unsigned char*>(const_cast<void*>(data));
    s->size = size;
    s->end = size;
    s->at_end = 1;
}
