// PNG through the built program: every colour type and depth against the
// program's PNM path on the same pixels, the alpha rule, the chunks kept
// and dropped, streams of images, and bad files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "png_kit.h"
#include "test_support.h"

namespace {

// The pixels of an image as the filter sees them: samples at maxval 255 or
// 65535 (gray: one a pixel), and the alpha, empty when there is none.
struct planes {
    int width = 0, height = 0, channels = 1;
    uint32_t maxval = 255;
    std::vector<uint32_t> color;  // width * height * channels
    std::vector<uint32_t> alpha;  // width * height, or empty
};

// A fixed pseudo-random picture of the two colours with a few pixels of a
// third: corners everywhere.
struct picture {
    static constexpr int W = 13, H = 11;
    int kind[H][W];  // 0 background, 1 foreground, 2 other
    picture() {
        uint32_t s = 12345;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                s = s * 1103515245u + 12345u;
                const uint32_t r = (s >> 16) % 16;
                kind[y][x] = r < 7 ? 0 : r < 14 ? 1 : 2;
            }
    }
};

png_picture picture_of(int depth, int color_type, int interlaced) {
    png_picture s;
    s.width = picture::W;
    s.height = picture::H;
    s.depth = depth;
    s.color_type = color_type;
    s.interlaced = interlaced;
    return s;
}

// Alpha for the alpha cases: opaque but for a transparent block and one
// half-transparent pixel.
uint32_t alpha_at(int x, int y, uint32_t top) {
    if (x >= 7 && x <= 9 && y >= 3 && y <= 5) return 0;
    if (x == 3 && y == 6) return top / 2;
    return top;
}

void put(std::vector<uint8_t>& row, int depth, uint32_t v) {
    if (depth == 16) {
        row.push_back(static_cast<uint8_t>(v >> 8));
        row.push_back(static_cast<uint8_t>(v));
    } else {
        row.push_back(static_cast<uint8_t>(v));
    }
}

// Sub-byte samples packed from the top bit.
std::vector<uint8_t> pack(const std::vector<uint32_t>& v, int depth) {
    std::vector<uint8_t> row((v.size() * static_cast<size_t>(depth) + 7) / 8, 0);
    for (size_t i = 0; i < v.size(); ++i) {
        const size_t bit = i * static_cast<size_t>(depth);
        row[bit / 8] |= static_cast<uint8_t>(v[i] << (8 - depth - static_cast<int>(bit % 8)));
    }
    return row;
}

// One case: the PNG and the planes it stands for.
struct png_case {
    std::string name;
    png_picture picture;
    planes in;
};

// Gray of `depth` bits, its key (tRNS) optional.
png_case gray_case(int depth, bool key, int interlaced = 0) {
    const picture p;
    png_case c;
    c.name = "gray" + std::to_string(depth) + (key ? "+trns" : "") + (interlaced ? " adam7" : "");
    const uint32_t top = (1u << depth) - 1;
    const uint32_t other = top / 3;  // on 1 bit: 0, the background
    c.picture = picture_of(depth, 0, interlaced);
    c.in.width = picture::W;
    c.in.height = picture::H;
    c.in.maxval = depth == 16 ? 65535 : 255;
    for (int y = 0; y < picture::H; ++y) {
        std::vector<uint32_t> v;
        for (int x = 0; x < picture::W; ++x) {
            const int k = p.kind[y][x];
            const uint32_t s = k == 1 ? top : k == 2 ? other : 0;
            v.push_back(s);
            // Bit replication: a value of d bits times 255 / (2^d - 1).
            c.in.color.push_back(depth < 8 ? s * (255 / top) : s);
            if (key) c.in.alpha.push_back(s == other ? 0 : c.in.maxval);
        }
        if (depth < 8) {
            c.picture.rows.push_back(pack(v, depth));
        } else {
            std::vector<uint8_t> row;
            for (uint32_t s : v) put(row, depth, s);
            c.picture.rows.push_back(row);
        }
    }
    if (key) c.picture.trns = {static_cast<uint8_t>(other >> 8), static_cast<uint8_t>(other)};
    return c;
}

