// library.cpp - the calls the program makes. Each wraps a codec function or a
// system call and, when it fails, writes one message line and ends the
// process with status 1 (the `pm_error` path); none returns a failure.
#include <cerrno>
#include <cstdarg>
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

constexpr int MAX_KEPT_ROWS = 16;     // rows held at once; the program has seven at most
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
};

// The layer's own state: the program it serves, the layer's options, the
// input and the output.
const pnm_program unnamed_program{"", "", "", nullptr, 0};  // until pnm_init
const pnm_program* program = &unnamed_program;
int quiet = 0;
int verbose = 0;
int force_plain = 0;
// pm_say_once: while on, the texts said so far (as hashes), so that none is
// said twice; a text beyond the table is said every time.
constexpr int MAX_SAID = 32;
int say_once = 0;
uint64_t said[MAX_SAID];
int said_count = 0;
input_record input;
stream_record output;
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

void vmessage(const char* format, va_list args) {
    fprintf(stderr, "%s: ", program->name);
    vfprintf(stderr, format, args);
    fputc('\n', stderr);
}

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

// The layer's own options, for -help; the program's come before them.
constexpr pnm_option_help layer_options[] = {
    {"-plain", "write plain (ASCII) P2 or P3 instead of raw P5 or P6"},
    {"-quiet", "no messages on a successful run (errors are still reported)"},
    {"-verbose", "report the pixel counts, and why nothing may change"},
    {"-help", "print this help and exit"},
    {"-version", "print the name and version and exit"},
};

// -help: the usage line, one line an option, and where to read more.
[[noreturn]] void print_help() {
    printf("usage: %s %s\n", program->name, program->usage);
    for (int i = 0; i < program->option_count; ++i)
        printf("  %-18s %s\n", program->options[i].spelling, program->options[i].text);
    for (const pnm_option_help& o : layer_options) printf("  %-18s %s\n", o.spelling, o.text);
    printf("See %s(1) for details.\n", program->name);
    pm_flushw(stdout);
    exit(0);
}

// Takes the layer's options out of the argument vector.
void take_layer_options(int* argc, char** argv) {
    int kept = 1;
    for (int i = 1; i < *argc; ++i) {
        const char* w = argv[i];
        const char* name = w[0] == '-' ? (w[1] == '-' ? w + 2 : w + 1) : nullptr;
        if (name && strcmp(name, "quiet") == 0) quiet = 1;
        else if (name && strcmp(name, "verbose") == 0) verbose = 1;
        else if (name && strcmp(name, "plain") == 0) force_plain = 1;
        else if (name && strcmp(name, "help") == 0) print_help();
        else if (name && strcmp(name, "version") == 0) {
            printf("%s %s\n", program->name, program->version);
            pm_flushw(stdout);
            exit(0);
        } else argv[kept++] = argv[i];
    }
    *argc = kept;
    argv[kept] = nullptr;
}

}  // namespace

void pnm_init(int* argc, char** argv, const pnm_program* about) {
    program = about;
#if defined(_WIN32)
    // Windows streams translate line ends and stop reading at a Ctrl-Z byte
    // unless they are binary: the standard streams become binary here, before
    // anything is read or written, and so does every file opened later.
    _setmode(0, _O_BINARY);
    _setmode(1, _O_BINARY);
    _setmode(2, _O_BINARY);
    _fmode = _O_BINARY;
#endif
    take_layer_options(argc, argv);
    // An image written to a closed descriptor would be lost without a trace.
#if defined(_WIN32)
    if (_get_osfhandle(1) == -1) pm_error("standard output is closed");
#else
    if (fcntl(STDOUT_FILENO, F_GETFD) == -1) pm_error("standard output is closed");
#endif
}

int pm_verbose() { return verbose && !quiet; }

void pm_input_label(FILE* in, char* out, size_t size) {
    char label[300];
    input_label(in, label, sizeof label);
    if (input.io.file == in && input.images > 1)
        snprintf(out, size, "image %d of %s", input.images, label);
    else snprintf(out, size, "%s", label);
}

void pm_message(const char* format, ...) {
    if (quiet) return;
    va_list args;
    va_start(args, format);
    if (say_once) {
        char text[1024];
        vsnprintf(text, sizeof text, format, args);
        uint64_t h = 14695981039346656037u;  // FNV-1a
        for (const char* c = text; *c; ++c)
            h = (h ^ static_cast<unsigned char>(*c)) * 1099511628211u;
        for (int i = 0; i < said_count; ++i)
            if (said[i] == h) {
                va_end(args);
                return;
            }
        if (said_count < MAX_SAID) said[said_count++] = h;
        fprintf(stderr, "%s: %s\n", program->name, text);
    } else {
        vmessage(format, args);
    }
    va_end(args);
}

void pm_error_note(const char* format, ...) {
    va_list args;
    va_start(args, format);
    vmessage(format, args);
    va_end(args);
}

void pm_say_once(int on) { say_once = on; }

void pm_error(const char* format, ...) {
    va_list args;
    va_start(args, format);
    vmessage(format, args);
    va_end(args);
    exit(1);
}

void pm_usage(const char* format, ...) {
    va_list args;
    va_start(args, format);
    vmessage(format, args);
    va_end(args);
    fprintf(stderr, "usage: %s %s\n", program->name, program->usage);
    exit(1);
}

void pm_shown(const char* text, char* out, size_t size) {
    pnm_escape(text, strlen(text), out, size);
}

int pm_keymatch(const char* word, const char* keyword, int min_length) {
    // "--name" is taken as "-name" when a letter follows the dashes.
    if (word[0] == '-' && word[1] == '-' &&
        ((word[2] >= 'a' && word[2] <= 'z') || (word[2] >= 'A' && word[2] <= 'Z')))
        ++word;
    const size_t len = strlen(word);
    if (len < static_cast<size_t>(min_length) || len > strlen(keyword)) return 0;
    return strncmp(word, keyword, len) == 0;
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
    return next == PNM_NEXT_IMAGE;
}

const void* pnm_readpnmrow_at(FILE* in, void* row, int cols, pixval maxval, int format) {
    input_record* r = input_for(in);
    pnm_error err;
    const void* at;
    count_row_read(r, in, pnm_read_row_at(&r->io.stream, row, cols, maxval, format, &at, &err),
                   &err);
    return at;
}

void pnm_writepnminit(FILE* out, int cols, int rows, pixval maxval, int format, int forceplain) {
    pnm_error err;
    // Raw bytes on a terminal are garbage to read and can upset the
    // terminal itself; text (-plain) may go there.
    if (!(forceplain || force_plain) && is_terminal(fileno(out)))
        pm_error(
            "%s is a terminal, where a raw image is not written; redirect it to a file or "
            "a pipe (> out.pnm or | convert - out.png), or give -plain to write text",
            out == stdout ? "standard output" : "the output");
    if (pnm_write_header(output_for(out), cols, rows, maxval, format, forceplain || force_plain,
                         &err))
        die_with(&err, out);
}

void pnm_writepnmrow(FILE* out, const void* row, int cols, pixval maxval, int format,
                     int forceplain) {
    pnm_error err;
    if (pnm_write_row(output_for(out), row, cols, maxval, format, forceplain || force_plain, &err))
        die_with(&err, out);
}

void* pnm_row_room(FILE* out, int cols, pixval maxval, int format, int forceplain) {
    return pnm_write_room(output_for(out), cols, maxval, format, forceplain || force_plain);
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
