// filter.cpp - the edge filter. A pixel is blended when it sits at a
// right-angled corner: two adjacent direct neighbours (upper and right,
// right and lower, lower and left, left and upper) of the background and/or
// the foreground colour, as the mode flags select.
#include "filter.h"

void choose_working_format(int header_format, pixval header_maxval, int* out_format,
                           pixval* out_maxval) {
    if (format_is_bitmap(header_format)) {
        // Blended shades need a graymap to live in.
        pm_message("promoting from PBM to PGM");
        *out_format = FORMAT_P2;
        *out_maxval = 255;
        return;
    }
    *out_format = header_format;
    *out_maxval = header_maxval;
}

void choose_boundary_colors(pixel_triple fg_request, pixel_triple bg_request, int out_format,
                            pixval out_maxval, pixel_triple* fgcolor, pixel_triple* bgcolor) {
    // Requests come on the scale 0..255 and are used as they are; on a gray
    // image only their first component counts.
    const int gray = format_is_gray(out_format);
    auto requested = [gray](pixel_triple r) {
        return gray ? pixel_triple{0, 0, r.first} : r;
    };
    const pixel_triple none{0, 0, 0};
    *fgcolor = fg_request == none ? (gray ? pixel_triple{0, 0, out_maxval}
                                          : pixel_triple{out_maxval, out_maxval, out_maxval})
                                  : requested(fg_request);
    *bgcolor = bg_request == none ? none : requested(bg_request);
}

blend_weights make_blend_weights(double weight) {
    const double neighbour_weight = (1.0 - weight) * 0.125;
    blend_weights weights;
    for (double& w : weights.w) w = neighbour_weight;
    weights.w[4] = weight;
    return weights;
}

uint32_t blend_sample(const uint32_t samples[9], const blend_weights& weights) {
    // Each product rounded to double, the sums taken one by one in row-major
    // order; the build forbids contracting them into fused multiply-adds.
    double sum = static_cast<double>(samples[0]) * weights.w[0];
    for (int i = 1; i < 9; ++i) sum = sum + static_cast<double>(samples[i]) * weights.w[i];
    sum = sum + 0.5;
    // Truncation toward zero; the sum is never negative, so halves go up.
    // Through 64 bits, so that samples of 2^31 and more convert too.
    return static_cast<uint32_t>(static_cast<int64_t>(sum));
}

pixel_triple blend_pixel(const pixel_triple neighbourhood[9], const blend_weights& weights,
                         int out_format) {
    uint32_t samples[9];
    pixel_triple result{0, 0, 0};
    if (!format_is_gray(out_format)) {
        for (int i = 0; i < 9; ++i) samples[i] = neighbourhood[i].first;
        result.first = blend_sample(samples, weights);
        for (int i = 0; i < 9; ++i) samples[i] = neighbourhood[i].second;
        result.second = blend_sample(samples, weights);
    }
    for (int i = 0; i < 9; ++i) samples[i] = neighbourhood[i].third;
    result.third = blend_sample(samples, weights);
    return result;
}

namespace {

// Two adjacent direct neighbours of colour k.
bool corner_of(const pixel_triple& up, const pixel_triple& right, const pixel_triple& down,
               const pixel_triple& left, const pixel_triple& k) {
    return (up == k && right == k) || (right == k && down == k) || (down == k && left == k) ||
           (left == k && up == k);
}

}  // namespace

void filter_pixel(const pixel_triple* prev, const pixel_triple* cur, const pixel_triple* next,
                  int x, pixel_triple* out_row, const blend_weights& weights,
                  const working_values& work, const run_options& options) {
    const pixel_triple& centre = cur[x];
    if ((options.bonly && centre == work.fgcolor) || (options.fonly && centre == work.bgcolor)) {
        out_row[x] = centre;
        return;
    }
    const pixel_triple &up = prev[x], &right = cur[x + 1], &down = next[x], &left = cur[x - 1];
    const bool bg_corner = corner_of(up, right, down, left, work.bgcolor);
    const bool fg_corner = corner_of(up, right, down, left, work.fgcolor);
    if ((bg_corner && options.balias) || (fg_corner && options.falias) ||
        (bg_corner && fg_corner)) {
        const pixel_triple neighbourhood[9] = {prev[x - 1], prev[x],     prev[x + 1],
                                               cur[x - 1],  cur[x],      cur[x + 1],
                                               next[x - 1], next[x],     next[x + 1]};
        out_row[x] = blend_pixel(neighbourhood, weights, work.out_format);
        return;
    }
    out_row[x] = centre;
}

void filter_row(const pixel_triple* prev, const pixel_triple* cur, const pixel_triple* next,
                int cols, pixel_triple* out_row, const blend_weights& weights,
                const working_values& work, const run_options& options) {
    out_row[0] = cur[0];
    for (int x = 1; x < cols - 1; ++x)
        filter_pixel(prev, cur, next, x, out_row, weights, work, options);
    out_row[cols - 1] = cur[cols - 1];
}
