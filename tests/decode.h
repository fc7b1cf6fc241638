// decode.h - one whole image read with the codec from bytes in memory, with
// where reading stopped. Needs only the core, so that the fuzz harness and
// the benchmarks can use it as well as the tests.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "imageio/image_stream.h"

// decode()'s default: rows at the header's maxval, a bitmap at 255 as the
// program reads it.
constexpr pixval HEADER_MAXVAL = 0;

struct decoded_image {
    int status = PNM_OK;  // first failure, or PNM_OK
    pnm_error err{};      // on a failure in the raster, err.row is the row's index
    pnm_header header{};
    std::vector<pixel_triple> pixels;  // the rows read whole, row-major
    size_t end = 0;                    // offset just after the last byte the reader took
};

// Reads one whole image from `bytes`, the rows at `maxval` and widened to
// pixel_triples (gray samples in `third`).
decoded_image decode(std::string_view bytes, pixval maxval = HEADER_MAXVAL);
