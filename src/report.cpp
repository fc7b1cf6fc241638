// report.cpp - the lines that say why a run may change less than was likely
// meant, and what to do about it: at set-up, and the -verbose summary.
#include "report.h"

#include "softrim.h"
#include "softrim_private.h"

#include <cstdarg>
#include <cstdio>

namespace {

// Turns warning bits, pixel counts and tallies into advice text, held in the fixed slots of a
// run_report that is returned by value; write_run_report does the printing. Set-up lines come from
// the warning bits, which one overload of make_setup_report first works out from the header. After
// an image, make_run_report gives the counts and at most one reason why nothing was blended. Over
// a stream, tally_unchanged gathers the images that changed nothing and make_outcome_report sums
// them up in one line. Whoever makes a report must zero its count before the first add_line, which
// appends at that index.
void add_line(run_report* report, const char* format, ...) __attribute__((format(printf, 2, 3)));

// A line past the last slot is left out rather than written past the array.
void add_line(run_report* report, const char* format, ...) {
    if (report->count >= REPORT_MAX_LINES) return;
    va_list args;
    va_start(args, format);
    // An overlong text is cut to REPORT_LINE_SIZE, its ending null included, and still takes up
    // its slot.
    vsnprintf(report->lines[report->count++], REPORT_LINE_SIZE, format, args);
    va_end(args);
}

// uint64_t is unsigned long on some platforms and unsigned long long on others; %llu needs the
// latter.
unsigned long long ull(uint64_t n) { return static_cast<unsigned long long>(n); }

// How to find an image's own colours, and what to give then.
const char* const LIST_COLOURS =
    "list the image's colours (convert FILE -format %c histogram:info:- | sort -rn | head) and "
    "give";
// This text and LIST_COLOURS must be passed as %s arguments and not as the format: the %c in
// LIST_COLOURS belongs to the command shown and would be taken for a conversion.
const char* const GIVE_BOUNDARY = "the two colours of the boundary with -fg and -bg";

// A colour as the run compares it: "gray V" on a gray image, else (R,G,B).
struct colour_text {
    // Room for three 32-bit values of ten digits with brackets, commas and the null, 35 bytes.
    // Held by value, so two colours can be shown in one message without sharing a buffer.
    char text[48];
};

colour_text shown(pixel_triple c, int out_format) {
    colour_text t;
    // The gray level is read from third, so a colour shown with a gray format must carry its value
    // there.
    if (format_is_gray(out_format)) snprintf(t.text, sizeof t.text, "gray %u", c.third);
    else snprintf(t.text, sizeof t.text, "(%u,%u,%u)", c.first, c.second, c.third);
    return t;
}

const pixel_triple none{0, 0, 0};

// A request whose components differ, on a gray image: only its red counts.
void add_red_only(run_report* report, const char* option, pixel_triple request, pixel_triple color,
                  int out_format) {
    add_line(report,
             "on a gray image only the red of a colour counts, so %s (%u,%u,%u) is %s; "
             "give a gray, whose three components are equal (such as #808080)",
             option, request.first, request.second, request.third, shown(color, out_format).text);
}

// A request that -scale rounds on an image of maxval below 255, where
// colours near each other become one: what it became, said. On a gray
// image only its red counts.
void add_rounded(run_report* report, const char* option, pixel_triple request, pixel_triple color,
                 const working_values& work) {
    const pixval top = work.out_maxval;
    const int format = work.out_format;
    // Black is 0 on any scale, so it cannot be rounded; this also keeps a black -fgcolor, which
    // counts as no colour, from getting a second line here. From maxval 255 up, the 256 levels of
    // a request stay distinct.
    if (request == none || top >= 255) return;
    // Scales the request down and back up to see whether it survives. On maxval 15 the steps are
    // 17 apart: 136 becomes 8 and returns as 136, so nothing is said, while 128 lies between 119
    // and 136, cannot return as itself and is reported.
    const pixel_triple back = ppm_scale_color(ppm_scale_color(request, 255, top), top, 255);
    // On gray the green and blue of a request are ignored, so a change in them must not cause a
    // line.
    if (format_is_gray(format) ? back.first == request.first : back == request) return;
    add_line(report, "-scale rounds %s (%u,%u,%u) to %s on the image's scale 0..%u", option,
             request.first, request.second, request.third, shown(color, format).text, top);
}

}  // namespace

