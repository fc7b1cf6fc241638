// color.cpp - colour texts: CSS names and the X11-style numeric notations.
#include <cstdlib>
#include <cstring>

#include "image_stream.h"
#include "pnm_internal.h"

namespace {

// Turns a colour text into three samples on the scale 0..maxval, and moves such triples from one
// scale to another. parse_color looks at how the text begins and hands the rest to the one parser
// for that notation; a text with no known beginning is looked up in the name table. Hex digits,
// whole numbers and names are scaled in integers by rescale, while fractions and percentages go
// through strtod and are rounded by adding a half. A parser stores its result only once the whole
// text is accepted, so a failed call leaves the caller's colour as it was.
struct named_color {
    const char* name;
    uint32_t rgb;  // 0xRRGGBB
};

// The 148 colour names of CSS Color Level 4, in alphabetical order.
// clang-format off
constexpr named_color color_names[] = {
    {"aliceblue", 0xf0f8ff}, {"antiquewhite", 0xfaebd7}, {"aqua", 0x00ffff},
    {"aquamarine", 0x7fffd4}, {"azure", 0xf0ffff}, {"beige", 0xf5f5dc}, {"bisque", 0xffe4c4},
    {"black", 0x000000}, {"blanchedalmond", 0xffebcd}, {"blue", 0x0000ff},
    {"blueviolet", 0x8a2be2}, {"brown", 0xa52a2a}, {"burlywood", 0xdeb887},
    {"cadetblue", 0x5f9ea0}, {"chartreuse", 0x7fff00}, {"chocolate", 0xd2691e},
    {"coral", 0xff7f50}, {"cornflowerblue", 0x6495ed}, {"cornsilk", 0xfff8dc},
    {"crimson", 0xdc143c}, {"cyan", 0x00ffff}, {"darkblue", 0x00008b}, {"darkcyan", 0x008b8b},
    {"darkgoldenrod", 0xb8860b}, {"darkgray", 0xa9a9a9}, {"darkgreen", 0x006400},
    {"darkgrey", 0xa9a9a9}, {"darkkhaki", 0xbdb76b}, {"darkmagenta", 0x8b008b},
    {"darkolivegreen", 0x556b2f}, {"darkorange", 0xff8c00}, {"darkorchid", 0x9932cc},
    {"darkred", 0x8b0000}, {"darksalmon", 0xe9967a}, {"darkseagreen", 0x8fbc8f},
    {"darkslateblue", 0x483d8b}, {"darkslategray", 0x2f4f4f}, {"darkslategrey", 0x2f4f4f},
    {"darkturquoise", 0x00ced1}, {"darkviolet", 0x9400d3}, {"deeppink", 0xff1493},
    {"deepskyblue", 0x00bfff}, {"dimgray", 0x696969}, {"dimgrey", 0x696969},
    {"dodgerblue", 0x1e90ff}, {"firebrick", 0xb22222}, {"floralwhite", 0xfffaf0},
    {"forestgreen", 0x228b22}, {"fuchsia", 0xff00ff}, {"gainsboro", 0xdcdcdc},
    {"ghostwhite", 0xf8f8ff}, {"gold", 0xffd700}, {"goldenrod", 0xdaa520}, {"gray", 0x808080},
    {"green", 0x008000}, {"greenyellow", 0xadff2f}, {"grey", 0x808080}, {"honeydew", 0xf0fff0},
    {"hotpink", 0xff69b4}, {"indianred", 0xcd5c5c}, {"indigo", 0x4b0082}, {"ivory", 0xfffff0},
    {"khaki", 0xf0e68c}, {"lavender", 0xe6e6fa}, {"lavenderblush", 0xfff0f5},
    {"lawngreen", 0x7cfc00}, {"lemonchiffon", 0xfffacd}, {"lightblue", 0xadd8e6},
    {"lightcoral", 0xf08080}, {"lightcyan", 0xe0ffff}, {"lightgoldenrodyellow", 0xfafad2},
    {"lightgray", 0xd3d3d3}, {"lightgreen", 0x90ee90}, {"lightgrey", 0xd3d3d3},
    {"lightpink", 0xffb6c1}, {"lightsalmon", 0xffa07a}, {"lightseagreen", 0x20b2aa},
    {"lightskyblue", 0x87cefa}, {"lightslategray", 0x778899}, {"lightslategrey", 0x778899},
    {"lightsteelblue", 0xb0c4de}, {"lightyellow", 0xffffe0}, {"lime", 0x00ff00},
    {"limegreen", 0x32cd32}, {"linen", 0xfaf0e6}, {"magenta", 0xff00ff}, {"maroon", 0x800000},
    {"mediumaquamarine", 0x66cdaa}, {"mediumblue", 0x0000cd}, {"mediumorchid", 0xba55d3},
    {"mediumpurple", 0x9370db}, {"mediumseagreen", 0x3cb371}, {"mediumslateblue", 0x7b68ee},
    {"mediumspringgreen", 0x00fa9a}, {"mediumturquoise", 0x48d1cc},
    {"mediumvioletred", 0xc71585}, {"midnightblue", 0x191970}, {"mintcream", 0xf5fffa},
    {"mistyrose", 0xffe4e1}, {"moccasin", 0xffe4b5}, {"navajowhite", 0xffdead},
    {"navy", 0x000080}, {"oldlace", 0xfdf5e6}, {"olive", 0x808000}, {"olivedrab", 0x6b8e23},
    {"orange", 0xffa500}, {"orangered", 0xff4500}, {"orchid", 0xda70d6},
    {"palegoldenrod", 0xeee8aa}, {"palegreen", 0x98fb98}, {"paleturquoise", 0xafeeee},
    {"palevioletred", 0xdb7093}, {"papayawhip", 0xffefd5}, {"peachpuff", 0xffdab9},
    {"peru", 0xcd853f}, {"pink", 0xffc0cb}, {"plum", 0xdda0dd}, {"powderblue", 0xb0e0e6},
    {"purple", 0x800080}, {"rebeccapurple", 0x663399}, {"red", 0xff0000},
    {"rosybrown", 0xbc8f8f}, {"royalblue", 0x4169e1}, {"saddlebrown", 0x8b4513},
    {"salmon", 0xfa8072}, {"sandybrown", 0xf4a460}, {"seagreen", 0x2e8b57},
    {"seashell", 0xfff5ee}, {"sienna", 0xa0522d}, {"silver", 0xc0c0c0}, {"skyblue", 0x87ceeb},
    {"slateblue", 0x6a5acd}, {"slategray", 0x708090}, {"slategrey", 0x708090},
    {"snow", 0xfffafa}, {"springgreen", 0x00ff7f}, {"steelblue", 0x4682b4}, {"tan", 0xd2b48c},
    {"teal", 0x008080}, {"thistle", 0xd8bfd8}, {"tomato", 0xff6347}, {"turquoise", 0x40e0d0},
    {"violet", 0xee82ee}, {"wheat", 0xf5deb3}, {"white", 0xffffff}, {"whitesmoke", 0xf5f5f5},
    {"yellow", 0xffff00}, {"yellowgreen", 0x9acd32},
};
// clang-format on
static_assert(sizeof color_names / sizeof color_names[0] == 148);

// Changes ASCII capitals only, whatever the locale; other bytes come back as they are. The words
// compared with its result must therefore be in lower case already, as the table's names and the
// prefixes are.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Case-blind equality of a whole text with a lower-case word.
bool same_word(const char* text, const char* word) {
    for (; *text && *word; ++text, ++word)
        if (lower(*text) != *word) return false;
    // Both must have ended: "blue" runs out first against "blueviolet" and is no match.
    return *text == '\0' && *word == '\0';
}

// Case-blind prefix test; returns the text after the prefix, or nullptr.
const char* after_prefix(const char* text, const char* prefix) {
    // A text shorter than the prefix fails here at its terminator, which equals no prefix
    // character, so nothing past its end is read.
    for (; *prefix; ++text, ++prefix)
        if (lower(*text) != *prefix) return nullptr;
    return text;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = lower(c);
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// v on the scale 0..top, rescaled to 0..maxval and rounded to nearest.
// top is odd (15, 255, 4095, 65535), so no value falls on a half.
pixval rescale(uint64_t v, uint64_t top, pixval maxval) {
    // This is v * maxval / top plus a half, kept in whole numbers: 128 of 255 on a scale to 15 is
    // (3840 + 255) / 510 = 8, for an exact 7.53. The 64-bit v matters, as 2 * 65535 * 65535 does
    // not fit 32 bits. top is the divisor and must not be 0.
    return static_cast<pixval>((2 * v * maxval + top) / (2 * top));
}

// `digits` hex digits from p; returns the component scaled, or -1.
int64_t hex_component(const char* p, size_t digits, pixval maxval) {
    uint64_t v = 0;
    for (size_t i = 0; i < digits; ++i) {
        int h = hex_value(p[i]);
        if (h < 0) return -1;
        v = v * 16 + static_cast<uint64_t>(h);
    }
    // The top is the largest number of that many digits, 15 for one and 255 for two, so "f", "ff"
    // and "ffff" all give maxval. The shift stays in range because callers pass 1 to 4 digits.
    return rescale(v, (uint64_t{1} << (4 * digits)) - 1, maxval);
}

// "#" and 3, 6, 9 or 12 hex digits: the three components of equal width.
bool parse_hash(const char* p, pixval maxval, pixel_triple* color) {
    const size_t len = strlen(p);
    // The empty text needs its own test, since 0 is a multiple of 3. What passes has 1 to 4 digits
    // a component: "fa0" under maxval 255 gives 255, 170, 0.
    if (len == 0 || len % 3 != 0 || len > 12) return false;
    const size_t n = len / 3;
    int64_t c[3];
    for (size_t k = 0; k < 3; ++k)
        if ((c[k] = hex_component(p + k * n, n, maxval)) < 0) return false;
    *color = pixel_triple{static_cast<pixval>(c[0]), static_cast<pixval>(c[1]),
                          static_cast<pixval>(c[2])};
    return true;
}

// "rgb:" R/G/B, each 1 to 4 hex digits.
bool parse_rgb(const char* p, pixval maxval, pixel_triple* color) {
    pixval c[3];
    for (int k = 0; k < 3; ++k) {
        size_t n = 0;
        while (p[n] != '\0' && p[n] != '/') ++n;
        // The first two components must end at a slash and the third at the end of the text, so
        // both a missing and a fourth component fail. Widths may differ, as in "rgb:f/80/000",
        // each scaled by its own.
        if (n < 1 || n > 4 || (p[n] != (k < 2 ? '/' : '\0'))) return false;
        int64_t v = hex_component(p, n, maxval);
        if (v < 0) return false;
        c[k] = static_cast<pixval>(v);
        // Steps over the slash too, except after the last component, where p stays on the
        // terminator.
        p += n + (k < 2);
    }
    *color = pixel_triple{c[0], c[1], c[2]};
    return true;
}

// "rgbi:" R/G/B, each a decimal fraction from 0 to 1: digits with at most
// one point, no sign, no exponent, of any length.
bool parse_rgbi(const char* p, pixval maxval, pixel_triple* color) {
    pixval c[3];
    for (int k = 0; k < 3; ++k) {
        size_t n = 0, digits = 0, points = 0;
        for (; p[n] != '\0' && p[n] != '/'; ++n) {
            if (p[n] == '.') ++points;
            else if (p[n] >= '0' && p[n] <= '9') ++digits;
            else return false;
        }
        // Counting digits apart from points lets ".5" and "1." through but not "." alone.
        if (digits == 0 || points > 1 || (p[n] != (k < 2 ? '/' : '\0'))) return false;
        // Only digits and one point come before the '/' or the end, where
        // the number's scan stops.
        double v = strtod(p, nullptr);
        if (v > 1.0) return false;
        // The cast cuts off the fraction, so the added half rounds to nearest: 0.5 under maxval
        // 255 is 127.5 + 0.5 = 128.
        c[k] = static_cast<pixval>(v * maxval + 0.5);
        p += n + (k < 2);
    }
    *color = pixel_triple{c[0], c[1], c[2]};
    return true;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// One component of "rgb(": a whole number 0..255 or a percentage 0..100
// (which may have a fraction), from `*at` on, the blanks before it
// included; `*at` is moved past it.
bool rgb_function_component(const char** at, pixval maxval, pixval* component) {
    const char* p = *at;
    while (is_blank(*p)) ++p;
    const char* start = p;
    size_t digits = 0, points = 0;
    for (; (*p >= '0' && *p <= '9') || *p == '.'; ++p) {
        if (*p == '.') ++points;
        else ++digits;
    }
    if (digits == 0 || points > 1) return false;
    // The sign must follow the number directly. In "50 %" the 50 is taken as a whole number, and
    // the caller then finds '%' where it wants a comma or the bracket.
    if (*p == '%') {
        const double v = strtod(start, nullptr);
        if (v > 100.0) return false;
        *component = static_cast<pixval>(v / 100.0 * maxval + 0.5);
        ++p;
    } else {
        // At most three characters, leading zeros included, so "0255" is refused and strtol cannot
        // overflow.
        if (points || p - start > 3) return false;
        const long v = strtol(start, nullptr, 10);
        if (v > 255) return false;
        *component = rescale(static_cast<uint64_t>(v), 255, maxval);
    }
    *at = p;
    return true;
}

// "rgb(" or "srgb(" R, G, B ")", or with blanks alone between the three
// (rgb(R G B), as CSS writes it now): each component a whole number 0..255
// or a percentage 0..100 (which may have a fraction), with blanks allowed
// around the numbers and the commas. One colour takes one kind of
// separator.
bool parse_rgb_function(const char* p, pixval maxval, pixel_triple* color) {
    pixval c[3];
    bool commas = false;
    for (int k = 0; k < 3; ++k) {
        if (!rgb_function_component(&p, maxval, &c[k])) return false;
        const char* const number_end = p;
        while (is_blank(*p)) ++p;
        if (k == 2) {
            if (*p++ != ')') return false;
        } else if (k == 0 && *p == ',') {
            commas = true;
            ++p;
        } else if (commas) {
            if (*p++ != ',') return false;
        } else if (p == number_end) {
            return false;  // no blank, no comma: two numbers run together
        }
    }
    if (*p != '\0') return false;
    *color = pixel_triple{c[0], c[1], c[2]};
    return true;
}

// "gray(" or "grey(" N ")", as ImageMagick lists the colours of a gray
// image: one component as rgb( takes it, for all three.
bool parse_gray_function(const char* p, pixval maxval, pixel_triple* color) {
    pixval v;
    if (!rgb_function_component(&p, maxval, &v)) return false;
    while (is_blank(*p)) ++p;
    if (p[0] != ')' || p[1] != '\0') return false;
    *color = pixel_triple{v, v, v};
    return true;
}

bool parse_name(const char* text, pixval maxval, pixel_triple* color) {
    for (const named_color& nc : color_names) {
        if (!same_word(text, nc.name)) continue;
        *color = pixel_triple{rescale(nc.rgb >> 16, 255, maxval),
                              rescale((nc.rgb >> 8) & 0xff, 255, maxval),
                              rescale(nc.rgb & 0xff, 255, maxval)};
        return true;
    }
    return false;
}

// The colour name that a mistyped name most likely meant: the nearest
// within one slip for a short name, two for a longer one; nullptr for a
// text of other characters than letters (a notation gone wrong).
const char* nearest_name(const char* text) {
    for (const char* p = text; *p; ++p)
        if (lower(*p) < 'a' || lower(*p) > 'z') return nullptr;
    const char* best = nullptr;
    int best_distance = 9;
    for (const named_color& nc : color_names) {
        const int d = pnm_word_distance(text, nc.name);
        if (d <= (strlen(nc.name) <= 5 ? 1 : 2) && d < best_distance) {
            best = nc.name;
            best_distance = d;
        }
    }
    return best;
}

}  // namespace

pnm_status parse_color(const char* text, pixval maxval, pixel_triple* color, pnm_error* err) {
    bool ok = false;
    if (maxval >= 1 && maxval <= PNM_MAXVAL_LIMIT) {
        const char* rest;
        if (text[0] == '#') ok = parse_hash(text + 1, maxval, color);
        else if ((rest = after_prefix(text, "rgbi:"))) ok = parse_rgbi(rest, maxval, color);
        else if ((rest = after_prefix(text, "rgb:"))) ok = parse_rgb(rest, maxval, color);
        else if ((rest = after_prefix(text, "rgb(")) || (rest = after_prefix(text, "srgb(")))
            ok = parse_rgb_function(rest, maxval, color);
        else if ((rest = after_prefix(text, "gray(")) || (rest = after_prefix(text, "grey(")))
            ok = parse_gray_function(rest, maxval, color);
        else ok = parse_name(text, maxval, color);
    }
    if (ok) return PNM_OK;
    pnm_set_error(err, PNM_ERR_COLOUR);
    err->field = nearest_name(text);
    size_t n = strlen(text);
    pnm_set_text(err, text, n, n >= sizeof err->text ? TEXT_CUT : TEXT_WHOLE);
    return PNM_ERR_COLOUR;
}

// from_maxval becomes the divisor, so it must not be 0. Equal scales give the colour back
// unchanged. When from_maxval is even a value can fall on a half, which goes up: 1 of 2 on a scale
// to 1 becomes 1.
pixel_triple ppm_scale_color(pixel_triple color, pixval from_maxval, pixval to_maxval) {
    return pixel_triple{rescale(color.first, from_maxval, to_maxval),
                        rescale(color.second, from_maxval, to_maxval),
                        rescale(color.third, from_maxval, to_maxval)};
}

// How many letters must be inserted, deleted, changed or swapped with their
// neighbour to turn `a` into `b`, letter case aside; stops counting at 9.
int pnm_word_distance(const char* a, const char* b) {
    constexpr size_t LONGEST = 24;
    const size_t n = strlen(a), m = strlen(b);
    if (n >= LONGEST || m >= LONGEST) return 9;
    int d[LONGEST + 1][LONGEST + 1];
    for (size_t i = 0; i <= n; ++i) d[i][0] = static_cast<int>(i);
    for (size_t j = 0; j <= m; ++j) d[0][j] = static_cast<int>(j);
    for (size_t i = 1; i <= n; ++i)
        for (size_t j = 1; j <= m; ++j) {
            const int differ = lower(a[i - 1]) != lower(b[j - 1]);
            int best = d[i - 1][j - 1] + differ;
            if (d[i - 1][j] + 1 < best) best = d[i - 1][j] + 1;
            if (d[i][j - 1] + 1 < best) best = d[i][j - 1] + 1;
            if (i > 1 && j > 1 && lower(a[i - 1]) == lower(b[j - 2]) &&
                lower(a[i - 2]) == lower(b[j - 1]) && d[i - 2][j - 2] + 1 < best)
                best = d[i - 2][j - 2] + 1;
            d[i][j] = best;
        }
    return d[n][m] < 9 ? d[n][m] : 9;
}
