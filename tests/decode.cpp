/*
 * Reads the header and then the rows through one in-memory stream, widening each row before it
 * joins the result, so a failure keeps the rows already decoded.
 */
#include "decode.h"

#include <cstdint>

#include "layer_support.h"

decoded_image decode(std::string_view bytes, pixval maxval) {
    decoded_image img;
    pnm_stream in;
    pnm_stream_memory(&in, bytes.data(), bytes.size());
    img.status = pnm_read_header(&in, &img.header, &img.err);
    if (img.status == PNM_OK) {
        const pnm_header& h = img.header;
        if (maxval == HEADER_MAXVAL) maxval = format_is_bitmap(h.format) ? 255 : h.maxval;
        std::vector<uint16_t> row(static_cast<size_t>(h.cols) * 3);  // room for any compact row
        std::vector<pixel_triple> wide(static_cast<size_t>(h.cols));
        for (int y = 0; y < h.rows; ++y) {
            img.status = pnm_read_row(&in, row.data(), h.cols, maxval, h.format, &img.err);
            if (img.status != PNM_OK) {
                // The failing row is not appended: a failure at y = 2 leaves 2 * cols pixels.
                img.err.row = y;
                break;
            }
            pnm_row_to_triples(row.data(), h.cols, h.format, maxval, wide.data());
            img.pixels.insert(img.pixels.end(), wide.begin(), wide.end());
        }
    }
    // Set after a failure too, so the caller can see how far reading got.
    img.end = static_cast<size_t>(pnm_stream_offset(&in));
    return img;
}
