// filter.h - the edge filter: working format, boundary colours, corner test
// and blend, and the row filter that runs them over an image.
//
// The row filter's words:
//   class      what a pixel is to the filter: of the background colour, of
//              the foreground colour, of both (when the two are the same
//              colour), or of neither.
//   key        one byte a pixel that gives its class: for one-byte gray
//              rows whose colours fit a byte the sample itself, for every
//              other layout a code made from the pixel into a key row.
//   step       the pixels a vector kernel decides at once (16 or 32); the
//              last step of a row is moved back to end at the last interior
//              pixel and so overlaps the one before.
//   two-colour a neighbourhood whose nine pixels are all of the two
//              colours; its blend depends only on which of them are
//              foreground.
//   table      the blends of every two-colour neighbourhood, made and
//              checked against blend_pixel when the plan is made (also the
//              smaller tables drawn from it, by counts and by pairs).
//   pair       under the defaults' decision with two different colours, a
//              picked pixel's up and down neighbours are one of each
//              colour, and so are its left and right ones; the pair kernel
//              is written for that case.
//   pure row   a row whose pixels are all of the two colours, known once
//              it has been counted.
// Every vector kernel's picking rule is checked against the one decision
// when the plan is made; a kernel that fails is not used.
#pragma once

#include <cstring>
#include <type_traits>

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
    // Non-zero when the rows' two-byte samples are in the file's order, most
    // significant byte first (read and written with PNM_FILE_ORDER), not
    // the machine's; one-byte rows are the same either way.
    int file_order = 0;
};

// The output format and maxval for an input's; a bitmap becomes a graymap
// with maxval 255 (prepare_run says so with a message).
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
// whether or not the value changed), and, under -bonly or -fonly, the
// pixels they kept: those the filter would have blended without them.
struct pixel_counts {
    uint64_t pixels, foreground, background, blended;
    uint64_t kept;
};

// The reference filter on wide rows: sets out_row[x] for 1 <= x <= cols - 2
// from the three input rows, and returns 1 when the pixel was blended, 0
// when it was copied. The row filter gives the same pixels.
int filter_pixel(const pixel_triple* prev, const pixel_triple* cur, const pixel_triple* next, int x,
                 pixel_triple* out_row, const blend_weights& weights, const working_values& work,
                 const run_options& options);

// The row filter for images of one width, working values and options.
struct row_filter;

// A row filter with its key rows, or nullptr when there is no memory for
// them. Freed with free_row_filter. `kernels` picks a kernel set for this
// filter alone (0 scalar, 1 SSE2, 2 AVX2; -1, the widest the processor
// runs); a set the processor lacks gives the widest. `key_rows_allowed`,
// for tests, is how many key rows this filter (and the one it makes for
// counting under -bonly or -fonly) may allocate before one allocation
// fails as with no memory; -1 for no limit.
row_filter* make_row_filter(const working_values& work, const run_options& options, int cols,
                            int kernels = -1, int key_rows_allowed = -1);
void free_row_filter(row_filter* filter);

// What a row filter is made for: the working values, the options its plan
// depends on (the colour requests are already in the working values; the
// weight as its bits) and the width. A filter serves every image whose
// basis is equal, compared whole, as bytes: every member is an integer and
// none leaves room after it.
struct filter_basis {
    uint64_t weight_bits;
    working_values work;
    int bonly, fonly, balias, falias;
    int cols;
    friend bool operator==(const filter_basis& a, const filter_basis& b) {
        return std::memcmp(&a, &b, sizeof a) == 0;
    }
};
static_assert(std::has_unique_object_representations_v<filter_basis>,
              "a filter_basis is compared as bytes");
filter_basis basis_of(const working_values& work, const run_options& options, int cols);

// Whether a row filter was made for these working values, options and
// width, and so serves another image of them (after start_image).
bool row_filter_fits(const row_filter* filter, const working_values& work,
                     const run_options& options, int cols);

// An image starts: the next filter_row is its rows 0, 1 and 2, each one
// after that one row further down. With `counting`, the counts start at
// zero and every row the calls see is counted.
void start_image(row_filter* filter, int counting);

