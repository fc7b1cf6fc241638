// filter_row works on compact rows with vector compares and blends only the
// pixels its corner test picks; here it must give, pixel for pixel, what the
// plain definition gives on the same rows widened to pixel_triples: the
// first and last pixel copied and filter_pixel for every other column. The
// row filter's tests run once for each kernel set the processor runs
// (scalar, SSE2, AVX2; the test names end in the set's name), and the file
// is built twice (fastpath.cmake), so that the SSE2-only build's kernels
// are held to it as that build has them. The raw
// gray reader and writer, which have vector loops too, must give what one
// byte a sample means, and the plain writer what the format's rules give
// written a character at a time.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "byte_sink.h"
#include "filter.h"
#include "filter_internal.h"
#include "imageio/simd.h"
#include "layer_support.h"
#include "run.h"

namespace {

using wide_row = std::vector<pixel_triple>;

// An image kind: the working format and maxval its rows are filtered at,
// and for two-byte samples whether the rows are in the file's order (as
// the program has them) or the machine's.
struct image_kind {
    const char* name;
    int format;
    pixval maxval;
    int file_order;
};

constexpr image_kind kinds[] = {
    {"gray 8-bit", FORMAT_P5, 255, 0},
    {"gray 8-bit, maxval 100", FORMAT_P2, 100, 0},
    {"gray 16-bit", FORMAT_P5, 65535, 0},
    {"gray 16-bit, maxval 1000", FORMAT_P5, 1000, 0},
    {"colour 8-bit", FORMAT_P6, 255, 0},
    {"colour 16-bit", FORMAT_P3, 65535, 0},
    {"colour 8-bit, maxval 1", FORMAT_P6, 1, 0},
    {"gray 16-bit, maxval 257", FORMAT_P5, 257, 0},
    {"colour 16-bit, maxval 256", FORMAT_P6, 256, 0},
    {"gray 16-bit, file order", FORMAT_P5, 65535, 1},
    {"gray 16-bit, maxval 256, file order", FORMAT_P5, 256, 1},
    {"gray 16-bit, maxval 257, file order", FORMAT_P2, 257, 1},
    {"gray 16-bit, maxval 1000, file order", FORMAT_P5, 1000, 1},
    {"colour 16-bit, file order", FORMAT_P6, 65535, 1},
    {"colour 16-bit, maxval 256, file order", FORMAT_P3, 256, 1},
    {"colour 16-bit, maxval 257, file order", FORMAT_P6, 257, 1},
    {"colour 16-bit, maxval 1000, file order", FORMAT_P6, 1000, 1},
};

// The working values of a kind, the colours still to be chosen.
working_values work_of(const image_kind& k) {
    working_values w{k.format, k.maxval, {}, {}};
    w.file_order = k.file_order;
    return w;
}

// The compact layout of the working values' rows, as the run's calls name
// it to the layer (PNM_FILE_ORDER for rows in the file's order).
int layout_of(const working_values& w) { return row_format(w.out_format, w); }

// A compact row in memory with room for loads past its end, as the
// program's rows have; in the file's order when the working values say so.
struct compact_row {
    std::vector<uint8_t> bytes;
    compact_row(const wide_row& r, const working_values& w) : bytes(r.size() * 6 + 64, 0xA5) {
        pnm_row_from_triples(r.data(), static_cast<int>(r.size()), layout_of(w), w.out_maxval,
                             bytes.data());
    }
};

struct row_case {
    wide_row prev, cur, next;
    working_values work;
    run_options options;
};

wide_row reference_row(const row_case& c) {
    const int cols = static_cast<int>(c.cur.size());
    const blend_weights weights = make_blend_weights(c.options.weight);
    wide_row out = c.cur;
    for (int x = 1; x < cols - 1; ++x)
        filter_pixel(c.prev.data(), c.cur.data(), c.next.data(), x, out.data(), weights, c.work,
                     c.options);
    return out;
}

// The kernel set the tests of the row filter run on, one after the other
// each set this processor runs (kernels_available); the set the test's
// plans and filters are made on (-1 outside them: the widest) and the
// name it is reported under.
int tested_kernels = -1;
const char* const kernel_names[] = {"scalar", "sse2", "avx2"};

class FastPath : public testing::TestWithParam<int> {
   protected:
    void SetUp() override {
        tested_kernels = GetParam();
        std::printf("row filter kernels: %s\n", kernel_names[tested_kernels]);
    }
    void TearDown() override { tested_kernels = -1; }
};

std::vector<int> runnable_kernels() {
    std::vector<int> sets;
    for (int set : {KERNELS_SCALAR, KERNELS_SSE2, KERNELS_AVX2})
        if (kernels_available() & (1 << set)) sets.push_back(set);
    return sets;
}

// A row filter, checked: every kernel and table it was given passed its
// checks, and it runs the kernel set it was told to.
row_filter* checked_filter(const working_values& work, const run_options& options, int cols) {
    row_filter* f = make_row_filter(work, options, cols, tested_kernels);
    if (!f) {
        ADD_FAILURE() << "no row filter";
        return nullptr;
    }
    const row_plan& plan = row_filter_plan(f);
    EXPECT_EQ(plan.checks_failed, 0);
    if (tested_kernels >= 0) {
        EXPECT_EQ(plan.kernels, tested_kernels);
    }
    return f;
}

// filter_row on the compact rows, widened back; sets `counts` when given.
wide_row fast_row(const row_case& c, pixel_counts* counts = nullptr) {
    const int cols = static_cast<int>(c.cur.size());
    row_filter* f = checked_filter(c.work, c.options, cols);
    if (!f) return {};
    start_image(f, counts != nullptr);
    const compact_row p(c.prev, c.work), r(c.cur, c.work), n(c.next, c.work);
    std::vector<uint8_t> out(r.bytes.size(), 0x3C);
    filter_row(f, p.bytes.data(), r.bytes.data(), n.bytes.data(), out.data());
    if (counts) *counts = row_filter_counts(f);
    free_row_filter(f);
    wide_row got(c.cur.size());
    pnm_row_to_triples(out.data(), cols, layout_of(c.work), c.work.out_maxval, got.data());
    return got;
}

void expect_same_row(const row_case& c, const std::string& what) {
    const wide_row want = reference_row(c), got = fast_row(c);
    for (size_t x = 0; x < want.size(); ++x) {
        if (got[x] == want[x]) continue;
        ADD_FAILURE() << what << ", width " << want.size() << ", column " << x << ", format "
                      << std::hex << c.work.out_format << std::dec << " maxval "
                      << c.work.out_maxval << (c.work.file_order ? " in file order" : "")
                      << ", b/f only " << c.options.bonly << c.options.fonly << " b/f alias "
                      << c.options.balias << c.options.falias << ": got (" << got[x].first << ", "
                      << got[x].second << ", " << got[x].third << "), want (" << want[x].first
                      << ", " << want[x].second << ", " << want[x].third << ")";
        return;
    }
}

pixel_triple pixel_of(const image_kind& k, uint32_t a, uint32_t b, uint32_t c) {
    return format_is_gray(k.format)
               ? pixel_triple{0, 0, c % (k.maxval + 1)}
               : pixel_triple{a % (k.maxval + 1), b % (k.maxval + 1), c % (k.maxval + 1)};
}

// A colour with the two bytes of each component turned, where the result
// is within the maxval (a component that would not be is kept).
pixel_triple bytes_turned(const pixel_triple& p, pixval maxval) {
    auto turn = [maxval](uint32_t v) {
        const uint32_t t = (v & 0xFF) << 8 | (v >> 8 & 0xFF);
        return v <= 0xFFFF && t <= maxval ? t : v;
    };
    return pixel_triple{turn(p.first), turn(p.second), turn(p.third)};
}

// The scenes rows come from: runs of a few colours (line art and colours
// one component away from a boundary colour), dense noise of the two
// colours, a smooth field with grain in which no pixel is either colour,
// bands of line art rows between rows of that field, and dense noise of
// which every third row has one pixel in eight of a third colour (blends
// that no table holds, at every few pixels, next to rows of the two colours
// alone).
enum scene { LINE_ART, DENSE, PHOTO, BANDS, SPECKLED, SCENES };
const char* const scene_names[] = {"line art", "dense noise", "photo-like", "bands",
                                   "speckled noise"};

wide_row make_row(std::mt19937& rng, scene s, const image_kind& k, const working_values& w,
                  int cols, int y) {
    if (s == BANDS) s = y % 5 < 2 ? PHOTO : LINE_ART;
    wide_row r;
    const pixel_triple& fg = w.fgcolor;
    pixel_triple near = w.bgcolor;  // a third colour one component off the background
    (format_is_gray(k.format) ? near.third : near.second) ^= 1;
    // Traps of a wrong turn of two-byte samples: the background off in its
    // last component's high byte alone, and the foreground with its bytes
    // turned (each where the maxval allows).
    pixel_triple high_near = w.bgcolor;
    if ((high_near.third ^ 0x100) <= k.maxval) high_near.third ^= 0x100;
    const pixel_triple turned = bytes_turned(fg, k.maxval);
    while (static_cast<int>(r.size()) < cols) {
        if (s == DENSE || s == SPECKLED) {
            r.push_back(s == SPECKLED && y % 3 == 2 && rng() % 8 == 0 ? near
                        : rng() % 2                                   ? fg
                                                                      : w.bgcolor);
        } else if (s == PHOTO) {
            // Kept strictly between the two colours' gray levels.
            const uint32_t level =
                1 + static_cast<uint32_t>((static_cast<int>(r.size()) + 3 * y) % 50) + rng() % 4;
            r.push_back(pixel_of(k, level + 7, level + 3, level));
        } else {
            const pixel_triple palette[] = {
                fg,        w.bgcolor, w.bgcolor, near, pixel_of(k, rng(), rng(), rng()),
                high_near, turned};
            // One-byte rows keep the palette they had; the traps are for two.
            const unsigned colours = k.maxval > 255 ? 7 : 5;
            const pixel_triple p = palette[rng() % colours];
            for (int n = 1 + static_cast<int>(rng() % (rng() % 2 ? 3 : 40));
                 n > 0 && static_cast<int>(r.size()) < cols; --n)
                r.push_back(p);
        }
    }
    return r;
}

// The defaults with the four flags from bits 0 .. 3: -bonly, -fonly,
// -balias, -falias.
run_options options_of_flags(unsigned flags) {
    run_options o = default_run_options();
    o.bonly = flags & 1;
    o.fonly = (flags >> 1) & 1;
    o.balias = (flags >> 2) & 1;
    o.falias = (flags >> 3) & 1;
    return o;
}

run_options random_options(std::mt19937& rng) {
    const double weights[] = {1.0 / 3.0, 0.001, 0.5, 0.999, 0.27};
    const double weight = weights[rng() % 5];  // drawn before the flags
    run_options o = options_of_flags(rng());
    o.weight = weight;
    return o;
}

// Boundary colours: the defaults on the kind, now and then a random pair or
// the same colour twice; on two-byte samples also a pair whose colours are
// each other with their bytes turned, and a pair that differs in one
// high byte alone (the defaults, 0 and the maxval, look the same turned).
working_values random_work(std::mt19937& rng, const image_kind& k) {
    working_values w = work_of(k);
    const pixel_triple none{0, 0, 0};
    choose_boundary_colors(none, none, k.format, k.maxval, &w.fgcolor, &w.bgcolor);
    const unsigned pick = rng() % 6;
    if (pick == 0) w.fgcolor = pixel_of(k, rng(), rng(), rng());
    if (pick == 1) w.bgcolor = pixel_of(k, rng(), rng(), rng());
    if (pick == 2) w.fgcolor = w.bgcolor;
    if (k.maxval > 255 && pick == 3) {
        w.fgcolor = pixel_of(k, 0x0102, 0x0201, 0x0103);
        w.bgcolor = bytes_turned(w.fgcolor, k.maxval);
    }
    if (k.maxval > 255 && pick == 4) {
        w.bgcolor = pixel_of(k, 0x0005, 0x0006, 0x0007);
        w.fgcolor = w.bgcolor;
        w.fgcolor.third |= 0x100;
    }
    return w;
}

// Widths around the vector steps (16 and 32 pixels, loads one pixel either
// side) and some wide rows.
std::vector<int> widths() {
    std::vector<int> w;
    for (int i = 1; i <= 70; ++i) w.push_back(i);
    for (int i : {95, 96, 97, 98, 99, 127, 128, 129, 130, 131, 161, 1000, 2049}) w.push_back(i);
    return w;
}

TEST_P(FastPath, EveryKindSceneAndOptionSetAtEveryWidth) {
    std::mt19937 rng(7);
    for (const image_kind& k : kinds)
        for (int s = 0; s < SCENES; ++s)
            for (int cols : widths())
                for (int trial = 0; trial < 3; ++trial) {
                    row_case c;
                    c.work = random_work(rng, k);
                    c.options = random_options(rng);
                    c.prev = make_row(rng, static_cast<scene>(s), k, c.work, cols, 0);
                    c.cur = make_row(rng, static_cast<scene>(s), k, c.work, cols, 1);
                    c.next = make_row(rng, static_cast<scene>(s), k, c.work, cols, 2);
                    expect_same_row(c, std::string(k.name) + ", " + scene_names[s]);
                }
}

// A pixel for the key makers: one of the two colours (that fit the maxval)
// or a random one, half the time with one byte of one sample changed
// (where the maxval allows).
pixel_triple near_colour(std::mt19937& rng, const image_kind& k, const working_values& w) {
    const unsigned pick = rng() % 3;
    pixel_triple p = pick == 0   ? w.bgcolor
                     : pick == 1 ? w.fgcolor
                                 : pixel_of(k, rng(), rng(), rng());
    // A colour no sample holds is no pixel's.
    if (p.first > k.maxval || p.second > k.maxval || p.third > k.maxval)
        p = pixel_of(k, rng(), rng(), rng());
    if (rng() % 2) {
        pixval* samples[3] = {&p.first, &p.second, &p.third};
        pixval& v = *samples[format_is_gray(k.format) ? 2 : rng() % 3];
        const pixval changed = v ^ (k.maxval > 255 && rng() % 2 ? 0x100u : 1u << (rng() % 8));
        if (changed <= k.maxval) v = changed;
    }
    return p;
}

// The key makers (plan.keys, and plan.keys_copy where the plan has one)
// give each pixel its classes as the definition compares it: equal to the
// background, to the foreground, to both or to neither; keys_copy copies
// the other row's pixels, and only those. Every kind, the colour choices of
// random_work and a background that no sample can hold, every width up to
// 70 and some wide ones; rows that are their own keys have no key maker.
TEST_P(FastPath, KeyMakersGiveEachPixelItsClasses) {
    std::mt19937 rng(12);
    for (const image_kind& k : kinds)
        for (int choice = 0; choice < 8; ++choice) {
            working_values w = random_work(rng, k);
            if (choice == 7) w.bgcolor.third = k.maxval > 255 ? 0x10000 : 0x100;
            const row_plan plan = make_row_plan(w, random_options(rng), tested_kernels);
            if (plan.keys_are_samples) continue;
            ASSERT_EQ(plan.kernels, tested_kernels) << k.name;
            for (int cols : widths()) {
                const std::string where = std::string(k.name) + ", choice " +
                                          std::to_string(choice) + ", width " +
                                          std::to_string(cols);
                wide_row row(static_cast<size_t>(cols)), other(row.size());
                for (pixel_triple& p : row) p = near_colour(rng, k, w);
                for (pixel_triple& p : other) p = near_colour(rng, k, w);
                const compact_row bytes(row, w), other_bytes(other, w);
                std::vector<uint8_t> want(row.size());
                for (size_t x = 0; x < row.size(); ++x)
                    want[x] = static_cast<uint8_t>((row[x] == w.bgcolor ? CLASS_BACKGROUND : 0u) |
                                                   (row[x] == w.fgcolor ? CLASS_FOREGROUND : 0u));
                std::vector<uint8_t> keys(row.size() + 64, 0x5a);
                plan.keys(bytes.bytes.data(), cols, plan, keys.data());
                EXPECT_EQ(std::vector<uint8_t>(keys.begin(), keys.begin() + cols), want) << where;
                EXPECT_EQ(keys[row.size()], 0x5a) << where;
                if (!plan.keys_copy) continue;
                const size_t row_bytes = row.size() * static_cast<size_t>(plan.channels) *
                                         static_cast<size_t>(plan.sample_bytes);
                std::vector<uint8_t> copied(row_bytes + 64, 0x5a);
                std::fill(keys.begin(), keys.end(), 0x5a);
                plan.keys_copy(bytes.bytes.data(), cols, plan, keys.data(),
                               other_bytes.bytes.data(), copied.data());
                EXPECT_EQ(std::vector<uint8_t>(keys.begin(), keys.begin() + cols), want) << where;
                const auto copy_end = copied.begin() + static_cast<ptrdiff_t>(row_bytes);
                EXPECT_TRUE(std::equal(copied.begin(), copy_end, other_bytes.bytes.begin()))
                    << where;
                EXPECT_EQ(*copy_end, 0x5a) << where;
            }
        }
}

// A promoted bitmap: gray bytes 0 and 255, white the foreground.
TEST_P(FastPath, PromotedBitmapRows) {
    std::mt19937 rng(8);
    int format = 0;
    pixval maxval = 0;
    testing::internal::CaptureStderr();
    choose_working_format(FORMAT_P4, 1, &format, &maxval);
    testing::internal::GetCapturedStderr();
    for (int cols : widths())
        for (int trial = 0; trial < 8; ++trial) {
            row_case c;
            c.work = {format, maxval, {}, {}};
            c.options = random_options(rng);
            choose_boundary_colors({0, 0, 0}, {0, 0, 0}, format, maxval, &c.work.fgcolor,
                                   &c.work.bgcolor);
            for (wide_row* r : {&c.prev, &c.cur, &c.next})
                for (int x = 0; x < cols; ++x)
                    r->push_back(pixel_triple{0, 0, rng() % 3 ? 255u : 0u});
            expect_same_row(c, "promoted bitmap");
        }
}

// A promoted bitmap's working values, with its default colours.
working_values bitmap_work() {
    working_values w{};
    testing::internal::CaptureStderr();
    choose_working_format(FORMAT_P4, 1, &w.out_format, &w.out_maxval);
    testing::internal::GetCapturedStderr();
    choose_boundary_colors({0, 0, 0}, {0, 0, 0}, w.out_format, w.out_maxval, &w.fgcolor,
                           &w.bgcolor);
    return w;
}

// A bitmap row as the file packs it (a bit 1 for black, sample 0), its
// last byte's padding bits and the bytes after it random, as a file's and
// a read buffer's may be.
std::vector<uint8_t> packed_row(const wide_row& r, std::mt19937& rng) {
    const size_t bytes = (r.size() + 7) / 8;
    std::vector<uint8_t> b(bytes + 64);
    for (uint8_t& v : b) v = static_cast<uint8_t>(rng());
    for (size_t x = 0; x < r.size(); ++x) {
        const uint8_t bit = static_cast<uint8_t>(0x80u >> (x % 8));
        b[x / 8] = static_cast<uint8_t>(r[x].third == 0 ? b[x / 8] | bit : b[x / 8] & ~bit);
    }
    return b;
}

// Bitmap rows of a scene: runs of one colour (line art: black `black` in
// 16 of the runs, at most `run` long), or each pixel black one time in
// `black` out of 16 (noise).
wide_row bitmap_row(std::mt19937& rng, int cols, bool runs, unsigned black, unsigned run) {
    wide_row r;
    while (static_cast<int>(r.size()) < cols) {
        const pixel_triple p{0, 0, rng() % 16 < black ? 0u : 255u};
        for (unsigned n = runs ? 1 + rng() % run : 1; n > 0 && static_cast<int>(r.size()) < cols;
             --n)
            r.push_back(p);
    }
    return r;
}

// filter_bit_row and unpack_bit_row on packed rows give what filter_pixel
// and the row reader give on the rows unpacked, and write nothing past the
// row: under the default colours and the two swapped, several weights, on
// line art, noise and rows of one colour, at widths around the 64-pixel
// words, the 256-pixel vectors and the 4096-pixel runs of noted words.
TEST_P(FastPath, PackedBitmapRowsAsTheDefinition) {
    struct scene_case {
        const char* name;
        bool runs;
        unsigned black, run;
    };
    const scene_case scenes[] = {{"line art", true, 8, 40}, {"short runs", true, 8, 3},
                                 {"noise", false, 8, 1},    {"mostly black", false, 15, 1},
                                 {"white", false, 0, 1},    {"black", false, 16, 1}};
    std::vector<int> cols_list = widths();
    for (int cols : {255, 256, 257, 300, 319, 320, 321, 4095, 4096, 4097, 4159, 4160, 8300})
        cols_list.push_back(cols);
    std::mt19937 rng(11);
    for (const bool swapped : {false, true})
        for (const double weight : {1.0 / 3.0, 0.001, 0.7, 0.999})
            for (const scene_case& sc : scenes)
                for (int cols : cols_list) {
                    row_case c;
                    c.work = bitmap_work();
                    if (swapped) std::swap(c.work.fgcolor, c.work.bgcolor);
                    c.options = default_run_options();
                    c.options.weight = weight;
                    c.prev = bitmap_row(rng, cols, sc.runs, sc.black, sc.run);
                    c.cur = bitmap_row(rng, cols, sc.runs, sc.black, sc.run);
                    c.next = bitmap_row(rng, cols, sc.runs, sc.black, sc.run);
                    // Line art's rows are mostly the row above again.
                    if (sc.runs && rng() % 2) c.next = c.cur;
                    const std::vector<uint8_t> p = packed_row(c.prev, rng),
                                               k = packed_row(c.cur, rng),
                                               n = packed_row(c.next, rng);
                    row_filter* f = checked_filter(c.work, c.options, cols);
                    ASSERT_NE(f, nullptr);
                    const std::string what = std::string(sc.name) + ", width " +
                                             std::to_string(cols) + ", weight " +
                                             std::to_string(weight) + (swapped ? ", swapped" : "");
                    ASSERT_EQ(filter_takes_bits(f), cols >= 3) << what;
                    if (cols < 3) {
                        free_row_filter(f);
                        continue;
                    }
                    const size_t size = static_cast<size_t>(cols);
                    std::vector<uint8_t> out(size + 64, 0x3C), unpacked(size + 64, 0x3C);
                    filter_bit_row(f, p.data(), k.data(), n.data(), out.data());
                    unpack_bit_row(f, k.data(), unpacked.data());
                    free_row_filter(f);
                    const wide_row want = reference_row(c);
                    for (size_t x = 0; x < size; ++x) {
                        ASSERT_EQ(out[x], want[x].third) << what << ", column " << x;
                        ASSERT_EQ(unpacked[x], c.cur[x].third) << what << ", column " << x;
                    }
                    for (size_t x = size; x < out.size(); ++x) {
                        ASSERT_EQ(out[x], 0x3C) << what << ", written past the row at " << x;
                        ASSERT_EQ(unpacked[x], 0x3C) << what << ", written past the row at " << x;
                    }
                }
}

// A run over a bitmap held packed in memory, with the calls that hand out
// its rows packed, and the rows it writes.
struct packed_image {
    std::vector<std::vector<uint8_t>> packed;  // each with room past it
    std::vector<std::vector<uint8_t>> rows_out;
    std::vector<std::vector<uint8_t>> kept;  // what alloc_row handed out
};
void* packed_alloc(void* c, int cols, int size) {
    packed_image* io = static_cast<packed_image*>(c);
    io->kept.emplace_back(static_cast<size_t>(cols) * static_cast<size_t>(size) + 64, 0);
    return io->kept.back().data();
}
int packed_read(void*, void*, int, const run_values&, const void**) {
    ADD_FAILURE() << "a packed bitmap read as compact rows";
    return PNM_ERR_SHORT;
}
int packed_bits(void* c, void*, int y, const run_values&, const void** at) {
    *at = static_cast<packed_image*>(c)->packed[static_cast<size_t>(y)].data();
    return PNM_OK;
}
int packed_header(void*, const run_values&) { return PNM_OK; }
int packed_write(void* c, const void* row, int y, const run_values& v) {
    const uint8_t* r = static_cast<const uint8_t*>(row);
    static_cast<packed_image*>(c)->rows_out[static_cast<size_t>(y)].assign(r, r + v.header.cols);
    return PNM_OK;
}
void packed_refuse(void*, const char* message) { ADD_FAILURE() << message; }

// Whole bitmaps through run_image with their rows packed give filter_pixel's
// rows, bands of noise (which AVX2 takes through filter_row, unpacked, and
// only those) between bands of line art, the image starting and ending in
// either.
TEST_P(FastPath, PackedBitmapImagesThroughTheRun) {
    std::mt19937 rng(12);
    for (const bool swapped : {false, true})
        for (const int cols : {257, 300, 1000, 4100})
            for (const bool noise_first : {false, true}) {
                const int rows = 60;
                working_values work = bitmap_work();
                if (swapped) std::swap(work.fgcolor, work.bgcolor);
                // Noise, or line art: a row of runs, then rows like it
                // with a pixel or two changed.
                auto noise_band = [noise_first](int y) {
                    return ((y / 9) % 2 == 0) == noise_first;
                };
                std::vector<wide_row> image;
                for (int y = 0; y < rows; ++y) {
                    if (noise_band(y)) {
                        image.push_back(bitmap_row(rng, cols, false, 8, 1));
                    } else if (y % 9 == 0) {
                        image.push_back(bitmap_row(rng, cols, true, 8, 40));
                    } else {
                        image.push_back(image.back());
                        for (unsigned n = rng() % 3; n > 0; --n)
                            image.back()[rng() % static_cast<unsigned>(cols)].third ^= 255u;
                    }
                }
                packed_image io;
                for (const wide_row& r : image) io.packed.push_back(packed_row(r, rng));
                io.rows_out.resize(rows);
                run_calls calls{&io,           packed_alloc, packed_read,
                                packed_header, packed_write, packed_refuse};
                calls.read_bits = packed_bits;
                pnm_header header{cols, rows, 1, FORMAT_P4};
                run_options options = default_run_options();
                testing::internal::CaptureStderr();
                const int status = run_image(header, options, calls, nullptr, tested_kernels);
                testing::internal::GetCapturedStderr();
                ASSERT_EQ(status, PNM_OK);
                const std::string what = "width " + std::to_string(cols) +
                                         (swapped ? ", swapped" : "") +
                                         (noise_first ? ", noise first" : "");
                row_filter* f = checked_filter(work, options, cols);
                ASSERT_NE(f, nullptr);
                const blend_weights weights = make_blend_weights(options.weight);
                for (int y = 0; y < rows; ++y) {
                    wide_row want = image[static_cast<size_t>(y)];
                    if (y > 0 && y < rows - 1) {
                        for (int x = 1; x < cols - 1; ++x)
                            filter_pixel(image[static_cast<size_t>(y) - 1].data(),
                                         image[static_cast<size_t>(y)].data(),
                                         image[static_cast<size_t>(y) + 1].data(), x, want.data(),
                                         weights, work, options);
                        // Within a band, the rows of noise are noise to the
                        // filter on AVX2, and those of line art are not.
                        const size_t at = static_cast<size_t>(y);
                        if (noise_band(y - 1) == noise_band(y) &&
                            noise_band(y + 1) == noise_band(y)) {
                            EXPECT_EQ(
                                bit_row_is_noise(f, io.packed[at - 1].data(), io.packed[at].data(),
                                                 io.packed[at + 1].data()),
                                noise_band(y) && tested_kernels == KERNELS_AVX2)
                                << what << ", row " << y;
                        }
                    }
                    const std::vector<uint8_t>& got = io.rows_out[static_cast<size_t>(y)];
                    ASSERT_EQ(got.size(), static_cast<size_t>(cols)) << what << ", row " << y;
                    for (int x = 0; x < cols; ++x)
                        ASSERT_EQ(got[static_cast<size_t>(x)], want[static_cast<size_t>(x)].third)
                            << what << ", row " << y << ", column " << x;
                }
                free_row_filter(f);
            }
}

// What a run of a bitmap with its rows packed found (row_filter_outcome)
// is what the definition says: white alone, black alone, the two with and
// without a corner that blends, noise (whose rows AVX2 takes unpacked) and
// line art, two rows and more, the colours either way round; each image
// with the row filter kept from a line-art bitmap before it.
TEST_P(FastPath, PackedBitmapOutcomeAsTheDefinitionSays) {
    std::mt19937 rng(13);
    auto of = [](int cols, int rows, auto pixel) {
        std::vector<wide_row> image(static_cast<size_t>(rows), wide_row(static_cast<size_t>(cols)));
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < cols; ++x)
                image[static_cast<size_t>(y)][static_cast<size_t>(x)] =
                    pixel_triple{0, 0, pixel(x, y) ? 0u : 255u};
        return image;
    };
    const run_options options = default_run_options();
    const blend_weights weights = make_blend_weights(options.weight);
    for (const bool swapped : {false, true})
        for (const int cols : {3, 9, 257, 1000})
            for (const int rows : {2, 3, 40}) {
                // Swapped (black the foreground, as the library's samples
                // may have it) by the filter's calls alone, on images of
                // three rows and more.
                if (swapped && rows < 3) continue;
                working_values work = bitmap_work();
                if (swapped) std::swap(work.fgcolor, work.bgcolor);
                std::vector<wide_row> line_art;
                for (int y = 0; y < rows; ++y)
                    line_art.push_back(bitmap_row(rng, cols, true, 8, 40));
                const struct {
                    const char* name;
                    std::vector<wide_row> image;
                } scenes[] = {
                    {"line art", line_art},
                    {"white", of(cols, rows, [](int, int) { return false; })},
                    {"black", of(cols, rows, [](int, int) { return true; })},
                    {"a black column, no corner",
                     of(cols, rows, [](int x, int) { return x == 1; })},
                    {"a black corner at the end",
                     of(cols, rows,
                        [cols, rows](int x, int y) { return x >= cols - 2 && y >= rows - 2; })},
                    {"noise", of(cols, rows, [&rng](int, int) { return rng() % 2 == 0; })},
                    {"line art again", line_art},
                };
                row_filter* kept = swapped ? checked_filter(work, options, cols) : nullptr;
                for (const auto& scene : scenes) {
                    const std::string what = std::string(scene.name) + ", " + std::to_string(cols) +
                                             " x " + std::to_string(rows) +
                                             (swapped ? ", swapped" : "");
                    image_outcome want{false, false, false};
                    for (size_t y = 0; y < scene.image.size(); ++y) {
                        for (const pixel_triple& p : scene.image[y]) {
                            want.foreground = want.foreground || p == work.fgcolor;
                            want.background = want.background || p == work.bgcolor;
                        }
                        wide_row out = scene.image[y];
                        if (y > 0 && y + 1 < scene.image.size())
                            for (int x = 1; x < cols - 1; ++x)
                                want.blended =
                                    want.blended ||
                                    filter_pixel(scene.image[y - 1].data(), scene.image[y].data(),
                                                 scene.image[y + 1].data(), x, out.data(), weights,
                                                 work, options);
                    }
                    packed_image io;
                    for (const wide_row& r : scene.image) io.packed.push_back(packed_row(r, rng));
                    io.rows_out.resize(static_cast<size_t>(rows));
                    if (swapped) {
                        ASSERT_TRUE(filter_takes_bits(kept)) << what;
                        start_image(kept, 0);
                        std::vector<uint8_t> out(static_cast<size_t>(cols) + 64);
                        for (size_t y = 1; y + 1 < io.packed.size(); ++y)
                            (void)filter_bit_row(kept, io.packed[y - 1].data(), io.packed[y].data(),
                                                 io.packed[y + 1].data(), out.data());
                    } else {
                        run_calls calls{&io,           packed_alloc, packed_read,
                                        packed_header, packed_write, packed_refuse};
                        calls.read_bits = packed_bits;
                        testing::internal::CaptureStderr();
                        const int status =
                            run_stream_image(pnm_header{cols, rows, 1, FORMAT_P4}, options, calls,
                                             nullptr, &kept, tested_kernels);
                        testing::internal::GetCapturedStderr();
                        ASSERT_EQ(status, PNM_OK) << what;
                    }
                    const image_outcome got = row_filter_outcome(kept);
                    EXPECT_EQ(got.foreground, want.foreground) << what;
                    EXPECT_EQ(got.background, want.background) << what;
                    EXPECT_EQ(got.blended, want.blended) << what;
                }
                free_row_filter(kept);
                if (HasFailure()) return;
            }
}

