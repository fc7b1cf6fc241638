// Narrow images run a block of rows at a time (filter_block, through
// run_image's block calls, and the layer's pnm_read_rows and
// pnm_write_rows). Here the block path must give what the plain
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
#include "run.h"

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

// An image of the two colours mostly, with a third colour and any pixel
// now and then, so that corners, two-colour blends and others come up.
wide_image random_image(std::mt19937& rng, const layout& l, const working_values& w, int cols,
                        int rows) {
    wide_image image(static_cast<size_t>(rows), wide_row(static_cast<size_t>(cols)));
    for (wide_row& row : image)
        for (pixel_triple& p : row) {
            const unsigned r = rng() % 16;
            p = r < 7 ? w.fgcolor : r < 14 ? w.bgcolor : any_pixel(rng, l);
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

// The calls of a run over a compact image in memory, with the block calls:
// rows read from `in`, rows written appended to `out`. A read may be made
// to fail at a row, returning its status or, as the program does, giving
// the rows before it and failing when asked again.
struct memory_io {
    std::vector<uint8_t> in;
    std::vector<uint8_t> out;
    size_t row_bytes;
    int fail_at;       // row whose read fails, or -1
    int fail_later;    // the failure told only when the row is asked for again
    int rows_written;  // by the row calls and the block calls
    int block_calls;   // write_rows calls with more than one row
    std::vector<std::vector<uint8_t>> kept;
    int rooms;                   // rows_room gives room, as the output stream does
    std::vector<uint8_t> room;   // the block's room, filled anew for each block
    int room_writes;             // write_rows calls given the rows in the room
    int most;                    // the most rows a read_rows call gives, or 0 for all asked
    int in_place;                // the rows taken where the calls keep them (take_rows)
    std::vector<uint8_t> taken;  // where: made afresh for each call, the old bytes marked
    int take_calls;
};

void* io_alloc(void* c, int cols, int size) {
    memory_io* io = static_cast<memory_io*>(c);
    io->kept.emplace_back(static_cast<size_t>(cols) * static_cast<size_t>(size) + 64, 0xA5);
    return io->kept.back().data();
}
int io_read_row(void* c, void* row, int y, const run_values&, const void** at) {
    memory_io* io = static_cast<memory_io*>(c);
    *at = row;
    if (y == io->fail_at) return PNM_ERR_SHORT;
    std::memcpy(row, io->in.data() + static_cast<size_t>(y) * io->row_bytes, io->row_bytes);
    return PNM_OK;
}
int io_read_rows(void* c, void* rows, int y, int n, const run_values&, int* got) {
    memory_io* io = static_cast<memory_io*>(c);
    int k = n;
    if (io->fail_at >= y && io->fail_at < y + n) k = io->fail_at - y;
    // A read that gives fewer rows than it has, as a pipe may.
    const bool short_read = io->most > 0 && io->most < k;
    if (short_read) k = io->most;
    std::memcpy(rows, io->in.data() + static_cast<size_t>(y) * io->row_bytes,
                static_cast<size_t>(k) * io->row_bytes);
    *got = k;
    if (k == n || short_read || (io->fail_later && k > 0)) return PNM_OK;
    return PNM_ERR_SHORT;
}
int io_takes_rows(void* c, const run_values&) { return static_cast<memory_io*>(c)->in_place; }
// Rows taken as io_read_rows reads them, handed out in memory of their own
// after copies of the two rows before them: the memory of the call before
// is marked first, so that a run that goes on using it writes the mark.
int io_take_rows(void* c, int y, int n, const run_values& v, const void** at, int* got) {
    memory_io* io = static_cast<memory_io*>(c);
    ++io->take_calls;
    const size_t keep = static_cast<size_t>(std::min(y, 2)) * io->row_bytes;
    std::fill(io->taken.begin(), io->taken.end(), uint8_t{0x5A});
    std::vector<uint8_t> fresh(keep + static_cast<size_t>(n) * io->row_bytes + 64, 0xA5);
    std::memcpy(fresh.data(), io->in.data() + static_cast<size_t>(y) * io->row_bytes - keep, keep);
    const int status = io_read_rows(c, fresh.data() + keep, y, n, v, got);
    io->taken.swap(fresh);
    *at = io->taken.data() + keep;
    return status;
}
int io_header(void*, const run_values&) { return PNM_OK; }
int io_write_row(void* c, const void* row, int, const run_values&) {
    memory_io* io = static_cast<memory_io*>(c);
    const uint8_t* b = static_cast<const uint8_t*>(row);
    io->out.insert(io->out.end(), b, b + io->row_bytes);
    ++io->rows_written;
    return PNM_OK;
}
int io_write_rows(void* c, const void* rows, int, int n, const run_values&) {
    memory_io* io = static_cast<memory_io*>(c);
    const uint8_t* b = static_cast<const uint8_t*>(rows);
    io->out.insert(io->out.end(), b, b + static_cast<size_t>(n) * io->row_bytes);
    io->rows_written += n;
    io->block_calls += n > 1;
    io->room_writes += !io->room.empty() && rows == io->room.data();
    return PNM_OK;
}
// Fresh room for each block, filled with a mark, so that a block not built
// in it, or only in part, is written as the mark.
void* io_rows_room(void* c, int, int n, const run_values&) {
    memory_io* io = static_cast<memory_io*>(c);
    if (!io->rooms) return nullptr;
    io->room.assign(static_cast<size_t>(n) * io->row_bytes + 64, 0x5A);
    return io->room.data();
}
void io_refuse(void*, const char*) {}

memory_io memory_io_of(const wide_image& image, const working_values& w) {
    const int cols = static_cast<int>(image[0].size());
    memory_io io{{}, {}, row_bytes_of(w, cols), -1, 0, 0, 0, {}, 0, {}, 0, 0, 0, {}, 0};
    io.in.resize(io.row_bytes * image.size());
    for (size_t y = 0; y < image.size(); ++y)
        pnm_row_from_triples(image[y].data(), cols, row_format(w.out_format, w), w.out_maxval,
                             io.in.data() + y * io.row_bytes);
    return io;
}

// run_stream_image over the image with the block calls (or without), the
// row filter kept from the image before in `*kept` (or null), counted
// into `counts` unless it is null; its output widened.
wide_image run_kept(memory_io& io, const wide_image& image, const setting& s, bool blocks,
                    row_filter** kept, pixel_counts* counts, int* status) {
    const int cols = static_cast<int>(image[0].size());
    run_calls calls{&io, io_alloc, io_read_row, io_header, io_write_row, io_refuse};
    if (blocks) {
        calls.read_rows = io_read_rows;
        calls.write_rows = io_write_rows;
        calls.rows_room = io_rows_room;
        calls.takes_rows = io_takes_rows;
        calls.take_rows = io_take_rows;
    }
    calls.file_order = s.work.file_order;
    const pnm_header h{cols, static_cast<int>(image.size()), s.work.out_maxval, s.work.out_format};
    *status = run_stream_image(h, s.options, calls, counts, kept, tested_kernels);
    wide_image out(static_cast<size_t>(io.rows_written), wide_row(static_cast<size_t>(cols)));
    for (size_t y = 0; y < out.size(); ++y)
        pnm_row_to_triples(io.out.data() + y * io.row_bytes, cols,
                           row_format(s.work.out_format, s.work), s.work.out_maxval, out[y].data());
    return out;
}

// run_image over the image with the block calls (or without), its output
// widened.
wide_image run_in_memory(memory_io& io, const wide_image& image, const setting& s, bool blocks,
                         int* status) {
    row_filter* filter = nullptr;
    wide_image out = run_kept(io, image, s, blocks, &filter, nullptr, status);
    free_row_filter(filter);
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

// The rows the block path gives, built in the run's memory and in the
// room the writing call gives, the rows read into the run's memory or
// taken where the calls keep them, against the definition's, the first
// that differs reported.
void expect_reference(const wide_image& image, const setting& s, const std::string& what,
                      int most = 0) {
    const wide_image want = reference_image(image, s);
    for (int mode = 0; mode < 4; ++mode) {
        const int rooms = mode & 1;
        memory_io io = memory_io_of(image, s.work);
        io.rooms = rooms;
        io.most = most;
        io.in_place = mode >> 1;
        int status;
        const wide_image got = run_in_memory(io, image, s, true, &status);
        ASSERT_EQ(status, PNM_OK) << what;
        // The blocks are written from the room when there is one.
        // Every block of more than one row is written from the room when
        // there is one (the first and last rows are written as read).
        if (rooms) {
            ASSERT_GE(io.room_writes, io.block_calls) << what;
        } else {
            ASSERT_EQ(io.room_writes, 0) << what;
        }
        // Calls that can take a narrow image's rows in place are asked for them.
        ASSERT_EQ(io.take_calls > 0, io.in_place && image[0].size() < BLOCK_COLS_LIMIT) << what;
        expect_rows(
            got, want, s,
            what + (rooms ? ", in the room" : "") + (io.in_place ? ", taken in place" : ""));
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
                p = w.fgcolor;
            } else if (r < k.fg_in_16 + k.bg_in_16) {
                p = w.bgcolor;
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
        any_place() = w.fgcolor;
        any_place() = w.bgcolor;
    }
    return image;
}

// What a run found (row_filter_outcome) is what the definition says of the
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
                        // mode & 1: counted; mode & 2: with the block calls,
                        // the rows taken in place.
                        const std::string what =
                            std::string(kernel_names[GetParam()]) + ", " + l.name + ", " + k.name +
                            ", " + std::to_string(cols) + " x " + std::to_string(rows) + ", mode " +
                            std::to_string(mode);
                        row_filter* kept = nullptr;
                        pixel_counts counts;
                        image_outcome got{};
                        for (const wide_image* one : {&before, &image}) {
                            memory_io io = memory_io_of(*one, s.work);
                            io.in_place = mode >> 1;
                            int status;
                            run_kept(io, *one, s, mode & 2, &kept, mode & 1 ? &counts : nullptr,
                                     &status);
                            ASSERT_EQ(status, PNM_OK) << what;
                        }
                        // The run's rows are gone: it found what it needed
                        // of them before it ended.
                        got = row_filter_outcome(kept);
                        free_row_filter(kept);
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

// A stream's images through one row filter, kept while it fits: each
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
    const layout gray8 = layouts[0], gray1000{"gray maxval 1000", FORMAT_P5, 1000},
                 colour8 = layouts[4], gray16{"gray 16-bit", FORMAT_P5, 65535},
                 gray16_file = layouts[7];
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
            // mode & 1: the block calls; mode & 2: counted.
            const std::string what = std::string(kernel_names[GetParam()]) + ", " + c.name +
                                     ", mode " + std::to_string(mode);
            row_filter* kept = nullptr;
            for (const one_image& one : c.images) {
                const working_values& w = one.s.work;
                wide_image image = image_of(one.cols, 30, stairs(w));
                if (one.gray_first_row)
                    for (int x = 0; x < one.cols; x += 7)
                        image[0][static_cast<size_t>(x)] =
                            pixel_triple{0, 0, static_cast<uint32_t>(1 + rng() % 254)};
                memory_io io = memory_io_of(image, w);
                pixel_counts counts;
                int status;
                const wide_image got = run_kept(io, image, one.s, mode & 1, &kept,
                                                mode & 2 ? &counts : nullptr, &status);
                ASSERT_EQ(status, PNM_OK) << what;
                expect_rows(got, reference_image(image, one.s), one.s, what);
                if (HasFatalFailure()) {
                    free_row_filter(kept);
                    return;
                }
            }
            free_row_filter(kept);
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

// A read that fails: the rows written before it are those the row path
// writes (every row whose row below was read), with the same status,
// whether the failure comes with the short block or when the row is asked
// for again.
TEST(BlockRuns, AFailedReadWritesWhatTheRowPathWrites) {
    std::mt19937 rng(23);
    const layout& l = layouts[0];
    const setting s = random_setting(rng, l);
    for (int cols : {3, 40}) {
        const int block = rows_of_block(s, cols);
        const int rows = 2 * block + 7;
        const wide_image image = random_image(rng, l, s.work, cols, rows);
        for (int fail_at : {0, 1, 2, 3, block, block + 1, block + 2, rows - 2, rows - 1})
            for (int later = 0; later < 16; ++later) {
                // later & 1: told when asked again; later & 2: built in the
                // room; later & 4: taken in place; later & 8: reads of a
                // few rows.
                SCOPED_TRACE("width " + std::to_string(cols) + ", row " + std::to_string(fail_at) +
                             (later & 1 ? ", told when asked again" : "") +
                             (later & 2 ? ", in the room" : "") +
                             (later & 4 ? ", taken in place" : "") +
                             (later & 8 ? ", reads of 3 rows" : ""));
                memory_io by_rows = memory_io_of(image, s.work), by_blocks = by_rows;
                by_rows.fail_at = by_blocks.fail_at = fail_at;
                by_blocks.fail_later = later & 1;
                by_blocks.rooms = later & 2;
                by_blocks.in_place = later & 4;
                by_blocks.most = later & 8 ? 3 : 0;
                int row_status, block_status;
                const wide_image want = run_in_memory(by_rows, image, s, false, &row_status);
                const wide_image got = run_in_memory(by_blocks, image, s, true, &block_status);
                EXPECT_EQ(row_status, PNM_ERR_SHORT);
                EXPECT_EQ(block_status, row_status);
                EXPECT_EQ(got, want);
            }
    }
}

// Counting stays on the row path; without it a narrow image goes by
// blocks, and both give the same rows.
TEST(BlockRuns, CountedRunsTakeTheRowPath) {
    std::mt19937 rng(24);
    const layout& l = layouts[4];
    const setting s = random_setting(rng, l);
    const wide_image image = random_image(rng, l, s.work, 20, 300);
    memory_io counted = memory_io_of(image, s.work), plain = counted;
    run_calls calls{&counted, io_alloc, io_read_row, io_header, io_write_row, io_refuse};
    calls.read_rows = io_read_rows;
    calls.write_rows = io_write_rows;
    const pnm_header h{20, 300, s.work.out_maxval, s.work.out_format};
    pixel_counts counts;
    ASSERT_EQ(run_image(h, s.options, calls, &counts), PNM_OK);
    EXPECT_EQ(counted.block_calls, 0);
    EXPECT_EQ(counts.pixels, 20u * 300u);
    int status;
    run_in_memory(plain, image, s, true, &status);
    EXPECT_GT(plain.block_calls, 0);
    EXPECT_EQ(plain.out, counted.out);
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
