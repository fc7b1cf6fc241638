// options.cpp - the option words: keywords matched down to a fixed minimum
// length, applied left to right, the last one of a kind winning.
#include "options.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#ifndef SOFTRIM_VERSION
#define SOFTRIM_VERSION "unknown"
#endif

const char usage_text[] =
    "[-bgcolor <color>] [-fgcolor <color>] [-bonly] [-fonly] [-balias] [-falias] "
    "[-weight <w>] [-png|-pnm] [-alpha] [imagefile]";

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
    {"-sc[ale]", "scale the colours from 0..255 to the image's maxval"},
    {"-all", "every image of the input in turn, not the first alone"},
    {"-png", "write PNG (the default for PNG input)"},
    {"-pnm", "write PBM, PGM or PPM (the default for PNM input)"},
    {"-alp[ha]", "PNG: filter the alpha as the shape and copy the colour"},
};

enum option_code {
    OPT_FGCOLOR,
    OPT_BGCOLOR,
    OPT_WEIGHT,
    OPT_BONLY,
    OPT_FONLY,
    OPT_BALIAS,
    OPT_FALIAS,
    OPT_BFALIAS,
    OPT_FBALIAS,
    OPT_SCALE,
    OPT_ALL,
    OPT_PNG,
    OPT_PNM,
    OPT_ALPHA
};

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
    {"-scale", 3, OPT_SCALE},     {"-all", 4, OPT_ALL},  // spelled in full
    {"-png", 4, OPT_PNG},         {"-pnm", 4, OPT_PNM},  // spelled in full
    {"-alpha", 4, OPT_ALPHA},
};

// The layer's own words, spelled in full: they only count for suggestions.
constexpr const char* layer_words[] = {"-plain", "-quiet", "-verbose", "-help", "-version"};

// Words that other programs use, or that are near a keyword only in what
// they mean, with the keywords they most likely stand for (one or two).
struct meant_word {
    const char* word;
    const char* meant[2];
};
constexpr meant_word other_words[] = {
    {"-foreground", {"-fgcolor", nullptr}},
    {"-background", {"-bgcolor", nullptr}},
    {"-color", {"-fgcolor", "-bgcolor"}},
    {"-colour", {"-fgcolor", "-bgcolor"}},
};

// The keywords nearest a mistyped word, into `meant` (the second nullptr
// for one): a keyword within one slip for a short keyword, two for a
// longer one, or the keywords of the nearest word of other_words within as
// many slips (a keyword when both are as near). Returns how many.
int nearest_by_distance(const char* word, const char* meant[2]) {
    meant[0] = meant[1] = nullptr;
    int best_distance = 9;
    auto consider = [&](const char* keyword, const char* const stands_for[2]) {
        const int d = pnm_word_distance(word, keyword);
        if (d <= (strlen(keyword) <= 5 ? 1 : 2) && d < best_distance) {
            meant[0] = stands_for ? stands_for[0] : keyword;
            meant[1] = stands_for ? stands_for[1] : nullptr;
            best_distance = d;
        }
    };
    for (const option_word& o : option_table) consider(o.keyword, nullptr);
    for (const char* w : layer_words) consider(w, nullptr);
    for (const meant_word& m : other_words) consider(m.word, m.meant);
    return meant[0] ? (meant[1] ? 2 : 1) : 0;
}

// The keywords a mistyped word most likely meant, at most two, into
// `meant`; returns how many. A word that shortens keywords too far to name
// one (-v, -ver: -verbose or -version) gets those it shortens when they
// are one or two; else the nearest (nearest_by_distance).
int nearest_keywords(const char* word, const char* meant[2]) {
    if (word[0] == '-' && word[1] == '-') ++word;  // "--name" is read as "-name"
    const size_t length = strlen(word);
    int shortening = 0;
    auto shortens = [&](const char* keyword) {
        if (length < 2 || strncmp(word, keyword, length) != 0) return;
        if (shortening < 2) meant[shortening] = keyword;
        ++shortening;
    };
    for (const option_word& o : option_table) shortens(o.keyword);
    for (const char* w : layer_words) shortens(w);
    if (shortening == 1 || shortening == 2) return shortening;
    return nearest_by_distance(word, meant);
}

bool takes_value(int code) {
    return code == OPT_FGCOLOR || code == OPT_BGCOLOR || code == OPT_WEIGHT;
}

// Ends the process for a word that is no option, with what it was likely
// meant to be.
[[noreturn]] void refuse_unknown_word(const char* word) {
    char shown[256];
    pm_shown(word, shown, sizeof shown);
    if (strcmp(word, "-") == 0 || strcmp(word, "--") == 0)
        pm_usage(
            "unknown option '%s': standard input is read when no file is named; a file "
            "whose name starts with a dash is written ./-name",
            shown);
    // "--weight=0.5": the option and its value belong in two words.
    if (const char* equals = strchr(word, '=')) {
        char name[64];
        const size_t n = static_cast<size_t>(equals - word);
        if (n < sizeof name) {
            memcpy(name, word, n);
            name[n] = '\0';
            char shown_value[256];
            pm_shown(equals + 1, shown_value, sizeof shown_value);
            for (const option_word& o : option_table)
                if (takes_value(o.code) && pm_keymatch(name, o.keyword, o.min_length))
                    pm_usage("unknown option '%s' (did you mean '%s %s'?)", shown, name,
                             shown_value);
        }
    }
    const char* meant[2];
    const int found = nearest_keywords(word, meant);
    if (found == 2)
        pm_usage("unknown option '%s' (did you mean %s or %s?)", shown, meant[0], meant[1]);
    if (found == 1) pm_usage("unknown option '%s' (did you mean %s?)", shown, meant[0]);
    pm_usage("unknown option '%s'", shown);
}

