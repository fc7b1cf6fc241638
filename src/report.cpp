// report.cpp - the -verbose summary and the lines that say why a run
// changed less than was likely meant, and what to do about it.
#include "report.h"

#include <cstdarg>
#include <cstdio>

namespace {

void add_line(run_report* report, const char* format, ...) __attribute__((format(printf, 2, 3)));

// A line past the last slot is left out rather than written past the array.
void add_line(run_report* report, const char* format, ...) {
    if (report->count >= REPORT_MAX_LINES) return;
    va_list args;
    va_start(args, format);
    vsnprintf(report->lines[report->count++], REPORT_LINE_SIZE, format, args);
    va_end(args);
}

unsigned long long ull(uint64_t n) { return static_cast<unsigned long long>(n); }

}  // namespace

run_report make_run_report(const pixel_counts& counts, const working_values& work,
                           const run_options& options) {
    run_report report{};
    const pixel_triple &fg = work.fgcolor, &bg = work.bgcolor;
    add_line(&report, "%llu pixels: %llu foreground (%u,%u,%u), %llu background (%u,%u,%u), %llu blended",
             ull(counts.pixels), ull(counts.foreground), fg.first, fg.second, fg.third,
             ull(counts.background), bg.first, bg.second, bg.third, ull(counts.blended));

    const pixel_triple none{0, 0, 0};
    if (options.fg_given && options.fg_request == none)
        add_line(&report, "-fgcolor black counts as no colour, so the foreground is white; give "
                          "black as the background instead: -fg white -bg black (and swap -bonly "
                          "and -fonly, -balias and -falias)");
    const bool fg_scaled = options.fg_request != none, bg_scaled = options.bg_request != none;
    if (work.out_maxval != 255 && (fg_scaled || bg_scaled))
        add_line(&report, "%s read on the 0..255 scale, but the image's maxval is %u, so %s only "
                          "samples of those very values; convert the image with -depth 8 first "
                          "(the default colours follow the maxval)",
                 fg_scaled && bg_scaled ? "-fgcolor and -bgcolor are"
                                        : (fg_scaled ? "-fgcolor is" : "-bgcolor is"),
                 work.out_maxval, fg_scaled && bg_scaled ? "they match" : "it matches");
    if (counts.foreground == 0 && counts.background == 0)
        add_line(&report, "no pixel has the foreground or the background colour, so nothing was "
                          "blended; list the image's colours (convert FILE -format %%c "
                          "histogram:info:- | sort -rn | head) and give two of them with -fg and -bg");
    if (work.out_maxval == 1)
        add_line(&report, "the image's maxval is 1, so a blended pixel can only be 0 or 1 and no "
                          "shade can be written; convert the image with -depth 8 first");
    return report;
}

void write_run_report(const run_report& report) {
    for (int i = 0; i < report.count; ++i) pm_message("%s", report.lines[i]);
}
