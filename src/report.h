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

// What the images of a run found, for the line said at its end when an
// image changed nothing because a colour never occurs in it: such an
// image blended nothing and has no pixel of the foreground colour, or none
// of the background colour, or neither. For each colour, how many of them
// lack it, and the first that does (from 1) with the colour as it had it.
struct outcome_tally {
    int images = 0;
    int unchanged = 0;
    struct missing {
        int images = 0;
        int first = 0;
        pixel_triple colour{};
        int out_format = 0;
    } foreground, background;
};

// Adds the outcome of image `image` of the run, whose working values are
// `work`; tally_unchanged, for an image that changed nothing so.
void tally_unchanged(outcome_tally* tally, int image, const image_outcome& outcome,
                     const working_values& work);
inline void tally_outcome(outcome_tally* tally, int image, const image_outcome& outcome,
                          const working_values& work) {
    ++tally->images;
    if (!outcome.blended && !(outcome.foreground && outcome.background))
        tally_unchanged(tally, image, outcome, work);
}

// The line, when an image changed nothing so, naming the colour that never
// occurs and what to do instead; none otherwise. With `stream` (-all), one
// line for the whole stream ("2 of 5 images changed nothing: ..."), unless
// it held one image.
run_report make_outcome_report(const outcome_tally& tally, int stream);

// Writes each line of the report as a message.
void write_run_report(const run_report& report);
