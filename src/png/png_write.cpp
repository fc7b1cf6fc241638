// png_write.cpp - a PNG written through libspng to the layer's output
// stream, a row at a time, with the chunks a reader kept.
#include <spng.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "imageio/pnm_internal.h"
#include "png_codec.h"

struct png_writer {
    spng_ctx* ctx;
    pnm_stream* out;
    size_t row_bytes;
    spng_unknown_chunk* unknown;  // the safe-to-copy chunks kept, as given to libspng
};

namespace {

int write_bytes(spng_ctx*, void* user, void* src, size_t length) {
    return stream_write(static_cast<pnm_stream*>(user), src, length) ? 0 : SPNG_IO_ERROR;
}

int fail(const png_writer* w, int status, png_error* err) {
    if (status == SPNG_IO_ERROR) png_say(err, "write error: %s", strerror(w->out->sys_errno));
    else if (status == SPNG_EMEM) png_say(err, "out of memory writing the PNG");
    else png_say(err, "the PNG could not be written: %s", spng_strerror(status));
    return PNG_FAILED;
}

// The significant bits of the output, from the input's where the input
// had them (its colour samples' as they were; an alpha made from tRNS has
// all its bits), or from `format.sbit`.
void copy_sbit(spng_ctx* from, spng_ctx* to, const png_format& f, const png_info* source) {
    spng_sbit in{}, out{};
    const uint8_t all = static_cast<uint8_t>(f.depth);
    if (f.sbit) {
        in.grayscale_bits = in.red_bits = in.green_bits = in.blue_bits =
            static_cast<uint8_t>(f.sbit);
        in.alpha_bits = all;
    } else if (!from || spng_get_sbit(from, &in) != SPNG_OK) {
        return;
    }
    if (source && source->from_trns) in.alpha_bits = all;
    if (f.channels == 1) {
        out.grayscale_bits = in.grayscale_bits;
    } else {
        out.red_bits = in.red_bits;
        out.green_bits = in.green_bits;
        out.blue_bits = in.blue_bits;
    }
    if (f.alpha) out.alpha_bits = in.alpha_bits;
    (void)spng_set_sbit(to, &out);  // bits that do not fit the output are left out
}

// The chunks found before the input's image data that still hold for the
// output's pixels.
void copy_chunks(png_writer* w, png_reader* reader, const png_format& f) {
    spng_ctx* from = png_reader_context(reader);
    spng_ctx* to = w->ctx;
    uint32_t gama = 0;
    if (spng_get_gama_int(from, &gama) == SPNG_OK) spng_set_gama_int(to, gama);
    spng_chrm_int chrm;
    if (spng_get_chrm_int(from, &chrm) == SPNG_OK) spng_set_chrm_int(to, &chrm);
    uint8_t intent = 0;
    if (spng_get_srgb(from, &intent) == SPNG_OK) spng_set_srgb(to, intent);
    spng_iccp iccp;
    if (spng_get_iccp(from, &iccp) == SPNG_OK) spng_set_iccp(to, &iccp);
    spng_phys phys;
    if (spng_get_phys(from, &phys) == SPNG_OK) spng_set_phys(to, &phys);
    spng_exif exif;
    if (spng_get_exif(from, &exif) == SPNG_OK) spng_set_exif(to, &exif);
    copy_sbit(from, to, f, &png_reader_info(reader));
    uint32_t n = 0;
    if (spng_get_text(from, nullptr, &n) == SPNG_OK && n > 0) {
        spng_text* texts = static_cast<spng_text*>(calloc(n, sizeof *texts));
        if (texts && spng_get_text(from, texts, &n) == SPNG_OK) spng_set_text(to, texts, n);
        free(texts);
    }
    // Chunks libspng does not know, copied only when their name says they
    // are safe to copy into an image whose pixels changed.
    n = 0;
    if (spng_get_unknown_chunks(from, nullptr, &n) == SPNG_OK && n > 0) {
        spng_unknown_chunk* all = static_cast<spng_unknown_chunk*>(calloc(n, sizeof *all));
        w->unknown = static_cast<spng_unknown_chunk*>(calloc(n, sizeof *all));
        uint32_t kept = 0;
        if (all && w->unknown && spng_get_unknown_chunks(from, all, &n) == SPNG_OK)
            for (uint32_t k = 0; k < n; ++k)
                if ((all[k].type[3] & 0x20) && all[k].location != SPNG_AFTER_IDAT) {
                    w->unknown[kept] = all[k];
                    w->unknown[kept++].location = SPNG_AFTER_PLTE;
                }
        if (kept) spng_set_unknown_chunks(to, w->unknown, kept);
        free(all);
    }
}

}  // namespace

png_writer* png_write_start(pnm_stream* out, const png_format& f, png_reader* chunks,
                            png_error* err) {
    png_writer* w = static_cast<png_writer*>(calloc(1, sizeof(png_writer)));
    if (w) w->ctx = spng_ctx_new(SPNG_CTX_ENCODER);
    if (!w || !w->ctx) {
        free(w);
        png_say(err, "out of memory writing the PNG");
        return nullptr;
    }
    w->out = out;
    const size_t samples = static_cast<size_t>(f.channels) + (f.alpha ? 1u : 0u);
    w->row_bytes = static_cast<size_t>(f.cols) * samples * (f.depth == 16 ? 2u : 1u);
    spng_ctx* ctx = w->ctx;
    spng_set_png_stream(ctx, write_bytes, out);
    spng_ihdr ihdr{};
    ihdr.width = static_cast<uint32_t>(f.cols);
    ihdr.height = static_cast<uint32_t>(f.rows);
    ihdr.bit_depth = static_cast<uint8_t>(f.depth);
    ihdr.color_type = static_cast<uint8_t>(
        f.channels == 1 ? (f.alpha ? SPNG_COLOR_TYPE_GRAYSCALE_ALPHA : SPNG_COLOR_TYPE_GRAYSCALE)
                        : (f.alpha ? SPNG_COLOR_TYPE_TRUECOLOR_ALPHA : SPNG_COLOR_TYPE_TRUECOLOR));
    int status = spng_set_ihdr(ctx, &ihdr);
    if (status == SPNG_OK) {
        spng_set_option(ctx, SPNG_IMG_COMPRESSION_LEVEL, PNG_WRITE_LEVEL);
        spng_set_option(ctx, SPNG_FILTER_CHOICE, PNG_WRITE_FILTERS);
        if (chunks) copy_chunks(w, chunks, f);
        else copy_sbit(nullptr, ctx, f, nullptr);
        status = spng_encode_image(ctx, nullptr, 0, SPNG_FMT_RAW,
                                   SPNG_ENCODE_PROGRESSIVE | SPNG_ENCODE_FINALIZE);
    }
    if (status != SPNG_OK) {
        fail(w, status, err);
        png_write_free(w);
        return nullptr;
    }
    return w;
}

int png_write_row(png_writer* w, const unsigned char* row, png_error* err) {
    const int status = spng_encode_row(w->ctx, row, w->row_bytes);
    if (status != SPNG_OK && status != SPNG_EOI) return fail(w, status, err);
    return PNG_OK;
}

int png_write_end(png_writer* w, png_error* err) {
    // The last row's SPNG_EOI has written the IEND (SPNG_ENCODE_FINALIZE).
    if (w->out->sys_errno) return fail(w, SPNG_IO_ERROR, err);
    return PNG_OK;
}

void png_write_free(png_writer* w) {
    if (!w) return;
    spng_ctx_free(w->ctx);
    free(w->unknown);
    free(w);
}
