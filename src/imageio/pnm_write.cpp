// pnm_write.cpp - the header and row writer. Returns a status, never exits.
//
// Rows go into the stream's buffer, which goes to the system whenever it
// fills: a one-byte raw row is copied as it is (or written straight from the
// row when it is at least a buffer long), every other encoding is built in
// the buffer a piece at a time, so no buffer grows with the width. A raw
// gray or colour row may also be built by the caller in the buffer itself
// (pnm_write_room) and is then only counted in.
#include <bit>
#include <cerrno>
#include <cstddef>
#include <cstring>

#include "image_stream.h"
#include "pnm_internal.h"
#include "simd.h"

namespace {

constexpr size_t WRITE_PIECE = 1 << 14;  // bytes built in the buffer at a time
constexpr int PLAIN_LINE_LIMIT = 70;     // the plain formats' line length
constexpr size_t NUMBER_ROOM = 8;  // a sample and its separator, stored as one eight-byte word

pnm_status write_error(const pnm_stream* out, pnm_error* err) {
    pnm_set_error(err, PNM_ERR_WRITE);
    err->sys_errno = out->sys_errno;
    return PNM_ERR_WRITE;
}

pnm_status put_bytes(pnm_stream* out, const void* buf, size_t n, pnm_error* err) {
    return stream_write(out, buf, n) ? PNM_OK : write_error(out, err);
}

// The code that is written for a format: the kind decides, the caller's
// encoding does not.
int written_format(int format, int plain) {
    if (format_is_gray(format)) return plain ? FORMAT_P2 : FORMAT_P5;
    if (format_is_bitmap(format)) return plain ? FORMAT_P1 : FORMAT_P4;
    return plain ? FORMAT_P3 : FORMAT_P6;
}

pnm_status bad_call(pnm_error* err, uint64_t value) {
    pnm_set_error(err, PNM_ERR_BAD_FORMAT);
    err->value = value;
    return PNM_ERR_BAD_FORMAT;
}

// How many bytes to build in the buffer at a time.
size_t piece_size(const pnm_stream* out) {
    return out->size < WRITE_PIECE ? out->size : WRITE_PIECE;
}

// Sample i of a compact row of one- or two-byte samples.
uint32_t get_sample(const void* row, size_t i, pixval maxval) {
    if (maxval <= 255) return static_cast<const unsigned char*>(row)[i];
    return static_cast<const uint16_t*>(row)[i];
}

// A number's decimal text after a space, as one eight-byte word: the space
// in the lowest byte, the digits above it, and in the top byte the text's
// length with the space. For values up to 65535 (at most five digits, so
// the text never reaches the top byte).
constexpr int LENGTH_SHIFT = 56;

// "00" to "99", two bytes each, the tens first.
constexpr struct digit_pairs {
    char text[200];
    constexpr digit_pairs() : text{} {
        for (size_t i = 0; i < 100; ++i) {
            text[2 * i] = static_cast<char>('0' + i / 10);
            text[2 * i + 1] = static_cast<char>('0' + i % 10);
        }
    }
} pairs;

constexpr uint64_t pair_at(uint32_t v) {
    return static_cast<uint64_t>(static_cast<unsigned char>(pairs.text[2 * size_t{v}])) |
           static_cast<uint64_t>(static_cast<unsigned char>(pairs.text[2 * size_t{v} + 1])) << 8;
}

constexpr uint64_t spaced_decimal(uint32_t v) {
    auto spaced = [](uint64_t digits, uint64_t length) {
        return digits << 8 | ' ' | (1 + length) << LENGTH_SHIFT;
    };
    if (v < 10) return spaced('0' + uint64_t{v}, 1);
    if (v < 100) return spaced(pair_at(v), 2);
    if (v < 1000) return spaced(('0' + uint64_t{v / 100}) | pair_at(v % 100) << 8, 3);
    if (v < 10000) return spaced(pair_at(v / 100) | pair_at(v % 100) << 16, 4);
    return spaced(
        ('0' + uint64_t{v / 10000}) | pair_at(v / 100 % 100) << 8 | pair_at(v % 100) << 24, 5);
}

// The text of every one-byte sample, made when the program is compiled.
constexpr struct byte_texts {
    uint64_t of[256];
    constexpr byte_texts() : of{} {
        for (uint32_t v = 0; v < 256; ++v) of[v] = spaced_decimal(v);
    }
} texts_of_bytes;

// The decimal text of `v` at `at`, the most significant digit first;
// returns its length, at most 10 characters.
size_t put_decimal(char* at, uint32_t v) {
    char digits[10];
    size_t n = 0;
    do {
        digits[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v > 0);
    for (size_t i = 0; i < n; ++i) at[i] = digits[n - 1 - i];
    return n;
}

// Raw bitmap: eight pixels a byte, first in the top bit; black (sample 0) is 1.
pnm_status write_raw_bitmap_row(pnm_stream* out, const void* row, int cols, pixval maxval,
                                pnm_error* err) {
    const size_t n = static_cast<size_t>(cols);  // x + 8 must not overflow for the widest rows
    const size_t piece = piece_size(out);
    for (size_t x = 0; x < n;) {
        const size_t bytes = (n - x + 7) / 8 < piece ? (n - x + 7) / 8 : piece;
        unsigned char* buf = stream_room(out, bytes);
        if (!buf) return write_error(out, err);
        for (size_t j = 0; j < bytes; ++j, x += 8) {
            unsigned byte = 0;
            for (size_t b = 0; b < 8; ++b)
                if (x + b < n && get_sample(row, x + b, maxval) == 0) byte |= 0x80u >> b;
            buf[j] = static_cast<unsigned char>(byte);
        }
        out->end += bytes;
    }
    return PNM_OK;
}

// Raw gray or colour: one byte a sample below maxval 256, written as the
// row holds them; else two, most significant first, as a row in the file's
// order (`file_order`) holds them too.
pnm_status write_raw_row(pnm_stream* out, const void* row, int cols, pixval maxval, int channels,
                         bool file_order, pnm_error* err) {
    const size_t n = static_cast<size_t>(cols) * static_cast<size_t>(channels);
    const size_t sample_bytes = static_cast<size_t>(pnm_sample_bytes(maxval));
    unsigned char* const room = out->buf + out->end;
    if (row == room && n * sample_bytes <= out->size - out->end) {
        // Built in the buffer's room (pnm_write_room): only counted in.
        if (sample_bytes == 2 && !file_order && std::endian::native == std::endian::little)
            swap_sample_bytes(room, n, room);
        out->end += n * sample_bytes;
        return PNM_OK;
    }
    if (maxval <= 255 || file_order) return put_bytes(out, row, n * sample_bytes, err);
    const uint16_t* samples = static_cast<const uint16_t*>(row);
    const size_t piece = piece_size(out) / 2;
    for (size_t i = 0; i < n;) {
        const size_t k = n - i < piece ? n - i : piece;
        unsigned char* buf = stream_room(out, 2 * k);
        if (!buf) return write_error(out, err);
        if constexpr (std::endian::native == std::endian::little)
            swap_sample_bytes(reinterpret_cast<const unsigned char*>(samples + i), k, buf);
        else memcpy(buf, samples + i, 2 * k);
        out->end += 2 * k;
        i += k;
    }
    return PNM_OK;
}

// Two-byte samples as a row in the file's order holds them: its two bytes,
// most significant first.
struct file_order_sample {
    unsigned char high, low;
};

// The text of a sample: looked up for one-byte samples, else made.
template <typename Sample>
inline uint64_t text_of(Sample v) {
    if constexpr (sizeof(Sample) == 1) return texts_of_bytes.of[v];
    else return spaced_decimal(v);
}
inline uint64_t text_of(file_order_sample v) {
    return spaced_decimal(uint32_t{v.high} << 8 | v.low);
}

// An eight-byte word at `at`, its lowest byte first.
inline void put_word(unsigned char* at, uint64_t word) {
    if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
    memcpy(at, &word, sizeof word);
}

// Numbers i .. last - 1 of a row at buf + used, each after a space; each
// is stored as its whole word, the bytes past its text written over by the
// next. Returns the bytes used after them.
template <typename Sample>
inline size_t put_spaced(const Sample* row, size_t i, size_t last, unsigned char* buf,
                         size_t used) {
    auto put = [&](uint64_t t) {
        put_word(buf + used, t);
        used += t >> LENGTH_SHIFT;
    };
    // Four at a time, for fewer loop tests; then the rest.
    for (; last - i >= 4; i += 4) {
        put(text_of(row[i]));
        put(text_of(row[i + 1]));
        put(text_of(row[i + 2]));
        put(text_of(row[i + 3]));
    }
    for (; i < last; ++i) put(text_of(row[i]));
    return used;
}

#if defined(SOFTRIM_HAVE_AVX2)
// The shuffles that close up four spaced numbers of one-byte samples, each
// held in four bytes (a space, the hundreds, the tens and the units digit),
// by which of them have at least two digits (the low four bits of the
// entry) and at least three (the high four): the places kept, in order,
// then 0x80 (a zero byte); and the length of what is kept.
struct close_up_table {
    unsigned char shuffle[256][16];
    unsigned char length[256];
};

constexpr close_up_table make_close_up() {
    close_up_table t{};
    for (unsigned entry = 0; entry < 256; ++entry) {
        unsigned n = 0;
        for (unsigned k = 0; k < 4; ++k) {
            t.shuffle[entry][n++] = static_cast<unsigned char>(4 * k);  // the space
            if (entry >> (4 + k) & 1) t.shuffle[entry][n++] = static_cast<unsigned char>(4 * k + 1);
            if (entry >> k & 1) t.shuffle[entry][n++] = static_cast<unsigned char>(4 * k + 2);
            t.shuffle[entry][n++] = static_cast<unsigned char>(4 * k + 3);
        }
        t.length[entry] = static_cast<unsigned char>(n);
        while (n < 16) t.shuffle[entry][n++] = 0x80;
    }
    return t;
}

constexpr close_up_table close_up = make_close_up();

// A bit for each of 16 bytes of at least `floor`.
SOFTRIM_TARGET_AVX2 inline unsigned at_least(__m128i bytes, int floor) {
    const __m128i f = _mm_set1_epi8(static_cast<char>(floor));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(bytes, f), bytes)));
}

