// Narrow images run a block of rows at a time (filter_block, through the
// filter object's block pushes and pulls, and the layer's pnm_read_rows
// and pnm_write_rows). Here the block path must give what the plain
// definition gives, filter_pixel on the rows widened to pixel_triples, and
// the block reader and writer what the row reader and writer give row by
// row. Built into both fast-path programs (fastpath.cmake), and the
// filter's tests run once for each kernel set the processor runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "byte_sink.h"
#include "filter.h"
#include "filter_internal.h"
#include "layer_support.h"
#include "softrim_private.h"

namespace {

using wide_row = std::vector<pixel_triple>;
using wide_image = std::vector<wide_row>;

struct layout {
    const char* name;
    int format;
    pixval maxval;
    int file_order = 0;  // two-byte samples in the file's order, as the program has them
};

// Every working layout: one-byte and two-byte gray and colour, maxvals
// below the byte's and two-byte ones.
constexpr layout layouts[] = {
    {"gray 8-bit", FORMAT_P5, 255},
    {"gray maxval 100", FORMAT_P5, 100},
    {"gray 16-bit", FORMAT_P5, 65535},
    {"gray maxval 1000", FORMAT_P5, 1000},
    {"colour 8-bit", FORMAT_P6, 255},
    {"colour 16-bit", FORMAT_P6, 65535},
    {"colour maxval 1", FORMAT_P6, 1},
    {"gray 16-bit, file order", FORMAT_P5, 65535, 1},
    {"colour maxval 1000, file order", FORMAT_P6, 1000, 1},
};

const char* const kernel_names[] = {"scalar", "sse2", "avx2"};

// The kernel set the block tests' filters are made on: each set this
// processor runs in turn, -1 (the widest) outside them.
int tested_kernels = -1;

class BlockPath : public testing::TestWithParam<int> {
   protected:
    void SetUp() override { tested_kernels = GetParam(); }
    void TearDown() override { tested_kernels = -1; }
};

std::vector<int> runnable_kernels() {
    std::vector<int> sets;
    for (int set : {KERNELS_SCALAR, KERNELS_SSE2, KERNELS_AVX2})
        if (kernels_available() & (1 << set)) sets.push_back(set);
    return sets;
}

pixel_triple any_pixel(std::mt19937& rng, const layout& l) {
    const uint32_t m = l.maxval + 1;
    auto any = [&] { return static_cast<uint32_t>(rng() % m); };
    if (l.format == FORMAT_P5) return {0, 0, any()};
    const uint32_t a = any(), b = any();
    return {a, b, any()};
}

// The colours and options of a case: the defaults' colours or random ones
// (then the keys are not the samples), now and then the same colour twice;
// random flags and weight.
struct setting {
    working_values work;
    run_options options;
};

setting random_setting(std::mt19937& rng, const layout& l) {
    setting s{{}, default_run_options()};
    const unsigned pick = rng() % 5;
    if (pick == 0) s.options.fg_request = any_pixel(rng, {"", FORMAT_P6, 255});
    if (pick == 1) s.options.bg_request = any_pixel(rng, {"", FORMAT_P6, 255});
    if (pick == 2)
        s.options.fg_request = s.options.bg_request = any_pixel(rng, {"", FORMAT_P6, 255});
    const double weights[] = {1.0 / 3.0, 0.001, 0.5, 0.999, 0.27};
    s.options.weight = weights[rng() % 5];
    const unsigned flags = rng();
    s.options.bonly = flags & 1;
    s.options.fonly = (flags >> 1) & 1;
    s.options.balias = (flags >> 2) & 1;
    s.options.falias = (flags >> 3) & 1;
    // The working colours as a run makes them from the requests.
    s.work = prepare_run(pnm_header{3, 2, l.maxval, l.format}, s.options).work;
    s.work.file_order = l.file_order;
    return s;
}

// A colour as a pixel of the image: itself where it fits the maxval (a
// request on 0..255 may not, unscaled), else any pixel, since no input
// sample lies above the maxval (the object refuses one).
pixel_triple as_pixel(const pixel_triple& c, std::mt19937& rng, const layout& l) {
    return c.first <= l.maxval && c.second <= l.maxval && c.third <= l.maxval ? c
                                                                              : any_pixel(rng, l);
}

// An image of the two colours mostly, with a third colour and any pixel
// now and then, so that corners, two-colour blends and others come up.
wide_image random_image(std::mt19937& rng, const layout& l, const working_values& w, int cols,
                        int rows) {
    wide_image image(static_cast<size_t>(rows), wide_row(static_cast<size_t>(cols)));
    for (wide_row& row : image)
        for (pixel_triple& p : row) {
            const unsigned r = rng() % 16;
            p = r < 7    ? as_pixel(w.fgcolor, rng, l)
                : r < 14 ? as_pixel(w.bgcolor, rng, l)
                         : any_pixel(rng, l);
        }
    return image;
}

// The definition's output: the first and last rows, and each row's first
// and last pixels, as they are; filter_pixel everywhere else.
wide_image reference_image(const wide_image& in, const setting& s) {
    wide_image out = in;
    const blend_weights weights = make_blend_weights(s.options.weight);
    const int cols = static_cast<int>(in[0].size());
    for (size_t y = 1; y + 1 < in.size(); ++y)
        for (int x = 1; x < cols - 1; ++x)
            filter_pixel(in[y - 1].data(), in[y].data(), in[y + 1].data(), x, out[y].data(),
                         weights, s.work, s.options);
    return out;
}

size_t row_bytes_of(const working_values& w, int cols) {
    return static_cast<size_t>(cols) * static_cast<size_t>(pnm_channels(w.out_format)) *
           static_cast<size_t>(pnm_sample_bytes(w.out_maxval));
}

// A compact image in memory (image_stream.h: the working layout, two-byte
// samples in the order the working values say), a row after another.
std::vector<uint8_t> compact_of(const wide_image& image, const working_values& w) {
    const int cols = static_cast<int>(image[0].size());
    const size_t row_bytes = row_bytes_of(w, cols);
    std::vector<uint8_t> in(row_bytes * image.size());
    for (size_t y = 0; y < image.size(); ++y)
        pnm_row_from_triples(image[y].data(), cols, row_format(w.out_format, w), w.out_maxval,
                             in.data() + y * row_bytes);
    return in;
}

wide_image widened(const std::vector<uint8_t>& rows, const working_values& w, int cols) {
    const size_t row_bytes = row_bytes_of(w, cols);
    wide_image out(rows.size() / row_bytes, wide_row(static_cast<size_t>(cols)));
    for (size_t y = 0; y < out.size(); ++y)
        pnm_row_to_triples(rows.data() + y * row_bytes, cols, row_format(w.out_format, w),
                           w.out_maxval, out[y].data());
    return out;
}

// The filter object's layout for a case's working values.
softrim_layout layout_of(const working_values& w) {
    const bool gray = format_is_gray(w.out_format);
    if (w.out_maxval <= 255) return gray ? SOFTRIM_GRAY8 : SOFTRIM_RGB8;
    if (w.file_order) return gray ? SOFTRIM_GRAY16BE : SOFTRIM_RGB16BE;
    return gray ? SOFTRIM_GRAY16 : SOFTRIM_RGB16;
}

// The object's settings for a case: its options, the colour requests as
// the texts the command line gives (rgb:rr/gg/bb), counted or not.
struct case_settings {
    char fg[32], bg[32];
    softrim_settings settings;
    case_settings(const setting& s, bool counted) {
        run_options o = s.options;
        const pixel_triple none{0, 0, 0};
        snprintf(fg, sizeof fg, "rgb:%02x/%02x/%02x", o.fg_request.first, o.fg_request.second,
                 o.fg_request.third);
        snprintf(bg, sizeof bg, "rgb:%02x/%02x/%02x", o.bg_request.first, o.bg_request.second,
                 o.bg_request.third);
        o.fg_text = o.fg_request == none ? nullptr : fg;
        o.bg_text = o.bg_request == none ? nullptr : bg;
        settings = settings_from_options(o, counted);
    }
};

// The object a case runs on: `*kept` (from the image before) reset while
// it fits the case, else a new one in its place, on the tested kernel set;
// its working values must be the case's.
softrim_filter* object_for(const setting& s, int cols, bool counted, softrim_filter** kept) {
    const case_settings c(s, counted);
    const softrim_layout layout = layout_of(s.work);
    if (*kept && softrim_fits(*kept, cols, layout, s.work.out_maxval, &c.settings)) {
        EXPECT_EQ(softrim_reset(*kept), SOFTRIM_OK);
        return *kept;
    }
    softrim_free(*kept);
    *kept = nullptr;
    EXPECT_EQ(
        softrim_new_on_kernels(kept, cols, layout, s.work.out_maxval, &c.settings, tested_kernels),
        SOFTRIM_OK);
    if (*kept) {
        const working_values w = softrim_working_values(*kept);
        EXPECT_TRUE(w.fgcolor == s.work.fgcolor && w.bgcolor == s.work.bgcolor &&
                    w.out_maxval == s.work.out_maxval && w.out_format == s.work.out_format);
    }
    return *kept;
}

// How a caller pushes an image's rows and pulls the output.
struct drive {
    bool blocks = false;    // rows pushed a block at a time (softrim_push_rows), else one by one
    bool rooms = false;     // output built in the caller's memory (softrim_pull_into), the
                            // last push's rows pulled after the end
    bool in_place = false;  // blocks pushed where they lie, the two rows before them just
                            // before (SOFTRIM_ROWS_FOLLOW, kept), as a reader hands them out
    int most = 0;           // the most rows a push gives (a reader that gives what it has)
    int stop_at = -1;       // the caller stops before this row (a read that fails), or -1
};

// What came out: the rows pulled one after another, the pushes of more
// than one row, and the first status that was not SOFTRIM_OK.
struct pulled {
    std::vector<uint8_t> out;
    int block_pushes = 0;
    softrim_status status = SOFTRIM_OK;
};

// The image `in` (`rows` rows of `row_bytes`) through `f` as `d` says.
// Memory handed to the object and no longer promised to it is marked
// (0x5A) before the next push, so that an object that goes on reading it
// gives the mark; the caller's output room is marked before each pull, so
// that a row not built in it whole shows.
pulled run_object(softrim_filter* f, const std::vector<uint8_t>& in, size_t row_bytes, int rows,
                  const drive& d) {
    pulled p;
    const int block = d.blocks ? softrim_block_rows(f) : 1;
    const int most = d.most > 0 ? std::min(d.most, block) : block;
    auto pull_ready = [&]() {
        for (;;) {
            if (d.rooms) {
                std::vector<uint8_t> room(static_cast<size_t>(block + 2) * row_bytes + 64, 0x5A);
                int got = 0;
                const softrim_status s = softrim_pull_into(f, room.data(), block + 2,
                                                           static_cast<ptrdiff_t>(row_bytes), &got);
                if (s != SOFTRIM_OK) return s;
                if (got == 0) return SOFTRIM_OK;
                p.out.insert(
                    p.out.end(), room.begin(),
                    room.begin() + static_cast<ptrdiff_t>(static_cast<size_t>(got) * row_bytes));
            } else {
                const void* row = nullptr;
                const softrim_status s = softrim_pull(f, &row);
                if (s != SOFTRIM_OK || !row) return s;
                const uint8_t* b = static_cast<const uint8_t*>(row);
                p.out.insert(p.out.end(), b, b + row_bytes);
            }
        }
    };
    // The rows one by one lie in a window of three, kept there; a block in
    // memory of its own, made afresh for each push. Pushed where they lie,
    // a block's memory stays as it is while it holds one of the last two
    // rows pushed (the object may keep those), and is marked after.
    std::vector<uint8_t> window[3];
    std::vector<std::vector<uint8_t>> blocks;
    const int last = d.stop_at >= 0 ? d.stop_at : rows;
    for (int y = 0; y < last;) {
        const int n = std::min(most, last - y);
        softrim_status s;
        if (!d.blocks) {
            std::vector<uint8_t>& slot = window[y % 3];
            slot.assign(row_bytes + 64, 0xA5);
            std::memcpy(slot.data(), in.data() + static_cast<size_t>(y) * row_bytes, row_bytes);
            s = softrim_push(f, slot.data(), SOFTRIM_ROW_KEPT | SOFTRIM_ROW_SLACK_OK);
        } else {
            const size_t keep = d.in_place ? static_cast<size_t>(std::min(y, 2)) * row_bytes : 0;
            if (blocks.size() >= 3) {
                std::vector<uint8_t>& old = blocks[blocks.size() - 3];
                std::fill(old.begin(), old.end(), uint8_t{0x5A});
            }
            blocks.emplace_back(keep + static_cast<size_t>(n) * row_bytes + 64, 0xA5);
            std::vector<uint8_t>& fresh = blocks.back();
            std::memcpy(fresh.data(), in.data() + static_cast<size_t>(y) * row_bytes - keep,
                        keep + static_cast<size_t>(n) * row_bytes);
            const int flags = d.in_place
                                  ? SOFTRIM_ROW_KEPT | SOFTRIM_ROW_SLACK_OK | SOFTRIM_ROWS_FOLLOW
                                  : SOFTRIM_ROW_SLACK_OK;
            s = softrim_push_rows(f, fresh.data() + keep, n, static_cast<ptrdiff_t>(row_bytes),
                                  flags);
            // Rows not kept are the object's to copy: gone once pushed.
            if (!d.in_place) std::fill(fresh.begin(), fresh.end(), uint8_t{0x5A});
        }
        // Into its own memory, the caller pulls the rows of the last push
        // only after the end, the last row with them.
        const bool late = d.rooms && d.stop_at < 0 && y + n == last;
        if (s == SOFTRIM_OK && !late) s = pull_ready();
        if (s != SOFTRIM_OK) {
            p.status = s;
            return p;
        }
        p.block_pushes += n > 1;
        y += n;
    }
    if (d.stop_at < 0) {
        softrim_status s = softrim_end(f);
        if (s == SOFTRIM_OK) s = pull_ready();
        p.status = s;
    }
    return p;
}

// A case's image through the object in `*kept` (or a new one) as `d`
// says, counted into `counts` unless it is null; its output widened.
wide_image run_kept(const wide_image& image, const setting& s, const drive& d,
                    softrim_filter** kept, softrim_counts* counts, softrim_status* status,
                    int* block_pushes = nullptr) {
    const int cols = static_cast<int>(image[0].size());
    softrim_filter* f = object_for(s, cols, counts != nullptr, kept);
    if (!f) {
        *status = SOFTRIM_ERR_NOMEM;
        return {};
    }
    const pulled p = run_object(f, compact_of(image, s.work), row_bytes_of(s.work, cols),
                                static_cast<int>(image.size()), d);
    *status = p.status;
    if (block_pushes) *block_pushes = p.block_pushes;
    if (counts && p.status == SOFTRIM_OK) *status = softrim_counts_get(f, counts);
    return widened(p.out, s.work, cols);
}

// The same on an object of its own.
wide_image run_in_memory(const wide_image& image, const setting& s, const drive& d,
                         softrim_status* status, int* block_pushes = nullptr) {
    softrim_filter* f = nullptr;
    wide_image out = run_kept(image, s, d, &f, nullptr, status, block_pushes);
    softrim_free(f);
    return out;
}

// The outcome as the definition has it: whether a pixel is of the
// foreground colour, whether one is of the background colour, and whether
// filter_pixel blends any.
image_outcome reference_outcome(const wide_image& in, const setting& s) {
    image_outcome o{false, false, false};
    for (const wide_row& row : in)
        for (const pixel_triple& p : row) {
            o.foreground = o.foreground || p == s.work.fgcolor;
            o.background = o.background || p == s.work.bgcolor;
        }
    const blend_weights weights = make_blend_weights(s.options.weight);
    wide_row out(in[0].size());
    for (size_t y = 1; y + 1 < in.size(); ++y)
        for (int x = 1; x + 1 < static_cast<int>(in[0].size()); ++x)
            o.blended = o.blended || filter_pixel(in[y - 1].data(), in[y].data(), in[y + 1].data(),
                                                  x, out.data(), weights, s.work, s.options);
    return o;
}

std::string outcome_text(const image_outcome& o) {
    return std::string(o.foreground ? "foreground" : "no foreground") +
           (o.background ? ", background" : ", no background") +
           (o.blended ? ", blended" : ", none blended");
}

// The rows a run gave against the definition's, the first that differs
// reported.
void expect_rows(const wide_image& got, const wide_image& want, const setting& s,
                 const std::string& what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    for (size_t y = 0; y < want.size(); ++y)
        for (size_t x = 0; x < want[y].size(); ++x)
            ASSERT_TRUE(got[y][x] == want[y][x])
                << what << ": row " << y << ", column " << x << " of " << want[y].size()
                << ", b/f only " << s.options.bonly << s.options.fonly << " b/f alias "
                << s.options.balias << s.options.falias << ", weight " << s.options.weight
                << ": got (" << got[y][x].first << ", " << got[y][x].second << ", "
                << got[y][x].third << "), want (" << want[y][x].first << ", " << want[y][x].second
                << ", " << want[y][x].third << ")";
}

// The rows the object gives pushed a block at a time, built in its own
// rows and in the caller's memory, the blocks copied in or pushed where
// they lie, against the definition's, the first that differs reported.
void expect_reference(const wide_image& image, const setting& s, const std::string& what,
                      int most = 0) {
    const wide_image want = reference_image(image, s);
    for (int mode = 0; mode < 4; ++mode) {
        drive d;
        d.blocks = true;
        d.rooms = mode & 1;
        d.in_place = mode >> 1;
        d.most = most;
        softrim_status status;
        const wide_image got = run_in_memory(image, s, d, &status);
        ASSERT_EQ(status, SOFTRIM_OK) << what;
        expect_rows(got, want, s,
                    what + (d.rooms ? ", in the caller's memory" : "") +
                        (d.in_place ? ", where they lie" : ""));
    }
}

// The rows a block of this layout and width holds.
int rows_of_block(const setting& s, int cols) {
    row_filter* f = make_row_filter(s.work, s.options, cols, tested_kernels);
    const int rows = block_rows(f);
    free_row_filter(f);
    return rows;
}

// Every layout at every width from 1 to 300 (all those below the block
// limit and some above), each with random colours, options and a height
// from 2 to 70.
TEST_P(BlockPath, EveryLayoutAndWidthAgainstTheDefinition) {
    std::mt19937 rng(21);
    for (const layout& l : layouts)
        for (int cols = 1; cols <= 300; ++cols) {
            const setting s = random_setting(rng, l);
            const int rows = 2 + static_cast<int>(rng() % 69);
            const wide_image image = random_image(rng, l, s.work, cols, rows);
            expect_reference(image, s,
                             std::string(kernel_names[GetParam()]) + ", " + l.name + ", " +
                                 std::to_string(cols) + " x " + std::to_string(rows));
            if (HasFatalFailure()) return;
        }
}

// Heights that make whole blocks and a last partial one, of widths around
// the vector steps, every flag set among them.
TEST_P(BlockPath, WholeBlocksAndAPartialLastOne) {
    std::mt19937 rng(22);
    unsigned flags = 0;
    for (const layout& l : layouts)
        for (int cols : {3, 4, 5, 16, 17, 18, 33, 34, 35, 66, 100, 255}) {
            setting s = random_setting(rng, l);
            s.options.bonly = flags & 1;
            s.options.fonly = (flags >> 1) & 1;
            s.options.balias = (flags >> 2) & 1;
            s.options.falias = (flags >> 3) & 1;
            ++flags;
            const int block = rows_of_block(s, cols);
            ASSERT_GT(block, 0);
            // One block exactly, one and a row, and two and a part.
            for (int rows :
                 {block + 2, block + 3, 2 * block + 2 + static_cast<int>(rng() % block)}) {
                const wide_image image = random_image(rng, l, s.work, cols, rows);
                expect_reference(image, s,
                                 std::string(kernel_names[GetParam()]) + ", " + l.name + ", " +
                                     std::to_string(cols) + " x " + std::to_string(rows));
                if (HasFatalFailure()) return;
            }
        }
}

// Rows of 0 and 255 alone, the colours of the defaults (either way round):
// a block after one whose scan found the rows below it pure is scanned by
// the rule for rows below pure ones, which holds only while the block's
// rows are pure too. A pixel of another value in any row, with blocks of
// every size from one row (reads that give fewer rows than asked), must
// come out as the definition says, and so must the rows around it.
TEST_P(BlockPath, PureRowsAndOnePixelOfAnotherValue) {
    std::mt19937 rng(27);
    const layout& l = layouts[0];
    for (int swapped : {0, 1})
        for (int cols : {34, 35, 66, 100, 255})
            for (int most : {1, 2, 3, 0}) {
                setting s{{}, default_run_options()};
                if (swapped) {
                    s.options.fg_request = pixel_triple{255, 255, 255};
                    s.options.bg_request = pixel_triple{0, 0, 0};
                }
                s.work = prepare_run(pnm_header{3, 2, l.maxval, l.format}, s.options).work;
                const int block = rows_of_block(s, cols);
                const int rows = most ? 16 : 2 * block + 5;
                wide_image image(static_cast<size_t>(rows), wide_row(static_cast<size_t>(cols)));
                for (wide_row& row : image)
                    for (pixel_triple& p : row) p = rng() & 1 ? s.work.fgcolor : s.work.bgcolor;
                // Every row in turn with short blocks; with whole blocks the
                // rows at and around the second and third blocks' ends.
                std::vector<int> odd_rows = {-1};
                for (int y = 0; y < rows; ++y)
                    if (most || y < 3 || (y >= block - 1 && y <= block + 2) || y >= 2 * block - 1 ||
                        y == block + block / 2)
                        odd_rows.push_back(y);
                for (int odd : odd_rows) {
                    wide_image with = image;
                    if (odd >= 0) {
                        const int x = static_cast<int>(rng() % static_cast<unsigned>(cols));
                        with[static_cast<size_t>(odd)][static_cast<size_t>(x)] =
                            pixel_triple{0, 0, static_cast<uint32_t>(1 + rng() % 254)};
                    }
                    expect_reference(with, s,
                                     std::string(kernel_names[GetParam()]) + ", width " +
                                         std::to_string(cols) + ", reads of " +
                                         std::to_string(most) + " rows, other value in row " +
                                         std::to_string(odd) + (swapped ? ", white on black" : ""),
                                     most);
                    if (HasFatalFailure()) return;
                }
            }
}

// Scenes of which colours occur: which of the two colours a pixel may be,
// the rest being other values (a colour drawn again until it is neither).
struct scene_kind {
    const char* name;
    int fg_in_16, bg_in_16;  // how often a pixel is of each colour
};
constexpr scene_kind scene_kinds[] = {
    {"both colours", 7, 7},          {"both colours, seldom", 1, 1},
    {"the background alone", 0, 12}, {"the foreground alone", 12, 0},
    {"neither colour", 0, 0},        {"one pixel of each", -1, -1},
};

wide_image scene_image(std::mt19937& rng, const layout& l, const working_values& w,
                       const scene_kind& k, int cols, int rows) {
    wide_image image(static_cast<size_t>(rows), wide_row(static_cast<size_t>(cols)));
    for (wide_row& row : image)
        for (pixel_triple& p : row) {
            const int r = static_cast<int>(rng() % 16);
            if (r < k.fg_in_16) {
                p = as_pixel(w.fgcolor, rng, l);
            } else if (r < k.fg_in_16 + k.bg_in_16) {
                p = as_pixel(w.bgcolor, rng, l);
            } else {
                // A few tries: on maxval 1 every colour may be one of the two.
                for (int tries = 0; tries < 8 && (tries == 0 || p == w.fgcolor || p == w.bgcolor);
                     ++tries)
                    p = any_pixel(rng, l);
            }
        }
    if (k.fg_in_16 < 0) {  // one of each, at random places (an edge, a corner, ...)
        auto any_place = [&]() -> pixel_triple& {
            return image[rng() % static_cast<unsigned>(rows)][rng() % static_cast<unsigned>(cols)];
        };
        any_place() = as_pixel(w.fgcolor, rng, l);
        any_place() = as_pixel(w.bgcolor, rng, l);
    }
    return image;
}

// What the object found (softrim_outcome) is what the definition says of the
// image, counted or not, by rows or by blocks, in place or not, on every
// layout and kernel set, at widths with and without an interior, below the
// block limit and above it, and heights from two rows; each image run with
// the row filter kept from a scene of the other kind before it, as a
// stream has it.
TEST_P(BlockPath, OutcomeOfEveryPathAsTheDefinitionSays) {
    std::mt19937 rng(28);
    for (const layout& l : layouts)
        for (int cols : {1, 2, 3, 5, 17, 40, 255, 256, 300})
            for (int rows : {2, 3, 4, 11})
                for (const scene_kind& k : scene_kinds) {
                    const setting s = random_setting(rng, l);
                    const wide_image before =
                        scene_image(rng, l, s.work, scene_kinds[0], cols, rows + 1);
                    const wide_image image = scene_image(rng, l, s.work, k, cols, rows);
                    const image_outcome want = reference_outcome(image, s);
                    for (int mode = 0; mode < 4; ++mode) {
                        // mode & 1: counted; mode & 2: pushed a block at
                        // a time where the rows lie.
                        const std::string what =
                            std::string(kernel_names[GetParam()]) + ", " + l.name + ", " + k.name +
                            ", " + std::to_string(cols) + " x " + std::to_string(rows) + ", mode " +
                            std::to_string(mode);
                        softrim_filter* kept = nullptr;
                        softrim_counts counts{};
                        image_outcome got{};
                        drive d;
                        d.blocks = d.in_place = mode & 2;
                        for (const wide_image* one : {&before, &image}) {
                            softrim_status status;
                            run_kept(*one, s, d, &kept, mode & 1 ? &counts : nullptr, &status);
                            ASSERT_EQ(status, SOFTRIM_OK) << what;
                        }
                        // The caller's rows are gone: the object found
                        // what it needed of them before the image ended.
                        got = softrim_outcome(kept);
                        softrim_free(kept);
                        EXPECT_EQ(outcome_text(got), outcome_text(want)) << what;
                        if (mode & 1) {  // the counts say the same
                            EXPECT_EQ(counts.foreground > 0, want.foreground) << what;
                            EXPECT_EQ(counts.background > 0, want.background) << what;
                            EXPECT_EQ(counts.blended > 0, want.blended) << what;
                        }
                        if (HasFailure()) return;
                    }
                }
}

// A stream's images through one filter object, kept while it fits
// (softrim_fits, as the program keeps it): each
// image comes out as the definition has it alone, when the image before
// differs from it in one thing the plan is made for (the maxval, the
// format, the colours, the weight, a flag, the byte order, the width), and
// when the image before is of the same kind but of rows of 0 and 255
// alone, which are found pure, and this one's first row is not.
TEST_P(BlockPath, AStreamThroughOneKeptFilter) {
    std::mt19937 rng(29);
    auto stairs = [](const working_values& w) {
        return [w](int x, int y) { return (x / 3 + y / 2) % 8 < 4 ? w.fgcolor : w.bgcolor; };
    };
    auto image_of = [](int cols, int rows, auto pixel) {
        wide_image image(static_cast<size_t>(rows), wide_row(static_cast<size_t>(cols)));
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < cols; ++x)
                image[static_cast<size_t>(y)][static_cast<size_t>(x)] = pixel(x, y);
        return image;
    };
    // -fg white -bg black: the same working colours at every maxval.
    run_options white_on_black = default_run_options();
    white_on_black.fg_request = pixel_triple{255, 255, 255};
    white_on_black.bg_request = pixel_triple{0, 0, 0};
    auto setting_of = [](const layout& l, const run_options& o) {
        setting s{prepare_run(pnm_header{3, 2, l.maxval, l.format}, o).work, o};
        s.work.file_order = l.file_order;
        return s;
    };
    run_options weight = white_on_black, flag = white_on_black;
    weight.weight = 0.9;
    flag.balias = 1;
    run_options dark_on_black = white_on_black;
    dark_on_black.fg_request = pixel_triple{50, 50, 50};
    const layout gray8 = layouts[0], gray100 = layouts[1],
                 gray1000{"gray maxval 1000", FORMAT_P5, 1000}, colour8 = layouts[4],
                 gray16{"gray 16-bit", FORMAT_P5, 65535}, gray16_file = layouts[7];
    struct one_image {
        setting s;
        int cols;
        bool gray_first_row;
    };
    struct {
        const char* name;
        std::vector<one_image> images;
    } cases[] = {
        {"maxval 255, then 1000",
         {{setting_of(gray8, white_on_black), 40, false},
          {setting_of(gray1000, white_on_black), 40, false}}},
        // One byte a sample both, the colours the same: only the maxval
        // differs, and the second's gray pixels lie above the first's.
        {"maxval 100, then 255",
         {{setting_of(gray100, dark_on_black), 40, false},
          {setting_of(gray8, dark_on_black), 40, true}}},
        {"gray, then colour",
         {{setting_of(gray8, white_on_black), 40, false},
          {setting_of(colour8, white_on_black), 40, false}}},
        {"the weight",
         {{setting_of(gray8, white_on_black), 40, false}, {setting_of(gray8, weight), 40, false}}},
        {"a flag",
         {{setting_of(gray8, white_on_black), 40, false}, {setting_of(gray8, flag), 40, false}}},
        {"the byte order",
         {{setting_of(gray16, white_on_black), 40, false},
          {setting_of(gray16_file, white_on_black), 40, false}}},
        {"the width",
         {{setting_of(gray8, white_on_black), 40, false},
          {setting_of(gray8, white_on_black), 41, false}}},
        {"the colours swapped",
         {{setting_of(gray8, default_run_options()), 40, false},
          {setting_of(gray8, white_on_black), 40, false}}},
    };
    std::vector<std::remove_reference_t<decltype(cases[0])>> all(std::begin(cases),
                                                                 std::end(cases));
    // Pure rows, then the same with gray pixels in the first row, narrow
    // (blocks) and wide (rows).
    for (int cols : {200, 700})
        all.push_back({cols == 200 ? "pure rows, then gray in the first row, narrow"
                                   : "pure rows, then gray in the first row, wide",
                       {{setting_of(gray8, default_run_options()), cols, false},
                        {setting_of(gray8, default_run_options()), cols, true}}});
    for (const auto& c : all)
        for (int mode = 0; mode < 4; ++mode) {
            // mode & 1: pushed a block at a time; mode & 2: counted.
            const std::string what = std::string(kernel_names[GetParam()]) + ", " + c.name +
                                     ", mode " + std::to_string(mode);
            softrim_filter* kept = nullptr;
            drive d;
            d.blocks = mode & 1;
            for (const one_image& one : c.images) {
                const working_values& w = one.s.work;
                wide_image image = image_of(one.cols, 30, stairs(w));
                if (one.gray_first_row)
                    for (int x = 0; x < one.cols; x += 7)
                        image[0][static_cast<size_t>(x)] =
                            pixel_triple{0, 0, static_cast<uint32_t>(1 + rng() % 254)};
                softrim_counts counts;
                softrim_status status;
                const wide_image got =
                    run_kept(image, one.s, d, &kept, mode & 2 ? &counts : nullptr, &status);
                ASSERT_EQ(status, SOFTRIM_OK) << what;
                expect_rows(got, reference_image(image, one.s), one.s, what);
                if (HasFatalFailure()) {
                    softrim_free(kept);
                    return;
                }
            }
            softrim_free(kept);
        }
}

