// sample_images.cpp - the generated images of sample_images.h.
#include "sample_images.h"

#include <cstdio>
#include <cstdlib>

#include "imageio/image_stream.h"
#include "test_support.h"

namespace {

// The bytes of an image written with the codec; `px` holds rows * cols pixels.
std::string encode_image(const std::vector<pixel_triple>& px, int cols, int rows, pixval maxval,
                         int format, int plain) {
    char* buf = nullptr;
    size_t len = 0;
    FILE* f = open_memstream(&buf, &len);
    if (!f) abort();
    std::vector<unsigned char> buffer(1 << 16);
    pnm_stream out;
    pnm_stream_file(&out, f, buffer.data(), buffer.size());
    std::vector<uint16_t> row(static_cast<size_t>(cols) * 3);  // room for any compact row
    pnm_error err;
    if (pnm_write_header(&out, cols, rows, maxval, format, plain, &err) != PNM_OK) abort();
    for (int y = 0; y < rows; ++y) {
        pnm_row_from_triples(&px[static_cast<size_t>(y) * cols], cols, format, maxval, row.data());
        if (pnm_write_row(&out, row.data(), cols, maxval, format, plain, &err) != PNM_OK) abort();
    }
    if (pnm_stream_flush(&out, &err) != PNM_OK) abort();
    fclose(f);
    std::string s(buf, len);
    free(buf);
    return s;
}

// A diagonal staircase of foreground (maxval) on background (0), with a
// sprinkling of other values when the kind has them.
std::vector<pixel_triple> staircase(int cols, int rows, pixval maxval, int format, unsigned seed) {
    std::vector<pixel_triple> px(static_cast<size_t>(cols) * rows);
    const int gray = format_is_gray(format) || format_is_bitmap(format);
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < cols; ++x) {
            seed = seed * 1103515245u + 12345u;
            uint32_t v = x + y < (cols + rows) / 2 ? maxval : 0;
            if (!format_is_bitmap(format) && (seed >> 28) == 0) v = (seed >> 8) % (maxval + 1);
            pixel_triple p = gray ? pixel_triple{0, 0, v} : pixel_triple{v, v, v};
            if (!gray && (seed >> 27) == 1) p.second = (seed >> 4) % (maxval + 1);
            px[static_cast<size_t>(y) * cols + x] = p;
        }
    return px;
}

}  // namespace

std::vector<sample_image> generated_samples() {
    struct kind {
        const char* tag;
        int format, plain;
    };
    const kind kinds[] = {{"p1", FORMAT_P1, PLAIN}, {"p2", FORMAT_P2, PLAIN},
                          {"p3", FORMAT_P3, PLAIN}, {"p4", FORMAT_P4, RAW},
                          {"p5", FORMAT_P5, RAW},   {"p6", FORMAT_P6, RAW}};
    const pixval maxvals[] = {1, 255, 256, 65535};
    const int sizes[][2] = {{1, 2}, {3, 3}, {9, 4}, {17, 5}};
    std::vector<sample_image> out;
    unsigned seed = 7;
    for (const kind& k : kinds) {
        for (pixval m : maxvals) {
            if (format_is_bitmap(k.format) && m != 1) continue;
            for (const auto& s : sizes) {
                const int cols = s[0], rows = s[1];
                std::string bytes = encode_image(staircase(cols, rows, m, k.format, seed++), cols,
                                                 rows, m, k.format, k.plain);
                char name[64];
                snprintf(name, sizeof name, "%s-m%u-%dx%d", k.tag, static_cast<unsigned>(m), cols,
                         rows);
                out.push_back({name, bytes});
            }
        }
        // The same kind once more with comments wherever the header allows
        // them and CR line ends in a comment.
        const pixval m = format_is_bitmap(k.format) ? 1 : 255;
        std::string plain =
            encode_image(staircase(5, 3, m, k.format, seed++), 5, 3, m, k.format, k.plain);
        // "Pn\nW H\n[M\n]raster": put a comment after the magic and after the width.
        std::string commented = plain.substr(0, 2) + "# made by softrim's tests\r" +
                                plain.substr(2, 2) + "#w\n" + plain.substr(4);
        out.push_back({std::string(k.tag) + "-comments-5x3", commented});
    }
    return out;
}
