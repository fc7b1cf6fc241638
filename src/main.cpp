// main.cpp - softrim: softens the stair-stepped corners between a foreground
// and a background colour in a PBM, PGM or PPM image, streaming it from a
// file or standard input to standard output through a window of three rows.
#include <cstdint>
#include <cstdlib>

#include "filter.h"
#include "imageio/image_stream.h"
#include "options.h"
#include "png_program.h"
#include "report.h"
#include "run.h"

namespace {

// The most rows a run asks for.
constexpr int MAX_ROWS = 8;

// A row kept from one image to the next, and its size in bytes.
struct pooled_row {
    void* row;
    unsigned long long bytes;
};

// The program's calls for the run: each does its work or ends the process
// with a message, so every call that returns has succeeded.
struct program_io {
    FILE* in;
    run_values values;  // as the run set them up, for the report
    int image;          // the image being run, from 1
    // The rows of the images run so far, in the order a run asks for them:
    // the next image takes them again, so that a long stream holds the
    // rows of its widest image, not those of every image.
    pooled_row rows[MAX_ROWS];
    int rows_asked;  // by the image being run
    bool png_out;    // a PNM input's rows written as PNG
    void* png;       // ... through this, once the header is written
};

void* alloc_row(void* context, int cols, int size) {
    program_io* io = static_cast<program_io*>(context);
    if (io->rows_asked == MAX_ROWS)
        pm_error("internal error: more than %d rows asked for", MAX_ROWS);
    pooled_row& kept = io->rows[io->rows_asked++];
    const unsigned long long bytes =
        static_cast<unsigned long long>(cols) * static_cast<unsigned>(size);
    if (!kept.row || kept.bytes < bytes) {
        if (kept.row) pm_freerow(kept.row);
        kept = pooled_row{pm_allocrow(cols, size), bytes};
    }
    return kept.row;
}

int read_row_at(void* context, void* row, int, const run_values& v, const void** at) {
    *at = pnm_readpnmrow_at(static_cast<program_io*>(context)->in, row, v.header.cols,
                            v.work.out_maxval, row_format(v.header.format, v.work));
    return PNM_OK;
}

int read_bits_at(void* context, void* row, int, const run_values& v, const void** at) {
    *at = pnm_readpbmbits_at(static_cast<program_io*>(context)->in, row, v.header.cols);
    return PNM_OK;
}

// Rows of a narrow image a block at a time; a row that cannot be read is
// told (and the process ended) when it is asked for again.
int read_rows(void* context, void* rows, int, int n, const run_values& v, int* got) {
    *got = pnm_readpnmrows(static_cast<program_io*>(context)->in, rows, n, v.header.cols,
                           v.work.out_maxval, row_format(v.header.format, v.work));
    return PNM_OK;
}

// Rows of a narrow raw image taken where they lie in the input's buffers,
// where the layer can hand them out so.
int takes_rows(void* context, const run_values& v) {
    return pnm_rowsinplace(static_cast<program_io*>(context)->in, v.header.cols, v.work.out_maxval,
                           row_format(v.header.format, v.work));
}

int take_rows(void* context, int, int n, const run_values& v, const void** at, int* got) {
    *at = pnm_takepnmrows(static_cast<program_io*>(context)->in, n, v.header.cols,
                          v.work.out_maxval, row_format(v.header.format, v.work), got);
    return PNM_OK;
}

int write_row(void* context, const void* row, int, const run_values& v);

int write_rows(void* context, const void* rows, int, int n, const run_values& v) {
    if (static_cast<program_io*>(context)->png_out) {
        const size_t bytes = static_cast<size_t>(v.header.cols) *
                             static_cast<size_t>(pnm_channels(v.work.out_format) *
                                                 pnm_sample_bytes(v.work.out_maxval));
        for (int k = 0; k < n; ++k)
            write_row(context,
                      static_cast<const unsigned char*>(rows) + bytes * static_cast<size_t>(k), 0,
                      v);
        return PNM_OK;
    }
    pnm_writepnmrows(stdout, rows, n, v.header.cols, v.work.out_maxval,
                     row_format(v.work.out_format, v.work), 0);
    return PNM_OK;
}

int write_header(void* context, const run_values& v) {
    program_io* io = static_cast<program_io*>(context);
    io->values = v;
    if (io->png_out) {
        io->png = png_output_start(v);
        return PNM_OK;
    }
    pnm_writepnminit(stdout, v.header.cols, v.header.rows, v.work.out_maxval, v.work.out_format, 0);
    return PNM_OK;
}

int write_row(void* context, const void* row, int, const run_values& v) {
    program_io* io = static_cast<program_io*>(context);
    if (io->png_out) {
        png_output_row(io->png, row);
        return PNM_OK;
    }
    pnm_writepnmrow(stdout, row, v.header.cols, v.work.out_maxval,
                    row_format(v.work.out_format, v.work), 0);
    return PNM_OK;
}

void* row_room(void* context, int, const run_values& v) {
    if (static_cast<program_io*>(context)->png_out) return nullptr;
    return pnm_row_room(stdout, v.header.cols, v.work.out_maxval,
                        row_format(v.work.out_format, v.work), 0);
}

// Room for a block of rows: raw rows one after another are the bytes of
// one long row.
void* rows_room(void* context, int, int n, const run_values& v) {
    if (static_cast<program_io*>(context)->png_out) return nullptr;
    if (static_cast<int64_t>(n) * v.header.cols > INT32_MAX) return nullptr;
    return pnm_row_room(stdout, n * v.header.cols, v.work.out_maxval,
                        row_format(v.work.out_format, v.work), 0);
}

// A refusal names the input, and in a stream the image.
void refuse(void* context, const char* message) {
    program_io* io = static_cast<program_io*>(context);
    char label[400];
    pm_input_label(io->in, label, sizeof label);
    pm_error("%s: %s", label, message);
}

// The -verbose report of an image; with -all each line names the image.
void say_report(const run_report& report, const program_io& io, const run_options& options) {
    if (!options.all) {
        write_run_report(report);
        return;
    }
    for (int i = 0; i < report.count; ++i) pm_message("image %d: %s", io.image, report.lines[i]);
}

// The settings that keep the run from doing what was likely meant, said
// before any row is read.
void set_up(void*, const run_values& v) {
    write_run_report(make_setup_report(v.header, v.work, v.options));
}

// One PNM image: the header, then the run reads, filters and writes every
// row; with -verbose it counts the pixels for the report. What the set-up
// of an image says (a bitmap's promotion, ...) is said for the first image
// it applies to, not again for each. The program's calls end the process
// on a failure, so any other status is one the run found itself.
void run_pnm_image(program_io* io, const run_options& options, const run_calls& calls,
                   pixel_counts* counts, row_filter** filter) {
    io->png_out = pnm_writes_png(options);
    if (options.alpha_shape)
        pm_error("-alpha filters the alpha of a PNG, and a PNM image has none");
    pnm_header header;
    pnm_readpnminit(io->in, &header.cols, &header.rows, &header.maxval, &header.format);
    const int status = run_stream_image(header, options, calls, counts, filter);
    if (status != PNM_OK) pm_error("the image could not be filtered");
    if (io->png_out) png_output_end(io->png);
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
    // input, each with its own header, working format and colours.
    program_io io{in, {}, 0, {}, 0, false, nullptr};
    // Two-byte samples stay in the file's order from the input buffer to
    // the output buffer: no pass turns them either way.
    const run_calls calls{&io,    alloc_row, read_row_at,  write_header, write_row,
                          refuse, row_room,  set_up,       read_rows,    write_rows,
                          1,      rows_room, read_bits_at, takes_rows,   take_rows};
    // Images of one kind share a row filter, its plan made and checked once.
    row_filter* filter = nullptr;
    outcome_tally outcomes;
    int first_kind = IMAGE_PNM;
    for (;;) {
        ++io.image;
        io.rows_asked = 0;
        pixel_counts tally;
        pixel_counts* counts = pm_verbose() ? &tally : nullptr;
        // A PNG image runs through the PNG calls, its output PNG unless
        // -pnm is given; a PNM through the PNM ones.
        const int kind = next_image_kind(in, io.image, first_kind, options);
        if (io.image == 1) first_kind = kind;
        pm_say_once(options.all);
        if (kind == IMAGE_PNG) run_png_image(in, options, counts, &filter, &io.values);
        else run_pnm_image(&io, options, calls, counts, &filter);
        pm_say_once(0);
        tally_outcome(&outcomes, io.image, row_filter_outcome(filter), io.values.work);

        // A complete image is a success only once its output is safe; each
        // goes out whole, with its report, before the next is waited for.
        pm_flushw(stdout);
        if (counts)
            say_report(make_run_report(*counts, io.values.header, io.values.work, options), io,
                       options);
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
    free_row_filter(filter);
    pm_close(in);
    return EXIT_SUCCESS;
}
