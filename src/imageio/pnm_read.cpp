// pnm_read.cpp - the header and row reader. Returns a status, never exits.
//
// The header is scanned byte by byte with stream_getc, a pointer test and
// a load on the stream's buffer; plain rasters are read in plain_read.cpp.
// Raw rasters go into the
// compact row as they are: one-byte samples are the row itself, two-byte
// samples are turned to the machine's order in place (or kept in the
// file's order where the call asks for it), and bitmap bits are
// unpacked to bytes straight from the stream's buffer. A row is only written
// as far as its bytes have arrived. Where the stream allows, raw gray and
// colour rows of one-byte samples are not copied at all but handed out
// where they lie in its buffers (pnm_read_row_at), and so are two-byte
// samples kept in the file's order.
#include <bit>
#include <cerrno>
#include <cstring>

#include "image_stream.h"
#include "pnm_internal.h"
#include "simd.h"

namespace {

constexpr int64_t HEADER_NUMBER_LIMIT = 2147483647;  // width and height are signed 32-bit

// Whether a header number is the header's last, which must end in exactly
// one whitespace byte.
enum number_place { NUMBER_BEFORE_MORE = 0, NUMBER_LAST = 1 };

bool is_digit(int c) { return c >= '0' && c <= '9'; }

// Skips whitespace and comments; returns the first other byte, or EOF.
// A comment runs from '#' to the next LF or CR.
int skip_separators(pnm_stream* in) {
    for (;;) {
        int c = stream_getc(in);
        if (c == '#') {
            do c = stream_getc(in);
            while (c != '\n' && c != '\r' && c != EOF);
            if (c == EOF) return EOF;
            continue;
        }
        if (!is_space(c)) return c;
    }
}

// Sets the error for a header number above the limit, whose first `n`
// digits are in `digits`: the rest of it is read, and quoted as far as the
// message has room for it, with "..." only where digits beyond that follow.
pnm_status number_range_error(pnm_stream* in, const char* field, char* digits, size_t n,
                              size_t room, pnm_error* err) {
    int c;
    for (c = stream_getc(in); is_digit(c) && n < room - 1; c = stream_getc(in))
        digits[n++] = static_cast<char>(c);
    pnm_set_error(err, PNM_ERR_NUMBER_RANGE);
    err->field = field;
    err->limit = HEADER_NUMBER_LIMIT;
    pnm_set_text(err, digits, n, is_digit(c) ? TEXT_CUT : TEXT_WHOLE);
    return PNM_ERR_NUMBER_RANGE;
}

// One header number: unsigned decimal digits, leading zeros allowed, no
// sign. It must end in whitespace or a comment; after the last number of
// the header it must end in exactly one whitespace byte, which is consumed.
pnm_status read_header_number(pnm_stream* in, const char* field, number_place place, int64_t* value,
                              pnm_error* err) {
    int c = skip_separators(in);
    if (c == EOF) return end_or_read_error(in, PNM_ERR_HEADER_END, field, err);
    char digits[sizeof err->text];
    size_t n = 0;
    int64_t v = 0;
    for (; is_digit(c); c = stream_getc(in)) {
        v = v * 10 + (c - '0');
        if (n < sizeof digits - 1) digits[n++] = static_cast<char>(c);
        if (v > HEADER_NUMBER_LIMIT)
            return number_range_error(in, field, digits, n, sizeof digits, err);
    }
    if (c == EOF && in->sys_errno) return end_or_read_error(in, PNM_ERR_READ, field, err);
    if (n == 0 || (c != EOF && !is_space(c) && c != '#')) {
        // A byte that cannot stand in or after a number: quote what came so far.
        if (c != EOF && n < sizeof digits - 1) digits[n++] = static_cast<char>(c);
        pnm_set_error(err, PNM_ERR_HEADER_CHAR);
        err->field = field;
        pnm_set_text(err, digits, n, TEXT_WHOLE);
        return PNM_ERR_HEADER_CHAR;
    }
    if (place == NUMBER_LAST) {
        if (c == EOF) return end_or_read_error(in, PNM_ERR_HEADER_END, field, err);
        if (c == '#') {
            pnm_set_error(err, PNM_ERR_NO_SEPARATOR);
            err->field = field;
            return PNM_ERR_NO_SEPARATOR;
        }
    } else if (c == '#') {
        stream_ungetc(in);  // the comment is the separator; skip_separators takes it
    }
    *value = v;
    return PNM_OK;
}

// The name of the image format whose signature starts the input, or
// nullptr, for an input whose first two bytes `c1` and `c2` are no PNM
// magic number. More bytes are read only where those two begin a
// signature, so that a short input is not waited on for nothing.
const char* other_format(pnm_stream* in, int c1, int c2) {
    struct signature {
        const char* name;
        const char* bytes;
        size_t n;  // the signature's bytes, at the very start
    };
    static constexpr signature signatures[] = {
        {"PNG", "\x89PNG", 4}, {"JPEG", "\xff\xd8\xff", 3}, {"GIF", "GIF8", 4},
        {"TIFF", "II*\0", 4},  {"TIFF", "MM\0*", 4},        {"BMP", "BM", 2},
        {"WebP", "RIFF", 4},
    };
    unsigned char head[12] = {static_cast<unsigned char>(c1), static_cast<unsigned char>(c2)};
    size_t held = 2;
    bool begins = false;
    for (const signature& s : signatures)
        begins = begins || (static_cast<unsigned char>(s.bytes[0]) == head[0] &&
                            static_cast<unsigned char>(s.bytes[1]) == head[1]);
    if (!begins) return nullptr;
    for (int c; held < sizeof head && (c = stream_getc(in)) != EOF;)
        head[held++] = static_cast<unsigned char>(c);
    for (const signature& s : signatures) {
        if (held < s.n || memcmp(head, s.bytes, s.n) != 0) continue;
        // A RIFF file is WebP only with "WEBP" at byte 8; a bitmap file has
        // four reserved zero bytes at byte 6.
        if (s.bytes[0] == 'R' && (held < 12 || memcmp(head + 8, "WEBP", 4) != 0)) continue;
        if (s.bytes[0] == 'B' && (held < 10 || memcmp(head + 6, "\0\0\0\0", 4) != 0)) continue;
        return s.name;
    }
    return nullptr;
}

pnm_status zero_size_error(const char* field, pnm_error* err) {
    pnm_set_error(err, PNM_ERR_ZERO_SIZE);
    err->field = field;
    return PNM_ERR_ZERO_SIZE;
}

// Sets the error for a sample above the maxval.
pnm_status sample_range_error(uint64_t sample, pixval maxval, pnm_error* err) {
    pnm_set_error(err, PNM_ERR_SAMPLE_RANGE);
    err->value = sample;
    err->limit = maxval;
    return PNM_ERR_SAMPLE_RANGE;
}

// The first of `n` samples above `maxval`, if any: a pass that only asks
// whether there is one (a loop the compiler runs on vectors), and a search
// only when there is.
template <typename Sample>
pnm_status check_samples(const Sample* row, size_t n, pixval maxval, pnm_error* err) {
    Sample top = 0;
    for (size_t i = 0; i < n; ++i) top = row[i] > top ? row[i] : top;
    if (top <= maxval) return PNM_OK;
    size_t i = 0;
    while (row[i] <= maxval) ++i;
    return sample_range_error(row[i], maxval, err);
}

// Bits of `bytes` bytes, top bit first, to samples from pixel `first` on,
// no further than pixel `cols`: 0 for a bit 1, `white` for a bit 0.
template <typename Sample>
void bits_to_samples(const unsigned char* bits, size_t bytes, size_t first, size_t cols,
                     Sample white, Sample* row) {
    for (size_t j = 0; j < bytes; ++j)
        for (size_t b = 0, x = first + 8 * j; b < 8 && x < cols; ++b, ++x)
            row[x] = bits[j] & (0x80u >> b) ? 0 : white;
}

void unpack_bits(const unsigned char* bits, size_t bytes, unsigned char white, unsigned char* out) {
#if defined(SOFTRIM_HAVE_AVX2)
    if (simd_has_avx2()) return unpack_bits_avx2(bits, bytes, white, out);
#endif
    unpack_bits_sse2(bits, bytes, white, out);
}

// Raw bitmap: ceil(cols / 8) bytes, first pixel in the top bit; the unused
// low bits of the last byte are padding and carry no pixel. The bytes are
// unpacked where they lie in the stream's buffer, whole bytes of one-byte
// samples by the vector loop.
pnm_status read_raw_bitmap_row(pnm_stream* in, void* row, int cols, pixval white, bool file_order,
                               pnm_error* err) {
    const size_t n = static_cast<size_t>(cols);
    const size_t whole = n / 8, total = (n + 7) / 8;
    for (size_t done = 0; done < total;) {
        if (!stream_fill(in)) return end_or_read_error(in, PNM_ERR_SHORT, nullptr, err);
        const unsigned char* bits = in->buf + in->pos;
        const size_t held = in->end - in->pos;
        const size_t k = held < total - done ? held : total - done;
        if (white <= 255) {
            unsigned char* out = static_cast<unsigned char*>(row);
            const size_t full = done + k <= whole ? k : whole - done;
            unpack_bits(bits, full, static_cast<unsigned char>(white), out + 8 * done);
            bits_to_samples(bits + full, k - full, 8 * (done + full), n,
                            static_cast<unsigned char>(white), out);
        } else {
            // White laid out as the row holds its samples.
            const unsigned char white_bytes[2] = {static_cast<unsigned char>(white >> 8),
                                                  static_cast<unsigned char>(white)};
            uint16_t white_sample = static_cast<uint16_t>(white);
            if (file_order) memcpy(&white_sample, white_bytes, sizeof white_sample);
            bits_to_samples(bits, k, 8 * done, n, white_sample, static_cast<uint16_t*>(row));
        }
        in->pos += k;
        done += k;
    }
    return PNM_OK;
}

// A two-byte sample, most significant byte first, in the machine's order.
uint16_t from_big_endian(uint16_t v) {
    if constexpr (std::endian::native == std::endian::little) return __builtin_bswap16(v);
    return v;
}

// `n` two-byte samples from `bytes` into `out`, in the machine's order.
void big_endian_samples(const unsigned char* bytes, size_t n, uint16_t* out) {
    if constexpr (std::endian::native == std::endian::little) {
        swap_sample_bytes(bytes, n, reinterpret_cast<unsigned char*>(out));
    } else {
        memcpy(out, bytes, 2 * n);
    }
}

// `n` two-byte samples of a row put from the machine's order into the
// file's, in place (the same turn as the other way).
void to_file_order(void* row, size_t n) {
    if constexpr (std::endian::native == std::endian::little) {
        unsigned char* bytes = static_cast<unsigned char*>(row);
        swap_sample_bytes(bytes, n, bytes);
    }
}

// Two-byte samples: turned as they leave the stream's buffer, in one pass;
// a run of at least a buffer's worth is read straight into the row and
// turned there.
bool read_big_endian(pnm_stream* in, uint16_t* out, size_t n) {
    while (n > 0) {
        if (in->pos == in->end && 2 * n >= in->size) {
            if (!stream_read(in, out, 2 * n)) return false;
            big_endian_samples(reinterpret_cast<const unsigned char*>(out), n, out);
            return true;
        }
        if (!stream_fill(in)) return false;
        const size_t held = (in->end - in->pos) / 2, k = held < n ? held : n;
        if (k == 0) {
            // One byte is held: the sample straddles a refill.
            uint16_t v;
            if (!stream_read(in, &v, sizeof v)) return false;
            *out++ = from_big_endian(v);
            --n;
            continue;
        }
        big_endian_samples(in->buf + in->pos, k, out);
        in->pos += 2 * k;
        out += k;
        n -= k;
    }
    return true;
}

// The first of `n` two-byte samples in the file's order above `maxval`, if
// any, as check_samples finds it.
pnm_status check_file_order_samples(const unsigned char* row, size_t n, pixval maxval,
                                    pnm_error* err) {
    auto sample = [row](size_t i) {
        return static_cast<uint32_t>(row[2 * i] << 8 | row[2 * i + 1]);
    };
    // The pass that asks: each sample loaded as two bytes and turned in
    // the register, a loop the compiler runs on vectors.
    uint16_t top = 0;
    for (size_t i = 0; i < n; ++i) {
        uint16_t v;
        memcpy(&v, row + 2 * i, sizeof v);
        if constexpr (std::endian::native == std::endian::little)
            v = static_cast<uint16_t>(v << 8 | v >> 8);
        top = v > top ? v : top;
    }
    if (top <= maxval) return PNM_OK;
    size_t i = 0;
    while (sample(i) <= maxval) ++i;
    return sample_range_error(sample(i), maxval, err);
}

}  // namespace