// Four numbers closed up by the table's `entry` and stored at buf + used;
// returns the bytes used after them.
SOFTRIM_TARGET_AVX2 inline size_t put_four(__m128i four, unsigned entry, unsigned char* buf,
                                           size_t used) {
    const __m128i shuffle =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(close_up.shuffle[entry]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(buf + used), _mm_shuffle_epi8(four, shuffle));
    return used + close_up.length[entry];
}

// put_spaced for one-byte samples, 16 at a time: the digits of each in a
// 16-bit lane (v / 100 as v * 41 >> 12, the tens of the rest r as
// r * 205 >> 11, both exact in these ranges), four bytes a number, each
// four numbers closed up by a shuffle and stored as 16 bytes, the bytes
// past their text written over by the next. Each number has eight bytes of
// room, so four have the 16 a store takes.
SOFTRIM_TARGET_AVX2 size_t put_spaced_bytes_avx2(const unsigned char* row, size_t i, size_t last,
                                                 unsigned char* buf, size_t used) {
    for (; last - i >= 16; i += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i));
        const __m256i v = _mm256_cvtepu8_epi16(bytes);
        const __m256i h = _mm256_srli_epi16(_mm256_mullo_epi16(v, _mm256_set1_epi16(41)), 12);
        const __m256i r = _mm256_sub_epi16(v, _mm256_mullo_epi16(h, _mm256_set1_epi16(100)));
        const __m256i t = _mm256_srli_epi16(_mm256_mullo_epi16(r, _mm256_set1_epi16(205)), 11);
        const __m256i u = _mm256_sub_epi16(r, _mm256_mullo_epi16(t, _mm256_set1_epi16(10)));
        // A space and the hundreds digit in one lane, the tens and the
        // units digit in the other, paired into four bytes a number.
        const __m256i lo = _mm256_add_epi16(_mm256_set1_epi16(0x3020), _mm256_slli_epi16(h, 8));
        const __m256i hi = _mm256_add_epi16(_mm256_set1_epi16(0x3030),
                                            _mm256_or_si256(t, _mm256_slli_epi16(u, 8)));
        const __m256i a = _mm256_unpacklo_epi16(lo, hi);  // numbers 0-3, 8-11
        const __m256i b = _mm256_unpackhi_epi16(lo, hi);  // numbers 4-7, 12-15
        const unsigned two = at_least(bytes, 10), three = at_least(bytes, 100);
        auto entry = [&](unsigned group) {
            return (two >> (4 * group) & 15) | (three >> (4 * group) & 15) << 4;
        };
        used = put_four(_mm256_castsi256_si128(a), entry(0), buf, used);
        used = put_four(_mm256_castsi256_si128(b), entry(1), buf, used);
        used = put_four(_mm256_extracti128_si256(a, 1), entry(2), buf, used);
        used = put_four(_mm256_extracti128_si256(b, 1), entry(3), buf, used);
    }
    return put_spaced(row, i, last, buf, used);
}
#endif