INSTANTIATE_TEST_SUITE_P(Kernels, BlockPath, testing::ValuesIn(runnable_kernels()),
                         [](const testing::TestParamInfo<int>& info) {
                             return std::string(kernel_names[info.param]);
                         });

// Rows below the limit take blocks, of at most BLOCK_BYTES of samples;
// rows from the limit on are filtered one by one.
TEST(BlockRows, NarrowRowsOnlyAndBounded) {
    for (const layout& l : layouts)
        for (int cols :
             {1, 2, 3, 100, BLOCK_COLS_LIMIT - 1, BLOCK_COLS_LIMIT, BLOCK_COLS_LIMIT + 1, 8000}) {
            SCOPED_TRACE(std::string(l.name) + ", width " + std::to_string(cols));
            std::mt19937 rng(static_cast<unsigned>(cols));
            const setting s = random_setting(rng, l);
            const int rows = rows_of_block(s, cols);
            if (cols >= BLOCK_COLS_LIMIT) {
                EXPECT_EQ(rows, 0);
                continue;
            }
            EXPECT_GE(rows, 1);
            EXPECT_LE(static_cast<size_t>(rows) * row_bytes_of(s.work, cols),
                      static_cast<size_t>(BLOCK_BYTES));
        }
}

// A caller whose read fails stops: the rows out before it are those
// pushing row by row gives (every row whose row below was pushed), however
// the blocks were pushed and pulled; the object, reset, then gives the
// whole image as the definition has it.
TEST(BlockRuns, ACallerThatStopsHasWhatTheRowPathHas) {
    std::mt19937 rng(23);
    const layout& l = layouts[0];
    const setting s = random_setting(rng, l);
    for (int cols : {3, 40}) {
        const int block = rows_of_block(s, cols);
        const int rows = 2 * block + 7;
        const wide_image image = random_image(rng, l, s.work, cols, rows);
        const wide_image whole = reference_image(image, s);
        for (int fail_at : {0, 1, 2, 3, block, block + 1, block + 2, rows - 2, rows - 1})
            for (int later = 0; later < 8; ++later) {
                // later & 1: built in the caller's memory; later & 2: pushed
                // where they lie; later & 4: pushes of a few rows.
                SCOPED_TRACE("width " + std::to_string(cols) + ", row " + std::to_string(fail_at) +
                             (later & 1 ? ", in the caller's memory" : "") +
                             (later & 2 ? ", where they lie" : "") +
                             (later & 4 ? ", pushes of 3 rows" : ""));
                drive by_rows, by_blocks;
                by_rows.stop_at = by_blocks.stop_at = fail_at;
                by_blocks.blocks = true;
                by_blocks.rooms = later & 1;
                by_blocks.in_place = later & 2;
                by_blocks.most = later & 4 ? 3 : 0;
                softrim_status row_status, block_status;
                softrim_filter* kept = nullptr;
                const wide_image want = run_in_memory(image, s, by_rows, &row_status);
                const wide_image got = run_kept(image, s, by_blocks, &kept, nullptr, &block_status);
                EXPECT_EQ(row_status, SOFTRIM_OK);
                EXPECT_EQ(block_status, SOFTRIM_OK);
                EXPECT_EQ(got, want);
                const wide_image prefix(whole.begin(), whole.begin() + std::max(fail_at - 1, 0));
                EXPECT_EQ(want, prefix);
                drive whole_image = by_blocks;
                whole_image.stop_at = -1;
                softrim_status again_status;
                const wide_image again =
                    run_kept(image, s, whole_image, &kept, nullptr, &again_status);
                softrim_free(kept);
                EXPECT_EQ(again_status, SOFTRIM_OK);
                EXPECT_EQ(again.size(), whole.size());
                expect_rows(again, whole, s, "after a caller stopped");
            }
    }
}

