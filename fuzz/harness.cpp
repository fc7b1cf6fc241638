// harness.cpp - the in-memory run of harness.h: the program's own loop on
// the filter object (include/softrim.h), its rows pushed as the program
// pushes them (where they lie, packed, in blocks that follow the rows
// before), on the codec calls, which return a status where the program's
// calls would exit, with every output row held to the plain definition.
#include "harness.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "filter.h"
#include "imageio/image_stream.h"
#include "layer_support.h"
#include "run.h"
#include "softrim.h"
#include "softrim_private.h"
#if SOFTRIM_HAVE_PNG
#include <spng.h>

#include "png/png_run.h"
#endif

namespace {

// A broken invariant: report it and abort, so the fuzzer keeps the input.
[[noreturn]] void fail(const char* what, long a = 0, long b = 0) {
    fprintf(stderr, "harness: %s (%ld, %ld)\n", what, a, b);
    abort();
}

// FNV-1a over the samples of a row.
uint64_t hash_row(uint64_t h, const pixel_triple* row, int cols) {
    for (int x = 0; x < cols; ++x)
        for (uint32_t v : {row[x].first, row[x].second, row[x].third}) {
            h ^= v;
            h *= 1099511628211u;
        }
    return h;
}

void check_row(const pixel_triple* row, int cols, pixval maxval, int format, const char* what) {
    const int gray = format_is_gray(format) || format_is_bitmap(format);
    for (int x = 0; x < cols; ++x) {
        const pixel_triple& p = row[x];
        if (p.first > maxval || p.second > maxval || p.third > maxval) fail(what, x, maxval);
        if (gray && (p.first != 0 || p.second != 0)) fail(what, x, -1);
        if (format_is_bitmap(format) && p.third != 0 && p.third != maxval) fail(what, x, -2);
    }
}

// A failure must carry a known status and make a one-line message.
void check_error(int status, const pnm_error& err) {
    if (status <= PNM_OK || status > PNM_ERR_COLOUR || err.status != status)
        fail("unknown status", status, err.status);
    char msg[512];
    pnm_error_message(&err, "standard input", msg, sizeof msg);
    if (msg[0] == '\0' || strchr(msg, '\n')) fail("bad message", status);
}

// Options from the bytes themselves, so that a saved input replays the same.
run_options options_for(const uint8_t* data, size_t size) {
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 16777619u;
    run_options o = default_run_options();
    o.bonly = h & 1;
    o.fonly = (h >> 1) & 1;
    o.balias = (h >> 2) & 1;
    o.falias = (h >> 3) & 1;
    const double weights[] = {1.0 / 3.0, 0.001, 0.5, 0.999};
    o.weight = weights[(h >> 4) & 3];
    if ((h >> 6) & 1) o.fg_request = pixel_triple{(h >> 8) & 255, (h >> 16) & 255, h >> 24};
    if ((h >> 7) & 1) o.bg_request = pixel_triple{h >> 24, (h >> 16) & 255, (h >> 8) & 255};
    return o;
}

// One run's streams and the copy of its input rows that the reference
// filter reads.
struct harness_io {
    pnm_stream* in;
    pnm_stream* out;
    int plain;
    pnm_error err;
    pixel_triple* input;              // input row y widened, in slot y % ring of `ring` rows
    int ring;                         // 3, or for narrow rows the most a block holds
    pixel_triple* wide;               // the row being written, widened
    uint64_t hash;                    // of the rows written
    run_values values;                // as the run gave them to write_header
    uint64_t foreground, background;  // input pixels of the two colours
    uint64_t blended;                 // pixels the plain definition blended
    uint64_t kept_pixels;             // and those it blends only without -bonly and -fonly
};

// Reads as the program does: a row may come back where it lies in the
// stream's buffers. Its widened copy, which the reference filter reads, is
// taken now, so a row the stream moves or overwrites too early makes the
// fast path differ.
// Where input row y is kept, widened.
pixel_triple* input_row(const harness_io& io, int y, int cols) {
    return io.input + static_cast<size_t>(y % io.ring) * static_cast<size_t>(cols);
}

// The widened copy of input row y, read at `at`, and its colours counted.
void keep_input_row(harness_io* io, const void* at, int y, const run_values& v) {
    pixel_triple* wide = input_row(*io, y, v.header.cols);
    pnm_row_to_triples(at, v.header.cols, row_format(v.header.format, v.work), v.work.out_maxval,
                       wide);
    check_row(wide, v.header.cols, v.work.out_maxval, v.header.format,
              "sample out of range after a read");
    for (int x = 0; x < v.header.cols; ++x) {
        io->foreground += wide[x] == v.work.fgcolor;
        io->background += wide[x] == v.work.bgcolor;
    }
}

// The bytes of a compact row as the run holds it.
size_t compact_bytes(int cols, int format, pixval maxval) {
    return static_cast<size_t>(cols) * static_cast<size_t>(pnm_channels(format)) *
           static_cast<size_t>(pnm_sample_bytes(maxval));
}

// A raw bitmap's row as the file packs it, widened for the reference
// filter as the row reader unpacks it (a bit 1 black, 0 white at the
// working maxval).
void keep_bits_row(harness_io* io, const void* at, int y, const run_values& v) {
    const unsigned char* bits = static_cast<const unsigned char*>(at);
    pixel_triple* wide = input_row(*io, y, v.header.cols);
    for (int x = 0; x < v.header.cols; ++x) {
        const bool black = bits[x / 8] & (0x80u >> (x % 8));
        wide[x] = pixel_triple{0, 0, black ? 0u : v.work.out_maxval};
        io->foreground += wide[x] == v.work.fgcolor;
        io->background += wide[x] == v.work.bgcolor;
    }
}

// The row the plain definition makes for output row y: the input row itself
// at the top and bottom, filter_pixel between its first and last pixels.
// Returns how many pixels it blended; adds to *kept those it blends only
// without -bonly and -fonly.
uint64_t reference_row(const harness_io& io, int y, const run_values& v, pixel_triple* out,
                       uint64_t* kept) {
    const int cols = v.header.cols;
    const pixel_triple* cur = input_row(io, y, cols);
    memcpy(out, cur, static_cast<size_t>(cols) * sizeof(pixel_triple));
    if (y == 0 || y == v.header.rows - 1) return 0;
    const blend_weights weights = make_blend_weights(v.options.weight);
    run_options without = v.options;
    without.bonly = without.fonly = 0;
    pixel_triple scratch[3];  // filter_pixel writes column x; only 1 is looked at
    uint64_t blended = 0;
    for (int x = 1; x < cols - 1; ++x) {
        const pixel_triple* above = input_row(io, y - 1, cols);
        const pixel_triple* below = input_row(io, y + 1, cols);
        const int b = filter_pixel(above, cur, below, x, out, weights, v.work, v.options);
        blended += static_cast<uint64_t>(b);
        if (!b && (v.options.bonly || v.options.fonly))
            *kept +=
                static_cast<uint64_t>(filter_pixel(above + (x - 1), cur + (x - 1), below + (x - 1),
                                                   1, scratch, weights, v.work, without));
    }
    return blended;
}

// Output row y held to the definition's row, and hashed.
void check_written_row(harness_io* io, const void* row, int y, const run_values& v) {
    const int cols = v.header.cols;
    const int layout = row_format(v.work.out_format, v.work);
    pnm_row_to_triples(row, cols, layout, v.work.out_maxval, io->wide);
    check_row(io->wide, cols, v.work.out_maxval, v.work.out_format,
              "sample out of range before a write");
    // The fast path must give the definition's row, pixel for pixel.
    pixel_triple* want =
        static_cast<pixel_triple*>(malloc(static_cast<size_t>(cols) * sizeof(pixel_triple)));
    if (!want) fail("out of memory");
    io->blended += reference_row(*io, y, v, want, &io->kept_pixels);
    for (int x = 0; x < cols; ++x)
        if (!(io->wide[x] == want[x])) fail("the fast path differs from filter_pixel", y, x);
    free(want);
    io->hash = hash_row(io->hash, io->wide, cols);
}

// The object's next `n` rows (or fewer, as many as are ready) pulled into
// the output stream's room, as the program builds them, or pulled from
// the object one at a time; each held to the definition and written.
void write_pulled(harness_io* io, softrim_filter* f, int* y, int n, const run_values& v) {
    const int cols = v.header.cols;
    const int format = row_format(v.work.out_format, v.work);
    const size_t bytes = compact_bytes(cols, v.work.out_format, v.work.out_maxval);
    while (n > 0) {
        int got = 0;
        void* room = static_cast<int64_t>(n) * cols <= INT32_MAX
                         ? pnm_write_room(io->out, n * cols, v.work.out_maxval, format, io->plain)
                         : nullptr;
        if (room) {
            if (softrim_pull_into(f, room, n, static_cast<ptrdiff_t>(bytes), &got) != SOFTRIM_OK)
                fail("softrim_pull_into failed", *y);
        } else {
            const void* row = nullptr;
            if (softrim_pull(f, &row) != SOFTRIM_OK) fail("softrim_pull failed", *y);
            room = const_cast<void*>(row);
            got = row ? 1 : 0;
        }
        if (got == 0) fail("no row ready to be pulled", *y, n);
        for (int i = 0; i < got; ++i)
            check_written_row(
                io, static_cast<const unsigned char*>(room) + static_cast<size_t>(i) * bytes,
                *y + i, v);
        if (pnm_write_rows(io->out, room, got, cols, v.work.out_maxval, format, io->plain,
                           &io->err) != PNM_OK)
            fail("write to memory failed", io->err.status);
        *y += got;
        n -= got;
    }
}

// The rows one at a time as the program reads them: where they lie in the
// stream's buffers or in the slot y % 3, packed for a raw bitmap when the
// setup reads it so. Returns PNM_OK or the failing read's status.
int run_rows(harness_io* io, softrim_filter* f, void* const slots[3], bool packed,
             const run_values& v) {
    const pnm_header& h = v.header;
    const bool bitmap = format_is_bitmap(h.format);
    const int flags =
        SOFTRIM_ROW_KEPT | SOFTRIM_ROW_SLACK_OK | (bitmap && !packed ? SOFTRIM_ROW_BYTES : 0);
    int written = 0;
    for (int y = 0; y < h.rows; ++y) {
        const void* at = nullptr;
        const int status = packed ? pnm_read_bits_at(io->in, slots[y % 3], h.cols, &at, &io->err)
                                  : pnm_read_row_at(io->in, slots[y % 3], h.cols, v.work.out_maxval,
                                                    row_format(h.format, v.work), &at, &io->err);
        if (status != PNM_OK) return status;
        if (packed) keep_bits_row(io, at, y, v);
        else keep_input_row(io, at, y, v);
        if (softrim_push(f, at, flags) != SOFTRIM_OK) fail("softrim_push failed", y);
        if (y == 0) continue;
        if (y == 1 && pnm_write_header(io->out, h.cols, h.rows, v.work.out_maxval,
                                       v.work.out_format, io->plain, &io->err) != PNM_OK)
            fail("header write to memory failed", io->err.status);
        write_pulled(io, f, &written, 1, v);
    }
    if (softrim_end(f) != SOFTRIM_OK) fail("softrim_end failed");
    write_pulled(io, f, &written, 1, v);
    return PNM_OK;
}

// Narrow rows a block at a time as the program reads them: taken where
// they lie with the two rows before them kept just before them, or read
// into a block after the two rows before them. The rows read before a
// failing one are filtered and written first, as the program writes them.
int run_blocks(harness_io* io, softrim_filter* f, bool in_place, const run_values& v) {
    const pnm_header& h = v.header;
    const int block = softrim_block_rows(f);
    if (block + 3 > io->ring) fail("a block longer than the harness holds", block);
    const bool bitmap = format_is_bitmap(h.format);
    const int format = row_format(h.format, v.work);
    const size_t row_bytes = compact_bytes(h.cols, v.work.out_format, v.work.out_maxval);
    unsigned char* buf =
        in_place
            ? nullptr
            : static_cast<unsigned char*>(malloc(row_bytes * static_cast<size_t>(block + 2) + 64));
    if (!in_place && !buf) fail("out of memory");
    const int flags = SOFTRIM_ROW_KEPT | SOFTRIM_ROW_SLACK_OK | SOFTRIM_ROWS_FOLLOW |
                      (bitmap ? SOFTRIM_ROW_BYTES : 0);
    const unsigned char* last = nullptr;
    int y = 0, written = 0, status = PNM_OK;
    while (y < h.rows && status == PNM_OK) {
        const int n = h.rows - y < block ? h.rows - y : block;
        const void* at = nullptr;
        int got = 0;
        if (in_place) {
            status = pnm_take_rows(io->in, n, y < 2 ? y : 2, h.cols, v.work.out_maxval, format, &at,
                                   &got, &io->err);
        } else {
            unsigned char* const to = buf + 2 * row_bytes;
            const size_t keep = static_cast<size_t>(y < 2 ? y : 2) * row_bytes;
            if (keep > 0 && last + row_bytes != to)
                memmove(to - keep, last + row_bytes - keep, keep);
            status =
                pnm_read_rows(io->in, to, n, h.cols, v.work.out_maxval, format, &got, &io->err);
            at = to;
        }
        if (got == 0) break;
        const unsigned char* rows = static_cast<const unsigned char*>(at);
        for (int i = 0; i < got; ++i)
            keep_input_row(io, rows + static_cast<size_t>(i) * row_bytes, y + i, v);
        last = rows + static_cast<size_t>(got - 1) * row_bytes;
        if (softrim_push_rows(f, rows, got, static_cast<ptrdiff_t>(row_bytes), flags) != SOFTRIM_OK)
            fail("softrim_push_rows failed", y);
        if (y < 2 && y + got >= 2 &&
            pnm_write_header(io->out, h.cols, h.rows, v.work.out_maxval, v.work.out_format,
                             io->plain, &io->err) != PNM_OK)
            fail("header write to memory failed", io->err.status);
        y += got;
        if (y >= 2) write_pulled(io, f, &written, y - 1 - written, v);
    }
    // The last row lies in the block, kept: it is pulled before the block goes.
    if (status == PNM_OK && y < h.rows) fail("the rows stopped without a failure", y);
    if (status == PNM_OK) {
        if (softrim_end(f) != SOFTRIM_OK) fail("softrim_end failed");
        write_pulled(io, f, &written, 1, v);
    }
    free(buf);
    return status;
}

// Reads back what was written and compares it with what was meant.
void check_output(const char* buf, size_t len, int cols, int rows, pixval maxval, int format,
                  uint64_t written_hash) {
    pnm_stream f;
    pnm_stream_memory(&f, buf, len);
    pnm_header h;
    pnm_error err;
    if (pnm_read_header(&f, &h, &err) != PNM_OK) fail("output header unreadable", err.status);
    if (h.cols != cols || h.rows != rows || h.maxval != maxval ||
        format_is_gray(h.format) != format_is_gray(format))
        fail("output header differs", h.cols, h.rows);
    pixel_triple* row = static_cast<pixel_triple*>(malloc(static_cast<size_t>(cols) * 12));
    void* compact = malloc(static_cast<size_t>(cols) * 6);
    uint64_t hash = 14695981039346656037u;
    for (int y = 0; y < rows; ++y) {
        if (pnm_read_row(&f, compact, cols, maxval, h.format, &err) != PNM_OK)
            fail("output row unreadable", y, err.status);
        pnm_row_to_triples(compact, cols, h.format, maxval, row);
        hash = hash_row(hash, row, cols);
    }
    if (hash != written_hash) fail("output rows differ from the rows written");
    // A plain row ends in a newline; nothing else may follow the image.
    uint64_t end = pnm_stream_offset(&f);
    if (end < len && buf[end] == '\n') ++end;
    if (end != len) fail("output longer than its image");
    free(compact);
    free(row);
}

// How a run is made: its options, the writer's encoding, whether the
// pixels are counted, and whether two-byte rows are in the file's order
// (as the program has them) or the machine's.
struct run_setup {
    int kernels;  // the object's kernel set (a KERNELS_* set, -1 the widest)
    run_options options;
    int plain;
    int counting;
    int blocks;  // the block calls given, so that narrow images run in blocks
    int file_order;
    int in_place;  // with the block calls, the calls that take rows where they lie
};

// What run_on_stream refuses apart from the readers' statuses: a one-row
// image, as the program refuses it.
constexpr int RUN_REFUSED = -1;

// The filter object a stream's images share while they are of one kind.
struct kept_filter {
    softrim_filter* filter = nullptr;
    int cols = 0;
    softrim_layout layout = SOFTRIM_GRAY8;
    pixval maxval = 0;
    ~kept_filter() { softrim_free(filter); }
};

// The run over the next image on `in`, on the object in `*kept` when it
// fits the image; an image's output goes to `output`.
int run_on_stream(pnm_stream& in, const run_setup& setup, int& status, std::string* output,
                  kept_filter* kept) {
    pnm_header h;
    pnm_error err;
    status = pnm_read_header(&in, &h, &err);
    if (status != PNM_OK) {
        check_error(status, err);
        return HARNESS_REJECTED;
    }
    if (h.cols < 1 || h.rows < 1 || h.maxval < 1 || h.maxval > PNM_MAXVAL_LIMIT ||
        h.format < FORMAT_P1 || h.format > FORMAT_P6 ||
        (format_is_bitmap(h.format) && h.maxval != 1))
        fail("header values out of range", h.cols, h.rows);
    const uint64_t row_bytes = static_cast<uint64_t>(h.cols) * sizeof(pixel_triple);
    if (row_bytes > HARNESS_ROW_LIMIT) return HARNESS_SKIPPED;
    harness_io io{};
    io.in = &in;
    char* obuf = nullptr;
    size_t olen = 0;
    FILE* out_file = open_memstream(&obuf, &olen);
    static unsigned char out_buffer[PNM_STREAM_BUFFER];
    pnm_stream out;
    pnm_stream_file(&out, out_file, out_buffer, sizeof out_buffer);
    io.out = &out;
    io.plain = setup.plain;
    io.hash = 14695981039346656037u;
    // Narrow rows in blocks: the rows of a block and the two around it.
    io.ring = setup.blocks && h.cols < BLOCK_COLS_LIMIT ? BLOCK_BYTES / h.cols + 3 : 3;
    io.input = static_cast<pixel_triple*>(malloc(static_cast<size_t>(io.ring) * row_bytes));
    io.wide = static_cast<pixel_triple*>(malloc(row_bytes));
    if (!io.input || !io.wide || !out_file) fail("out of memory");

    // The filter object: the one of the image before when it was made for
    // this kind (as the program keeps it for -all), else a new one.
    const softrim_layout layout = setup.file_order || h.maxval <= 255 || format_is_bitmap(h.format)
                                      ? layout_of_header(h.format, h.maxval)
                                  : format_is_gray(h.format) ? SOFTRIM_GRAY16
                                                             : SOFTRIM_RGB16;
    // The options' colours as texts, as the command line gives them.
    char fg_text[32], bg_text[32];
    run_options options = setup.options;
    const pixel_triple none{0, 0, 0};
    snprintf(fg_text, sizeof fg_text, "rgb:%02x/%02x/%02x", options.fg_request.first,
             options.fg_request.second, options.fg_request.third);
    snprintf(bg_text, sizeof bg_text, "rgb:%02x/%02x/%02x", options.bg_request.first,
             options.bg_request.second, options.bg_request.third);
    options.fg_text = options.fg_request == none ? nullptr : fg_text;
    options.bg_text = options.bg_request == none ? nullptr : bg_text;
    const softrim_settings settings = settings_from_options(options, setup.counting);
    kept_filter& k = *kept;
    if (k.filter && (k.cols != h.cols || k.layout != layout || k.maxval != h.maxval)) {
        softrim_free(k.filter);
        k.filter = nullptr;
    }
    if (k.filter) {
        if (softrim_reset(k.filter) != SOFTRIM_OK) fail("softrim_reset failed");
    } else if (softrim_new_on_kernels(&k.filter, h.cols, layout, h.maxval, &settings,
                                      setup.kernels) != SOFTRIM_OK) {
        fail("softrim_new failed", h.cols);
    }
    k.cols = h.cols;
    k.layout = layout;
    k.maxval = h.maxval;
    softrim_filter* const f = k.filter;
    io.values = run_values{h, softrim_working_values(f), softrim_run_options(f)};
    io.values.work.file_order = setup.file_order && h.maxval > 255 && !format_is_bitmap(h.format);
    const run_values& v = io.values;
    softrim_counts counts{};
    if (h.rows < 2) {
        status = RUN_REFUSED;
    } else if (setup.blocks && softrim_block_rows(f) > 1) {
        // Narrow rows in blocks; taken in place where the layer can.
        const bool in_place =
            setup.in_place && !format_is_bitmap(h.format) &&
            pnm_rows_in_place(&in, h.cols, v.work.out_maxval, row_format(h.format, v.work));
        status = run_blocks(&io, f, in_place, v);
    } else {
        // A raw bitmap's rows read packed when the setup gives the packed
        // reader, as the program reads them.
        const bool packed = setup.blocks && h.format == FORMAT_P4;
        void* slots[3];
        for (void*& slot : slots) {
            slot = malloc(compact_bytes(h.cols, h.format, v.work.out_maxval) + 64);
            if (!slot) fail("out of memory");
        }
        status = run_rows(&io, f, slots, packed, v);
        for (void* slot : slots) free(slot);
    }
    if (status == PNM_OK && setup.counting && softrim_counts_get(f, &counts) != SOFTRIM_OK)
        fail("softrim_counts_get failed");
    int result = HARNESS_REJECTED;
    if (status == RUN_REFUSED) {
        // The one refusal an image within the row limit can meet: the
        // program's, before the object sees a row.
    } else if (status != PNM_OK) {
        check_error(status, io.err);
    } else {
        if (pnm_stream_flush(&out, &err) != PNM_OK) fail("flush to memory failed", err.status);
        const working_values& work = io.values.work;
        check_output(obuf, olen, h.cols, h.rows, work.out_maxval, work.out_format, io.hash);
        if (setup.counting &&
            (counts.pixels != static_cast<uint64_t>(h.cols) * static_cast<uint64_t>(h.rows) ||
             counts.foreground != io.foreground || counts.background != io.background))
            fail("the counts differ from the image's", static_cast<long>(counts.foreground),
                 static_cast<long>(io.foreground));
        // The blended count against the definition's decisions on the same rows.
        if (setup.counting && counts.blended != io.blended)
            fail("the blended count differs from the definition's",
                 static_cast<long>(counts.blended), static_cast<long>(io.blended));
        if (setup.counting && counts.kept != io.kept_pixels)
            fail("the count of pixels -bonly and -fonly kept differs from the definition's",
                 static_cast<long>(counts.kept), static_cast<long>(io.kept_pixels));
        output->assign(obuf, olen);
        result = HARNESS_IMAGE;
    }
    fclose(out_file);
    free(obuf);
    free(io.input);
    free(io.wide);
    return result;
}

#if SOFTRIM_HAVE_PNG
// A PNG's run through the program's PNG path, written as PNG or PNM from
// the bytes: a refusal must be one line of text, and an image must decode
// again (libspng for PNG, the PNM reader for PNM) at the input's size,
// every sample within the maxval.
int run_png(pnm_stream& in, const uint8_t* data, size_t size, const run_setup& setup, int& status) {
    png_run_settings settings{};
    settings.png_out = (size >> 5) & 1 ? 0 : 1;
    settings.plain = setup.plain;
    settings.alpha_shape = size % 5 == 0;
    const png_run_hooks hooks{nullptr, nullptr, nullptr};
    char* obuf = nullptr;
    size_t olen = 0;
    FILE* out_file = open_memstream(&obuf, &olen);
    static unsigned char out_buffer[PNM_STREAM_BUFFER];
    pnm_stream out;
    if (!out_file) fail("out of memory");
    pnm_stream_file(&out, out_file, out_buffer, sizeof out_buffer);
    pixel_counts counts;
    row_filter* kept = nullptr;
    png_error err;
    err.text[0] = '\0';
    // The IHDR's width, for the row limit; libspng checks the rest.
    const uint32_t cols = size >= 24 ? (uint32_t{data[16]} << 24) | (uint32_t{data[17]} << 16) |
                                           (uint32_t{data[18]} << 8) | data[19]
                                     : 0;
    if (uint64_t{cols} * 16 > HARNESS_ROW_LIMIT) {
        fclose(out_file);
        free(obuf);
        return HARNESS_SKIPPED;
    }
    const int result = png_run_image(&in, &out, setup.options, settings, hooks,
                                     setup.counting ? &counts : nullptr, &kept, &err);
    free_row_filter(kept);
    int outcome = HARNESS_REJECTED;
    pnm_error flushed;
    if (result != PNG_OK) {
        status = PNM_ERR_MAGIC;
        if (err.text[0] == '\0' || strchr(err.text, '\n')) fail("a PNG refused without one line");
    } else if (pnm_stream_flush(&out, &flushed) != PNM_OK) {
        fail("flush to memory failed");
    } else {
        status = PNM_OK;
        outcome = HARNESS_IMAGE;
        spng_ctx* ctx = spng_ctx_new(0);
        spng_set_png_buffer(ctx, data, size);
        spng_ihdr ihdr;
        if (spng_get_ihdr(ctx, &ihdr) != SPNG_OK) fail("an image from an IHDR libspng refuses");
        spng_ctx_free(ctx);
        if (settings.png_out) {
            spng_ctx* back = spng_ctx_new(0);
            spng_set_png_buffer(back, obuf, olen);
            spng_ihdr out_ihdr;
            size_t bytes = 0;
            if (spng_get_ihdr(back, &out_ihdr) != SPNG_OK || out_ihdr.width != ihdr.width ||
                out_ihdr.height != ihdr.height || out_ihdr.interlace_method != 0 ||
                spng_decoded_image_size(back, SPNG_FMT_RAW, &bytes) != SPNG_OK)
                fail("the PNG written is not the input's size", static_cast<long>(ihdr.width));
            std::string image(bytes, '\0');
            if (spng_decode_image(back, image.data(), bytes, SPNG_FMT_RAW, 0) != SPNG_OK)
                fail("the PNG written does not decode");
            spng_ctx_free(back);
        } else {
            pnm_stream again;
            pnm_stream_memory(&again, reinterpret_cast<const uint8_t*>(obuf), olen);
            pnm_header h;
            pnm_error e;
            if (pnm_read_header(&again, &h, &e) != PNM_OK ||
                static_cast<uint32_t>(h.cols) != ihdr.width ||
                static_cast<uint32_t>(h.rows) != ihdr.height)
                fail("the PNM written is not the input's size", static_cast<long>(ihdr.width));
            std::vector<unsigned char> row(static_cast<size_t>(h.cols) * 6 + 64);
            for (int y = 0; y < h.rows; ++y)
                if (pnm_read_row(&again, row.data(), h.cols, h.maxval, h.format, &e) != PNM_OK)
                    fail("the PNM written does not read again", y);
        }
        if (setup.counting && counts.pixels != uint64_t{ihdr.width} * uint64_t{ihdr.height})
            fail("the counts differ from the image's", static_cast<long>(counts.pixels));
    }
    fclose(out_file);
    free(obuf);
    return outcome;
}
#endif

}  // namespace

