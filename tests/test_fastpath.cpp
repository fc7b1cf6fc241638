// The row filter and the raw gray reader and writer work many pixels at a
// time. filter_row takes whole runs of equal pixels at once and copies what
// it can prove filter_pixel would copy; here it must give, pixel for pixel,
// what the plain definition gives: the first and last pixel copied and
// filter_pixel for every other column. The reader and writer must give what
// one byte a sample means.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "filter.h"

namespace {

using row = std::vector<pixel_triple>;

// The plain definition of an interior output row.
row reference_row(const row& prev, const row& cur, const row& next, const blend_weights& weights,
                  const working_values& work, const run_options& options) {
    const int cols = static_cast<int>(cur.size());
    row out(cur.size(), pixel_triple{7, 7, 7});
    out[0] = cur[0];
    for (int x = 1; x < cols - 1; ++x)
        filter_pixel(prev.data(), cur.data(), next.data(), x, out.data(), weights, work, options);
    out[cols - 1] = cur[cols - 1];
    return out;
}

row fast_row(const row& prev, const row& cur, const row& next, const blend_weights& weights,
             const working_values& work, const run_options& options) {
    row out(cur.size(), pixel_triple{9, 9, 9});
    filter_row(prev.data(), cur.data(), next.data(), static_cast<int>(cur.size()), out.data(),
               weights, work, options);
    return out;
}

// A small palette: the pixels are drawn from it in runs, so that runs,
// corners of both colours and third colours all occur. Some entries differ
// from another in a single component, so that only whole-pixel equality
// tells them apart.
row make_palette(std::mt19937& rng, bool gray_kind) {
    std::uniform_int_distribution<uint32_t> sample(0, 65535);
    row palette;
    const int size = std::uniform_int_distribution<int>(2, 5)(rng);
    for (int i = 0; i < size; ++i)
        palette.push_back(gray_kind ? pixel_triple{0, 0, sample(rng)}
                                    : pixel_triple{sample(rng), sample(rng), sample(rng)});
    pixel_triple near = palette[0];
    uint32_t* component[3] = {&near.first, &near.second, &near.third};
    *component[std::uniform_int_distribution<int>(0, 2)(rng)] ^= 1u << (rng() % 16);
    palette.push_back(near);
    return palette;
}

// A row of runs of palette pixels; the run lengths reach past the eight
// pixels the run scan steps over at once.
row make_row(std::mt19937& rng, const row& palette, int cols) {
    std::uniform_int_distribution<size_t> pick(0, palette.size() - 1);
    std::uniform_int_distribution<int> run_length(1, rng() % 2 ? 3 : 40);
    row r;
    while (static_cast<int>(r.size()) < cols) {
        const pixel_triple p = palette[pick(rng)];
        for (int n = run_length(rng); n > 0 && static_cast<int>(r.size()) < cols; --n) r.push_back(p);
    }
    return r;
}

struct image_case {
    row prev, cur, next;
    working_values work;
    run_options options;
};

image_case make_case(std::mt19937& rng, int cols) {
    static const int formats[] = {FORMAT_P5, FORMAT_P2, FORMAT_P6, FORMAT_P3, 0x5037};
    image_case c;
    c.work.out_format = formats[rng() % 5];
    c.work.out_maxval = 65535;
    const row palette = make_palette(rng, format_is_gray(c.work.out_format) && rng() % 4 != 0);
    c.prev = make_row(rng, palette, cols);
    c.cur = make_row(rng, palette, cols);
    c.next = make_row(rng, palette, cols);
    // Boundary colours drawn from the pixels, now and then the same one.
    std::uniform_int_distribution<size_t> pick(0, palette.size() - 1);
    c.work.bgcolor = palette[pick(rng)];
    c.work.fgcolor = rng() % 5 == 0 ? c.work.bgcolor : palette[pick(rng)];
    c.options = default_run_options();
    c.options.weight = std::uniform_real_distribution<double>(0.01, 0.99)(rng);
    const unsigned flags = rng();
    c.options.bonly = flags & 1;
    c.options.fonly = (flags >> 1) & 1;
    c.options.balias = (flags >> 2) & 1;
    c.options.falias = (flags >> 3) & 1;
    return c;
}

void expect_same_row(const image_case& c, int seed) {
    const blend_weights weights = make_blend_weights(c.options.weight);
    const row want = reference_row(c.prev, c.cur, c.next, weights, c.work, c.options);
    const row got = fast_row(c.prev, c.cur, c.next, weights, c.work, c.options);
    for (size_t x = 0; x < want.size(); ++x) {
        if (got[x] == want[x]) continue;
        ADD_FAILURE() << "seed " << seed << ", width " << want.size() << ", column " << x
                      << ", format " << std::hex << c.work.out_format << std::dec << ", flags b/f only "
                      << c.options.bonly << c.options.fonly << " b/f alias " << c.options.balias
                      << c.options.falias << ": got (" << got[x].first << ", " << got[x].second
                      << ", " << got[x].third << "), want (" << want[x].first << ", "
                      << want[x].second << ", " << want[x].third << ")";
        return;
    }
}

TEST(FastPath, RandomRowsOfEveryWidthUpTo70) {
    for (int seed = 0; seed < 6000; ++seed) {
        std::mt19937 rng(static_cast<unsigned>(seed));
        expect_same_row(make_case(rng, 1 + seed % 70), seed);
    }
}

TEST(FastPath, RandomWideRows) {
    for (int seed = 0; seed < 300; ++seed) {
        std::mt19937 rng(static_cast<unsigned>(seed + 100000));
        expect_same_row(make_case(rng, std::uniform_int_distribution<int>(71, 3000)(rng)), seed);
    }
}

// A row of the background colour with one foreground pixel, the two
// colours differing in one component only, at every column: the run scan
// must stop exactly there, wherever the pixel falls in a step, or the
// corners beside it go unblended.
TEST(FastPath, OneChangedComponentAtEveryColumn) {
    for (int cols : {3, 9, 17, 40, 70}) {
        for (int x = 0; x < cols; ++x) {
            for (int k = 0; k < 3; ++k) {
                image_case c;
                const pixel_triple bg{0, 0, 0};
                pixel_triple fg = bg;
                uint32_t* component[3] = {&fg.first, &fg.second, &fg.third};
                *component[k] = 200;
                c.work = {FORMAT_P6, 255, fg, bg};
                c.options = default_run_options();
                c.prev = row(cols, fg);
                c.cur = row(cols, bg);
                c.cur[x] = fg;
                c.next = row(cols, bg);
                expect_same_row(c, cols * 1000 + x * 10 + k);
            }
        }
    }
}

// Raw one-byte gray rows of every width up to 70 and some wide ones, read
// into compact rows and written back: each byte as it was, both ways.
TEST(FastPath, RawGrayRowsReadAndWritten) {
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

        char* written = nullptr;
        size_t size = 0;
        FILE* file = open_memstream(&written, &size);
        ASSERT_NE(file, nullptr);
        std::vector<unsigned char> buffer(64);  // wide rows cross the buffer
        pnm_stream out;
        pnm_stream_file(&out, file, buffer.data(), buffer.size());
        ASSERT_EQ(pnm_write_row(&out, samples.data(), cols, 255, FORMAT_P5, 0, &err), PNM_OK);
        ASSERT_EQ(pnm_stream_flush(&out, &err), PNM_OK);
        std::fclose(file);
        EXPECT_EQ(std::string(written, size), bytes) << "width " << cols;
        std::free(written);
    }
}

}  // namespace
