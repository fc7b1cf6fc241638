// definition.cpp - the edge filter as softrim defines it: the working
// format, the boundary colours, the weights, the blend, and the reference
// filter of one pixel. A pixel is blended when it sits at a right-angled
// corner: two adjacent direct neighbours (upper and right, right and lower,
// lower and left, left and upper) of the background and/or the foreground
// colour, as the mode flags select (decide_blend, definition.h).
#include "definition.h"

#include <cstring>

#include "options.h"

void choose_working_format(int header_format, pixval header_maxval, int* out_format,
                           pixval* out_maxval) {
    if (format_is_bitmap(header_format)) {
        // Blended shades need a graymap to live in.
        *out_format = FORMAT_P2;
        *out_maxval = 255;
        return;
    }
    *out_format = header_format;
    *out_maxval = header_maxval;
}

run_options default_run_options() {
    run_options options{};
    options.weight = 1.0 / 3.0;
    return options;
}

void choose_boundary_colors(pixel_triple fg_request, pixel_triple bg_request, int out_format,
                            pixval out_maxval, pixel_triple* fgcolor, pixel_triple* bgcolor) {
    // Requests come on the scale 0..255 and are used as they are; on a gray
    // image only their first component counts.
    const int gray = format_is_gray(out_format);
    auto requested = [gray](pixel_triple r) { return gray ? pixel_triple{0, 0, r.first} : r; };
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
    const uint32_t* const rows[3] = {samples, samples + 3, samples + 6};
    return blend_nine<uint32_t>(rows, 0, 1, weights);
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

int filter_pixel(const pixel_triple* prev, const pixel_triple* cur, const pixel_triple* next, int x,
                 pixel_triple* out_row, const blend_weights& weights, const working_values& work,
                 const run_options& options) {
    auto class_of = [&work](const pixel_triple& p) {
        return (p == work.bgcolor ? CLASS_BACKGROUND : 0u) |
               (p == work.fgcolor ? CLASS_FOREGROUND : 0u);
    };
    const pixel_triple& centre = cur[x];
    if (!decide_blend(class_of(centre), class_of(prev[x]), class_of(next[x]), class_of(cur[x - 1]),
                      class_of(cur[x + 1]), options)) {
        out_row[x] = centre;
        return 0;
    }
    // Row-major: columns x - 1 .. x + 1 of each row lie side by side.
    pixel_triple neighbourhood[9];
    std::memcpy(&neighbourhood[0], prev + x - 1, 3 * sizeof(pixel_triple));
    std::memcpy(&neighbourhood[3], cur + x - 1, 3 * sizeof(pixel_triple));
    std::memcpy(&neighbourhood[6], next + x - 1, 3 * sizeof(pixel_triple));
    out_row[x] = blend_pixel(neighbourhood, weights, work.out_format);
    return 1;
}
