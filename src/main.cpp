// main.cpp - softrim: softens the stair-stepped corners between a foreground
// and a background colour in a PBM, PGM or PPM image, streaming it from a
// file or standard input to standard output through a window of three rows.
#include <cstdlib>

#include "filter.h"
#include "imageio/image_stream.h"
#include "options.h"
#include "report.h"
#include "run.h"

namespace {

// The program's calls for the run: each does its work or ends the process
// with a message, so every call that returns has succeeded.
struct program_io {
    FILE* in;
    run_values values;  // as the run set them up, for the report
};

void* alloc_row(void*, int cols, int size) { return pm_allocrow(cols, size); }

int read_row_at(void* context, void* row, int, const run_values& v, const void** at) {
    *at = pnm_readpnmrow_at(static_cast<program_io*>(context)->in, row, v.header.cols, v.work.out_maxval,
                            v.header.format);
    return PNM_OK;
}

int write_header(void* context, const run_values& v) {
    static_cast<program_io*>(context)->values = v;
    pnm_writepnminit(stdout, v.header.cols, v.header.rows, v.work.out_maxval, v.work.out_format, 0);
    return PNM_OK;
}

int write_row(void*, const void* row, int, const run_values& v) {
    pnm_writepnmrow(stdout, row, v.header.cols, v.work.out_maxval, v.work.out_format, 0);
    return PNM_OK;
}

void* row_room(void*, int, const run_values& v) {
    return pnm_row_room(stdout, v.header.cols, v.work.out_maxval, v.work.out_format, 0);
}

void refuse(void*, const char* message) { pm_error("%s", message); }

}  // namespace

int main(int argc, char* argv[]) {
    // Arguments: the layer's own options first, then softrim's.
    pnm_init(&argc, argv, &softrim_program);
    run_options options = default_run_options();
    int pos = parse_options(argc, argv, &options);

    // Input: the named file, or standard input; one file at most.
    FILE* in = stdin;
    if (pos != argc) in = pm_openr(argv[pos++]);
    if (pos != argc) refuse_extra_word(argv[pos - 1], argv[pos]);

    // Prepare: the header.
    pnm_header header;
    pnm_readpnminit(in, &header.cols, &header.rows, &header.maxval, &header.format);

    // Stream: the run reads, filters and writes every row; with -verbose it
    // counts the pixels for the report.
    program_io io{in, {}};
    const run_calls calls{&io, alloc_row, read_row_at, write_header, write_row, refuse, row_room};
    pixel_counts tally;
    pixel_counts* counts = pm_verbose() ? &tally : nullptr;
    // The program's calls end the process on a failure, so any other status
    // is one the run found itself.
    if (run_image(header, options, calls, counts) != PNM_OK) pm_error("the image could not be filtered");

    // Clean up: a complete run is a success only once its output is safe.
    pm_close(in);
    pm_flushw(stdout);
    if (counts) write_run_report(make_run_report(*counts, io.values.work, options));
    return EXIT_SUCCESS;
}
