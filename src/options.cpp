// options.cpp - the option words: keywords matched down to a fixed minimum
// length, applied left to right, the last one of a kind winning.
#include "options.h"

#include <cstdio>

#ifndef SOFTRIM_VERSION
#define SOFTRIM_VERSION "unknown"
#endif

const char usage_text[] =
    "[-bgcolor <color>] [-fgcolor <color>] [-bonly] [-fonly] [-balias] [-falias] "
    "[-weight <w>] [pnmfile]";

namespace {

// The -help lines of softrim's own options; the layer adds its own after them.
constexpr pnm_option_help option_help[] = {
    {"-fg[color] color", "the foreground colour; default white (black means white)"},
    {"-bg[color] color", "the background colour; default black"},
    {"-w[eight] w", "the pixel's own weight in the blend, 0 < w < 1; default 1/3"},
    {"-bo[nly]", "never change a pixel of the foreground colour"},
    {"-fo[nly]", "never change a pixel of the background colour"},
    {"-ba[lias]", "also blend pixels on a background corner alone"},
    {"-fa[lias]", "also blend pixels on a foreground corner alone"},
    {"-bf[alias]", "cancel an earlier -balias and -falias"},
    {"-fb[alias]", "the same as -bfalias"},
    {"-all", "every image of the input in turn, not the first alone"},
};

enum option_code { OPT_FGCOLOR, OPT_BGCOLOR, OPT_WEIGHT, OPT_BONLY, OPT_FONLY, OPT_BALIAS,
                   OPT_FALIAS, OPT_BFALIAS, OPT_FBALIAS, OPT_ALL };

struct option_word {
    const char* keyword;
    int min_length;  // the shortest leading part that no other keyword shares
    int code;
};

// Tested in this order; no word can match two of them.
constexpr option_word option_table[] = {
    {"-fgcolor", 3, OPT_FGCOLOR}, {"-bgcolor", 3, OPT_BGCOLOR}, {"-weight", 2, OPT_WEIGHT},
    {"-bonly", 3, OPT_BONLY},     {"-fonly", 3, OPT_FONLY},     {"-balias", 3, OPT_BALIAS},
    {"-falias", 3, OPT_FALIAS},   {"-bfalias", 3, OPT_BFALIAS}, {"-fbalias", 3, OPT_FBALIAS},
    {"-all", 4, OPT_ALL},  // spelled in full
};

// The weight word: a leading number, greater than 0 and less than 1.
void scan_weight(const char* text, double* weight) {
    if (sscanf(text, "%lf", weight) != 1) {
        char shown[256];
        pm_shown(text, shown, sizeof shown);
        pm_usage("weight '%s' is not a number", shown);
    }
    if (!(*weight > 0.0 && *weight < 1.0)) pm_usage("weight factor w must be 0.0 < w < 1.0");
}

}  // namespace

const pnm_program softrim_program = {"softrim", SOFTRIM_VERSION, usage_text, option_help,
                                     static_cast<int>(sizeof option_help / sizeof option_help[0])};

run_options default_run_options() {
    run_options options{};
    options.weight = 1.0 / 3.0;
    return options;
}

int parse_options(int argc, char** argv, run_options* options) {
    int pos = 1;
    while (pos < argc && argv[pos][0] == '-') {
        const option_word* match = nullptr;
        for (const option_word& o : option_table) {
            if (pm_keymatch(argv[pos], o.keyword, o.min_length)) {
                match = &o;
                break;
            }
        }
        if (!match) {
            char shown[256];
            pm_shown(argv[pos], shown, sizeof shown);
            pm_usage("unknown option '%s'", shown);
        }
        const int takes_value =
            match->code == OPT_FGCOLOR || match->code == OPT_BGCOLOR || match->code == OPT_WEIGHT;
        if (takes_value && ++pos == argc) pm_usage("option '%s' needs a value", match->keyword);
        switch (match->code) {
        case OPT_FGCOLOR:
            options->fg_request = ppm_parsecolor(argv[pos], 255);
            options->fg_given = 1;
            break;
        case OPT_BGCOLOR: options->bg_request = ppm_parsecolor(argv[pos], 255); break;
        case OPT_WEIGHT: scan_weight(argv[pos], &options->weight); break;
        case OPT_BONLY: options->bonly = 1; break;
        case OPT_FONLY: options->fonly = 1; break;
        case OPT_BALIAS: options->balias = 1; break;
        case OPT_FALIAS: options->falias = 1; break;
        case OPT_ALL: options->all = 1; break;
        default:  // -bfalias, -fbalias
            options->balias = 0;
            options->falias = 0;
            break;
        }
        ++pos;
    }
    return pos;
}

void refuse_extra_word(const char* file, const char* word) {
    char shown_file[256], shown_word[256];
    pm_shown(file, shown_file, sizeof shown_file);
    pm_shown(word, shown_word, sizeof shown_word);
    if (word[0] == '-') pm_usage("'%s' comes after the file name; options go first", shown_word);
    pm_usage("only one file can be given ('%s' and '%s')", shown_file, shown_word);
}
