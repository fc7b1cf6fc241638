// pnm_read.cpp - the header and row reader. Returns a status, never exits.
//
// Header and plain rasters are scanned byte by byte with getc_unlocked, which
// is a pointer test and a load on the stream's own buffer. Raw rasters are
// read in chunks of at most READ_CHUNK bytes and expanded into the row, so the
// row is the only buffer that grows with the width, and a row is only written
// as far as its bytes have arrived.
#include <cerrno>
#include <cstring>

#include "image_stream.h"
#include "pnm_internal.h"
#include "simd.h"

namespace simd {

// Gray samples of one byte into pixels (0, 0, v): the samples go to every
// third 32-bit lane from lane 2 on, the lanes between them are zero.
#if SOFTRIM_HAVE_AVX2
// Eight pixels are three 32-byte vectors: (0 0 a 0 0 b 0 0) (c 0 0 d 0 0 e 0)
// (0 f 0 0 g 0 0 h) for the samples a .. h, each a permutation of the eight
// widened samples with the other lanes cleared.
SOFTRIM_TARGET_AVX2 void expand_gray_bytes_avx2(const unsigned char* buf, pixel_triple* out,
                                                       size_t n) {
    const __m256i to_first = _mm256_setr_epi32(0, 0, 0, 0, 0, 1, 0, 0);
    const __m256i to_second = _mm256_setr_epi32(2, 0, 0, 3, 0, 0, 4, 0);
    const __m256i to_third = _mm256_setr_epi32(0, 5, 0, 0, 6, 0, 0, 7);
    const __m256i keep_first = _mm256_setr_epi32(0, 0, -1, 0, 0, -1, 0, 0);
    const __m256i keep_second = _mm256_setr_epi32(-1, 0, 0, -1, 0, 0, -1, 0);
    const __m256i keep_third = _mm256_setr_epi32(0, -1, 0, 0, -1, 0, 0, -1);
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t eight;
        std::memcpy(&eight, buf + i, sizeof eight);
        const __m256i v = _mm256_cvtepu8_epi32(_mm_cvtsi64_si128(static_cast<long long>(eight)));
        __m256i* p = reinterpret_cast<__m256i*>(out + i);
        _mm256_storeu_si256(p, _mm256_and_si256(_mm256_permutevar8x32_epi32(v, to_first), keep_first));
        _mm256_storeu_si256(p + 1, _mm256_and_si256(_mm256_permutevar8x32_epi32(v, to_second), keep_second));
        _mm256_storeu_si256(p + 2, _mm256_and_si256(_mm256_permutevar8x32_epi32(v, to_third), keep_third));
    }
    for (; i < n; ++i) out[i] = pixel_triple{0, 0, buf[i]};
}
#endif
// Four pixels are three 16-byte vectors, (0 0 a 0) (0 b 0 0) (c 0 0 d) for
// the samples a b c d, so sixteen bytes widened to four vectors of four
// samples make twelve stores.
void expand_gray_bytes_base(const unsigned char* buf, pixel_triple* out, size_t n) {
    size_t i = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i lanes03 = _mm_setr_epi32(-1, 0, 0, -1);
    for (; i + 16 <= n; i += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + i));
        const __m128i lo = _mm_unpacklo_epi8(bytes, zero), hi = _mm_unpackhi_epi8(bytes, zero);
        const __m128i quad[4] = {_mm_unpacklo_epi16(lo, zero), _mm_unpackhi_epi16(lo, zero),
                                 _mm_unpacklo_epi16(hi, zero), _mm_unpackhi_epi16(hi, zero)};
        __m128i* p = reinterpret_cast<__m128i*>(out + i);
        for (int k = 0; k < 4; ++k) {
            const __m128i v = quad[k];                         // a b c d
            const __m128i a0b0 = _mm_unpacklo_epi32(v, zero);  // a 0 b 0
            _mm_storeu_si128(p + 3 * k, _mm_unpacklo_epi64(zero, a0b0));  // 0 0 a 0
            _mm_storeu_si128(p + 3 * k + 1, _mm_srli_si128(a0b0, 4));     // 0 b 0 0
            _mm_storeu_si128(p + 3 * k + 2,                                  // c 0 0 d
                             _mm_and_si128(_mm_shuffle_epi32(v, _MM_SHUFFLE(3, 0, 0, 2)), lanes03));
        }
    }
