// byte_sink.h - stdio streams for tests of the stdio side of a pnm_stream:
// one that collects what is written to it, and one that reads given bytes.
// Header only, so that programs built on another copy of the core can use
// it too.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

struct byte_sink {
    FILE* file = nullptr;
#if !defined(_WIN32)
    char* data = nullptr;
    size_t size = 0;
#endif
};

// Opens the sink's stream; aborts when it cannot.
inline FILE* open_sink(byte_sink* s) {
#if defined(_WIN32)
    // No memory streams there: a temporary file in binary mode.
    s->file = std::tmpfile();
#else
    s->file = open_memstream(&s->data, &s->size);
#endif
    if (!s->file) std::abort();
    return s->file;
}

// Closes the sink's stream and returns every byte written to it.
inline std::string close_sink(byte_sink* s) {
    std::string bytes;
#if defined(_WIN32)
    std::rewind(s->file);
    char piece[65536];
    for (size_t n; (n = std::fread(piece, 1, sizeof piece, s->file)) > 0;) bytes.append(piece, n);
    std::fclose(s->file);
#else
    std::fclose(s->file);
    bytes.assign(s->data, s->size);
    std::free(s->data);
#endif
    s->file = nullptr;
    return bytes;
}

// A stdio stream over a temporary file holding `bytes`, at its start (a
// file, which every system has: fmemopen is POSIX only); aborts when it
// cannot.
inline FILE* file_holding(const std::string& bytes) {
    FILE* f = std::tmpfile();
    if (!f) std::abort();
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size())
        std::abort();
    std::rewind(f);
    return f;
}