// RGB of 8 or 16 bits; `key` a tRNS colour key; `with_alpha` RGBA.
png_case rgb_case(int depth, bool key, bool with_alpha, int interlaced = 0) {
    const picture p;
    png_case c;
    c.name = std::string(with_alpha ? "rgba" : "rgb") + std::to_string(depth) +
             (key ? "+trns" : "") + (interlaced ? " adam7" : "");
    const uint32_t top = depth == 16 ? 65535 : 255;
    c.picture = picture_of(depth, with_alpha ? 6 : 2, interlaced);
    c.in = planes{picture::W, picture::H, 3, top, {}, {}};
    const uint32_t other[3] = {top / 2, top / 5, top};
    for (int y = 0; y < picture::H; ++y) {
        std::vector<uint8_t> row;
        for (int x = 0; x < picture::W; ++x) {
            const int k = p.kind[y][x];
            for (int i = 0; i < 3; ++i) {
                // Under the transparent block, a colour of its own.
                uint32_t s = k == 1 ? top : k == 2 ? other[i] : 0;
                if (with_alpha && alpha_at(x, y, top) == 0)
                    s = (top / 7) * static_cast<uint32_t>(i + 1);
                put(row, depth, s);
                c.in.color.push_back(s);
            }
            if (with_alpha) {
                put(row, depth, alpha_at(x, y, top));
                c.in.alpha.push_back(alpha_at(x, y, top));
            } else if (key) {
                c.in.alpha.push_back(k == 2 ? 0 : top);
            }
        }
        c.picture.rows.push_back(row);
    }
    if (key)
        for (uint32_t v : other) {
            c.picture.trns.push_back(static_cast<uint8_t>(v >> 8));
            c.picture.trns.push_back(static_cast<uint8_t>(v));
        }
    return c;
}

png_case gray_alpha_case(int depth) {
    const picture p;
    png_case c;
    c.name = "gray+alpha" + std::to_string(depth);
    const uint32_t top = depth == 16 ? 65535 : 255;
    c.picture = picture_of(depth, 4, 0);
    c.in = planes{picture::W, picture::H, 1, top, {}, {}};
    for (int y = 0; y < picture::H; ++y) {
        std::vector<uint8_t> row;
        for (int x = 0; x < picture::W; ++x) {
            const int k = p.kind[y][x];
            uint32_t s = k == 1 ? top : k == 2 ? top / 3 : 0;
            if (alpha_at(x, y, top) == 0) s = top / 2;
            put(row, depth, s);
            put(row, depth, alpha_at(x, y, top));
            c.in.color.push_back(s);
            c.in.alpha.push_back(alpha_at(x, y, top));
        }
        c.picture.rows.push_back(row);
    }
    return c;
}

// A palette of black, white, red and blue, indices of `depth` bits; with
// `trns`, red transparent and blue half so.
png_case palette_case(int depth, bool trns) {
    const picture p;
    png_case c;
    c.name = "palette" + std::to_string(depth) + (trns ? "+trns" : "");
    c.picture = picture_of(depth, 3, 0);
    c.picture.palette = {0, 0, 0, 255, 255, 255, 255, 0, 0, 0, 0, 255};
    if (trns) c.picture.trns = {255, 255, 0, 128};
    c.in = planes{picture::W, picture::H, 3, 255, {}, {}};
    for (int y = 0; y < picture::H; ++y) {
        std::vector<uint32_t> idx;
        for (int x = 0; x < picture::W; ++x) {
            const int k = p.kind[y][x];
            const uint32_t i = k == 1 ? 1 : k == 2 ? 2 + static_cast<uint32_t>(x % 2) : 0;
            idx.push_back(i);
            for (int s = 0; s < 3; ++s)
                c.in.color.push_back(c.picture.palette[3 * i + static_cast<uint32_t>(s)]);
            if (trns) c.in.alpha.push_back(i == 2 ? 0 : i == 3 ? 128 : 255);
        }
        if (depth < 8) {
            c.picture.rows.push_back(pack(idx, depth));
        } else {
            c.picture.rows.emplace_back(idx.begin(), idx.end());
        }
    }
    return c;
}