// The numbers of one-byte samples: 16 at a time on AVX2, else one by one.
size_t put_spaced_bytes(const unsigned char* row, size_t i, size_t last, unsigned char* buf,
                        size_t used) {
#if defined(SOFTRIM_HAVE_AVX2)
    if (simd_has_avx2()) return put_spaced_bytes_avx2(row, i, last, buf, used);
#endif
    return put_spaced<unsigned char>(row, i, last, buf, used);
}

// Turns into a line end each space where the line would otherwise pass 70
// characters, in the numbers up to buf + used, of a line that starts at
// buf + start. A line that began in an earlier piece of the buffer has a
// negative start, at most 70 before buf, and the byte at buf is then the
// space before a number. Returns where the last line starts.
//
// A line holds its numbers as long as they end within 70 characters: when
// the byte at start + 70 is a space the line ends there, else the number
// over it goes to the next line and the line ends at the space before it,
// which lies after the line's first number (at most five digits).
ptrdiff_t break_lines(unsigned char* buf, ptrdiff_t start, ptrdiff_t used) {
    while (used - start > PLAIN_LINE_LIMIT) {
        ptrdiff_t at = start + PLAIN_LINE_LIMIT;
        while (buf[at] != ' ') --at;
        buf[at] = '\n';
        start = at + 1;
    }
    return start;
}

