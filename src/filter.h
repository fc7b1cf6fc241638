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

struct scan_rows;  // one call's rows, inside filter.cpp

// What a row holds: pixels of neither colour among others, none of either
// colour, or only pixels of the two colours.
constexpr int ROW_MIXED = 0, ROW_EMPTY = 1, ROW_PURE = 2;

// Everything the row filter needs, fixed when a run is set up
// (make_filter_plan). The scan looks at one byte a pixel, its key: for rows
// of one-byte gray samples the sample itself, for every other layout a code
// worked out from the pixel (KEY_BACKGROUND, KEY_FOREGROUND, both when the
// colours are the same, or 0), kept in `keys`.
struct filter_plan {
    blend_weights weights;
    working_values work;
    run_options options;
    int channels;           // samples a pixel: 1 or 3
    int sample_bytes;       // 1 or 2
    int keys_are_samples;   // one-byte gray rows whose two colours fit a byte
    uint8_t key_bg, key_fg; // the key of a background and of a foreground pixel
    // Where all nine pixels of a neighbourhood are of the two colours, its
    // blend depends only on which of them are foreground: table[p] is that
    // blend for the pattern p (bit i set when pixel i, row-major, is
    // foreground). Checked against blend_pixel when it is made, and not used
    // (use_table 0) if any entry disagreed.
    int use_table;
    uint16_t table[512][3];
    // On one-byte gray rows the blend often depends only on whether the
    // centre is foreground and on how many of the four pixels before it
    // (row-major) and of the four after it are: by_count[centre][5 * before
    // + after] is then table[p] for every pattern p, checked entry by entry
    // when the plan is made, and use_by_count is 1.
    int use_by_count;
    alignas(32) uint8_t by_count[2][32];
    // With the defaults' decision (none of the alias and only flags) and two
    // different colours, a picked pixel's up and down neighbours are one of
    // each colour, and so are its left and right ones. Its blend then often
    // depends only on whether the centre is the larger of the two colours
    // and on how many of the four diagonal neighbours are:
    // pair_blend[2 * diagonals + centre] is table[p] for every such pattern p,
    // checked entry by entry, and the scan made for this case
    // (use_pair_scan 1, on AVX2) looks up 32 blends at once.
    int use_pair_scan;
    alignas(16) uint8_t pair_blend[16];
    uint8_t* keys[3];       // rows of `cols` bytes for the keys, unless keys_are_samples
    // The last call's current and next rows and the key rows made of them,
    // which the next call reuses when the run has moved down one row.
    const void* last_cur;
    const void* last_next;
    int key_cur, key_next;
    // What the last call's counting found in its current and next rows
    // (ROW_MIXED when it did not count).
    int cur_mix, next_mix;
    // Without counting, with it, and with it on rows whose upper two hold
    // only the two colours.
    void (*scan[3])(scan_rows&);
};

// The plan for a run with these working values and options. Unless
// keys_are_samples, the caller gives it three rows of one byte a pixel in
// plan.keys before the first filter_row.
filter_plan make_filter_plan(const working_values& work, const run_options& options);

// Builds a whole output row from three compact input rows (image_stream.h):
// the first and last pixels copied, every other pixel as filter_pixel sets
// it. `out` must not be one of the inputs. The rows need a few bytes of room
// past their end, as pm_allocrow's rows have (colour pixels are loaded as
// whole words). When `prev` and `cur` are the last call's `cur` and `next`,
// they must still hold the same rows (as in a run down an image): their keys
// are not made again. With `counts`, adds the pixels blended, and the
// pixels, foreground and background pixels of each input row not counted
// by the last call (all three rows, or only `next` one row down); without,
// the counting costs nothing.
void filter_row(const void* prev, const void* cur, const void* next, int cols, void* out,
                filter_plan* plan, pixel_counts* counts);

// Adds one input row's pixels, foreground and background pixels to `counts`.
void count_row_colours(const void* row, int cols, const filter_plan& plan, pixel_counts* counts);
