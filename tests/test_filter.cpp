// The working format, the boundary colours, the corner decision and the blend.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <random>

#include "filter.h"
#include "run.h"
#include "test_support.h"

namespace {

// Checks when a pixel is blended with its neighbourhood, how the blend is computed, and how the
// output format and boundary colours are chosen. Many tests pass nine samples to centre_after,
// which builds a 3x3 gray image and lets filter_image call filter_pixel on its one interior pixel;
// the exhaustive decision test calls filter_pixel itself and reads its return value.
// Neighbourhoods are listed row by row, so index 4 is the centre and 1, 3, 5 and 7 are up, left,
// right and down. The tests keep no state between them, and the random ones start from constant
// seeds.
constexpr pixel_triple NONE{0, 0, 0};

// Runs filter_pixel over every interior pixel of a whole image held in
// memory; the border passes through.
std::vector<pixel_triple> filter_image(const std::vector<pixel_triple>& in, int cols, int rows,
                                       const working_values& work, const run_options& options) {
    const blend_weights weights = make_blend_weights(options.weight);
    // Starting from a copy gives the border its input values with no extra code. It also leaves
    // the input untouched, so later pixels still read unfiltered neighbours above and to the left.
    std::vector<pixel_triple> out = in;
    // The bounds are signed, so a side shorter than three gives an empty loop rather than a read
    // outside the image: with cols 2, x starts at 1 and stops at once.
    for (int y = 1; y < rows - 1; ++y)
        for (int x = 1; x < cols - 1; ++x)
            filter_pixel(&in[static_cast<size_t>(y - 1) * cols], &in[static_cast<size_t>(y) * cols],
                         &in[static_cast<size_t>(y + 1) * cols], x,
                         &out[static_cast<size_t>(y) * cols], weights, work, options);
    return out;
}

// The centre of a 3x3 gray neighbourhood after filtering.
uint32_t centre_after(std::vector<uint32_t> samples, const working_values& work,
                      const run_options& options) {
    std::vector<pixel_triple> in;
    for (uint32_t s : samples) in.push_back(gray(s));
    // The caller must supply nine samples. Index 4 is row 1, column 1 (1 * 3 + 1), the only pixel
    // the loops reach, and the third component is the one a gray format blends.
    return filter_image(in, 3, 3, work, options)[4].third;
}

// The foreground is 255 and the background 0, so in neighbourhoods filtered with these values only
// those two samples can form a corner.
working_values gray255() { return {FORMAT_P5, 255, gray(255), gray(0)}; }

// Only the weight changes; the alias and skip flags keep their defaults, so a blend still needs a
// corner of both colours unless the test sets a flag.
run_options with_weight(double w) {
    run_options o = default_run_options();
    o.weight = w;
    return o;
}

TEST(Weights, DefaultWeightIsTheDoubleNearestAThird) {
    const blend_weights w = make_blend_weights(default_run_options().weight);
    // Comparing the bit pattern pins the exact double; a tolerance would let through a
    // neighbouring value that can flip the last bit of a blend.
    EXPECT_EQ(std::bit_cast<uint64_t>(w.w[4]), 0x3FD5555555555555u);
    // One minus the stored third falls halfway between two doubles and rounds to the even one
    // above. Dividing by eight is exact, so the excess survives and the result lands one step
    // above 1/12.
    EXPECT_EQ(w.w[0], std::nextafter(1.0 / 12.0, 1.0)) << "the double just above 1/12";
    for (int i : {0, 1, 2, 3, 5, 6, 7, 8}) EXPECT_EQ(w.w[i], w.w[0]);
}

// The worked examples, where double arithmetic in the stated order decides
// the last bit.
TEST(Blend, WorkedExamples) {
    // These two neighbourhoods have corners of one colour only, so without the matching alias flag
    // the centre would pass through and no arithmetic would be tested.
    run_options balias = with_weight(0.3), falias = with_weight(0.3);
    balias.balias = 1;
    falias.falias = 1;
    // The black centre gives 4 * 255 / 12 = 85, and a white one adds 255 / 3 to reach 170. With
    // weight 0.5 each neighbour counts a sixteenth, so 520 / 16 = 32.5 becomes 33. On paper 139 /
    // 3 + 914 / 12 is also a half, 122.5, but the sum in doubles must end just below it and give
    // 122.
    struct {
        const char* name;
        std::vector<uint32_t> samples;
        run_options options;
        uint32_t expected;
    } cases[] = {
        {"promoted bitmap, black centre",
         {255, 0, 0, 255, 0, 0, 255, 255, 0},
         default_run_options(),
         85},
        {"promoted bitmap, white centre",
         {255, 0, 0, 255, 255, 0, 255, 255, 0},
         default_run_options(),
         170},
        {"halves go up", {10, 0, 0, 255, 0, 0, 0, 255, 0}, with_weight(0.5), 33},
        {"double, not exact", {4, 0, 0, 255, 139, 0, 255, 255, 145}, default_run_options(), 122},
        {"no wider precision, balias", {0, 0, 0, 0, 255, 0, 0, 0, 0}, balias, 77},
        {"no wider precision, falias", {255, 255, 255, 255, 0, 255, 255, 255, 255}, falias, 179},
    };
    // In the balias case the stored 0.3 is slightly under three tenths, so the unrounded product
    // with 255 lies just below 76.5. Rounding to double makes it 76.5 and the result 77, while
    // extra precision kept in between would give 76. The falias case sits on 178.5 in the same
    // way.
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(centre_after(c.samples, gray255(), c.options), c.expected);
    }
}

