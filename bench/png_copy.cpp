// png_copy.cpp - the baselines of the PNG figures: a plain libspng copy,
// decoded a row at a time and encoded again, and a raw PGM or PPM encoded
// as PNG; either at a given compression level and filter choice.
//
//   png_copy [-level N] [-filters MASK] IN.png > OUT.png
//   png_copy [-level N] [-filters MASK] -from-pnm IN.pnm > OUT.png
//
// MASK is libspng's SPNG_FILTER_CHOICE bits (8 none, 16 sub, 32 up, 64
// average, 128 Paeth); the defaults are the program's own
// (PNG_WRITE_LEVEL, PNG_WRITE_FILTERS).
#include <spng.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "png_codec.h"

namespace {

[[noreturn]] void die(const char* what, int status = 0) {
    fprintf(stderr, "png_copy: %s%s%s\n", what, status ? ": " : "",
            status ? spng_strerror(status) : "");
    exit(1);
}

spng_ctx* encoder(const spng_ihdr& ihdr, int level, int filters) {
    spng_ctx* out = spng_ctx_new(SPNG_CTX_ENCODER);
    spng_set_png_file(out, stdout);
    spng_ihdr h = ihdr;
    h.interlace_method = 0;
    if (int s = spng_set_ihdr(out, &h)) die("ihdr", s);
    spng_set_option(out, SPNG_IMG_COMPRESSION_LEVEL, level);
    spng_set_option(out, SPNG_FILTER_CHOICE, filters);
    if (int s = spng_encode_image(out, nullptr, 0, SPNG_FMT_RAW,
                                  SPNG_ENCODE_PROGRESSIVE | SPNG_ENCODE_FINALIZE))
        die("encode", s);
    return out;
}

// A raw P5 or P6 of maxval 255 or 65535; comments are not read.
void from_pnm(FILE* in, int level, int filters) {
    char magic[3] = {};
    unsigned w, h, maxval;
    if (fscanf(in, "%2s %u %u %u", magic, &w, &h, &maxval) != 4 || fgetc(in) == EOF ||
        (strcmp(magic, "P5") != 0 && strcmp(magic, "P6") != 0) ||
        (maxval != 255 && maxval != 65535))
        die("not a raw P5 or P6 of maxval 255 or 65535");
    spng_ihdr ihdr{};
    ihdr.width = w;
    ihdr.height = h;
    ihdr.bit_depth = maxval == 255 ? 8 : 16;
    ihdr.color_type = magic[1] == '5' ? SPNG_COLOR_TYPE_GRAYSCALE : SPNG_COLOR_TYPE_TRUECOLOR;
    spng_ctx* out = encoder(ihdr, level, filters);
    std::vector<unsigned char> row(static_cast<size_t>(w) * (magic[1] == '5' ? 1 : 3) *
                                   (maxval == 255 ? 1 : 2));
    for (unsigned y = 0; y < h; ++y) {
        if (fread(row.data(), 1, row.size(), in) != row.size()) die("the PNM ends early");
        const int s = spng_encode_row(out, row.data(), row.size());
        if (s != SPNG_OK && s != SPNG_EOI) die("row", s);
    }
    spng_ctx_free(out);
}

void copy(FILE* in, int level, int filters) {
    spng_ctx* ctx = spng_ctx_new(0);
    spng_set_png_file(ctx, in);
    spng_ihdr ihdr;
    if (int s = spng_get_ihdr(ctx, &ihdr)) die("ihdr", s);
    if (ihdr.interlace_method || ihdr.color_type == SPNG_COLOR_TYPE_INDEXED || ihdr.bit_depth < 8)
        die("only non-interlaced gray and RGB of 8 or 16 bits");
    size_t size;
    spng_decoded_image_size(ctx, SPNG_FMT_RAW, &size);
    std::vector<unsigned char> row(size / ihdr.height);
    if (int s = spng_decode_image(ctx, nullptr, 0, SPNG_FMT_RAW, SPNG_DECODE_PROGRESSIVE))
        die("decode", s);
    spng_ctx* out = encoder(ihdr, level, filters);
    for (uint32_t y = 0; y < ihdr.height; ++y) {
        int s = spng_decode_row(ctx, row.data(), row.size());
        if (s != SPNG_OK && s != SPNG_EOI) die("decode row", s);
        s = spng_encode_row(out, row.data(), row.size());
        if (s != SPNG_OK && s != SPNG_EOI) die("encode row", s);
    }
    spng_ctx_free(out);
    spng_ctx_free(ctx);
}

}  // namespace

int main(int argc, char** argv) {
    int level = PNG_WRITE_LEVEL, filters = PNG_WRITE_FILTERS, pnm = 0, i = 1;
    for (; i < argc - 1; ++i) {
        if (strcmp(argv[i], "-level") == 0 && i + 2 < argc) level = atoi(argv[++i]);
        else if (strcmp(argv[i], "-filters") == 0 && i + 2 < argc) filters = atoi(argv[++i]);
        else if (strcmp(argv[i], "-from-pnm") == 0) pnm = 1;
        else break;
    }
    if (i != argc - 1) {
        fprintf(stderr, "usage: png_copy [-level N] [-filters MASK] [-from-pnm] FILE > out.png\n");
        return 2;
    }
    FILE* in = fopen(argv[i], "rb");
    if (!in) die("cannot open the input");
    if (pnm) from_pnm(in, level, filters);
    else copy(in, level, filters);
    fclose(in);
    return fflush(stdout) == 0 ? 0 : 1;
}