// Packed rows are taken only where their rule holds: the colours 0 and 255
// either way round under the defaults' decision, on rows with an interior.
TEST_P(FastPath, PackedBitmapRowsOnlyWhereTheirRuleHolds) {
    const working_values bitmap = bitmap_work();
    working_values swapped = bitmap, gray = bitmap, one = bitmap, wide = bitmap;
    std::swap(swapped.fgcolor, swapped.bgcolor);
    gray.fgcolor = pixel_triple{0, 0, 128};
    one.bgcolor = one.fgcolor;
    wide.out_maxval = 65535;
    wide.fgcolor.third = wide.fgcolor.third ? 65535 : 0;
    wide.bgcolor.third = wide.bgcolor.third ? 65535 : 0;
    struct taking_case {
        const char* name;
        working_values work;
        unsigned flags;
        int cols;
        bool takes;
    };
    const taking_case cases[] = {
        {"defaults", bitmap, 0, 100, true},       {"colours swapped", swapped, 0, 100, true},
        {"three pixels", bitmap, 0, 3, true},     {"two pixels", bitmap, 0, 2, false},
        {"-bonly", bitmap, 1, 100, false},        {"-fonly", bitmap, 2, 100, false},
        {"-balias", bitmap, 4, 100, false},       {"-falias", bitmap, 8, 100, false},
        {"a gray colour", gray, 0, 100, false},   {"one colour for both", one, 0, 100, false},
        {"two-byte samples", wide, 0, 100, false}};
    for (const taking_case& t : cases) {
        row_filter* f = checked_filter(t.work, options_of_flags(t.flags), t.cols);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(filter_takes_bits(f), t.takes) << t.name;
        free_row_filter(f);
    }
}

