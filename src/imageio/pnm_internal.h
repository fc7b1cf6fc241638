// pnm_internal.h - helpers shared by the reader, the writer and the calls
// that wrap them; not part of the layer's interface.
#pragma once

#include <cstdint>

#include "image_stream.h"

// Clears `err`, sets its status, and marks it as not tied to a row (the
// caller that reads rows numbers them).
void pnm_set_error(pnm_error* err, pnm_status status);

// Writes `n` bytes into `out` (of `size` bytes, terminated), every byte
// outside printable ASCII as \xNN; cut where it would not fit. Returns how
// many of the bytes it took.
size_t pnm_escape(const char* bytes, size_t n, char* out, size_t size);

// Whether err->text says that more bytes followed the ones it shows.
enum text_end { TEXT_WHOLE = 0, TEXT_CUT = 1 };

// Puts `n` bytes, escaped, into err->text, cut to fit; TEXT_CUT (or a cut
// to fit) adds "..." to say that more followed.
void pnm_set_text(pnm_error* err, const char* bytes, size_t n, text_end end);

// The whitespace of the header and the plain rasters: space, tab, LF, VT,
// FF, CR.
inline bool is_space(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Sets the error for an input that ended: `end_status`, unless a read
// failed; `field` names the header field, or is nullptr.
pnm_status end_or_read_error(const pnm_stream* in, pnm_status end_status, const char* field,
                             pnm_error* err);

// Checks the `n` samples of a raw row, in the machine's order or in the
// file's (`file_order`), against the maxval (pnm_read.cpp).
pnm_status check_raw_samples(const void* row, size_t n, pixval maxval, bool file_order,
                             pnm_error* err);

// Whether the layer's -plain option was given (program.cpp): every image is
// then written plain.
int pnm_plain_forced();

// ---------------------------------------------------------------------------
// Streams (stream.cpp). Reading takes bytes from buf[pos, end) and refills
// the buffer only when it is empty; writing appends to buf[0, end).

// Refills an empty buffer; true when a byte is held afterwards. At the end
// of the input, or on a failed read (sys_errno set), false.
bool stream_fill(pnm_stream* s);

// The next byte, or EOF.
inline int stream_getc(pnm_stream* s) {
    if (s->pos < s->end || stream_fill(s)) return s->buf[s->pos++];
    return EOF;
}

// Puts back the byte the last stream_getc took.
inline void stream_ungetc(pnm_stream* s) { --s->pos; }

// Exactly `n` bytes into `dst`; false when the input ends first or a read
// fails. Long runs go straight from the system into `dst`.
bool stream_read(pnm_stream* s, void* dst, size_t n);

// `n` bytes out; false when a write fails (sys_errno set). Long runs go
// straight from `src` to the system.
bool stream_write(pnm_stream* s, const void* src, size_t n);

// Room for `n` <= s->size bytes at the end of the buffer, which the caller
// fills and then counts into s->end; nullptr when a write fails.
unsigned char* stream_room(pnm_stream* s, size_t n);

// Hands the bytes waiting in the buffer to the system; false when a write
// fails (sys_errno set). The buffer is empty afterwards either way.
bool stream_flush_buffer(pnm_stream* s);

// Bytes after a row that lies in a stream's buffer, inside the buffer: the
// row filter's vector loops load a little past a row's end.
constexpr size_t PNM_ROW_SLACK = 64;

// Whether rows of `n` bytes can be read in place (stream_take): the stream
// has a second buffer, and each buffer holds three rows with their slack.
bool stream_can_take(const pnm_stream* s, size_t n);

// The next `n` bytes where they lie in the stream's buffers, with
// PNM_ROW_SLACK bytes of the buffer after them; nullptr when the input ends
// first or a read fails (every byte held is then taken). Only where
// stream_can_take says so. A row taken stays where it is, untouched by the
// stream, while the next two rows of `n` bytes are taken.
unsigned char* stream_take(pnm_stream* s, size_t n);

// The next whole rows of `n` bytes where they lie in the stream's buffer,
// with PNM_ROW_SLACK bytes of the buffer after them: as many as are held,
// or when none is, as the reads that bring one give, at most `most` (>= 1);
// sets `*got` to how many. The `keep` bytes (at most 2 n) that the call
// before handed out last lie just before them, whatever moved. nullptr
// when the input ends or a read fails before a whole row is held (every
// byte held is then taken). Only where stream_can_take(s, n) says so, and
// the rows handed out before, but for the `keep` bytes, are not to be used
// after the next call.
unsigned char* stream_take_rows(pnm_stream* s, size_t n, size_t keep, size_t most, size_t* got);

// ---------------------------------------------------------------------------
// Raw bitmap bits to bytes (raw_loops.cpp): `bytes` bytes at `bits`, top bit
// first, become 8 * bytes bytes at `out`: `white` for a bit 0, 0 for a bit 1.
// The loops are chosen once, at start-up; both versions are named so that
// the tests can hold each to the plain one.
using unpack_bits_fn = void (*)(const unsigned char* bits, size_t bytes, unsigned char white,
                                unsigned char* out);
void unpack_bits_plain(const unsigned char* bits, size_t bytes, unsigned char white,
                       unsigned char* out);
void unpack_bits_sse2(const unsigned char* bits, size_t bytes, unsigned char white,
                      unsigned char* out);
void unpack_bits_avx2(const unsigned char* bits, size_t bytes, unsigned char white,
                      unsigned char* out);  // only where simd_has_avx2()

// ---------------------------------------------------------------------------
// Two-byte samples turned between the machine's order and the stream's
// (raw_loops.cpp): the two bytes of each of `n` samples at `in` swapped into
// `out`, which may be `in` itself. swap_sample_bytes uses the widest loop
// the processor runs, chosen once; the versions are named for the tests.
using swap_bytes_fn = void (*)(const unsigned char* in, size_t n, unsigned char* out);
void swap_sample_bytes(const unsigned char* in, size_t n, unsigned char* out);
void swap_sample_bytes_plain(const unsigned char* in, size_t n, unsigned char* out);
void swap_sample_bytes_avx2(const unsigned char* in, size_t n,
                            unsigned char* out);  // only where simd_has_avx2()

// ---------------------------------------------------------------------------
// Plain rasters (plain_read.cpp): `n` samples of a plain row into the
// compact row `row` at the sample width of `maxval`, by the rules
// pnm_read_row gives; `bitmap` reads P1 digits (`maxval` then is white),
// else P2 and P3 numbers. plain_row_by_bytes is the definition, a byte at a
// time; plain_row_fast is what the reader uses, and must give the same
// samples, status, error and stream position for any bytes.
pnm_status plain_row_by_bytes(pnm_stream* in, void* row, size_t n, pixval maxval, int bitmap,
                              pnm_error* err);
pnm_status plain_row_fast(pnm_stream* in, void* row, size_t n, pixval maxval, int bitmap,
                          pnm_error* err);

// The kernel the fast plain reader takes one-byte samples with, 32 bytes
// at a time, where the processor has one (AVX2), else nullptr: from
// `*at`, which follows whitespace or a number's end, samples into `row`
// (`n` wanted), as many as it can be sure of; returns how many and moves
// `*at` past them. plain_row_fast takes the processor's; plain_row_on
// is given one (a test gives each).
using plain_blocks_fn = size_t (*)(const unsigned char** at, const unsigned char* end,
                                   unsigned char* row, size_t n, pixval maxval);
plain_blocks_fn plain_byte_blocks();
// plain_row_fast with one-byte samples taken by `byte_blocks` (nullptr:
// the general blocks alone).
pnm_status plain_row_on(pnm_stream* in, void* row, size_t n, pixval maxval, int bitmap,
                        pnm_error* err, plain_blocks_fn byte_blocks);
size_t plain_blocks_avx2(const unsigned char** at, const unsigned char* end, unsigned char* row,
                         size_t n,
                         pixval maxval);  // only where simd_has_avx2()
