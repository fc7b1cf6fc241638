// pnm_write.cpp - the header and row writer. Returns a status, never exits.
//
// A row is converted into a fixed buffer of WRITE_CHUNK bytes, which is handed
// to the stream whenever it fills, so no buffer grows with the width.
#include <cerrno>
#include <cstring>

#include "image_stream.h"
#include "pnm_internal.h"
#include "simd.h"

namespace {

constexpr size_t WRITE_CHUNK = 1 << 16;
constexpr int PLAIN_LINE_LIMIT = 70;  // the plain formats' line length
constexpr size_t NUMBER_ROOM = 8;     // a sample and its separator: "65535 " and a newline

int write_error(pnm_error* err) {
    int saved = errno;
    pnm_set_error(err, PNM_ERR_WRITE, -1);
    err->sys_errno = saved;
    return PNM_ERR_WRITE;
}

int put_bytes(FILE* out, const unsigned char* buf, size_t n, pnm_error* err) {
    if (n != 0 && fwrite(buf, 1, n, out) != n) return write_error(err);
    return PNM_OK;
}

// The code that is written for a format: the kind decides, the caller's
// encoding does not.
int written_format(int format, int plain) {
    if (format_is_gray(format)) return plain ? FORMAT_P2 : FORMAT_P5;
    if (format_is_bitmap(format)) return plain ? FORMAT_P1 : FORMAT_P4;
    return plain ? FORMAT_P3 : FORMAT_P6;
}

int bad_call(pnm_error* err, uint64_t value) {
    pnm_set_error(err, PNM_ERR_BAD_FORMAT, -1);
    err->value = value;
    return PNM_ERR_BAD_FORMAT;
}

// Decimal digits of v at p; returns the count.
size_t put_decimal(unsigned char* p, uint32_t v) {
    unsigned char tmp[10];
    size_t n = 0;
    do {
        tmp[n++] = static_cast<unsigned char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    for (size_t i = 0; i < n; ++i) p[i] = tmp[n - 1 - i];
    return n;
}

size_t decimal_length(uint32_t v) {
    size_t n = 1;
    while (v >= 10) {
        v /= 10;
        ++n;
    }
    return n;
}

// Raw bitmap: eight pixels a byte, first in the top bit; black (sample 0) is 1.
int write_raw_bitmap_row(FILE* out, const pixel_triple* row, int cols, pnm_error* err) {
    unsigned char buf[WRITE_CHUNK];
    size_t used = 0;
    const size_t n = static_cast<size_t>(cols);  // x + 8 must not overflow for the widest rows
    for (size_t x = 0; x < n; x += 8) {
        unsigned byte = 0;
        for (size_t b = 0; b < 8; ++b)
            if (x + b < n && row[x + b].third == 0) byte |= 0x80u >> b;
        buf[used++] = static_cast<unsigned char>(byte);
        if (used == WRITE_CHUNK) {
            if (int st = put_bytes(out, buf, used, err)) return st;
            used = 0;
        }
    }
    return put_bytes(out, buf, used, err);
}

}  // namespace

namespace simd {

// The low bytes of the gray samples (the third components) of `n` pixels,
// which lie in every third 32-bit lane from lane 2 on.
#if SOFTRIM_HAVE_AVX2
// Eight pixels are three 32-byte vectors with their samples in lanes 2 5 |
// 0 3 6 | 1 4 7; two blends and a permutation put them in order. Four such
// groups are cut to their low bytes and packed; the packs work in 16-byte
// halves, and a last permutation puts the halves' pieces in order.
SOFTRIM_TARGET_AVX2 void gray_low_bytes_avx2(const pixel_triple* p, unsigned char* buf,
                                                    size_t n) {
    const __m256i in_order = _mm256_setr_epi32(2, 5, 0, 3, 6, 1, 4, 7);
    const __m256i low_byte = _mm256_set1_epi32(0xFF);
    const __m256i packed_order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        __m256i eight[4];
        for (int k = 0; k < 4; ++k) {
            const __m256i* v = reinterpret_cast<const __m256i*>(p + i + 8 * static_cast<size_t>(k));
            __m256i mixed = _mm256_blend_epi32(_mm256_loadu_si256(v), _mm256_loadu_si256(v + 1), 0x49);
            mixed = _mm256_blend_epi32(mixed, _mm256_loadu_si256(v + 2), 0x92);
            eight[k] = _mm256_and_si256(_mm256_permutevar8x32_epi32(mixed, in_order), low_byte);
        }
        const __m256i bytes = _mm256_packus_epi16(_mm256_packus_epi32(eight[0], eight[1]),
                                                  _mm256_packus_epi32(eight[2], eight[3]));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(buf + i),
                            _mm256_permutevar8x32_epi32(bytes, packed_order));
    }
    for (; i < n; ++i) buf[i] = static_cast<unsigned char>(p[i].third);
}
#endif
// Four pixels are three 16-byte vectors, with their samples in lanes 2 | 1 |
// 0 3; sixteen samples are gathered into four vectors and packed.
void gray_low_bytes_base(const pixel_triple* p, unsigned char* buf, size_t n) {
    size_t i = 0;
#if defined(__SSE2__)
    const __m128i lane2 = _mm_setr_epi32(0, 0, 0xFF, 0);
    const __m128i lane1 = _mm_setr_epi32(0, 0xFF, 0, 0);
    const __m128i lanes03 = _mm_setr_epi32(0xFF, 0, 0, 0xFF);
    for (; i + 16 <= n; i += 16) {
        __m128i quad[4];
        for (int k = 0; k < 4; ++k) {
            const __m128i* v = reinterpret_cast<const __m128i*>(p + i + 4 * static_cast<size_t>(k));
            const __m128i cbad = _mm_or_si128(
                _mm_or_si128(_mm_and_si128(_mm_loadu_si128(v), lane2),
                             _mm_and_si128(_mm_loadu_si128(v + 1), lane1)),
                _mm_and_si128(_mm_loadu_si128(v + 2), lanes03));
            quad[k] = _mm_shuffle_epi32(cbad, _MM_SHUFFLE(3, 0, 1, 2));  // a b c d
        }
        // Every value is below 256, so the saturating packs keep it as it is.
        const __m128i words = _mm_packs_epi32(quad[0], quad[1]);
        const __m128i words2 = _mm_packs_epi32(quad[2], quad[3]);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(buf + i), _mm_packus_epi16(words, words2));
    }
