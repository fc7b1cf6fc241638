// main.cpp - softrim: softens the stair-stepped corners between a foreground
// and a background colour in a PBM, PGM or PPM image, streaming it from a
// file or standard input to standard output through a window of three rows.
// The image stream layer reads and writes; the filter object of the
// library (include/softrim.h) filters, told what the rows are: where they
// lie, and whether they are a bitmap's packed bits.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "filter.h"
#include "imageio/image_stream.h"
#include "options.h"
#include "png_program.h"
#include "report.h"
#include "run.h"
#include "softrim.h"
#include "softrim_private.h"

namespace {

// A row kept from one image to the next, grown for a wider image: a long
// stream holds the rows of its widest image, not those of every image.
struct pooled_row {
    void* row = nullptr;
    unsigned long long bytes = 0;

    void* at_least(int cols, int size) {
        const unsigned long long need =
            static_cast<unsigned long long>(cols) * static_cast<unsigned>(size);
        if (!row || bytes < need) {
            if (row) pm_freerow(row);
            row = pm_allocrow(cols, size);
            bytes = need;
        }
        return row;
    }
};

// The program's side of a run: the input, the rows it reads into, and the
// filter object, kept from image to image while the images are of one
// kind, so that its plan is made and checked once.
struct program_run {
    FILE* in;
    int image;  // the image being run, from 1
    pooled_row window[3];
    pooled_row block;  // rows read a block at a time, the two before them first
    softrim_filter* filter = nullptr;
    int filter_cols = 0;
    softrim_layout filter_layout = SOFTRIM_GRAY8;
    pixval filter_maxval = 0;
    bool png_out = false;  // a PNM input's rows written as PNG (-png)
    void* png = nullptr;   // ... through this, once the header is written
};

// A refusal names the input, and in a stream the image.
[[noreturn]] void refuse(const program_run& run, const char* message) {
    char label[400];
    pm_input_label(run.in, label, sizeof label);
    pm_error("%s: %s", label, message);
}

// A status the program's own calls cannot give: a fault of the program.
[[gnu::cold, gnu::noinline]] void fail_with(const program_run& run, softrim_status status);
inline void check(const program_run& run, softrim_status status) {
    if (status != SOFTRIM_OK) [[unlikely]]
        fail_with(run, status);
}
void fail_with(const program_run& run, softrim_status status) {
    if (status == SOFTRIM_ERR_NOMEM) refuse(run, "out of memory: cannot allocate the rows");
    pm_error("the image could not be filtered: %s", softrim_strerror(status));
}

// The values the output is written with and the reports speak of.
struct image_values {
    int cols, rows;
    int out_format;       // the input's, or P2 for a promoted bitmap
    int row_format;       // out_format with PNM_FILE_ORDER: samples as the file has them
    pixval maxval;        // the output's
    ptrdiff_t row_bytes;  // an output row's
    working_values work;
    unsigned warnings;
    run_values values;  // the same as the PNG writer and the reports take them
};

// The output's header, as PNM or, with -png, the PNG writer's start.
void write_header(program_run& run, const image_values& v) {
    if (run.png_out) run.png = png_output_start(v.values);
    else pnm_writepnminit(stdout, v.cols, v.rows, v.maxval, v.out_format, 0);
}

// The next output row from the filter object, built in the output
// buffer's room when it gives some, and written.
void write_row(program_run& run, const image_values& v) {
    int got = 0;
    if (run.png_out) {
        const void* row = nullptr;
        check(run, softrim_pull(run.filter, &row));
        if (row) png_output_row(run.png, row);
        return;
    }
    if (void* room = pnm_row_room(stdout, v.cols, v.maxval, v.row_format, 0)) {
        check(run, softrim_pull_into(run.filter, room, 1, 0, &got));
        if (got > 0) pnm_writepnmrow(stdout, room, v.cols, v.maxval, v.row_format, 0);
        return;
    }
    const void* row = nullptr;
    check(run, softrim_pull(run.filter, &row));
    if (row) pnm_writepnmrow(stdout, row, v.cols, v.maxval, v.row_format, 0);
}

// `n` rows of the output from the filter object, a block at a time into
// the output buffer's room, or a row at a time, and written.
void write_pulled(program_run& run, const image_values& v, int n) {
    int got = 0;
    if (run.png_out) {
        for (int k = 0; k < n; ++k) write_row(run, v);
        return;
    }
    for (int done = 0; done < n; done += got) {
        const int want = n - done;
        void* room = static_cast<int64_t>(want) * v.cols <= INT32_MAX
                         ? pnm_row_room(stdout, want * v.cols, v.maxval, v.row_format, 0)
                         : nullptr;
        if (room) {
            check(run, softrim_pull_into(run.filter, room, want, v.row_bytes, &got));
            if (got > 0) pnm_writepnmrows(stdout, room, got, v.cols, v.maxval, v.row_format, 0);
        } else {
            const void* row = nullptr;
            check(run, softrim_pull(run.filter, &row));
            got = row ? 1 : 0;
            if (row) pnm_writepnmrow(stdout, row, v.cols, v.maxval, v.row_format, 0);
        }
        if (got == 0) break;
    }
}

// The rows one at a time: row y read where the layer hands it out (in its
// buffers, valid while the next two rows are read, or in the window slot
// y % 3), pushed where it lies, and the row before it pulled and written.
void run_rows(program_run& run, const image_values& v, int in_format, pixval in_maxval,
              int pixel_bytes) {
    const bool packed = in_format == FORMAT_P4;
    const bool bitmap = format_is_bitmap(in_format);
    const int flags =
        SOFTRIM_ROW_KEPT | SOFTRIM_ROW_SLACK_OK | (bitmap && !packed ? SOFTRIM_ROW_BYTES : 0);
    const int read_format = bitmap ? in_format : in_format | PNM_FILE_ORDER;
    const pixval at_maxval = bitmap ? 255 : in_maxval;
    void* const slots[3] = {run.window[0].at_least(v.cols, pixel_bytes),
                            run.window[1].at_least(v.cols, pixel_bytes),
                            run.window[2].at_least(v.cols, pixel_bytes)};
    for (int y = 0, slot = 0; y < v.rows; ++y, slot = slot == 2 ? 0 : slot + 1) {
        const void* at =
            packed ? pnm_readpbmbits_at(run.in, slots[slot], v.cols)
                   : pnm_readpnmrow_at(run.in, slots[slot], v.cols, at_maxval, read_format);
        check(run, softrim_push(run.filter, at, flags));
        if (y == 0) continue;
        if (y == 1) write_header(run, v);
        write_row(run, v);
    }
    check(run, softrim_end(run.filter));
    write_row(run, v);
}

// Narrow rows a block at a time: taken where they lie in the input's
// buffers, the two rows before them kept just before them, where the layer
// can hand them out so; else read into the program's block after the two
// rows before them. Rows read before a row that cannot be read are
// filtered and written before its failure is told (the layer tells it when
// the row is asked for again, and ends the process).
// Where a block's rows come from: taken where they lie in the input's
// buffers, or read into the program's block after the two rows before
// them, moved there from where the block before left them.
struct block_source {
    FILE* in;
    int cols;
    pixval maxval;
    int format;
    bool in_place;
    unsigned char* buf;  // the block and the two rows before it, when read
    size_t row_bytes;
    const unsigned char* last;  // the last row read

