// make_seeds.cpp - writes the generated sample images into a directory, one
// file each, as the fuzzer's seeds, and streams of several of them.
// Usage: softrim_seeds DIRECTORY
#include <cstdint>
#include <cstdio>
#include <string>

#include "sample_images.h"
#if SOFTRIM_HAVE_PNG
#include "png_kit.h"

namespace {

// PNG seeds: a two-colour picture in several colour types and depths, with
// the chunks the reader keeps or names.
std::vector<sample_image> png_samples() {
    struct kind {
        const char* name;
        int depth, type, interlaced;
    } kinds[] = {{"gray1", 1, 0, 0},    {"gray4", 4, 0, 0},      {"gray8", 8, 0, 0},
                 {"gray16", 16, 0, 0},  {"rgb8", 8, 2, 0},       {"rgb16-adam7", 16, 2, 1},
                 {"palette2", 2, 3, 0}, {"ga8", 8, 4, 0},        {"rgba8", 8, 6, 0},
                 {"rgba16", 16, 6, 0},  {"rgba8-adam7", 8, 6, 1}};
    std::vector<sample_image> out;
    for (const kind& k : kinds) {
        png_picture s;
        s.width = 9;
        s.height = 7;
        s.depth = k.depth;
        s.color_type = k.type;
        s.interlaced = k.interlaced;
        const int channels = k.type == 2 ? 3 : k.type == 4 ? 2 : k.type == 6 ? 4 : 1;
        const size_t bits = static_cast<size_t>(s.width) * static_cast<size_t>(channels * k.depth);
        for (uint32_t y = 0; y < s.height; ++y) {
            std::vector<uint8_t> row((bits + 7) / 8);
            for (size_t i = 0; i < row.size(); ++i)
                row[i] = static_cast<uint8_t>(((y * 7 + i * 3) % 5) < 2 ? 0xff : 0x00);
            s.rows.push_back(row);
        }
        if (k.type == 3) {
            s.palette = {0, 0, 0, 255, 255, 255, 200, 10, 10};
            s.trns = {255, 0};
        }
        if (k.type == 0 && k.depth == 8) {
            s.texts = {{"Title", "seed"}};
            s.gamma = 0.45455;
            s.trns = {0, 0x80};
        }
        out.push_back({std::string("png-") + k.name, png_encode(s)});
    }
    return out;
}

}  // namespace
#endif

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: softrim_seeds DIRECTORY\n");
        return 2;
    }
    // Each image alone, and streams of three images of different kinds
    // one after another, as -all reads them.
    std::vector<sample_image> seeds = generated_samples();
    const size_t alone = seeds.size();
    for (size_t i = 0; i + 2 < alone; i += 3)
        seeds.push_back({"stream-" + seeds[i].name + "-and-2-more",
                         seeds[i].bytes + seeds[alone - 1 - i].bytes + "\n" + seeds[i + 2].bytes});
#if SOFTRIM_HAVE_PNG
    for (const sample_image& s : png_samples()) seeds.push_back(s);
#endif
    int n = 0;
    for (const sample_image& s : seeds) {
        const std::string path = std::string(argv[1]) + "/" + s.name + ".pnm";
        FILE* f = fopen(path.c_str(), "wb");
        if (!f || fwrite(s.bytes.data(), 1, s.bytes.size(), f) != s.bytes.size() || fclose(f)) {
            fprintf(stderr, "softrim_seeds: cannot write %s\n", path.c_str());
            return 1;
        }
        ++n;
    }
    printf("%d seeds in %s\n", n, argv[1]);
    return 0;
}