#endif
    for (; i < n; ++i) buf[i] = static_cast<unsigned char>(p[i].third);
}

// The version this processor runs, picked once (simd.h).
void (*const gray_low_bytes)(const pixel_triple* p, unsigned char* buf, size_t n) =
#if SOFTRIM_HAVE_AVX2
    simd_has_avx2() ? gray_low_bytes_avx2 :
#endif
                    gray_low_bytes_base;

}  // namespace simd

namespace {

// Raw gray or colour: one byte a sample below maxval 256, else two,
// most significant first.
int write_raw_row(FILE* out, const pixel_triple* row, int cols, pixval maxval, int spp,
                  pnm_error* err) {
    unsigned char buf[WRITE_CHUNK];
    const size_t bps = maxval < 256 ? 1 : 2;
    const size_t chunk_pixels = WRITE_CHUNK / (bps * static_cast<size_t>(spp));
    for (size_t x = 0; x < static_cast<size_t>(cols);) {
        const size_t left = static_cast<size_t>(cols) - x;
        const size_t n = left < chunk_pixels ? left : chunk_pixels;
        const pixel_triple* p = row + x;
        if (spp == 1 && bps == 1) {
            simd::gray_low_bytes(p, buf, n);
        } else if (spp == 1) {
            for (size_t i = 0; i < n; ++i) {
                buf[2 * i] = static_cast<unsigned char>(p[i].third >> 8);
                buf[2 * i + 1] = static_cast<unsigned char>(p[i].third);
            }
        } else if (bps == 1) {
            for (size_t i = 0; i < n; ++i) {
                buf[3 * i] = static_cast<unsigned char>(p[i].first);
                buf[3 * i + 1] = static_cast<unsigned char>(p[i].second);
                buf[3 * i + 2] = static_cast<unsigned char>(p[i].third);
            }
        } else {
            for (size_t i = 0; i < n; ++i) {
                unsigned char* q = buf + 6 * i;
                q[0] = static_cast<unsigned char>(p[i].first >> 8);
                q[1] = static_cast<unsigned char>(p[i].first);
                q[2] = static_cast<unsigned char>(p[i].second >> 8);
                q[3] = static_cast<unsigned char>(p[i].second);
                q[4] = static_cast<unsigned char>(p[i].third >> 8);
                q[5] = static_cast<unsigned char>(p[i].third);
            }
        }
        if (int st = put_bytes(out, buf, n * bps * static_cast<size_t>(spp), err)) return st;
        x += n;
    }
    return PNM_OK;
}

// Plain encodings: each row starts a new line; a line breaks before it would
// pass 70 characters. Gray and colour samples are separated by one space,
// bitmap digits stand unseparated.
int write_plain_row(FILE* out, const pixel_triple* row, int cols, int format, pnm_error* err) {
    unsigned char buf[WRITE_CHUNK];
    size_t used = 0;
    int line = 0;
    const int bitmap = format_is_bitmap(format);
    const int spp = bitmap || format_is_gray(format) ? 1 : 3;
    for (int x = 0; x < cols; ++x) {
        const uint32_t s[3] = {row[x].first, row[x].second, row[x].third};
        for (int k = 3 - spp; k < 3; ++k) {
            if (used > WRITE_CHUNK - NUMBER_ROOM) {
                if (int st = put_bytes(out, buf, used, err)) return st;
                used = 0;
            }
            if (bitmap) {
                if (line == PLAIN_LINE_LIMIT) {
                    buf[used++] = '\n';
                    line = 0;
                }
                buf[used++] = s[k] == 0 ? '1' : '0';
                ++line;
                continue;
            }
            const int len = static_cast<int>(decimal_length(s[k]));
            if (line > 0 && line + 1 + len > PLAIN_LINE_LIMIT) {
                buf[used++] = '\n';
                line = 0;
            } else if (line > 0) {
                buf[used++] = ' ';
                ++line;
            }
            used += put_decimal(buf + used, s[k]);
            line += len;
        }
    }
    buf[used++] = '\n';
    return put_bytes(out, buf, used, err);
}

}  // namespace