// Counting stays on the row path: a counted object filters one row at a
// time, an uncounted one a narrow image by blocks, and both give the same
// rows.
TEST(BlockRuns, CountedRunsTakeTheRowPath) {
    std::mt19937 rng(24);
    const layout& l = layouts[4];
    const setting s = random_setting(rng, l);
    const wide_image image = random_image(rng, l, s.work, 20, 300);
    drive d;
    d.blocks = true;
    softrim_filter* counted = nullptr;
    softrim_counts counts;
    softrim_status status;
    int counted_blocks = -1, plain_blocks = -1;
    const wide_image by_rows = run_kept(image, s, d, &counted, &counts, &status, &counted_blocks);
    ASSERT_EQ(status, SOFTRIM_OK);
    EXPECT_EQ(softrim_block_rows(counted), 1);
    softrim_free(counted);
    EXPECT_EQ(counted_blocks, 0);
    EXPECT_EQ(counts.pixels, 20u * 300u);
    const wide_image by_blocks = run_in_memory(image, s, d, &status, &plain_blocks);
    ASSERT_EQ(status, SOFTRIM_OK);
    EXPECT_GT(plain_blocks, 0);
    EXPECT_EQ(by_blocks, by_rows);
}

// Raw and plain rasters of every kind in a stream whose buffer is smaller
// than a few rows, so that rows straddle its refills.
struct raster_kind {
    const char* name;
    const char* magic;
    pixval maxval;  // 1 for bitmaps; the white value they are read at is 255
};
constexpr raster_kind rasters[] = {
    {"P5 8-bit", "P5", 255},
    {"P5 maxval 100", "P5", 100},
    {"P5 16-bit", "P5", 65535},
    {"P6 8-bit", "P6", 255},
    {"P6 16-bit", "P6", 1000},
    {"P4", "P4", 1},
    {"P1", "P1", 1},
    {"P2", "P2", 100},
    {"P3 16-bit", "P3", 65535},
};

