// pnm_rows.cpp - rows read and written a block at a time: many rows that
// lie one after another in the caller's memory, with one call for them all,
// so that narrow images do not pay the row calls once a row.
#include <cstring>

#include "image_stream.h"
#include "pnm_internal.h"

namespace {

// Raw rows of one-byte samples: the whole rows the buffer holds are copied
// at once; a row that straddles the buffer's end (or is longer than the
// buffer) is read as pnm_read_row reads it. Each row's samples are checked
// against the maxval, so that a bad sample fails its own row.
pnm_status read_raw_byte_rows(pnm_stream* in, unsigned char* rows, size_t n, size_t row_bytes,
                              pixval maxval, int* got, pnm_error* err) {
    size_t done = 0;
    while (done < n) {
        size_t k = (in->end - in->pos) / row_bytes;
        if (k == 0) {
            if (!stream_read(in, rows + done * row_bytes, row_bytes)) {
                *got = static_cast<int>(done);
                return end_or_read_error(in, PNM_ERR_SHORT, nullptr, err);
            }
            k = 1;
        } else {
            if (k > n - done) k = n - done;
            memcpy(rows + done * row_bytes, in->buf + in->pos, k * row_bytes);
            in->pos += k * row_bytes;
        }
        // At maxval 255 every byte is a sample within it.
        for (size_t i = done; maxval != 255 && i < done + k; ++i)
            if (pnm_status st =
                    check_raw_samples(rows + i * row_bytes, row_bytes, maxval, false, err)) {
                *got = static_cast<int>(i);
                return st;
            }
        done += k;
    }
    *got = static_cast<int>(n);
    return PNM_OK;
}

// The bytes of a compact row of `cols` pixels read at `maxval`: a bitmap's
// pixels are one byte each, as the graymap it becomes.
size_t compact_row_bytes(int cols, pixval maxval, int format) {
    const int sample_bytes =
        format_is_bitmap(format) ? (maxval <= 255 ? 1 : 2) : pnm_sample_bytes(maxval);
    return static_cast<size_t>(cols) * static_cast<size_t>(pnm_channels(format)) *
           static_cast<size_t>(sample_bytes);
}

}  // namespace

pnm_status pnm_read_rows(pnm_stream* in, void* rows, int n, int cols, pixval maxval, int format,
                         int* got, pnm_error* err) {
    *got = 0;
    // The layout is the format code's; the order of two-byte samples
    // (PNM_FILE_ORDER) is the row reader's to follow.
    const int code = pnm_format_code(format);
    const bool raw = code == FORMAT_P5 || code == FORMAT_P6;
    if (n < 1 || cols < 1 || maxval < 1 || maxval > PNM_MAXVAL_LIMIT) {
        pnm_set_error(err, PNM_ERR_BAD_FORMAT);
        err->value = n < 1 ? static_cast<uint64_t>(static_cast<unsigned>(n)) : maxval;
        return PNM_ERR_BAD_FORMAT;
    }
    const size_t row_bytes = compact_row_bytes(cols, maxval, code);
    unsigned char* const bytes = static_cast<unsigned char*>(rows);
    if (raw && maxval <= 255)
        return read_raw_byte_rows(in, bytes, static_cast<size_t>(n), row_bytes, maxval, got, err);
    // Bitmap rows of whole bytes: the whole rows the buffer holds are the
    // bits of one long row, unpacked in one call (which then cannot fail).
    int i = 0;
    const size_t packed = static_cast<size_t>(cols) / 8;
    if (code == FORMAT_P4 && cols % 8 == 0 && maxval <= 255) {
        while (i < n) {
            const size_t held = (in->end - in->pos) / packed;
            const int k = held < static_cast<size_t>(n - i) ? static_cast<int>(held) : n - i;
            if (k < 2 || static_cast<int64_t>(k) * cols > INT32_MAX) break;
            if (pnm_status st = pnm_read_row(in, bytes + static_cast<size_t>(i) * row_bytes,
                                             k * cols, maxval, format, err)) {
                *got = i;
                return st;
            }
            i += k;
        }
    }
    // Two-byte samples, other bitmaps, plain rows, and what is left: each
    // row with the row reader's own decoding.
    for (; i < n; ++i) {
        if (pnm_status st = pnm_read_row(in, bytes + static_cast<size_t>(i) * row_bytes, cols,
                                         maxval, format, err)) {
            *got = i;
            return st;
        }
    }
    *got = n;
    return PNM_OK;
}