// The rows given next do not follow those before: the next filter_row
// call's rows are taken afresh, as at an image's start, and what the calls
// found of the image so far is kept.
void restart_rows(row_filter* filter);

// Builds a whole output row from three compact input rows (image_stream.h),
// their two-byte samples in the order work.file_order says, and the output
// in the same order: the first and last pixels copied, every other pixel
// as filter_pixel sets it (on the samples' values). `out` must not be one of the inputs. The rows
// need a few bytes of room past their end, as pm_allocrow's rows have (colour pixels are loaded as
// whole words); two-byte samples in the file's order may lie at an odd
// address (a row read in place). The rows of the call before, `prev` and `cur` here, must
// still hold what they held then.
void filter_row(row_filter* filter, const void* prev, const void* cur, const void* next, void* out);

// Narrow images are filtered a block of rows at a time (filter_block): the
// most rows a block of this filter's width takes, or 0 when its rows are
// wide enough to be filtered one by one. A block's samples stay within
// BLOCK_BYTES, whatever the image's height.
constexpr int BLOCK_COLS_LIMIT = 256;
constexpr int BLOCK_BYTES = 1 << 16;
int block_rows(const row_filter* filter);

// Builds `rows` output rows (1 <= rows <= block_rows) from as many input
// rows that lie one after another from `cur`, the row above them just
// before `cur` and the row below just after the last: each row's first and
// last pixels copied, every other pixel as filter_pixel sets it. The rows
// are taken as one long row of rows * cols pixels for the scan; the
// columns where that long row's neighbours are not the pixel's (the first
// and last of each row) are copied back after it. Does not count; the
// rows need the room past their end that filter_row's have.
void filter_block(row_filter* filter, const void* cur, int rows, void* out);

// A raw bitmap's rows as the file packs them (the bytes of pnm_read_bits_at:
// ceil(cols / 8) of them, the first pixel in the top bit, 1 black, and at
// least 8 readable bytes past them): whether this filter takes them, for
// the working values and options it was made for (the colours 0 and 255,
// the defaults' decision) and rows of at least three pixels. Such a
// filter builds a whole output row of 0 and 255 samples from a packed row
// (unpack_bit_row, for the first and last rows), or from three packed
// rows as filter_row builds it from the rows unpacked (filter_bit_row).
// Neither counts. filter_bit_row returns whether nearly every 64-pixel
// word of the row picked, as on noise, where (on AVX2) filter_row on the
// rows unpacked is quicker; bit_row_is_noise says the same of three rows
// without filtering them.
bool filter_takes_bits(const row_filter* filter);
void unpack_bit_row(const row_filter* filter, const void* bits, void* out);
bool filter_bit_row(row_filter* filter, const void* prev, const void* cur, const void* next,
                    void* out);
bool bit_row_is_noise(const row_filter* filter, const void* prev, const void* cur,
                      const void* next);

// Counts a row that no filter_row sees (the rows of a two-row image), and
// without counting notes its colours for row_filter_outcome.
void count_row(row_filter* filter, const void* row);

// The counts since start_image, of every row the calls were given. The
// last filter_row call's `next` row must still hold what it held then: a
// row of neither colour's neighbour may be counted only here.
pixel_counts row_filter_counts(const row_filter* filter);

// What an image's run found, on every path, counted or not: whether a
// pixel of the foreground colour occurred, whether one of the background
// colour did, and whether any pixel was blended (decided to blend, whether
// or not its value changed); with counting, the counts say the same.
struct image_outcome {
    bool foreground, background, blended;
};

// The image's last row has been given: what is left to find in the last
// filter_row call's `next` row (the image's last row, which no call had as
// its current row) is found now, while it still holds what it held. After
// it the counts and the outcome need no row.
void end_image(row_filter* filter);

// The outcome since start_image, of every row the calls were given; unless
// end_image has been called, the last filter_row call's `next` row must
// still hold what it held then, as for row_filter_counts.
image_outcome row_filter_outcome(const row_filter* filter);
