// pnm_error.cpp - filling in a pnm_error, and the message for each status.
#include <cstring>

#include "image_stream.h"
#include "pnm_internal.h"

// An error is built in two steps: a failing call resets a pnm_error and records its status with
// whatever field, limit, value or text applies, and pnm_error_message turns that record into one
// line of English. Input bytes go through pnm_escape on their way into err->text, so a control
// character in the input reaches the message as \xNN. pnm_set_error clears the whole struct, so it
// has to run before the other members are set.
size_t pnm_escape(const char* bytes, size_t n, char* out, size_t size) {
    size_t used = 0, i = 0;
    for (; i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        // Five bytes are the four of \xNN and the terminator, asked for even when the byte is
        // printable: with a size of 8, "abcdef" stops after "abcd". The size must be at least 1,
        // as the terminator is written in any case.
        if (used + 5 > size) break;
        if (c >= 0x20 && c < 0x7f) out[used++] = static_cast<char>(c);
        else used += static_cast<size_t>(snprintf(out + used, size - used, "\\x%02x", c));
    }
    out[used] = '\0';
    return i;
}

void pnm_set_error(pnm_error* err, pnm_status status) {
    *err = pnm_error{};
    err->status = status;
    err->row = -1;
}

pnm_status end_or_read_error(const pnm_stream* in, pnm_status end_status, const char* field,
                             pnm_error* err) {
    const pnm_status status = in->sys_errno ? PNM_ERR_READ : end_status;
    pnm_set_error(err, status);
    err->sys_errno = in->sys_errno;
    err->field = field;
    return status;
}

void pnm_set_text(pnm_error* err, const char* bytes, size_t n, text_end end) {
    // Room for the escaped bytes and a "..." that says more followed.
    char shown[sizeof err->text - 3];
    const size_t taken = pnm_escape(bytes, n, shown, sizeof shown);
    // The dots always fit: if text held 16 bytes, shown would hold 13, so at most 12 characters, 3
    // dots and the terminator.
    snprintf(err->text, sizeof err->text, "%s%s", shown, end == TEXT_CUT || taken < n ? "..." : "");
}

namespace {

// Whether this build reads PNG images itself (SOFTRIM_READS_PNG): then a
// PNG image that reaches the PNM reader is named, with no command to
// convert it.
#if defined(SOFTRIM_READS_PNG)
constexpr bool reads_png = true;
#else
constexpr bool reads_png = false;
#endif

// The message for an image of another format, with the command that
// converts it: to 8-bit samples (ImageMagick writes a 1-bit TIFF or BMP at
// maxval 1, where no shade can be written), and for the formats that hold
// several pages or frames (TIFF, GIF) every one of them, each softened in
// turn by -all.
void magic_message(const char* what, const char* format, char* buf, size_t size) {
    if (reads_png && strcmp(format, "PNG") == 0) {
        snprintf(buf, size, "%s is a PNG image, not PBM, PGM or PPM", what);
        return;
    }
    const bool piped = strcmp(what, "standard input") == 0;
    const bool pages = strcmp(format, "TIFF") == 0 || strcmp(format, "GIF") == 0;
    snprintf(buf, size,
             "%s is a %s image, not PBM, PGM or PPM; convert it first: %sconvert %s -depth 8 ppm:- "
             "| softrim%s",
             what, format, piped ? "... | " : "", piped ? "-" : what, pages ? " -all" : "");
}

}  // namespace

void pnm_error_message(const pnm_error* err, const char* what, char* buf, size_t size) {
    const char* text = err->text;
    const char* field = err->field ? err->field : "image";
    const int row = err->row + 1;  // rows are counted from 1 in messages
    const char* reason = strerror(err->sys_errno);
    // Every status has its case below; a value that is none keeps this.
    snprintf(buf, size, "internal error: status %d", static_cast<int>(err->status));
    switch (err->status) {
    case PNM_ERR_EMPTY: snprintf(buf, size, "%s is empty: no image to read", what); break;
    case PNM_ERR_MAGIC:
        // err->field names the format whose signature the input starts with.
        if (err->field) magic_message(what, err->field, buf, size);
        else
            snprintf(buf, size, "%s is not a PBM, PGM or PPM image: bad magic number '%s'", what,
                     text);
        break;
    case PNM_ERR_HEADER_END:
        snprintf(buf, size, "%s ends inside the image header, at the %s", what, field);
        break;
    case PNM_ERR_HEADER_CHAR:
        snprintf(buf, size, "%s: bad %s '%s' in the header: not an unsigned decimal number", what,
                 field, text);
        break;
    case PNM_ERR_NUMBER_RANGE:
        snprintf(buf, size, "%s: %s '%s' is too large (at most %llu)", what, field, text,
                 static_cast<unsigned long long>(err->limit));
        break;
    case PNM_ERR_ZERO_SIZE:
        snprintf(buf, size, "%s: %s '0' in the header: an image is at least 1 x 1", what, field);
        break;
    case PNM_ERR_MAXVAL:
        snprintf(buf, size, "%s: maxval '%llu' is outside 1..65535", what,
                 static_cast<unsigned long long>(err->value));
        break;
    case PNM_ERR_NO_SEPARATOR:
        snprintf(buf, size, "%s: the %s in the header must be followed by whitespace", what, field);
        break;
    case PNM_ERR_SAMPLE_RANGE:
        // A plain sample is quoted as it was written; a raw one by its value.
        if (text[0]) {
            snprintf(buf, size, "%s: row %d: sample %s exceeds the maxval %llu", what, row, text,
                     static_cast<unsigned long long>(err->limit));
        } else {
            snprintf(buf, size, "%s: row %d: sample %llu exceeds the maxval %llu", what, row,
                     static_cast<unsigned long long>(err->value),
                     static_cast<unsigned long long>(err->limit));
        }
        break;
    case PNM_ERR_RASTER_CHAR:
        snprintf(buf, size, "%s: row %d: character '%s' does not belong in the raster", what, row,
                 text);
        break;
    case PNM_ERR_SHORT:
        snprintf(buf, size, "%s: row %d: the image data ends early (truncated file?)", what, row);
        break;
    case PNM_ERR_READ:
        if (err->row < 0) snprintf(buf, size, "error reading %s: %s", what, reason);
        else snprintf(buf, size, "error reading %s at row %d: %s", what, row, reason);
        break;
    case PNM_ERR_WRITE: snprintf(buf, size, "error writing %s: %s", what, reason); break;
    case PNM_ERR_COLOUR:
        // err->field is the colour name a mistyped name most likely meant.
        if (err->field) {
            snprintf(buf, size, "unrecognised colour '%s' (did you mean %s?)", text, err->field);
            break;
        }
        snprintf(buf, size,
                 "unrecognised colour '%s' (use a CSS name, #rgb, #rrggbb, rgb(r,g,b), rgb(r g b), "
                 "srgb(r,g,b), gray(n), rgb:r/g/b or rgbi:r/g/b)",
                 text);
        break;
    case PNM_ERR_BAD_FORMAT:
        snprintf(buf, size, "internal error: bad format code or maxval %llu",
                 static_cast<unsigned long long>(err->value));
        break;
    case PNM_OK: snprintf(buf, size, "%s: no error", what); break;
    }
}
