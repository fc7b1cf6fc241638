// png_run.cpp - the run calls of a PNG image: rows from the PNG reader,
// the filtered rows merged with the alpha and written as PNG or PNM.
#include "png_run.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "imageio/pnm_internal.h"

namespace {

constexpr int MAX_ROWS = 8;  // the most rows a run asks for
// Must equal the RING of png_read.cpp. The pointers from png_read_row stay valid while three more
// rows are read, so with 4 slots the entries for y - 1 to y + 2 are usable together. Reading row y
// + 3 reuses the slot of y - 1, so row y has to be written before that.
constexpr int RING = 4;      // as the reader holds its rows

// A row of the run's, aligned, with zeroed slack after it.
struct owned_row {
    void* block;
};

// The context behind each run call of one image. It starts zeroed, so release can run after a
// failure at any stage. It owns the reader, the writer, the allocated rows, merged and opaque. The
// color and alpha pointers belong to the reader, and err belongs to the caller.
struct png_job {
    png_reader* reader;
    png_info info;
    pnm_stream* out;
    png_run_settings settings;
    png_run_hooks hooks;
    png_writer* writer;
    owned_row rows[MAX_ROWS];
    int rows_asked;
    // The rows read, by y % RING: the colour and the alpha.
    const unsigned char* color[RING];
    const unsigned char* alpha[RING];
    unsigned char* merged;  // an output row: interleaved for PNG, colour for PNM
    unsigned char* opaque;  // per pixel: the pixel and those above and below opaque
    png_error* err;
    // Tested only for null: it tells png_run_image whether refuse has already filled err.
    const char* refusal;
};

void* alloc_row(void* context, int cols, int size) {
    png_job* job = static_cast<png_job*>(context);
    if (job->rows_asked == MAX_ROWS) return nullptr;
    const size_t bytes = static_cast<size_t>(cols) * static_cast<size_t>(size);
    // The 128 spare bytes cover both the alignment and the slack: rounding up to 64 skips at most
    // 63, so at least 65 zeroed bytes follow the row. A block at an address ending in 0x10 moves
    // up 48 bytes and keeps 80. The unrounded pointer is the one stored, because free needs it.
    void* block = calloc(bytes + 128, 1);
    if (!block) return nullptr;
    job->rows[job->rows_asked++].block = block;
    const uintptr_t at = (reinterpret_cast<uintptr_t>(block) + 63) & ~uintptr_t{63};
    return static_cast<unsigned char*>(block) + (at - reinterpret_cast<uintptr_t>(block));
}

// What a failing call returns to the run: any status but PNM_OK stops it.
constexpr int FAILED = PNM_ERR_READ;

// Rows must be asked for in order from 0: png_read_row hands out its next row whatever y is, and y
// only picks the slot. Both planes are remembered even though the filter sees one of them, because
// write_row needs the other to build its output.
int read_row(void* context, void*, int y, const run_values&, const void** at) {
    png_job* job = static_cast<png_job*>(context);
    const unsigned char *color, *alpha;
    if (png_read_row(job->reader, &color, &alpha, job->err) != PNG_OK) return FAILED;
    job->color[y % RING] = color;
    job->alpha[y % RING] = alpha;
    *at = job->settings.alpha_shape ? alpha : color;
    return PNM_OK;
}

int write_header(void* context, const run_values& v) {
    png_job* job = static_cast<png_job*>(context);
    const png_info& i = job->info;
    const size_t b = static_cast<size_t>(i.sample_bytes);
    // Sized for the larger use, colour and alpha interleaved: 16-bit RGBA takes (3 + 1) * 2 = 8
    // bytes a pixel. A PNM row without the alpha fits in the same buffer.
    const size_t px = static_cast<size_t>(i.channels + (i.alpha ? 1 : 0)) * b;
    job->merged = static_cast<unsigned char*>(malloc(static_cast<size_t>(i.cols) * px + 64));
    job->opaque = static_cast<unsigned char*>(malloc(static_cast<size_t>(i.cols) + 64));
    if (!job->merged || !job->opaque) {
        snprintf(job->err->text, sizeof job->err->text, "out of memory: a row of %d pixels",
                 i.cols);
        return FAILED;
    }
    if (!job->settings.png_out) {
        // PNM: the colour, or with -alpha the alpha as a graymap.
        pnm_error e;
        const int format = job->settings.alpha_shape ? FORMAT_P5 : v.work.out_format;
        if (pnm_write_header(job->out, i.cols, i.rows, v.work.out_maxval, format,
                             job->settings.plain, &e) != PNM_OK) {
            pnm_error_message(&e, "standard output", job->err->text, sizeof job->err->text);
            return FAILED;
        }
        return PNM_OK;
    }
    // The value initialisation leaves sbit at 0, meaning that all bits are significant. The depth
    // follows sample_bytes and not the source depth, so gray of 1, 2 or 4 bits is written as 8-bit
    // gray.
    png_format f{};
    f.cols = i.cols;
    f.rows = i.rows;
    f.channels = i.channels;
    f.alpha = i.alpha;
    f.depth = 8 * i.sample_bytes;
    job->writer = png_write_start(job->out, f, job->reader, job->err);
    return job->writer ? PNM_OK : FAILED;
}

inline bool opaque_at(const unsigned char* alpha, size_t x, size_t b) {
    // A two-byte sample is opaque only at 65535, where both bytes are 255, so byte order doesn't
    // matter here; 65534 counts as not opaque.
    return b == 1 ? alpha[x] == 255 : alpha[2 * x] == 255 && alpha[2 * x + 1] == 255;
}

// The alpha rule into job->merged: the filtered colour where the 3x3
// neighbourhood is opaque, the input's elsewhere. The first and last rows
// and columns are copied by the filter, so the filtered row is the input
// there.
const unsigned char* apply_alpha_rule(png_job* job, const unsigned char* filtered, int y) {
    const png_info& i = job->info;
    const size_t cols = static_cast<size_t>(i.cols);
    const size_t b = static_cast<size_t>(i.sample_bytes);
    const size_t cb = static_cast<size_t>(i.channels) * b;
    const unsigned char* color = job->color[y % RING];
    unsigned char* m = job->merged;
    memcpy(m, filtered, cols * cb);
    // Besides having nothing to restore, these rows must not go further: row 0 has no row above
    // and would index the ring with -1, and the last row has none below.
    if (y == 0 || y == i.rows - 1 || cols <= 2) return m;
    const unsigned char* up = job->alpha[(y - 1) % RING];
    const unsigned char* here = job->alpha[y % RING];
    const unsigned char* down = job->alpha[(y + 1) % RING];
    // The 3x3 test is split in two: each column is first reduced to one flag over three rows, then
    // three neighbouring flags are combined. One transparent pixel at column 5 of row 10 clears
    // flag 5 while rows 9, 10 and 11 are written, so columns 4, 5 and 6 of those rows take the
    // input colour back.
    for (size_t x = 0; x < cols; ++x)
        job->opaque[x] = opaque_at(up, x, b) && opaque_at(here, x, b) && opaque_at(down, x, b);
    for (size_t x = 1; x + 1 < cols; ++x)
        if (!(job->opaque[x - 1] && job->opaque[x] && job->opaque[x + 1]))
            memcpy(m + x * cb, color + x * cb, cb);
    return m;
}

// Colour and alpha interleaved into job->merged, as PNG has them; the
// colour may be job->merged itself (spread from the last pixel back).
const unsigned char* interleave(png_job* job, const unsigned char* colour,
                                const unsigned char* alpha) {
    const size_t cols = static_cast<size_t>(job->info.cols);
    const size_t b = static_cast<size_t>(job->info.sample_bytes);
    const size_t cb = static_cast<size_t>(job->info.channels) * b;
    unsigned char* p = job->merged;
    // Going backwards makes the in-place case work: pixel x lands at x * (cb + b), never before
    // its source at x * cb, so only colour already moved is overwritten. For RGB of 8 bits, pixel
    // 2 moves from byte 6 to byte 8. The two ranges can overlap, as they do there, hence memmove.
    for (size_t x = cols; x-- > 0;) {
        memmove(p + x * (cb + b), colour + x * cb, cb);
        memcpy(p + x * (cb + b) + cb, alpha + x * b, b);
    }
    return p;
}

// What the filtered row means depends on the mode: with -alpha it is the new alpha and the input
// colour is kept, otherwise it is the colour and the input alpha is kept. Without an alpha plane
// it goes out as it is. The alpha rule looks at row y + 1, so that row must have been read by now.
int write_row(void* context, const void* row, int y, const run_values& v) {
    png_job* job = static_cast<png_job*>(context);
    const png_info& i = job->info;
    const unsigned char* filtered = static_cast<const unsigned char*>(row);
    const bool shape = job->settings.alpha_shape != 0;
    const unsigned char* out = filtered;
    if (i.alpha && !shape) out = apply_alpha_rule(job, filtered, y);
    if (!job->settings.png_out) {
        pnm_error e;
        // The samples are still most significant byte first, as the reader gave them, and
        // PNM_FILE_ORDER tells pnm_write_row so.
        const int format = (shape ? FORMAT_P5 : v.work.out_format) | PNM_FILE_ORDER;
        if (pnm_write_row(job->out, out, i.cols, v.work.out_maxval, format, job->settings.plain,
                          &e) == PNM_OK)
            return PNM_OK;
        pnm_error_message(&e, "standard output", job->err->text, sizeof job->err->text);
        return FAILED;
    }
    // The alpha filtered (-alpha) or copied.
    if (i.alpha)
        out = shape ? interleave(job, job->color[y % RING], filtered)
                    : interleave(job, out, job->alpha[y % RING]);
    return png_write_row(job->writer, out, job->err) == PNG_OK ? PNM_OK : FAILED;
}

void refuse(void* context, const char* message) {
    png_job* job = static_cast<png_job*>(context);
    snprintf(job->err->text, sizeof job->err->text, "%s", message);
    job->refusal = message;
}

void set_up(void* context, const run_values& v) {
    png_job* job = static_cast<png_job*>(context);
    if (job->hooks.set_up) job->hooks.set_up(job->hooks.context, v);
}

void note(const png_job& job, const char* text) {
    if (job.hooks.note) job.hooks.note(job.hooks.context, text);
}

void release(png_job& job) {
    png_write_free(job.writer);
    png_read_free(job.reader);
    for (int k = 0; k < job.rows_asked; ++k) free(job.rows[k].block);
    free(job.merged);
    free(job.opaque);
}

}  // namespace