// The `n` samples of a raw row, in the machine's order or in the file's
// (`file_order`), against the maxval; a maxval of 255 or 65535 admits every
// sample the bytes can hold.
pnm_status check_raw_samples(const void* row, size_t n, pixval maxval, bool file_order,
                             pnm_error* err) {
    if (maxval == 255 || maxval == 65535) return PNM_OK;
    if (maxval < 255) return check_samples(static_cast<const unsigned char*>(row), n, maxval, err);
    if (file_order)
        return check_file_order_samples(static_cast<const unsigned char*>(row), n, maxval, err);
    return check_samples(static_cast<const uint16_t*>(row), n, maxval, err);
}

namespace {

// Raw gray or colour samples: one byte below maxval 256, else two bytes,
// most significant first, kept so with `file_order`. Samples above the
// maxval are refused.
pnm_status read_raw_row(pnm_stream* in, void* row, int cols, pixval maxval, int channels,
                        bool file_order, pnm_error* err) {
    const size_t n = static_cast<size_t>(cols) * static_cast<size_t>(channels);
    const bool read = maxval <= 255 || file_order
                          ? stream_read(in, row, n * static_cast<size_t>(pnm_sample_bytes(maxval)))
                          : read_big_endian(in, static_cast<uint16_t*>(row), n);
    if (!read) return end_or_read_error(in, PNM_ERR_SHORT, nullptr, err);
    return check_raw_samples(row, n, maxval, file_order, err);
}

// A raw gray or colour row of one-byte samples, or of two-byte samples in
// the file's order, where it lies in the stream's buffers, when they take
// rows of its size; else nullptr with *status PNM_OK, and the row is read
// the usual way. Two-byte samples in the machine's order are turned on the
// way into the caller's row: that pass is needed anyway, and turning them
// inside the buffer measured slower (the buffer's lines are dirtied and
// written back).
const void* take_raw_row(pnm_stream* in, int cols, pixval maxval, int channels, bool file_order,
                         pnm_status* status, pnm_error* err) {
    *status = PNM_OK;
    const size_t n = static_cast<size_t>(cols) * static_cast<size_t>(channels);
    const size_t bytes = n * static_cast<size_t>(pnm_sample_bytes(maxval));
    if ((maxval > 255 && !file_order) || !stream_can_take(in, bytes)) return nullptr;
    unsigned char* row = stream_take(in, bytes);
    if (!row) {
        *status = end_or_read_error(in, PNM_ERR_SHORT, nullptr, err);
        return nullptr;
    }
    *status = check_raw_samples(row, n, maxval, file_order, err);
    return row;
}

// The magic number, 'P' and a digit 1..6 at the very first bytes, into
// `*format`, and the whitespace or comment that must follow it, which is
// left to the first header number.
pnm_status read_magic(pnm_stream* in, int* format, pnm_error* err) {
    int c1 = stream_getc(in);
    if (c1 == EOF) return end_or_read_error(in, PNM_ERR_EMPTY, nullptr, err);
    int c2 = stream_getc(in);
    if (c2 == EOF && in->sys_errno) return end_or_read_error(in, PNM_ERR_READ, nullptr, err);
    if (c1 != 'P' || c2 < '1' || c2 > '6') {
        char magic[2] = {static_cast<char>(c1), static_cast<char>(c2)};
        pnm_set_error(err, PNM_ERR_MAGIC);
        pnm_set_text(err, magic, c2 == EOF ? 1 : 2, TEXT_WHOLE);
        if (c2 != EOF) err->field = other_format(in, c1, c2);
        return PNM_ERR_MAGIC;
    }
    *format = 'P' * 256 + c2;

    int c = stream_getc(in);
    if (c == EOF) return end_or_read_error(in, PNM_ERR_HEADER_END, "width", err);
    if (!is_space(c) && c != '#') {
        pnm_set_error(err, PNM_ERR_NO_SEPARATOR);
        err->field = "magic number";
        return PNM_ERR_NO_SEPARATOR;
    }
    stream_ungetc(in);
    return PNM_OK;
}

}  // namespace

