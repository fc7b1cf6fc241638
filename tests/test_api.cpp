// The public interface (include/softrim.h) in-process: every layout and
// way in held to the definition (filter_pixel) and its counts on each
// kernel set, the object's rows and reuse, and every bad call a status.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "filter_internal.h"
#include "softrim.h"
#include "softrim_private.h"

namespace {

// Layouts with two-byte samples, in either byte order. It goes by the layout and not by the
// maxval, so SOFTRIM_GRAY16 at maxval 200 still takes two bytes a sample.
bool wide(softrim_layout l) {
    return l == SOFTRIM_GRAY16 || l == SOFTRIM_RGB16 || l == SOFTRIM_GRAY16BE ||
           l == SOFTRIM_RGB16BE;
}
// Layouts with one sample a pixel. SOFTRIM_BITS belongs here because its pictures keep their
// sample in `third` and its output is compared as gray.
bool gray(softrim_layout l) {
    return l == SOFTRIM_GRAY8 || l == SOFTRIM_GRAY16 || l == SOFTRIM_GRAY16BE || l == SOFTRIM_BITS;
}
// The bytes of a row without padding. Bits must be answered first, since the general formula would
// give them a whole byte a pixel: 17 pixels take (17 + 7) / 8 = 3 bytes as bits, 17 as
// SOFTRIM_GRAY8 and 17 * 3 * 2 = 102 as SOFTRIM_RGB16.
size_t row_bytes(softrim_layout l, int w) {
    if (l == SOFTRIM_BITS) return (static_cast<size_t>(w) + 7) / 8;
    return static_cast<size_t>(w) * (gray(l) ? 1 : 3) * (wide(l) ? 2 : 1);
}

// An image as the definition sees it: rows of triples at its maxval.
struct picture {
    // A gray pixel is held as {0, 0, sample}. Whole triples are compared later, so each maker of a
    // gray triple must leave the first two members 0.
    int w, h;
    // The maxval handed to the filter, which for SOFTRIM_BITS is not the range of the samples:
    // those are 0 and 255 even where this is 1.
    uint32_t maxval;
    std::vector<std::vector<pixel_triple>> rows;
};

// Sample i of a row of a layout.
void put(softrim_layout l, unsigned char* row, size_t i, uint32_t v) {
    // `i` counts samples and not pixels: pixel x of an RGB row starts at sample 3 * x.
    if (!wide(l)) {
        row[i] = static_cast<unsigned char>(v);
    } else if (l == SOFTRIM_GRAY16BE || l == SOFTRIM_RGB16BE) {
        // High byte first whatever the host's order: 4095 (0x0fff) is stored as 0x0f, 0xff.
        row[2 * i] = static_cast<unsigned char>(v >> 8);
        row[2 * i + 1] = static_cast<unsigned char>(v);
    } else {
        // The host's own order. The copy goes through memcpy because strides in these tests can
        // put a row at an odd address, where a uint16_t access would be undefined.
        const uint16_t s = static_cast<uint16_t>(v);
        std::memcpy(row + 2 * i, &s, 2);
    }
}
// The inverse of put, used on output rows. It has no case for packed bits, as a bitmap comes out
// as SOFTRIM_GRAY8.
uint32_t get(softrim_layout l, const unsigned char* row, size_t i) {
    if (!wide(l)) return row[i];
    if (l == SOFTRIM_GRAY16BE || l == SOFTRIM_RGB16BE)
        return uint32_t{row[2 * i]} << 8 | row[2 * i + 1];
    uint16_t s;
    std::memcpy(&s, row + 2 * i, 2);
    return s;
}

// A picture's row in a layout (bits: 1 for a sample 0).
void encode(const picture& p, softrim_layout l, int y, unsigned char* row) {
    const auto& r = p.rows[static_cast<size_t>(y)];
    if (l == SOFTRIM_BITS) {
        // The bits are ORed in below, so the row must start at zero: check_object fills its input
        // buffer with 0x5a beforehand. The unused bits after the last pixel stay 0 too.
        std::memset(row, 0, row_bytes(l, p.w));
        // The leftmost pixel is the highest bit: a sample 0 at x = 10 sets 0x80 >> 2 = 0x20 in
        // byte 1.
        for (int x = 0; x < p.w; ++x)
            if (r[static_cast<size_t>(x)].third == 0)
                row[x / 8] |= static_cast<unsigned char>(0x80u >> (x % 8));
        return;
    }
    for (size_t x = 0; x < static_cast<size_t>(p.w); ++x) {
        if (gray(l)) {
            put(l, row, x, r[x].third);
        } else {
            put(l, row, 3 * x, r[x].first);
            put(l, row, 3 * x + 1, r[x].second);
            put(l, row, 3 * x + 2, r[x].third);
        }
    }
}

// Line art of the two colours with other pixels among them, and some
// noise, at a maxval.
picture make_picture(int w, int h, softrim_layout l, uint32_t maxval, unsigned seed) {
    // A fixed seed lets the cases that differ in way or counting work on the same picture within a
    // run, so a failure can be repeated.
    std::mt19937 rng(seed);
    picture p{w, h, maxval, {}};
    const bool g = gray(l);
    // In gray the first argument alone is used, as the sample in `third`. The caller still draws
    // three random numbers for a noise pixel, because arguments are evaluated before the call.
    auto colour = [&](uint32_t a, uint32_t b, uint32_t c) {
        return g ? pixel_triple{0, 0, a} : pixel_triple{a, b, c};
    };
    for (int y = 0; y < h; ++y) {
        std::vector<pixel_triple> row;
        for (int x = 0; x < w; ++x) {
            // Of the 16 values, 6 give black, 6 give the maxval and 4 give noise, so both pure
            // neighbourhoods and mixed ones come up often.
            const unsigned r = rng() % 16;
            // A bitmap has two values and no noise. They are written as 0 and 255, what its
            // SOFTRIM_GRAY8 output holds, rather than 0 and `maxval`, so the picture can be
            // compared with the output directly.
            if (l == SOFTRIM_BITS) row.push_back(colour(r < 8 ? 0 : 255, 0, 0));
            else if (r < 6) row.push_back(colour(0, 0, 0));
            else if (r < 12) row.push_back(colour(maxval, maxval, maxval));
            else
                row.push_back(
                    colour(rng() % (maxval + 1), rng() % (maxval + 1), rng() % (maxval + 1)));
        }
        // Staircases: runs of one colour that step down each row.
        for (int x = 0; x < w; ++x)
            if ((x + y) % 7 < 3 && l != SOFTRIM_BITS)
                row[static_cast<size_t>(x)] = colour(maxval, maxval, maxval);
        // The staircase has now been laid over the random pixels: row 0 has the maxval at x = 0 to
        // 2 and 7 to 9, row 1 at 6 to 8, row 2 at 5 to 7. The one-pixel shift makes the jagged
        // diagonal edges that the filter looks for.
        p.rows.push_back(row);
    }
    return p;
}

// The definition's output and counts of a picture under a filter's working
// values and settings.
struct expected {
    std::vector<std::vector<pixel_triple>> rows;
    // `kept` here is the number of pixels blended without -bonly and -fonly, and stays 0 when
    // neither is set. It is not yet comparable with the object's count: check_object subtracts
    // `blended` first.
    softrim_counts counts;
};
// Runs filter_pixel over the inner pixels one at a time. The input rows are read from `p` and the
// results go to a separate copy, so a pixel never sees a neighbour that has already been blended.
expected reference(const picture& p, const working_values& work, const run_options& o) {
    // The output starts as a copy of the input. The first and last rows and columns are not
    // visited below and so are expected to come out unchanged.
    expected e{p.rows, {0, 0, 0, 0, 0}};
    const blend_weights weights = make_blend_weights(o.weight);
    // What -bonly and -fonly keep: the pixels blended without them, less
    // those blended with them.
    run_options without = o;
    // The two restrictions are lifted while the other options stay, so the difference between the
    // two passes is due to them alone.
    without.bonly = without.fonly = 0;
    // Takes the pixels written by the counting pass, whose output is not wanted; writing them to
    // `e.rows` would mix unrestricted blends into the expected image.
    std::vector<pixel_triple> scratch(static_cast<size_t>(p.w));
    if (o.bonly || o.fonly)
        for (int y = 1; y + 1 < p.h; ++y)
            for (int x = 1; x + 1 < p.w; ++x)
                e.counts.kept +=
                    static_cast<uint64_t>(filter_pixel(p.rows[static_cast<size_t>(y - 1)].data(),
                                                       p.rows[static_cast<size_t>(y)].data(),
                                                       p.rows[static_cast<size_t>(y + 1)].data(), x,
                                                       scratch.data(), weights, work, without));
    // Starting at 1 and stopping one short leaves nothing to do for fewer than three rows or
    // columns: at 1x2, 2x3 and 3x2 the expected output is the input itself.
    for (int y = 1; y + 1 < p.h; ++y)
        for (int x = 1; x + 1 < p.w; ++x)
            e.counts.blended += static_cast<uint64_t>(filter_pixel(
                p.rows[static_cast<size_t>(y - 1)].data(), p.rows[static_cast<size_t>(y)].data(),
                p.rows[static_cast<size_t>(y + 1)].data(), x, e.rows[static_cast<size_t>(y)].data(),
                weights, work, o));
    // Counted over the input and over its border as well, not over the filtered rows, where
    // blending may already have changed a pure pixel.
    for (const auto& r : p.rows)
        for (const pixel_triple& px : r) {
            ++e.counts.pixels;
            e.counts.foreground += px == work.fgcolor;
            e.counts.background += px == work.bgcolor;
        }
    return e;
}

// What a filter object was made with, as the definition takes it.
void working_of(const softrim_filter* f, softrim_layout l, const softrim_settings& s,
                working_values* work, run_options* o) {
    uint32_t fg[3], bg[3], maxval;
    softrim_layout out;
    // The colours and maxval are read back from the object, so the reference follows whatever the
    // object resolved. Whether it resolved them rightly is the matter of the ColourRules test.
    // ASSERT_EQ returns from the function it stands in, which is why this one is void and answers
    // through pointers.
    ASSERT_EQ(softrim_describe(f, &out, &maxval, fg, bg, nullptr), SOFTRIM_OK);
    const bool g = gray(l);
    work->out_format = g ? FORMAT_P5 : FORMAT_P6;
    work->out_maxval = maxval;
    // A gray object's sample is taken from element 0 but must go into `third`, where the gray
    // pictures hold theirs; otherwise no pixel would equal the colour.
    work->fgcolor = g ? pixel_triple{0, 0, fg[0]} : pixel_triple{fg[0], fg[1], fg[2]};
    work->bgcolor = g ? pixel_triple{0, 0, bg[0]} : pixel_triple{bg[0], bg[1], bg[2]};
    *o = default_run_options();
    // `count` is not carried over, as reference counts whether or not the object does. A setting
    // that changes which pixels are blended has to be copied here, or the two sides would filter
    // under different rules.
    o->weight = s.weight;
    o->bonly = s.bonly;
    o->fonly = s.fonly;
    o->balias = s.balias;
    o->falias = s.falias;
}

// How the rows go in.
enum way { ONE_COPIED, ONE_KEPT, BLOCKS_FOLLOWING, BLOCKS_COPIED };

// A picture through a filter object (made once, used for `images`
// images): each output row compared with the definition's, with bytes
// after every output row that must stay as they were.
void check_object(const picture& p, softrim_layout l, const softrim_settings& s, way how,
                  int kernels, int images, const std::string& what) {
    softrim_filter* f = nullptr;
    ASSERT_EQ(softrim_new_on_kernels(&f, p.w, l, p.maxval, &s, kernels), SOFTRIM_OK) << what;
    working_values work{};
    run_options o{};
    // This needs the object to exist already, since it asks the object for its resolved colours.
    working_of(f, l, s, &work, &o);
    const expected e = reference(p, work, o);
    const softrim_layout out_layout = l == SOFTRIM_BITS ? SOFTRIM_GRAY8 : l;
    const size_t in_row = row_bytes(l, p.w), out_row = row_bytes(out_layout, p.w);
    // Input rows lie directly one after another, so the bytes after a row are the next row and
    // just the last one needs the extra slack. Each output row is followed by three guard bytes;
    // with two-byte samples this odd stride also puts every second row at an odd address.
    const size_t in_stride = in_row, out_stride = out_row + 3;
    // The input with the slack after it that SOFTRIM_ROW_SLACK_OK promises.
    std::vector<unsigned char> in(in_stride * static_cast<size_t>(p.h) + SOFTRIM_ROW_SLACK, 0x5a);
    for (int y = 0; y < p.h; ++y) encode(p, l, y, in.data() + static_cast<size_t>(y) * in_stride);
    // With two images the same picture goes through again after softrim_reset, and has to give the
    // same rows and the same counts.
    for (int image = 0; image < images; ++image) {
        if (image > 0) {
            ASSERT_EQ(softrim_reset(f), SOFTRIM_OK);
        }
        // A new buffer for each image, so that rows left by the first cannot pass for output of
        // the second. The fill value is what the guard bytes are checked against at the end.
        std::vector<unsigned char> out(out_stride * static_cast<size_t>(p.h), 0xa5);
        // Whole blocks copied; rows that follow the rows before them a
        // few at a time, so that those lie before them.
        const int step = how == BLOCKS_COPIED      ? softrim_block_rows(f)
                         : how == BLOCKS_FOLLOWING ? std::min(3, softrim_block_rows(f))
                                                   : 1;
        // The kept flags are truthful here because `in` is neither changed nor freed while the
        // object is in use. With 0 nothing is promised about the row after the call, nor about
        // bytes beyond it.
        const int flags = how == ONE_COPIED || how == BLOCKS_COPIED ? 0
                          : how == ONE_KEPT
                              ? SOFTRIM_ROW_KEPT | SOFTRIM_ROW_SLACK_OK
                              : SOFTRIM_ROW_KEPT | SOFTRIM_ROW_SLACK_OK | SOFTRIM_ROWS_FOLLOW;
        // `y` counts rows pushed and `written` rows pulled. The output lags behind, since a row
        // cannot be filtered before the row below it is known. Each turn pushes at most once and
        // then pulls, because a push is refused while an output row waits.
        int y = 0, written = 0;
        while (written < p.h) {
            if (y < p.h) {
                // The last push is cut to the rows that remain: with a step of 3 and 5 rows, the
                // pushes are 3 and 2.
                const int n = std::min(step, p.h - y);
                ASSERT_EQ(softrim_push_rows(f, in.data() + static_cast<size_t>(y) * in_stride, n,
                                            static_cast<ptrdiff_t>(in_stride), flags),
                          SOFTRIM_OK)
                    << what << " row " << y;
                y += n;
                // The end is declared right after the last push and before pulling on. The last
                // row has no row below it, so the object has to be told that none will come.
                if (y == p.h) {
                    ASSERT_EQ(softrim_end(f), SOFTRIM_OK) << what;
                }
            }
            int got = 0;
            // When rows go in singly, even rows are taken with softrim_pull and odd ones with
            // softrim_pull_into, so both ways out are mixed on one object and must share its
            // position in the image.
            if (step == 1 && written % 2 == 0) {
                const void* row = nullptr;
                ASSERT_EQ(softrim_pull(f, &row), SOFTRIM_OK) << what;
                // A null row together with SOFTRIM_OK means that none is ready yet, as happens
                // after the first push; it is not an error.
                if (row) {
                    std::memcpy(out.data() + static_cast<size_t>(written) * out_stride, row,
                                out_row);
                    got = 1;
                }
            } else {
                // May deliver several rows at once, up to the number still missing, and reports
                // how many in `got`.
                ASSERT_EQ(
                    softrim_pull_into(f, out.data() + static_cast<size_t>(written) * out_stride,
                                      p.h - written, static_cast<ptrdiff_t>(out_stride), &got),
                    SOFTRIM_OK)
                    << what;
            }
            // No row is fine while there is input left to push. After the last push it would make
            // this loop run forever, so it fails the test instead.
            if (got == 0) {
                ASSERT_LT(y, p.h) << what << ": no row after the end";
            }
            written += got;
        }
        // Starts as a non-null pointer, so the check below passes only if the call itself stores
        // null.
        const void* none = &out;
        ASSERT_EQ(softrim_pull(f, &none), SOFTRIM_OK);
        EXPECT_EQ(none, nullptr) << what << ": a row after the last";
        for (int yy = 0; yy < p.h; ++yy) {
            const unsigned char* row = out.data() + static_cast<size_t>(yy) * out_stride;
            for (size_t x = 0; x < static_cast<size_t>(p.w); ++x) {
                const pixel_triple& want = e.rows[static_cast<size_t>(yy)][x];
                const pixel_triple got =
                    gray(out_layout)
                        ? pixel_triple{0, 0, get(out_layout, row, x)}
                        : pixel_triple{get(out_layout, row, 3 * x), get(out_layout, row, 3 * x + 1),
                                       get(out_layout, row, 3 * x + 2)};
                ASSERT_EQ(got, want) << what << " image " << image << " at " << x << "," << yy;
            }
            // The guard bytes must still hold the fill value; a kernel that stores whole vectors
            // past the end of a row shows up here.
            for (size_t i = out_row; i < out_stride; ++i)
                ASSERT_EQ(row[i], 0xa5) << what << ": written past row " << yy;
        }
        // The expected counts are those of a single image, so on the second pass this also shows
        // that softrim_reset set the counters back to zero.
        if (s.count) {
            softrim_counts c;
            ASSERT_EQ(softrim_counts_get(f, &c), SOFTRIM_OK);
            EXPECT_EQ(c.pixels, e.counts.pixels) << what;
            EXPECT_EQ(c.foreground, e.counts.foreground) << what;
            EXPECT_EQ(c.background, e.counts.background) << what;
            EXPECT_EQ(c.blended, e.counts.blended) << what;
            // The pixels that the restriction held back: if 10 would blend without it and 4 do
            // with it, 6 are kept. Without a restriction the expected `kept` is 0, and subtracting
            // `blended` from it would wrap around, as the counts are unsigned.
            EXPECT_EQ(c.kept, e.counts.kept - (o.bonly || o.fonly ? e.counts.blended : 0)) << what;
        }
    }
    softrim_free(f);
}

// The parameter is the kernel set that a test forces through softrim_new_on_kernels, so each set
// is tested even where the library would choose another.
class ApiKernels : public ::testing::TestWithParam<int> {
   protected:
    void SetUp() override {
        // kernels_available returns a mask in which a set's constant is its bit number. Skipping
        // in SetUp keeps the test body from running, so an absent set is reported as skipped and
        // not as passed.
        if (!(kernels_available() & (1 << GetParam()))) GTEST_SKIP() << "not on this processor";
    }
};

// Every layout, each way in, with and without counting, under the
// defaults and under flags and colours of their own; sizes from two rows
// and one pixel up to wide rows, narrow ones filtered in blocks.
TEST_P(ApiKernels, EveryLayoutAndWayAsTheDefinition) {
    // Besides full-range maxvals there are odd ones such as 7, 100 and 1000, and two-byte layouts
    // whose maxval would fit in one byte (200 and 255).
    const struct {
        softrim_layout layout;
        uint32_t maxval;
    } layouts[] = {{SOFTRIM_GRAY8, 255},  {SOFTRIM_GRAY8, 100},     {SOFTRIM_RGB8, 255},
                   {SOFTRIM_RGB8, 7},     {SOFTRIM_GRAY16, 65535},  {SOFTRIM_GRAY16, 1000},
                   {SOFTRIM_RGB16, 300},  {SOFTRIM_GRAY16BE, 4095}, {SOFTRIM_RGB16BE, 65535},
                   {SOFTRIM_GRAY16, 200}, {SOFTRIM_RGB16BE, 255},   {SOFTRIM_BITS, 1}};
    // The first three sizes have no inner pixel and must come out unchanged; 17x9 is the first
    // with something to filter.
    const struct {
        int w, h;
    } sizes[] = {{1, 2}, {2, 3}, {3, 2}, {17, 9}, {40, 30}, {300, 5}, {700, 4}};
    for (const auto& lay : layouts)
        for (const auto& sz : sizes)
            for (int count = 0; count < 2; ++count)
                for (way how : {ONE_COPIED, ONE_KEPT, BLOCKS_FOLLOWING, BLOCKS_COPIED}) {
                    softrim_settings s;
                    softrim_settings_init(&s);
                    s.count = count;
                    // The seed depends on the size alone (40x30 gives 40 * 31 + 30 = 1270), so for
                    // a given layout and maxval all four ways, counted or not, get the same
                    // picture.
                    const picture p = make_picture(sz.w, sz.h, lay.layout, lay.maxval,
                                                   static_cast<unsigned>(sz.w * 31 + sz.h));
                    const std::string what = "layout " + std::to_string(lay.layout) + " maxval " +
                                             std::to_string(lay.maxval) + " " +
                                             std::to_string(sz.w) + "x" + std::to_string(sz.h) +
                                             " count " + std::to_string(count) + " way " +
                                             std::to_string(how);
                    check_object(p, lay.layout, s, how, GetParam(), 2, what);
                    // Bitmaps are run under the defaults alone; the settings below are for the
                    // other layouts.
                    if (lay.layout == SOFTRIM_BITS) continue;
                    s.balias = 1;
                    s.bonly = 1;
                    s.weight = 0.3;
                    // These are the same working colours as the defaults, maxval on 0, but given
                    // as literal samples, so they take the other path through the colour rules.
                    s.fg = softrim_color{
                        SOFTRIM_COLOR_SAMPLES, nullptr, {lay.maxval, lay.maxval, lay.maxval}};
                    s.bg = softrim_color{SOFTRIM_COLOR_SAMPLES, nullptr, {0, 0, 0}};
                    check_object(p, lay.layout, s, how, GetParam(), 1, what + " balias bonly");
                }
}

// The rows of a two-row image are neither filtered nor pulled through the
// row filter's scan: both are counted all the same.
TEST_P(ApiKernels, TwoRowImageCounted) {
    // Counted, and not: the rows are looked at for what the image held
    // either way, a bitmap's kept packed when not counted.
    for (softrim_layout l : {SOFTRIM_GRAY8, SOFTRIM_RGB8, SOFTRIM_GRAY16BE, SOFTRIM_BITS})
        for (int count = 0; count < 2; ++count) {
            softrim_settings s;
            softrim_settings_init(&s);
            s.count = count;
            // With two rows the reference blends nothing: the output must equal the input, while
            // the pixel and colour counts must still cover all 8000 pixels.
            const picture p = make_picture(4000, 2, l, 255, 7);
            check_object(
                p, l, s, ONE_KEPT, GetParam(), 2,
                "two rows, layout " + std::to_string(l) + " count " + std::to_string(count));
        }
}

// The list is fixed and does not ask the processor; SetUp skips what it lacks. The names become
// part of the test names, so they must differ from one another and hold no spaces or dashes.
INSTANTIATE_TEST_SUITE_P(Sets, ApiKernels,
                         ::testing::Values(KERNELS_SCALAR, KERNELS_SSE2, KERNELS_AVX2),
                         [](const ::testing::TestParamInfo<int>& i) {
                             return std::string(i.param == KERNELS_SCALAR ? "scalar"
                                                : i.param == KERNELS_SSE2 ? "sse2"
                                                                          : "avx2");
                         });

// The whole image in memory against the object, on the program's layouts
// and strides that are not a row.
TEST(Api, WholeImageAsTheObject) {
    for (softrim_layout l : {SOFTRIM_GRAY8, SOFTRIM_RGB8, SOFTRIM_RGB16, SOFTRIM_BITS}) {
        for (int w : {5, 300}) {
            const int h = 6;
            const picture p = make_picture(w, h, l, 255, 3);
            const softrim_layout ol = l == SOFTRIM_BITS ? SOFTRIM_GRAY8 : l;
            // Padding of one byte on input and two on output, so that using the row length in
            // place of the stride would shift each row after the first.
            const size_t is = row_bytes(l, w) + 1, os = row_bytes(ol, w) + 2;
            std::vector<unsigned char> in(is * h), out(os * h, 0), again(os * h, 0);
            for (int y = 0; y < h; ++y) encode(p, l, y, in.data() + static_cast<size_t>(y) * is);
            softrim_settings s;
            softrim_settings_init(&s);
            softrim_image a{w, h, l, 255, static_cast<ptrdiff_t>(is), in.data()};
            // The output's layout and maxval are deliberately left wrong (gray and 0), to show
            // that the call fills them in from the input.
            softrim_image b{w, h, SOFTRIM_GRAY8, 0, static_cast<ptrdiff_t>(os), out.data()};
            // The settings leave counting off, as they come from softrim_settings_init; passing a
            // place for the counts is enough to get them here.
            softrim_counts c{};
            unsigned warnings = 0;
            ASSERT_EQ(softrim_image_filter(&a, &b, &s, &c, &warnings), SOFTRIM_OK);
            EXPECT_EQ(b.layout, ol);
            EXPECT_EQ(b.maxval, 255u);
            // Of the four layouts, the bitmap is the one expected to raise a warning.
            EXPECT_EQ(warnings != 0, l == SOFTRIM_BITS);
            working_values work{};
            run_options o{};
            // This object filters nothing. It is made with the same settings just to read the
            // resolved colours, which working_of copies out before it is freed.
            softrim_filter* f = nullptr;
            ASSERT_EQ(softrim_new(&f, w, l, 255, &s), SOFTRIM_OK);
            working_of(f, l, s, &work, &o);
            softrim_free(f);
            const expected e = reference(p, work, o);
            EXPECT_EQ(c.blended, e.counts.blended);
            EXPECT_EQ(c.foreground, e.counts.foreground);
            for (int y = 0; y < h; ++y)
                for (size_t x = 0; x < static_cast<size_t>(w); ++x) {
                    const unsigned char* row = out.data() + static_cast<size_t>(y) * os;
                    const pixel_triple got =
                        gray(ol) ? pixel_triple{0, 0, get(ol, row, x)}
                                 : pixel_triple{get(ol, row, 3 * x), get(ol, row, 3 * x + 1),
                                                get(ol, row, 3 * x + 2)};
                    ASSERT_EQ(got, e.rows[static_cast<size_t>(y)][x]) << l << " " << w;
                }
        }
    }
}

// The colours' rules: DEFAULT, TEXT (black as typed is the default white;
// gray takes the red; scaled when asked) and SAMPLES (literal), with the
// warnings each raises.
TEST(Api, ColourRules) {
    const struct {
        // For a gray layout, samples may be given as {7, 0, 0} or {7, 7, 7}, both meaning 7; {7,
        // 7, 0} is neither form and is refused. A sample above the maxval, such as 10 at maxval 9,
        // is refused too.
        softrim_color c;
        // Foreground or background. It decides the default, which is the maxval for the foreground
        // and 0 for the background, and whether black text is replaced: "black" becomes 200 at
        // maxval 200 as the foreground, while "#000" stays 0 as the background.
        bool fg;
        softrim_layout layout;
        uint32_t maxval;
        // Whether text colours are scaled from 255 to the maxval. "#808080" at maxval 1000 becomes
        // 128 * 1000 / 255 = 501.96, rounded to 502; unscaled it stays 128 and raises a warning.
        // "#010101" at maxval 100 rounds from 0.39 down to 0.
        int scale;
        softrim_status status;
        pixel_triple working;
        unsigned warnings;
    } cases[] = {
        // clang-format off
        {{SOFTRIM_COLOR_DEFAULT, nullptr, {}}, true, SOFTRIM_RGB8, 255, 0, SOFTRIM_OK, {255, 255, 255}, 0},
        {{SOFTRIM_COLOR_DEFAULT, nullptr, {}}, true, SOFTRIM_GRAY16, 1000, 0, SOFTRIM_OK, {0, 0, 1000}, 0},
        {{SOFTRIM_COLOR_DEFAULT, nullptr, {}}, false, SOFTRIM_RGB8, 255, 0, SOFTRIM_OK, {0, 0, 0}, 0},
        {{SOFTRIM_COLOR_DEFAULT, nullptr, {}}, true, SOFTRIM_BITS, 1, 0, SOFTRIM_OK, {0, 0, 255}, 0},
        {{SOFTRIM_COLOR_TEXT, "black", {}}, true, SOFTRIM_RGB8, 200, 0, SOFTRIM_OK, {200, 200, 200},
         SOFTRIM_WARN_FG_BLACK},
        {{SOFTRIM_COLOR_TEXT, "#000", {}}, false, SOFTRIM_RGB8, 255, 0, SOFTRIM_OK, {0, 0, 0}, 0},
        {{SOFTRIM_COLOR_TEXT, "red", {}}, true, SOFTRIM_GRAY8, 255, 0, SOFTRIM_OK, {0, 0, 255},
         SOFTRIM_WARN_FG_RED_ONLY},
        {{SOFTRIM_COLOR_TEXT, "#808080", {}}, false, SOFTRIM_GRAY16, 1000, 0, SOFTRIM_OK, {0, 0, 128},
         SOFTRIM_WARN_UNSCALED},
        {{SOFTRIM_COLOR_TEXT, "#808080", {}}, false, SOFTRIM_GRAY16, 1000, 1, SOFTRIM_OK, {0, 0, 502}, 0},
        // Black once scaled is black: only black as typed is the default.
        {{SOFTRIM_COLOR_TEXT, "#010101", {}}, true, SOFTRIM_GRAY8, 100, 1, SOFTRIM_OK, {0, 0, 0}, 0},
        {{SOFTRIM_COLOR_TEXT, "rgb:ff/0/80", {}}, true, SOFTRIM_RGB16, 65535, 1, SOFTRIM_OK,
         {65535, 0, 32896}, 0},
        {{SOFTRIM_COLOR_TEXT, "no such colour", {}}, true, SOFTRIM_RGB8, 255, 0, SOFTRIM_ERR_COLOR_TEXT, {}, 0},
        {{SOFTRIM_COLOR_TEXT, nullptr, {}}, true, SOFTRIM_RGB8, 255, 0, SOFTRIM_ERR_NULL, {}, 0},
        // Samples are literal: black is black, even for the foreground.
        {{SOFTRIM_COLOR_SAMPLES, nullptr, {0, 0, 0}}, true, SOFTRIM_RGB8, 255, 0, SOFTRIM_OK, {0, 0, 0}, 0},
        {{SOFTRIM_COLOR_SAMPLES, nullptr, {7, 0, 0}}, true, SOFTRIM_GRAY8, 9, 1, SOFTRIM_OK, {0, 0, 7}, 0},
        {{SOFTRIM_COLOR_SAMPLES, nullptr, {7, 7, 7}}, true, SOFTRIM_GRAY8, 9, 0, SOFTRIM_OK, {0, 0, 7}, 0},
        {{SOFTRIM_COLOR_SAMPLES, nullptr, {7, 7, 0}}, true, SOFTRIM_GRAY8, 9, 0, SOFTRIM_ERR_COLOR_SAMPLES, {}, 0},
        {{SOFTRIM_COLOR_SAMPLES, nullptr, {1, 2, 10}}, true, SOFTRIM_RGB8, 9, 0, SOFTRIM_ERR_COLOR_SAMPLES, {}, 0},
        {{static_cast<softrim_color_kind>(3), nullptr, {}}, true, SOFTRIM_RGB8, 255, 0, SOFTRIM_ERR_COLOR_KIND, {}, 0},
        // clang-format on
    };
    int i = 0;
    for (const auto& c : cases) {
        // No case expects {9, 9, 9}, so a call that reports success without storing a colour is
        // noticed.
        pixel_triple working{9, 9, 9};
        unsigned warnings = 0;
        EXPECT_EQ(
            softrim_resolve_color(c.c, c.fg, c.layout, c.maxval, c.scale, &working, &warnings),
            c.status)
            << "case " << i;
        // After a failure neither the colour nor the warnings are compared; the rows for failing
        // cases leave them empty.
        if (c.status == SOFTRIM_OK) {
            EXPECT_EQ(working, c.working) << "case " << i;
            EXPECT_EQ(warnings, c.warnings) << "case " << i;
        }
        ++i;
    }
}

// Every bad call gives a status and never a crash, and a failed object
// stays failed until it is reset.
TEST(Api, BadCallsEachGetAStatus) {
    softrim_settings s;
    softrim_settings_init(&s);
    unsigned char row[64 + SOFTRIM_ROW_SLACK] = {};
    softrim_filter* f = nullptr;
    // Making an object.
    const struct {
        int width;
        // Kept as an int so that the table can hold 0, which is no layout, and cast at the call.
        int layout;
        uint32_t maxval;
        softrim_status status;
    } makes[] = {{0, SOFTRIM_GRAY8, 255, SOFTRIM_ERR_WIDTH},
                 {-3, SOFTRIM_GRAY8, 255, SOFTRIM_ERR_WIDTH},
                 {4, 0, 255, SOFTRIM_ERR_LAYOUT},
                 {4, 0, 1, SOFTRIM_ERR_LAYOUT},
                 {4, SOFTRIM_GRAY8, 0, SOFTRIM_ERR_MAXVAL},
                 {4, SOFTRIM_GRAY8, 256, SOFTRIM_ERR_MAXVAL},
                 {4, SOFTRIM_GRAY16, 65536, SOFTRIM_ERR_MAXVAL},
                 {4, SOFTRIM_RGB16BE, 0, SOFTRIM_ERR_MAXVAL},
                 {4, SOFTRIM_BITS, 0, SOFTRIM_OK}};
    for (const auto& m : makes) {
        // A non-null value that is never followed: it shows that a failed softrim_new sets the
        // pointer to null instead of leaving it as it was.
        f = reinterpret_cast<softrim_filter*>(row);
        const softrim_status st =
            softrim_new(&f, m.width, static_cast<softrim_layout>(m.layout), m.maxval, &s);
        EXPECT_EQ(st, m.status) << m.width << " " << m.layout << " " << m.maxval;
        if (st != SOFTRIM_OK) {
            EXPECT_EQ(f, nullptr);
        }
        // Runs after failures as well, where `f` is null and freeing it does nothing.
        softrim_free(f);
    }
    EXPECT_EQ(softrim_new(nullptr, 4, SOFTRIM_GRAY8, 255, &s), SOFTRIM_ERR_NULL);
    softrim_settings bad = s;
    bad.weight = 1.0;
    EXPECT_EQ(softrim_new(&f, 4, SOFTRIM_GRAY8, 255, &bad), SOFTRIM_ERR_WEIGHT);
    // A NaN. It compares false with everything, so a check that merely looks for values below or
    // above the limits would let it through.
    bad.weight = 0.0 / 0.0;
    EXPECT_EQ(softrim_new(&f, 4, SOFTRIM_GRAY8, 255, &bad), SOFTRIM_ERR_WEIGHT);
    bad = s;
    // The size field must match the struct as the library knows it; softrim_settings_init stores
    // the right one.
    bad.size = sizeof bad - 8;
    EXPECT_EQ(softrim_new(&f, 4, SOFTRIM_GRAY8, 255, &bad), SOFTRIM_ERR_SETTINGS);
    bad = s;
    // Two hex digits cannot be divided among three samples, unlike "#000" or "#808080".
    bad.fg = softrim_color{SOFTRIM_COLOR_TEXT, "#12", {}};
    EXPECT_EQ(softrim_new(&f, 4, SOFTRIM_GRAY8, 255, &bad), SOFTRIM_ERR_COLOR_TEXT);
    EXPECT_EQ(softrim_new(&f, 4, SOFTRIM_GRAY8, 255, nullptr), SOFTRIM_OK);  // the defaults
    softrim_free(f);

    // Calls on an object, in turn: each sequence starts from a fresh image.
    using call = softrim_status (*)(softrim_filter*, unsigned char*);
    // These lambdas must not capture anything, since just such a lambda converts to the plain
    // function pointer that `call` is.
    const auto push = [](softrim_filter* o, unsigned char* r) { return softrim_push(o, r, 0); };
    const auto pull = [](softrim_filter* o, unsigned char*) {
        const void* out;
        return softrim_pull(o, &out);
    };
    const auto end = [](softrim_filter* o, unsigned char*) { return softrim_end(o); };
    // The usual order that the sequences break: the first push yields no row, the second makes one
    // ready, and a third is refused until that row is pulled. After an error each further call
    // returns SOFTRIM_ERR_FAILED until a reset.
    const struct {
        const char* what;
        // `want` must be as long as this, because the loop below indexes both with the same
        // number.
        std::vector<call> calls;
        std::vector<softrim_status> want;  // each call's
    } sequences[] = {
        {"a null row",
         {[](softrim_filter* o, unsigned char*) { return softrim_push(o, nullptr, 0); }},
         {SOFTRIM_ERR_NULL}},
        {"pull before any push", {pull}, {SOFTRIM_OK}},
        {"end before any row", {end}, {SOFTRIM_ERR_ORDER}},
        {"end after one row", {push, end}, {SOFTRIM_OK, SOFTRIM_ERR_ONE_ROW}},
        {"a row pushed while one waits",
         {push, push, push},
         {SOFTRIM_OK, SOFTRIM_OK, SOFTRIM_ERR_ORDER}},
        {"a row pushed after the end",
         {push, push, pull, end, push},
         {SOFTRIM_OK, SOFTRIM_OK, SOFTRIM_OK, SOFTRIM_OK, SOFTRIM_ERR_ORDER}},
        {"end twice",
         {push, push, pull, end, end},
         {SOFTRIM_OK, SOFTRIM_OK, SOFTRIM_OK, SOFTRIM_OK, SOFTRIM_ERR_ORDER}},
        {"a sample above the maxval",
         {[](softrim_filter* o, unsigned char* r) {
             // One above the object's maxval of 100. The row is shared by all sequences, so the
             // loop clears it again before each one.
             r[2] = 101;
             return softrim_push(o, r, 0);
         }},
         {SOFTRIM_ERR_SAMPLE}},
        {"calls after a failure",
         {end, push, pull, end},
         {SOFTRIM_ERR_ORDER, SOFTRIM_ERR_FAILED, SOFTRIM_ERR_FAILED, SOFTRIM_ERR_FAILED}},
        {"no rows pushed at once",
         {[](softrim_filter* o, unsigned char* r) { return softrim_push_rows(o, r, 0, 4, 0); }},
         {SOFTRIM_ERR_ROWS}},
        {"more rows at once than a block",
         {[](softrim_filter* o, unsigned char* r) { return softrim_push_rows(o, r, 2, 300, 0); }},
         {SOFTRIM_ERR_ROWS}},
        {"pulled into a null row",
         {push, push,
          [](softrim_filter* o, unsigned char*) {
              int got;
              return softrim_pull_into(o, nullptr, 1, 0, &got);
          }},
         {SOFTRIM_OK, SOFTRIM_OK, SOFTRIM_ERR_NULL}},
        {"counts of an object that does not count",
         {[](softrim_filter* o, unsigned char*) {
             softrim_counts c;
             return softrim_counts_get(o, &c);
         }},
         {SOFTRIM_ERR_ORDER}},
    };
    // Wide enough to be filtered row by row; maxval 100 so samples are checked.
    ASSERT_EQ(softrim_new(&f, 300, SOFTRIM_GRAY8, 100, &s), SOFTRIM_OK);
    // The sequences rely on this: with larger blocks a third push might not be refused, and two
    // rows at once would not be too many.
    ASSERT_EQ(softrim_block_rows(f), 1);
    std::vector<unsigned char> r300(300 + SOFTRIM_ROW_SLACK, 0);
    for (const auto& q : sequences) {
        // Needed before each sequence, as most of them leave the object failed or in the middle of
        // an image.
        ASSERT_EQ(softrim_reset(f), SOFTRIM_OK);
        std::fill(r300.begin(), r300.end(), 0);
        for (size_t i = 0; i < q.calls.size(); ++i)
            EXPECT_EQ(q.calls[i](f, r300.data()), q.want[i]) << q.what << ", call " << i;
    }
    // A reset clears the failure: the object filters the next image.
    ASSERT_EQ(softrim_reset(f), SOFTRIM_OK);
    std::fill(r300.begin(), r300.end(), 0);
    EXPECT_EQ(softrim_push(f, r300.data(), 0), SOFTRIM_OK);
    EXPECT_EQ(softrim_push(f, r300.data(), 0), SOFTRIM_OK);
    softrim_free(f);
    // Null objects.
    const void* out = nullptr;
    int got = 0;
    softrim_counts c;
    EXPECT_EQ(softrim_push(nullptr, row, 0), SOFTRIM_ERR_NULL);
    EXPECT_EQ(softrim_pull(nullptr, &out), SOFTRIM_ERR_NULL);
    EXPECT_EQ(softrim_pull_into(nullptr, row, 1, 0, &got), SOFTRIM_ERR_NULL);
    EXPECT_EQ(softrim_end(nullptr), SOFTRIM_ERR_NULL);
    EXPECT_EQ(softrim_reset(nullptr), SOFTRIM_ERR_NULL);
    EXPECT_EQ(softrim_counts_get(nullptr, &c), SOFTRIM_ERR_NULL);
    EXPECT_EQ(softrim_describe(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
              SOFTRIM_ERR_NULL);
    softrim_free(nullptr);

    // The whole image: each fault of its description.
    unsigned char a[64] = {}, b[64] = {};
    // Each entry departs from a valid 4x4 image in one respect. A stride of 3 is shorter than the
    // row; an output at a + 8 lies inside the 16 bytes of the input; and with a stride of
    // PTRDIFF_MAX / 2, four rows span more than a ptrdiff_t can hold.
    const struct {
        softrim_image in, out;
        softrim_status status;
    } images[] = {
        {{4, 4, SOFTRIM_GRAY8, 255, 4, nullptr},
         {4, 4, SOFTRIM_GRAY8, 255, 4, b},
         SOFTRIM_ERR_NULL},
        {{0, 4, SOFTRIM_GRAY8, 255, 4, a}, {4, 4, SOFTRIM_GRAY8, 255, 4, b}, SOFTRIM_ERR_WIDTH},
        {{4, 0, SOFTRIM_GRAY8, 255, 4, a}, {4, 4, SOFTRIM_GRAY8, 255, 4, b}, SOFTRIM_ERR_HEIGHT},
        {{4, 1, SOFTRIM_GRAY8, 255, 4, a}, {4, 4, SOFTRIM_GRAY8, 255, 4, b}, SOFTRIM_ERR_ONE_ROW},
        {{4, 4, SOFTRIM_GRAY8, 255, 3, a}, {4, 4, SOFTRIM_GRAY8, 255, 4, b}, SOFTRIM_ERR_STRIDE},
        {{4, 4, SOFTRIM_GRAY8, 255, 4, a}, {4, 4, SOFTRIM_GRAY8, 255, 3, b}, SOFTRIM_ERR_STRIDE},
        {{4, 4, SOFTRIM_GRAY8, 255, -4, a}, {4, 4, SOFTRIM_GRAY8, 255, 4, b}, SOFTRIM_ERR_STRIDE},
        {{4, 4, SOFTRIM_GRAY8, 0, 4, a}, {4, 4, SOFTRIM_GRAY8, 255, 4, b}, SOFTRIM_ERR_MAXVAL},
        {{4, 4, SOFTRIM_GRAY16, 65536, 8, a}, {4, 4, SOFTRIM_GRAY8, 255, 8, b}, SOFTRIM_ERR_MAXVAL},
        {{4, 4, static_cast<softrim_layout>(0), 255, 4, a},
         {4, 4, SOFTRIM_GRAY8, 255, 4, b},
         SOFTRIM_ERR_LAYOUT},
        {{4, 4, SOFTRIM_GRAY8, 255, 4, a}, {4, 4, SOFTRIM_GRAY8, 255, 4, a + 8}, SOFTRIM_ERR_ORDER},
        {{4, 4, SOFTRIM_GRAY8, 255, PTRDIFF_MAX / 2, a},
         {4, 4, SOFTRIM_GRAY8, 255, 4, b},
         SOFTRIM_ERR_SIZE},
        {{4, 4, SOFTRIM_GRAY8, 9, 4, a}, {4, 4, SOFTRIM_GRAY8, 255, 4, b}, SOFTRIM_OK},
    };
    for (const auto& im : images) {
        // A copy, because the call writes the layout and maxval into the output's description and
        // the table is const.
        softrim_image out_image = im.out;
        EXPECT_EQ(softrim_image_filter(&im.in, &out_image, &s, nullptr, nullptr), im.status)
            << im.in.width << "x" << im.in.height << " stride " << im.in.stride;
    }
    // Row 1, column 1 of the 4x4 image, one above its maxval of 9. It is set after the loop, since
    // the last entry there needs samples within 9 to succeed.
    a[5] = 10;
    softrim_image in_image{4, 4, SOFTRIM_GRAY8, 9, 4, a}, out_image{4, 4, SOFTRIM_GRAY8, 9, 4, b};
    EXPECT_EQ(softrim_image_filter(&in_image, &out_image, &s, nullptr, nullptr),
              SOFTRIM_ERR_SAMPLE);
    EXPECT_EQ(softrim_image_filter(nullptr, &out_image, &s, nullptr, nullptr), SOFTRIM_ERR_NULL);
}

// Every status and warning has a text of its own.
TEST(Api, TextsOfEveryStatusAndWarning) {
    // Shared by both loops, so a warning may not have the text of a status either.
    std::vector<std::string> seen;
    // Walks the statuses by number, which needs them to be consecutive. A status added after
    // SOFTRIM_ERR_ROWS is not covered until this bound is moved.
    for (int st = SOFTRIM_OK; st <= SOFTRIM_ERR_ROWS; ++st) {
        const std::string t = softrim_strerror(static_cast<softrim_status>(st));
        EXPECT_NE(t, "unknown status") << st;
        EXPECT_EQ(std::count(seen.begin(), seen.end(), t), 0) << t;
        seen.push_back(t);
    }
    EXPECT_STREQ(softrim_strerror(static_cast<softrim_status>(31)), "unknown status");
    // Warnings are single bits that can be combined, so the loop doubles: 1, 2, 4 and on up to
    // SOFTRIM_WARN_MAXVAL_ONE.
    for (unsigned w = 1; w <= SOFTRIM_WARN_MAXVAL_ONE; w <<= 1) {
        const std::string t = softrim_warning_text(w);
        EXPECT_NE(t, "unknown warning") << w;
        EXPECT_EQ(std::count(seen.begin(), seen.end(), t), 0) << t;
        seen.push_back(t);
    }
    // 3 is two warnings together, and the function takes one bit at a time.
    EXPECT_STREQ(softrim_warning_text(3), "unknown warning");
    // The version the library was built as must be the one in the header this test was compiled
    // with.
    EXPECT_STREQ(softrim_version(), SOFTRIM_VERSION_STRING);
}

}  // namespace

namespace {

// After softrim_reset an image comes out as on an object of its own, what
// the image before it left (rows found pure, keys, counts) forgotten: a
// staircase of the two colours, then the same with other values in its
// first row, narrow (blocks) and wide (row by row), on each kernel set.
TEST_P(ApiKernels, ResetForgetsTheImageBefore) {
    for (int cols : {40, 300}) {
        const int rows = 30;
        std::vector<unsigned char> a(static_cast<size_t>(cols * rows) + SOFTRIM_ROW_SLACK), b;
        // Bands 11 pixels wide in a period of 23, moving two pixels left with each row: row 0 is
        // white at x = 0 to 10, row 1 at 0 to 8 and 21 to 31.
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < cols; ++x)
                a[static_cast<size_t>(y * cols + x)] = (x + 2 * y) % 23 < 11 ? 255 : 0;
        b = a;
        // Changes x = 1, 4, 7 and so on in the first row alone. The remaining rows equal those of
        // `a`, so anything remembered about the old first row would be wrong for this one and show
        // in the output.
        for (int x = 1; x < cols; x += 3) b[static_cast<size_t>(x)] = 128;
        softrim_settings s;
        softrim_settings_init(&s);
        for (int count = 0; count < 2; ++count) {
            s.count = count;
            // Returns a value, so it can use EXPECT but not ASSERT, which needs a void function.
            auto run = [&](softrim_filter* f, const std::vector<unsigned char>& in) {
                std::vector<unsigned char> out(static_cast<size_t>(cols * rows));
                softrim_counts c{};
                // The step adds what the pull of the same turn delivered, which may be no row
                // after an early push or several at once from a block.
                for (int y = 0, got = 0, done = 0; done < rows; done += got) {
                    if (y < rows) {
                        EXPECT_EQ(softrim_push(f, in.data() + y * cols,
                                               SOFTRIM_ROW_KEPT | SOFTRIM_ROW_SLACK_OK),
                                  SOFTRIM_OK);
                        if (++y == rows) {
                            EXPECT_EQ(softrim_end(f), SOFTRIM_OK);
                        }
                    }
                    EXPECT_EQ(
                        softrim_pull_into(f, out.data() + done * cols, rows - done, cols, &got),
                        SOFTRIM_OK);
                }
                if (count) {
                    EXPECT_EQ(softrim_counts_get(f, &c), SOFTRIM_OK);
                }
                // Appending the bytes of the counts lets one vector comparison cover pixels and
                // counts together. When nothing is counted, `c` stays zero on both sides.
                out.insert(out.end(), reinterpret_cast<unsigned char*>(&c),
                           reinterpret_cast<unsigned char*>(&c) + sizeof c);
                return out;
            };
            softrim_filter *reused = nullptr, *fresh = nullptr;
            ASSERT_EQ(softrim_new_on_kernels(&reused, cols, SOFTRIM_GRAY8, 255, &s, GetParam()),
                      SOFTRIM_OK);
            ASSERT_EQ(softrim_new_on_kernels(&fresh, cols, SOFTRIM_GRAY8, 255, &s, GetParam()),
                      SOFTRIM_OK);
            // The output is dropped: this run is there to leave the state of another image in the
            // object.
            run(reused, a);
            ASSERT_EQ(softrim_reset(reused), SOFTRIM_OK);
            // The fresh object has never seen `a`, so a difference can come only from what the
            // reset left behind.
            EXPECT_EQ(run(reused, b), run(fresh, b)) << cols << " count " << count;
            softrim_free(reused);
            softrim_free(fresh);
        }
    }
}

}  // namespace