// A row of the background with one foreground pixel and a corner above it,
// at every column: whichever step and lane the pixel falls in, it and its
// neighbours are decided as filter_pixel decides them. The colours differ
// in one component only.
TEST_P(FastPath, OneChangedPixelAtEveryColumn) {
    // The colours differ in the low byte, and for two-byte samples in the
    // high byte alone too.
    for (const image_kind& k : kinds) {
        for (const uint32_t foreground : {1u, 0x100u}) {
            if (foreground > k.maxval) continue;
            for (int cols : {3, 17, 18, 33, 34, 35, 70}) {
                for (int x = 0; x < cols; ++x) {
                    row_case c;
                    c.work = work_of(k);
                    c.work.bgcolor = pixel_of(k, 0, 0, 0);
                    c.work.fgcolor = pixel_of(k, 0, 0, foreground);
                    c.options = default_run_options();
                    c.prev = wide_row(static_cast<size_t>(cols), c.work.fgcolor);
                    c.cur = wide_row(static_cast<size_t>(cols), c.work.bgcolor);
                    c.cur[static_cast<size_t>(x)] = c.work.fgcolor;
                    c.next = wide_row(static_cast<size_t>(cols), c.work.bgcolor);
                    expect_same_row(c, std::string(k.name) + ", foreground " +
                                           std::to_string(foreground) + ", one pixel at " +
                                           std::to_string(x));
                }
            }
        }
    }
}

