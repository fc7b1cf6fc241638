// run.cpp - the set-up and the row loop of one run.
#include "run.h"

#include <algorithm>
#include <cstring>

#include "softrim_private.h"

run_values prepare_run(const pnm_header& header, const run_options& options) {
    run_values v;
    v.header = header;
    v.options = options;
    choose_working_format(header.format, header.maxval, &v.work.out_format, &v.work.out_maxval);
    if (format_is_bitmap(header.format)) pm_message("promoting from PBM to PGM");
    // The colours by the library's rules, the one place that decides them.
    softrim_colors_of_options(options, layout_of_header(header.format, header.maxval),
                              v.work.out_maxval, &v.work.fgcolor, &v.work.bgcolor);
    return v;
}

namespace {

// The rows of an image through the row filter, once the window's rows are
// allocated; returns PNM_OK or the first failing call's status.
int run_rows(const pnm_header& header, const run_values& v, const run_calls& calls,
             void* const window[3], void* out_row, row_filter* filter) {
    void* const ctx = calls.context;
    // Image row y is read into slot y % 3, or handed out where the reading
    // call keeps it; rows[y % 3] is where it lies. The roles turn, no row is
    // ever copied between them.
    const void* rows[3];
    auto read = [&](int y) {
        rows[y % 3] = window[y % 3];
        return calls.read_row(ctx, window[y % 3], y, v, &rows[y % 3]);
    };
    int status;
    if ((status = read(0)) != PNM_OK || (status = read(1)) != PNM_OK) return status;
    if ((status = calls.write_header(ctx, v)) != PNM_OK) return status;
    if ((status = calls.write_row(ctx, rows[0], 0, v)) != PNM_OK) return status;
    // filter_row counts the rows it sees; a two-row image has none filtered.
    if (header.rows == 2) {
        count_row(filter, rows[0]);
        count_row(filter, rows[1]);
    }
    int y = 1;
    for (; y < header.rows - 1; ++y) {
        if ((status = read(y + 1)) != PNM_OK) return status;
        // The output row is built where the writing call takes it, if it
        // gives room.
        void* out = calls.row_room ? calls.row_room(ctx, y, v) : nullptr;
        if (!out) out = out_row;
        filter_row(filter, rows[(y - 1) % 3], rows[y % 3], rows[(y + 1) % 3], out);
        if ((status = calls.write_row(ctx, out, y, v)) != PNM_OK) return status;
    }
    return calls.write_row(ctx, rows[y % 3], y, v);
}

// The rows of a raw bitmap as the file packs them, through the row filter
// that takes them: as run_rows, each output row built from the packed
// rows (row 0 and the last unpacked). Rows of noise, where the filter says
// so, go through filter_row instead, on rows unpacked into `bytes` (rows
// of their own, asked for the first time; without them the rows stay
// packed), `held` saying which image row each holds, until a row is no
// longer noise.
int run_bit_rows(const pnm_header& header, const run_values& v, const run_calls& calls,
                 void* const window[3], void* out_row, row_filter* filter) {
    void* const ctx = calls.context;
    const void* rows[3];
    void* bytes[3] = {nullptr, nullptr, nullptr};
    int held[3] = {-1, -1, -1};
    auto read = [&](int y) {
        rows[y % 3] = window[y % 3];
        return calls.read_bits(ctx, window[y % 3], y, v, &rows[y % 3]);
    };
    auto room = [&](int y) {
        void* out = calls.row_room ? calls.row_room(ctx, y, v) : nullptr;
        return out ? out : out_row;
    };
    auto unpacked = [&](int y) {
        if (held[y % 3] != y) unpack_bit_row(filter, rows[y % 3], bytes[y % 3]);
        held[y % 3] = y;
        return bytes[y % 3];
    };
    int status;
    if ((status = read(0)) != PNM_OK || (status = read(1)) != PNM_OK) return status;
    if ((status = calls.write_header(ctx, v)) != PNM_OK) return status;
    void* out = room(0);
    unpack_bit_row(filter, rows[0], out);
    count_row(filter, out);  // for the outcome: a two-row image has no row filtered
    if ((status = calls.write_row(ctx, out, 0, v)) != PNM_OK) return status;
    bool noise = false;
    int y = 1;
    for (; y < header.rows - 1; ++y) {
        if ((status = read(y + 1)) != PNM_OK) return status;
        out = room(y);
        const void *above = rows[(y - 1) % 3], *at = rows[y % 3], *below = rows[(y + 1) % 3];
        if (noise) {
            filter_row(filter, unpacked(y - 1), unpacked(y), unpacked(y + 1), out);
            noise = bit_row_is_noise(filter, above, at, below);
        } else if (filter_bit_row(filter, above, at, below, out)) {
            // Noise from the next row on: filter_row starts afresh there.
            if (!bytes[0])
                for (void*& slot : bytes) slot = calls.alloc_row(ctx, header.cols, 1);
            noise = bytes[0] && bytes[1] && bytes[2];
            if (noise) restart_rows(filter);
        }
        if ((status = calls.write_row(ctx, out, y, v)) != PNM_OK) return status;
    }
    out = room(y);
    unpack_bit_row(filter, rows[y % 3], out);
    count_row(filter, out);
    return calls.write_row(ctx, out, y, v);
}

// Where the rows of a run by blocks come from: read into the run's buffer
// after the two rows before them, or taken where the reading call keeps
// them (`in_place`). `last` is where the last row given lies.
struct block_source {
    const run_calls* calls;
    const run_values* values;
    int in_place;
    unsigned char* buf;  // block + 2 rows, when the rows are read into it
    size_t row_bytes;
    const unsigned char* last;
};

// Rows y .. y + *got - 1 (up to n) at `*at`, the two rows before row y (or
// row 0 alone before row 1) just before them.
int next_rows(block_source& s, int y, int n, const unsigned char** at, int* got) {
    void* const ctx = s.calls->context;
    int status;
    *got = 0;
    if (s.in_place) {
        const void* taken = nullptr;
        status = s.calls->take_rows(ctx, y, n, *s.values, &taken, got);
        *at = static_cast<const unsigned char*>(taken);
    } else {
        // The rows before row y move to just before where it is read.
        unsigned char* const to = s.buf + 2 * s.row_bytes;
        const size_t keep = static_cast<size_t>(std::min(y, 2)) * s.row_bytes;
        if (keep > 0 && s.last + s.row_bytes != to)
            std::memmove(to - keep, s.last + s.row_bytes - keep, keep);
        status = s.calls->read_rows(ctx, to, y, n, *s.values, got);
        *at = to;
    }
    if (*got > 0) s.last = *at + static_cast<size_t>(*got - 1) * s.row_bytes;
    return status;
}

// The rows of a narrow image a block at a time from `s`, `out` the block's
// output rows. Row 0 and the last row are written as read, and the rows
// written before a failed read are those the row loop writes.
int run_blocks(block_source& s, void* out, row_filter* filter) {
    const run_calls& calls = *s.calls;
    const run_values& v = *s.values;
    void* const ctx = calls.context;
    const int rows = v.header.rows, block = block_rows(filter);
    const unsigned char* at = nullptr;
    int got = 0, have = 0, status = PNM_OK;
    // Rows 0 and 1; asked again, a short read tells its failure.
    for (int ask = 0; ask < 2 && have < 2 && status == PNM_OK; ++ask) {
        status = next_rows(s, have, 2 - have, &at, &got);
        have += got;
    }
    if (status == PNM_OK && have < 2) status = PNM_ERR_SHORT;
    if (status != PNM_OK) return status;
    if ((status = calls.write_header(ctx, v)) != PNM_OK) return status;
    if ((status = calls.write_rows(ctx, s.last - s.row_bytes, 0, 1, v)) != PNM_OK) return status;
    // A two-row image has no block; its rows are looked at for the outcome.
    if (rows == 2) {
        count_row(filter, s.last - s.row_bytes);
        count_row(filter, s.last);
    }
    // Rows y - 1 and y lie before rows y + 1 .. y + n, and rows y ..
    // y + n - 1 are filtered once those are read.
    for (int y = 1, stalled = 0; y < rows - 1;) {
        const int n = std::min(block, rows - 1 - y);
        const int read = next_rows(s, y + 1, n, &at, &got);
        if (got > 0) {
            // The block is built where the writing call takes it, if it
            // gives room.
            void* to = calls.rows_room ? calls.rows_room(ctx, y, got, v) : nullptr;
            if (!to) to = out;
            filter_block(filter, at - s.row_bytes, got, to);
            if ((status = calls.write_rows(ctx, to, y, got, v)) != PNM_OK) return status;
        }
        if (read != PNM_OK) return read;
        // After a short read the next call tells the failure; one that
        // again gives no row and no failure has broken its contract.
        if (got == 0 && stalled++) return PNM_ERR_SHORT;
        y += got;
    }
    return calls.write_rows(ctx, s.last, rows - 1, 1, v);
}

}  // namespace