// Presents the PNG to run_stream_image as if it were a PNM image, with the calls above supplying
// and taking the rows. The -alpha check comes before the run, so a PNG without alpha is refused
// before any output is started. Each path after a successful png_read_start goes through release,
// and a failure leaves its reason in err.
int png_run_image(pnm_stream* in, pnm_stream* out, const run_options& options,
                  const png_run_settings& settings, const png_run_hooks& hooks,
                  pixel_counts* counts, row_filter** kept, png_error* err) {
    png_job job{};
    job.out = out;
    job.settings = settings;
    job.hooks = hooks;
    job.err = err;
    job.reader = png_read_start(in, &job.info, err);
    if (!job.reader) return PNG_FAILED;
    const png_info& i = job.info;
    if (i.animated)
        note(
            job,
            "is an animated PNG: its default image is filtered and written, without the animation");
    if (settings.alpha_shape && !i.alpha) {
        snprintf(err->text, sizeof err->text,
                 "the PNG has no alpha channel (and no tRNS chunk), so -alpha has no shape to "
                 "filter; leave -alpha out to filter its colours");
        release(job);
        return PNG_FAILED;
    }
    if (!settings.png_out && i.alpha && !settings.alpha_shape)
        note(job,
             "PNM has no alpha channel: the colour is written without it (the alpha rule kept)");

    pnm_header header;
    header.cols = i.cols;
    header.rows = i.rows;
    header.maxval = i.sample_bytes == 2 ? 65535 : 255;
    header.format = i.channels == 3 ? FORMAT_P6 : FORMAT_P5;
    // A copy, because the -alpha case clears the colour requests, which name colours of the image
    // and mean nothing for an alpha graymap. fg_given is cleared with them, since it marks a
    // foreground as asked for even when the request is (0, 0, 0).
    run_options run = options;
    if (settings.alpha_shape) {
        // The alpha as a graymap: opaque the foreground, transparent the
        // background.
        header.format = FORMAT_P5;
        run.fg_request = run.bg_request = pixel_triple{0, 0, 0};
        run.fg_given = 0;
    } else if (i.bitmap) {
        // 1-bit gray is the bitmap of a PBM: promoted as one is.
        header.format = FORMAT_P4;
        // Describes the source bitmap; the rows from png_read_row are already one byte a pixel, 0
        // or 255.
        header.maxval = 1;
    }
    run_calls calls{&job, alloc_row, read_row, write_header, write_row, refuse, nullptr, set_up};
    // Rows pass in both directions with two-byte samples in file order, so nothing here swaps
    // bytes.
    calls.file_order = 1;
    const int status = run_stream_image(header, run, calls, counts, kept);
    if (status != PNM_OK) {
        if (status == RUN_REFUSED && job.refusal == nullptr)
            snprintf(err->text, sizeof err->text, "the image could not be filtered");
        release(job);
        return PNG_FAILED;
    }
    char dropped[160];
    // The input is read to its IEND before the output gets its own, so a PNG damaged after its
    // last row fails without a finished output. For PNM output there is no writer to end.
    if (png_read_end(job.reader, dropped, sizeof dropped, err) != PNG_OK ||
        (job.writer && png_write_end(job.writer, err) != PNG_OK)) {
        release(job);
        return PNG_FAILED;
    }
    if (dropped[0] && settings.png_out) {
        char line[300];
        snprintf(line, sizeof line,
                 "after the image data: %s, not kept (libspng writes no chunk after the image "
                 "data it is given once writing has begun)",
                 dropped);
        note(job, line);
    }
    release(job);
    return PNG_OK;
}