// A run down a whole image of `rows` rows, the rows turning in a window of
// three as the program has them, gives the definition's rows: the keys a
// call keeps for the next one belong to the rows it is then given. The
// image is run twice through one row filter, started again for the second
// run, first without counting and then with it, or the other way round
// (`counting_last`); counted, the counts are the image's: its pixels of
// either colour, the pixels filter_pixel blends, and those it blends
// without -bonly and -fonly but not with them.
void expect_image(const std::vector<wide_row>& image, const working_values& work,
                  const run_options& options, bool counting_last) {
    const int rows = static_cast<int>(image.size()), cols = static_cast<int>(image[0].size());
    pixel_counts want{0, 0, 0, 0, 0};
    for (const wide_row& row : image) {
        for (const pixel_triple& px : row) {
            ++want.pixels;
            want.foreground += px == work.fgcolor;
            want.background += px == work.bgcolor;
        }
    }
    const blend_weights weights = make_blend_weights(options.weight);
    std::vector<wide_row> ref = image;
    run_options without = options;
    without.bonly = without.fonly = 0;
    wide_row scratch(static_cast<size_t>(cols));
    for (int y = 1; y < rows - 1; ++y)
        for (int x = 1; x < cols - 1; ++x) {
            const wide_row *prev = &image[static_cast<size_t>(y - 1)],
                           *cur = &image[static_cast<size_t>(y)],
                           *next = &image[static_cast<size_t>(y + 1)];
            const int blended =
                filter_pixel(prev->data(), cur->data(), next->data(), x,
                             ref[static_cast<size_t>(y)].data(), weights, work, options);
            want.blended += static_cast<uint64_t>(blended);
            if (!blended && (options.bonly || options.fonly))
                want.kept +=
                    static_cast<uint64_t>(filter_pixel(prev->data(), cur->data(), next->data(), x,
                                                       scratch.data(), weights, work, without));
        }
    row_filter* f = checked_filter(work, options, cols);
    if (!f) return;
    std::vector<uint8_t> window[3], out(static_cast<size_t>(cols) * 6 + 64);
    for (auto& slot : window) slot.resize(out.size());
    auto load = [&](int y) {  // into the slot's own storage, as a run reads
        const compact_row r(image[static_cast<size_t>(y)], work);
        std::memcpy(window[y % 3].data(), r.bytes.data(), out.size());
    };
    for (const bool counting : {!counting_last, counting_last}) {
        start_image(f, counting);
        load(0);
        load(1);
        for (int y = 1; y < rows - 1; ++y) {
            load(y + 1);
            filter_row(f, window[(y - 1) % 3].data(), window[y % 3].data(),
                       window[(y + 1) % 3].data(), out.data());
            wide_row got(static_cast<size_t>(cols));
            pnm_row_to_triples(out.data(), cols, layout_of(work), work.out_maxval, got.data());
            ASSERT_EQ(got, ref[static_cast<size_t>(y)])
                << "row " << y << (counting ? ", counting" : "");
        }
        if (!counting) continue;
        // What -bonly or -fonly keeps is counted by a filter of the same
        // rows without them, on the same kernel set.
        if ((options.bonly || options.fonly) && tested_kernels >= 0) {
            ASSERT_NE(f->unkept, nullptr);
            EXPECT_EQ(f->unkept->plan.kernels, tested_kernels);
        }
        const pixel_counts counts = row_filter_counts(f);
        EXPECT_EQ(counts.pixels, want.pixels);
        EXPECT_EQ(counts.foreground, want.foreground);
        EXPECT_EQ(counts.background, want.background);
        EXPECT_EQ(counts.blended, want.blended);
        EXPECT_EQ(counts.kept, want.kept);
    }
    free_row_filter(f);
}

