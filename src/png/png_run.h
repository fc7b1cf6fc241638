// png_run.h - a PNG image through the filter: read a row at a time, the
// colour (or, with `alpha_shape`, the alpha) filtered by run_stream_image,
// written as PNG or PNM. And PNM rows written as PNG. Never exits: a
// failure is PNG_FAILED with its text.
//
// The alpha rule: the colour of a pixel with an alpha is filtered only
// where the pixel and its eight neighbours are all fully opaque; anywhere
// else the input's colour is kept, since the colour under a transparent
// pixel is hidden and must not bleed into a visible edge. The alpha is
// copied. With `alpha_shape` the alpha is filtered instead, as a graymap
// whose foreground is opaque and background transparent, and the colour
// is copied.
#pragma once

#include "filter.h"
#include "png_codec.h"
#include "run.h"

// What a PNG run tells its caller besides the image.
struct png_run_hooks {
    void* context;
    // The run's set-up, before any row is read (may be null).
    void (*set_up)(void* context, const run_values& values);
    // A line to say about the input (may be null).
    void (*note)(void* context, const char* text);
};

struct png_run_settings {
    int png_out;      // write PNG; else PNM
    int plain;        // PNM output written plain
    int alpha_shape;  // filter the alpha, not the colour
};

// One PNG image from `in` (its signature next) to `out`. `kept` as for
// run_stream_image. On a failure `err` says what happened.
int png_run_image(pnm_stream* in, pnm_stream* out, const run_options& options,
                  const png_run_settings& settings, const png_run_hooks& hooks,
                  pixel_counts* counts, row_filter** kept, png_error* err);

// PNM rows written as a PNG: from the run's working values (a maxval of
// neither 255 nor 65535 goes to the next PNG depth, each sample rescaled
// to the nearest, with an sBIT chunk where the maxval is 2^n - 1).
struct png_pnm_sink;
png_pnm_sink* png_pnm_start(pnm_stream* out, const run_values& values, png_error* err);
// A compact row at the working maxval, two-byte samples in the file's order.
int png_pnm_row(png_pnm_sink* sink, const void* row, png_error* err);
int png_pnm_end(png_pnm_sink* sink, png_error* err);
void png_pnm_free(png_pnm_sink* sink);
// The PNG depth a maxval is written at (8 or 16), and whether its samples
// are rescaled on the way.
int png_depth_for(pixval maxval);
