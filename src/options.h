// options.h - the command line: settings and their parser.
#pragma once

#include "imageio/image_stream.h"

// The settings that the command line can change.
struct run_options {
    pixel_triple fg_request;  // requested foreground; (0, 0, 0) means none
    pixel_triple bg_request;  // requested background; (0, 0, 0) means none
    double weight;            // weight of the centre pixel, 0 < weight < 1
    int bonly;                // never change a pixel of the foreground colour
    int fonly;                // never change a pixel of the background colour
    int balias;               // blend on a background corner alone
    int falias;               // blend on a foreground corner alone
    int fg_given;             // -fgcolor was given, even if it named black
    int scale;                // the requests are scaled from 0..255 to the image's maxval
    int all;                  // every image of the input, not the first alone
    int output;               // OUTPUT_AS_INPUT, OUTPUT_PNG or OUTPUT_PNM
    int alpha_shape;          // -alpha: filter a PNG's alpha, not its colour
    const char* fg_text;      // the -fgcolor word as given (the last one), or nullptr
    const char* bg_text;      // the -bgcolor word as given (the last one), or nullptr
};

// What the output is written as: as the input is, or as asked.
constexpr int OUTPUT_AS_INPUT = 0, OUTPUT_PNG = 1, OUTPUT_PNM = 2;

// The one usage line, reported on every command-line error.
extern const char usage_text[];

// What the program tells the image stream layer about itself (pnm_init):
// its name, version, usage line and option lines for -help.
extern const pnm_program softrim_program;

// The settings before any option is seen.
run_options default_run_options();

// Reads the option words from position 1 on into `options` and returns the
// position of the first word after them. Ends the process on a bad word,
// naming it.
int parse_options(int argc, char** argv, run_options* options);

// The options with the colour requests rescaled from 0..255 to `maxval`
// when -scale was given (rounded as colour texts are), else as they are.
run_options requests_on_maxval(const run_options& options, pixval maxval);

// Ends the process for a word left after the file name `file`: an option
// put after it, or a second file.
[[noreturn]] void refuse_extra_word(const char* file, const char* word);
