// png_codec.h - PNG reading and writing through libspng, a row at a time, on
// the image stream layer's byte streams. Never exits and never prints: every
// call returns PNG_OK or PNG_FAILED with the reason in a png_error.
//
// Reading
//   Every colour type and depth becomes rows the filter takes, with the
//   alpha apart:
//     gray of 1, 2 and 4 bits   8-bit gray by bit replication (1 bit: the
//                               bitmap of the run, promoted as a PBM is)
//     gray, RGB of 8, 16 bits   the samples as they are (maxval 255, 65535)
//     palette                   RGB of 8 bits
//     tRNS (palette, gray key,  an alpha channel: the key's pixels 0, every
//       RGB key)                other pixel opaque
//     gray+alpha, RGBA          the colour, and the alpha as a plane of its own
//   Two-byte samples stay most significant byte first, as PNG and PNM files
//   both hold them.
//   Limits: width 1 .. PNG_WIDTH_LIMIT, height 1 .. PNG_HEIGHT_LIMIT
//   (spng_set_image_limits); a chunk at most PNG_CHUNK_LIMIT bytes and the
//   ancillary chunks kept at most PNG_CACHE_LIMIT bytes in all. A
//   non-interlaced image is decoded a row at a time; an interlaced one needs
//   the whole image, decoded, at most PNG_INTERLACED_LIMIT bytes.
//   The chunks found before the first IDAT are kept for the writer; those
//   after it are read (the file must be whole) and named, not kept.
//
// Writing
//   Gray, gray+alpha, RGB or RGBA of 8 or 16 bits, not interlaced, a row at
//   a time; the chunks kept from a reader written before the IDAT.
#pragma once

#include <cstddef>
#include <cstdint>

#include "imageio/image_stream.h"

constexpr uint32_t PNG_WIDTH_LIMIT = 1u << 24;     // a 16-bit RGBA row is then 128 MiB
constexpr uint32_t PNG_HEIGHT_LIMIT = 0x7fffffff;  // the largest a PNG can say
constexpr size_t PNG_CHUNK_LIMIT = size_t{1} << 26;
constexpr size_t PNG_CACHE_LIMIT = size_t{1} << 26;
constexpr uint64_t PNG_INTERLACED_LIMIT = uint64_t{1} << 30;

constexpr int PNG_OK = 0;
constexpr int PNG_FAILED = 1;

// What went wrong, as a message says it after the input's name.
struct png_error {
    char text[256];
};

// Sets the reason of a failure, formatted as printf formats.
void png_say(png_error* err, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Whether the bytes start with the eight of a PNG signature (as far as
// `n` of them go).
bool png_signature(const unsigned char* bytes, size_t n);

// What an image read holds, as the run takes it.
struct png_info {
    int cols, rows;
    int source_type;   // the PNG's colour type (0, 2, 3, 4, 6)
    int source_depth;  // its bits a sample (1, 2, 4, 8, 16)
    int channels;      // colour samples a pixel: 1 gray, 3 RGB
    int sample_bytes;  // 1 or 2, most significant first
    int alpha;         // an alpha plane (an alpha channel or tRNS)
    int from_trns;     // ... made from tRNS
    int bitmap;        // 1-bit gray: rows of 0 and 255, said as a promotion
    int interlaced;
    int animated;  // an acTL chunk: only the default image is read
};

struct png_reader;

// Reads the signature, the IHDR and every chunk up to the first IDAT from
// `in`. nullptr on a failure, `err` filled.
png_reader* png_read_start(pnm_stream* in, png_info* info, png_error* err);

// The next row: `*color` the colour samples (cols * channels samples),
// `*alpha` the alpha samples (cols) or nullptr when there is no alpha. Both
// stay valid while the next three rows are read.
int png_read_row(png_reader* r, const unsigned char** color, const unsigned char** alpha,
                 png_error* err);

// After the last row: the chunks after the image data read up to IEND, and
// what of them was not kept named in `dropped` ("" when none), e.g.
// "2 text chunks".
int png_read_end(png_reader* r, char* dropped, size_t size, png_error* err);

void png_read_free(png_reader* r);

// The reader's libspng context, for the writer to copy chunks from, and
// what the reader found.
struct spng_ctx* png_reader_context(png_reader* r);
const png_info& png_reader_info(const png_reader* r);

// The output's form.
struct png_format {
    int cols, rows;
    int channels;  // 1 gray, 3 RGB
    int alpha;     // an alpha sample after the colour of each pixel
    int depth;     // 8 or 16
    int sbit;      // the significant bits of each colour sample, 0 for all of them
};

// The compression the writer uses: its figures are in docs/performance.md.
constexpr int PNG_WRITE_LEVEL = 6;
constexpr int PNG_WRITE_FILTERS = 32;  // up, on every row

struct png_writer;

// Starts a PNG on `out`: the IHDR, the chunks kept by `chunks` (may be
// nullptr) that fit `format`, then the IDAT as rows come.
png_writer* png_write_start(pnm_stream* out, const png_format& format, png_reader* chunks,
                            png_error* err);

// One row of pixels, the samples interleaved as PNG has them (colour, then
// alpha), two-byte samples most significant first.
int png_write_row(png_writer* w, const unsigned char* row, png_error* err);

// After the last row: the IEND, every byte handed to the stream (not
// flushed).
int png_write_end(png_writer* w, png_error* err);

void png_write_free(png_writer* w);
