// api_run.cpp - a stand-in for the program made of the public interface
// alone, for the tests that hold the interface to the program byte for
// byte: `api_run MODE [softrim's options] [file]` reads each image whole
// into memory, filters it through include/softrim.h and writes it as the
// program would. MODE is how the rows go through:
//   image    softrim_image_filter, rows one after another;
//   padded   softrim_image_filter, a stride 5 bytes longer than a row;
//   stream   a filter object reused from image to image, a row pushed at
//            a time without flags (so copied), pulled with softrim_pull;
//   blocks   the same object, rows pushed softrim_block_rows at a time
//            from rows of the caller's that it keeps, pulled into the
//            caller's memory.
// With -verbose it writes the counts' report as the program does.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "imageio/image_stream.h"
#include "options.h"
#include "report.h"
#include "softrim.h"
#include "softrim_private.h"

namespace {

[[noreturn]] void fail(const char* what, softrim_status s) {
    pm_error("%s: %s", what, softrim_strerror(s));
}

size_t row_bytes(softrim_layout l, int cols) {
    const size_t w = static_cast<size_t>(cols);
    switch (l) {
    case SOFTRIM_GRAY8: return w;
    case SOFTRIM_RGB8: return 3 * w;
    case SOFTRIM_GRAY16:
    case SOFTRIM_GRAY16BE: return 2 * w;
    case SOFTRIM_RGB16:
    case SOFTRIM_RGB16BE: return 6 * w;
    case SOFTRIM_BITS: return (w + 7) / 8;
    }
    return 0;
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc < 2) return 2;
    const char* mode = argv[1];
    argv[1] = argv[0];
    ++argv;
    --argc;
    pnm_init(&argc, argv, &softrim_program);
    run_options options = default_run_options();
    int pos = parse_options(argc, argv, &options);
    FILE* in = pos != argc ? pm_openr(argv[pos]) : stdin;
    const bool streaming = strcmp(mode, "stream") == 0 || strcmp(mode, "blocks") == 0;
    softrim_filter* f = nullptr;
    int f_cols = 0;
    softrim_layout f_layout = SOFTRIM_GRAY8;
    pixval f_maxval = 0;
    for (int image = 1;; ++image) {
        int cols, rows, format;
        pixval maxval;
        pnm_readpnminit(in, &cols, &rows, &maxval, &format);
        if (rows < 2) pm_error("the image has only one row; softrim needs at least two");
        const softrim_layout layout = layout_of_header(format, maxval);
        const pixval at = layout == SOFTRIM_BITS ? 255 : maxval;
        const size_t in_row = row_bytes(layout, cols);
        const size_t stride = in_row + (strcmp(mode, "padded") == 0 ? 5 : 0);
        // Grown a row at a time: a header that promises more than its
        // body holds costs only the rows read.
        std::vector<unsigned char> pixels, one(stride + 64);
        std::vector<unsigned char> unpacked(static_cast<size_t>(cols) + 64);
        for (int y = 0; y < rows; ++y) {
            unsigned char* row = one.data();
            if (format == FORMAT_P4) {
                std::memcpy(row, pnm_readpbmbits_at(in, row, cols), in_row);
            } else if (format == FORMAT_P1) {
                // Packed as a raw bitmap holds it: 1 for black.
                pnm_readpnmrows(in, unpacked.data(), 1, cols, 255, format);
                std::memset(row, 0, in_row);
                for (int x = 0; x < cols; ++x)
                    if (unpacked[static_cast<size_t>(x)] == 0)
                        row[x / 8] = static_cast<unsigned char>(row[x / 8] | (0x80u >> (x % 8)));
            } else {
                std::memcpy(row, pnm_readpnmrow_at(in, row, cols, maxval, format | PNM_FILE_ORDER),
                            in_row);
            }
            pixels.insert(pixels.end(), one.begin(), one.begin() + static_cast<ptrdiff_t>(stride));
        }
        pixels.resize(pixels.size() + 64);
        const softrim_layout out_layout = layout == SOFTRIM_BITS ? SOFTRIM_GRAY8 : layout;
        const size_t out_row = row_bytes(out_layout, cols);
        std::vector<unsigned char> out(out_row * static_cast<size_t>(rows));
        const softrim_settings settings = settings_from_options(options, pm_verbose());
        softrim_counts counts{};
        softrim_status s;
        if (!streaming) {
            softrim_image in_image{
                cols, rows, layout, maxval, static_cast<ptrdiff_t>(stride), pixels.data()};
            softrim_image out_image{cols,      rows, out_layout, 0, static_cast<ptrdiff_t>(out_row),
                                    out.data()};
            s = softrim_image_filter(&in_image, &out_image, &settings,
                                     pm_verbose() ? &counts : nullptr, nullptr);
            if (s != SOFTRIM_OK) fail("softrim_image_filter", s);
        } else {
            if (f && (f_cols != cols || f_layout != layout || f_maxval != at)) {
                softrim_free(f);
                f = nullptr;
            }
            if (!f) {
                if ((s = softrim_new(&f, cols, layout, maxval, &settings)) != SOFTRIM_OK)
                    fail("softrim_new", s);
                f_cols = cols;
                f_layout = layout;
                f_maxval = at;
            } else if ((s = softrim_reset(f)) != SOFTRIM_OK) {
                fail("softrim_reset", s);
            }
            const bool blocks = strcmp(mode, "blocks") == 0;
            const int step = blocks ? softrim_block_rows(f) : 1;
            int y = 0, written = 0;
            while (y < rows || written < rows) {
                if (y < rows) {
                    const int n = rows - y < step ? rows - y : step;
                    const int flags = blocks ? SOFTRIM_ROW_KEPT : 0;
                    s = softrim_push_rows(f, pixels.data() + static_cast<size_t>(y) * stride, n,
                                          static_cast<ptrdiff_t>(stride), flags);
                    if (s != SOFTRIM_OK) fail("softrim_push_rows", s);
                    y += n;
                    if (y == rows && (s = softrim_end(f)) != SOFTRIM_OK) fail("softrim_end", s);
                }
                while (written < rows) {
                    unsigned char* to = out.data() + static_cast<size_t>(written) * out_row;
                    int got = 0;
                    if (blocks) {
                        s = softrim_pull_into(f, to, rows - written,
                                              static_cast<ptrdiff_t>(out_row), &got);
                    } else {
                        const void* row = nullptr;
                        s = softrim_pull(f, &row);
                        if (row) {
                            std::memcpy(to, row, out_row);
                            got = 1;
                        }
                    }
                    if (s != SOFTRIM_OK) fail("softrim_pull", s);
                    if (got == 0) break;
                    written += got;
                }
            }
            if (pm_verbose() && (s = softrim_counts_get(f, &counts)) != SOFTRIM_OK)
                fail("softrim_counts_get", s);
        }
        const int out_format = layout == SOFTRIM_BITS ? FORMAT_P2 : format;
        pnm_writepnminit(stdout, cols, rows, at, out_format, 0);
        for (int y = 0; y < rows; ++y)
            pnm_writepnmrow(stdout, out.data() + static_cast<size_t>(y) * out_row, cols, at,
                            out_format | PNM_FILE_ORDER, 0);
        pm_flushw(stdout);
        if (pm_verbose()) {
            working_values work{};
            work.out_format = out_format;
            work.out_maxval = at;
            uint32_t fg[3], bg[3];
            softrim_filter* d = f;
            if (!d && softrim_new(&d, cols, layout, maxval, &settings) != SOFTRIM_OK)
                pm_error("softrim_new");
            (void)softrim_describe(d, nullptr, nullptr, fg, bg, nullptr);
            if (d != f) softrim_free(d);
            const bool gray = layout == SOFTRIM_BITS || format_is_gray(format);
            work.fgcolor = gray ? pixel_triple{0, 0, fg[0]} : pixel_triple{fg[0], fg[1], fg[2]};
            work.bgcolor = gray ? pixel_triple{0, 0, bg[0]} : pixel_triple{bg[0], bg[1], bg[2]};
            // The interface does not count what -bonly and -fonly kept; only
            // the count lines are compared with the program's.
            const pixel_counts c{counts.pixels, counts.foreground, counts.background,
                                 counts.blended, 0};
            const pnm_header header{cols, rows, maxval, format};
            const run_report report = make_run_report(c, header, work, options);
            for (int i = 0; i < report.count; ++i) {
                if (options.all) pm_message("image %d: %s", image, report.lines[i]);
                else pm_message("%s", report.lines[i]);
            }
        }
        if (!options.all || !pnm_nextimage(in, 1)) break;
    }
    softrim_free(f);
    pm_close(in);
    return EXIT_SUCCESS;
}
