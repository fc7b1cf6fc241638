// png_read.cpp - a PNG read through libspng from the layer's input stream,
// a row at a time, each row turned into colour samples and an alpha plane.
#include <spng.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "imageio/pnm_internal.h"
#include "png_codec.h"

void png_say(png_error* err, const char* format, ...) {
    va_list args;
    va_start(args, format);
    vsnprintf(err->text, sizeof err->text, format, args);
    va_end(args);
}

namespace {

constexpr int RING = 4;  // rows held: the window's three and the one being read

// libspng's stream call: exactly `length` bytes from the layer's stream.
int read_bytes(spng_ctx*, void* user, void* dest, size_t length) {
    pnm_stream* s = static_cast<pnm_stream*>(user);
    if (stream_read(s, dest, length)) return 0;
    return s->sys_errno ? SPNG_IO_ERROR : SPNG_IO_EOF;
}

}  // namespace

struct png_reader {
    spng_ctx* ctx;
    pnm_stream* in;
    png_info info;
    int fmt;               // the format libspng decodes to
    int decode_flags;      // SPNG_DECODE_TRNS for a palette with tRNS
    size_t decoded_bytes;  // a decoded row
    unsigned char* decoded;
    unsigned char* image;  // an interlaced image, decoded whole
    // The rows handed out, in turn.
    unsigned char* color[RING];
    unsigned char* alpha[RING];
    int next_row;
    spng_trns trns;  // the gray or RGB key of a tRNS chunk
    uint32_t text_before;
    int exif_before;
    uint32_t unknown_before;
};

bool png_signature(const unsigned char* bytes, size_t n) {
    static const unsigned char sig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    return memcmp(bytes, sig, n < 8 ? n : 8) == 0;
}