void harness_init() {
    static char name[] = "softrim", quiet[] = "-quiet";
    char* argv[] = {name, quiet, nullptr};
    int argc = 2;
    pnm_init(&argc, argv, &softrim_program);
}

int harness_run(const uint8_t* data, size_t size, int* status_out) {
    int dummy;
    int& status = status_out ? *status_out : dummy;
    // Bytes in memory, or for about half the inputs a stdio stream over them
    // with two small buffers, so that rows are read in place and the
    // buffers are switched every few rows.
    pnm_stream in;
    FILE* in_file = (size >> 1) & 1 ? fmemopen(const_cast<uint8_t*>(data), size, "rb") : nullptr;
    alignas(64) static unsigned char in_buffers[2][HARNESS_READ_BUFFER];
    if (in_file) {
        pnm_stream_file(&in, in_file, in_buffers[0], HARNESS_READ_BUFFER);
        pnm_stream_spare(&in, in_buffers[1]);
    } else {
        pnm_stream_memory(&in, data, size);
    }
    // Options, the writer's encoding and the rows' order from the bytes;
    // both encodings, both orders. The block calls for about half the
    // inputs, the row calls for the rest; of the block runs, about half
    // take their rows where they lie.
    // The kernel set from the bytes too, so that the corpus runs on each
    // one the processor has (a set it lacks gives the widest).
    uint32_t mix = 0;
    for (size_t i = 0; i < size && i < 64; ++i) mix = mix * 31 + data[i];
    const run_setup setup{static_cast<int>((mix + size) % 3),
                          options_for(data, size),
                          size > 0 ? data[size - 1] & 1 : 0,
                          size % 3 == 0,
                          (size >> 3) & 1 ? 0 : 1,
                          static_cast<int>((size >> 2) & 1),
                          static_cast<int>((size >> 4) & 1)};
#if SOFTRIM_HAVE_PNG
    // A PNG goes through the program's PNG path (its first byte starts no
    // PNM magic number); one image, as the program writes PNG.
    if (size > 0 && data[0] == 0x89) {
        const int png_result = run_png(in, data, size, setup, status);
        if (in_file) fclose(in_file);
        return png_result;
    }
#endif
    std::string output;
    // The images of the stream share an object, as the program's do; an
    // image alone has one of its own.
    kept_filter in_stream_filter;
    const int result = run_on_stream(in, setup, status, &output, &in_stream_filter);
    // The images after the first, as -all reads them: each must come out as
    // it does alone, whatever the stream's buffers carry over from the
    // images before it. White space, then the end, or bytes that start no
    // image, end the stream, and so does a failing image.
    for (int image = 2; result == HARNESS_IMAGE; ++image) {
        if (pnm_stream_next(&in, 1) != PNM_NEXT_IMAGE) break;
        const uint64_t start = pnm_stream_offset(&in);
        int in_stream_status, alone_status;
        std::string in_stream, alone;
        const int in_stream_result =
            run_on_stream(in, setup, in_stream_status, &in_stream, &in_stream_filter);
        pnm_stream bytes;
        pnm_stream_memory(&bytes, data + start, pnm_stream_offset(&in) - start);
        kept_filter alone_filter;
        const int alone_result = run_on_stream(bytes, setup, alone_status, &alone, &alone_filter);
        if (in_stream_result != alone_result || in_stream_status != alone_status ||
            in_stream != alone)
            fail("an image of a stream differs from the same image alone", image, in_stream_status);
        if (in_stream_result != HARNESS_IMAGE) break;
    }
    if (in_file) fclose(in_file);
    return result;
}
