// main.cpp - softrim: softens the stair-stepped corners between a foreground
// and a background colour in a PBM, PGM or PPM image, streaming it from a
// file or standard input to standard output through a window of three rows.
#include <cstdlib>

#include "filter.h"
#include "imageio/image_stream.h"
#include "options.h"
#include "report.h"

int main(int argc, char* argv[]) {
    // Arguments: the layer's own options first, then softrim's.
    pnm_init(&argc, argv, &softrim_program);
    run_options options = default_run_options();
    int pos = parse_options(argc, argv, &options);

    // Input: the named file, or standard input; one file at most.
    FILE* in = stdin;
    if (pos != argc) in = pm_openr(argv[pos++]);
    if (pos != argc) refuse_extra_word(argv[pos - 1], argv[pos]);
    const blend_weights weights = make_blend_weights(options.weight);

    // Prepare: header, rows, working format and colours.
    int cols, rows, format;
    pixval maxval;
    pnm_readpnminit(in, &cols, &rows, &maxval, &format);
    // The window needs a first and a last row; refusing here keeps a row
    // from ever being made up out of bytes after a one-row image.
    if (rows < 2) pm_error("the image has only one row; softrim needs at least two");
    // Rows are read and written compact, at the sample width of the maxval
    // they are read at (255 for a bitmap), and widened to pixels for the filter.
    const int row_bytes =
        pnm_channels(format) * pnm_sample_bytes(format_is_bitmap(format) ? 255 : maxval);
    pixel_triple* window[3];
    for (pixel_triple*& slot : window)
        slot = static_cast<pixel_triple*>(pm_allocrow(cols, sizeof(pixel_triple)));
    pixel_triple* out_row = static_cast<pixel_triple*>(pm_allocrow(cols, sizeof(pixel_triple)));
    void* compact[3];
    for (void*& slot : compact) slot = pm_allocrow(cols, row_bytes);
    void* out_compact = pm_allocrow(cols, row_bytes);
    working_values work;
    choose_working_format(format, maxval, &work.out_format, &work.out_maxval);
    choose_boundary_colors(options.fg_request, options.bg_request, work.out_format,
                           work.out_maxval, &work.fgcolor, &work.bgcolor);
    auto read_row = [&](int slot) {
        pnm_readpnmrow(in, compact[slot], cols, work.out_maxval, format);
        pnm_row_to_triples(compact[slot], cols, format, work.out_maxval, window[slot]);
    };
    auto write_row = [&](const pixel_triple* row) {
        pnm_row_from_triples(row, cols, work.out_format, work.out_maxval, out_compact);
        pnm_writepnmrow(stdout, out_compact, cols, work.out_maxval, work.out_format, 0);
    };
    // With -verbose, the pixels are counted for the report: filter_row
    // counts the rows it filters, the first and last are counted here.
    pixel_counts tally{static_cast<uint64_t>(cols) * static_cast<uint64_t>(rows), 0, 0, 0};
    pixel_counts* counts = pm_verbose() ? &tally : nullptr;

    // Stream: image row y lives in slot y % 3; the slots' roles turn, no row
    // is ever copied between them.
    read_row(0);
    read_row(1);
    if (counts) count_row_colours(window[0], cols, work, counts);
    pnm_writepnminit(stdout, cols, rows, work.out_maxval, work.out_format, 0);
    write_row(window[0]);
    int y = 1;
    for (; y < rows - 1; ++y) {
        read_row((y + 1) % 3);
        filter_row(window[(y - 1) % 3], window[y % 3], window[(y + 1) % 3], cols, out_row,
                   weights, work, options, counts);
        write_row(out_row);
    }
    write_row(window[y % 3]);
    if (counts) count_row_colours(window[y % 3], cols, work, counts);

    // Clean up: a complete run is a success only once its output is safe.
    pm_close(in);
    pm_flushw(stdout);
    if (counts) write_run_report(make_run_report(*counts, work, options));
    return EXIT_SUCCESS;
}
