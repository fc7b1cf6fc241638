// png_program.cpp - the program's PNG calls (png_program.h).
#include "png_program.h"

#include <cstring>

#include "report.h"
#if SOFTRIM_HAVE_PNG
#include "png/png_run.h"
#endif

// Chooses from the options and the next input whether an image is PNG or PNM and how it is
// written, then hands the work to png_run_image or to a png_pnm_sink. A png_error coming back ends
// the process through pm_error, so callers get no status to test. Settling the options has to come
// first: for -plain it rewrites output to OUTPUT_PNM, and the later choices read that field. PNM
// rows written as PNG go through start, row and end in that order, the sink travelling as a void
// pointer so that the same calls exist in both builds.
void settle_output(run_options* options) {
    if (!pm_plain()) return;
    if (options->output == OUTPUT_PNG)
        pm_usage("-plain writes a plain PNM image, which -png does not: give one of the two");
    options->output = OUTPUT_PNM;
}

int next_image_kind(FILE* in, int image, int first_kind, const run_options& options) {
#if !SOFTRIM_HAVE_PNG
    // The PNM reader names what a PNG input is and how to convert it.
    (void)in;
    (void)image;
    (void)first_kind;
    (void)options;
    return IMAGE_PNM;
#else
    const int kind = pm_input_is_png(in) ? IMAGE_PNG : IMAGE_PNM;
    // The first image has nothing before it to clash with, and first_kind is not read for it.
    if (image == 1) return kind;
    const bool png_out = options.output == OUTPUT_PNG ||
                         (options.output == OUTPUT_AS_INPUT && first_kind == IMAGE_PNG);
    // With OUTPUT_AS_INPUT, a PNG after a PNM is mixed but not png_out and gets the second
    // message; a PNM after a PNG is both, and the one-image message wins because png_out is tested
    // first.
    const bool mixed = kind != first_kind && options.output != OUTPUT_PNM;
    if (!png_out && !mixed) return kind;
    // The image is refused: only now is its label worth making.
    char name[300], label[400];
    pm_input_name(in, name, sizeof name);
    snprintf(label, sizeof label, "image %d of %s", image, name);
    if (png_out)
        pm_error(
            "%s: a PNG file holds one image, so a second cannot be written as PNG; give -pnm "
            "to write every image as PNM",
            label);
    if (mixed)
        pm_error(
            "%s: a %s image after a %s image: the stream mixes PNG and PNM; give -pnm to write every image as PNM",
            label, kind == IMAGE_PNG ? "PNG" : "PNM", first_kind == IMAGE_PNG ? "PNG" : "PNM");
    return kind;
#endif
}

bool pnm_writes_png(const run_options& options) {
#if !SOFTRIM_HAVE_PNG
    if (options.output == OUTPUT_PNG)
        pm_error(
            "-png: this softrim was built without PNG (it needs libspng-dev); write PNM, or convert the output: softrim ... | convert - out.png");
#endif
    return options.output == OUTPUT_PNG;
}

#if SOFTRIM_HAVE_PNG

namespace {

// Lives on the stack of run_png_image for one call and owns neither pointer.
struct png_program_run {
    FILE* in;
    run_values* values;
};

// The values are copied out before the lines are written, so that the caller of run_png_image has
// them for its own report later.
void say_set_up(void* context, const run_values& v) {
    *static_cast<png_program_run*>(context)->values = v;
    write_run_report(make_setup_report(v.header, v.work, v.options));
}

void say_note(void* context, const char* text) {
    char label[400];
    pm_input_label(static_cast<png_program_run*>(context)->in, label, sizeof label);
    pm_message("%s %s", label, text);
}

[[noreturn]] void die_png(FILE* in, const png_error& err) {
    char label[400];
    pm_input_label(in, label, sizeof label);
    pm_error("%s: %s", label, err.text);
}

}  // namespace

void run_png_image(FILE* in, const run_options& options, pixel_counts* counts, row_filter** kept,
                   run_values* values) {
    pm_image_started(in);
    png_run_settings settings{};
    // OUTPUT_AS_INPUT counts as PNG here, since the input is one.
    settings.png_out = options.output != OUTPUT_PNM;
    settings.plain = pm_plain();
    settings.alpha_shape = options.alpha_shape;
    png_program_run context{in, values};
    const png_run_hooks hooks{&context, say_set_up, say_note};
    png_error err;
    if (png_run_image(pm_input_stream(in), pm_output_stream(stdout), options, settings, hooks,
                      counts, kept, &err) != PNG_OK)
        die_png(in, err);
}

void* png_output_start(const run_values& v) {
    const pixval m = v.work.out_maxval;
    // A maxval of 2^n - 1 shares no bit with its successor: 1023 & 1024 is 0, so the sBIT words
    // are added, while 1000 & 1001 is 1000 and they are not.
    if (m != 255 && m != 65535)
        pm_message(
            "maxval %u is written as a PNG of %d bits a sample, each sample rescaled to the nearest value "
            "on 0..%u%s",
            m, png_depth_for(m), png_depth_for(m) == 8 ? 255u : 65535u,
            (m & (m + 1)) == 0 ? ", with an sBIT chunk giving its significant bits" : "");
    png_error err;
    png_pnm_sink* sink = png_pnm_start(pm_output_stream(stdout), v, &err);
    if (!sink) pm_error("standard output: %s", err.text);
    return sink;
}

void png_output_row(void* sink, const void* row) {
    png_error err;
    if (png_pnm_row(static_cast<png_pnm_sink*>(sink), row, &err) != PNG_OK)
        pm_error("standard output: %s", err.text);
}

void png_output_end(void* sink) {
    png_error err;
    if (png_pnm_end(static_cast<png_pnm_sink*>(sink), &err) != PNG_OK)
        pm_error("standard output: %s", err.text);
    // Releases the sink made by png_output_start, which must not be used after this.
    png_pnm_free(static_cast<png_pnm_sink*>(sink));
}

#else

void run_png_image(FILE*, const run_options&, pixel_counts*, row_filter**, run_values*) {
    pm_error("internal error: a PNG run in a build without PNG");
}
void* png_output_start(const run_values&) { return nullptr; }
void png_output_row(void*, const void*) {}
void png_output_end(void*) {}

#endif
