// run.h - one run of the filter over an image on reading and writing
// calls. The program, the fuzz harness and the benchmarks run on the
// filter object (include/softrim.h) instead; this stays for the block
// tests, two fast-path tests and the huge-image checker until they are
// moved onto it.
#pragma once

#include "filter.h"

// The values a run works with, fixed once the header is known.
struct run_values {
    pnm_header header;    // the input's
    working_values work;  // the output's format and maxval, the two colours
    run_options options;
};

// The set-up: the working format (a bitmap becomes a graymap, with its
// message) and the boundary colours on it, from the requests as -scale
// leaves them.
run_values prepare_run(const pnm_header& header, const run_options& options);

// The calls a run reads, writes and allocates with. Rows are compact
// (image_stream.h): read at the working maxval in the input's layout, which
// for every image is the working format's layout too, and written in the
// working format; two-byte samples in the machine's order, or in the
// file's (`file_order`). Each read or write returns PNM_OK or the pnm_status of
// what went wrong; the calls may also end the process instead.
struct run_calls {
    void* context;  // handed to every call
    // A row of `cols` elements of `size` bytes, or nullptr when none can be
    // had (the run then refuses the image).
    void* (*alloc_row)(void* context, int cols, int size);
    // Reads row y into `row`, or hands out a row of its own, and sets `*at`
    // to where the row lies. A row of its own must keep its samples while
    // the next two rows are read: the window holds three rows.
    int (*read_row)(void* context, void* row, int y, const run_values& values, const void** at);
    int (*write_header)(void* context, const run_values& values);
    int (*write_row)(void* context, const void* row, int y, const run_values& values);
    // Turns the image down with a message (without "softrim: "); may end
    // the process.
    void (*refuse)(void* context, const char* message);
    // Optional: room for output row y that write_row takes without a copy,
    // or nullptr, and the run builds the row in its own memory.
    void* (*row_room)(void* context, int y, const run_values& values) = nullptr;
    // Optional: told the values once the run is set up, before any row is
    // read.
    void (*set_up)(void* context, const run_values& values) = nullptr;
    // Optional, both or neither: rows y .. y + n - 1 read into `rows` and
    // written from it, one after another, for narrow images (filter.h,
    // block_rows) run without counting. read_rows sets `*got` to the rows
    // it read whole; fewer than n when row y + *got could not be read, and
    // then it returns that row's status, or PNM_OK and fails (or ends the
    // process) when asked for that row again, as the program's does; and
    // fewer with PNM_OK when it gives what it has (the rest is asked for
    // next).
    int (*read_rows)(void* context, void* rows, int y, int n, const run_values& values,
                     int* got) = nullptr;
    int (*write_rows)(void* context, const void* rows, int y, int n,
                      const run_values& values) = nullptr;
    // Non-zero when the calls read and write rows of two-byte samples in
    // the file's order (PNM_FILE_ORDER, row_format): the run's working
    // values then say so (work.file_order), and the row filter works on
    // them as they are.
    int file_order = 0;
    // Optional, with the block calls: room for output rows y .. y + n - 1,
    // one after another, that write_rows takes without a copy, or nullptr,
    // and the run builds the block in its own memory.
    void* (*rows_room)(void* context, int y, int n, const run_values& values) = nullptr;
    // Optional: for a raw bitmap (P4), row y as the file packs it
    // (pnm_read_bits_at), read into `row` or handed out where the call
    // keeps it, `*at` set to where it lies and kept as read_row's rows are.
    // A run without counting whose row filter takes such rows
    // (filter_takes_bits) reads every row so, and unpacks each as it
    // builds the output row; narrow images that run in blocks do not.
    int (*read_bits)(void* context, void* row, int y, const run_values& values,
                     const void** at) = nullptr;
    // Optional, with the block calls, both or neither: whether take_rows
    // hands out this image's rows, asked once before its first row; and
    // rows y .. y + *got - 1 (up to n) handed out where the reading call
    // keeps them, one after another from `*at`, the two rows before row y
    // (row 0 alone before row 1) lying just before them as the calls before
    // handed them out. The rows are valid until the next call. *got and
    // the status as read_rows gives them, at least one row on PNM_OK.
    int (*takes_rows)(void* context, const run_values& values) = nullptr;
    int (*take_rows)(void* context, int y, int n, const run_values& values, const void** at,
                     int* got) = nullptr;
};

// The format a run's row calls give the layer: the code, with
// PNM_FILE_ORDER when the rows are in the file's order.
inline int row_format(int format, const working_values& work) {
    return format | (work.file_order ? PNM_FILE_ORDER : 0);
}

// What run_image returns apart from PNM_OK and the calls' statuses.
constexpr int RUN_REFUSED = -1;

// The run over an image whose header has been read: set-up, then rows 0
// and 1 read, the header and row 0 written, rows 1 .. rows - 2 filtered as
// each next row arrives, the last row written as read. An image of one row
// is refused before anything else. Returns PNM_OK, RUN_REFUSED, or the
// first failing call's status, after which nothing more is read or
// written. With `counts`, fills it in for the whole image (zeroed first).
// `kernels` and `key_rows_allowed` are make_row_filter's.
[[nodiscard]] int run_image(const pnm_header& header, const run_options& options,
                            const run_calls& calls, pixel_counts* counts, int kernels = -1,
                            int key_rows_allowed = -1);

// The same, for one image of a stream: `*kept` is the row filter of the
// image before (nullptr at first). When it fits this image it is started
// again, so that images of one kind make their plan and its checks once;
// otherwise it is freed and this image's takes its place. The caller frees
// the last with free_row_filter.
[[nodiscard]] int run_stream_image(const pnm_header& header, const run_options& options,
                                   const run_calls& calls, pixel_counts* counts, row_filter** kept,
                                   int kernels = -1, int key_rows_allowed = -1);