TEST(Blend, UniformStaysAndResultLiesWithinItsSamples) {
    std::mt19937 rng(11);
    std::uniform_int_distribution<uint32_t> sample(0, 65535);
    // The limits keep the weight strictly between 0 and 1, so the centre and its neighbours both
    // contribute.
    std::uniform_real_distribution<double> weight(1e-9, 1.0 - 1e-9);
    for (int i = 0; i < 20000; ++i) {
        const blend_weights w = make_blend_weights(weight(rng));
        uint32_t s[9];
        const uint32_t v = sample(rng);
        for (uint32_t& x : s) x = v;
        // Nine rounded products may add up to slightly more or less than v, yet the final rounding
        // must return exactly v.
        ASSERT_EQ(blend_sample(s, w), v);
        for (uint32_t& x : s) x = sample(rng);
        const uint32_t b = blend_sample(s, w);
        // A weighted mean cannot leave the range of its inputs. The upper bound matters most near
        // 65535, where one step more would no longer fit a 16-bit sample.
        ASSERT_GE(b, *std::min_element(s, s + 9));
        ASSERT_LE(b, *std::max_element(s, s + 9));
    }
}

TEST(Blend, GrayBlendsTheThirdComponentAndColourEachOnItsOwn) {
    const blend_weights w = make_blend_weights(default_run_options().weight);
    pixel_triple n[9];
    const uint32_t black_centre[9] = {255, 0, 0, 255, 0, 0, 255, 255, 0};    // gives 85
    const uint32_t white_centre[9] = {255, 0, 0, 255, 255, 0, 255, 255, 0};  // gives 170
    // Each component carries a different pattern, so a blend that read the wrong component would
    // give 170 or 7 where 85 is expected.
    for (int i = 0; i < 9; ++i) n[i] = {white_centre[i], 7, black_centre[i]};
    // The gray formats leave the first two components at 0 instead of copying or blending the
    // input's 170 pattern and 7.
    EXPECT_EQ(blend_pixel(n, w, FORMAT_P5), (pixel_triple{0, 0, 85}));
    EXPECT_EQ(blend_pixel(n, w, FORMAT_P2), (pixel_triple{0, 0, 85}));
    EXPECT_EQ(blend_pixel(n, w, FORMAT_P6), (pixel_triple{170, 7, 85}));
    EXPECT_EQ(blend_pixel(n, w, 0x5037), (pixel_triple{170, 7, 85}))
        << "unknown codes blend as colour";
}