// The colour planes as a raw PNM.
std::string pnm_of(const planes& p) {
    std::string s = (p.channels == 1 ? "P5\n" : "P6\n") + std::to_string(p.width) + " " +
                    std::to_string(p.height) + "\n" + std::to_string(p.maxval) + "\n";
    for (uint32_t v : p.color) {
        if (p.maxval > 255) s += static_cast<char>(v >> 8);
        s += static_cast<char>(v);
    }
    return s;
}

// The alpha as a raw PGM.
std::string alpha_pgm(const planes& p) {
    planes a = p;
    a.channels = 1;
    a.color = p.alpha;
    return pnm_of(a);
}

// The samples of a PNM output, in the order of `planes`.
std::vector<uint32_t> samples_of(const std::string& pnm, int channels) {
    const decoded_image d = decode(pnm);
    std::vector<uint32_t> out;
    for (const pixel_triple& px : d.pixels) {
        if (channels == 1) {
            out.push_back(px.third);
        } else {
            out.push_back(px.first);
            out.push_back(px.second);
            out.push_back(px.third);
        }
    }
    return out;
}

// A decoded PNG output split into colour and alpha samples.
planes planes_of(const png_decoded& d) {
    planes p;
    p.width = static_cast<int>(d.width);
    p.height = static_cast<int>(d.height);
    p.channels = d.color_type == 2 || d.color_type == 6 ? 3 : 1;
    const bool alpha = d.color_type == 4 || d.color_type == 6;
    const int b = d.depth / 8;
    p.maxval = b == 2 ? 65535 : 255;
    for (const auto& row : d.rows)
        for (int x = 0; x < p.width; ++x) {
            const int n = p.channels + (alpha ? 1 : 0);
            for (int i = 0; i < n; ++i) {
                const size_t at = static_cast<size_t>((x * n + i) * b);
                const uint32_t v = b == 2 ? (uint32_t{row[at]} << 8) | row[at + 1] : row[at];
                if (i < p.channels) p.color.push_back(v);
                else p.alpha.push_back(v);
            }
        }
    return p;
}

// The alpha rule, written out: the filtered colour where the pixel and its
// eight neighbours are opaque, the input's anywhere else.
std::vector<uint32_t> alpha_rule(const planes& in, const std::vector<uint32_t>& filtered) {
    if (in.alpha.empty()) return filtered;
    std::vector<uint32_t> out = in.color;
    for (int y = 1; y + 1 < in.height; ++y)
        for (int x = 1; x + 1 < in.width; ++x) {
            bool opaque = true;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    opaque =
                        opaque &&
                        in.alpha[static_cast<size_t>((y + dy) * in.width + x + dx)] == in.maxval;
            if (!opaque) continue;
            for (int i = 0; i < in.channels; ++i) {
                const size_t at = static_cast<size_t>((y * in.width + x) * in.channels + i);
                out[at] = filtered[at];
            }
        }
    return out;
}

