// raw_loops.cpp - the vector loops of raw rows: bitmap bits unpacked to
// bytes, and two-byte samples turned between the file's order and the
// machine's. Each loop has a plain version, the definition the tests hold
// the vector ones to (pnm_internal.h).
#include <cstring>

#include "pnm_internal.h"
#include "simd.h"

void unpack_bits_plain(const unsigned char* bits, size_t bytes, unsigned char white,
                       unsigned char* out) {
    for (size_t j = 0; j < bytes; ++j)
        for (size_t b = 0; b < 8; ++b) out[8 * j + b] = bits[j] & (0x80u >> b) ? 0 : white;
}

// Sixteen pixels a vector: two bytes spread over eight lanes each, each lane
// tested against its own bit.
void unpack_bits_sse2(const unsigned char* bits, size_t bytes, unsigned char white,
                      unsigned char* out) {
    size_t i = 0;
#if defined(__SSE2__)
    const __m128i bit = _mm_setr_epi8(-128, 64, 32, 16, 8, 4, 2, 1, -128, 64, 32, 16, 8, 4, 2, 1);
    const __m128i white_lanes = _mm_set1_epi8(static_cast<char>(white));
    for (; i + 4 <= bytes; i += 4) {  // 32 pixels a step
        int four;
        memcpy(&four, bits + i, sizeof four);
        __m128i v = _mm_cvtsi32_si128(four);
        v = _mm_unpacklo_epi8(v, v);   // b0 b0 b1 b1 b2 b2 b3 b3
        v = _mm_unpacklo_epi16(v, v);  // each byte four times
        const __m128i pair[2] = {_mm_unpacklo_epi32(v, v), _mm_unpackhi_epi32(v, v)};
        for (size_t k = 0; k < 2; ++k) {  // each byte eight times
            const __m128i black = _mm_cmpeq_epi8(_mm_and_si128(pair[k], bit), bit);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8 * i + 16 * k),
                             _mm_andnot_si128(black, white_lanes));
        }
    }
#endif
    unpack_bits_plain(bits + i, bytes - i, white, out + 8 * i);
}

#if defined(SOFTRIM_HAVE_AVX2)
// Thirty-two pixels a vector: four bytes, each spread over eight lanes by
// a shuffle within each 16-byte half; eight bytes loaded at once while
// they last, two vectors from each.
SOFTRIM_TARGET_AVX2 void unpack_bits_avx2(const unsigned char* bits, size_t bytes,
                                          unsigned char white, unsigned char* out) {
    const __m256i spread[2] = {_mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1,  //
                                                2, 2, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3),
                               _mm256_setr_epi8(4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 5, 5, 5, 5, 5, 5,  //
                                                6, 6, 6, 6, 6, 6, 6, 6, 7, 7, 7, 7, 7, 7, 7, 7)};
    const __m256i bit =
        _mm256_setr_epi8(-128, 64, 32, 16, 8, 4, 2, 1, -128, 64, 32, 16, 8, 4, 2, 1, -128, 64, 32,
                         16, 8, 4, 2, 1, -128, 64, 32, 16, 8, 4, 2, 1);
    const __m256i white_lanes = _mm256_set1_epi8(static_cast<char>(white));
    auto store = [&](__m256i v, size_t at) SOFTRIM_TARGET_AVX2 {
        const __m256i black = _mm256_cmpeq_epi8(_mm256_and_si256(v, bit), bit);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + at),
                            _mm256_andnot_si256(black, white_lanes));
    };
    size_t i = 0;
    for (; i + 8 <= bytes; i += 8) {
        long long eight;
        memcpy(&eight, bits + i, sizeof eight);
        const __m256i all = _mm256_set1_epi64x(eight);  // the eight bytes in each quarter
        store(_mm256_shuffle_epi8(all, spread[0]), 8 * i);
        store(_mm256_shuffle_epi8(all, spread[1]), 8 * i + 32);
    }
    for (; i + 4 <= bytes; i += 4) {
        int four;
        memcpy(&four, bits + i, sizeof four);
        store(_mm256_shuffle_epi8(_mm256_set1_epi32(four), spread[0]), 8 * i);
    }
    unpack_bits_plain(bits + i, bytes - i, white, out + 8 * i);
}
#endif

void swap_sample_bytes_plain(const unsigned char* in, size_t n, unsigned char* out) {
    for (size_t i = 0; i < n; ++i) {
        const unsigned char high = in[2 * i];
        out[2 * i] = in[2 * i + 1];
        out[2 * i + 1] = high;
    }
}

#if defined(SOFTRIM_HAVE_AVX2)
SOFTRIM_TARGET_AVX2 void swap_sample_bytes_avx2(const unsigned char* in, size_t n,
                                                unsigned char* out) {
    const __m256i turn = _mm256_setr_epi8(1, 0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14, 1,
                                          0, 3, 2, 5, 4, 7, 6, 9, 8, 11, 10, 13, 12, 15, 14);
    size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 2 * i));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 2 * i), _mm256_shuffle_epi8(v, turn));
    }
    swap_sample_bytes_plain(in + 2 * i, n - i, out + 2 * i);
}
#endif

void swap_sample_bytes(const unsigned char* in, size_t n, unsigned char* out) {
#if defined(SOFTRIM_HAVE_AVX2)
    if (simd_has_avx2()) return swap_sample_bytes_avx2(in, n, out);
#endif
    swap_sample_bytes_plain(in, n, out);
}

pnm_unpack_fn pnm_bits_unpacker(int vectors) {
#if defined(SOFTRIM_HAVE_AVX2)
    if (vectors == PNM_UNPACK_AVX2 && simd_has_avx2()) return unpack_bits_avx2;
#endif
    return vectors == PNM_UNPACK_PLAIN ? unpack_bits_plain : unpack_bits_sse2;
}