// The same on an image of `rows` rows of a scene.
void expect_whole_image(std::mt19937& rng, const image_kind& k, scene s, int cols,
                        const working_values& work, const run_options& options, bool counting_last,
                        const std::string& what) {
    SCOPED_TRACE(what + ", " + k.name + ", " + scene_names[s] + ", width " + std::to_string(cols));
    const int rows = 12;
    std::vector<wide_row> image;
    for (int y = 0; y < rows; ++y) image.push_back(make_row(rng, s, k, work, cols, y));
    expect_image(image, work, options, counting_last);
}

// Wide images of one colour, so that a vector lane of the counting sees
// the same colour at every step: its byte counter must be added up before
// it passes 255 (255 steps of 16 or 32 pixels), on a row of the pair kernel
// and on key rows alike.
TEST_P(FastPath, WideRowsOfOneColourCounted) {
    for (const image_kind& k : {kinds[0], kinds[4]})
        for (const int fg : {0, 1})
            for (const int cols : {8200, 16500}) {
                working_values w = work_of(k);
                choose_boundary_colors({0, 0, 0}, {0, 0, 0}, k.format, k.maxval, &w.fgcolor,
                                       &w.bgcolor);
                SCOPED_TRACE(std::string(k.name) + (fg ? ", foreground" : ", background") +
                             ", width " + std::to_string(cols));
                const std::vector<wide_row> image(
                    4, wide_row(static_cast<size_t>(cols), fg ? w.fgcolor : w.bgcolor));
                expect_image(image, w, default_run_options(), true);
            }
}

// Gray blocks of 2 x 2 pixels in a checkerboard, where every interior
// pixel's up and down neighbours differ and so do its left and right ones:
// every pixel blends. Under the defaults the pair kernel takes black and
// white rows after the first two by its scan under pure rows, and in every
// vector lane of its counters the row below has the same colour and a pick
// at each step, more than 255 steps a row: the counters must be added up
// before they pass 255. Other grays go through the pair scan's busy steps.
TEST_P(FastPath, WideBlockCheckerboardsCounted) {
    const image_kind& gray = kinds[0];
    const pixel_triple colour_pairs[][2] = {
        {{0, 0, 255}, {0, 0, 0}}, {{0, 0, 0}, {0, 0, 255}}, {{0, 0, 7}, {0, 0, 200}}};
    for (const auto& pair : colour_pairs)
        for (const int cols : {8200, 16500}) {
            SCOPED_TRACE("fg " + std::to_string(pair[0].third) + " bg " +
                         std::to_string(pair[1].third) + ", width " + std::to_string(cols));
            const working_values work{gray.format, gray.maxval, pair[0], pair[1]};
            std::vector<wide_row> image;
            for (int y = 0; y < 6; ++y) {
                wide_row row(static_cast<size_t>(cols));
                for (int x = 0; x < cols; ++x)
                    row[static_cast<size_t>(x)] = pair[(x / 2 + y / 2) % 2];
                image.push_back(row);
            }
            expect_image(image, work, default_run_options(), true);
        }
}

// Every kind and scene with random colours and options. The widths take in
// the first vector step, a random one, and rows of more than 255 steps of 32.
TEST_P(FastPath, AWholeImageWithOnePlan) {
    std::mt19937 rng(9);
    for (const image_kind& k : kinds)
        for (int s = 0; s < SCENES; ++s)
            for (int cols : {34, 35, 37 + static_cast<int>(rng() % 90), 8200}) {
                const working_values work = random_work(rng, k);
                const run_options options = random_options(rng);
                expect_whole_image(rng, k, static_cast<scene>(s), cols, work, options, rng() % 2,
                                   "random");
            }
}

// Rows of neither colour are copied without the scan, and so is a row
// between two of them: images whose rows are each line art or photo-like
// at random, so that every order of the two comes up (a lone line-art row
// between photo rows, photo rows at the top and the bottom), at every width
// from 3 to 300, each kind, with random colours and options.
TEST_P(FastPath, PhotoRowsBetweenLineArtRows) {
    std::mt19937 rng(11);
    for (const image_kind& k : kinds)
        for (int cols = 3; cols <= 300; ++cols) {
            SCOPED_TRACE(std::string(k.name) + ", width " + std::to_string(cols));
            const working_values work = random_work(rng, k);
            const run_options options = random_options(rng);
            std::vector<wide_row> image;
            for (int y = 0; y < 10; ++y)
                image.push_back(make_row(rng, rng() % 2 ? PHOTO : LINE_ART, k, work, cols, y));
            expect_image(image, work, options, rng() % 2);
        }
}

// One-byte gray images under the defaults' decision, which have a scan of
// their own on AVX2: the colours either way round in size (the scan sorts
// them), many weights, with and without counting. Line art brings in third
// colours, whose picked pixels are blended one by one, more than a row's
// list of them holds at 8200 wide.
TEST_P(FastPath, GrayPairsUnderTheDefaults) {
    std::mt19937 rng(10);
    const image_kind& gray = kinds[0];
    const pixel_triple colour_pairs[][2] = {{{0, 0, 255}, {0, 0, 0}},
                                            {{0, 0, 0}, {0, 0, 255}},
                                            {{0, 0, 7}, {0, 0, 200}},
                                            {{0, 0, 130}, {0, 0, 129}}};
    for (double weight : {1.0 / 3.0, 0.001, 0.27, 0.5, 0.999, 0.0, 1.0})
        for (const auto& pair : colour_pairs) {
            const working_values work{gray.format, gray.maxval, pair[0], pair[1]};
            run_options options = default_run_options();
            options.weight = weight;
            if (tested_kernels == KERNELS_AVX2 && weight == 1.0 / 3.0) {
                const row_plan plan = make_row_plan(work, options, tested_kernels);
                EXPECT_EQ(plan.use_pair_scan, 1) << pair[0].third << " on " << pair[1].third;
                // Black and white have the scan of their own under pure rows.
                EXPECT_EQ(
                    plan.scans.pure != plan.scans.plain,
                    pair[0].third + pair[1].third == 255 && pair[0].third * pair[1].third == 0)
                    << pair[0].third << " on " << pair[1].third;
            }
            for (int s = 0; s < SCENES; ++s)
                for (int cols : {33, 34, 35, 66, 67, 100, 8200})
                    for (bool counting_last : {false, true})
                        expect_whole_image(rng, gray, static_cast<scene>(s), cols, work, options,
                                           counting_last,
                                           "fg " + std::to_string(pair[0].third) + " bg " +
                                               std::to_string(pair[1].third) + " weight " +
                                               std::to_string(weight));
        }
}

// Black and white gray images whose rows go from dense noise (where the
// scan under pure rows takes over after two rows) to rows with a third
// colour, line art and photo-like rows and back, in runs of random length:
// every way into and out of that scan, at widths about its step and
// wide, both colours either way round, with and without counting.
TEST_P(FastPath, DenseRowsBetweenOtherRows) {
    std::mt19937 rng(12);
    const image_kind& gray = kinds[0];
    const scene others[] = {LINE_ART, PHOTO, SPECKLED};
    for (const bool white_on_black : {true, false})
        for (int cols : {34, 35, 36, 63, 64, 65, 66, 67, 98, 129, 1000, 8200})
            for (int image_number = 0; image_number < 3; ++image_number) {
                const pixel_triple black{0, 0, 0}, white{0, 0, 255};
                const working_values work{gray.format, gray.maxval, white_on_black ? white : black,
                                          white_on_black ? black : white};
                run_options options = default_run_options();
                if (image_number == 2) options.weight = 0.27;
                std::vector<wide_row> image;
                while (image.size() < 24) {
                    const scene s = rng() % 3 ? DENSE : others[rng() % 3];
                    // A row of another scene now and then replaced by one
                    // with one pixel of a third colour.
                    for (int n = 1 + static_cast<int>(rng() % 6); n > 0 && image.size() < 24; --n)
                        image.push_back(
                            make_row(rng, s, gray, work, cols, static_cast<int>(image.size())));
                }
                image[rng() % image.size()][rng() % static_cast<size_t>(cols)] = {0, 0, 128};
                SCOPED_TRACE("width " + std::to_string(cols) + ", image " +
                             std::to_string(image_number) +
                             (white_on_black ? ", white" : ", black"));
                expect_image(image, work, options, rng() % 2);
            }
}

// The two-colour table is in use for every kind with its default colours
// (a table found wrong at set-up would only make the filter slower), and so
// is the count table on one-byte gray rows.
TEST_P(FastPath, TwoColourTableHoldsForTheDefaults) {
    for (const image_kind& k : kinds) {
        working_values w = work_of(k);
        choose_boundary_colors({0, 0, 0}, {0, 0, 0}, k.format, k.maxval, &w.fgcolor, &w.bgcolor);
        for (double weight : {1.0 / 3.0, 0.001, 0.999, default_run_options().weight}) {
            run_options o = default_run_options();
            o.weight = weight;
            const row_plan plan = make_row_plan(w, o, tested_kernels);
            EXPECT_EQ(plan.use_table, 1) << k.name << " weight " << weight;
            // One-byte gray rows: the count table holds too, so the scan looks
            // up 32 blends at once.
            if (k.format == FORMAT_P5 && k.maxval == 255) {
                EXPECT_EQ(plan.use_by_count, 1) << k.name << " weight " << weight;
            }
        }
    }
}