// ---------------------------------------------------------------------------
// PNM rows as PNG.

struct png_pnm_sink {
    png_writer* writer;
    int cols;
    int channels;
    pixval maxval;
    int depth;
    unsigned char* row;
};

// A maxval of 255 gives 8 and 256 gives 16, matching the one or two bytes a sample of the incoming
// rows.
int png_depth_for(pixval maxval) { return maxval <= 255 ? 8 : 16; }

png_pnm_sink* png_pnm_start(pnm_stream* out, const run_values& v, png_error* err) {
    png_pnm_sink* s = static_cast<png_pnm_sink*>(calloc(1, sizeof(png_pnm_sink)));
    if (!s) {
        snprintf(err->text, sizeof err->text, "out of memory writing the PNG");
        return nullptr;
    }
    s->cols = v.header.cols;
    s->channels = format_is_gray(v.work.out_format) ? 1 : 3;
    s->maxval = v.work.out_maxval;
    s->depth = png_depth_for(s->maxval);
    png_format f{};
    f.cols = s->cols;
    f.rows = v.header.rows;
    f.channels = s->channels;
    f.depth = s->depth;
    const pixval top = s->depth == 8 ? 255 : 65535;
    // Records the true precision when maxval is one less than a power of two: 31 gives sbit 5 at
    // depth 8, and 1023 gives 10 at depth 16. Another maxval, such as 100, leaves sbit at 0.
    if (s->maxval != top)
        for (int n = 1; n < 16; ++n)
            if (s->maxval == (pixval{1} << n) - 1) f.sbit = n;
    s->row = static_cast<unsigned char*>(
        malloc(static_cast<size_t>(s->cols) * static_cast<size_t>(s->channels * s->depth / 8)));
    if (s->row) s->writer = png_write_start(out, f, nullptr, err);
    else snprintf(err->text, sizeof err->text, "out of memory writing the PNG");
    if (!s->writer) {
        png_pnm_free(s);
        return nullptr;
    }
    return s;
}

