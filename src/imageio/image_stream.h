// image_stream.h - softrim's image stream layer: PNM reading and writing,
// colour parsing, option-word matching and messages.
//
// Supported
//   Reading: all six portable-anymap kinds, P1 P2 P3 (plain) and P4 P5 P6
//   (raw), with maxval 1..65535; raw samples of one byte below maxval 256
//   and two bytes, most significant first, from 256.
//   Writing: gray (P5, or P2 with `plain`), colour (P6, or P3) and bitmap
//   (P4, or P1) rows; plain lines are at most 70 characters.
//   Rows: compact (below), two-byte samples in the machine's order, or,
//   with PNM_FILE_ORDER on the row calls' format, in the file's (the
//   program's rows, read and written without turning their samples).
//
// Limits, and why
//   width, height  1 .. 2147483647: the header numbers are signed 32-bit.
//   maxval         1 .. 65535: the largest sample two bytes can hold.
//   row            width * samples a pixel * bytes a sample (a compact row,
//                  below); pm_allocrow checks the product in 64 bits before
//                  anything is allocated.
//   A row is filled only as its bytes arrive, so a header that promises a
//   huge image over a tiny body costs address space, not touched memory
//   (only the row's zeroed slack is touched).
//
// Error contract
//   Two layers. The codec functions (pnm_read_header, pnm_read_row,
//   pnm_write_header, pnm_write_row, pnm_stream_flush, parse_color) never
//   exit and never print: they return PNM_OK or one pnm_status code and
//   fill a pnm_error with the offending value, so they can be tested and
//   fuzzed in-process, on streams over memory too.
//   The calls named pm_*, pnm_* and ppm_* below them are the program's
//   interface: each does its work or writes one line "softrim: ..." on
//   standard error (a command-line error adds the usage line after it) and
//   ends the process with status 1. Standard output carries image bytes
//   only, and the text of -help and -version.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

// One pixel. Colour images: red, green, blue. Gray and bitmap images: the
// sample in `third`, `first` and `second` zero.
struct pixel_triple {
    uint32_t first;
    uint32_t second;
    uint32_t third;
    friend bool operator==(const pixel_triple&, const pixel_triple&) = default;
};
static_assert(sizeof(pixel_triple) == 12, "a row is cols * 12 bytes");

using pixval = uint32_t;

// Format codes: 'P' * 256 + the magic digit.
constexpr int FORMAT_P1 = 0x5031;  // plain bitmap
constexpr int FORMAT_P2 = 0x5032;  // plain graymap
constexpr int FORMAT_P3 = 0x5033;  // plain pixmap
constexpr int FORMAT_P4 = 0x5034;  // raw bitmap
constexpr int FORMAT_P5 = 0x5035;  // raw graymap
constexpr int FORMAT_P6 = 0x5036;  // raw pixmap

constexpr pixval PNM_MAXVAL_LIMIT = 65535;  // two bytes a sample at most

inline bool format_is_bitmap(int format) { return format == FORMAT_P1 || format == FORMAT_P4; }
inline bool format_is_gray(int format) { return format == FORMAT_P2 || format == FORMAT_P5; }

// Compact rows: the form the readers fill and the writers take. A row holds the image's
// own samples: one a pixel for gray and bitmap codes, three (red, green,
// blue) for every other code; one byte a sample for maxval <= 255, else two
// bytes: a uint16_t in the machine's order, or, when the row call's format
// carries PNM_FILE_ORDER, the two bytes as the file has them, most
// significant first (the program's rows: a raw row is then used where it
// was read and written without a pass over its samples). A bitmap row
// holds 0 for black and the maxval it was read at (255 in the program) for
// white.
inline int pnm_channels(int format) {
    return format_is_gray(format) || format_is_bitmap(format) ? 1 : 3;
}
inline int pnm_sample_bytes(pixval maxval) { return maxval <= 255 ? 1 : 2; }

// Added to the format given to a row call (pnm_read_row, pnm_read_row_at,
// pnm_write_row, pnm_write_room and their pm_/pnm_ wrappers): the row's
// two-byte samples are in the file's order, most significant byte first,
// not the machine's. One-byte samples are the same either way. Plain rows
// are parsed to numbers and stored in that order too.
constexpr int PNM_FILE_ORDER = 0x10000;
// The format code without PNM_FILE_ORDER, and whether it was there.
inline int pnm_format_code(int format) { return format & ~PNM_FILE_ORDER; }
inline bool pnm_file_order(int format) { return (format & PNM_FILE_ORDER) != 0; }

