// Colour texts.
#include <gtest/gtest.h>

#include "test_support.h"

namespace {

// Each text is parsed at its row's maxval and compared exactly, so the table pins the rounding as
// well as the syntax: a component is its share of full scale times maxval, taken to the nearest
// whole number with halves going up. A hex component's full scale follows from its digit count, 15
// for one digit up to 65535 for four, so the 8 in RGB:8/8/8 gives 8 / 15 * 255 = 136.
TEST(Colour, Notations) {
    struct {
        const char* text;
        // The expected components below are on the scale 0..maxval, not 0..255: gray(128) at
        // maxval 1 is 128 / 255 = 0.502, which rounds to 1.
        pixval maxval;
        pixel_triple color;
    } cases[] = {
        {"red", 255, {255, 0, 0}},
        {"RebeccaPurple", 255, {102, 51, 153}},
        {"LIGHTGOLDENRODYELLOW", 255, {250, 250, 210}},
        {"grey", 255, {128, 128, 128}},
        {"black", 255, {0, 0, 0}},
        {"white", 1000, {1000, 1000, 1000}},
        {"#808080", 65535, {32896, 32896, 32896}},
        {"#f00", 255, {255, 0, 0}},
        {"#123", 255, {0x11, 0x22, 0x33}},
        {"#0a0B0c", 255, {10, 11, 12}},
        {"#fff000800", 255, {255, 0, 128}},     // 0x800 / 4095 * 255 = 127.53
        {"#123456789abc", 255, {18, 86, 154}},  // 0x1234 / 65535 * 255 = 18.13
        {"rgb:f/80/fff", 255, {255, 128, 255}},
        {"rgb:1/0/ffff", 255, {17, 0, 255}},
        {"RGB:8/8/8", 255, {136, 136, 136}},
        {"rgbi:1/0.5/0", 255, {255, 128, 0}},    // halves go up
        {"rgbi:.25/1.0/0.", 255, {64, 255, 0}},  // 63.75
        {"rgbi:0.1/0/0", 255, {26, 0, 0}},       // 25.5 in decimal, 25.500000000000004 in double
        // rgbi: components of any length.
        {"rgbi:0.50000000000000000000000000000000000000001/1/0", 255, {128, 255, 0}},
        {"rgbi:0.00000000000000000000000000000000000000000000000000000000000000000000000000001/0/1",
         255,
         {0, 0, 255}},
        // rgb(r, g, b) and srgb(...): 0..255 or percentages, blanks allowed.
        {"rgb(34,62,146)", 255, {34, 62, 146}},
        {"srgb(34,62,146)", 255, {34, 62, 146}},
        {"RGB( 255 , 0 ,\t128 )", 255, {255, 0, 128}},
        {"rgb(100%, 50%, 0%)", 255, {255, 128, 0}},
        {"srgb(12.5%,100%,0.0%)", 255, {32, 255, 0}},  // 31.875
        {"rgb(255,248,220)", 65535, {65535, 63736, 56540}},
        {"rgb(0,1,254)", 1000, {0, 4, 996}},  // 3.92, 996.08
        // CSS's rgb(r g b): blanks alone between the components.
        {"rgb(255 248 220)", 255, {255, 248, 220}},
        {"rgb( 10%\t0 100% )", 255, {26, 0, 255}},  // 25.5 goes up
        {"srgb(1  2 3)", 255, {1, 2, 3}},
        // gray(n) as ImageMagick lists a gray image's colours: 0..255 or a
        // percentage, for all three components.
        {"gray(204)", 255, {204, 204, 204}},
        {"GREY( 0 )", 255, {0, 0, 0}},
        {"gray(30.4997%)", 255, {78, 78, 78}},  // 77.77
        {"grey(100%)", 65535, {65535, 65535, 65535}},
        {"gray(128)", 1, {1, 1, 1}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.text);
        // No row expects 9, 9, 9, so a parse that reports PNM_OK without storing a colour fails
        // here; starting from zeros would let the black rows pass.
        pixel_triple got{9, 9, 9};
        pnm_error err{};
        // ASSERT leaves the whole test at the first text refused, so the rows after it go
        // unchecked in that run; the trace names the text.
        ASSERT_EQ(parse_color(c.text, c.maxval, &got, &err), PNM_OK);
        EXPECT_EQ(got, c.color);
    }
}

// Most of these are near misses of an accepted form. A fraction needs a percent sign, so 1.5 is
// refused where 12.5% is taken; 0255 is refused although its value is in range; commas and blanks
// can't be mixed as separators; and blanks may stand inside the parentheses but not around the
// text.
TEST(Colour, RefusedTexts) {
    const char* cases[] = {"",
                           "#",
                           "#12",
                           "#1234",
                           "#ggg",
                           "#1234567890abcd",
                           "rgb:1/2",
                           "rgb:12345/0/0",
                           "rgb:1/2/3/4",
                           "rgb:/1/1",
                           "rgb:1/2/3/",
                           "rgbi:1.1/0/0",
                           "rgbi:-0/0/0",
                           "rgbi:1e0/0/0",
                           "rgbi:./0/0",
                           "rgbi:0..5/0/0",
                           "notacolour",
                           "red ",
                           " red",
                           "transparent",
                           "rgb(1,2)",
                           "rgb(1,2,3",
                           "rgb(1,2,3) ",
                           "rgb(1,2,3,4)",
                           "rgb(256,0,0)",
                           "rgb(0255,0,0)",
                           "rgb(1.5,0,0)",
                           "rgb(-1,0,0)",
                           "rgb(101%,0,0)",
                           "rgb(,1,2)",
                           "rgb(1 2,3)",
                           "rgb(1,2 3)",
                           "rgb(1 2 3 4)",
                           "rgb(1 2 3 / 1)",
                           "rgb(12 3)",
                           "gray()",
                           "gray(1,2)",
                           "gray(1 2)",
                           "gray(256)",
                           "gray(101%)",
                           "gray(1) ",
                           "gray(1",
                           "grey50",
                           "rgb (1,2,3)",
                           "srgba(1,2,3,1)",
                           "rgb(%,0,0)",
                           "rgb(0x10,0,0)"};
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        pixel_triple got{};
        pnm_error err{};
        // The exact code matters, not just failure. What a refused text leaves in got is not
        // checked.
        EXPECT_EQ(parse_color(text, 255, &got, &err), PNM_ERR_COLOUR);
    }
}