// Takes rows in file order, one byte a sample up to maxval 255 and two above. At a maxval of 255
// or 65535 they are already PNG samples and are passed on without a copy.
int png_pnm_row(png_pnm_sink* s, const void* row, png_error* err) {
    const size_t n = static_cast<size_t>(s->cols) * static_cast<size_t>(s->channels);
    const unsigned char* in = static_cast<const unsigned char*>(row);
    const pixval top = s->depth == 8 ? 255 : 65535;
    if (s->maxval == top) return png_write_row(s->writer, in, err);
    // Rescaled to the nearest value at the PNG's depth.
    const uint64_t m = s->maxval;
    for (size_t k = 0; k < n; ++k) {
        const uint64_t v = s->maxval <= 255 ? in[k] : (uint64_t{in[2 * k]} << 8) | in[2 * k + 1];
        // Adding m / 2 turns the truncating division into rounding. With maxval 31, a sample of 16
        // gives (16 * 255 + 15) / 31 = 132. Zero stays 0 and maxval becomes exactly top; samples
        // are expected to be no larger than maxval, which keeps r within the PNG's depth.
        const uint64_t r = (v * top + m / 2) / m;
        if (s->depth == 8) {
            s->row[k] = static_cast<unsigned char>(r);
        } else {
            s->row[2 * k] = static_cast<unsigned char>(r >> 8);
            s->row[2 * k + 1] = static_cast<unsigned char>(r);
        }
    }
    return png_write_row(s->writer, s->row, err);
}

// Ends the PNG but frees nothing; the sink still has to go to png_pnm_free.
int png_pnm_end(png_pnm_sink* s, png_error* err) { return png_write_end(s->writer, err); }

void png_pnm_free(png_pnm_sink* s) {
    if (!s) return;
    png_write_free(s->writer);
    free(s->row);
    free(s);
}