// ---------------------------------------------------------------------------
// Codec layer: returns a status, never exits.

enum pnm_status {
    PNM_OK = 0,
    PNM_ERR_EMPTY,         // the input holds no byte at all
    PNM_ERR_MAGIC,         // the first two bytes are not P1..P6
    PNM_ERR_HEADER_END,    // the input ends inside the header
    PNM_ERR_HEADER_CHAR,   // a byte that cannot stand where a header number must
    PNM_ERR_NUMBER_RANGE,  // a header number above 2147483647
    PNM_ERR_ZERO_SIZE,     // width or height 0
    PNM_ERR_MAXVAL,        // maxval 0 or above 65535
    PNM_ERR_NO_SEPARATOR,  // no whitespace byte after the last header number
    PNM_ERR_SAMPLE_RANGE,  // a sample above the maxval
    PNM_ERR_RASTER_CHAR,   // a byte that does not belong in a plain raster
    PNM_ERR_SHORT,         // the raster ends before the row is whole
    PNM_ERR_READ,          // the system failed a read
    PNM_ERR_WRITE,         // the system failed a write
    PNM_ERR_BAD_FORMAT,    // a format code outside the six, or a bad maxval, given to a call
    PNM_ERR_COLOUR,        // a colour text that no notation matches
};

// What went wrong, with the values a message needs.
struct pnm_error {
    pnm_status status;
    int row;            // row index for raster faults, -1 for the header
    uint64_t value;     // the offending number (sample, dimension, maxval)
    uint64_t limit;     // the bound it broke, where there is one
    int sys_errno;      // errno of a failed read or write, else 0
    const char* field;  // the header field ("width", "maxval", ...), the format a
                        // signature names, the colour name meant; or nullptr
    char text[48];      // the offending characters, printable, possibly cut
};

// A byte stream the codec reads or writes. Three kinds:
//  - a descriptor, read and written with plain read() and write() through
//    the stream's buffer, and straight from or into a row where the row is
//    at least as long as the buffer (on Windows read in pieces of the
//    buffer's size);
//  - a stdio stream (fread, fwrite), for memory streams and temporary files;
//  - bytes in memory, read in place (reading only; the test kit makes
//    them, tests/support/layer_support.h).
// A descriptor or stdio stream that is read may have a second buffer
// (pnm_stream_spare): raw one-byte gray and colour rows are then handed
// out where they lie, the two buffers taken in turn (pnm_read_row_at). A
// stream that is written lends room in its buffer for the next raw row
// (pnm_write_room).
// The fields are the stream's own; callers set a stream up with the
// pnm_stream_* calls and read pnm_stream_offset.
constexpr size_t PNM_STREAM_BUFFER = size_t{1} << 18;  // 256 KiB: a system call moves this much

struct pnm_stream {
    int fd;                // the descriptor, or -1
    FILE* file;            // else the stdio stream, or nullptr for bytes in memory
    unsigned char* buf;    // the buffer; for bytes in memory, the bytes themselves
    size_t size;           // the buffer's size
    size_t pos;            // reading: the next byte to take from buf
    size_t end;            // reading: the end of the bytes held; writing: bytes waiting
    uint64_t base;         // reading: bytes of the input before buf[0]
    int at_end;            // reading: the source has given its last byte (or failed)
    int sys_errno;         // errno of the failed read or write, else 0
    unsigned char* spare;  // reading: the second buffer rows are read in place with, or nullptr
};

// A stream on descriptor `fd` or stdio stream `file`, with a buffer of
// `size` bytes the caller keeps alive as long as the stream (at least 64
// bytes; PNM_STREAM_BUFFER is what the program uses).
void pnm_stream_fd(pnm_stream* s, int fd, void* buffer, size_t size);
void pnm_stream_file(pnm_stream* s, FILE* file, void* buffer, size_t size);
// Gives a descriptor or stdio stream that is read a second buffer of the
// same size, kept alive as long as the stream, so that pnm_read_row_at can
// hand out raw gray and colour rows where they lie.
void pnm_stream_spare(pnm_stream* s, void* buffer);
// Hands everything waiting in a stream being written to the system (and
// flushes a stdio stream).
[[nodiscard]] pnm_status pnm_stream_flush(pnm_stream* s, pnm_error* err);
// How many bytes of the input the reader has taken.
uint64_t pnm_stream_offset(const pnm_stream* s);