// The raster of `rows` rows of a kind, random samples (one now and then
// above the maxval where `bad`, at row `bad_row`).
std::string raster_bytes(std::mt19937& rng, const raster_kind& k, int cols, int rows, int bad_row) {
    const int format = 'P' * 256 + k.magic[1];
    const size_t samples = static_cast<size_t>(cols) * static_cast<size_t>(pnm_channels(format));
    std::string b;
    for (int y = 0; y < rows; ++y) {
        if (format == FORMAT_P4) {
            for (int i = 0; i < (cols + 7) / 8; ++i) b += static_cast<char>(rng() & 0xff);
            continue;
        }
        for (size_t i = 0; i < samples; ++i) {
            uint32_t v = rng() % (k.maxval + 1);
            if (y == bad_row && i == samples / 2 && k.maxval != 255 && k.maxval != 65535)
                v = k.maxval + 1;
            if (format == FORMAT_P1 || format == FORMAT_P2 || format == FORMAT_P3) {
                b += std::to_string(v);
                b += i + 1 == samples ? '\n' : ' ';
            } else if (k.maxval > 255) {
                b += static_cast<char>(v >> 8);
                b += static_cast<char>(v & 0xff);
            } else {
                b += static_cast<char>(v);
            }
        }
    }
    return b;
}

