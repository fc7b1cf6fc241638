// png_kit.cpp - PNG files made and taken apart (png_kit.h).
#include "png_kit.h"

#include <spng.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace {

// Table-driven CRC-32 as PNG uses it: the register starts at all ones and is inverted at the end.
// The first call builds the table, and later calls reuse it.
uint32_t crc32_of(const std::string& bytes) {
    static uint32_t table[256];
    static bool made = false;
    if (!made) {
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            // Eight shifts, low bit first, so table[n] holds what a byte n does to the register
            // and the loop below can take a whole byte at a step.
            for (int k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320u ^ (c >> 1) : c >> 1;
            table[n] = c;
        }
        made = true;
    }
    uint32_t c = 0xffffffffu;
    for (unsigned char b : bytes) c = table[(c ^ b) & 0xff] ^ (c >> 8);
    return c ^ 0xffffffffu;
}

std::string be32(uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 8), static_cast<char>(v)};
}

// The caller must have four bytes from `at` on. Going through unsigned char keeps a byte of 0x80
// or more from turning negative.
uint32_t read_be32(const std::string& s, size_t at) {
    return (uint32_t{static_cast<unsigned char>(s[at])} << 24) |
           (uint32_t{static_cast<unsigned char>(s[at + 1])} << 16) |
           (uint32_t{static_cast<unsigned char>(s[at + 2])} << 8) |
           uint32_t{static_cast<unsigned char>(s[at + 3])};
}

}  // namespace

// The CRC covers the type and the data but not the length, and the length counts the data alone.
// `type` must be four characters, or a reader will misplace everything after it.
std::string png_chunk(const std::string& type, const std::string& data) {
    return be32(static_cast<uint32_t>(data.size())) + type + data + be32(crc32_of(type + data));
}

// Starts past the 8-byte signature. The offset returned is that of the chunk's length field, four
// bytes before its type, so another chunk can be spliced in right there.
size_t png_find_chunk(const std::string& png, const std::string& type) {
    for (size_t at = 8; at + 8 <= png.size();) {
        if (png.compare(at + 4, 4, type) == 0) return at;
        // The 12 is the length, type and CRC fields around the data: an IHDR at 8 with 13 data
        // bytes puts the next chunk at 33.
        at += 12 + read_be32(png, at);
    }
    return std::string::npos;
}

std::string png_insert_before(const std::string& png, const std::string& before,
                              const std::string& chunk) {
    const size_t at = png_find_chunk(png, before);
    // Without a `before` chunk the bytes come back unchanged, with nothing to tell the caller so.
    if (at == std::string::npos) return png;
    return png.substr(0, at) + chunk + png.substr(at);
}

// Returns an empty string when libspng fails to encode the image.
std::string png_encode(const png_picture& s) {
    spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
    spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
    spng_ihdr ihdr{
        s.width, s.height, static_cast<uint8_t>(s.depth),     static_cast<uint8_t>(s.color_type),
        0,       0,        static_cast<uint8_t>(s.interlaced)};
    spng_set_ihdr(ctx, &ihdr);
    if (!s.palette.empty()) {
        spng_plte plte{};
        plte.n_entries = static_cast<uint32_t>(s.palette.size() / 3);
        for (uint32_t i = 0; i < plte.n_entries; ++i)
            plte.entries[i] = {s.palette[3 * i], s.palette[3 * i + 1], s.palette[3 * i + 2], 255};
        spng_set_plte(ctx, &plte);
    }
    if (s.gamma > 0) spng_set_gama(ctx, s.gamma);
    if (s.phys) {
        spng_phys phys{static_cast<uint32_t>(s.phys), static_cast<uint32_t>(s.phys), 1};
        spng_set_phys(ctx, &phys);
    }
    if (s.sbit) {
        const uint8_t b = static_cast<uint8_t>(s.sbit);
        spng_sbit sbit{};
        // The fields that count depend on the colour type: gray for 0 and 4, red, green and blue
        // for the others, and alpha as well for 4 and 6.
        if (s.color_type == 0 || s.color_type == 4) sbit.grayscale_bits = b;
        else sbit.red_bits = sbit.green_bits = sbit.blue_bits = b;
        if (s.color_type == 4 || s.color_type == 6) sbit.alpha_bits = b;
        spng_set_sbit(ctx, &sbit);
    }
    std::vector<spng_text> texts(s.texts.size());
    for (size_t i = 0; i < s.texts.size(); ++i) {
        texts[i] = spng_text{};
        snprintf(texts[i].keyword, sizeof texts[i].keyword, "%s", s.texts[i].first.c_str());
        texts[i].type = SPNG_TEXT;
        texts[i].length = s.texts[i].second.size();
        // Points into the caller's string, not at a copy; `s` and `texts` both last until the
        // encoding is done.
        texts[i].text = const_cast<char*>(s.texts[i].second.c_str());
    }
    if (!texts.empty()) spng_set_text(ctx, texts.data(), static_cast<uint32_t>(texts.size()));
    std::string image;
    for (const auto& row : s.rows) image.append(row.begin(), row.end());
    int status =
        spng_encode_image(ctx, image.data(), image.size(), SPNG_FMT_RAW, SPNG_ENCODE_FINALIZE);
    std::string out;
    if (status == SPNG_OK) {
        size_t len = 0;
        int error = 0;
        void* buf = spng_get_png_buffer(ctx, &len, &error);
        if (buf) out.assign(static_cast<const char*>(buf), len);
        // libspng hands the buffer over to the caller, so freeing the context would not release
        // it.
        free(buf);
    }
    spng_ctx_free(ctx);
    // tRNS by hand: its bytes as given, before the image data.
    if (!s.trns.empty() && !out.empty())
        out = png_insert_before(out, "IDAT",
                                png_chunk("tRNS", std::string(s.trns.begin(), s.trns.end())));
    return out;
}

