// harness.cpp - the in-memory run of harness.h: the program's own run
// (run_image) on the codec calls, which return a status where the program's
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
    pixel_triple* input;  // input row y widened, in slot y % ring of `ring` rows
    int ring;             // 3, or for narrow rows the most a block holds
    pixel_triple* wide;   // the row being written, widened
    void* kept[8];        // everything alloc_row handed out
    int kept_count;
    const char* refusal;
    uint64_t hash;                    // of the rows written
    run_values values;                // as the run gave them to write_header
    uint64_t foreground, background;  // input pixels of the two colours
    uint64_t blended;                 // pixels the plain definition blended
    uint64_t kept_pixels;             // and those it blends only without -bonly and -fonly
};

void* alloc_row(void* context, int cols, int size) {
    harness_io* io = static_cast<harness_io*>(context);
    if (io->kept_count == 8) fail("more rows than a run needs");
    // Room for a vector load past the end, as the program's rows have.
    void* row = malloc(static_cast<size_t>(cols) * static_cast<size_t>(size) + 64);
    io->kept[io->kept_count++] = row;
    return row;
}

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

int read_row_at(void* context, void* row, int y, const run_values& v, const void** at) {
    harness_io* io = static_cast<harness_io*>(context);
    const int status = pnm_read_row_at(io->in, row, v.header.cols, v.work.out_maxval,
                                       row_format(v.header.format, v.work), at, &io->err);
    if (status != PNM_OK) return status;
    keep_input_row(io, *at, y, v);
    return PNM_OK;
}

// A raw bitmap's row as the file packs it, as the program reads it; widened
// for the reference filter as the row reader unpacks it (a bit 1 black, 0
// white at the working maxval).
int read_bits_at(void* context, void* row, int y, const run_values& v, const void** at) {
    harness_io* io = static_cast<harness_io*>(context);
    const int status = pnm_read_bits_at(io->in, row, v.header.cols, at, &io->err);
    if (status != PNM_OK) return status;
    const unsigned char* bits = static_cast<const unsigned char*>(*at);
    pixel_triple* wide = input_row(*io, y, v.header.cols);
    for (int x = 0; x < v.header.cols; ++x) {
        const bool black = bits[x / 8] & (0x80u >> (x % 8));
        wide[x] = pixel_triple{0, 0, black ? 0u : v.work.out_maxval};
        io->foreground += wide[x] == v.work.fgcolor;
        io->background += wide[x] == v.work.bgcolor;
    }
    return PNM_OK;
}

// The bytes of a compact row as the run holds it.
size_t compact_bytes(int cols, int format, pixval maxval) {
    return static_cast<size_t>(cols) * static_cast<size_t>(pnm_channels(format)) *
           static_cast<size_t>(pnm_sample_bytes(maxval));
}

// Reads a block of rows as the program does, through the layer's block
// reader; each row read whole is widened for the reference filter.
int read_rows(void* context, void* rows, int y, int n, const run_values& v, int* got) {
    harness_io* io = static_cast<harness_io*>(context);
    if (n + 3 > io->ring) fail("a block longer than the harness holds", n);
    const int status = pnm_read_rows(io->in, rows, n, v.header.cols, v.work.out_maxval,
                                     row_format(v.header.format, v.work), got, &io->err);
    const size_t bytes = compact_bytes(v.header.cols, v.work.out_format, v.work.out_maxval);
    for (int i = 0; i < *got; ++i)
        keep_input_row(io, static_cast<const unsigned char*>(rows) + static_cast<size_t>(i) * bytes,
                       y + i, v);
    return status;
}

// Takes a block of rows where they lie in the stream's buffer, as the
// program does, with the two rows before it kept just before it; each row
// taken whole is widened for the reference filter.
int takes_rows(void* context, const run_values& v) {
    return pnm_rows_in_place(static_cast<harness_io*>(context)->in, v.header.cols,
                             v.work.out_maxval, row_format(v.header.format, v.work));
}

int take_rows(void* context, int y, int n, const run_values& v, const void** at, int* got) {
    harness_io* io = static_cast<harness_io*>(context);
    if (n + 3 > io->ring) fail("a block longer than the harness holds", n);
    const int status = pnm_take_rows(io->in, n, y < 2 ? y : 2, v.header.cols, v.work.out_maxval,
                                     row_format(v.header.format, v.work), at, got, &io->err);
    const size_t bytes = compact_bytes(v.header.cols, v.work.out_format, v.work.out_maxval);
    for (int i = 0; i < *got; ++i)
        keep_input_row(io, static_cast<const unsigned char*>(*at) + static_cast<size_t>(i) * bytes,
                       y + i, v);
    return status;
}