// Reads `rows` rows by blocks of `block` rows (the last partial), over a
// file stream with a small buffer; returns the rows read and the status of
// the first failure, as *status. `order` is 0 or PNM_FILE_ORDER, given to
// both readers.
std::vector<uint8_t> read_by_blocks(const std::string& bytes, const raster_kind& k, int cols,
                                    int rows, int block, bool by_rows, int order, int* status,
                                    int* good) {
    const int format = 'P' * 256 + k.magic[1];
    const pixval at = format_is_bitmap(format) ? 255 : k.maxval;
    const size_t row_bytes = static_cast<size_t>(cols) * static_cast<size_t>(pnm_channels(format)) *
                             static_cast<size_t>(pnm_sample_bytes(at));
    FILE* file = file_holding(bytes);
    std::vector<unsigned char> buffer(64);
    pnm_stream in;
    pnm_stream_file(&in, file, buffer.data(), buffer.size());
    std::vector<uint8_t> out(row_bytes * static_cast<size_t>(rows) + 64, 0x5A);
    pnm_error err{};
    *status = PNM_OK;
    *good = 0;
    while (*good < rows && *status == PNM_OK) {
        const int n = by_rows ? 1 : std::min(block, rows - *good);
        int got = 0;
        uint8_t* to = out.data() + static_cast<size_t>(*good) * row_bytes;
        if (by_rows) {
            *status = pnm_read_row(&in, to, cols, at, format | order, &err);
            got = *status == PNM_OK;
        } else {
            *status = pnm_read_rows(&in, to, n, cols, at, format | order, &got, &err);
            EXPECT_TRUE(*status == PNM_OK ? got == n : got < n);
        }
        *good += got;
    }
    fclose(file);
    out.resize(row_bytes * static_cast<size_t>(*good));
    return out;
}

