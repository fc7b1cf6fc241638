// hostile_support.h - runs the built program the way hostile input and
// broken streams reach it, and measures what the run cost.
#pragma once

#include <string>
#include <vector>

// Where the child's standard output goes.
enum out_mode { OUT_CAPTURE, OUT_CLOSED, OUT_DEV_FULL, OUT_BROKEN_PIPE };

struct child_setup {
    std::vector<std::string> args;  // after the program name
    std::string input;              // standard input, from a temporary file
    int stdin_closed = 0;           // run with descriptor 0 closed
    int out = OUT_CAPTURE;
    int ignore_sigpipe = 0;         // SIGPIPE ignored, so a write gets EPIPE
    long address_space_mb = 0;      // RLIMIT_AS for the child, 0 for none
};

struct child_result {
    int status = -1;       // exit status; 128 + signal when killed; -2 when it hung
    std::string out, err;  // captured standard output (OUT_CAPTURE) and error
    long peak_rss_kb = 0;  // the child's peak resident memory
    double seconds = 0;    // wall time
};

// Runs the built softrim; a run still going after `limit_seconds` is killed
// and reported as hung. The input is written out and released before the
// child is forked: a forked child's peak memory starts at its parent's size.
child_result run_child(child_setup setup, double limit_seconds = 60);

// Non-zero when `err` is exactly one line that starts "softrim: ".
int one_softrim_line(const std::string& err);