namespace {

// The bytes of a raw row of `cols` pixels that the block reader takes in
// place, or 0 for a kind it reads into the caller's memory: one-byte
// samples, or two-byte ones in the file's order.
size_t raw_row_bytes_in_place(int cols, pixval maxval, int format) {
    const int code = pnm_format_code(format);
    if ((code != FORMAT_P5 && code != FORMAT_P6) || cols < 1 || maxval < 1 ||
        maxval > PNM_MAXVAL_LIMIT || (maxval > 255 && !pnm_file_order(format)))
        return 0;
    return compact_row_bytes(cols, maxval, code);
}

}  // namespace

int pnm_rows_in_place(const pnm_stream* in, int cols, pixval maxval, int format) {
    const size_t row_bytes = raw_row_bytes_in_place(cols, maxval, format);
    return row_bytes > 0 && stream_can_take(in, row_bytes);
}

pnm_status pnm_take_rows(pnm_stream* in, int n, int keep, int cols, pixval maxval, int format,
                         const void** at, int* got, pnm_error* err) {
    *at = nullptr;
    *got = 0;
    const size_t row_bytes = raw_row_bytes_in_place(cols, maxval, format);
    if (n < 1 || keep < 0 || keep > 2 || !pnm_rows_in_place(in, cols, maxval, format)) {
        pnm_set_error(err, PNM_ERR_BAD_FORMAT);
        err->value = static_cast<uint64_t>(static_cast<unsigned>(n));
        return PNM_ERR_BAD_FORMAT;
    }
    size_t k = 0;
    const unsigned char* const rows = stream_take_rows(
        in, row_bytes, static_cast<size_t>(keep) * row_bytes, static_cast<size_t>(n), &k);
    if (!rows) return end_or_read_error(in, PNM_ERR_SHORT, nullptr, err);
    *at = rows;
    // Each row's samples checked against the maxval, so that a bad sample
    // fails its own row; at maxval 255 and 65535 every sample is within it.
    const size_t samples = row_bytes / static_cast<size_t>(pnm_sample_bytes(maxval));
    for (size_t i = 0; maxval != 255 && maxval != 65535 && i < k; ++i)
        if (pnm_status st = check_raw_samples(rows + i * row_bytes, samples, maxval,
                                              pnm_file_order(format), err)) {
            *got = static_cast<int>(i);
            return st;
        }
    *got = static_cast<int>(k);
    return PNM_OK;
}

pnm_status pnm_write_rows(pnm_stream* out, const void* rows, int n, int cols, pixval maxval,
                          int format, int plain, pnm_error* err) {
    const int code = pnm_format_code(format);
    const bool raw = !plain && !format_is_bitmap(code);
    const size_t row_bytes = compact_row_bytes(cols, maxval, code);
    // Raw rows one after another are the bytes of one long row.
    if (raw && n >= 1 && static_cast<int64_t>(n) * cols <= INT32_MAX)
        return pnm_write_row(out, rows, n * cols, maxval, format, plain, err);
    const unsigned char* const bytes = static_cast<const unsigned char*>(rows);
    for (int i = 0; i < n; ++i)
        if (pnm_status st = pnm_write_row(out, bytes + static_cast<size_t>(i) * row_bytes, cols,
                                          maxval, format, plain, err))
            return st;
    return PNM_OK;
}
