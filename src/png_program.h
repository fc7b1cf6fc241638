// png_program.h - the program's PNG calls: which kind each image of the
// input is, what the output is written as, and a PNG image's run. Each
// does its work or ends the process with one message. In a build without
// libspng a PNG input gets the PNM reader's hint and -png is refused.
#pragma once

#include <cstdio>

#include "run.h"

constexpr int IMAGE_PNM = 0, IMAGE_PNG = 1;

// -plain implies -pnm; -plain with -png is a usage error.
void settle_output(run_options* options);

// The kind of image `image` (from 1) of `in`, whose first image was of
// `first_kind`. Refuses, before anything of the image is read, a second
// image when the output is PNG (a PNG file holds one image) and a stream
// that mixes PNG and PNM without -pnm.
int next_image_kind(FILE* in, int image, int first_kind, const run_options& options);

// Whether the output of a PNM input is PNG (-png).
bool pnm_writes_png(const run_options& options);

// One PNG image of `in` through the filter to standard output; `values`
// gets the run's values for the report.
void run_png_image(FILE* in, const run_options& options, pixel_counts* counts, row_filter** kept,
                   run_values* values);

// The rows of a PNM input written as PNG: started at the header, a row at
// a time, ended after the last.
void* png_output_start(const run_values& values);
void png_output_row(void* sink, const void* row);
void png_output_end(void* sink);