#endif
    for (; i < n; ++i) out[i] = pixel_triple{0, 0, buf[i]};
}

// The version this processor runs, picked once (simd.h).
void (*const expand_gray_bytes)(const unsigned char* buf, pixel_triple* out, size_t n) =
#if SOFTRIM_HAVE_AVX2
    simd_has_avx2() ? expand_gray_bytes_avx2 :
#endif
                    expand_gray_bytes_base;

}  // namespace simd

namespace {

constexpr int64_t HEADER_NUMBER_LIMIT = 2147483647;  // width and height are signed 32-bit
constexpr size_t READ_CHUNK = 1 << 16;               // fixed, whatever the width
constexpr size_t BITMAP_PIECE = 512;                 // bitmap bytes widened a piece at a time

bool is_space(int c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}
bool is_digit(int c) { return c >= '0' && c <= '9'; }

// The end of the input is a short read unless the stream reports an error.
int end_or_read_error(FILE* in, int end_status, int row, const char* field, pnm_error* err) {
    if (ferror(in)) {
        int saved = errno;
        pnm_set_error(err, PNM_ERR_READ, row);
        err->sys_errno = saved;
        err->field = field;
        return PNM_ERR_READ;
    }
    pnm_set_error(err, end_status, row);
    err->field = field;
    return end_status;
}

// Skips whitespace and comments; returns the first other byte, or EOF.
// A comment runs from '#' to the next LF or CR.
int skip_separators(FILE* in) {
    for (;;) {
        int c = getc_unlocked(in);
        if (c == '#') {
            do c = getc_unlocked(in);
            while (c != '\n' && c != '\r' && c != EOF);
            if (c == EOF) return EOF;
            continue;
        }
        if (!is_space(c)) return c;
    }
}

// One header number: unsigned decimal digits, leading zeros allowed, no
// sign. It must end in whitespace or a comment; after the last number of
// the header it must end in exactly one whitespace byte, which is consumed.
int read_header_number(FILE* in, const char* field, int last, int64_t* value, pnm_error* err) {
    int c = skip_separators(in);
    if (c == EOF) return end_or_read_error(in, PNM_ERR_HEADER_END, -1, field, err);
    char digits[sizeof err->text];
    size_t n = 0;
    int64_t v = 0;
    for (; is_digit(c); c = getc_unlocked(in)) {
        v = v * 10 + (c - '0');
        if (n < sizeof digits - 1) digits[n++] = static_cast<char>(c);
        if (v > HEADER_NUMBER_LIMIT) {
            pnm_set_error(err, PNM_ERR_NUMBER_RANGE, -1);
            err->field = field;
            err->limit = HEADER_NUMBER_LIMIT;
            pnm_set_text(err, digits, n, 1);
            return PNM_ERR_NUMBER_RANGE;
        }
    }
    if (c == EOF && ferror(in)) return end_or_read_error(in, PNM_ERR_READ, -1, field, err);
    if (n == 0 || (c != EOF && !is_space(c) && c != '#')) {
        // A byte that cannot stand in or after a number: quote what came so far.
        if (c != EOF && n < sizeof digits - 1) digits[n++] = static_cast<char>(c);
        pnm_set_error(err, PNM_ERR_HEADER_CHAR, -1);
        err->field = field;
        pnm_set_text(err, digits, n, 0);
        return PNM_ERR_HEADER_CHAR;
    }
    if (last) {
        if (c == EOF) return end_or_read_error(in, PNM_ERR_HEADER_END, -1, field, err);
        if (c == '#') {
            pnm_set_error(err, PNM_ERR_NO_SEPARATOR, -1);
            err->field = field;
            return PNM_ERR_NO_SEPARATOR;
        }
    } else if (c == '#') {
        ungetc(c, in);  // the comment is the separator; skip_separators takes it
    }
    *value = v;
    return PNM_OK;
}

int samples_per_pixel(int format) {
    return format == FORMAT_P3 || format == FORMAT_P6 ? 3 : 1;
}

// Sets the error for a sample above the maxval.
int sample_range_error(uint64_t sample, pixval maxval, int row, pnm_error* err) {
    pnm_set_error(err, PNM_ERR_SAMPLE_RANGE, row);
    err->value = sample;
    err->limit = maxval;
    return PNM_ERR_SAMPLE_RANGE;
}

// Reads exactly `size` bytes, or reports a short raster or a read error.
int read_bytes(FILE* in, unsigned char* buf, size_t size, int row, pnm_error* err) {
    if (fread(buf, 1, size, in) == size) return PNM_OK;
    return end_or_read_error(in, PNM_ERR_SHORT, row, nullptr, err);
}

// Raw bitmap: ceil(cols / 8) bytes, first pixel in the top bit; the unused
// low bits of the last byte are padding and carry no pixel. With a white of
// one byte the bits become gray bytes a piece at a time, which are then
// widened like a graymap's.
int read_raw_bitmap_row(FILE* in, pixel_triple* row, int cols, pixval white, int row_index,
                        pnm_error* err) {
    unsigned char buf[READ_CHUNK];
    const size_t total = (static_cast<size_t>(cols) + 7) / 8;
    size_t x = 0;
    for (size_t done = 0; done < total;) {
        const size_t n = total - done < READ_CHUNK ? total - done : READ_CHUNK;
        if (int st = read_bytes(in, buf, n, row_index, err)) return st;
        size_t i = 0;
        if (white <= 255) {
            const unsigned char white_byte = static_cast<unsigned char>(white);
            unsigned char gray[8 * BITMAP_PIECE];
            for (; i < n; i += BITMAP_PIECE) {
                const size_t bytes = n - i < BITMAP_PIECE ? n - i : BITMAP_PIECE;
                for (size_t j = 0; j < bytes; ++j)
                    for (int b = 0; b < 8; ++b)
                        gray[8 * j + b] = buf[i + j] & (0x80u >> b) ? 0 : white_byte;
                const size_t left = static_cast<size_t>(cols) - x;
                const size_t pixels = 8 * bytes < left ? 8 * bytes : left;
                simd::expand_gray_bytes(gray, row + x, pixels);
                x += pixels;
            }
        }
        for (; i < n; ++i) {
            const unsigned bits = buf[i];
            for (int b = 7; b >= 0 && x < static_cast<size_t>(cols); --b, ++x)
                row[x] = pixel_triple{0, 0, (bits >> b) & 1u ? 0u : white};
        }
        done += n;
    }
    return PNM_OK;
}

// Expands `n` raw pixels (`spp` samples of `bps` bytes each, big-endian)
// into pixel_triples.
void expand_samples(const unsigned char* buf, pixel_triple* out, size_t n, size_t bps, int spp) {
    if (spp == 1 && bps == 1) {
        simd::expand_gray_bytes(buf, out, n);
    } else if (spp == 1) {
        for (size_t i = 0; i < n; ++i)
            out[i] = pixel_triple{0, 0, (uint32_t{buf[2 * i]} << 8) | buf[2 * i + 1]};
    } else if (bps == 1) {
        for (size_t i = 0; i < n; ++i)
            out[i] = pixel_triple{buf[3 * i], buf[3 * i + 1], buf[3 * i + 2]};
    } else {
        for (size_t i = 0; i < n; ++i) {
            const unsigned char* p = buf + 6 * i;
            out[i] = pixel_triple{(uint32_t{p[0]} << 8) | p[1], (uint32_t{p[2]} << 8) | p[3],
                                  (uint32_t{p[4]} << 8) | p[5]};
        }
    }
}

// Raw gray or colour samples: one byte below maxval 256, else two bytes,
// most significant first. Samples above the maxval are refused.
int read_raw_row(FILE* in, pixel_triple* row, int cols, pixval maxval, int spp, int row_index,
                 pnm_error* err) {
    unsigned char buf[READ_CHUNK];
    const size_t bps = maxval < 256 ? 1 : 2;
    const size_t pixel_bytes = bps * static_cast<size_t>(spp);
    const size_t chunk_pixels = READ_CHUNK / pixel_bytes;
    for (size_t x = 0; x < static_cast<size_t>(cols);) {
        const size_t left = static_cast<size_t>(cols) - x;
        const size_t n = left < chunk_pixels ? left : chunk_pixels;
        if (int st = read_bytes(in, buf, n * pixel_bytes, row_index, err)) return st;
        // A maxval of 255 or 65535 admits every sample the bytes can hold.
        if (maxval != (bps == 1 ? 255u : 65535u)) {
            for (size_t i = 0; i < n * static_cast<size_t>(spp); ++i) {
                uint32_t v = bps == 1 ? buf[i] : (uint32_t{buf[2 * i]} << 8) | buf[2 * i + 1];
                if (v > maxval) return sample_range_error(v, maxval, row_index, err);
            }
        }
        expand_samples(buf, row + x, n, bps, spp);
        x += n;
    }
    return PNM_OK;
}

// Plain bitmap: '1' is black, '0' white; whitespace between digits optional.
int read_plain_bitmap_row(FILE* in, pixel_triple* row, int cols, pixval white, int row_index,
                          pnm_error* err) {
    for (int x = 0; x < cols; ++x) {
        int c;
        do c = getc_unlocked(in);
        while (is_space(c));
        if (c == '0' || c == '1') {
            row[x] = pixel_triple{0, 0, c == '1' ? 0u : white};
            continue;
        }
        if (c == EOF) return end_or_read_error(in, PNM_ERR_SHORT, row_index, nullptr, err);
        char ch = static_cast<char>(c);
        pnm_set_error(err, PNM_ERR_RASTER_CHAR, row_index);
        pnm_set_text(err, &ch, 1, 0);
        return PNM_ERR_RASTER_CHAR;
    }
    return PNM_OK;
}

// One plain sample: leading whitespace, then decimal digits. The byte that
// ends the number is put back, so a fault there is met by the next sample,
// and nothing after the image's last sample is judged.
int read_plain_sample(FILE* in, pixval maxval, int row_index, uint32_t* sample, pnm_error* err) {
    int c;
    do c = getc_unlocked(in);
    while (is_space(c));
    if (c == EOF) return end_or_read_error(in, PNM_ERR_SHORT, row_index, nullptr, err);
    if (!is_digit(c)) {
        char ch = static_cast<char>(c);
        pnm_set_error(err, PNM_ERR_RASTER_CHAR, row_index);
        pnm_set_text(err, &ch, 1, 0);
        return PNM_ERR_RASTER_CHAR;
    }
    uint64_t v = 0;
    for (; is_digit(c); c = getc_unlocked(in)) {
        v = v * 10 + static_cast<uint64_t>(c - '0');
        if (v > maxval) return sample_range_error(v, maxval, row_index, err);  // stop early
    }
    if (c != EOF) ungetc(c, in);
    *sample = static_cast<uint32_t>(v);
    return PNM_OK;
}

int read_plain_row(FILE* in, pixel_triple* row, int cols, pixval maxval, int spp, int row_index,
                   pnm_error* err) {
    for (int x = 0; x < cols; ++x) {
        uint32_t s[3] = {0, 0, 0};
        for (int k = 3 - spp; k < 3; ++k)
            if (int st = read_plain_sample(in, maxval, row_index, &s[k], err)) return st;
        row[x] = pixel_triple{s[0], s[1], s[2]};
    }
    return PNM_OK;
}

}  // namespace