namespace {

// The message for a libspng status.
int fail(png_reader* r, int status, png_error* err) {
    if (status == SPNG_IO_EOF || status == SPNG_EOF)
        png_say(err, "the PNG ends early (a truncated file)");
    else if (status == SPNG_IO_ERROR) png_say(err, "read error: %s", strerror(r->in->sys_errno));
    else if (status == SPNG_EUSER_WIDTH)
        png_say(err, "the PNG is too wide: more than %u pixels a row", PNG_WIDTH_LIMIT);
    else if (status == SPNG_EUSER_HEIGHT)
        png_say(err, "the PNG is too tall: more than %u rows", PNG_HEIGHT_LIMIT);
    else if (status == SPNG_ECHUNK_LIMITS)
        png_say(err, "a PNG chunk is larger than %zu MiB, or the chunks kept add up to more",
                PNG_CHUNK_LIMIT >> 20);
    else if (status == SPNG_ECHUNK_CRC)
        png_say(err, "bad PNG: a chunk's CRC does not match its bytes");
    else if (status == SPNG_ESIGNATURE) png_say(err, "not a PNG file: bad signature");
    else if (status == SPNG_EMEM) png_say(err, "out of memory reading the PNG");
    else png_say(err, "bad PNG: %s", spng_strerror(status));
    return PNG_FAILED;
}

uint32_t count_text(spng_ctx* ctx) {
    uint32_t n = 0;
    return spng_get_text(ctx, nullptr, &n) == SPNG_OK ? n : 0;
}

int has_exif(spng_ctx* ctx) {
    spng_exif exif;
    return spng_get_exif(ctx, &exif) == SPNG_OK;
}

uint32_t count_unknown(spng_ctx* ctx) {
    uint32_t n = 0;
    return spng_get_unknown_chunks(ctx, nullptr, &n) == SPNG_OK ? n : 0;
}

// Whether the unknown chunks hold an acTL: an animated PNG.
int animated(spng_ctx* ctx, uint32_t n) {
    if (n == 0) return 0;
    spng_unknown_chunk* chunks = static_cast<spng_unknown_chunk*>(calloc(n, sizeof *chunks));
    if (!chunks) return 0;
    int found = 0;
    if (spng_get_unknown_chunks(ctx, chunks, &n) == SPNG_OK)
        for (uint32_t i = 0; i < n; ++i) found = found || memcmp(chunks[i].type, "acTL", 4) == 0;
    free(chunks);
    return found;
}

inline unsigned sample_at(const unsigned char* p, size_t bytes) {
    return bytes == 1 ? p[0] : (static_cast<unsigned>(p[0]) << 8) | p[1];
}

inline void put_sample(unsigned char* p, size_t bytes, unsigned v) {
    if (bytes == 1) {
        p[0] = static_cast<unsigned char>(v);
    } else {
        p[0] = static_cast<unsigned char>(v >> 8);
        p[1] = static_cast<unsigned char>(v);
    }
}

// Gray of 1, 2 or 4 bits, the first pixel in the top bits; a value v of d
// bits becomes v * 255 / (2^d - 1), its bits repeated. A tRNS gray is the
// key on the value as the file holds it.
void split_sub_byte_gray(const png_reader* r, const unsigned char* row, unsigned char* color,
                         unsigned char* alpha) {
    const size_t cols = static_cast<size_t>(r->info.cols);
    const size_t d = static_cast<size_t>(r->info.source_depth);
    const unsigned mask = (1u << d) - 1, scale = 255u / mask;
    for (size_t x = 0; x < cols; ++x) {
        const size_t bit = x * d;
        const unsigned v = (row[bit / 8] >> (8 - d - bit % 8)) & mask;
        color[x] = static_cast<unsigned char>(v * scale);
        if (alpha) alpha[x] = v == r->trns.gray ? 0 : 255;
    }
}

// A gray or RGB colour key: the pixels of that one colour are transparent.
void split_colour_key(const png_reader* r, const unsigned char* row, unsigned char* color,
                      unsigned char* alpha) {
    const size_t cols = static_cast<size_t>(r->info.cols);
    const size_t b = static_cast<size_t>(r->info.sample_bytes);
    const size_t px = static_cast<size_t>(r->info.channels) * b;
    const unsigned top = b == 1 ? 255u : 65535u;
    memcpy(color, row, cols * px);
    for (size_t x = 0; x < cols; ++x) {
        const unsigned char* p = row + x * px;
        const bool key = r->info.channels == 1 ? sample_at(p, b) == r->trns.gray
                                               : sample_at(p, b) == r->trns.red &&
                                                     sample_at(p + b, b) == r->trns.green &&
                                                     sample_at(p + 2 * b, b) == r->trns.blue;
        put_sample(alpha + x * b, b, key ? 0 : top);
    }
}

// A decoded row into the colour and alpha rows of slot `slot`.
void split_row(png_reader* r, const unsigned char* row, int slot) {
    const png_info& i = r->info;
    const size_t cols = static_cast<size_t>(i.cols);
    unsigned char* color = r->color[slot];
    unsigned char* alpha = r->alpha[slot];
    const size_t b = static_cast<size_t>(i.sample_bytes);
    const size_t cb = static_cast<size_t>(i.channels) * b;  // colour bytes a pixel
    if (i.source_depth < 8 && i.source_type == SPNG_COLOR_TYPE_GRAYSCALE) {
        split_sub_byte_gray(r, row, color, alpha);
    } else if (!alpha) {
        memcpy(color, row, cols * cb);
    } else if (i.from_trns && i.source_type != SPNG_COLOR_TYPE_INDEXED) {
        split_colour_key(r, row, color, alpha);
    } else {
        // Colour and alpha interleaved (a palette's decoded to RGBA8 too).
        for (size_t x = 0; x < cols; ++x) {
            memcpy(color + x * cb, row + x * (cb + b), cb);
            memcpy(alpha + x * b, row + x * (cb + b) + cb, b);
        }
    }
}

// What the IHDR and the chunks before the image data say, into r->info.
void describe(png_reader* r, const spng_ihdr& ihdr) {
    png_info& i = r->info;
    spng_ctx* ctx = r->ctx;
    i.source_type = ihdr.color_type;
    i.source_depth = ihdr.bit_depth;
    i.interlaced = ihdr.interlace_method != SPNG_INTERLACE_NONE;
    i.channels = ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE ||
                         ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA
                     ? 1
                     : 3;
    i.sample_bytes = ihdr.bit_depth == 16 ? 2 : 1;
    i.bitmap = ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE && ihdr.bit_depth == 1;
    i.from_trns = spng_get_trns(ctx, &r->trns) == SPNG_OK;
    i.alpha = i.from_trns || ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA ||
              ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
    r->text_before = count_text(ctx);
    r->exif_before = has_exif(ctx);
    r->unknown_before = count_unknown(ctx);
    i.animated = animated(ctx, r->unknown_before);
    r->fmt = SPNG_FMT_RAW;
    if (ihdr.color_type == SPNG_COLOR_TYPE_INDEXED) {
        r->fmt = i.from_trns ? SPNG_FMT_RGBA8 : SPNG_FMT_RGB8;
        r->decode_flags = i.from_trns ? SPNG_DECODE_TRNS : 0;
    }
}

// The rows handed out, each with the slack the row filter may load past
// its end; false when the memory cannot be had.
bool allocate_rows(png_reader* r) {
    const size_t cols = static_cast<size_t>(r->info.cols);
    const size_t b = static_cast<size_t>(r->info.sample_bytes);
    const size_t color_bytes = cols * static_cast<size_t>(r->info.channels) * b;
    bool room = true;
    for (int k = 0; k < RING; ++k) {
        r->color[k] = static_cast<unsigned char*>(calloc(color_bytes + 64, 1));
        room = room && r->color[k];
        if (r->info.alpha) {
            r->alpha[k] = static_cast<unsigned char*>(calloc(cols * b + 64, 1));
            room = room && r->alpha[k];
        }
    }
    return room;
}

// Starts the decoding: an interlaced image decoded whole (Adam7 scatters
// every row over seven passes), within its cap; any other a row at a time.
int start_decoding(png_reader* r, size_t image_bytes, png_error* err) {
    if (r->info.interlaced) {
        if (image_bytes > PNG_INTERLACED_LIMIT) {
            png_say(
                err,
                "an interlaced PNG is decoded whole, and this one needs %llu MiB (at most %llu); "
                "write it without interlacing first",
                static_cast<unsigned long long>(image_bytes >> 20),
                static_cast<unsigned long long>(PNG_INTERLACED_LIMIT >> 20));
            return PNG_FAILED;
        }
        r->image = static_cast<unsigned char*>(malloc(image_bytes));
        if (!r->image) {
            png_say(err, "out of memory: an interlaced PNG of %llu MiB",
                    static_cast<unsigned long long>(image_bytes >> 20));
            return PNG_FAILED;
        }
        const int status =
            spng_decode_image(r->ctx, r->image, image_bytes, r->fmt, r->decode_flags);
        return status == SPNG_OK ? PNG_OK : fail(r, status, err);
    }
    r->decoded = static_cast<unsigned char*>(malloc(r->decoded_bytes));
    if (!r->decoded) {
        png_say(err, "out of memory: cannot hold rows of %d pixels", r->info.cols);
        return PNG_FAILED;
    }
    const int status =
        spng_decode_image(r->ctx, nullptr, 0, r->fmt, r->decode_flags | SPNG_DECODE_PROGRESSIVE);
    return status == SPNG_OK ? PNG_OK : fail(r, status, err);
}

}  // namespace

