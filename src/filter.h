// filter.h - the edge filter: working format, boundary colours, corner test
// and blend.
#pragma once

#include "imageio/image_stream.h"
#include "options.h"

// Nine weights of the 3x3 average, row-major from upper-left; the centre
// entry is the weight, the other eight (1 - weight) * 0.125.
struct blend_weights {
    double w[9];
};

// The values fixed once the header is known.
struct working_values {
    int out_format;
    pixval out_maxval;
    pixel_triple fgcolor;
    pixel_triple bgcolor;
};

// The output format and maxval for an input's; a bitmap becomes a graymap
// with maxval 255 and says so with a message.
void choose_working_format(int header_format, pixval header_maxval, int* out_format,
                           pixval* out_maxval);

// The foreground and background colours on the working format's layout.
void choose_boundary_colors(pixel_triple fg_request, pixel_triple bg_request, int out_format,
                            pixval out_maxval, pixel_triple* fgcolor, pixel_triple* bgcolor);

blend_weights make_blend_weights(double weight);

// One component: the nine samples in row-major order, weighted and summed
// in double, plus 0.5, truncated.
uint32_t blend_sample(const uint32_t samples[9], const blend_weights& weights);

// The blended pixel of a neighbourhood given row-major.
pixel_triple blend_pixel(const pixel_triple neighbourhood[9], const blend_weights& weights,
                         int out_format);

// Counts over a whole image: input pixels equal to the foreground colour,
// equal to the background colour (a pixel counts for both when the two
// colours are the same), and pixels the filter blended (decided to blend,
// whether or not the value changed).
struct pixel_counts {
    uint64_t pixels, foreground, background, blended;
};

// Sets out_row[x] for 1 <= x <= cols - 2 from the three input rows, and
// returns 1 when the pixel was blended, 0 when it was copied.
int filter_pixel(const pixel_triple* prev, const pixel_triple* cur, const pixel_triple* next,
                 int x, pixel_triple* out_row, const blend_weights& weights,
                 const working_values& work, const run_options& options);

// Builds a whole interior output row: the first and last pixels copied,
// every other pixel through filter_pixel. With `counts`, adds the pixels of
// `cur` of each colour and the row's blended pixels to it.
void filter_row(const pixel_triple* prev, const pixel_triple* cur, const pixel_triple* next,
                int cols, pixel_triple* out_row, const blend_weights& weights,
                const working_values& work, const run_options& options,
                pixel_counts* counts = nullptr);

// Adds the row's pixels of the foreground and of the background colour to
// `counts`: for the first and last rows, which filter_row does not see.
void count_row_colours(const pixel_triple* row, int cols, const working_values& work,
                       pixel_counts* counts);