    // Rows y .. y + *got - 1 (up to n), the rows before row y just before them.
    const unsigned char* next(int y, int n, int* got) {
        if (in_place)
            return static_cast<const unsigned char*>(
                pnm_takepnmrows(in, n, cols, maxval, format, got));
        unsigned char* const to = buf + 2 * row_bytes;
        const size_t keep = static_cast<size_t>(y < 2 ? y : 2) * row_bytes;
        if (keep > 0 && last + row_bytes != to)
            std::memmove(to - keep, last + row_bytes - keep, keep);
        *got = pnm_readpnmrows(in, to, n, cols, maxval, format);
        return to;
    }
};

void run_blocks(program_run& run, const image_values& v, int in_format, pixval in_maxval,
                int pixel_bytes) {
    const int block = softrim_block_rows(run.filter);
    const bool bitmap = format_is_bitmap(in_format);
    const pixval at_maxval = bitmap ? 255 : in_maxval;
    const int read_format = bitmap ? in_format : in_format | PNM_FILE_ORDER;
    block_source src{run.in,
                     v.cols,
                     at_maxval,
                     read_format,
                     !bitmap && pnm_rowsinplace(run.in, v.cols, at_maxval, read_format),
                     nullptr,
                     static_cast<size_t>(v.cols) * static_cast<size_t>(pixel_bytes),
                     nullptr};
    if (!src.in_place)
        src.buf =
            static_cast<unsigned char*>(run.block.at_least(v.cols * (block + 2), pixel_bytes));
    const int flags = SOFTRIM_ROW_KEPT | SOFTRIM_ROW_SLACK_OK | SOFTRIM_ROWS_FOLLOW |
                      (bitmap ? SOFTRIM_ROW_BYTES : 0);
    int y = 0, written = 0, stalled = 0;
    while (y < v.rows) {
        int got = 0;
        const unsigned char* at = src.next(y, v.rows - y < block ? v.rows - y : block, &got);
        if (got == 0) {
            if (stalled++)
                pm_error("the image could not be filtered: the input gives no more rows");
            continue;
        }
        src.last = at + static_cast<size_t>(got - 1) * src.row_bytes;
        check(run,
              softrim_push_rows(run.filter, at, got, static_cast<ptrdiff_t>(src.row_bytes), flags));
        if (y < 2 && y + got >= 2) write_header(run, v);
        y += got;
        // Every row but the last read has the row below it now.
        if (y >= 2) write_pulled(run, v, y - 1 - written);
        written = y < 2 ? 0 : y - 1;
        stalled = 0;
    }
    check(run, softrim_end(run.filter));
    write_pulled(run, v, 1);
}

// The filter object for this image: the one before when it was made for
// this kind, started again; else a new one.
void take_filter(program_run& run, int cols, softrim_layout layout, pixval maxval,
                 const softrim_settings& settings) {
    if (run.filter && run.filter_cols == cols && run.filter_layout == layout &&
        run.filter_maxval == maxval) {
        check(run, softrim_reset(run.filter));
        return;
    }
    softrim_free(run.filter);
    run.filter = nullptr;
    softrim_status status;
#ifdef SOFTRIM_TEST_SWITCHES
    // Test builds: the kernel set for the whole run, from the environment.
    int kernels = -1;
    if (const char* set = std::getenv("SOFTRIM_TEST_KERNELS"))
        kernels = std::strcmp(set, "scalar") == 0 ? 0
                  : std::strcmp(set, "sse2") == 0 ? 1
                  : std::strcmp(set, "avx2") == 0 ? 2
                                                  : -1;
    status = softrim_new_on_kernels(&run.filter, cols, layout, maxval, &settings, kernels);
#else
    status = softrim_new(&run.filter, cols, layout, maxval, &settings);
#endif
    check(run, status);
    run.filter_cols = cols;
    run.filter_layout = layout;
    run.filter_maxval = maxval;
}

// The values of an image's run from its filter object, and what its
// set-up says (a bitmap's promotion, ...), before any row is read: for the
// first image it applies to, not again for each.
image_values set_up_image(program_run& run, const pnm_header& h, const run_options& options) {
    const bool bitmap = format_is_bitmap(h.format);
    image_values v{};
    v.cols = h.cols;
    v.rows = h.rows;
    v.out_format = bitmap ? FORMAT_P2 : h.format;
    v.maxval = bitmap ? 255 : h.maxval;
    v.row_format = v.out_format | PNM_FILE_ORDER;
    v.row_bytes =
        static_cast<ptrdiff_t>(pnm_sample_bytes(v.maxval)) * pnm_channels(v.out_format) * v.cols;
    uint32_t fg[3], bg[3];
    check(run, softrim_describe(run.filter, nullptr, nullptr, fg, bg, &v.warnings));
    const bool gray = bitmap || format_is_gray(h.format);
    v.work.out_format = v.out_format;
    v.work.out_maxval = v.maxval;
    v.work.fgcolor = gray ? pixel_triple{0, 0, fg[0]} : pixel_triple{fg[0], fg[1], fg[2]};
    v.work.bgcolor = gray ? pixel_triple{0, 0, bg[0]} : pixel_triple{bg[0], bg[1], bg[2]};
    v.work.file_order = 1;
    v.values = run_values{h, v.work, options};
    if (v.warnings & SOFTRIM_WARN_PROMOTED) pm_message("promoting from PBM to PGM");
    write_run_report(make_setup_report(v.warnings, v.work, options));
    return v;
}

// The -verbose report of an image; with -all each line names the image.
void say_report(const run_report& report, const program_run& run, const run_options& options) {
    if (!options.all) {
        write_run_report(report);
        return;
    }
    for (int i = 0; i < report.count; ++i) pm_message("image %d: %s", run.image, report.lines[i]);
}

// One PNM image: the header, then the rows read, pushed, pulled and
// written (as PNG with -png); with `counts`, the pixels counted for the
// report. Returns the image's values for the report.
run_values run_pnm_image(program_run& run, const run_options& options,
                         const softrim_settings& settings, pixel_counts* counts) {
    run.png_out = pnm_writes_png(options);
    if (options.alpha_shape)
        pm_error("-alpha filters the alpha of a PNG, and a PNM image has none");
    pnm_header h;
    pnm_readpnminit(run.in, &h.cols, &h.rows, &h.maxval, &h.format);
    // The window needs a first and a last row; refusing here keeps a row
    // from ever being made up out of bytes after a one-row image.
    if (h.rows < 2) refuse(run, "the image has only one row; softrim needs at least two");
    // A bitmap's rows are one byte a pixel, as on the graymap it becomes.
    const bool bitmap = format_is_bitmap(h.format);
    const int pixel_bytes = pnm_channels(h.format) * (bitmap ? 1 : pnm_sample_bytes(h.maxval));
    for (pooled_row& slot : run.window) slot.at_least(h.cols, pixel_bytes);
    take_filter(run, h.cols, layout_of_header(h.format, h.maxval), h.maxval, settings);
    const image_values v = set_up_image(run, h, options);
    if (softrim_block_rows(run.filter) > 1) run_blocks(run, v, h.format, h.maxval, pixel_bytes);
    else run_rows(run, v, h.format, h.maxval, pixel_bytes);
    if (run.png_out) png_output_end(run.png);
    run.png = nullptr;
    if (counts) {
        softrim_counts c;
        check(run, softrim_counts_get(run.filter, &c));
        *counts = pixel_counts{c.pixels, c.foreground, c.background, c.blended, c.kept};
    }
    return v.values;
}

}  // namespace

