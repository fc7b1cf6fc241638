// library.cpp - the calls the program makes on its input, its output and
// its rows. Each wraps a codec function or a system call and, when it
// fails, writes one message line and ends the process with status 1 (the
// `pm_error` path); none returns a failure. The calls about the program
// itself, its options and its messages, are in program.cpp.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#if !defined(_WIN32)
#include <sys/mman.h>
#endif
#include <unistd.h>
#if defined(_WIN32)
#include <io.h>
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

#include "image_stream.h"
#include "pnm_internal.h"

namespace {

constexpr int MAX_KEPT_ROWS = 16;     // rows held at once; the program has four at most
constexpr int PIPE_BUFFER = 1 << 20;  // the pipe buffer asked for on a pipe

// A stream of the program's: the FILE* that names it in the calls, and the
// layer's stream on the descriptor behind it.
struct stream_record {
    FILE* file;
    pnm_stream stream;
};

// The program's one input: its name for messages, how many image headers
// have been read from it and the next row's index.
struct input_record {
    stream_record io;
    const char* name;  // nullptr for standard input
    int images;
    int next_row;
    // A row pnm_readpnmrows could not read: told at the next call.
    int failed;
    pnm_error failure;
};

// The layer's input and output.
input_record input;
stream_record output;
// The stream last found not to be a terminal: the images after the first
// of a stream go to it without asking the system again.
FILE* not_terminal = nullptr;
// Rows live until pm_freerow or the process ends; holding them here keeps
// them reachable, so leak checkers see them as the run's, not as lost.
struct kept_row {
    void* block;      // as reserved
    void* row;        // as handed out
    size_t reserved;  // bytes
};
kept_row kept_rows[MAX_KEPT_ROWS];
// The streams' buffers: a system call moves a whole buffer. The input has
// two, taken in turn, so that rows are read where they lie. Pages that are
// never touched (a small image) cost nothing.
alignas(64) unsigned char input_buffers[2][PNM_STREAM_BUFFER];
alignas(64) unsigned char output_buffer[PNM_STREAM_BUFFER];

// A bigger pipe buffer lets each read() or write() move more at once;
// where the system refuses (a limit, an older kernel) the pipe stays as it is.
void widen_pipe(int fd) {
#if defined(F_SETPIPE_SZ)
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode)) (void)fcntl(fd, F_SETPIPE_SZ, PIPE_BUFFER);
#else
    (void)fd;
#endif
}

// Sets up the layer's stream for `file`: its descriptor where it has one,
// else the stdio stream itself.
void attach(stream_record* r, FILE* file, unsigned char* buffer) {
    r->file = file;
    const int fd = fileno(file);
    if (fd < 0) {
        pnm_stream_file(&r->stream, file, buffer, PNM_STREAM_BUFFER);
        return;
    }
    widen_pipe(fd);
    pnm_stream_fd(&r->stream, fd, buffer, PNM_STREAM_BUFFER);
}

// The input record for `file`, set up on first use (standard input is
// never opened by name).
input_record* input_for(FILE* file) {
    if (input.io.file != file) {
        input = input_record{};
        attach(&input.io, file, input_buffers[0]);
        pnm_stream_spare(&input.io.stream, input_buffers[1]);
    }
    return &input;
}

// At exit, whatever the reason, the rows written so far go out, as the C
// library does with its own streams: a run that fails at row 4 leaves rows 1
// to 3 behind it. A failure here is not reported; a successful run has
// already checked its output with pm_flushw.
void write_out_at_exit() {
    pnm_error ignored;
    if (output.file) (void)pnm_stream_flush(&output.stream, &ignored);
}

// The output stream for `file`; anything the C library holds for it is
// written first, so that bytes keep their order.
pnm_stream* output_for(FILE* file) {
    if (output.file != file) {
        if (output.file) pm_flushw(output.file);
        else atexit(write_out_at_exit);
        fflush(file);
        attach(&output, file, output_buffer);
    }
    return &output.stream;
}

// How messages name an input: "standard input" or the quoted file name.
void input_label(FILE* file, char* out, size_t size) {
    if (file == stdin || input.io.file != file || !input.name) {
        snprintf(out, size, "standard input");
        return;
    }
    char name[256];
    pnm_escape(input.name, strlen(input.name), name, sizeof name);
    snprintf(out, size, "'%s'", name);
}

