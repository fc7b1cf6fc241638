// report.h - what softrim says about a run besides errors: the settings
// that keep the filter from doing what was likely meant, said when the run
// is set up, and what -verbose says at the end of a successful run: how
// many pixels had each colour and how many were blended, and a line for
// each reason the run may have changed less than meant.
#pragma once

#include <cstddef>

#include "filter.h"

constexpr int REPORT_MAX_LINES = 8;       // more than either report has
constexpr size_t REPORT_LINE_SIZE = 320;  // the longest line, with room to spare

// The report's lines, without the "softrim: " that messages start with.
struct run_report {
    int count;
    char lines[REPORT_MAX_LINES][REPORT_LINE_SIZE];
};

// The set-up's warnings (softrim_warning bits, which the library decides)
// in the program's words, each with what to do instead: a foreground
// request of black (which means white), requests on a gray image whose
// components differ (only the red counts), the same colour for the
// foreground and the background, requests on an image whose maxval is not
// 255 (they are on the 0..255 scale, unless -scale), requests that -scale
// rounds on an image of maxval below 255 (what each became), and maxval 1
// (no shade can be written). `work` gives the working colours and maxval, `options`
// the requests as typed. A stream of several images can say these once.
run_report make_setup_report(unsigned warnings, const working_values& work,
                             const run_options& options);

// The same for an image whose warnings the caller has not asked the
// library for (the PNG path): the library's rules give them from the
// options' requests on the header's layout.
run_report make_setup_report(const pnm_header& header, const working_values& work,
                             const run_options& options);

// The summary of `counts`, then why nothing may have been blended: an
// image without interior pixels (fewer than three rows or columns), a
// colour that no pixel has, or, when both occur and no pixel was blended,
// -bonly or -fonly keeping every pixel that would have been, or the two
// colours never meeting at a corner.
run_report make_run_report(const pixel_counts& counts, const pnm_header& header,
                           const working_values& work, const run_options& options);

// Writes each line of the report as a message.
void write_run_report(const run_report& report);
