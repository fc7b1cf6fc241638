// softrim_private.h - what the program and its tests use of the library
// beyond include/softrim.h: the colours' rules on the layer's pixels, and
// a kernel set chosen for one object (tests and benchmarks only).
#pragma once

#include "filter.h"
#include "softrim.h"

// The working colour of a softrim_color on a layout and working maxval
// (255 for bits), with the warnings it raises added to `*warnings`: the
// one place that decides the colours.
softrim_status softrim_resolve_color(const softrim_color& color, bool foreground,
                                     softrim_layout layout, uint32_t maxval, int scale,
                                     pixel_triple* working, unsigned* warnings);

// softrim_new and softrim_image_filter on kernel set `kernels` (0 scalar,
// 1 SSE2, 2 AVX2; -1 the widest the processor runs).
softrim_status softrim_new_on_kernels(softrim_filter** filter, int width, softrim_layout layout,
                                      uint32_t maxval, const softrim_settings* settings,
                                      int kernels);
softrim_status softrim_image_filter_on_kernels(const softrim_image* in, softrim_image* out,
                                               const softrim_settings* settings,
                                               softrim_counts* counts, unsigned* warnings,
                                               int kernels);

// The settings the program's options stand for: the weight, the four
// flags, -scale, the colour words as texts (DEFAULT when not given), and
// counting when `count`.
softrim_settings settings_from_options(const run_options& options, int count);

// The layout of an image of the program's: a bitmap's packed rows, else
// one- or two-byte samples, the two-byte ones in the file's order.
softrim_layout layout_of_header(int format, pixval maxval);

// The working values and options a filter object was made with, as the
// row filter and the definition take them (the benchmarks' and tests' own
// row filters; null gives zeros).
working_values softrim_working_values(const softrim_filter* filter);
run_options softrim_run_options(const softrim_filter* filter);

// The working colours of an image of `layout` and `maxval` under the
// program's options, from the requests as they were parsed (fg_request,
// bg_request, fg_given), by the same rules as softrim_resolve_color, and
// the set-up warnings they raise (not SOFTRIM_WARN_PROMOTED).
unsigned softrim_colors_of_options(const run_options& options, softrim_layout layout,
                                   uint32_t maxval, pixel_triple* fg, pixel_triple* bg);

// What the image's run found (row_filter_outcome), once its last row has
// been pulled.
image_outcome softrim_outcome(const softrim_filter* filter);