std::string temp_file(const std::string& name, const std::string& bytes) {
    // The process id keeps the same tests run at once apart.
    const std::string path = testing::TempDir() + std::to_string(getpid()) + "-" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

std::vector<png_case> every_case() {
    return {gray_case(1, false),         gray_case(2, false),       gray_case(4, false),
            gray_case(8, false),         gray_case(16, false),      gray_case(8, true),
            gray_case(2, true),          gray_case(16, true),       rgb_case(8, false, false),
            rgb_case(16, false, false),  rgb_case(8, true, false),  rgb_case(16, true, false),
            rgb_case(8, false, true),    rgb_case(16, false, true), gray_alpha_case(8),
            gray_alpha_case(16),         palette_case(8, false),    palette_case(2, false),
            palette_case(8, true),       palette_case(4, true),     gray_case(8, false, 1),
            rgb_case(16, false, true, 1)};
}

// Every colour type and depth: the output PNG's colour is the PNM path's on
// the same pixels under the alpha rule, its alpha the input's, its type
// the input's with the alpha made a channel, its depth 8 or 16, never
// interlaced. -pnm writes the colour of the same run.
TEST(Png, EveryColourTypeAgainstThePnmPath) {
    const std::vector<std::vector<std::string>> settings = {
        {}, {"-weight", "0.5", "-balias"}, {"-fg", "white", "-bg", "black", "-bonly"}};
    for (const png_case& c : every_case()) {
        const std::string png = png_encode(c.picture);
        ASSERT_FALSE(png.empty()) << c.name;
        for (const auto& args : settings) {
            SCOPED_TRACE(c.name + " with " + std::to_string(args.size()) + " words");
            const run_result ref = run_softrim(args, pnm_of(c.in));
            ASSERT_EQ(ref.status, 0) << ref.err;
            const std::vector<uint32_t> expected =
                alpha_rule(c.in, samples_of(ref.out, c.in.channels));

            const run_result r = run_softrim(args, png);
            ASSERT_EQ(r.status, 0) << r.err;
            const png_decoded d = png_decode(r.out);
            ASSERT_EQ(d.status, 0);
            EXPECT_EQ(d.interlaced, 0);
            EXPECT_EQ(d.depth, c.in.maxval == 65535 ? 16 : 8);
            const int type = (c.in.channels == 3 ? 2 : 0) + (c.in.alpha.empty() ? 0 : 4);
            EXPECT_EQ(d.color_type, type);
            const planes out = planes_of(d);
            EXPECT_EQ(out.color, expected);
            EXPECT_EQ(out.alpha, c.in.alpha);

            std::vector<std::string> pnm_args = args;
            pnm_args.push_back("-pnm");
            const run_result as_pnm = run_softrim(pnm_args, png);
            ASSERT_EQ(as_pnm.status, 0) << as_pnm.err;
            EXPECT_EQ(samples_of(as_pnm.out, c.in.channels), expected);
        }
    }
}

// The alpha rule matters: on the RGBA case the filter changes pixels next
// to the transparent block that the rule keeps, and pixels away from it
// that the rule lets change.
TEST(Png, AlphaRuleKeepsColourNextToTransparency) {
    const png_case c = rgb_case(8, false, true);
    const run_result ref = run_softrim({}, pnm_of(c.in));
    const std::vector<uint32_t> filtered = samples_of(ref.out, 3);
    const planes out = planes_of(png_decode(run_softrim({}, png_encode(c.picture)).out));
    int kept = 0, changed = 0;
    for (size_t i = 0; i < filtered.size(); ++i) {
        kept += filtered[i] != c.in.color[i] && out.color[i] == c.in.color[i];
        changed += filtered[i] != c.in.color[i] && out.color[i] == filtered[i];
    }
    EXPECT_GT(kept, 0);
    EXPECT_GT(changed, 0);
}

// -alpha: the alpha filtered as a graymap (opaque the foreground), the
// colour copied; the colours given do not reach it.
TEST(Png, AlphaShapeFiltersTheAlpha) {
    for (const png_case& c :
         {rgb_case(8, false, true), gray_alpha_case(16), palette_case(8, true)}) {
        SCOPED_TRACE(c.name);
        const bool blends = c.picture.color_type != 3;  // the palette's alpha has no corner
        const run_result ref = run_softrim({}, alpha_pgm(c.in));
        ASSERT_EQ(ref.status, 0);
        const run_result r = run_softrim({"-alpha", "-fg", "red"}, png_encode(c.picture));
        ASSERT_EQ(r.status, 0) << r.err;
        const planes out = planes_of(png_decode(r.out));
        EXPECT_EQ(out.color, c.in.color);
        EXPECT_EQ(out.alpha, samples_of(ref.out, 1));
        if (blends) {
            EXPECT_NE(out.alpha, c.in.alpha);
        }
    }
    const run_result none = run_softrim({"-alpha"}, png_encode(gray_case(8, false).picture));
    EXPECT_EQ(none.status, 1);
    EXPECT_TRUE(one_softrim_line(none.err)) << none.err;
    EXPECT_NE(none.err.find("no alpha"), std::string::npos) << none.err;
    const run_result pnm = run_softrim({"-alpha"}, pnm_of(gray_case(8, false).in));
    EXPECT_EQ(pnm.status, 1);
    EXPECT_TRUE(one_softrim_line(pnm.err)) << pnm.err;
}

// The chunks before the image data are written before the output's; text
// after it is dropped with one line; the 1-bit promotion is said as a
// PBM's is.
TEST(Png, ChunksKeptAndDropped) {
    png_case c = gray_case(8, false);
    c.picture.gamma = 0.45455;
    c.picture.phys = 3780;
    c.picture.texts = {{"Title", "a ring"}, {"Author", "softrim's tests"}};
    c.picture.sbit = 6;
    const std::string png = png_encode(c.picture);
    run_result r = run_softrim({}, png);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    png_decoded d = png_decode(r.out);
    EXPECT_NEAR(d.gamma, 0.45455, 1e-5);
    EXPECT_EQ(d.phys, 3780);
    EXPECT_EQ(d.texts, c.picture.texts);
    EXPECT_EQ(d.sbit_gray, 6);
    const size_t idat =
        std::find(d.chunk_names.begin(), d.chunk_names.end(), "IDAT") - d.chunk_names.begin();
    for (const char* name : {"gAMA", "pHYs", "tEXt", "sBIT"}) {
        const size_t at =
            std::find(d.chunk_names.begin(), d.chunk_names.end(), name) - d.chunk_names.begin();
        EXPECT_LT(at, idat) << name;
    }

    // Text after the image data, and a private chunk safe to copy before
    // it (kept) and one unsafe to copy (dropped).
    std::string late =
        png_insert_before(png, "IEND", png_chunk("tEXt", std::string("Comment\0late", 12)));
    late = png_insert_before(late, "IDAT", png_chunk("prVt", "kept"));
    late = png_insert_before(late, "IDAT", png_chunk("prVT", "dropped"));
    const std::string path = temp_file("softrim-late-text.png", late);
    r = run_softrim({path});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "softrim: '" + path +
                         "' after the image data: 1 text chunk, not kept (libspng writes no chunk "
                         "after the image data it is given once writing has begun)\n");
    d = png_decode(r.out);
    EXPECT_EQ(d.texts, c.picture.texts);
    EXPECT_NE(std::find(d.chunk_names.begin(), d.chunk_names.end(), "prVt"), d.chunk_names.end());
    EXPECT_EQ(std::find(d.chunk_names.begin(), d.chunk_names.end(), "prVT"), d.chunk_names.end());

    r = run_softrim({}, png_encode(gray_case(1, false).picture));
    EXPECT_EQ(r.err, "softrim: promoting from PBM to PGM\n");

    // The colour chunks and eXIf, spliced in before the image data, come
    // out before the output's, their bytes as they were.
    const std::string colour_chunks[][2] = {
        {"sRGB", std::string("\1", 1)},
        {"cHRM", std::string("\0\0\x7a\x26\0\0\x80\x84\0\0\xfa\0\0\0\x80\xe8\0\0\x75\x30"
                             "\0\0\xea\x60\0\0\x3a\x98\0\0\x17\x70",
                             32)},
        {"eXIf", std::string("MM\0*\0\0\0\x08\0\0", 10)}};
    std::string coloured = png_encode(gray_case(8, false).picture);
    for (const auto& chunk : colour_chunks)
        coloured = png_insert_before(coloured, "IDAT", png_chunk(chunk[0], chunk[1]));
    r = run_softrim({}, coloured);
    ASSERT_EQ(r.status, 0) << r.err;
    const size_t out_idat = png_find_chunk(r.out, "IDAT");
    for (const auto& chunk : colour_chunks) {
        const size_t at = png_find_chunk(r.out, chunk[0]);
        ASSERT_LT(at, out_idat) << chunk[0];
        EXPECT_EQ(r.out.substr(at, 12 + chunk[1].size()), png_chunk(chunk[0], chunk[1]))
            << chunk[0];
    }
}

