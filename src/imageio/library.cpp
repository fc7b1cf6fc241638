// library.cpp - the calls the program makes. Each wraps a codec function or a
// system call and, when it fails, writes one message line and ends the
// process with status 1 (the `pm_error` path); none returns a failure.
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(_WIN32)
#include <io.h>
#endif

#include "image_stream.h"
#include "pnm_internal.h"

namespace {

constexpr size_t STREAM_BUFFER = 1 << 16;  // stdio buffer of the input and of standard output
constexpr int MAX_INPUTS = 4;              // inputs open at once; the program has one
constexpr int MAX_KEPT_ROWS = 8;           // rows held for the whole run; the program has four

// The layer's own state: the program it serves, the layer's options, and
// for each open input its name and the next row's index, for messages.
struct input_record {
    FILE* file;
    const char* name;  // nullptr for standard input
    int next_row;
};
const pnm_program unnamed_program{"", "", "", nullptr, 0};  // until pnm_init
const pnm_program* program = &unnamed_program;
int quiet = 0;
int verbose = 0;
int force_plain = 0;
input_record inputs[MAX_INPUTS];
// Rows live until the process ends; holding them here keeps them reachable,
// so leak checkers see them as the run's, not as lost.
void* kept_rows[MAX_KEPT_ROWS];
// The streams' buffers. The C library sizes a buffer it allocates itself by
// the file's block size, often 4 KiB, whatever size is asked for, which
// makes a system call every 4 KiB; so the layer hands it buffers of its own.
char stdin_buffer[STREAM_BUFFER];
char stdout_buffer[STREAM_BUFFER];
char input_buffers[MAX_INPUTS][STREAM_BUFFER];  // one for each input record

void vmessage(const char* format, va_list args) {
    fprintf(stderr, "%s: ", program->name);
    vfprintf(stderr, format, args);
    fputc('\n', stderr);
}

input_record* find_input(FILE* file) {
    for (input_record& r : inputs)
        if (r.file == file) return &r;
    return nullptr;
}

void remember_input(FILE* file, const char* name) {
    input_record* r = find_input(file);
    if (!r) r = find_input(nullptr);
    if (r) *r = input_record{file, name, 0};
}

// How messages name an input: "standard input" or the quoted file name.
void input_label(FILE* file, char* out, size_t size) {
    input_record* r = find_input(file);
    if (file == stdin || !r || !r->name) {
        snprintf(out, size, "standard input");
        return;
    }
    char name[256];
    pnm_escape(r->name, strlen(r->name), name, sizeof name);
    snprintf(out, size, "'%s'", name);
}

// Ends the process with the message for `err`, naming `stream`, the input
// or output it happened on; nullptr for a fault of no stream (a colour).
[[noreturn]] void die_with(const pnm_error* err, FILE* stream) {
    char label[300] = "", text[512];
    if (err->status == PNM_ERR_WRITE) snprintf(label, sizeof label, "%s",
                                               stream == stdout ? "standard output" : "output");
    else if (stream) input_label(stream, label, sizeof label);
    pnm_error_message(err, label, text, sizeof text);
    pm_error("%s", text);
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
    // The buffers are set before anything is read or written.
    setvbuf(stdin, stdin_buffer, _IOFBF, STREAM_BUFFER);
    setvbuf(stdout, stdout_buffer, _IOFBF, STREAM_BUFFER);
    take_layer_options(argc, argv);
    // An image written to a closed descriptor would be lost without a trace.
#if defined(_WIN32)
    if (_get_osfhandle(1) == -1) pm_error("standard output is closed");
#else
    if (fcntl(STDOUT_FILENO, F_GETFD) == -1) pm_error("standard output is closed");
#endif
}

int pm_verbose() { return verbose && !quiet; }

void pm_message(const char* format, ...) {
    if (quiet) return;
    va_list args;
    va_start(args, format);
    vmessage(format, args);
    va_end(args);
}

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

void pm_shown(const char* text, char* out, size_t size) { pnm_escape(text, strlen(text), out, size); }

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
    // remember_input takes the first free record, whose buffer this is.
    input_record* slot = find_input(nullptr);
    setvbuf(file, slot ? input_buffers[slot - inputs] : nullptr, _IOFBF, STREAM_BUFFER);
    remember_input(file, name);
    return file;
}

void pm_close(FILE* file) {
    if (input_record* r = find_input(file)) *r = input_record{};
    fclose(file);
}

void* pm_allocrow(int cols, int size) {
    if (cols < 1 || size < 1) pm_error("internal error: a row of %d elements of %d bytes", cols, size);
    // Both factors are below 2^31, so the product fits 64 bits exactly.
    const uint64_t bytes = static_cast<uint64_t>(cols) * static_cast<uint64_t>(size);
    void* row = bytes <= PTRDIFF_MAX ? malloc(static_cast<size_t>(bytes)) : nullptr;
    if (!row)
        pm_error("out of memory: cannot allocate a row of %d pixels (%llu bytes)", cols,
                 static_cast<unsigned long long>(bytes));
    for (void*& slot : kept_rows)
        if (!slot) {
            slot = row;
            break;
        }
    return row;
}

void pnm_readpnminit(FILE* in, int* cols, int* rows, pixval* maxval, int* format) {
    if (!find_input(in)) remember_input(in, nullptr);
    pnm_header header;
    pnm_error err;
    if (pnm_read_header(in, &header, &err) != PNM_OK) die_with(&err, in);
    find_input(in)->next_row = 0;
    *cols = header.cols;
    *rows = header.rows;
    *maxval = header.maxval;
    *format = header.format;
}

void pnm_readpnmrow(FILE* in, pixel_triple* row, int cols, pixval maxval, int format) {
    input_record* r = find_input(in);
    const int index = r ? r->next_row++ : 0;
    pnm_error err;
    if (pnm_read_row(in, row, cols, maxval, format, index, &err) != PNM_OK) die_with(&err, in);
}

void pnm_writepnminit(FILE* out, int cols, int rows, pixval maxval, int format, int forceplain) {
    pnm_error err;
    if (pnm_write_header(out, cols, rows, maxval, format, forceplain || force_plain, &err))
        die_with(&err, out);
}

void pnm_writepnmrow(FILE* out, const pixel_triple* row, int cols, pixval maxval, int format,
                     int forceplain) {
    pnm_error err;
    if (pnm_write_row(out, row, cols, maxval, format, forceplain || force_plain, &err))
        die_with(&err, out);
}

void pm_flushw(FILE* out) {
    if (fflush(out) != 0 || ferror(out)) {
        int saved = errno;
        pm_error("error writing %s: %s", out == stdout ? "standard output" : "output",
                 strerror(saved));
    }
}