// Plain gray and colour samples: numbers separated by one space, or by a
// line end where the number would take the line past 70 characters; each
// row starts a new line. The numbers go into the buffer as many at a time
// as the piece of buffer has room for, each after a space, and then the
// spaces where a line ends become line ends.
template <typename Sample>
pnm_status write_plain_numbers(pnm_stream* out, const Sample* row, size_t n, pnm_error* err) {
    const size_t piece = piece_size(out);
    unsigned char* buf = stream_room(out, piece);
    if (!buf) return write_error(out, err);
    // The row's first number has nothing before it.
    const uint64_t first = text_of(row[0]);
    put_word(buf, first >> 8);
    size_t used = (first >> LENGTH_SHIFT) - 1;
    ptrdiff_t start = 0;  // of the line being written, from buf
    for (size_t i = 1; i < n;) {
        const size_t room = (piece - 1 - used) / NUMBER_ROOM;
        const size_t batch = n - i < room ? n : i + room;
        if constexpr (sizeof(Sample) == 1) used = put_spaced_bytes(row, i, batch, buf, used);
        else used = put_spaced(row, i, batch, buf, used);
        start = break_lines(buf, start, static_cast<ptrdiff_t>(used));
        i = batch;
        if (i == n) break;
        out->end += used;
        if (!(buf = stream_room(out, piece))) return write_error(out, err);
        start -= static_cast<ptrdiff_t>(used);
        used = 0;
    }
    buf[used++] = '\n';
    out->end += used;
    return PNM_OK;
}