// PNM written as PNG: maxval 255 and 65535 as they are; any other to the
// next depth, rescaled to the nearest, sBIT where the maxval is 2^n - 1,
// said in one line.
TEST(Png, PnmWrittenAsPng) {
    struct {
        uint32_t maxval;
        int depth, sbit;
    } cases[] = {{255, 8, 0},    {65535, 16, 0}, {15, 8, 4}, {100, 8, 0},
                 {1023, 16, 10}, {1000, 16, 0},  {1, 8, 1}};
    for (const auto& t : cases) {
        SCOPED_TRACE(t.maxval);
        planes p{3, 3, 1, t.maxval, {0, t.maxval, t.maxval / 3, 1, 0, t.maxval, t.maxval, 0, 0},
                 {}};
        const run_result ref = run_softrim({}, pnm_of(p));
        const run_result r = run_softrim({"-png"}, pnm_of(p));
        ASSERT_EQ(r.status, 0) << r.err;
        const png_decoded d = png_decode(r.out);
        ASSERT_EQ(d.status, 0);
        EXPECT_EQ(d.depth, t.depth);
        EXPECT_EQ(d.sbit_gray, t.sbit);
        const uint32_t top = t.depth == 8 ? 255 : 65535;
        std::vector<uint32_t> expected;
        for (uint32_t v : samples_of(ref.out, 1))
            expected.push_back(
                static_cast<uint32_t>((uint64_t{v} * top + t.maxval / 2) / t.maxval));
        EXPECT_EQ(planes_of(d).color, expected);
        // Maxval 1 also has its warning that no shade can be written.
        const std::string said = r.err.substr(t.maxval == 1 ? r.err.find('\n') + 1 : 0);
        if (t.maxval == top) {
            EXPECT_EQ(r.err, "");
        } else {
            EXPECT_EQ(said, "softrim: maxval " + std::to_string(t.maxval) +
                                " is written as a PNG of " + std::to_string(t.depth) +
                                " bits a sample, each sample rescaled to the nearest value on 0.." +
                                std::to_string(top) +
                                (t.sbit ? ", with an sBIT chunk giving its significant bits" : "") +
                                "\n");
        }
    }
    // A bitmap becomes 8-bit gray, as it does for PGM.
    const run_result bits = run_softrim({"-png", "-quiet"}, "P1 3 3\n1 0 1\n0 1 0\n1 0 1\n");
    ASSERT_EQ(bits.status, 0);
    EXPECT_EQ(png_decode(bits.out).color_type, 0);
    EXPECT_EQ(png_decode(bits.out).depth, 8);
}

