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
#include <cstring>

#include "image_stream.h"
#include "pnm_internal.h"

namespace {

constexpr size_t WRITE_PIECE = 1 << 14;  // bytes built in the buffer at a time
constexpr int PLAIN_LINE_LIMIT = 70;     // the plain formats' line length
constexpr size_t NUMBER_ROOM = 8;  // a sample and its separator, stored as one eight-byte word

int write_error(const pnm_stream* out, pnm_error* err) {
    pnm_set_error(err, PNM_ERR_WRITE);
    err->sys_errno = out->sys_errno;
    return PNM_ERR_WRITE;
}

int put_bytes(pnm_stream* out, const void* buf, size_t n, pnm_error* err) {
    return stream_write(out, buf, n) ? PNM_OK : write_error(out, err);
}

// The code that is written for a format: the kind decides, the caller's
// encoding does not.
int written_format(int format, int plain) {
    if (format_is_gray(format)) return plain ? FORMAT_P2 : FORMAT_P5;
    if (format_is_bitmap(format)) return plain ? FORMAT_P1 : FORMAT_P4;
    return plain ? FORMAT_P3 : FORMAT_P6;
}

int bad_call(pnm_error* err, uint64_t value) {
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

// A number's decimal text after a space, the space in the lowest byte and
// the digits above it, and its length with the space: for values up to
// 65535 (at most five digits).
struct decimal_text {
    uint64_t spaced;
    unsigned step;
};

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

uint64_t pair_at(uint32_t v) {
    return static_cast<uint64_t>(static_cast<unsigned char>(pairs.text[2 * size_t{v}])) |
           static_cast<uint64_t>(static_cast<unsigned char>(pairs.text[2 * size_t{v} + 1])) << 8;
}

decimal_text decimal_of(uint32_t v) {
    auto spaced = [](uint64_t digits, unsigned length) {
        return decimal_text{digits << 8 | ' ', 1 + length};
    };
    if (v < 10) return spaced('0' + uint64_t{v}, 1);
    if (v < 100) return spaced(pair_at(v), 2);
    if (v < 1000) return spaced(('0' + uint64_t{v / 100}) | pair_at(v % 100) << 8, 3);
    if (v < 10000) return spaced(pair_at(v / 100) | pair_at(v % 100) << 16, 4);
    return spaced(
        ('0' + uint64_t{v / 10000}) | pair_at(v / 100 % 100) << 8 | pair_at(v % 100) << 24, 5);
}

// The text of every one-byte sample, made once.
struct byte_texts {
    decimal_text of[256];
};

const byte_texts& texts_of_bytes() {
    static const byte_texts texts = [] {
        byte_texts t{};
        for (uint32_t v = 0; v < 256; ++v) t.of[v] = decimal_of(v);
        return t;
    }();
    return texts;
}

// Raw bitmap: eight pixels a byte, first in the top bit; black (sample 0) is 1.
int write_raw_bitmap_row(pnm_stream* out, const void* row, int cols, pixval maxval,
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
int write_raw_row(pnm_stream* out, const void* row, int cols, pixval maxval, int channels,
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

// The text of a sample: looked up for one-byte samples, else made.
template <typename Sample>
inline decimal_text text_of(const byte_texts& bytes, Sample v) {
    return sizeof(Sample) == 1 ? bytes.of[v] : decimal_of(v);
}

// Two-byte samples as a row in the file's order holds them: its two bytes,
// most significant first.
struct file_order_sample {
    unsigned char high, low;
};
inline decimal_text text_of(const byte_texts&, file_order_sample v) {
    return decimal_of(uint32_t{v.high} << 8 | v.low);
}

// An eight-byte word at `at`, its lowest byte first.
inline void put_word(unsigned char* at, uint64_t word) {
    if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
    memcpy(at, &word, sizeof word);
}

// Plain numbers i .. batch - 1 of a row at buf + *used, each after a space,
// or after a line end where it would take the line, `line` characters so
// far, past 70 characters. Returns the line's length after them.
template <typename Sample>
inline unsigned put_plain_batch(const byte_texts& bytes, const Sample* row, size_t i, size_t batch,
                                unsigned char* buf, size_t* used, unsigned line) {
    while (i < batch) {
        // The numbers that fit on the line whatever their length go
        // without a test; the next one is tested.
        const size_t widest = sizeof(Sample) == 1 ? 4 : 6;  // " 255", " 65535"
        const size_t sure = (PLAIN_LINE_LIMIT - line) / widest;
        const size_t last = batch - i < sure ? batch : i + sure;
        const size_t from = *used;
        for (; i < last; ++i) {
            const decimal_text t = text_of(bytes, row[i]);
            put_word(buf + *used, t.spaced);
            *used += t.step;
        }
        line += static_cast<unsigned>(*used - from);
        if (i == batch) break;
        const decimal_text t = text_of(bytes, row[i++]);
        const bool wrap = line + t.step > PLAIN_LINE_LIMIT;
        // The space before the number, or a line end in its place.
        put_word(buf + *used, t.spaced ^ (wrap ? uint64_t{' ' ^ '\n'} : 0));
        *used += t.step;
        line = wrap ? t.step - 1 : line + t.step;
    }
    return line;
}

// Plain gray and colour samples: numbers separated by one space, or by a
// line end where the number would take the line past 70 characters; each
// row starts a new line. A number and the byte before it are stored as one
// eight-byte word, as many at a time as the piece of buffer has room for.
template <typename Sample>
int write_plain_numbers(pnm_stream* out, const Sample* row, size_t n, pnm_error* err) {
    const size_t piece = piece_size(out);
    const byte_texts& bytes = texts_of_bytes();
    unsigned char* buf = stream_room(out, piece);
    if (!buf) return write_error(out, err);
    // The row's first number has nothing before it.
    const decimal_text first = text_of(bytes, row[0]);
    put_word(buf, first.spaced >> 8);
    size_t used = first.step - 1;
    unsigned line = first.step - 1;
    for (size_t i = 1; i < n;) {
        const size_t room = (piece - 1 - used) / NUMBER_ROOM;
        const size_t batch = n - i < room ? n : i + room;
        line = put_plain_batch(bytes, row, i, batch, buf, &used, line);
        i = batch;
        if (i == n) break;
        out->end += used;
        if (!(buf = stream_room(out, piece))) return write_error(out, err);
        used = 0;
    }
    buf[used++] = '\n';
    out->end += used;
    return PNM_OK;
}

// Plain bitmap digits: '1' for black (a sample of 0), '0' for any other,
// unseparated, 70 to a line; each row starts a new line.
int write_plain_bitmap_row(pnm_stream* out, const void* row, int cols, pixval maxval,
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

int write_plain_row(pnm_stream* out, const void* row, int cols, pixval maxval, int format,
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

int pnm_write_header(pnm_stream* out, int cols, int rows, pixval maxval, int format, int plain,
                     pnm_error* err) {
    if (cols < 1 || rows < 1) return bad_call(err, static_cast<uint64_t>(cols < 1 ? cols : rows));
    if (maxval < 1 || maxval > PNM_MAXVAL_LIMIT) return bad_call(err, maxval);
    const int code = written_format(pnm_format_code(format), plain);
    char text[64];
    int n = format_is_bitmap(code)
                ? snprintf(text, sizeof text, "P%c\n%d %d\n", code & 0xff, cols, rows)
                : snprintf(text, sizeof text, "P%c\n%d %d\n%u\n", code & 0xff, cols, rows,
                           static_cast<unsigned>(maxval));
    return put_bytes(out, text, static_cast<size_t>(n), err);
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

int pnm_write_row(pnm_stream* out, const void* row, int cols, pixval maxval, int format, int plain,
                  pnm_error* err) {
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
