// test_support.h - the test kit shared by the tests, the fuzz replay and the
// seed generator: one runner for the built program, the sample files' list
// and the whole-image decoder (decode.h). The kit library also holds the
// generated images (sample_images.h) and the in-memory run with the layer's
// quiet start (harness.h).
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "decode.h"
#include "imageio/image_stream.h"
#include "layer_support.h"

// The writer's `plain` argument: raw bytes, or decimal text.
constexpr int RAW = 0;
constexpr int PLAIN = 1;

// ---------------------------------------------------------------------------
// Runs of the built program.

// Where the child's standard input comes from and its standard output goes.
// STDIN_DATA reads a temporary file; the pipe modes write the input into a
// pipe as the child reads it and then close the pipe, or keep it open until
// the child has ended (a writer that has more to say, later; a child that
// waits for it is then killed for time).
enum stdin_mode { STDIN_DATA, STDIN_CLOSED, STDIN_PIPE, STDIN_PIPE_KEPT_OPEN };
enum out_mode { OUT_CAPTURE, OUT_CLOSED, OUT_DEV_FULL, OUT_BROKEN_PIPE };
// What a write to a pipe without a reader does to the child.
enum sigpipe_mode { SIGPIPE_KILLS, SIGPIPE_IGNORED };  // ignored: the write gets EPIPE

struct child_setup {
    std::vector<std::string> args;  // after the program name
    std::string input;              // standard input, from a temporary file
    int in = STDIN_DATA;
    int out = OUT_CAPTURE;
    int sigpipe = SIGPIPE_KILLS;
    long address_space_mb = 0;  // RLIMIT_AS for the child, 0 for none
};

// Exit status of a run killed for taking too long.
constexpr int RUN_HUNG = -2;

struct run_result {
    int status = -1;        // exit status; 128 + signal when killed; RUN_HUNG
    std::string out, err;   // captured standard output (OUT_CAPTURE) and error
    long peak_rss_kb = 0;   // the child's peak resident memory
    double seconds = 0;     // wall time
    std::string timed_out;  // for RUN_HUNG: which limit the run met, and its value
};

// How much processor time a run may use before it counts as hung; runs
// under the sanitizers are several times slower. Processor time is what a
// busy machine does not take away: a child that shares its cores with
// other work only takes longer to use it up. A run is also killed once its
// wall time is RUN_WALL_FACTOR times the limit (a child that waits instead
// of working), still well inside the time the test itself is given.
#ifdef SOFTRIM_SANITIZED
constexpr double RUN_LIMIT_SECONDS = 180;
#else
constexpr double RUN_LIMIT_SECONDS = 60;
#endif
constexpr double RUN_WALL_FACTOR = 3;

// The path of the built program.
const char* softrim_binary();

// Runs the built softrim; a run that uses `limit_seconds` of processor time,
// or RUN_WALL_FACTOR times that of wall time, is killed and reported as
// hung: status RUN_HUNG, `timed_out` saying which limit, and a call of
// report_child_killed. The input is written out and released before the
// child is forked: a forked child's peak memory starts at its parent's size.
run_result run_child(child_setup setup, double limit_seconds = RUN_LIMIT_SECONDS);

// Told of every run killed for time, with the command and the limit it met.
// The kit's own version writes the line on standard error; the suite's test
// programs link one that also fails the running test with it
// (tests/child_killed_gtest.cpp).
void report_child_killed(const std::string& what);

// The common case: `args`, `input` on standard input, standard output
// captured (or as `out` says). The input is moved along, so that a
// temporary one is gone before the fork.
run_result run_softrim(std::vector<std::string> args, std::string input = "",
                       int out = OUT_CAPTURE);

// Non-zero when `err` is exactly one line that starts "softrim: ".
int one_softrim_line(const std::string& err);

// Why the program's run `r` on `input` disagrees with what the in-process
// harness made of the same bytes (a harness_outcome); empty when they agree.
// A refused input must end in status 1 with one message; an image in status
// 0, nothing on standard error and an image of the same size on standard
// output; an input too wide for the harness in either of those ends.
std::string disagreement(int outcome, const std::string& input, const run_result& r);

// ---------------------------------------------------------------------------
// Files.

// A temporary file, open for reading and writing, that is gone once closed.
int temp_fd();

// A stdio stream that reads the given bytes from a temporary file.
FILE* stream_of(const std::string& bytes);

// The bytes of a file.
std::string file_bytes(const std::string& path);

// The regular files in `dir` whose names end in `suffix`, sorted.
std::vector<std::string> files_in(const std::string& dir, const std::string& suffix = "");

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