int main(int argc, char* argv[]) {
    // Arguments: the layer's own options first, then softrim's.
    pnm_init(&argc, argv, &softrim_program);
    run_options options = default_run_options();
    int pos = parse_options(argc, argv, &options);
    settle_output(&options);

    // Input: the named file, or standard input; one file at most.
    FILE* in = stdin;
    if (pos != argc) in = pm_openr(argv[pos++]);
    if (pos != argc) refuse_extra_word(argv[pos - 1], argv[pos]);
    // A terminal that cannot take the image is said before the input is
    // read, so that it is the one line a user sees.
    pnm_check_output(stdout, 0);

    // Each image in turn: the first only, or with -all every image of the
    // input, each with its own header, working format and colours. What
    // the set-up of an image says (a bitmap's promotion, ...) is said for
    // the first image it applies to, not again for each.
    program_run run{in, 0, {}, {}};
    const int counting = pm_verbose();
    const softrim_settings settings = settings_from_options(options, counting);
    // A PNG's run keeps a row filter of its own from image to image.
    row_filter* png_filter = nullptr;
    outcome_tally outcomes;
    int first_kind = IMAGE_PNM;
    for (;;) {
        ++run.image;
        // A PNG image runs through the PNG calls, its output PNG unless
        // -pnm is given; a PNM through the filter object.
        const int kind = next_image_kind(in, run.image, first_kind, options);
        if (run.image == 1) first_kind = kind;
        pixel_counts counts{};
        run_values values{};
        pm_say_once(options.all);
        if (kind == IMAGE_PNG)
            run_png_image(in, options, counting ? &counts : nullptr, &png_filter, &values);
        else values = run_pnm_image(run, options, settings, counting ? &counts : nullptr);
        pm_say_once(0);
        tally_outcome(
            &outcomes, run.image,
            kind == IMAGE_PNG ? row_filter_outcome(png_filter) : softrim_outcome(run.filter),
            values.work);

        // A complete image is a success only once its output is safe; each
        // goes out whole, with its report, before the next is waited for.
        pm_flushw(stdout);
        if (counting)
            say_report(make_run_report(counts, values.header, values.work, options), run, options);
        if (!options.all || !pnm_nextimage(in, 1)) break;
    }
    // An image that changed nothing as a colour never occurs in it, said once
    // at the end; -verbose has said why with each image's counts.
    if (!pm_verbose()) write_run_report(make_outcome_report(outcomes, options.all));
    // Without -all a second image is left unread: said when it is seen to
    // follow without waiting for it.
    if (!options.all && pnm_nextimage(in, 0))
        pm_message(
            "another image follows the first in the input; only the first was read "
            "(-all reads every image)");

    // Clean up.
    softrim_free(run.filter);
    free_row_filter(png_filter);
    pm_close(in);
    return EXIT_SUCCESS;
}