// What -scale does to a request: each component from 0..255 to the image's
// maxval, rounded as the parser rounds, so that a colour scaled names what
// the same text parsed at that maxval names.
TEST(Colour, ScaledFromOneMaxvalToAnother) {
    // The maxvals lie on both sides of 255. At maxval 1, gray (128 / 255 = 0.502) goes to 1 and
    // #7f7f7f (127 / 255 = 0.498) to 0, the two sides of the half.
    struct {
        const char* text;
        pixval maxval;
    } cases[] = {{"cornsilk", 65535}, {"navy", 65535},      {"white", 1},    {"gray", 1},
                 {"#7f7f7f", 1},      {"rgb(1,2,3)", 1000}, {"#808080", 15}, {"#0a0b0c", 511}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.text);
        pixel_triple at_255{}, at_maxval{};
        pnm_error err{};
        // Keep to texts whose components are whole numbers in 0..255: this parse is then exact and
        // only the scaling rounds. #fff000800 would round twice: its 0x800 becomes 128 here and
        // 32896 at 65535, while parsed there directly it is 32776.
        ASSERT_EQ(parse_color(c.text, 255, &at_255, &err), PNM_OK);
        ASSERT_EQ(parse_color(c.text, c.maxval, &at_maxval, &err), PNM_OK);
        EXPECT_EQ(ppm_scale_color(at_255, 255, c.maxval), at_maxval);
    }
}

}  // namespace
