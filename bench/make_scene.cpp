// make_scene - writes a test scene as a portable anymap on standard output,
// for timing softrim on realistic input.
//
//   make_scene KIND WIDTH HEIGHT [SEED [SCENE]] > file
//
// KIND is one of pbm-raw, pbm-plain, pgm8-raw, pgm8-plain, pgm16-raw,
// pgm16-plain, ppm8-raw, ppm8-plain, ppm16-raw, ppm16-plain. SEED (default
// 1) picks the drawing; the same size and seed give the same picture in
// every kind. SCENE is lineart (the default), dense or photo; scene.h
// describes them.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "scene.h"

namespace {

int parse_size(const char* text, long* value) {
    char* end = nullptr;
    long v = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || v < 1 || v > 2147483647L) return 0;
    *value = v;
    return 1;
}

void usage() {
    std::fputs(
        "usage: make_scene KIND WIDTH HEIGHT [SEED [SCENE]] > file\n"
        "  KIND: pbm-raw pbm-plain pgm8-raw pgm8-plain pgm16-raw pgm16-plain\n"
        "        ppm8-raw ppm8-plain ppm16-raw ppm16-plain\n"
        "  SCENE: lineart dense photo\n",
        stderr);
    std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4 || argc > 6) usage();
    const scene::kind_name* chosen = scene::find_kind(argv[1]);
    long cols = 0;
    long rows = 0;
    if (!chosen || !parse_size(argv[2], &cols) || !parse_size(argv[3], &rows)) usage();
    uint64_t seed = 1;
    int which = scene::S_LINE_ART;
    if (argc == 6 && (which = scene::find_scene(argv[5])) < 0) usage();
    if (argc >= 5) {
        char* end = nullptr;
        seed = std::strtoull(argv[4], &end, 10);
        if (end == argv[4] || *end != '\0') usage();
    }
    double pixels = static_cast<double>(cols) * static_cast<double>(rows);
    if (pixels > 4.0e9) {
        std::fputs(
            "make_scene: the scene is held in memory, one byte a pixel; at most 4e9 pixels\n",
            stderr);
        return 1;
    }
    scene::canvas c =
        scene::make_canvas(static_cast<int>(cols), static_cast<int>(rows), seed, which);
    return scene::write_scene(stdout, &c, chosen->kind, chosen->maxval, chosen->plain);
}