run_report make_setup_report(unsigned warnings, const working_values& work,
                             const run_options& options) {
    // Only the lines counted are ever read: the rest stay as they are, not
    // cleared for each image of a stream.
    run_report report;
    report.count = 0;
    const int format = work.out_format;
    // The tests are independent, so one image can get several lines. Their order here is the order
    // printed, and the last ones are lost if the slots run out.
    if (warnings & SOFTRIM_WARN_FG_BLACK)
        add_line(&report,
                 "-fgcolor black counts as no colour, so the foreground is white, %s; for "
                 "black on white name black as the background: -fg white -bg black (and "
                 "swap -bonly and -fonly, -balias and -falias)",
                 shown(work.fgcolor, format).text);
    if (warnings & SOFTRIM_WARN_FG_RED_ONLY)
        add_red_only(&report, "-fgcolor", options.fg_request, work.fgcolor, format);
    if (warnings & SOFTRIM_WARN_BG_RED_ONLY)
        add_red_only(&report, "-bgcolor", options.bg_request, work.bgcolor, format);
    // Rounding has no warning bit: it is found here from the requests, which matter in this way
    // under -scale alone.
    if (options.scale) {
        add_rounded(&report, "-fgcolor", options.fg_request, work.fgcolor, work);
        add_rounded(&report, "-bgcolor", options.bg_request, work.bgcolor, work);
    }
    if (warnings & SOFTRIM_WARN_SAME_COLORS)
        add_line(&report,
                 "the foreground and the background are the same colour, %s, so every "
                 "pixel on a corner of it is blended, boundary or not; give -fg and -bg "
                 "the two colours of the boundary",
                 shown(work.fgcolor, format).text);
    // White is built from the maxval itself: a gray image of maxval 65535 is described with white
    // as gray 65535 and black as gray 0.
    const pixval top = work.out_maxval;
    if (warnings & SOFTRIM_WARN_UNSCALED)
        add_line(&report,
                 "the image's maxval is %u, so white is %s and black %s on it, but the "
                 "colours given are on the scale 0..255 and compared with its samples "
                 "unscaled; add -scale to scale them to the maxval, or convert the image "
                 "with -depth 8 first",
                 top, shown(pixel_triple{top, top, top}, format).text, shown(none, format).text);
    if (warnings & SOFTRIM_WARN_MAXVAL_ONE)
        add_line(&report,
                 "the image's maxval is 1, so a blended pixel can only be 0 or 1 and no "
                 "shade can be written; convert the image with -depth 8 first");
    return report;
}

run_report make_setup_report(const pnm_header& header, const working_values& work,
                             const run_options& options) {
    // Filled by the call but not used: the warning bits are what is wanted, and the text takes its
    // colours from the working values.
    pixel_triple fg, bg;
    const unsigned warnings = softrim_colors_of_options(
        options, layout_of_header(header.format, header.maxval), work.out_maxval, &fg, &bg);
    return make_setup_report(warnings, work, options);
}

run_report make_run_report(const pixel_counts& counts, const pnm_header& header,
                           const working_values& work, const run_options& options) {
    run_report report;
    report.count = 0;
    const colour_text fg = shown(work.fgcolor, work.out_format),
                      bg = shown(work.bgcolor, work.out_format);
    add_line(&report, "%llu pixels: %llu foreground %s, %llu background %s, %llu blended",
             ull(counts.pixels), ull(counts.foreground), fg.text, ull(counts.background), bg.text,
             ull(counts.blended));
    const char* const list = LIST_COLOURS;
    // Reads "-fonly" when neither option is given, which is harmless because the branch for kept
    // pixels is the one place that prints it.
    const char* const which = options.bonly && options.fonly ? "-bonly and -fonly"
                              : options.bonly                ? "-bonly"
                                                             : "-fonly";
    // The first cause that fits is the one given, so the order matters. Size comes first: a 3 by 3
    // image has one interior pixel, a 2 by 100 image none, whatever its colours. Once the case of
    // both colours absent is past, the next branch has exactly one absent and can name it. The
    // last two are reached with both present, and no reason is added if something was blended.
    if (header.rows < 3 || header.cols < 3)
        add_line(&report,
                 "the image is %d by %d pixels: it has no interior pixel, and only interior "
                 "pixels are blended (the first and last row and column are copied)",
                 header.cols, header.rows);
    else if (counts.foreground == 0 && counts.background == 0)
        add_line(&report,
                 "no pixel has the foreground or the background colour, so nothing was "
                 "blended; %s two of them with -fg and -bg",
                 list);
    else if (counts.foreground == 0 || counts.background == 0)
        add_line(&report,
                 "no pixel has the %s colour, %s; %s the two colours of the boundary with "
                 "-fg and -bg",
                 counts.foreground == 0 ? "foreground" : "background",
                 counts.foreground == 0 ? fg.text : bg.text, list);
    else if (counts.blended == 0 && counts.kept > 0)
        add_line(&report,
                 "%s kept %s %llu pixel%s that would have been blended, so nothing was "
                 "(-bonly keeps every pixel of the foreground colour, -fonly every pixel of "
                 "the background colour)",
                 which, counts.kept == 1 ? "the" : "all", ull(counts.kept),
                 counts.kept == 1 ? "" : "s");
    else if (counts.blended == 0)
        add_line(&report,
                 "the foreground and the background colour both occur but never meet at "
                 "a corner, so nothing was blended; -balias or -falias also blend a pixel "
                 "on a corner of one colour alone");
    return report;
}