// Each row of the decision over the corner tests and the alias flags: what
// the centre does with no alias flag, with -balias, with -falias and with
// both.
TEST(Decision, CornerTestsAndAliasFlags) {
    // Both differ from 0 and 255, so neither can complete a corner by accident.
    const uint32_t O = 100, C = 50;  // a third colour, and the centre
    enum { KEEP, BLEND };
    struct {
        const char* name;
        std::vector<uint32_t> samples;
        int none, balias, falias, both;
    } hoods[] = {
        {"no corner", {O, O, O, O, C, O, O, O, O}, KEEP, KEEP, KEEP, KEEP},
        {"opposite pairs only", {O, 0, O, 255, C, 255, O, 0, O}, KEEP, KEEP, KEEP, KEEP},
        {"diagonals do not count", {0, O, 0, O, C, O, 255, O, 255}, KEEP, KEEP, KEEP, KEEP},
        {"background corner, upper and right",
         {O, 0, O, O, C, 0, O, O, O},
         KEEP,
         BLEND,
         KEEP,
         BLEND},
        {"background corner, lower and left",
         {O, O, O, 0, C, O, O, 0, O},
         KEEP,
         BLEND,
         KEEP,
         BLEND},
        {"foreground corner, right and lower",
         {O, O, O, O, C, 255, O, 255, O},
         KEEP,
         KEEP,
         BLEND,
         BLEND},
        {"foreground corner, left and upper",
         {O, 255, O, 255, C, O, O, O, O},
         KEEP,
         KEEP,
         BLEND,
         BLEND},
        {"both corners", {O, 0, O, 255, C, 0, O, 255, O}, BLEND, BLEND, BLEND, BLEND},
        {"lone foreground pixel: background corner only",
         {0, 0, 0, 0, 255, 0, 0, 0, 0},
         KEEP,
         BLEND,
         KEEP,
         BLEND},
    };
    for (auto& h : hoods) {
        pixel_triple n[9];
        for (int i = 0; i < 9; ++i) n[i] = gray(h.samples[i]);
        // The expected value comes straight from blend_pixel, which takes no flags or boundary
        // colours, so the decision under test has no part in it.
        const uint32_t blended =
            blend_pixel(n, make_blend_weights(default_run_options().weight), FORMAT_P5).third;
        // If the blend happened to equal the centre, keeping and blending would look the same and
        // the row would prove nothing.
        ASSERT_NE(blended, h.samples[4]) << h.name << ": the neighbourhood must show a blend";
        // The first index is balias and the second falias, so decisions[1][0] is the balias
        // column.
        const int decisions[2][2] = {{h.none, h.falias}, {h.balias, h.both}};
        for (int balias : {0, 1})
            for (int falias : {0, 1}) {
                SCOPED_TRACE(testing::Message()
                             << h.name << " balias " << balias << " falias " << falias);
                run_options o = default_run_options();
                o.balias = balias;
                o.falias = falias;
                const int decision = decisions[balias][falias];
                EXPECT_EQ(centre_after(h.samples, gray255(), o),
                          decision == BLEND ? blended : h.samples[4]);
            }
    }
}

TEST(Decision, OnlyFlagsSkipBeforeAnyCornerTest) {
    // Both corners hold for every centre here.
    const std::vector<uint32_t> fg_centre = {9, 0, 9, 255, 255, 0, 9, 255, 9};
    const std::vector<uint32_t> bg_centre = {9, 0, 9, 255, 0, 0, 9, 255, 9};
    const std::vector<uint32_t> other_centre = {9, 0, 9, 255, 77, 0, 9, 255, 9};
    // Blending gives about 130.5, 45.5 and 71.2 for centres 255, 0 and 77, so a changed value is
    // proof of a blend. Here bonly protects the foreground centre and fonly the background one; a
    // third colour blends even with both set.
    struct {
        int bonly, fonly;
        bool fg_changes, bg_changes, other_changes;
    } cases[] = {
        {0, 0, true, true, true},
        {1, 0, false, true, true},
        {0, 1, true, false, true},
        {1, 1, false, false, true},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "bonly " << c.bonly << " fonly " << c.fonly);
        run_options o = default_run_options();
        o.bonly = c.bonly;
        o.fonly = c.fonly;
        EXPECT_EQ(centre_after(fg_centre, gray255(), o) != 255, c.fg_changes);
        EXPECT_EQ(centre_after(bg_centre, gray255(), o) != 0, c.bg_changes);
        EXPECT_EQ(centre_after(other_centre, gray255(), o) != 77, c.other_changes);
    }
}

TEST(Decision, EqualColoursMakeTheAliasFlagsIrrelevant) {
    working_values same = gray255();
    // With one shared colour, a single corner counts as background and foreground at once, so the
    // blend needs no alias flag.
    same.fgcolor = same.bgcolor = gray(40);
    const std::vector<uint32_t> hoods[] = {{1, 40, 1, 2, 3, 40, 1, 2, 1},  // one corner
                                           {1, 40, 1, 40, 3, 2, 1, 2, 1},
                                           {1, 40, 1, 2, 3, 2, 1, 40, 1}};  // opposite pair
    const bool corner[] = {true, true, false};
    for (int i = 0; i < 3; ++i)
        for (int flags = 0; flags < 4; ++flags) {
            run_options o = default_run_options();
            o.balias = flags & 1;
            o.falias = flags >> 1;
            // The eight neighbours add up to 88 in each neighbourhood, so a blend gives 3 / 3 + 88
            // / 12, about 8.3, and cannot be mistaken for the untouched 3.
            EXPECT_EQ(centre_after(hoods[i], same, o) != 3, corner[i]) << i << " " << flags;
        }
}