// What follows an image in a stream (pnm_stream_next).
enum pnm_next {
    PNM_NEXT_END = 0,  // white space, then the end of the input (or a failed read: sys_errno)
    PNM_NEXT_IMAGE,    // a magic number P1..P6, as far as the bytes held show it
    PNM_NEXT_OTHER,    // a byte that cannot start an image
    PNM_NEXT_UNSEEN,   // without waiting: nothing but white space held yet
    PNM_NEXT_PNG,      // the first byte of a PNG signature
};

// After an image's last row: skips the white space that follows and tells
// what comes next, leaving it unread for pnm_read_header. With `wait` 0 it
// reads on only where a read never waits (a regular file, bytes in memory)
// and otherwise looks at the bytes already held, so a pipe is never waited
// on.
[[nodiscard]] pnm_next pnm_stream_next(pnm_stream* s, int wait);

// The header values.
struct pnm_header {
    int cols;
    int rows;
    pixval maxval;  // 1 for a bitmap, whose header has none
    int format;
};

// Reads the header. Rules:
//  - magic "P1".."P6" at the very first byte;
//  - tokens separated by any of space, tab, CR, LF, VT, FF, and by comments
//    ("#" to the end of the line, LF or CR), also right after the magic;
//  - numbers are unsigned decimal digits, leading zeros allowed, no sign;
//    a number ends at the first non-digit, which must be whitespace or "#";
//  - width and height 1 .. 2147483647, maxval 1 .. 65535 (none for P1, P4);
//  - after the last number exactly one whitespace byte, consumed; for the
//    raw kinds the raster starts at the next byte.
[[nodiscard]] pnm_status pnm_read_header(pnm_stream* in, pnm_header* header, pnm_error* err);

// Reads the next image row into `row`, a compact row at the sample width
// of `maxval`: the maxval the row is read at, which is the header's, or for
// a bitmap the white value asked for (255 in the program). Samples must not
// exceed `maxval`. Bitmap pixels come out as 0 for black (bit or digit 1)
// and `maxval` for white. A failure leaves err->row at -1: the caller knows
// which row it asked for. Rules:
//  - P4: ceil(cols / 8) bytes a row, first pixel in the top bit, the
//    unused low bits of the last byte ignored;
//  - P5, P6: one byte a sample below maxval 256, else two, big-endian
//    (one-byte rows are used as read, two-byte samples put in the
//    machine's order, or left as read with PNM_FILE_ORDER);
//  - P1: digits 0 and 1, whitespace between them optional;
//  - P2, P3: decimal numbers, separated by any run of whitespace;
//  - nothing after the row's last sample is read, apart from the one byte
//    that ends a plain number.
[[nodiscard]] pnm_status pnm_read_row(pnm_stream* in, void* row, int cols, pixval maxval,
                                      int format, pnm_error* err);

// Reads the next row as pnm_read_row does and sets `*at` to where it lies:
// `row`, filled, or, for a raw gray or colour row (P5, P6) of one-byte
// samples, or of two-byte samples in the file's order (PNM_FILE_ORDER), on
// a stream with a spare buffer, the row inside the stream's buffers, when
// rows that size fit three to a buffer. (Two-byte samples in the machine's
// order are turned on their way into `row`, a pass that would be needed in
// place too; a row in place may lie at an odd address.) A row handed out in place keeps
// its address and its samples while the next two rows of the image are
// read; after that its bytes may be reused. `*at` is set on a failure too,
// and must then not be used.
[[nodiscard]] pnm_status pnm_read_row_at(pnm_stream* in, void* row, int cols, pixval maxval,
                                         int format, const void** at, pnm_error* err);

// Reads the next row of a raw bitmap (P4, cols >= 1) as the file packs it,
// its ceil(cols / 8) bytes padding bits and all, and sets `*at` to where
// they lie: `row` (which has room for them), or the stream's buffers as
// pnm_read_row_at hands out rows, with at least 64 bytes after them that
// may be read. A short input fails as pnm_read_row's bitmap row fails.
[[nodiscard]] pnm_status pnm_read_bits_at(pnm_stream* in, void* row, int cols, const void** at,
                                          pnm_error* err);