int pnm_write_header(FILE* out, int cols, int rows, pixval maxval, int format, int plain,
                     pnm_error* err) {
    if (cols < 1 || rows < 1) return bad_call(err, static_cast<uint64_t>(cols < 1 ? cols : rows));
    if (maxval < 1 || maxval > PNM_MAXVAL_LIMIT) return bad_call(err, maxval);
    const int code = written_format(format, plain);
    char text[64];
    int n = format_is_bitmap(code)
                ? snprintf(text, sizeof text, "P%c\n%d %d\n", code & 0xff, cols, rows)
                : snprintf(text, sizeof text, "P%c\n%d %d\n%u\n", code & 0xff, cols, rows,
                           static_cast<unsigned>(maxval));
    return put_bytes(out, reinterpret_cast<const unsigned char*>(text), static_cast<size_t>(n),
                     err);
}

int pnm_write_row(FILE* out, const pixel_triple* row, int cols, pixval maxval, int format,
                  int plain, pnm_error* err) {
    if (cols < 1) return bad_call(err, static_cast<uint64_t>(cols));
    if (maxval < 1 || maxval > PNM_MAXVAL_LIMIT) return bad_call(err, maxval);
    const int code = written_format(format, plain);
    switch (code) {
    case FORMAT_P4: return write_raw_bitmap_row(out, row, cols, err);
    case FORMAT_P5: return write_raw_row(out, row, cols, maxval, 1, err);
    case FORMAT_P6: return write_raw_row(out, row, cols, maxval, 3, err);
    default: return write_plain_row(out, row, cols, code, err);
    }
}