pnm_status pnm_read_header(pnm_stream* in, pnm_header* header, pnm_error* err) {
    int format = 0;
    if (pnm_status st = read_magic(in, &format, err)) return st;
    const int bitmap = format_is_bitmap(format);

    int64_t cols = 0, rows = 0, maxval = 1;
    if (pnm_status st = read_header_number(in, "width", NUMBER_BEFORE_MORE, &cols, err)) return st;
    if (cols == 0) return zero_size_error("width", err);
    const number_place height_place = bitmap ? NUMBER_LAST : NUMBER_BEFORE_MORE;
    if (pnm_status st = read_header_number(in, "height", height_place, &rows, err)) return st;
    if (rows == 0) return zero_size_error("height", err);
    if (!bitmap) {
        if (pnm_status st = read_header_number(in, "maxval", NUMBER_LAST, &maxval, err)) {
            if (st == PNM_ERR_NUMBER_RANGE) err->limit = PNM_MAXVAL_LIMIT;  // the limit that counts
            return st;
        }
        if (maxval < 1 || maxval > PNM_MAXVAL_LIMIT) {
            pnm_set_error(err, PNM_ERR_MAXVAL);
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

pnm_status pnm_read_row_at(pnm_stream* in, void* row, int cols, pixval maxval, int format,
                           const void** at, pnm_error* err) {
    *at = row;
    const int code = pnm_format_code(format);
    if ((code == FORMAT_P5 || code == FORMAT_P6) && cols >= 1 && maxval >= 1 &&
        maxval <= PNM_MAXVAL_LIMIT) {
        pnm_status status;
        if (const void* taken = take_raw_row(in, cols, maxval, pnm_channels(code),
                                             pnm_file_order(format), &status, err)) {
            *at = taken;
            return status;
        }
        if (status != PNM_OK) return status;
    }
    return pnm_read_row(in, row, cols, maxval, format, err);
}

pnm_status pnm_read_bits_at(pnm_stream* in, void* row, int cols, const void** at, pnm_error* err) {
    *at = row;
    const size_t bytes = (static_cast<size_t>(cols) + 7) / 8;
    if (stream_can_take(in, bytes)) {
        const unsigned char* taken = stream_take(in, bytes);
        if (!taken) return end_or_read_error(in, PNM_ERR_SHORT, nullptr, err);
        *at = taken;
        return PNM_OK;
    }
    if (!stream_read(in, row, bytes)) return end_or_read_error(in, PNM_ERR_SHORT, nullptr, err);
    return PNM_OK;
}

pnm_status pnm_read_row(pnm_stream* in, void* row, int cols, pixval maxval, int format,
                        pnm_error* err) {
    if (cols < 1 || maxval < 1 || maxval > PNM_MAXVAL_LIMIT) {
        pnm_set_error(err, PNM_ERR_BAD_FORMAT);
        err->value = maxval;
        return PNM_ERR_BAD_FORMAT;
    }
    const int code = pnm_format_code(format);
    const bool file_order = pnm_file_order(format);
    const size_t n = static_cast<size_t>(cols) * static_cast<size_t>(pnm_channels(code));
    switch (code) {
    case FORMAT_P1:
    case FORMAT_P2:
    case FORMAT_P3: {
        // Plain numbers parse to the machine's order; a whole row in the
        // file's is turned after (a failed row is left: it may be huge and
        // untouched past its last sample).
        const pnm_status status = plain_row_fast(in, row, n, maxval, code == FORMAT_P1, err);
        if (status == PNM_OK && file_order && maxval > 255) to_file_order(row, n);
        return status;
    }
    case FORMAT_P4: return read_raw_bitmap_row(in, row, cols, maxval, file_order, err);
    case FORMAT_P5:
    case FORMAT_P6: return read_raw_row(in, row, cols, maxval, pnm_channels(code), file_order, err);
    default:
        pnm_set_error(err, PNM_ERR_BAD_FORMAT);
        err->value = static_cast<uint64_t>(static_cast<unsigned>(format));
        return PNM_ERR_BAD_FORMAT;
    }
}
