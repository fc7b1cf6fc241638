// program.cpp - the calls about the program itself: pnm_init, which takes
// the layer's options (-plain, -quiet, -verbose, -help, -version) out of
// the arguments, the option words (pm_keymatch) and the messages on
// standard error (pm_message, pm_error, pm_usage). The calls on the input,
// the output and the rows are in library.cpp.
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#if defined(_WIN32)
#include <io.h>
#endif

#include "image_stream.h"
#include "pnm_internal.h"

namespace {

// The layer's own state: the program it serves and the layer's options.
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

// Whether `text` was said before; if not, it is taken into the table while
// there is room.
bool text_said(const char* text) {
    uint64_t h = 14695981039346656037u;  // FNV-1a
    for (const char* c = text; *c; ++c) h = (h ^ static_cast<unsigned char>(*c)) * 1099511628211u;
    for (int i = 0; i < said_count; ++i)
        if (said[i] == h) return true;
    if (said_count < MAX_SAID) said[said_count++] = h;
    return false;
}

void vmessage(const char* format, va_list args) {
    fprintf(stderr, "%s: ", program->name);
    vfprintf(stderr, format, args);
    fputc('\n', stderr);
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

int pnm_plain_forced() { return force_plain; }

void pm_message(const char* format, ...) {
    if (quiet) return;
    va_list args;
    va_start(args, format);
    if (say_once) {
        // A format without a conversion is its own text, hashed without
        // being formatted (a bitmap's promotion, for every bitmap of a
        // stream).
        char formatted[1024];
        const char* text = format;
        if (strchr(format, '%')) {
            vsnprintf(formatted, sizeof formatted, format, args);
            text = formatted;
        }
        if (!text_said(text)) fprintf(stderr, "%s: %s\n", program->name, text);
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
