// harness.cpp - the in-memory run of harness.h, shaped like main() but on the
// codec calls, which return a status where the program's calls would exit.
#include "harness.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "filter.h"
#include "imageio/image_stream.h"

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
    pnm_stream input;
    pnm_stream_memory(&input, data, size);
    pnm_stream* in = &input;
    pnm_header h;
    pnm_error err;
    status = pnm_read_header(in, &h, &err);
    if (status != PNM_OK) {
        check_error(status, err);
        return HARNESS_REJECTED;
    }
    if (h.cols < 1 || h.rows < 1 || h.maxval < 1 || h.maxval > PNM_MAXVAL_LIMIT ||
        h.format < FORMAT_P1 || h.format > FORMAT_P6 || (format_is_bitmap(h.format) && h.maxval != 1))
        fail("header values out of range", h.cols, h.rows);
    const uint64_t row_bytes = static_cast<uint64_t>(h.cols) * sizeof(pixel_triple);
    if (row_bytes > HARNESS_ROW_LIMIT) return HARNESS_SKIPPED;
    const run_options options = options_for(data, size);
    const blend_weights weights = make_blend_weights(options.weight);
    working_values work;
    choose_working_format(h.format, h.maxval, &work.out_format, &work.out_maxval);
    choose_boundary_colors(options.fg_request, options.bg_request, work.out_format,
                           work.out_maxval, &work.fgcolor, &work.bgcolor);
    // Four rows as the program has them: reserved, never cleared.
    pixel_triple* window[3];
    for (pixel_triple*& slot : window) slot = static_cast<pixel_triple*>(malloc(row_bytes));
    pixel_triple* out_row = static_cast<pixel_triple*>(malloc(row_bytes));
    // Rows as the reader fills them and the writer takes them.
    void* compact = malloc(static_cast<size_t>(h.cols) * 6);
    char* obuf = nullptr;
    size_t olen = 0;
    FILE* out_file = open_memstream(&obuf, &olen);
    static unsigned char out_buffer[PNM_STREAM_BUFFER];
    pnm_stream output;
    pnm_stream_file(&output, out_file, out_buffer, sizeof out_buffer);
    pnm_stream* out = &output;
    if (!window[0] || !window[1] || !window[2] || !out_row || !compact || !out_file)
        fail("out of memory");
    const int plain = (data[size - 1] & 1);  // both encodings of the writer
    const int cols = h.cols;
    uint64_t hash = 14695981039346656037u;
    auto read = [&](int y) {
        pixel_triple* row = window[y % 3];
        status = pnm_read_row(in, compact, cols, work.out_maxval, h.format, &err);
        if (status != PNM_OK) return false;
        pnm_row_to_triples(compact, cols, h.format, work.out_maxval, row);
        check_row(row, cols, work.out_maxval, h.format, "sample out of range after a read");
        return true;
    };
    auto write = [&](const pixel_triple* row) {
        check_row(row, cols, work.out_maxval, work.out_format, "sample out of range before a write");
        pnm_row_from_triples(row, cols, work.out_format, work.out_maxval, compact);
        if (pnm_write_row(out, compact, cols, work.out_maxval, work.out_format, plain, &err) != PNM_OK)
            fail("write to memory failed", err.status);
        hash = hash_row(hash, row, cols);
    };
    int result = HARNESS_REJECTED;
    if (h.rows < 2) {
        status = PNM_ERR_SHORT;  // the program refuses a one-row image
    } else if (read(0) && read(1)) {
        if (pnm_write_header(out, cols, h.rows, work.out_maxval, work.out_format, plain, &err))
            fail("header write to memory failed", err.status);
        write(window[0]);
        int y = 1;
        for (; y < h.rows - 1; ++y) {
            if (!read(y + 1)) break;
            filter_row(window[(y - 1) % 3], window[y % 3], window[(y + 1) % 3], cols, out_row,
                       weights, work, options);
            write(out_row);
        }
        if (status == PNM_OK) {
            write(window[y % 3]);
            if (pnm_stream_flush(out, &err) != PNM_OK) fail("flush to memory failed", err.status);
            check_output(obuf, olen, cols, h.rows, work.out_maxval, work.out_format, hash);
            result = HARNESS_IMAGE;
        }
    }
    if (status != PNM_OK && h.rows >= 2) check_error(status, err);
    fclose(out_file);
    free(obuf);
    for (pixel_triple* slot : window) free(slot);
    free(out_row);
    free(compact);
    return result;
}