int run_image(const pnm_header& header, const run_options& options, const run_calls& calls,
              pixel_counts* counts, int kernels, int key_rows_allowed) {
    row_filter* filter = nullptr;
    const int status =
        run_stream_image(header, options, calls, counts, &filter, kernels, key_rows_allowed);
    free_row_filter(filter);
    return status;
}

int run_stream_image(const pnm_header& header, const run_options& options, const run_calls& calls,
                     pixel_counts* counts, row_filter** kept, int kernels, int key_rows_allowed) {
    void* const ctx = calls.context;
    // The window needs a first and a last row; refusing here keeps a row
    // from ever being made up out of bytes after a one-row image.
    if (header.rows < 2) {
        calls.refuse(ctx, "the image has only one row; softrim needs at least two");
        return RUN_REFUSED;
    }
    // A bitmap's rows are one byte a pixel, as on the graymap it becomes.
    const int pixel_bytes = pnm_channels(header.format) *
                            (format_is_bitmap(header.format) ? 1 : pnm_sample_bytes(header.maxval));
    const int cols = header.cols;
    void* window[3];
    void* out_row;
    for (void*& slot : window) slot = calls.alloc_row(ctx, cols, pixel_bytes);
    out_row = calls.alloc_row(ctx, cols, pixel_bytes);
    if (!window[0] || !window[1] || !window[2] || !out_row) {
        calls.refuse(ctx, "out of memory: cannot allocate the rows");
        return RUN_REFUSED;
    }
    run_values v = prepare_run(header, options);
    v.work.file_order = calls.file_order;
    if (calls.set_up) calls.set_up(ctx, v);
    row_filter* filter = *kept;
    if (!filter || !row_filter_fits(filter, v.work, v.options, cols)) {
        free_row_filter(filter);
        *kept = filter = make_row_filter(v.work, v.options, cols, kernels, key_rows_allowed);
        if (!filter) {
            calls.refuse(ctx, "out of memory: cannot allocate the rows");
            return RUN_REFUSED;
        }
    }
    start_image(filter, counts != nullptr);
    // Narrow images run in blocks unless they are counted; the block's rows
    // come from the same calls as the window's.
    const int block = counts || !calls.read_rows || !calls.write_rows ? 0 : block_rows(filter);
    if (block > 0) {
        // The rows are taken where the reading call keeps them when it can
        // hand out this image's; else read into a buffer of the run's.
        block_source s{&calls,
                       &v,
                       calls.take_rows && calls.takes_rows(ctx, v),
                       nullptr,
                       static_cast<size_t>(cols) * static_cast<size_t>(pixel_bytes),
                       nullptr};
        if (!s.in_place)
            s.buf =
                static_cast<unsigned char*>(calls.alloc_row(ctx, cols * (block + 2), pixel_bytes));
        void* const out = calls.alloc_row(ctx, cols * block, pixel_bytes);
        if ((!s.in_place && !s.buf) || !out) {
            calls.refuse(ctx, "out of memory: cannot allocate the rows");
            return RUN_REFUSED;
        }
        const int status = run_blocks(s, out, filter);
        end_image(filter);
        return status;
    }
    // A raw bitmap's rows stay packed where the filter takes them.
    if (!counts && calls.read_bits && pnm_format_code(header.format) == FORMAT_P4 &&
        filter_takes_bits(filter)) {
        const int status = run_bit_rows(header, v, calls, window, out_row, filter);
        end_image(filter);
        return status;
    }
    const int status = run_rows(header, v, calls, window, out_row, filter);
    // While the last row still holds what it held: what is left of the
    // counts and the outcome.
    end_image(filter);
    if (counts) *counts = row_filter_counts(filter);
    return status;
}