// A 16-bit PNG with named colours meets the PNM's -scale warning, word for
// word; -verbose reports the PNG as it reports the PNM.
TEST(Png, SixteenBitWarningAndReport) {
    const png_case c = rgb_case(16, false, false);
    for (const auto& args : std::vector<std::vector<std::string>>{{"-fg", "white"}, {"-verbose"}}) {
        const run_result pnm = run_softrim(args, pnm_of(c.in));
        const run_result png = run_softrim(args, png_encode(c.picture));
        ASSERT_EQ(png.status, 0);
        EXPECT_EQ(png.err, pnm.err);
        EXPECT_FALSE(png.err.empty());
    }
}

// Output options: -plain implies -pnm and writes text; -plain -png is a
// usage error.
TEST(Png, OutputOptions) {
    const png_case c = gray_case(8, false);
    const std::string png = png_encode(c.picture);
    const run_result plain = run_softrim({"-plain"}, png);
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(plain.out.substr(0, 2), "P2");
    EXPECT_EQ(samples_of(plain.out, 1), samples_of(run_softrim({}, pnm_of(c.in)).out, 1));
    const run_result both = run_softrim({"-plain", "-png"}, png);
    EXPECT_EQ(both.status, 1);
    EXPECT_NE(both.err.find("-plain"), std::string::npos);
    EXPECT_NE(both.err.find("usage: softrim"), std::string::npos);
    EXPECT_EQ(both.out, "");
}

