// Option words that are accepted, and the settings they leave.
#include <gtest/gtest.h>

#include <cmath>

#include "options.h"
#include "test_support.h"

namespace {

// next holds what parse_options returned: the argv index of the first word it did not take, with
// the program name at 0. It is 1 when no option was given and 3 after "-w 0.5".
struct parsed {
    run_options options;
    int next;
};

parsed parse(std::vector<std::string> words) {
    // The program name must go in before the pointers are gathered, since inserting moves the
    // strings and would leave earlier pointers dangling.
    words.insert(words.begin(), "softrim");
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    // The closing null mirrors the argv that main receives; it is not part of the count passed
    // below.
    argv.push_back(nullptr);
    // The defaults go in first, so a setting no option touches can be compared with
    // default_run_options().
    parsed p{default_run_options(), 0};
    p.next = parse_options(static_cast<int>(words.size()), argv.data(), &p.options);
    return p;
}

TEST(Options, AcceptedCommandLines) {
    const run_options d = default_run_options();
    // Options act in order, later ones overriding earlier ones: "-bfalias" clears both alias
    // flags, yet a "-balias" after it sets balias again. An empty triple means black, which is
    // also what no request leaves. In the last row 50% of 255 is 127.5, expected as 128.
    struct {
        std::vector<std::string> words;
        int next;
        double weight;
        int bonly, fonly, balias, falias;
        pixel_triple fg, bg;
    } cases[] = {
        {{}, 1, d.weight, 0, 0, 0, 0, {}, {}},
        {{"file.pgm"}, 1, d.weight, 0, 0, 0, 0, {}, {}},
        {{"", "-bonly"}, 1, d.weight, 0, 0, 0, 0, {}, {}},  // an empty word is a name
        {{"-w", "0.5"}, 3, 0.5, 0, 0, 0, 0, {}, {}},
        {{"--weight", "0.5"}, 3, 0.5, 0, 0, 0, 0, {}, {}},
        {{"-weigh", "0.25", "x"}, 3, 0.25, 0, 0, 0, 0, {}, {}},
        {{"-weight", "0.5x"}, 3, 0.5, 0, 0, 0, 0, {}, {}},  // the leading number counts
        {{"-weight", " \t0.75"}, 3, 0.75, 0, 0, 0, 0, {}, {}},
        {{"-weight", "1e-300"}, 3, 1e-300, 0, 0, 0, 0, {}, {}},
        {{"-weight", "0x1p-2"}, 3, 0.25, 0, 0, 0, 0, {}, {}},
        {{"-weight", "0.2", "-weight", "0.6"}, 5, 0.6, 0, 0, 0, 0, {}, {}},
        {{"-bo", "-fo"}, 3, d.weight, 1, 1, 0, 0, {}, {}},
        {{"-bonly", "-fonly", "-bonly"}, 4, d.weight, 1, 1, 0, 0, {}, {}},
        {{"-ba", "-fa"}, 3, d.weight, 0, 0, 1, 1, {}, {}},
        {{"-balias", "-bfalias"}, 3, d.weight, 0, 0, 0, 0, {}, {}},
        {{"-falias", "-balias", "-fb"}, 4, d.weight, 0, 0, 0, 0, {}, {}},
        {{"-bfalias", "-balias"}, 3, d.weight, 0, 0, 1, 0, {}, {}},
        {{"-bonly", "-fbalias"}, 3, d.weight, 1, 0, 0, 0, {}, {}},
        {{"-fg", "red", "-bg", "#00ff00"}, 5, d.weight, 0, 0, 0, 0, {255, 0, 0}, {0, 255, 0}},
        {{"-fgcolor", "red", "-fgcolor", "blue"}, 5, d.weight, 0, 0, 0, 0, {0, 0, 255}, {}},
        {{"-fgcolor", "black"}, 3, d.weight, 0, 0, 0, 0, {}, {}},  // the same as no request
        {{"-bonly", "in.pgm", "-fonly"}, 2, d.weight, 1, 0, 0, 0, {}, {}},
        {{"-fg", "rgb(34, 62, 146)", "-bg", "srgb(0%,100%,50%)"},
         5,
         d.weight,
         0,
         0,
         0,
         0,
         {34, 62, 146},
         {0, 255, 128}},
    };
    for (auto& c : cases) {
        std::string line;
        // The brackets keep empty words and blanks visible in a failure trace: {"", "-bonly"}
        // shows as "[] [-bonly] ".
        for (auto& w : c.words) line += "[" + w + "] ";
        SCOPED_TRACE(line);
        parsed p = parse(c.words);
        EXPECT_EQ(p.next, c.next);
        // The comparison is exact on purpose: a tolerance would let 1e-300 pass as zero.
        EXPECT_EQ(p.options.weight, c.weight);
        EXPECT_EQ(p.options.bonly, c.bonly);
        EXPECT_EQ(p.options.fonly, c.fonly);
        EXPECT_EQ(p.options.balias, c.balias);
        EXPECT_EQ(p.options.falias, c.falias);
        EXPECT_EQ(p.options.fg_request, c.fg);
        EXPECT_EQ(p.options.bg_request, c.bg);
    }
}

// A foreground request of black is no request, but the report still has
// to know that one was given.
TEST(Options, ForegroundGivenEvenWhenBlack) {
    // All rows end with a black foreground, so fg_request cannot tell them apart and only fg_given
    // can. In the third row the later "#000" replaces red, and the flag stays 1.
    struct {
        std::vector<std::string> words;
        int given;
    } cases[] = {
        {{}, 0},
        {{"-fg", "black"}, 1},
        {{"-fgcolor", "red", "-fgcolor", "#000"}, 1},
        {{"-bg", "black", "-bg", "red"}, 0},
    };
    for (auto& c : cases) {
        parsed p = parse(c.words);
        EXPECT_EQ(p.options.fg_given, c.given) << c.words.size();
        EXPECT_EQ(p.options.fg_request, (pixel_triple{0, 0, 0})) << "black, or none";
    }
}

// -scale is off unless given, in any spelling down to -sc, and then scales
// both requests to the image's maxval; a request left out stays none.
TEST(Options, ScaleRequests) {
    // Scaled values are sample * maxval / 255, rounded to the nearest: 128 at 65535 gives 32896.
    // At maxval 1, 128 gives 0.502 and so 1, while 127 gives 0.498 and so 0, the same as no
    // request. The first row has no "-scale" and keeps its values even at 65535.
    struct {
        std::vector<std::string> words;
        pixval maxval;
        pixel_triple fg, bg;  // the requests the set-up works with
    } cases[] = {
        {{"-fg", "cornsilk", "-bg", "navy"}, 65535, {255, 248, 220}, {0, 0, 128}},
        {{"-scale", "-fg", "cornsilk", "-bg", "navy"}, 65535, {65535, 63736, 56540}, {0, 0, 32896}},
        {{"-sc", "-fg", "white"}, 1000, {1000, 1000, 1000}, {}},
        {{"--scal", "-bg", "#808080"}, 1, {}, {1, 1, 1}},
        {{"-scale", "-bg", "#7f7f7f"}, 1, {}, {}},
        {{"-scale", "-fg", "rgb(1,2,3)"}, 255, {1, 2, 3}, {}},
        {{"-scale"}, 15, {}, {}},
    };
    for (auto& c : cases) {
        // Reading words[0] means each row needs at least one word, which is why the empty command
        // line is checked after the loop.
        SCOPED_TRACE(c.words[0] + " " + std::to_string(c.maxval));
        parsed p = parse(c.words);
        // All words must have been taken as options; the 1 is the program name.
        EXPECT_EQ(p.next, static_cast<int>(c.words.size()) + 1);
        // Parsing leaves the requests on the 0 to 255 scale, and this second step applies the
        // maxval. It must carry scale and weight over unchanged.
        const run_options r = requests_on_maxval(p.options, c.maxval);
        EXPECT_EQ(r.fg_request, c.fg);
        EXPECT_EQ(r.bg_request, c.bg);
        EXPECT_EQ(r.scale, p.options.scale);
        EXPECT_EQ(r.weight, p.options.weight);
    }
    EXPECT_EQ(parse({}).options.scale, 0);
}

TEST(Options, KeywordMatching) {
    // min counts the leading dash: 2 accepts "-w", while 3 refuses "-b", which "-bonly", "-balias"
    // and "-bfalias" share. A doubled dash counts as one, so "--w" matches with min 2 but "--" is
    // too short.
    struct {
        const char* word;
        const char* keyword;
        int min;
        int match;
    } cases[] = {
        {"-weight", "-weight", 2, 1},   {"-w", "-weight", 2, 1},      {"-", "-weight", 2, 0},
        {"-weightx", "-weight", 2, 0},  {"-Weight", "-weight", 2, 0}, {"-wx", "-weight", 2, 0},
        {"--weight", "-weight", 2, 1},  {"--w", "-weight", 2, 1},     {"--", "-weight", 2, 0},
        {"---weight", "-weight", 2, 0}, {"--0.5", "-weight", 2, 0},   {"-b", "-bonly", 3, 0},
        {"-bo", "-bonly", 3, 1},        {"-bon", "-bfalias", 3, 0},
    };
    // Both sides are reduced to zero or non-zero, so the test does not depend on which non-zero
    // value signals a match.
    for (auto& c : cases)
        EXPECT_EQ(pm_keymatch(c.word, c.keyword, c.min) != 0, c.match != 0)
            << c.word << " " << c.keyword;
}

}  // namespace
