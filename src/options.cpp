// options.cpp - the option words: keywords matched down to a fixed minimum
// length, applied left to right, the last one of a kind winning.
#include "options.h"

#include <cstdio>

const char usage_text[] =
    "[-bgcolor <color>] [-fgcolor <color>] [-bonly] [-fonly] [-balias] [-falias] "
    "[-weight <w>] [pnmfile]";

namespace {

enum option_code { OPT_FGCOLOR, OPT_BGCOLOR, OPT_WEIGHT, OPT_BONLY, OPT_FONLY, OPT_BALIAS,
                   OPT_FALIAS, OPT_BFALIAS, OPT_FBALIAS };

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
};

// The weight word: a leading number, greater than 0 and less than 1.
void scan_weight(const char* text, double* weight) {
    if (sscanf(text, "%lf", weight) != 1) pm_usage(usage_text);
    if (!(*weight > 0.0 && *weight < 1.0)) {
        pm_message("weight factor w must be 0.0 < w < 1.0");
        pm_usage(usage_text);
    }
}

}  // namespace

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
        if (!match) pm_usage(usage_text);
        const int takes_value =
            match->code == OPT_FGCOLOR || match->code == OPT_BGCOLOR || match->code == OPT_WEIGHT;
        if (takes_value && ++pos == argc) pm_usage(usage_text);
        switch (match->code) {
        case OPT_FGCOLOR: options->fg_request = ppm_parsecolor(argv[pos], 255); break;
        case OPT_BGCOLOR: options->bg_request = ppm_parsecolor(argv[pos], 255); break;
        case OPT_WEIGHT: scan_weight(argv[pos], &options->weight); break;
        case OPT_BONLY: options->bonly = 1; break;
        case OPT_FONLY: options->fonly = 1; break;
        case OPT_BALIAS: options->balias = 1; break;
        case OPT_FALIAS: options->falias = 1; break;
        default:  // -bfalias, -fbalias
            options->balias = 0;
            options->falias = 0;
            break;
        }
        ++pos;
    }
    return pos;
}