// The decision over every choice of the centre's and its four direct
// neighbours' colours (background, foreground, a third; and the two colours
// the same) and every set of the four flags, as the corner tests read
// word for word: a corner of K is two adjacent direct neighbours of K.
TEST(Decision, EveryColourOfTheFivePixelsAndEveryFlagSet) {
    const uint32_t third = 7;
    // A background of 255 equals the foreground; the sample 0 then acts as one more unrelated
    // colour.
    for (const uint32_t bg : {0u, 255u}) {
        const working_values work{FORMAT_P5, 255, gray(255), gray(bg)};
        const uint32_t values[] = {0, 255, third};
        for (unsigned flags = 0; flags < 16; ++flags) {
            run_options o = default_run_options();
            o.bonly = flags & 1;
            o.fonly = (flags >> 1) & 1;
            o.balias = (flags >> 2) & 1;
            o.falias = (flags >> 3) & 1;
            for (unsigned c = 0; c < 243; ++c) {
                // The 243 cases are 3 to the fifth, read as base-3 digits with the centre first.
                // For c = 5 the digits are 2, 1, 0, 0, 0: centre 7, up 255, and the rest 0.
                unsigned digits = c;
                uint32_t v[5];  // centre, up, right, down, left
                for (uint32_t& value : v) {
                    value = values[digits % 3];
                    digits /= 3;
                }
                auto corner = [&v](uint32_t k) {
                    return (v[1] == k && v[2] == k) || (v[2] == k && v[3] == k) ||
                           (v[3] == k && v[4] == k) || (v[4] == k && v[1] == k);
                };
                // The skip flags are judged on the centre alone and override any corner. When both
                // colours are 255, either flag keeps a 255 centre.
                const bool kept = (o.bonly && v[0] == 255) || (o.fonly && v[0] == bg);
                const bool bg_corner = corner(bg), fg_corner = corner(255);
                const bool want = !kept && ((bg_corner && o.balias) || (fg_corner && o.falias) ||
                                            (bg_corner && fg_corner));
                // The diagonals stay at the third colour, since they have no say in the decision.
                const pixel_triple prev[3] = {gray(third), gray(v[1]), gray(third)};
                const pixel_triple cur[3] = {gray(v[4]), gray(v[0]), gray(v[2])};
                const pixel_triple next[3] = {gray(third), gray(v[3]), gray(third)};
                pixel_triple out[3] = {};
                // The return value reports the decision itself, so the check holds even where a
                // blend would round to the centre's own value.
                const int got =
                    filter_pixel(prev, cur, next, 1, out, make_blend_weights(o.weight), work, o);
                ASSERT_EQ(got, want ? 1 : 0)
                    << "background " << bg << ", flags " << flags << ", centre " << v[0] << ", up "
                    << v[1] << ", right " << v[2] << ", down " << v[3] << ", left " << v[4];
            }
        }
    }
}

TEST(Filter, NeighboursSeeInputValuesNotBlendedOnes) {
    // Pixels (1, 1) and (2, 1) both sit on a corner of both colours, but
    // (2, 1) does only while its left neighbour is still the 255 that was
    // read: a blended 191 there would leave it unchanged at 0.
    std::vector<pixel_triple> in;
    // The rows are 255 0 0 0, then 255 255 0 0, then 255 255 255 0, which puts the two interior
    // pixels at indexes 5 and 6.
    for (uint32_t v : {255, 0, 0, 0, 255, 255, 0, 0, 255, 255, 255, 0}) in.push_back(gray(v));
    const std::vector<pixel_triple> out = filter_image(in, 4, 3, gray255(), default_run_options());
    // By hand: 255/3 + 5 * 255/12 = 191.25, and 3 * 255/12 = 63.75.
    EXPECT_EQ(out[5].third, 191u);
    EXPECT_EQ(out[6].third, 64u);
}