png_reader* png_read_start(pnm_stream* in, png_info* info, png_error* err) {
    png_reader* r = static_cast<png_reader*>(calloc(1, sizeof(png_reader)));
    if (r) r->ctx = spng_ctx_new(0);
    if (!r || !r->ctx) {
        free(r);
        png_say(err, "out of memory reading the PNG");
        return nullptr;
    }
    r->in = in;
    spng_ctx* ctx = r->ctx;
    spng_set_png_stream(ctx, read_bytes, in);
    spng_set_image_limits(ctx, PNG_WIDTH_LIMIT, PNG_HEIGHT_LIMIT);
    spng_set_chunk_limits(ctx, PNG_CHUNK_LIMIT, PNG_CACHE_LIMIT);
    spng_set_crc_action(ctx, SPNG_CRC_ERROR, SPNG_CRC_ERROR);
    spng_set_option(ctx, SPNG_KEEP_UNKNOWN_CHUNKS, 1);

    spng_ihdr ihdr;
    int status = spng_get_ihdr(ctx, &ihdr);
    if (status == SPNG_OK) status = spng_decode_chunks(ctx);
    size_t image_bytes = 0;
    if (status == SPNG_OK) {
        r->info.cols = static_cast<int>(ihdr.width);
        r->info.rows = static_cast<int>(ihdr.height);
        describe(r, ihdr);
        status = spng_decoded_image_size(ctx, r->fmt, &image_bytes);
    }
    if (status != SPNG_OK) {
        fail(r, status, err);
        png_read_free(r);
        return nullptr;
    }
    r->decoded_bytes = image_bytes / ihdr.height;
    if (!allocate_rows(r)) {
        png_say(err, "out of memory: cannot hold rows of %d pixels", r->info.cols);
        png_read_free(r);
        return nullptr;
    }
    if (start_decoding(r, image_bytes, err) != PNG_OK) {
        png_read_free(r);
        return nullptr;
    }
    *info = r->info;
    return r;
}