// Counting: the pixels blended on small images whose count is plain, and
// the colour counts of a row.
TEST_P(FastPath, CountsBlendedAndColouredPixels) {
    const pixel_triple B{0, 0, 0}, F{0, 0, 255}, O{0, 0, 9};
    struct {
        const char* name;
        wide_row prev, cur, next;
        int balias;
        uint64_t blended, foreground, background;
    } cases[] = {
        {"lone foreground pixel", {B, B, B}, {B, F, B}, {B, B, B}, 0, 0, 1, 2},
        {"lone foreground pixel, balias", {B, B, B}, {B, F, B}, {B, B, B}, 1, 1, 1, 2},
        {"both corners at one pixel, one at the next",
         {O, F, B, O},
         {B, O, F, B},
         {O, B, F, O},
         0,
         1,
         1,
         2},
        {"nothing of either colour", {O, O, O}, {O, O, O}, {O, O, O}, 1, 0, 0, 0},
    };
    for (auto& t : cases) {
        SCOPED_TRACE(t.name);
        row_case c{t.prev, t.cur, t.next, {FORMAT_P5, 255, F, B}, default_run_options()};
        c.options.balias = t.balias;
        pixel_counts counts{0, 0, 0, 0, 0};
        expect_same_row(c, t.name);
        fast_row(c, &counts);
        EXPECT_EQ(counts.blended, t.blended);
        // The row filter counts the colours of all three rows of its first call.
        row_filter* f = checked_filter(c.work, c.options, static_cast<int>(c.cur.size()));
        ASSERT_NE(f, nullptr);
        start_image(f, 1);
        for (const wide_row* w : {&c.prev, &c.cur, &c.next})
            count_row(f, compact_row(*w, c.work).bytes.data());
        const pixel_counts rows = row_filter_counts(f);
        EXPECT_EQ(counts.pixels, rows.pixels);
        EXPECT_EQ(counts.foreground, rows.foreground);
        EXPECT_EQ(counts.background, rows.background);
        start_image(f, 1);
        count_row(f, compact_row(c.cur, c.work).bytes.data());
        const pixel_counts one = row_filter_counts(f);
        free_row_filter(f);
        EXPECT_EQ(one.pixels, c.cur.size());
        EXPECT_EQ(one.foreground, t.foreground);
        EXPECT_EQ(one.background, t.background);
    }
}

// Every kernel set's rules pass their checks for every set of the four
// flags and the colour choices that make different keys: the default
// colours on each layout, the two colours swapped, and one colour for both.
TEST_P(FastPath, EveryFlagSetAndColourChoicePassesTheChecks) {
    for (const image_kind& k : kinds)
        for (int colours = 0; colours < 3; ++colours)
            for (unsigned flags = 0; flags < 16; ++flags) {
                working_values w = work_of(k);
                choose_boundary_colors({0, 0, 0}, {0, 0, 0}, k.format, k.maxval, &w.fgcolor,
                                       &w.bgcolor);
                if (colours == 1) std::swap(w.fgcolor, w.bgcolor);
                if (colours == 2) w.bgcolor = w.fgcolor;
                const run_options o = options_of_flags(flags);
                const row_plan plan = make_row_plan(w, o, tested_kernels);
                EXPECT_EQ(plan.checks_failed, 0)
                    << k.name << ", colours " << colours << ", flags " << flags;
                EXPECT_EQ(plan.kernels, tested_kernels)
                    << k.name << ", colours " << colours << ", flags " << flags;
            }
}

// The search for a pixel of either colour that copies the row as it goes
// (plan.search_copy), against the pixels compared as triples: photo rows
// with traps that match a colour in some samples only or across two
// pixels, then one pixel of a colour at each column in turn. It must say
// whether the row holds one, copy every pixel before the first (the whole
// row when there is none) and write nothing past the row.
TEST_P(FastPath, RowSearchFindsEitherColourAndCopiesTheRest) {
    std::mt19937 rng(12);
    for (const image_kind& k : {kinds[0], kinds[1], kinds[4], kinds[6]})
        for (const int cols : widths())
            for (const bool traps : {false, true}) {
                SCOPED_TRACE(std::string(k.name) + ", width " + std::to_string(cols) +
                             (traps ? ", with traps" : ""));
                const working_values work = random_work(rng, k);
                const row_plan plan = make_row_plan(work, default_run_options(), tested_kernels);
                ASSERT_NE(plan.search_copy, nullptr);
                const bool gray = format_is_gray(k.format);
                auto sample = [&] { return static_cast<uint32_t>(rng() % (k.maxval + 1)); };
                wide_row row = make_row(rng, PHOTO, k, work, cols, 0);
                for (int x = 0; x < cols && traps; ++x) {
                    if (rng() % 3) continue;
                    const pixel_triple c = rng() % 2 ? work.fgcolor : work.bgcolor;
                    pixel_triple& px = row[static_cast<size_t>(x)];
                    if (gray || rng() % 2 || x + 1 == cols) {  // a colour one sample off
                        px = c;
                        const int i = gray ? 2 : static_cast<int>(rng() % 3);
                        (i == 0 ? px.first : i == 1 ? px.second : px.third) ^= 1;
                    } else {  // the colour's samples across two pixels
                        px = pixel_triple{sample(), c.first, c.second};
                        row[static_cast<size_t>(x) + 1] = pixel_triple{c.third, sample(), sample()};
                    }
                }
                const size_t pixel_bytes = gray ? 1 : 3, row_bytes = pixel_bytes * row.size();
                for (int at = -1; at < cols; ++at) {
                    // Wide rows: their ends, and a column in 16 between.
                    if (cols > 300 && at > 40 && at < cols - 40 && rng() % 16) continue;
                    wide_row planted = row;
                    if (at >= 0)
                        planted[static_cast<size_t>(at)] = rng() % 2 ? work.fgcolor : work.bgcolor;
                    size_t first = 0;
                    while (first < planted.size() && planted[first] != work.fgcolor &&
                           planted[first] != work.bgcolor)
                        ++first;
                    const compact_row in(planted, work);
                    std::vector<uint8_t> out(in.bytes.size(), 0x3C);
                    const bool holds = plan.search_copy(in.bytes.data(), cols, plan, out.data());
                    ASSERT_EQ(holds, first < planted.size()) << "colour at " << at;
                    const size_t copied = first * pixel_bytes;
                    ASSERT_TRUE(std::equal(out.begin(),
                                           out.begin() + static_cast<ptrdiff_t>(copied),
                                           in.bytes.begin()))
                        << "colour at " << at << ", first at " << first;
                    for (size_t i = row_bytes; i < out.size(); ++i)
                        ASSERT_EQ(out[i], 0x3C) << "byte " << i << " past the row written";
                }
            }
}

// Photo rows that hold a colour only at their first or last pixel, or
// nowhere, at random: a row looked at must be found to hold it wherever it
// lies, and rows above and below such a row are scanned.
TEST_P(FastPath, PhotoRowsWithAColourAtAnEnd) {
    std::mt19937 rng(13);
    for (const image_kind& k : kinds)
        for (const int cols : {3, 4, 17, 33, 34, 35, 65, 97, 131, 300}) {
            SCOPED_TRACE(std::string(k.name) + ", width " + std::to_string(cols));
            const working_values work = random_work(rng, k);
            const run_options options = random_options(rng);
            std::vector<wide_row> image;
            for (int y = 0; y < 14; ++y) {
                wide_row row = make_row(rng, PHOTO, k, work, cols, y);
                const unsigned where = rng() % 3;
                const pixel_triple& c = rng() % 2 ? work.fgcolor : work.bgcolor;
                if (where == 1) row.front() = c;
                if (where == 2) row.back() = c;
                image.push_back(row);
            }
            expect_image(image, work, options, rng() % 2);
        }
}

INSTANTIATE_TEST_SUITE_P(Kernels, FastPath, testing::ValuesIn(runnable_kernels()),
                         [](const testing::TestParamInfo<int>& info) {
                             return std::string(kernel_names[info.param]);
                         });

// The check turns down a rule that differs from the decision in the
// centre's class alone: one that forgets -bonly.
void picks_without_bonly(const row_plan& p, const uint8_t* kp, const uint8_t* kc, const uint8_t* kn,
                         ptrdiff_t cols, uint8_t* picked) {
    row_plan forgetful = p;
    forgetful.options.bonly = 0;
    for (ptrdiff_t x = 1; x < cols - 1; ++x) picked[x] = decide_at(forgetful, kp, kc, kn, x);
}

// A value that is no layout stops the process, where a default would have
// run some layout's code on rows of another.
TEST(Layouts, AValueThatIsNoLayoutStops) {
    auto bytes = []<typename S, int CH>() { return sizeof(S) * CH; };
    EXPECT_EQ(with_layout(::layout_of(3, 2, true), bytes), 6u);
    EXPECT_DEATH(with_layout(static_cast<row_layout>(6), bytes), "");
}

TEST(PickingRuleCheck, TurnsDownARuleThatForgetsAFlag) {
    const working_values gray{FORMAT_P5, 255, {0, 0, 255}, {0, 0, 0}};
    const working_values colour{FORMAT_P6, 255, {255, 255, 255}, {0, 0, 0}};
    for (const working_values& w : {gray, colour})
        for (const int bonly : {0, 1})
            for (const bool by_size : {false, true}) {
                run_options o = default_run_options();
                o.bonly = bonly;
                EXPECT_EQ(
                    picks_agree(make_row_plan(w, o, tested_kernels), picks_without_bonly, by_size),
                    !bonly)
                    << "format " << w.out_format << ", bonly " << bonly << ", by size " << by_size;
            }
}

// The check of the rule under pure rows turns down one that takes the row
// below to be pure too (up and down differ, left and right differ), and
// passes the decision itself, with the two colours either way round.
void picks_trusting_the_row_below(const row_plan&, const uint8_t* kp, const uint8_t* kc,
                                  const uint8_t* kn, ptrdiff_t cols, uint8_t* picked) {
    for (ptrdiff_t x = 1; x < cols - 1; ++x) picked[x] = kp[x] != kn[x] && kc[x - 1] != kc[x + 1];
}
void picks_by_decision(const row_plan& p, const uint8_t* kp, const uint8_t* kc, const uint8_t* kn,
                       ptrdiff_t cols, uint8_t* picked) {
    for (ptrdiff_t x = 1; x < cols - 1; ++x) picked[x] = decide_at(p, kp, kc, kn, x);
}