TEST(Filter, BordersAndNarrowImagesPassThrough) {
    std::mt19937 rng(3);
    // Widths 1 and 2 have no interior at all; width 3 has one interior column, in rows 1 and 2.
    for (int cols : {1, 2, 3}) {
        std::vector<pixel_triple> in;
        for (int i = 0; i < cols * 4; ++i) in.push_back(gray(rng() % 2 ? 255 : 0));
        std::vector<pixel_triple> out = filter_image(in, cols, 4, gray255(), default_run_options());
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < cols; ++x) {
                if (cols == 3 && x == 1 && y != 0 && y != 3) continue;  // the one interior column
                EXPECT_EQ(out[y * cols + x], in[y * cols + x]) << cols << " " << x << " " << y;
            }
    }
}

TEST(WorkingFormat, BitmapsArePromotedOthersKept) {
    struct {
        int format;
        pixval maxval;
        int out_format;
        pixval out_maxval;
    } cases[] = {
        {FORMAT_P1, 1, FORMAT_P2, 255},       {FORMAT_P4, 1, FORMAT_P2, 255},
        {FORMAT_P2, 1, FORMAT_P2, 1},         {FORMAT_P5, 100, FORMAT_P5, 100},
        {FORMAT_P3, 65535, FORMAT_P3, 65535}, {FORMAT_P6, 15, FORMAT_P6, 15},
    };
    for (auto& c : cases) {
        // Neither starting value is an expected result, so an output left unwritten fails the
        // checks.
        int format = 0;
        pixval maxval = 0;
        choose_working_format(c.format, c.maxval, &format, &maxval);
        EXPECT_EQ(format, c.out_format);
        EXPECT_EQ(maxval, c.out_maxval);
        // The run's set-up makes the same choice and says it.
        testing::internal::CaptureStderr();
        // Capture starts only after the direct call to choose_working_format, so the text examined
        // comes from prepare_run alone.
        const run_values v =
            prepare_run(pnm_header{3, 2, c.maxval, c.format}, default_run_options());
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(v.work.out_format, c.out_format);
        EXPECT_EQ(v.work.out_maxval, c.out_maxval);
        // The program's name is handed to the layer by pnm_init, which this
        // test does not call, so only the message after the name counts.
        const size_t name_end = said.find(": ");
        // Adding 2 skips the colon and the space. With no separator the whole output is compared,
        // so unexpected text still fails for formats that should stay silent.
        const std::string text = name_end == std::string::npos ? said : said.substr(name_end + 2);
        EXPECT_EQ(text, format_is_bitmap(c.format) ? "promoting from PBM to PGM\n" : "");
    }
}

TEST(WorkingFormat, BoundaryColours) {
    // An all-zero request counts as none: the foreground then becomes maxval and the background 0.
    // A gray format takes just the first component of a request, so pure blue or green turns into
    // 0, and a request of 255 stays 255 even when maxval is 15.
    struct {
        const char* name;
        pixel_triple fg_request, bg_request;
        int format;
        pixval maxval;
        pixel_triple fg, bg;
    } cases[] = {
        {"gray defaults", NONE, NONE, FORMAT_P5, 100, gray(100), gray(0)},
        {"colour defaults", NONE, NONE, FORMAT_P6, 15, {15, 15, 15}, NONE},
        {"black foreground is no request", NONE, {0, 0, 0}, FORMAT_P6, 255, {255, 255, 255}, NONE},
        {"gray takes the first component", {200, 10, 10}, NONE, FORMAT_P2, 255, gray(200), NONE},
        {"colour takes the request whole",
         {200, 10, 10},
         NONE,
         FORMAT_P3,
         255,
         {200, 10, 10},
         NONE},
        {"blue on gray is black", {0, 0, 255}, NONE, FORMAT_P5, 255, gray(0), NONE},
        {"green background on gray", NONE, {0, 255, 0}, FORMAT_P5, 255, gray(255), gray(0)},
        {"green background on colour",
         NONE,
         {0, 255, 0},
         FORMAT_P6,
         255,
         {255, 255, 255},
         {0, 255, 0}},
        {"requests are not rescaled", {255, 255, 255}, NONE, FORMAT_P5, 15, gray(255), NONE},
        {"white background equals the foreground",
         NONE,
         {255, 255, 255},
         FORMAT_P2,
         255,
         gray(255),
         gray(255)},
        {"unknown code follows colour", NONE, NONE, 0x5037, 7, {7, 7, 7}, NONE},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        pixel_triple fg{}, bg{};
        choose_boundary_colors(c.fg_request, c.bg_request, c.format, c.maxval, &fg, &bg);
        EXPECT_EQ(fg, c.fg);
        EXPECT_EQ(bg, c.bg);
    }
}

}  // namespace