// Ends the process for bytes after image `images` that cannot start
// another: `shown`, as messages quote it.
[[noreturn]] void die_after_image(FILE* in, int images, const char* shown) {
    char label[300];
    input_label(in, label, sizeof label);
    pm_error("%s: after image %d: '%s' is not the start of a PBM, PGM or PPM image", label, images,
             shown);
}

// Ends the process with the message for `err`, naming `stream`, the input
// or output it happened on; nullptr for a fault of no stream (a colour).
[[noreturn]] void die_with(const pnm_error* err, FILE* stream) {
    char label[300] = "", text[512];
    if (err->status == PNM_ERR_WRITE)
        snprintf(label, sizeof label, "%s", stream == stdout ? "standard output" : "output");
    else if (stream) pm_input_label(stream, label, sizeof label);
    pnm_error_message(err, label, text, sizeof text);
    pm_error("%s", text);
}

// Whether `fd` is a terminal. On Windows a console only: there every
// character device (NUL among them) counts as one for _isatty.
bool is_terminal(int fd) {
    if (fd < 0) return false;
#if defined(_WIN32)
    DWORD mode;
    return GetConsoleMode(reinterpret_cast<HANDLE>(_get_osfhandle(fd)), &mode) != 0;
#else
    return isatty(fd) != 0;
#endif
}

}  // namespace

void pm_input_name(FILE* in, char* out, size_t size) { input_label(in, out, size); }

void pm_input_label(FILE* in, char* out, size_t size) {
    char label[300];
    input_label(in, label, sizeof label);
    if (input.io.file == in && input.images > 1)
        snprintf(out, size, "image %d of %s", input.images, label);
    else snprintf(out, size, "%s", label);
}

pixel_triple ppm_parsecolor(const char* text, pixval maxval) {
    pixel_triple color{};
    pnm_error err;
    if (parse_color(text, maxval, &color, &err) != PNM_OK) die_with(&err, nullptr);
    return color;
}

FILE* pm_openr(const char* name) {
    char shown[256];
    FILE* file = fopen(name, "rb");
    struct stat st;
    if (!file) {
        int saved = errno;
        // Windows refuses to open a directory as a file with "permission
        // denied"; it is named for what it is, as everywhere else.
        if (saved == EACCES && stat(name, &st) == 0 && S_ISDIR(st.st_mode)) saved = EISDIR;
        pnm_escape(name, strlen(name), shown, sizeof shown);
        pm_error("cannot open '%s': %s", shown, strerror(saved));
    }
    if (fstat(fileno(file), &st) == 0 && S_ISDIR(st.st_mode)) {
        pnm_escape(name, strlen(name), shown, sizeof shown);
        pm_error("cannot open '%s': %s", shown, strerror(EISDIR));
    }
    input_for(file)->name = name;
    return file;
}

void pm_close(FILE* file) {
    if (input.io.file == file) input = input_record{};
    fclose(file);
}

namespace {

// Memory for a row. A header can promise rows of gigabytes over a body of a
// few bytes, so rows of MAPPED_ROW bytes or more are mapped from the system
// directly: such a row costs only the pages its bytes reach, and a leak
// checker, which reads through every heap block still held at exit, never
// walks its untouched pages. Smaller rows come from the heap, where memory
// checkers guard their ends.
constexpr size_t MAPPED_ROW = size_t{1} << 24;

void* reserve_row(size_t bytes) {
#if defined(MAP_ANONYMOUS)
    if (bytes >= MAPPED_ROW) {
        void* block =
            mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        return block == MAP_FAILED ? nullptr : block;
    }
#endif
    return malloc(bytes);
}

void release_row(void* block, size_t bytes) {
#if defined(MAP_ANONYMOUS)
    if (bytes >= MAPPED_ROW) {
        munmap(block, bytes);
        return;
    }
#else
    (void)bytes;  // every row came from the heap
#endif
    free(block);
}

}  // namespace

