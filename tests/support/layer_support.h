// layer_support.h - calls of the image stream layer that only the tests, the
// benchmarks and the fuzz tools use; the program does not link them (the
// softrim_test_support target). Compact rows (image_stream.h) widened to
// the pixel_triples of the filter's definition and back, and streams that
// read bytes in memory.
#pragma once

#include <cstddef>

#include "imageio/image_stream.h"

// A compact row widened to pixel_triples (gray samples in `third`), and
// narrowed back; `format` and `maxval` fix the compact layout (with
// PNM_FILE_ORDER, two-byte samples in the file's order).
void pnm_row_to_triples(const void* row, int cols, int format, pixval maxval, pixel_triple* out);
void pnm_row_from_triples(const pixel_triple* in, int cols, int format, pixval maxval, void* row);

// A stream that reads `size` bytes at `data` in place: the third kind of
// pnm_stream, with neither a descriptor nor a stdio stream.
void pnm_stream_memory(pnm_stream* s, const void* data, size_t size);
