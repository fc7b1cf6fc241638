// rows.cpp - compact rows to and from pixel_triples. Used where a compact
// row meets the pixel_triple definition of the filter (tests, the fuzz
// target's comparison); not on the program's hot path.
#include <cstdint>

#include "image_stream.h"

namespace {

template <typename Sample>
void widen(const Sample* row, int cols, int channels, pixel_triple* out) {
    for (int x = 0; x < cols; ++x) {
        const Sample* p = row + static_cast<size_t>(x) * channels;
        out[x] = channels == 1 ? pixel_triple{0, 0, p[0]} : pixel_triple{p[0], p[1], p[2]};
    }
}

template <typename Sample>
void narrow(const pixel_triple* in, int cols, int channels, Sample* row) {
    for (int x = 0; x < cols; ++x) {
        Sample* p = row + static_cast<size_t>(x) * channels;
        if (channels == 1) {
            p[0] = static_cast<Sample>(in[x].third);
        } else {
            p[0] = static_cast<Sample>(in[x].first);
            p[1] = static_cast<Sample>(in[x].second);
            p[2] = static_cast<Sample>(in[x].third);
        }
    }
}

}  // namespace

void pnm_row_to_triples(const void* row, int cols, int format, pixval maxval, pixel_triple* out) {
    const int channels = pnm_channels(format);
    if (pnm_sample_bytes(maxval) == 1) widen(static_cast<const uint8_t*>(row), cols, channels, out);
    else widen(static_cast<const uint16_t*>(row), cols, channels, out);
}

void pnm_row_from_triples(const pixel_triple* in, int cols, int format, pixval maxval, void* row) {
    const int channels = pnm_channels(format);
    if (pnm_sample_bytes(maxval) == 1) narrow(in, cols, channels, static_cast<uint8_t*>(row));
    else narrow(in, cols, channels, static_cast<uint16_t*>(row));
}
