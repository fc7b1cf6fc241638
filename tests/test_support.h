// test_support.h - small helpers shared by the tests: streams over bytes,
// whole-image reads, and a runner for the built program.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "imageio/image_stream.h"

// A stream that reads the given bytes (a temporary file, so that every
// length, the empty one too, behaves as a real file).
FILE* stream_of(const std::string& bytes);

// Everything written to `file` so far, from its start.
std::string contents_of(FILE* file);

struct decoded_image {
    int status = PNM_OK;   // first failure, or PNM_OK
    pnm_error err{};
    pnm_header header{};
    std::vector<pixel_triple> pixels;  // rows * cols, row-major
};

// Reads one whole image from `bytes` with the codec, the rows at `maxval`
// (0: the header's maxval, or 255 for a bitmap).
decoded_image decode(const std::string& bytes, pixval maxval = 0);

// Writes an image with the codec and returns the bytes.
std::string encode(const std::vector<pixel_triple>& pixels, int cols, int rows, pixval maxval,
                   int format, int plain);

struct run_result {
    int status = -1;  // exit status, or 128 + signal
    std::string out;
    std::string err;
};

// Runs the built softrim with `args`, feeding `input` on standard input;
// standard output goes to `out_path` when one is given (and is then not read).
run_result run_softrim(const std::vector<std::string>& args, const std::string& input = "",
                       const char* out_path = nullptr);

// The path of the built program.
const char* softrim_binary();

// A temporary file, already unlinked, open for reading and writing.
int temp_fd();

// Everything in the file behind `fd`, from its start.
std::string slurp(int fd);

// The bytes of a file.
std::string file_bytes(const std::string& path);

// One line of the sample files' MANIFEST.tsv.
struct corpus_sample {
    std::string path;    // full path
    std::string expect;  // "valid" or "invalid"
    std::string note;    // kind and size, or why it is invalid
};

// Every sample file listed; empty when the samples are not there.
std::vector<corpus_sample> corpus_manifest();

// The paths of the samples listed as valid images.
std::vector<std::string> valid_corpus_files();

// Shorthand for gray pixels.
inline pixel_triple gray(uint32_t v) { return pixel_triple{0, 0, v}; }
