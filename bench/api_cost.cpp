// api_cost - what the interface's fixed costs come to, for callgrind's
// count of instructions (bench/run.sh divides by N):
//   api_cost new N        makes and frees N filter objects (8000-wide gray
//                         line art, the defaults)
//   api_cost bitmap16 N   N 16 x 16 packed bitmaps through one object, reset
//                         for each, made once
//   api_cost none N       neither: the process's own cost, taken off both
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "scene.h"
#include "softrim.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: api_cost new|bitmap16|none N\n");
        return 2;
    }
    const long n = std::atol(argv[2]);
    softrim_settings s;
    softrim_settings_init(&s);
    // A hundred line-art bitmaps of 16 x 16, packed, each row with its slack.
    const int rows = 16, bytes = 2;
    std::vector<unsigned char> bits(100 * rows * bytes + SOFTRIM_ROW_SLACK, 0);
    for (int i = 0; i < 100; ++i) {
        const scene::canvas c =
            scene::make_canvas(16, 16, static_cast<uint64_t>(i + 1), scene::S_LINE_ART);
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < 16; ++x)
                if (c.px[static_cast<size_t>(y * 16 + x)] == 0)
                    bits[static_cast<size_t>((i * rows + y) * bytes + x / 8)] |= 0x80 >> (x % 8);
    }
    std::vector<unsigned char> out(16 * 16);
    unsigned long long sum = 0;
    if (std::strcmp(argv[1], "new") == 0) {
        for (long i = 0; i < n; ++i) {
            softrim_filter* f = nullptr;
            if (softrim_new(&f, 8000, SOFTRIM_GRAY8, 255, &s) != SOFTRIM_OK) return 1;
            softrim_free(f);
        }
    } else if (std::strcmp(argv[1], "bitmap16") == 0) {
        softrim_filter* f = nullptr;
        if (softrim_new(&f, 16, SOFTRIM_BITS, 255, &s) != SOFTRIM_OK) return 1;
        for (long i = 0; i < n; ++i) {
            int got = 0;
            const unsigned char* image = bits.data() + (i % 100) * rows * bytes;
            if (softrim_reset(f) != SOFTRIM_OK ||
                softrim_push_rows(f, image, rows, bytes, SOFTRIM_ROW_KEPT | SOFTRIM_ROW_SLACK_OK) !=
                    SOFTRIM_OK ||
                softrim_end(f) != SOFTRIM_OK ||
                softrim_pull_into(f, out.data(), rows, 16, &got) != SOFTRIM_OK || got != rows)
                return 1;
            sum += out[17];
        }
        softrim_free(f);
    } else if (std::strcmp(argv[1], "none") != 0) {
        return 2;
    }
    std::printf("%llu\n", sum);
    return 0;
}