TEST(BlockIO, ReadRowsGiveTheRowReadersRows) {
    std::mt19937 rng(25);
    for (const raster_kind& k : rasters)
        for (int cols : {1, 3, 7, 8, 9, 16, 33, 100})
            for (int block : {1, 2, 5, 64})
                for (int cut = 0; cut < 6; ++cut) {
                    // Whole, cut inside a row, a sample above the maxval;
                    // each in the machine's order and in the file's.
                    const int order = cut >= 3 ? PNM_FILE_ORDER : 0;
                    SCOPED_TRACE(std::string(k.name) + ", width " + std::to_string(cols) +
                                 ", blocks of " + std::to_string(block) + ", case " +
                                 std::to_string(cut));
                    const int rows = 150;  // more than the stream's buffer holds
                    std::string bytes = raster_bytes(rng, k, cols, rows, cut % 3 == 2 ? 117 : -1);
                    if (cut % 3 == 1) bytes.resize(bytes.size() * 2 / 3);
                    int row_status, block_status, row_good, block_good;
                    const std::vector<uint8_t> want = read_by_blocks(
                        bytes, k, cols, rows, block, true, order, &row_status, &row_good);
                    const std::vector<uint8_t> got = read_by_blocks(
                        bytes, k, cols, rows, block, false, order, &block_status, &block_good);
                    EXPECT_EQ(block_status, row_status);
                    EXPECT_EQ(block_good, row_good);
                    EXPECT_EQ(got, want);
                }
}