int pnm_read_header(FILE* in, pnm_header* header, pnm_error* err) {
    // Magic number: 'P' and a digit 1..6 at the very first bytes.
    int c1 = getc_unlocked(in);
    if (c1 == EOF) return end_or_read_error(in, PNM_ERR_EMPTY, -1, nullptr, err);
    int c2 = getc_unlocked(in);
    if (c2 == EOF && ferror(in)) return end_or_read_error(in, PNM_ERR_READ, -1, nullptr, err);
    if (c1 != 'P' || c2 < '1' || c2 > '6') {
        char magic[2] = {static_cast<char>(c1), static_cast<char>(c2)};
        pnm_set_error(err, PNM_ERR_MAGIC, -1);
        pnm_set_text(err, magic, c2 == EOF ? 1 : 2, 0);
        return PNM_ERR_MAGIC;
    }
    const int format = 'P' * 256 + c2;
    const int bitmap = format_is_bitmap(format);

    // The magic number must be followed by whitespace or a comment.
    int c = getc_unlocked(in);
    if (c == EOF) return end_or_read_error(in, PNM_ERR_HEADER_END, -1, "width", err);
    if (!is_space(c) && c != '#') {
        pnm_set_error(err, PNM_ERR_NO_SEPARATOR, -1);
        err->field = "magic number";
        return PNM_ERR_NO_SEPARATOR;
    }
    ungetc(c, in);

    int64_t cols = 0, rows = 0, maxval = 1;
    if (int st = read_header_number(in, "width", 0, &cols, err)) return st;
    if (cols == 0) {
        pnm_set_error(err, PNM_ERR_ZERO_SIZE, -1);
        err->field = "width";
        return PNM_ERR_ZERO_SIZE;
    }
    if (int st = read_header_number(in, "height", bitmap, &rows, err)) return st;
    if (rows == 0) {
        pnm_set_error(err, PNM_ERR_ZERO_SIZE, -1);
        err->field = "height";
        return PNM_ERR_ZERO_SIZE;
    }
    if (!bitmap) {
        if (int st = read_header_number(in, "maxval", 1, &maxval, err)) return st;
        if (maxval < 1 || maxval > PNM_MAXVAL_LIMIT) {
            pnm_set_error(err, PNM_ERR_MAXVAL, -1);
            err->field = "maxval";
            err->value = static_cast<uint64_t>(maxval);
            err->limit = PNM_MAXVAL_LIMIT;
            return PNM_ERR_MAXVAL;
        }
    }
    header->cols = static_cast<int>(cols);
    header->rows = static_cast<int>(rows);
    header->maxval = static_cast<pixval>(maxval);
    header->format = format;
    return PNM_OK;
}

int pnm_read_row(FILE* in, pixel_triple* row, int cols, pixval maxval, int format, int row_index,
                 pnm_error* err) {
    if (cols < 1 || maxval < 1 || maxval > PNM_MAXVAL_LIMIT) {
        pnm_set_error(err, PNM_ERR_BAD_FORMAT, row_index);
        err->value = maxval;
        return PNM_ERR_BAD_FORMAT;
    }
    switch (format) {
    case FORMAT_P1: return read_plain_bitmap_row(in, row, cols, maxval, row_index, err);
    case FORMAT_P4: return read_raw_bitmap_row(in, row, cols, maxval, row_index, err);
    case FORMAT_P2:
    case FORMAT_P3:
        return read_plain_row(in, row, cols, maxval, samples_per_pixel(format), row_index, err);
    case FORMAT_P5:
    case FORMAT_P6:
        return read_raw_row(in, row, cols, maxval, samples_per_pixel(format), row_index, err);
    default:
        pnm_set_error(err, PNM_ERR_BAD_FORMAT, row_index);
        err->value = static_cast<uint64_t>(static_cast<unsigned>(format));
        return PNM_ERR_BAD_FORMAT;
    }
}