// Streams: -all -pnm reads PNG files one after another; without -pnm a
// second image is refused before its first row, naming -pnm; so is a
// stream that mixes PNG and PNM.
TEST(Png, StreamsOfImages) {
    const png_case a = gray_case(8, false), b = rgb_case(16, false, false);
    const std::string two = png_encode(a.picture) + png_encode(b.picture);
    const run_result pnm = run_softrim({"-all", "-pnm"}, two);
    ASSERT_EQ(pnm.status, 0) << pnm.err;
    const std::string first = run_softrim({"-pnm"}, png_encode(a.picture)).out;
    const std::string second = run_softrim({"-pnm"}, png_encode(b.picture)).out;
    EXPECT_EQ(pnm.out, first + second);

    struct {
        std::string input;
        std::vector<std::string> args;
        std::string says;
    } refused[] = {
        {two, {"-all"}, "a second cannot be written as PNG; give -pnm"},
        {pnm_of(a.in) + png_encode(b.picture), {"-all"}, "mixes PNG and PNM; give -pnm"},
        {pnm_of(a.in) + png_encode(b.picture), {"-all", "-png"}, "give -pnm"},
    };
    for (const auto& t : refused) {
        const run_result r = run_softrim(t.args, t.input);
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(one_softrim_line(r.err)) << r.err;
        EXPECT_NE(r.err.find("image 2 of standard input"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(t.says), std::string::npos) << r.err;
    }
    // Mixed, with -pnm: each written as PNM.
    const run_result mixed = run_softrim({"-all", "-pnm"}, pnm_of(a.in) + png_encode(b.picture));
    ASSERT_EQ(mixed.status, 0) << mixed.err;
    EXPECT_EQ(mixed.out, run_softrim({}, pnm_of(a.in)).out + second);
}

// An APNG gives its default image and says so.
TEST(Png, AnimatedGivesTheDefaultImage) {
    const png_case c = gray_case(8, false);
    const std::string png = png_encode(c.picture);
    const std::string actl = png_chunk("acTL", std::string("\0\0\0\1\0\0\0\0", 8));
    const run_result r = run_softrim({}, png_insert_before(png, "IDAT", actl));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err,
              "softrim: standard input is an animated PNG: its default image is filtered and "
              "written, without the animation\n");
    EXPECT_EQ(planes_of(png_decode(r.out)).color,
              planes_of(png_decode(run_softrim({}, png).out)).color);
    EXPECT_EQ(png_find_chunk(r.out, "acTL"), std::string::npos);
}

// Bad files: one line naming the file and the reason, exit status 1.
TEST(Png, BadFiles) {
    const std::string png = png_encode(gray_case(8, false).picture);
    std::string bad_crc = png;
    // The last byte of the IDAT's CRC, and of the IHDR's.
    const size_t after_idat = png_find_chunk(png, "IEND");
    bad_crc[after_idat - 1] ^= 0x40;
    std::string bad_ihdr_crc = png;
    bad_ihdr_crc[8 + 25 - 1] ^= 1;
    // An IHDR that says 2^24 + 1 pixels a row, its CRC made right.
    const std::string wide = png.substr(0, 8) +
                             png_chunk("IHDR", std::string("\1\0\0\1\0\0\0\2\x08\0\0\0\0", 13)) +
                             png.substr(8 + 25);
    const std::string depth3 = png.substr(0, 8) +
                               png_chunk("IHDR", std::string("\0\0\0\4\0\0\0\4\x03\0\0\0\0", 13)) +
                               png.substr(8 + 25);
    // Interlaced and past the cap of a whole decoded image.
    const std::string huge_adam7 =
        png.substr(0, 8) +
        png_chunk("IHDR", std::string("\0\x80\0\0\0\0\x80\0\x08\x02\0\0\1", 13)) +
        png.substr(8 + 25);
    struct {
        std::string name, bytes, says;
    } cases[] = {
        {"crc", bad_crc, "CRC"},
        {"ihdr-crc", bad_ihdr_crc, "CRC"},
        {"truncated", png.substr(0, png.size() / 2), "ends early"},
        {"header only", png.substr(0, 20), "ends early"},
        {"signature only", png.substr(0, 8), "ends early"},
        {"wide", wide, "too wide"},
        {"depth 3", depth3, "bad PNG"},
        {"interlaced past the cap", huge_adam7, "interlaced"},
        {"bad signature", "\x89PNX" + png.substr(4), "signature"},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.name);
        const std::string path = temp_file("softrim-bad.png", t.bytes);
        const run_result r = run_softrim({path});
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(one_softrim_line(r.err)) << r.err;
        EXPECT_EQ(r.err.rfind("softrim: '" + path + "': ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(t.says), std::string::npos) << r.err;
    }
}

}  // namespace
