// sample_images.h - small images of every kind, made with the writer, for
// fuzz seeds and for the truncation and mutation tests.
#pragma once

#include <string>
#include <vector>

struct sample_image {
    std::string name;   // e.g. "p5-m255-9x4", usable as a file name
    std::string bytes;  // the whole file
};

// P1..P6, every maxval class (1, 255, 256, 65535; bitmaps have none),
// widths that do and do not fill a bitmap byte, two to five rows, with
// foreground/background corners for the filter and a few comments in the
// headers. Deterministic.
std::vector<sample_image> generated_samples();