void* pm_allocrow(int cols, int size) {
    constexpr uint64_t ALIGN = 64, SLACK = 64;
    if (cols < 1 || size < 1)
        pm_error("internal error: a row of %d elements of %d bytes", cols, size);
    // Both factors are below 2^31, so the product fits 64 bits exactly.
    const uint64_t bytes = static_cast<uint64_t>(cols) * static_cast<uint64_t>(size);
    // Room to move the start to the next 64-byte boundary, and the slack.
    const uint64_t reserved = bytes + ALIGN - 1 + SLACK;
    void* block = reserved <= PTRDIFF_MAX ? reserve_row(static_cast<size_t>(reserved)) : nullptr;
    if (!block)
        pm_error("out of memory: cannot allocate a row of %d pixels (%llu bytes)", cols,
                 static_cast<unsigned long long>(bytes));
    // The row starts at the block's first 64-byte boundary: the block's
    // pointer moved on, so that it stays a pointer into the block.
    const uint64_t skip = (ALIGN - reinterpret_cast<uintptr_t>(block) % ALIGN) % ALIGN;
    unsigned char* row = static_cast<unsigned char*>(block) + skip;
    memset(row + bytes, 0, SLACK);
    for (kept_row& slot : kept_rows)
        if (!slot.block) {
            slot = kept_row{block, row, static_cast<size_t>(reserved)};
            break;
        }
    return row;
}

void pm_freerow(void* row) {
    for (kept_row& slot : kept_rows)
        if (slot.row == row && row) {
            release_row(slot.block, slot.reserved);
            slot = kept_row{};
            return;
        }
    pm_error("internal error: a row freed that pm_allocrow did not hand out");
}

void pnm_readpnminit(FILE* in, int* cols, int* rows, pixval* maxval, int* format) {
    input_record* r = input_for(in);
    pnm_header header;
    pnm_error err;
    ++r->images;
    if (pnm_read_header(&r->io.stream, &header, &err) != PNM_OK) {
        if (err.status == PNM_ERR_MAGIC && r->images > 1)
            die_after_image(in, r->images - 1, err.text);
        die_with(&err, in);
    }
    r->next_row = 0;
    r->failed = 0;
    *cols = header.cols;
    *rows = header.rows;
    *maxval = header.maxval;
    *format = header.format;
}

namespace {

// After a row is read: the message for a failure, naming the row, or the
// next row's number.
void count_row_read(input_record* r, FILE* in, int status, pnm_error* err) {
    if (status != PNM_OK) {
        err->row = r->next_row;  // the reader does not count rows; messages do
        die_with(err, in);
    }
    ++r->next_row;
}

}  // namespace

int pnm_nextimage(FILE* in, int wait) {
    input_record* r = input_for(in);
    pnm_stream* s = &r->io.stream;
    const int next = pnm_stream_next(s, wait);
    if (next == PNM_NEXT_END && s->sys_errno) {
        pnm_error err;
        pnm_set_error(&err, PNM_ERR_READ);
        err.sys_errno = s->sys_errno;
        die_with(&err, in);
    }
    if (next == PNM_NEXT_OTHER && wait) {
        // What was found, as much of it as is held and fits a short quote.
        constexpr size_t QUOTED = 16;
        const size_t held = s->end - s->pos;
        char shown[QUOTED * 4 + 8];
        pnm_escape(reinterpret_cast<const char*>(s->buf + s->pos), held < QUOTED ? held : QUOTED,
                   shown, sizeof shown);
        if (held > QUOTED) strcat(shown, "...");
        die_after_image(in, r->images, shown);
    }
    return next == PNM_NEXT_IMAGE || next == PNM_NEXT_PNG;
}

int pm_input_is_png(FILE* in) {
    pnm_stream* s = &input_for(in)->io.stream;
    const int c = stream_getc(s);
    if (c == EOF) return 0;
    stream_ungetc(s);
    return c == 0x89;
}

pnm_stream* pm_input_stream(FILE* in) { return &input_for(in)->io.stream; }

pnm_stream* pm_output_stream(FILE* out) { return output_for(out); }

void pm_image_started(FILE* in) {
    input_record* r = input_for(in);
    ++r->images;
    r->next_row = 0;
    r->failed = 0;
}

int pm_plain() { return pnm_plain_forced(); }

