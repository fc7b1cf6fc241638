// report.h - what -verbose says at the end of a successful run: how many
// pixels had each colour and how many were blended, and a line for each
// setting that keeps the filter from doing what was likely meant.
#pragma once

#include <cstddef>

#include "filter.h"

constexpr int REPORT_MAX_LINES = 5;       // the summary and at most four traps
constexpr size_t REPORT_LINE_SIZE = 320;  // the longest line, with room to spare

// The report's lines, without the "softrim: " that messages start with.
struct run_report {
    int count;
    char lines[REPORT_MAX_LINES][REPORT_LINE_SIZE];
};

// The summary of `counts`, then one line for each trap that applied: a
// foreground request of black (which means white), requests on an image
// whose maxval is not 255 (they are on the 0..255 scale), neither colour in
// the image, and maxval 1 (no shade can be written).
run_report make_run_report(const pixel_counts& counts, const working_values& work,
                           const run_options& options);

// Writes each line of the report as a message.
void write_run_report(const run_report& report);