// Rows taken where they lie (pnm_take_rows), a few at a time, over a file
// stream whose buffers hold a few rows, so that the rows kept and those
// held move often: the row reader's rows and status, each call's rows with
// the rows taken last just before them. Kinds that are not taken say so.
TEST(BlockIO, TakenRowsAreTheRowReadersRows) {
    std::mt19937 rng(28);
    for (const raster_kind& k : rasters)
        for (int cols : {1, 3, 16, 33, 100})
            for (int order : {0, PNM_FILE_ORDER})
                for (int cut = 0; cut < 3; ++cut) {
                    // Whole, cut inside a row, a sample above the maxval.
                    SCOPED_TRACE(std::string(k.name) + ", width " + std::to_string(cols) +
                                 (order ? ", file order" : "") + ", case " + std::to_string(cut));
                    const int format = 'P' * 256 + k.magic[1];
                    const pixval at = format_is_bitmap(format) ? 255 : k.maxval;
                    const size_t row_bytes = static_cast<size_t>(cols) *
                                             static_cast<size_t>(pnm_channels(format)) *
                                             static_cast<size_t>(pnm_sample_bytes(at));
                    const int rows = 150;
                    std::string bytes = raster_bytes(rng, k, cols, rows, cut == 2 ? 117 : -1);
                    if (cut == 1) bytes.resize(bytes.size() * 2 / 3);
                    int row_status, row_good;
                    const std::vector<uint8_t> want = read_by_blocks(bytes, k, cols, rows, 1, true,
                                                                     order, &row_status, &row_good);
                    // A header first, which the buffer is filled for to its end
                    // (the raster's first rows then lie up to it).
                    const std::string header = std::string(k.magic) + " " + std::to_string(cols) +
                                               " " + std::to_string(rows) + " " +
                                               std::to_string(k.maxval) + "\n";
                    FILE* file = file_holding(header + bytes);
                    // Room for three rows and their slack, and a few bytes.
                    const size_t size = 3 * (row_bytes + 64) + rng() % 64;
                    std::vector<unsigned char> buffers(2 * size);
                    pnm_stream in;
                    pnm_stream_file(&in, file, buffers.data(), size);
                    pnm_stream_spare(&in, buffers.data() + size);
                    pnm_header h;
                    pnm_error header_err{};
                    if (format == FORMAT_P5 || format == FORMAT_P6) {
                        ASSERT_EQ(pnm_read_header(&in, &h, &header_err), PNM_OK);
                    }
                    const bool raw = format == FORMAT_P5 || format == FORMAT_P6;
                    EXPECT_EQ(pnm_rows_in_place(&in, cols, at, format | order) != 0,
                              raw && (at <= 255 || order));
                    if (!pnm_rows_in_place(&in, cols, at, format | order)) {
                        fclose(file);
                        continue;
                    }
                    std::vector<uint8_t> taken;
                    int status = PNM_OK, good = 0;
                    while (good < rows && status == PNM_OK) {
                        const int n = 1 + static_cast<int>(rng() % 5), keep = std::min(good, 2);
                        const void* p = nullptr;
                        int got = -1;
                        pnm_error err{};
                        status =
                            pnm_take_rows(&in, n, keep, cols, at, format | order, &p, &got, &err);
                        EXPECT_TRUE(status == PNM_OK ? got >= 1 && got <= n : got >= 0 && got < n);
                        if (got <= 0) break;
                        const uint8_t* first = static_cast<const uint8_t*>(p);
                        const size_t kept = static_cast<size_t>(keep) * row_bytes;
                        // (No compare of nothing: memcmp may not take the
                        // null data of the first call's empty vector.)
                        if (kept > 0) {
                            EXPECT_EQ(
                                std::memcmp(first - kept, taken.data() + taken.size() - kept, kept),
                                0)
                                << "the rows kept, after row " << good;
                        }
                        // The slack after the rows is the buffer's own.
                        EXPECT_LE(first + static_cast<size_t>(got) * row_bytes + 64,
                                  in.buf + in.size)
                            << "the rows end too close to the buffer's end, after row " << good;
                        taken.insert(taken.end(), first,
                                     first + static_cast<size_t>(got) * row_bytes);
                        good += got;
                    }
                    fclose(file);
                    EXPECT_EQ(status, row_status);
                    EXPECT_EQ(good, row_good);
                    EXPECT_EQ(taken, want);
                }
}