int png_read_row(png_reader* r, const unsigned char** color, const unsigned char** alpha,
                 png_error* err) {
    const int slot = r->next_row % RING;
    const unsigned char* row;
    if (r->image) {
        row = r->image + static_cast<size_t>(r->next_row) * r->decoded_bytes;
    } else {
        const int status = spng_decode_row(r->ctx, r->decoded, r->decoded_bytes);
        if (status != SPNG_OK && status != SPNG_EOI) return fail(r, status, err);
        row = r->decoded;
    }
    split_row(r, row, slot);
    ++r->next_row;
    *color = r->color[slot];
    *alpha = r->alpha[slot];
    return PNG_OK;
}

int png_read_end(png_reader* r, char* dropped, size_t size, png_error* err) {
    const int status = spng_decode_chunks(r->ctx);
    if (status != SPNG_OK) return fail(r, status, err);
    // What came after the image data and cannot be written where it was.
    const uint32_t texts = count_text(r->ctx) - r->text_before;
    const int exif = has_exif(r->ctx) && !r->exif_before;
    uint32_t unknown = 0;
    if (uint32_t n = count_unknown(r->ctx); n > r->unknown_before) {
        spng_unknown_chunk* chunks = static_cast<spng_unknown_chunk*>(calloc(n, sizeof *chunks));
        if (chunks && spng_get_unknown_chunks(r->ctx, chunks, &n) == SPNG_OK)
            for (uint32_t k = r->unknown_before; k < n; ++k)
                unknown += (chunks[k].type[3] & 0x20) != 0;  // safe to copy
        free(chunks);
    }
    dropped[0] = '\0';
    size_t at = 0;
    auto add = [&](uint32_t n, const char* one, const char* many) {
        if (n == 0 || at >= size) return;
        const int w =
            snprintf(dropped + at, size - at, "%s%u %s", at ? ", " : "", n, n == 1 ? one : many);
        if (w > 0) at += static_cast<size_t>(w);
    };
    add(texts, "text chunk", "text chunks");
    add(static_cast<uint32_t>(exif), "eXIf chunk", "eXIf chunks");
    add(unknown, "other chunk", "other chunks");
    return PNG_OK;
}

void png_read_free(png_reader* r) {
    if (!r) return;
    spng_ctx_free(r->ctx);
    free(r->decoded);
    free(r->image);
    for (int k = 0; k < RING; ++k) {
        free(r->color[k]);
        free(r->alpha[k]);
    }
    free(r);
}

// The chunks the writer copies: png_write.cpp reads them from the reader's
// context.
spng_ctx* png_reader_context(png_reader* r) { return r->ctx; }
const png_info& png_reader_info(const png_reader* r) { return r->info; }