// Reads the next `n` rows (n >= 1), as pnm_read_row reads each, into
// `rows`: row i at rows + i * the row's bytes, the rows one after another.
// Raw one-byte rows are copied from the stream's buffer a run of whole rows
// at a time; every other kind is read row by row. Sets `*got` to how many
// rows were read whole: n on PNM_OK, else the rows before the one that
// failed, whose status is returned.
[[nodiscard]] pnm_status pnm_read_rows(pnm_stream* in, void* rows, int n, int cols, pixval maxval,
                                       int format, int* got, pnm_error* err);

// Whether pnm_take_rows hands out rows of this kind on this stream: raw
// gray or colour rows (P5, P6) of one-byte samples, or of two-byte samples
// in the file's order (PNM_FILE_ORDER), on a stream with a spare buffer
// whose buffers hold three such rows.
int pnm_rows_in_place(const pnm_stream* in, int cols, pixval maxval, int format);

// The next rows, up to `n` (n >= 1), handed out where they lie in the
// stream's buffers, one after another from `*at`, with the `keep` rows (0
// to 2) that the call before handed out last lying just before them: as
// many whole rows as are held, or when none is, as the reads that bring
// one give. Only where pnm_rows_in_place says so. Samples are checked as
// pnm_read_row checks them. Sets `*got` to how many rows were taken whole:
// at least one on PNM_OK, else the rows before the one that failed (0 when
// the input ended or a read failed before it), whose status is returned.
// The rows are valid until the next call, which keeps its `keep` rows
// before its own.
[[nodiscard]] pnm_status pnm_take_rows(pnm_stream* in, int n, int keep, int cols, pixval maxval,
                                       int format, const void** at, int* got, pnm_error* err);

// Writes the header of a `cols` x `rows` image: gray kinds as P5 (P2 when
// `plain`), bitmap kinds as P4 (P1), every other code as P6 (P3).
[[nodiscard]] pnm_status pnm_write_header(pnm_stream* out, int cols, int rows, pixval maxval,
                                          int format, int plain, pnm_error* err);

// Writes one compact row at the sample width of `maxval` (in the file's
// order with PNM_FILE_ORDER). Samples must lie in 0..maxval (the caller's
// contract). Bitmap rows write 1 (black) for a
// sample of 0 and 0 for any other. Bytes wait in the stream's buffer until
// it fills or is flushed.
[[nodiscard]] pnm_status pnm_write_row(pnm_stream* out, const void* row, int cols, pixval maxval,
                                       int format, int plain, pnm_error* err);

// Writes `n` compact rows that lie one after another in `rows` (n >= 1),
// the bytes pnm_write_row gives for each in turn: raw rows in one call,
// plain and bitmap rows one by one, each starting its own lines.
[[nodiscard]] pnm_status pnm_write_rows(pnm_stream* out, const void* rows, int n, int cols,
                                        pixval maxval, int format, int plain, pnm_error* err);

// Room in the stream's buffer for the next compact row, when it is written
// raw (P5, P6) and a row fits the buffer, the slack the row filter loads
// past a row included; the buffer's waiting bytes go to the system first
// where the room left is too small (or, for two-byte samples, at an odd
// address). A row built there is written by pnm_write_row without being
// copied (two-byte samples in the machine's order turned in place, in the
// file's order left as they are). nullptr when the row is
// written another way (plain, bitmap, bytes in memory), does not fit, or a
// write fails: the caller then builds the row in its own memory, and
// pnm_write_row reports a failed write.
void* pnm_write_room(pnm_stream* out, int cols, pixval maxval, int format, int plain);

// Parses a colour text, scaled to 0..maxval. Notations: the 148 CSS colour
// names (any letter case); #rgb, #rrggbb, #rrrgggbbb, #rrrrggggbbbb;
// rgb:R/G/B with 1 to 4 hex digits a component; rgbi:R/G/B with decimal
// fractions 0..1 of any length; rgb(R, G, B) and srgb(R, G, B) with whole
// numbers 0..255 or percentages, also with blanks alone between them
// (rgb(R G B)); gray(N) and grey(N), N as one of those components, for
// (N, N, N). A text of letters alone that no name matches gets the name
// it most likely meant in err->field, or nullptr.
[[nodiscard]] pnm_status parse_color(const char* text, pixval maxval, pixel_triple* color,
                                     pnm_error* err);