// Blocks of rows written: the bytes of the rows written one by one, raw
// and plain (each row starting its own lines), into a small buffer.
TEST(BlockIO, WriteRowsGiveTheRowWritersBytes) {
    std::mt19937 rng(26);
    const layout outs[] = {{"P5", FORMAT_P5, 255},
                           {"P5 16-bit", FORMAT_P5, 65535},
                           {"P6", FORMAT_P6, 100},
                           {"P6 16-bit", FORMAT_P6, 65535},
                           {"P4", FORMAT_P4, 255}};
    for (const layout& l : outs)
        for (int plain : {0, 1})
            for (int cols : {1, 3, 30, 71, 200})
                for (int order : {0, PNM_FILE_ORDER}) {
                    SCOPED_TRACE(std::string(l.name) + (plain ? " plain" : "") + ", width " +
                                 std::to_string(cols) + (order ? ", file order" : ""));
                    const int rows = 9;
                    const size_t row_bytes = static_cast<size_t>(cols) *
                                             static_cast<size_t>(pnm_channels(l.format)) *
                                             static_cast<size_t>(pnm_sample_bytes(l.maxval));
                    std::vector<uint8_t> samples(row_bytes * rows + 64);
                    for (size_t i = 0; i < row_bytes * rows; i += pnm_sample_bytes(l.maxval)) {
                        const uint32_t v = rng() % (l.maxval + 1);
                        if (l.maxval > 255) {
                            const uint16_t s16 = static_cast<uint16_t>(v);
                            std::memcpy(&samples[i], &s16, 2);
                        } else {
                            samples[i] = static_cast<uint8_t>(v);
                        }
                    }
                    std::string by[2];
                    for (int blocks : {0, 1}) {
                        byte_sink sink;
                        FILE* file = open_sink(&sink);
                        std::vector<unsigned char> buffer(64);
                        pnm_stream out;
                        pnm_stream_file(&out, file, buffer.data(), buffer.size());
                        pnm_error err{};
                        if (blocks) {
                            ASSERT_EQ(pnm_write_rows(&out, samples.data(), 4, cols, l.maxval,
                                                     l.format | order, plain, &err),
                                      PNM_OK);
                            ASSERT_EQ(pnm_write_rows(&out, samples.data() + 4 * row_bytes, rows - 4,
                                                     cols, l.maxval, l.format | order, plain, &err),
                                      PNM_OK);
                        } else {
                            for (int y = 0; y < rows; ++y)
                                ASSERT_EQ(pnm_write_row(&out, samples.data() + y * row_bytes, cols,
                                                        l.maxval, l.format | order, plain, &err),
                                          PNM_OK);
                        }
                        ASSERT_EQ(pnm_stream_flush(&out, &err), PNM_OK);
                        by[blocks] = close_sink(&sink);
                    }
                    EXPECT_EQ(by[1], by[0]);
                    EXPECT_FALSE(by[0].empty());
                }
}

}  // namespace

namespace {

// softrim_fits, which the program, the PNG path and the fuzz harness keep
// an object by: it serves the next image only when a new object would be
// the same, down to the maxval alone (which the colours and warnings may
// not show: unscaled colours on two maxvals of two bytes).
TEST(KeptObjects, FitOnlyTheirOwnKind) {
    softrim_settings base;
    softrim_settings_init(&base);
    base.fg = softrim_color{SOFTRIM_COLOR_TEXT, "rgb:c8/c8/c8", {0, 0, 0}};
    base.bg = softrim_color{SOFTRIM_COLOR_TEXT, "black", {0, 0, 0}};
    softrim_settings weight = base, flag = base, counted = base, colour = base;
    weight.weight = 0.9;
    flag.falias = 1;
    counted.count = 1;
    colour.fg.text = "rgb:c0/c0/c0";
    struct {
        const char* name;
        int width;
        softrim_layout layout;
        uint32_t maxval;
        const softrim_settings* settings;
        bool fits;
    } cases[] = {
        {"the same", 40, SOFTRIM_GRAY16, 1000, &base, true},
        {"maxval 65535", 40, SOFTRIM_GRAY16, 65535, &base, false},
        {"maxval 254, one byte a sample inside", 40, SOFTRIM_GRAY16, 254, &base, false},
        {"in the file's order", 40, SOFTRIM_GRAY16BE, 1000, &base, false},
        {"colour", 40, SOFTRIM_RGB16, 1000, &base, false},
        {"the width", 41, SOFTRIM_GRAY16, 1000, &base, false},
        {"the weight", 40, SOFTRIM_GRAY16, 1000, &weight, false},
        {"a flag", 40, SOFTRIM_GRAY16, 1000, &flag, false},
        {"counted", 40, SOFTRIM_GRAY16, 1000, &counted, false},
        {"another foreground", 40, SOFTRIM_GRAY16, 1000, &colour, false},
    };
    softrim_filter* f = nullptr;
    ASSERT_EQ(softrim_new(&f, 40, SOFTRIM_GRAY16, 1000, &base), SOFTRIM_OK);
    for (const auto& c : cases)
        EXPECT_EQ(softrim_fits(f, c.width, c.layout, c.maxval, c.settings), c.fits) << c.name;
    softrim_free(f);
}

}  // namespace