// Two separate passes: a plain walk lists the chunk names, even of a file libspng then refuses,
// and libspng decodes the rest.
png_decoded png_decode(const std::string& bytes) {
    png_decoded d;
    for (size_t at = 8; at + 8 <= bytes.size();) {
        d.chunk_names.push_back(bytes.substr(at + 4, 4));
        at += 12 + read_be32(bytes, at);
    }
    spng_ctx* ctx = spng_ctx_new(0);
    spng_set_png_buffer(ctx, bytes.data(), bytes.size());
    // A wrong CRC is an error in critical and ancillary chunks alike, so a damaged optional chunk
    // is not quietly dropped.
    spng_set_crc_action(ctx, SPNG_CRC_ERROR, SPNG_CRC_ERROR);
    spng_ihdr ihdr;
    d.status = spng_get_ihdr(ctx, &ihdr);
    size_t size = 0;
    // Each step runs only if the one before succeeded, so `status` keeps the first failure.
    if (d.status == SPNG_OK) d.status = spng_decoded_image_size(ctx, SPNG_FMT_RAW, &size);
    std::string image(size, '\0');
    if (d.status == SPNG_OK) d.status = spng_decode_image(ctx, image.data(), size, SPNG_FMT_RAW, 0);
    if (d.status == SPNG_OK) {
        d.width = ihdr.width;
        d.height = ihdr.height;
        d.depth = ihdr.bit_depth;
        d.color_type = ihdr.color_type;
        d.interlaced = ihdr.interlace_method;
        // Bytes in a row, equal for all rows: 10 pixels of 1-bit gray take 2, 4 pixels of 8-bit
        // RGB take 12.
        const size_t row = size / ihdr.height;
        for (uint32_t y = 0; y < ihdr.height; ++y)
            d.rows.emplace_back(image.begin() + static_cast<ptrdiff_t>(y * row),
                                image.begin() + static_cast<ptrdiff_t>((y + 1) * row));
        spng_get_gama(ctx, &d.gamma);
        spng_phys phys;
        if (spng_get_phys(ctx, &phys) == SPNG_OK) d.phys = static_cast<int>(phys.ppu_x);
        uint32_t n = 0;
        // The call with a null array only asks for the count; the second fills the array.
        if (spng_get_text(ctx, nullptr, &n) == SPNG_OK) {
            std::vector<spng_text> texts(n);
            spng_get_text(ctx, texts.data(), &n);
            // The strings are copied here because the text belongs to the context, which is freed
            // below.
            for (const spng_text& t : texts)
                d.texts.emplace_back(t.keyword, std::string(t.text, t.length));
        }
        spng_sbit sbit;
        if (spng_get_sbit(ctx, &sbit) == SPNG_OK) {
            d.sbit_gray = sbit.grayscale_bits;
            d.sbit_red = sbit.red_bits;
            d.sbit_alpha = sbit.alpha_bits;
        }
    }
    spng_ctx_free(ctx);
    return d;
}