// How many letters must be inserted, deleted, changed or swapped with their
// neighbour to turn `a` into `b`, letter case aside; stops counting at 9
// (and words of 24 letters or more count as 9 apart). For the "did you
// mean" of mistyped words.
int pnm_word_distance(const char* a, const char* b);

// A colour on the scale 0..from_maxval rescaled to 0..to_maxval, each
// component rounded to nearest as parse_color rounds.
pixel_triple ppm_scale_color(pixel_triple color, pixval from_maxval, pixval to_maxval);

// Raw bitmap bits unpacked to bytes, for a filter that works on packed
// rows: `bytes` bytes at `bits`, top bit first, become 8 * bytes bytes at
// `out`, `white` for a bit 0 and 0 for a bit 1. pnm_bits_unpacker gives the
// loop of a vector set (PNM_UNPACK_PLAIN, PNM_UNPACK_SSE2, PNM_UNPACK_AVX2);
// the AVX2 one only where the processor has AVX2, else the SSE2 one.
typedef void (*pnm_unpack_fn)(const unsigned char* bits, size_t bytes, unsigned char white,
                              unsigned char* out);
constexpr int PNM_UNPACK_PLAIN = 0, PNM_UNPACK_SSE2 = 1, PNM_UNPACK_AVX2 = 2;
pnm_unpack_fn pnm_bits_unpacker(int vectors);

// The message for a failure, without the "softrim: " prefix or a newline.
// `what` names the input ("standard input" or the file name).
void pnm_error_message(const pnm_error* err, const char* what, char* buf, size_t size);

// ---------------------------------------------------------------------------
// Program interface: each call does its work or ends the process.

// One line of -help: the option's spelling ("-w[eight] w": the part before
// the brackets is the shortest accepted) and what it does.
struct pnm_option_help {
    const char* spelling;
    const char* text;
};

// What the program tells the layer about itself: the name every message
// starts with, the version -version prints, the usage line (after
// "usage: NAME ") and the lines -help writes for the program's own options.
struct pnm_program {
    const char* name;
    const char* version;
    const char* usage;
    const pnm_option_help* options;
    int option_count;
};

// First call of the program: keeps `program` (which must live as long as
// the process) and takes the layer's own options out of the argument
// vector, wherever they stand, spelled in full with one or two dashes:
// -quiet (no messages on a successful run), -verbose (the program reports
// what the run did), -plain (plain output encoding), -help (the usage line
// and every option on standard output, then exit 0), -version (the name
// and version, then exit 0).
void pnm_init(int* argc, char** argv, const pnm_program* program);

// Non-zero when -verbose was given and -quiet was not.
int pm_verbose();

// How messages name the input `in`: "standard input" or the quoted file
// name, from the second image of a stream on with "image N of" before it.
void pm_input_label(FILE* in, char* out, size_t size);
// The same without "image N of".
void pm_input_name(FILE* in, char* out, size_t size);

// "softrim: TEXT" on standard error, unless -quiet was given.
void pm_message(const char* format, ...) __attribute__((format(printf, 1, 2)));

// "softrim: TEXT" on standard error, -quiet or not: the first line of an
// error that a following pm_error or pm_usage reports.
void pm_error_note(const char* format, ...) __attribute__((format(printf, 1, 2)));
// While `on` is non-zero, pm_message says a text only if it has not said it
// before while on: a program that runs over a stream of images turns it on
// around each image's set-up, so that what applies to several images (a
// promotion, a warning) is said once.
void pm_say_once(int on);