TEST(PickingRuleCheck, TurnsDownAPureRuleThatTrustsTheRowBelow) {
    for (const bool white_on_black : {true, false}) {
        const pixel_triple black{0, 0, 0}, white{0, 0, 255};
        const working_values w{FORMAT_P5, 255, white_on_black ? white : black,
                               white_on_black ? black : white};
        const row_plan plan = make_row_plan(w, default_run_options(), tested_kernels);
        EXPECT_FALSE(pure_picks_agree(plan, picks_trusting_the_row_below)) << white_on_black;
        EXPECT_TRUE(pure_picks_agree(plan, picks_by_decision)) << white_on_black;
    }
}

// The check of the packed rows' rule turns down one that forgets the row
// below (left and right differ, up and down alike or not) and one that
// takes left for right, and passes the program's, either colour black.
void bits_forgetting_the_row_below(const row_plan&, const uint8_t*, const uint8_t* cur,
                                   const uint8_t*, ptrdiff_t cols, uint8_t* picked) {
    auto bit = [cur](ptrdiff_t x) { return (cur[x / 8] >> (7 - x % 8)) & 1; };
    for (ptrdiff_t x = 1; x < cols - 1; ++x) picked[x] = bit(x - 1) != bit(x + 1);
}
void bits_with_left_for_right(const row_plan&, const uint8_t* prev, const uint8_t* cur,
                              const uint8_t* next, ptrdiff_t cols, uint8_t* picked) {
    auto bit = [](const uint8_t* r, ptrdiff_t x) { return (r[x / 8] >> (7 - x % 8)) & 1; };
    for (ptrdiff_t x = 1; x < cols - 1; ++x)
        picked[x] = bit(prev, x) != bit(next, x) && bit(cur, x - 1) != bit(cur, x);
}

TEST(PickingRuleCheck, TurnsDownAPackedRuleThatIsWrong) {
    for (const bool swapped : {false, true}) {
        working_values w = bitmap_work();
        if (swapped) std::swap(w.fgcolor, w.bgcolor);
        const row_plan plan = make_row_plan(w, default_run_options(), tested_kernels);
        EXPECT_FALSE(bit_picks_agree(plan, bits_forgetting_the_row_below)) << swapped;
        EXPECT_FALSE(bit_picks_agree(plan, bits_with_left_for_right)) << swapped;
        EXPECT_TRUE(bit_picks_agree(plan, bit_row_picks)) << swapped;
    }
}

// The check of the rows left as they are turns down a rule that leaves a
// row whenever the row above holds neither colour (a corner of the row
// itself and the row below still blends), and passes the program's rule,
// under every set of the four flags.
bool copies_below_an_empty_row(unsigned empty) { return (empty & ROW_ABOVE) != 0; }

TEST(EmptyRowCheck, TurnsDownARuleThatLooksAboveOnly) {
    for (unsigned flags = 0; flags < 16; ++flags) {
        const run_options o = options_of_flags(flags);
        EXPECT_TRUE(empty_rule_agrees(o, copies_when_empty)) << "flags " << flags;
        EXPECT_FALSE(empty_rule_agrees(o, copies_below_an_empty_row)) << "flags " << flags;
    }
}

// Raw one-byte gray rows of every width up to 70 and some wide ones, read
// into compact rows and written back: each byte as it was, both ways.
TEST(FastPathIO, RawGrayRowsReadAndWritten) {
    std::mt19937 rng(5);
    std::vector<int> widths;
    for (int w = 1; w <= 70; ++w) widths.push_back(w);
    for (int w : {255, 256, 257, 1000, 4099}) widths.push_back(w);
    for (int cols : widths) {
        std::string bytes(static_cast<size_t>(cols), '\0');
        for (char& b : bytes) b = static_cast<char>(rng() & 0xFF);
        pnm_stream in;
        pnm_stream_memory(&in, bytes.data(), bytes.size());
        std::string samples(static_cast<size_t>(cols), '\x5a');
        pnm_error err{};
        ASSERT_EQ(pnm_read_row(&in, samples.data(), cols, 255, FORMAT_P5, &err), PNM_OK);
        EXPECT_EQ(samples, bytes) << "width " << cols;

        byte_sink sink;
        FILE* file = open_sink(&sink);
        std::vector<unsigned char> buffer(64);  // wide rows cross the buffer
        pnm_stream out;
        pnm_stream_file(&out, file, buffer.data(), buffer.size());
        ASSERT_EQ(pnm_write_row(&out, samples.data(), cols, 255, FORMAT_P5, 0, &err), PNM_OK);
        ASSERT_EQ(pnm_stream_flush(&out, &err), PNM_OK);
        EXPECT_EQ(close_sink(&sink), bytes) << "width " << cols;
    }
}

// A raw bitmap's rows read as the file packs them (pnm_read_bits_at): the
// bytes themselves, padding bits too, into the row from memory and in place
// from a stream with two buffers, each row kept while the next two are
// read; an input that ends inside a row fails as the row reader fails.
TEST(FastPathIO, PackedBitmapRowsReadAsTheFileHasThem) {
    std::mt19937 rng(9);
    std::vector<int> widths;
    for (int w = 1; w <= 20; ++w) widths.push_back(w);
    for (int w : {63, 64, 65, 1000, 4099, 12000}) widths.push_back(w);
    constexpr int rows = 40;
    for (int cols : widths) {
        const size_t bytes = (static_cast<size_t>(cols) + 7) / 8;
        std::string raster(bytes * rows, '\0');
        for (char& b : raster) b = static_cast<char>(rng() & 0xFF);
        std::vector<char> row(static_cast<size_t>(cols) + 64);
        pnm_error err{};
        pnm_stream mem;
        pnm_stream_memory(&mem, raster.data(), raster.size());
        for (int y = 0; y < rows; ++y) {
            const void* at = nullptr;
            ASSERT_EQ(pnm_read_bits_at(&mem, row.data(), cols, &at, &err), PNM_OK);
            EXPECT_EQ(std::string(static_cast<const char*>(at), bytes),
                      raster.substr(y * bytes, bytes))
                << "width " << cols << ", row " << y;
        }
        FILE* file = file_holding(raster);
        std::vector<unsigned char> a(PNM_STREAM_BUFFER), b(PNM_STREAM_BUFFER);
        pnm_stream in;
        pnm_stream_file(&in, file, a.data(), a.size());
        pnm_stream_spare(&in, b.data());
        const void* kept[3] = {};
        for (int y = 0; y < rows; ++y) {
            ASSERT_EQ(pnm_read_bits_at(&in, row.data(), cols, &kept[y % 3], &err), PNM_OK);
            EXPECT_NE(kept[y % 3], static_cast<const void*>(row.data())) << "row " << y;
            for (int back = 0; back < 3 && back <= y; ++back)
                EXPECT_EQ(std::string(static_cast<const char*>(kept[(y - back) % 3]), bytes),
                          raster.substr((y - back) * bytes, bytes))
                    << "width " << cols << ", row " << y - back << " after row " << y;
        }
        std::fclose(file);
        // Cut inside the last row (or before it, for rows of one byte).
        const std::string cut = raster.substr(0, raster.size() - 1 - bytes / 2);
        pnm_stream short_bits, short_row;
        pnm_stream_memory(&short_bits, cut.data(), cut.size());
        pnm_stream_memory(&short_row, cut.data(), cut.size());
        int bits_status = PNM_OK, row_status = PNM_OK;
        for (int y = 0; y < rows && bits_status == PNM_OK; ++y) {
            const void* at = nullptr;
            bits_status = pnm_read_bits_at(&short_bits, row.data(), cols, &at, &err);
            row_status = pnm_read_row(&short_row, row.data(), cols, 255, FORMAT_P4, &err);
            EXPECT_EQ(bits_status, row_status) << "width " << cols << ", row " << y;
        }
        EXPECT_EQ(bits_status, PNM_ERR_SHORT) << "width " << cols;
    }
}

// A plain row as the format's rules give it, written a character at a time:
// bitmap digits ('1' for a sample of 0) unseparated, 70 to a line; numbers
// separated by a space, or by a line end where the number would take the
// line past 70 characters; every row ends its last line.
std::string plain_row_by_characters(const std::vector<uint32_t>& samples, int bitmap) {
    std::string text;
    int line = 0;
    for (size_t i = 0; i < samples.size(); ++i) {
        if (bitmap) {
            if (line == 70) {
                text += '\n';
                line = 0;
            }
            text += samples[i] == 0 ? '1' : '0';
            ++line;
            continue;
        }
        char digits[8];
        int length = 0;
        for (uint32_t v = samples[i]; length == 0 || v > 0; v /= 10)
            digits[length++] = static_cast<char>('0' + v % 10);
        if (i > 0 && line + 1 + length > 70) {
            text += '\n';
            line = 0;
        } else if (i > 0) {
            text += ' ';
            ++line;
        }
        while (length > 0) {
            text += digits[--length];
            ++line;
        }
    }
    return text + '\n';
}