const void* pnm_readpnmrow_at(FILE* in, void* row, int cols, pixval maxval, int format) {
    input_record* r = input_for(in);
    pnm_error err;
    const void* at;
    count_row_read(r, in, pnm_read_row_at(&r->io.stream, row, cols, maxval, format, &at, &err),
                   &err);
    return at;
}

const void* pnm_readpbmbits_at(FILE* in, void* row, int cols) {
    input_record* r = input_for(in);
    pnm_error err;
    const void* at;
    count_row_read(r, in, pnm_read_bits_at(&r->io.stream, row, cols, &at, &err), &err);
    return at;
}

int pnm_readpnmrows(FILE* in, void* rows, int n, int cols, pixval maxval, int format) {
    input_record* r = input_for(in);
    // The rows before a failed one were handed out whole; the failure is
    // told now, as the row reader would have told it.
    if (r->failed) count_row_read(r, in, r->failure.status, &r->failure);
    int got = 0;
    const pnm_status status =
        pnm_read_rows(&r->io.stream, rows, n, cols, maxval, format, &got, &r->failure);
    r->next_row += got;
    if (status != PNM_OK) {
        if (got == 0) count_row_read(r, in, status, &r->failure);
        r->failed = 1;
    }
    return got;
}

int pnm_rowsinplace(FILE* in, int cols, pixval maxval, int format) {
    return pnm_rows_in_place(&input_for(in)->io.stream, cols, maxval, format);
}

const void* pnm_takepnmrows(FILE* in, int n, int cols, pixval maxval, int format, int* got) {
    input_record* r = input_for(in);
    // As pnm_readpnmrows: a failure after rows taken whole is told next.
    if (r->failed) count_row_read(r, in, r->failure.status, &r->failure);
    const void* at = nullptr;
    const int keep = r->next_row < 2 ? r->next_row : 2;
    const pnm_status status =
        pnm_take_rows(&r->io.stream, n, keep, cols, maxval, format, &at, got, &r->failure);
    r->next_row += *got;
    if (status != PNM_OK) {
        if (*got == 0) count_row_read(r, in, status, &r->failure);
        r->failed = 1;
    }
    return at;
}

void pnm_check_output(FILE* out, int forceplain) {
    // Raw bytes on a terminal are garbage to read and can upset the
    // terminal itself; text (-plain) may go there.
    if (!(forceplain || pnm_plain_forced()) && out != not_terminal) {
        if (is_terminal(fileno(out)))
            pm_error(
                "%s is a terminal, where a raw image is not written; redirect it to a file or "
                "a pipe (> out.pnm or | convert - out.png), or give -plain to write text",
                out == stdout ? "standard output" : "the output");
        not_terminal = out;
    }
}

void pnm_writepnminit(FILE* out, int cols, int rows, pixval maxval, int format, int forceplain) {
    pnm_error err;
    pnm_check_output(out, forceplain);
    if (pnm_write_header(output_for(out), cols, rows, maxval, format,
                         forceplain || pnm_plain_forced(), &err))
        die_with(&err, out);
}

void pnm_writepnmrow(FILE* out, const void* row, int cols, pixval maxval, int format,
                     int forceplain) {
    pnm_error err;
    if (pnm_write_row(output_for(out), row, cols, maxval, format, forceplain || pnm_plain_forced(),
                      &err))
        die_with(&err, out);
}

void pnm_writepnmrows(FILE* out, const void* rows, int n, int cols, pixval maxval, int format,
                      int forceplain) {
    pnm_error err;
    if (pnm_write_rows(output_for(out), rows, n, cols, maxval, format,
                       forceplain || pnm_plain_forced(), &err))
        die_with(&err, out);
}

void* pnm_row_room(FILE* out, int cols, pixval maxval, int format, int forceplain) {
    return pnm_write_room(output_for(out), cols, maxval, format, forceplain || pnm_plain_forced());
}

void pm_flushw(FILE* out) {
    pnm_error err;
    if (output.file == out && pnm_stream_flush(&output.stream, &err) != PNM_OK) die_with(&err, out);
    if (fflush(out) != 0 || ferror(out)) {
        int saved = errno;
        pm_error("error writing %s: %s", out == stdout ? "standard output" : "output",
                 strerror(saved));
    }
}