// To be called for an image that changed nothing. It does not touch t->images, the total that
// make_outcome_report prints, so the caller has to keep that.
void tally_unchanged(outcome_tally* t, int image, const image_outcome& o,
                     const working_values& work) {
    ++t->unchanged;
    auto note = [&](outcome_tally::missing& m, bool seen, pixel_triple colour) {
        if (seen) return;
        // The first image lacking the colour fills in the whole record; later ones just raise the
        // count. If images 2 and 5 lack it, images ends as 2 and first stays 2. The format is
        // stored with the colour because another image of the stream may differ in it.
        if (m.images++ == 0) m = outcome_tally::missing{1, image, colour, work.out_format};
    };
    note(t->foreground, o.foreground, work.fgcolor);
    note(t->background, o.background, work.bgcolor);
}

run_report make_outcome_report(const outcome_tally& t, int stream) {
    run_report report;
    report.count = 0;
    // An empty report makes write_run_report print nothing.
    if (t.unchanged == 0) return report;
    const outcome_tally::missing &fg = t.foreground, &bg = t.background;
    const colour_text fg_text = shown(fg.colour, fg.out_format),
                      bg_text = shown(bg.colour, bg.out_format);
    // With one image there is nothing to count or number, so the sentence speaks of it directly,
    // even in stream mode.
    if (!stream || t.images == 1) {
        if (fg.images && bg.images)
            add_line(&report,
                     "nothing changed: no pixel has the foreground colour, %s, or the "
                     "background colour, %s; %s %s",
                     fg_text.text, bg_text.text, LIST_COLOURS, GIVE_BOUNDARY);
        else
            add_line(&report, "nothing changed: no pixel has the %s colour, %s; %s %s",
                     fg.images ? "foreground" : "background",
                     fg.images ? fg_text.text : bg_text.text, LIST_COLOURS, GIVE_BOUNDARY);
        return report;
    }
    // Each colour that some image lacks: how many lack it, and the first.
    char parts[2][160] = {"", ""};
    auto part = [&](char* out, const outcome_tally::missing& m, const char* colour,
                    const colour_text& text, bool first) {
        if (!m.images) return;
        // The size is taken from parts[0], 160 bytes; sizeof out would be that of a pointer.
        snprintf(out, sizeof parts[0], "%s%d %s no pixel of the %s colour (image %d: %s)",
                 first ? "" : ", ", m.images, m.images == 1 ? "has" : "have", colour, m.first,
                 text.text);
    };
    part(parts[0], fg, "foreground", fg_text, true);
    // The comma is written only after a foreground part. An image lacking both colours is counted
    // in both parts, so their numbers can add up to more than t.unchanged.
    part(parts[1], bg, "background", bg_text, fg.images == 0);
    add_line(&report, "%d of %d images changed nothing: %s%s; %s %s", t.unchanged, t.images,
             parts[0], parts[1],
             "list the images' colours (convert FILE -format %c "
             "histogram:info:- | sort -rn | head) and give",
             GIVE_BOUNDARY);
    return report;
}

void write_run_report(const run_report& report) {
    // The line goes through "%s" because its finished text may contain the %c of the suggested
    // command.
    for (int i = 0; i < report.count; ++i) pm_message("%s", report.lines[i]);
}