// Plain rows of every maxval's sample lengths, widths 1 to 300, gray, colour
// and bitmap, written after one another through stream buffers that end
// anywhere in a row: the writer's bytes against the character-at-a-time
// text. The samples are of random length, every value in turn, or runs of
// one value (as in line art), so that lines end on every character count
// up to 70.
TEST(FastPathIO, PlainRowsWrittenAsTheRulesSay) {
    std::mt19937 rng(11);
    const pixval maxvals[] = {1, 7, 255, 256, 1000, 65535};
    const int formats[] = {FORMAT_P1, FORMAT_P2, FORMAT_P3};
    for (pixval maxval : maxvals)
        for (int format : formats)
            for (int cols = 1; cols <= 300; ++cols) {
                const size_t n = static_cast<size_t>(cols * pnm_channels(format));
                const size_t sample_bytes = static_cast<size_t>(pnm_sample_bytes(maxval));
                const int rows = 3;
                std::vector<std::vector<uint32_t>> samples(rows);
                std::string want;
                for (auto& row : samples) {
                    const uint32_t run_value = rng() % 2 ? maxval : rng() % (maxval + 1);
                    const unsigned style = rng() % 3;
                    for (size_t i = 0; i < n; ++i) {
                        // Runs of one value; every value in turn; or each
                        // of a random length (up to a random power of 2).
                        const uint32_t top =
                            maxval >> (rng() % static_cast<unsigned>(std::bit_width(maxval) + 1));
                        row.push_back(style == 0 && rng() % 8 ? run_value
                                      : style == 1 ? static_cast<uint32_t>(i * 5 + 3) % (maxval + 1)
                                                   : rng() % (top + 1));
                    }
                    want += plain_row_by_characters(row, format == FORMAT_P1);
                }
                for (size_t buffer_size : {size_t{64}, size_t{1000}, PNM_STREAM_BUFFER}) {
                    byte_sink sink;
                    FILE* file = open_sink(&sink);
                    std::vector<unsigned char> buffer(buffer_size);
                    pnm_stream out;
                    pnm_stream_file(&out, file, buffer.data(), buffer.size());
                    pnm_error err{};
                    for (const auto& row : samples) {
                        std::vector<unsigned char> compact(n * sample_bytes);
                        for (size_t i = 0; i < n; ++i) {
                            if (sample_bytes == 1) {
                                compact[i] = static_cast<unsigned char>(row[i]);
                            } else {
                                const uint16_t v = static_cast<uint16_t>(row[i]);
                                std::memcpy(&compact[2 * i], &v, sizeof v);
                            }
                        }
                        ASSERT_EQ(
                            pnm_write_row(&out, compact.data(), cols, maxval, format, 1, &err),
                            PNM_OK);
                    }
                    ASSERT_EQ(pnm_stream_flush(&out, &err), PNM_OK);
                    ASSERT_EQ(close_sink(&sink), want)
                        << "maxval " << maxval << ", format " << format << ", " << cols
                        << " wide, buffer " << buffer_size;
                }
            }
}

// Two-byte rows kept in the file's order (PNM_FILE_ORDER), as the program
// reads and writes them: read from memory into the row and from a stdio
// stream where they lie in its buffers, and written from the row and from
// the output buffer's room, each must be the file's bytes as they are; a
// sample above the maxval is refused with its value, whichever byte makes
// it so.
TEST(FastPathIO, TwoByteRowsInFileOrderReadAndWritten) {
    std::mt19937 rng(6);
    for (const pixval maxval : {256u, 257u, 1000u, 65535u})
        for (const int format : {FORMAT_P5, FORMAT_P6})
            for (const int cols : {1, 2, 7, 16, 17, 33, 70, 257, 1000}) {
                SCOPED_TRACE(testing::Message()
                             << "maxval " << maxval << " format " << format << " width " << cols);
                const int rows = 5;
                const size_t bytes =
                    static_cast<size_t>(cols) * 2 * static_cast<size_t>(pnm_channels(format));
                std::uniform_int_distribution<uint32_t> sample(0, maxval);
                std::string raster;
                for (size_t i = 0; i < rows * bytes / 2; ++i) {
                    const uint32_t v = sample(rng);
                    raster += static_cast<char>(v >> 8);
                    raster += static_cast<char>(v & 0xFF);
                }
                const int layout = format | PNM_FILE_ORDER;
                pnm_error err{};
                // From memory, into the row.
                pnm_stream mem;
                pnm_stream_memory(&mem, raster.data(), raster.size());
                std::vector<char> row(bytes + 64);
                for (int y = 0; y < rows; ++y) {
                    ASSERT_EQ(pnm_read_row(&mem, row.data(), cols, maxval, layout, &err), PNM_OK);
                    EXPECT_EQ(std::string(row.data(), bytes), raster.substr(y * bytes, bytes));
                }
                // From a stdio stream with two buffers: handed out in place.
                FILE* file = file_holding(raster);
                std::vector<unsigned char> a(PNM_STREAM_BUFFER), b(PNM_STREAM_BUFFER);
                pnm_stream in;
                pnm_stream_file(&in, file, a.data(), a.size());
                pnm_stream_spare(&in, b.data());
                for (int y = 0; y < rows; ++y) {
                    const void* at = nullptr;
                    ASSERT_EQ(pnm_read_row_at(&in, row.data(), cols, maxval, layout, &at, &err),
                              PNM_OK);
                    EXPECT_NE(at, static_cast<const void*>(row.data())) << "row " << y;
                    EXPECT_EQ(std::string(static_cast<const char*>(at), bytes),
                              raster.substr(y * bytes, bytes));
                }
                std::fclose(file);
                // Written from the row and from the room.
                for (const bool room : {false, true}) {
                    byte_sink sink;
                    std::vector<unsigned char> buffer(PNM_STREAM_BUFFER);
                    pnm_stream out;
                    pnm_stream_file(&out, open_sink(&sink), buffer.data(), buffer.size());
                    for (int y = 0; y < rows; ++y) {
                        const char* from = raster.data() + y * bytes;
                        void* at = room ? pnm_write_room(&out, cols, maxval, layout, 0) : nullptr;
                        if (room) {
                            ASSERT_NE(at, nullptr);
                            std::memcpy(at, from, bytes);
                        }
                        ASSERT_EQ(
                            pnm_write_row(&out, at ? at : from, cols, maxval, layout, 0, &err),
                            PNM_OK);
                    }
                    ASSERT_EQ(pnm_stream_flush(&out, &err), PNM_OK);
                    EXPECT_EQ(close_sink(&sink), raster) << (room ? "room" : "row");
                }
                if (maxval == 65535) continue;
                // One sample above the maxval, in the last row.
                std::string bad = raster;
                const size_t at = (rows - 1) * bytes + 2 * (rng() % (bytes / 2));
                bad[at] = static_cast<char>((maxval + 1) >> 8);
                bad[at + 1] = static_cast<char>((maxval + 1) & 0xFF);
                pnm_stream_memory(&mem, bad.data(), bad.size());
                int status = PNM_OK;
                for (int y = 0; y < rows && status == PNM_OK; ++y)
                    status = pnm_read_row(&mem, row.data(), cols, maxval, layout, &err);
                EXPECT_EQ(status, PNM_ERR_SAMPLE_RANGE);
                EXPECT_EQ(err.value, maxval + 1);
            }
}

}  // namespace

// The run's own refusals and how it hands on a failing call: each case
// makes one call fail and says what run_image returns and how many rows it
// wrote by then.
namespace run_calls_fakes {

struct fake_io {
    int fail_alloc_at;  // the n-th allocation (from 0) returns nullptr, or -1
    int fail_read_at;   // row whose read fails, or -1
    int fail_write_at;  // row whose write fails, or -1
    int allocs, rows_written;
    const char* refusal;
    std::vector<std::vector<uint8_t>> rows;
};

void* alloc(void* c, int cols, int size) {
    fake_io* io = static_cast<fake_io*>(c);
    if (io->allocs++ == io->fail_alloc_at) return nullptr;
    io->rows.emplace_back(static_cast<size_t>(cols) * static_cast<size_t>(size) + 64, 0);
    return io->rows.back().data();
}
int read(void* c, void* row, int y, const run_values& v, const void** at) {
    *at = row;
    std::memset(row, y & 1 ? 255 : 0, static_cast<size_t>(v.header.cols));
    return y == static_cast<fake_io*>(c)->fail_read_at ? PNM_ERR_SHORT : PNM_OK;
}
int header(void*, const run_values&) { return PNM_OK; }
int write(void* c, const void*, int y, const run_values&) {
    fake_io* io = static_cast<fake_io*>(c);
    if (y == io->fail_write_at) return PNM_ERR_WRITE;
    ++io->rows_written;
    return PNM_OK;
}
void refuse(void* c, const char* message) { static_cast<fake_io*>(c)->refusal = message; }

}  // namespace run_calls_fakes

TEST(Run, RefusalsAndFailingCalls) {
    using namespace run_calls_fakes;
    struct {
        const char* name;
        int rows, fail_alloc_at, key_rows, fail_read_at, fail_write_at;
        int status, rows_written;
        const char* refusal;  // a part of it
    } cases[] = {
        {"a whole image", 5, -1, -1, -1, -1, PNM_OK, 5, nullptr},
        {"one row", 1, -1, -1, -1, -1, RUN_REFUSED, 0, "only one row"},
        {"no memory for the window", 5, 2, -1, -1, -1, RUN_REFUSED, 0, "out of memory"},
        {"no memory for the first key row", 5, -1, 0, -1, -1, RUN_REFUSED, 0, "out of memory"},
        {"no memory for the last key row", 5, -1, 2, -1, -1, RUN_REFUSED, 0, "out of memory"},
        {"second row unreadable", 5, -1, -1, 1, -1, PNM_ERR_SHORT, 0, nullptr},
        {"last row unreadable", 5, -1, -1, 4, -1, PNM_ERR_SHORT, 3, nullptr},
        {"a write fails", 5, -1, -1, -1, 2, PNM_ERR_WRITE, 2, nullptr},
    };
    for (auto& t : cases) {
        SCOPED_TRACE(t.name);
        fake_io io{t.fail_alloc_at, t.fail_read_at, t.fail_write_at, 0, 0, nullptr, {}};
        io.rows.reserve(16);
        const run_calls calls{&io, alloc, read, header, write, refuse};
        // A colour request on a graymap: the row filter needs key rows.
        run_options options = default_run_options();
        options.fg_request = {200, 0, 0};
        options.bg_request = {300, 0, 0};
        const pnm_header h{40, t.rows, 255, FORMAT_P5};
        pixel_counts counts;
        EXPECT_EQ(run_image(h, options, calls, &counts, -1, t.key_rows), t.status);
        EXPECT_EQ(io.rows_written, t.rows_written);
        if (t.refusal) {
            ASSERT_NE(io.refusal, nullptr);
            EXPECT_NE(std::string(io.refusal).find(t.refusal), std::string::npos) << io.refusal;
        } else {
            EXPECT_EQ(io.refusal, nullptr);
        }
        if (t.status == PNM_OK) {
            EXPECT_EQ(counts.pixels, 200u);
        }
    }
}