// The length of the plain decimal number at the start of `text` (digits
// with at most one point, an exponent after them), or 0.
size_t plain_number_length(const char* text) {
    size_t n = 0, digits = 0;
    for (; text[n] >= '0' && text[n] <= '9'; ++n) ++digits;
    if (text[n] == '.')
        for (++n; text[n] >= '0' && text[n] <= '9'; ++n) ++digits;
    if (digits == 0) return 0;
    if (text[n] == 'e' || text[n] == 'E') {
        size_t e = n + 1;
        if (text[e] == '+' || text[e] == '-') ++e;
        if (text[e] >= '0' && text[e] <= '9') {
            while (text[e] >= '0' && text[e] <= '9') ++e;
            n = e;
        }
    }
    return n;
}

// The weight word: a leading number, greater than 0 and less than 1; what
// follows it is ignored, and said so in a line of its own. When a plain
// decimal number out of range is followed by more (1/4, read as 1; 1,5,
// read as 1), a first line says how the word was read and what to write
// instead.
void scan_weight(const char* text, double* weight) {
    char shown[256];
    pm_shown(text, shown, sizeof shown);
    if (sscanf(text, "%lf", weight) != 1) pm_usage("weight '%s' is not a number", shown);
    if (*weight > 0.0 && *weight < 1.0) {
        // Where the number ends: strtod reads what the scan read, but gives
        // back an exponent mark with no digits after it (0.25e).
        char* rest;
        (void)strtod(text, &rest);
        if (rest[strspn(rest, " \t\n\v\f\r")] != '\0') {
            char shown_rest[256];
            pm_shown(rest, shown_rest, sizeof shown_rest);
            pm_message("weight '%s' is read as %g: the '%s' after the number is ignored", shown,
                       *weight, shown_rest);
        }
        return;
    }
    const char* number = text;
    while (*number == ' ' || *number == '\t' || *number == '\n' || *number == '\v' ||
           *number == '\f' || *number == '\r')
        ++number;
    const bool negative = *number == '-';
    if (*number == '+' || *number == '-') ++number;
    const size_t length = plain_number_length(number);
    const char* rest = number + length;
    const size_t blanks = strspn(rest, " \t\n\v\f\r");
    // "0x..." is a hexadecimal number, read whole.
    const bool hex = length == 1 && number[0] == '0' && (rest[0] == 'x' || rest[0] == 'X');
    if (length > 0 && rest[blanks] != '\0' && !hex) {
        // A fraction is written out with its sign: -1/3 as -0.333333.
        const size_t below = rest[0] == '/' ? plain_number_length(rest + 1) : 0;
        const double top = strtod(number, nullptr), bottom = below ? strtod(rest + 1, nullptr) : 0;
        const double quotient = (negative ? -top : top) / bottom;
        if (below && rest[1 + below] == '\0' && quotient > -1.0 && quotient < 1.0 &&
            quotient != 0.0)
            pm_error_note("weight '%s' is read as %g; write it as a decimal number: %g", shown,
                          *weight, quotient);
        else
            pm_error_note("weight '%s' is read as %g; write it as one decimal number, such as 0.25",
                          shown, *weight);
    }
    pm_usage("weight factor w must be 0.0 < w < 1.0");
}

}  // namespace

const pnm_program softrim_program = {"softrim", SOFTRIM_VERSION, usage_text, option_help,
                                     static_cast<int>(sizeof option_help / sizeof option_help[0])};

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
        if (!match) refuse_unknown_word(argv[pos]);
        if (takes_value(match->code) && ++pos == argc)
            pm_usage("option '%s' needs a value", match->keyword);
        switch (match->code) {
        case OPT_FGCOLOR:
            options->fg_request = ppm_parsecolor(argv[pos], 255);
            options->fg_given = 1;
            options->fg_text = argv[pos];
            break;
        case OPT_BGCOLOR:
            options->bg_request = ppm_parsecolor(argv[pos], 255);
            options->bg_text = argv[pos];
            break;
        case OPT_WEIGHT: scan_weight(argv[pos], &options->weight); break;
        case OPT_BONLY: options->bonly = 1; break;
        case OPT_FONLY: options->fonly = 1; break;
        case OPT_BALIAS: options->balias = 1; break;
        case OPT_FALIAS: options->falias = 1; break;
        case OPT_SCALE: options->scale = 1; break;
        case OPT_ALL: options->all = 1; break;
        case OPT_PNG: options->output = OUTPUT_PNG; break;
        case OPT_PNM: options->output = OUTPUT_PNM; break;
        case OPT_ALPHA: options->alpha_shape = 1; break;
        default:  // -bfalias, -fbalias
            options->balias = 0;
            options->falias = 0;
            break;
        }
        ++pos;
    }
    return pos;
}

run_options requests_on_maxval(const run_options& options, pixval maxval) {
    run_options scaled = options;
    if (options.scale) {
        scaled.fg_request = ppm_scale_color(options.fg_request, 255, maxval);
        scaled.bg_request = ppm_scale_color(options.bg_request, 255, maxval);
    }
    return scaled;
}

void refuse_extra_word(const char* file, const char* word) {
    char shown_file[256], shown_word[256];
    pm_shown(file, shown_file, sizeof shown_file);
    pm_shown(word, shown_word, sizeof shown_word);
    if (word[0] == '-') pm_usage("'%s' comes after the file name; options go first", shown_word);
    pm_usage("only one file can be given ('%s' and '%s')", shown_file, shown_word);
}