int write_header(void* context, const run_values& v) {
    harness_io* io = static_cast<harness_io*>(context);
    io->values = v;
    if (pnm_write_header(io->out, v.header.cols, v.header.rows, v.work.out_maxval,
                         v.work.out_format, io->plain, &io->err) != PNM_OK)
        fail("header write to memory failed", io->err.status);
    return PNM_OK;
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

int write_row(void* context, const void* row, int y, const run_values& v) {
    harness_io* io = static_cast<harness_io*>(context);
    check_written_row(io, row, y, v);
    if (pnm_write_row(io->out, row, v.header.cols, v.work.out_maxval,
                      row_format(v.work.out_format, v.work), io->plain, &io->err) != PNM_OK)
        fail("write to memory failed", io->err.status);
    return PNM_OK;
}

// A block of output rows: each held to the definition, then all written
// with the layer's block writer.
int write_rows(void* context, const void* rows, int y, int n, const run_values& v) {
    harness_io* io = static_cast<harness_io*>(context);
    const size_t bytes = compact_bytes(v.header.cols, v.work.out_format, v.work.out_maxval);
    for (int i = 0; i < n; ++i)
        check_written_row(
            io, static_cast<const unsigned char*>(rows) + static_cast<size_t>(i) * bytes, y + i, v);
    if (pnm_write_rows(io->out, rows, n, v.header.cols, v.work.out_maxval,
                       row_format(v.work.out_format, v.work), io->plain, &io->err) != PNM_OK)
        fail("write to memory failed", io->err.status);
    return PNM_OK;
}

// Room in the output stream's buffer, as the program builds its rows.
void* row_room(void* context, int, const run_values& v) {
    harness_io* io = static_cast<harness_io*>(context);
    return pnm_write_room(io->out, v.header.cols, v.work.out_maxval,
                          row_format(v.work.out_format, v.work), io->plain);
}

// Room for a block of rows, as the program builds its blocks: raw rows one
// after another are the bytes of one long row.
void* rows_room(void* context, int, int n, const run_values& v) {
    harness_io* io = static_cast<harness_io*>(context);
    return pnm_write_room(io->out, n * v.header.cols, v.work.out_maxval,
                          row_format(v.work.out_format, v.work), io->plain);
}

void refuse(void* context, const char* message) {
    static_cast<harness_io*>(context)->refusal = message;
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
    run_options options;
    int plain;
    int counting;
    int blocks;  // the block calls given, so that narrow images run in blocks
    int file_order;
    int in_place;  // with the block calls, the calls that take rows where they lie
};

// The run over the next image on `in`; an image's output goes to `output`.
int run_on_stream(pnm_stream& in, const run_setup& setup, int& status, std::string* output) {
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

    run_calls calls{&io, alloc_row, read_row_at, write_header, write_row, refuse, row_room};
    if (setup.blocks) {
        calls.read_rows = read_rows;
        calls.write_rows = write_rows;
        calls.rows_room = rows_room;
        calls.read_bits = read_bits_at;
        if (setup.in_place) {
            calls.takes_rows = takes_rows;
            calls.take_rows = take_rows;
        }
    }
    calls.file_order = setup.file_order;
    pixel_counts counts;
    status = run_image(h, setup.options, calls, setup.counting ? &counts : nullptr);
    int result = HARNESS_REJECTED;
    if (status == RUN_REFUSED) {
        // The one refusal an image within the row limit can meet.
        if (h.rows >= 2 || !io.refusal || !strstr(io.refusal, "only one row"))
            fail("unexpected refusal", h.rows);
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
    for (int i = 0; i < io.kept_count; ++i) free(io.kept[i]);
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
    const run_setup setup{options_for(data, size),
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
    const int result = run_on_stream(in, setup, status, &output);
    // The images after the first, as -all reads them: each must come out as
    // it does alone, whatever the stream's buffers carry over from the
    // images before it. White space, then the end, or bytes that start no
    // image, end the stream, and so does a failing image.
    for (int image = 2; result == HARNESS_IMAGE; ++image) {
        if (pnm_stream_next(&in, 1) != PNM_NEXT_IMAGE) break;
        const uint64_t start = pnm_stream_offset(&in);
        int in_stream_status, alone_status;
        std::string in_stream, alone;
        const int in_stream_result = run_on_stream(in, setup, in_stream_status, &in_stream);
        pnm_stream bytes;
        pnm_stream_memory(&bytes, data + start, pnm_stream_offset(&in) - start);
        const int alone_result = run_on_stream(bytes, setup, alone_status, &alone);
        if (in_stream_result != alone_result || in_stream_status != alone_status ||
            in_stream != alone)
            fail("an image of a stream differs from the same image alone", image, in_stream_status);
        if (in_stream_result != HARNESS_IMAGE) break;
    }
    if (in_file) fclose(in_file);
    return result;
}