// "softrim: TEXT" on standard error, then exit status 1.
[[noreturn]] void pm_error(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A command-line error: "softrim: TEXT" naming the fault, then
// "usage: softrim USAGE", on standard error (-quiet or not), then exit
// status 1.
[[noreturn]] void pm_usage(const char* format, ...) __attribute__((format(printf, 1, 2)));

// `text` as messages quote it, into `out` of `size` bytes: printable ASCII
// as it is, every other byte as \xNN; cut where it would not fit.
void pm_shown(const char* text, char* out, size_t size);

// Non-zero when `word` is `keyword` or a leading part of it at least
// `min_length` characters long. Letter case counts; a word that starts with
// two dashes and a letter is matched as if it had one dash.
int pm_keymatch(const char* word, const char* keyword, int min_length);

// The colour that `text` names, scaled to 0..maxval.
pixel_triple ppm_parsecolor(const char* text, pixval maxval);

// The program has one input and one output. Their FILE* names them in the
// calls below; the layer reads and writes the descriptor behind each with
// plain read() and write() through buffers of its own (two for the input,
// one for the output), never through stdio (a FILE* without a descriptor,
// such as a memory stream, goes through stdio). On a pipe the layer asks
// for a pipe buffer of 1 MiB.

// Whether the input's next byte starts a PNG signature (waits for it).
int pm_input_is_png(FILE* in);
// The byte streams behind the program's input and output, for a codec of
// another image format, and the count of images read from the input that
// messages name ("image 2 of ..."), for an image that codec starts.
pnm_stream* pm_input_stream(FILE* in);
pnm_stream* pm_output_stream(FILE* out);
void pm_image_started(FILE* in);
// Non-zero when -plain was given.
int pm_plain();

// Opens a file for reading; refuses directories.
FILE* pm_openr(const char* name);

// Closes the input, standard input too.
void pm_close(FILE* file);

// A row of `cols` elements of `size` bytes, 64-byte aligned, with at least
// 64 zero bytes after the last element (vector loops may load past the
// end); the elements themselves are never zero-filled.
void* pm_allocrow(int cols, int size);
// Gives back a row that pm_allocrow handed out.
void pm_freerow(void* row);

// Reading: the header, then the rows in order, compact (see pnm_read_row),
// each given back where it lies: `row`, or the row in the layer's input
// buffers (see pnm_read_row_at). The input may hold several images, each
// header after the last row of the image before: messages then name the
// image ("image 2 of ...").
void pnm_readpnminit(FILE* in, int* cols, int* rows, pixval* maxval, int* format);
// After an image's last row: whether another image follows (white space
// between images is skipped). With `wait`, reads on as far as it must: 0 at
// the end of the input; bytes that cannot start an image end the process,
// the message saying after which image and what came. Without, never waits
// on a pipe or a terminal (pnm_stream_next) and says 1 only when the start
// of an image is seen.
int pnm_nextimage(FILE* in, int wait);
const void* pnm_readpnmrow_at(FILE* in, void* row, int cols, pixval maxval, int format);
// A raw bitmap's next row as the file packs it (see pnm_read_bits_at).
const void* pnm_readpbmbits_at(FILE* in, void* row, int cols);
// Ends the process when a raw image would go to the terminal `out` is, as
// pnm_writepnminit does; a program calls it first to say so before
// anything else.
void pnm_check_output(FILE* out, int forceplain);
// The next `n` rows into `rows`, one after another (see pnm_read_rows).
// Returns how many were read; fewer than `n` only when the row after them
// could not be read, and the next call then ends the process with that
// row's message, before reading anything. A caller thus writes out what
// the rows read give before the failure is told.
int pnm_readpnmrows(FILE* in, void* rows, int n, int cols, pixval maxval, int format);
// Whether pnm_takepnmrows hands out this image's rows (pnm_rows_in_place).
int pnm_rowsinplace(FILE* in, int cols, pixval maxval, int format);
// The next rows, up to `n`, where they lie in the input's buffers (see
// pnm_take_rows), the two rows read before them (or the one, after the
// image's first row) just before them; sets `*got` and tells a failure as
// pnm_readpnmrows does.
const void* pnm_takepnmrows(FILE* in, int n, int cols, pixval maxval, int format, int* got);
// Writing: the header, then compact rows (see pnm_write_row).
void pnm_writepnminit(FILE* out, int cols, int rows, pixval maxval, int format, int forceplain);
void pnm_writepnmrow(FILE* out, const void* row, int cols, pixval maxval, int format,
                     int forceplain);
// Writes `n` rows that lie one after another (see pnm_write_rows).
void pnm_writepnmrows(FILE* out, const void* rows, int n, int cols, pixval maxval, int format,
                      int forceplain);
// Room in the layer's output buffer for the next row (see pnm_write_room),
// which pnm_writepnmrow then writes without a copy; nullptr when the row
// must be built in the caller's memory. A failed write shows at the next
// pnm_writepnmrow or pm_flushw.
void* pnm_row_room(FILE* out, int cols, pixval maxval, int format, int forceplain);

// Writes out everything the layer holds for an output stream, flushes it,
// and ends the process if anything written to it was lost (a full disk, a
// closed pipe).
void pm_flushw(FILE* out);