// Plain bitmap digits: '1' for black (a sample of 0), '0' for any other,
// unseparated, 70 to a line; each row starts a new line.
pnm_status write_plain_bitmap_row(pnm_stream* out, const void* row, int cols, pixval maxval,
                                  pnm_error* err) {
    const size_t n = static_cast<size_t>(cols);
    const size_t piece = piece_size(out);
    unsigned char* buf = nullptr;
    size_t used = 0;
    int line = 0;
    for (size_t i = 0; i < n; ++i) {
        if (!buf || used > piece - NUMBER_ROOM) {
            out->end += used;
            if (!(buf = stream_room(out, piece))) return write_error(out, err);
            used = 0;
        }
        if (line == PLAIN_LINE_LIMIT) {
            buf[used++] = '\n';
            line = 0;
        }
        buf[used++] = get_sample(row, i, maxval) == 0 ? '1' : '0';
        ++line;
    }
    buf[used++] = '\n';
    out->end += used;
    return PNM_OK;
}

pnm_status write_plain_row(pnm_stream* out, const void* row, int cols, pixval maxval, int format,
                           bool file_order, pnm_error* err) {
    if (format_is_bitmap(format)) return write_plain_bitmap_row(out, row, cols, maxval, err);
    const size_t n = static_cast<size_t>(cols) * static_cast<size_t>(pnm_channels(format));
    if (maxval <= 255)
        return write_plain_numbers(out, static_cast<const unsigned char*>(row), n, err);
    if (file_order)
        return write_plain_numbers(out, static_cast<const file_order_sample*>(row), n, err);
    return write_plain_numbers(out, static_cast<const uint16_t*>(row), n, err);
}

}  // namespace

pnm_status pnm_write_header(pnm_stream* out, int cols, int rows, pixval maxval, int format,
                            int plain, pnm_error* err) {
    if (cols < 1 || rows < 1) return bad_call(err, static_cast<uint64_t>(cols < 1 ? cols : rows));
    if (maxval < 1 || maxval > PNM_MAXVAL_LIMIT) return bad_call(err, maxval);
    const int code = written_format(pnm_format_code(format), plain);
    // "P5\n640 480\n255\n": the code, the width and height, the maxval but
    // for a bitmap.
    char text[48] = {'P', static_cast<char>(code & 0xff), '\n'};
    size_t n = 3;
    n += put_decimal(text + n, static_cast<uint32_t>(cols));
    text[n++] = ' ';
    n += put_decimal(text + n, static_cast<uint32_t>(rows));
    text[n++] = '\n';
    if (!format_is_bitmap(code)) {
        n += put_decimal(text + n, maxval);
        text[n++] = '\n';
    }
    return put_bytes(out, text, n, err);
}

void* pnm_write_room(pnm_stream* out, int cols, pixval maxval, int format, int plain) {
    const int code = written_format(pnm_format_code(format), plain);
    if (cols < 1 || maxval < 1 || maxval > PNM_MAXVAL_LIMIT ||
        (code != FORMAT_P5 && code != FORMAT_P6) || (out->fd < 0 && !out->file) || out->sys_errno)
        return nullptr;
    const size_t sample_bytes = static_cast<size_t>(pnm_sample_bytes(maxval));
    const size_t n =
        static_cast<size_t>(cols) * static_cast<size_t>(pnm_channels(code)) * sample_bytes;
    if (n + PNM_ROW_SLACK > out->size || reinterpret_cast<uintptr_t>(out->buf) % sample_bytes != 0)
        return nullptr;
    const bool fits = n + PNM_ROW_SLACK <= out->size - out->end &&
                      reinterpret_cast<uintptr_t>(out->buf + out->end) % sample_bytes == 0;
    if (!fits && !stream_flush_buffer(out)) return nullptr;
    return out->buf + out->end;
}

pnm_status pnm_write_row(pnm_stream* out, const void* row, int cols, pixval maxval, int format,
                         int plain, pnm_error* err) {
    if (cols < 1) return bad_call(err, static_cast<uint64_t>(cols));
    if (maxval < 1 || maxval > PNM_MAXVAL_LIMIT) return bad_call(err, maxval);
    const int code = written_format(pnm_format_code(format), plain);
    const bool file_order = pnm_file_order(format);
    switch (code) {
    case FORMAT_P4: return write_raw_bitmap_row(out, row, cols, maxval, err);
    case FORMAT_P5: return write_raw_row(out, row, cols, maxval, 1, file_order, err);
    case FORMAT_P6: return write_raw_row(out, row, cols, maxval, 3, file_order, err);
    default: return write_plain_row(out, row, cols, maxval, code, file_order, err);
    }
}
