// make_seeds.cpp - writes the generated sample images into a directory, one
// file each, as the fuzzer's seeds, and streams of several of them.
// Usage: softrim_seeds DIRECTORY
#include <cstdio>
#include <string>

#include "sample_images.h"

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
