// softrim.cpp - the C interface (include/softrim.h) on the row filter: the
// settings and the colours' rules, the filter object that rows are pushed
// into and pulled out of, and the whole image in memory.
#include "softrim.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "filter_internal.h"
#include "softrim_private.h"

namespace {

constexpr size_t SLACK = SOFTRIM_ROW_SLACK;

bool gray_layout(softrim_layout l) {
    return l == SOFTRIM_GRAY8 || l == SOFTRIM_GRAY16 || l == SOFTRIM_GRAY16BE || l == SOFTRIM_BITS;
}
bool wide_layout(softrim_layout l) {
    return l == SOFTRIM_GRAY16 || l == SOFTRIM_RGB16 || l == SOFTRIM_GRAY16BE ||
           l == SOFTRIM_RGB16BE;
}
// The value a C caller gave for an enum, read as its int: any int may
// come across the boundary, and only a known one is then read as the enum.
template <typename E>
int raw(const E& e) {
    static_assert(sizeof(E) == sizeof(int), "a C enum is an int");
    int v;
    std::memcpy(&v, &e, sizeof v);
    return v;
}

template <typename E>
bool known_layout(const E& layout) {
    const int l = raw(layout);
    return l >= SOFTRIM_GRAY8 && l <= SOFTRIM_BITS;
}

// The bytes of a row of `width` pixels of a layout, or 0 when they do not
// fit a size_t with the slack after them.
size_t layout_row_bytes(softrim_layout layout, int width) {
    const size_t w = static_cast<size_t>(width);
    if (layout == SOFTRIM_BITS) return (w + 7) / 8;
    const size_t pixel =
        size_t{gray_layout(layout) ? 1u : 3u} * size_t{wide_layout(layout) ? 2u : 1u};
    if (w > (SIZE_MAX - 2 * SLACK) / pixel) return 0;
    return w * pixel;
}

void* alloc_row_bytes(size_t bytes) {
    // The slack past the end is zeroed: the vector loads that read it take
    // no uninitialised bytes.
    void* p = std::malloc(bytes + SLACK);
    if (p) std::memset(static_cast<unsigned char*>(p) + bytes, 0, SLACK);
    return p;
}

}  // namespace

// ---------------------------------------------------------------------------
// Statuses and warnings.

const char* softrim_strerror(softrim_status status) {
    if (raw(status) < SOFTRIM_OK || raw(status) > SOFTRIM_ERR_ROWS) return "unknown status";
    switch (status) {
    case SOFTRIM_OK: return "success";
    case SOFTRIM_ERR_NULL: return "a pointer that must be given is null";
    case SOFTRIM_ERR_SETTINGS: return "the settings' size is not one this library knows";
    case SOFTRIM_ERR_WEIGHT: return "the weight is not strictly between 0 and 1";
    case SOFTRIM_ERR_COLOR_KIND: return "a colour's kind is not DEFAULT, TEXT or SAMPLES";
    case SOFTRIM_ERR_COLOR_TEXT: return "a colour text that no notation matches";
    case SOFTRIM_ERR_COLOR_SAMPLES:
        return "colour samples above the maxval, or three unequal samples on a gray layout";
    case SOFTRIM_ERR_LAYOUT: return "not a softrim_layout";
    case SOFTRIM_ERR_WIDTH: return "the width is below 1 or above SOFTRIM_MAX_WIDTH";
    case SOFTRIM_ERR_HEIGHT: return "the height is below 1";
    case SOFTRIM_ERR_ONE_ROW: return "the image has only one row; the filter needs at least two";
    case SOFTRIM_ERR_MAXVAL: return "the maxval is 0, above 65535, or above 255 for 8-bit samples";
    case SOFTRIM_ERR_STRIDE: return "a row stride is shorter than a row";
    case SOFTRIM_ERR_SIZE: return "the image's size does not fit the address space";
    case SOFTRIM_ERR_SAMPLE: return "an input sample is above the maxval";
    case SOFTRIM_ERR_NOMEM: return "out of memory";
    case SOFTRIM_ERR_ORDER: return "a call out of order for the filter object";
    case SOFTRIM_ERR_FAILED: return "an earlier call on this filter object failed; reset it";
    case SOFTRIM_ERR_ROWS:
        return "rows pushed or pulled at once below 1, or pushed above softrim_block_rows";
    }
    return "unknown status";
}

const char* softrim_warning_text(unsigned warning) {
    switch (warning) {
    case SOFTRIM_WARN_PROMOTED: return "a bitmap is filtered as 8-bit gray at maxval 255";
    case SOFTRIM_WARN_FG_BLACK: return "the foreground named black, which means the default white";
    case SOFTRIM_WARN_FG_RED_ONLY:
        return "on a gray layout only the red of the foreground counts, and its components differ";
    case SOFTRIM_WARN_BG_RED_ONLY:
        return "on a gray layout only the red of the background counts, and its components differ";
    case SOFTRIM_WARN_SAME_COLORS: return "the foreground and the background are the same colour";
    case SOFTRIM_WARN_UNSCALED:
        return "the maxval is not 255 and the colour texts are compared unscaled";
    case SOFTRIM_WARN_MAXVAL_ONE: return "maxval 1: a blended pixel can only be 0 or 1";
    default: break;  // the bits are a set: anything else is no one warning
    }
    return "unknown warning";
}

const char* softrim_version(void) { return SOFTRIM_VERSION_STRING; }

// ---------------------------------------------------------------------------
// Settings and colours.

void softrim_settings_default(softrim_settings* settings, size_t size) {
    if (!settings || size != sizeof(softrim_settings)) return;
    *settings = softrim_settings{};
    settings->size = size;
    settings->weight = 1.0 / 3.0;
    settings->fg.kind = SOFTRIM_COLOR_DEFAULT;
    settings->bg.kind = SOFTRIM_COLOR_DEFAULT;
}

namespace {

// A colour text on a layout whose white is `white`: black as typed is no
// colour (the default: white for the foreground, black for the
// background); any other is parsed on 0..255, scaled to `top` with
// `scale`, and on a gray layout its red taken. A colour that scaling
// rounds to black is black.
// The colour a text parsed to (`typed`, on 0..255), as text_color takes it.
void request_color(pixel_triple typed, bool foreground, bool gray, uint32_t top, int scale,
                   pixel_triple white, pixel_triple* working, unsigned* warnings) {
    const pixel_triple none{0, 0, 0};
    if (typed == none) {
        if (foreground) *warnings |= SOFTRIM_WARN_FG_BLACK;
        *working = foreground ? white : none;
        return;
    }
    if (top != 255 && !scale) *warnings |= SOFTRIM_WARN_UNSCALED;
    if (gray && !(typed.first == typed.second && typed.second == typed.third))
        *warnings |= foreground ? SOFTRIM_WARN_FG_RED_ONLY : SOFTRIM_WARN_BG_RED_ONLY;
    const pixel_triple c = scale ? ppm_scale_color(typed, 255, top) : typed;
    *working = gray ? pixel_triple{0, 0, c.first} : c;
}

softrim_status text_color(const char* text, bool foreground, bool gray, uint32_t top, int scale,
                          pixel_triple white, pixel_triple* working, unsigned* warnings) {
    if (!text) return SOFTRIM_ERR_NULL;
    pixel_triple typed;
    pnm_error err{};
    if (parse_color(text, 255, &typed, &err) != PNM_OK) return SOFTRIM_ERR_COLOR_TEXT;
    request_color(typed, foreground, gray, top, scale, white, working, warnings);
    return SOFTRIM_OK;
}

// The warnings of the two working colours on a maxval.
unsigned pair_warnings(const pixel_triple& fg, const pixel_triple& bg, uint32_t maxval) {
    return (fg == bg ? unsigned{SOFTRIM_WARN_SAME_COLORS} : 0u) |
           (maxval == 1 ? unsigned{SOFTRIM_WARN_MAXVAL_ONE} : 0u);
}

// Samples at the maxval `top`, literal: on a gray layout one value, the
// other two 0 or equal to it.
softrim_status samples_color(const uint32_t s[3], bool gray, uint32_t top, pixel_triple* working) {
    if (s[0] > top || s[1] > top || s[2] > top) return SOFTRIM_ERR_COLOR_SAMPLES;
    if (!gray) {
        *working = pixel_triple{s[0], s[1], s[2]};
        return SOFTRIM_OK;
    }
    if (!((s[1] == 0 && s[2] == 0) || (s[1] == s[0] && s[2] == s[0])))
        return SOFTRIM_ERR_COLOR_SAMPLES;
    *working = pixel_triple{0, 0, s[0]};
    return SOFTRIM_OK;
}

}  // namespace

softrim_status softrim_resolve_color(const softrim_color& color, bool foreground,
                                     softrim_layout layout, uint32_t maxval, int scale,
                                     pixel_triple* working, unsigned* warnings) {
    const bool gray = gray_layout(layout);
    const uint32_t top = layout == SOFTRIM_BITS ? 255 : maxval;
    const pixel_triple white = gray ? pixel_triple{0, 0, top} : pixel_triple{top, top, top};
    const int kind = raw(color.kind);
    if (kind < SOFTRIM_COLOR_DEFAULT || kind > SOFTRIM_COLOR_SAMPLES) return SOFTRIM_ERR_COLOR_KIND;
    switch (color.kind) {
    case SOFTRIM_COLOR_DEFAULT:
        *working = foreground ? white : pixel_triple{0, 0, 0};
        return SOFTRIM_OK;
    case SOFTRIM_COLOR_TEXT:
        return text_color(color.text, foreground, gray, top, scale, white, working, warnings);
    case SOFTRIM_COLOR_SAMPLES: return samples_color(color.samples, gray, top, working);
    }
    return SOFTRIM_ERR_COLOR_KIND;
}

namespace {

// The settings as the row filter takes them, checked.
softrim_status read_settings(const softrim_settings* given, softrim_settings* s) {
    if (!given) {
        softrim_settings_init(s);
        return SOFTRIM_OK;
    }
    if (given->size != sizeof(softrim_settings)) return SOFTRIM_ERR_SETTINGS;
    *s = *given;
    if (!(s->weight > 0.0 && s->weight < 1.0)) return SOFTRIM_ERR_WEIGHT;
    return SOFTRIM_OK;
}

}  // namespace

// ---------------------------------------------------------------------------
// The filter object.

struct softrim_filter {
    int width;
    softrim_layout layout;
    uint32_t maxval;  // the input's (255 for bits)
    int counting;
    int kernels;
    working_values work;
    run_options options;
    unsigned warnings;
    // A 16-bit layout whose maxval is below 256 is filtered on rows of one
    // byte a sample, narrowed on the way in and widened on the way out.
    bool narrow;
    bool check_samples;  // the maxval is below the layout's top
    // Two-byte samples in the machine's order are loaded as uint16_t: rows
    // at an odd address are copied in, or built in the object's row.
    bool needs_align;
    // Rows taken as they are given, without a look or a copy, when they
    // lie where given with their slack: no samples to check, no
    // narrowing, row by row.
    bool direct_rows;
    // The short paths of softrim_push and softrim_pull_into may be taken
    // (quick_state keeps them).
    bool push_quick, pull_quick;
    size_t in_bytes;    // a pushed row
    size_t work_bytes;  // a row as the row filter takes it
    size_t out_bytes;   // a pulled row, in the object's output layout
    row_filter* rf;
    pnm_unpack_fn unpack;  // packed rows to bytes, on the object's kernel set
    int block;             // rows a block (narrow rows, not counted), else 0

    // Own rows, each with SLACK bytes after it.
    unsigned char* slot[3];      // row y's copy (in_bytes or work_bytes) in slot y % 3
    unsigned char* unpacked[3];  // packed rows unpacked, under noise
    unsigned char* out_row;      // an output row built here
    unsigned char* wide_row;     // a narrowed output widened back
    unsigned char* hold;         // a block's rows, the two before them first
    size_t hold_rows;
    unsigned char* scratch;  // a packed row given without its slack

    // The image.
    int pushed, pulled;
    bool ended, failed;
    bool packed;      // the rows are kept packed and filtered so
    bool form_known;  // whether the first row said packed or bytes
    bool noise;
    int push_slot, pull_slot;    // pushed % 3 and pulled % 3
    int held[3];                 // which row unpacked[i] holds
    const unsigned char* at[3];  // where row y lies, at[y % 3] (row by row)
    const unsigned char* span;   // block: row span_lo and those after it
    int span_lo;
    bool counts_done;
    pixel_counts counts;
};

namespace {

// Whether the short paths hold: rows as they are given, not failed; a
// push before the end, on a bitmap once its rows are known to be taken
// packed.
void quick_state(softrim_filter* f) {
    f->pull_quick = f->direct_rows && !f->failed;
    f->push_quick = f->direct_rows && !f->failed && !f->ended &&
                    (f->layout != SOFTRIM_BITS || (f->form_known && f->packed));
}

// Whether the row filter can take a row at `p` as it lies.
inline bool aligned(const softrim_filter* f, const void* p) {
    return !f->needs_align || (reinterpret_cast<uintptr_t>(p) & 1u) == 0;
}

softrim_status fail(softrim_filter* f, softrim_status s) {
    f->failed = true;
    quick_state(f);
    return s;
}

void free_rows(softrim_filter* f) {
    for (unsigned char*& p : f->slot) std::free(p);
    for (unsigned char*& p : f->unpacked) std::free(p);
    std::free(f->out_row);
    std::free(f->wide_row);
    std::free(f->hold);
    std::free(f->scratch);
}

void start(softrim_filter* f) {
    f->pushed = f->pulled = 0;
    f->push_slot = f->pull_slot = 0;
    f->ended = f->failed = false;
    f->packed = f->form_known = f->noise = false;
    quick_state(f);
    for (int& h : f->held) h = -1;
    f->span = nullptr;
    f->span_lo = 0;
    f->counts_done = false;
    f->counts = pixel_counts{0, 0, 0, 0, 0};
    start_image(f->rf, f->counting);
}

// Whether every sample of a row is at most the maxval.
bool samples_fit(const softrim_filter* f, const unsigned char* row) {
    const size_t n = f->in_bytes;
    const uint32_t m = f->maxval;
    switch (f->layout) {
    case SOFTRIM_GRAY8:
    case SOFTRIM_RGB8: {
        unsigned char top = 0;
        for (size_t i = 0; i < n; ++i) top = row[i] > top ? row[i] : top;
        return top <= m;
    }
    case SOFTRIM_GRAY16:
    case SOFTRIM_RGB16: {
        uint16_t top = 0;
        for (size_t i = 0; i < n; i += 2) {
            uint16_t v;
            std::memcpy(&v, row + i, 2);
            top = v > top ? v : top;
        }
        return top <= m;
    }
    case SOFTRIM_GRAY16BE:
    case SOFTRIM_RGB16BE: {
        unsigned top = 0;
        for (size_t i = 0; i < n; i += 2) {
            const unsigned v = unsigned{row[i]} << 8 | row[i + 1];
            top = v > top ? v : top;
        }
        return top <= m;
    }
    case SOFTRIM_BITS: return true;
    }
    return false;
}

// A 16-bit row whose samples fit a byte, as bytes.
void narrow_row(const softrim_filter* f, const unsigned char* in, unsigned char* out) {
    const size_t n = f->work_bytes;
    if (f->layout == SOFTRIM_GRAY16BE || f->layout == SOFTRIM_RGB16BE) {
        for (size_t i = 0; i < n; ++i) out[i] = in[2 * i + 1];
        return;
    }
    for (size_t i = 0; i < n; ++i) {
        uint16_t v;
        std::memcpy(&v, in + 2 * i, 2);
        out[i] = static_cast<unsigned char>(v);
    }
}

void widen_row(const softrim_filter* f, const unsigned char* in, unsigned char* out) {
    const size_t n = f->work_bytes;
    if (f->layout == SOFTRIM_GRAY16BE || f->layout == SOFTRIM_RGB16BE) {
        for (size_t i = 0; i < n; ++i) {
            out[2 * i] = 0;
            out[2 * i + 1] = in[i];
        }
        return;
    }
    for (size_t i = 0; i < n; ++i) {
        const uint16_t v = in[i];
        std::memcpy(out + 2 * i, &v, 2);
    }
}

// A packed row unpacked: 0 for a set bit, 255 for a clear one.
void unpack_row(const softrim_filter* f, const unsigned char* bits, unsigned char* out) {
    const size_t cols = static_cast<size_t>(f->width), whole = cols / 8;
    const unsigned char* b = bits;
    // The kernel set's unpacking reads whole bytes only; the last byte's
    // bits are taken one by one.
    f->unpack(b, whole, 255, out);
    for (size_t x = 8 * whole; x < cols; ++x) out[x] = b[whole] & (0x80u >> (x % 8)) ? 0 : 255;
}

// Row y given by the caller into the form the row filter takes, at `to`.
void convert_row(const softrim_filter* f, const unsigned char* row, bool bytes, unsigned char* to) {
    if (f->layout == SOFTRIM_BITS && !bytes) unpack_row(f, row, to);
    else if (f->narrow) narrow_row(f, row, to);
    else std::memcpy(to, row, f->work_bytes);
}

bool hold_room(softrim_filter* f, int keep, int rows);

}  // namespace

namespace {

// The object's layout, maxval, settings and working values, its colours
// decided, before any row is made.
softrim_status set_up(softrim_filter* f, int width, softrim_layout layout, uint32_t maxval,
                      const softrim_settings& s, int kernels) {
    f->width = width;
    f->layout = layout;
    f->maxval = maxval;
    f->counting = s.count != 0;
    f->kernels = kernels;
    f->options = default_run_options();
    f->options.weight = s.weight;
    f->options.bonly = s.bonly != 0;
    f->options.fonly = s.fonly != 0;
    f->options.balias = s.balias != 0;
    f->options.falias = s.falias != 0;
    f->options.scale = s.scale != 0;
    const bool gray = gray_layout(layout), wide = wide_layout(layout);
    f->narrow = wide && maxval <= 255;
    f->check_samples = layout != SOFTRIM_BITS && maxval != (wide ? 65535u : 255u);
    f->needs_align = (layout == SOFTRIM_GRAY16 || layout == SOFTRIM_RGB16) && !f->narrow;
    f->work.out_format = layout == SOFTRIM_BITS ? FORMAT_P2 : gray ? FORMAT_P5 : FORMAT_P6;
    f->work.out_maxval = maxval;
    f->work.file_order = layout == SOFTRIM_GRAY16BE || layout == SOFTRIM_RGB16BE;
    if (layout == SOFTRIM_BITS) f->warnings |= SOFTRIM_WARN_PROMOTED;
    softrim_status status =
        softrim_resolve_color(s.fg, true, layout, maxval, s.scale, &f->work.fgcolor, &f->warnings);
    if (status == SOFTRIM_OK)
        status = softrim_resolve_color(s.bg, false, layout, maxval, s.scale, &f->work.bgcolor,
                                       &f->warnings);
    f->warnings |= pair_warnings(f->work.fgcolor, f->work.bgcolor, maxval);
    f->in_bytes = layout_row_bytes(layout, width);
    const size_t pixel = size_t{gray ? 1u : 3u} * size_t{wide && !f->narrow ? 2u : 1u};
    f->work_bytes = static_cast<size_t>(width) * pixel;
    f->out_bytes = layout == SOFTRIM_BITS ? f->work_bytes : layout_row_bytes(layout, width);
    return status;
}

unsigned char* own_row(size_t bytes) { return static_cast<unsigned char*>(alloc_row_bytes(bytes)); }

// The row filter and the object's own rows; false without the memory.
bool make_rows(softrim_filter* f) {
    f->rf = make_row_filter(f->work, f->options, f->width, f->kernels);
    if (!f->rf) return false;
    const int set = f->rf->plan.kernels;
    f->unpack = pnm_bits_unpacker(set == KERNELS_AVX2   ? PNM_UNPACK_AVX2
                                  : set == KERNELS_SSE2 ? PNM_UNPACK_SSE2
                                                        : PNM_UNPACK_PLAIN);
    const size_t row = f->work_bytes > f->in_bytes ? f->work_bytes : f->in_bytes;
    bool ok = true;
    for (unsigned char*& p : f->slot) ok = ok && (p = own_row(row));
    ok = ok && (f->out_row = own_row(f->work_bytes));
    if (ok && f->narrow) ok = (f->wide_row = own_row(f->out_bytes));
    if (ok && f->layout == SOFTRIM_BITS) {
        ok = (f->scratch = own_row(f->in_bytes));
        for (unsigned char*& p : f->unpacked) ok = ok && (p = own_row(f->work_bytes));
    }
    f->block = f->counting ? 0 : block_rows(f->rf);
    f->direct_rows = !f->check_samples && !f->narrow && f->block == 0;
    // A block's rows and the two before them, made once.
    return ok && (f->block == 0 || hold_room(f, 0, f->block + 2));
}

}  // namespace

softrim_status softrim_new_on_kernels(softrim_filter** filter, int width, softrim_layout layout,
                                      uint32_t maxval, const softrim_settings* given, int kernels) {
    if (!filter) return SOFTRIM_ERR_NULL;
    *filter = nullptr;
    softrim_settings s;
    softrim_status status = read_settings(given, &s);
    if (status != SOFTRIM_OK) return status;
    if (!known_layout(layout)) return SOFTRIM_ERR_LAYOUT;
    if (width < 1) return SOFTRIM_ERR_WIDTH;
    if (layout == SOFTRIM_BITS) maxval = 255;
    if (maxval < 1 || maxval > 65535 || (!wide_layout(layout) && maxval > 255))
        return SOFTRIM_ERR_MAXVAL;
    if (layout_row_bytes(layout, width) == 0) return SOFTRIM_ERR_SIZE;
    softrim_filter* f = nullptr;
    try {
        f = new softrim_filter{};
        if ((status = set_up(f, width, layout, maxval, s, kernels)) == SOFTRIM_OK && !make_rows(f))
            status = SOFTRIM_ERR_NOMEM;
    } catch (const std::bad_alloc&) {
        status = SOFTRIM_ERR_NOMEM;
    }
    if (status != SOFTRIM_OK) {
        softrim_free(f);
        return status;
    }
    start(f);
    *filter = f;
    return SOFTRIM_OK;
}

softrim_status softrim_new(softrim_filter** filter, int width, softrim_layout layout,
                           uint32_t maxval, const softrim_settings* settings) {
    return softrim_new_on_kernels(filter, width, layout, maxval, settings, -1);
}

void softrim_free(softrim_filter* f) {
    if (!f) return;
    free_row_filter(f->rf);
    free_rows(f);
    delete f;
}

softrim_status softrim_describe(const softrim_filter* f, softrim_layout* out_layout,
                                uint32_t* out_maxval, uint32_t fg[3], uint32_t bg[3],
                                unsigned* warnings) {
    if (!f) return SOFTRIM_ERR_NULL;
    if (out_layout) *out_layout = f->layout == SOFTRIM_BITS ? SOFTRIM_GRAY8 : f->layout;
    if (out_maxval) *out_maxval = f->maxval;
    const bool gray = gray_layout(f->layout);
    auto give = [gray](const pixel_triple& c, uint32_t* to) {
        to[0] = gray ? c.third : c.first;
        to[1] = gray ? c.third : c.second;
        to[2] = c.third;
    };
    if (fg) give(f->work.fgcolor, fg);
    if (bg) give(f->work.bgcolor, bg);
    if (warnings) *warnings = f->warnings;
    return SOFTRIM_OK;
}

int softrim_block_rows(const softrim_filter* f) { return f && f->block > 0 ? f->block : 1; }

softrim_status softrim_reset(softrim_filter* f) {
    if (!f) return SOFTRIM_ERR_NULL;
    start(f);
    return SOFTRIM_OK;
}

namespace {

// The rows the object holds output for, not yet pulled.
int ready_rows(const softrim_filter* f) {
    const int done = f->ended ? f->pushed : f->pushed > 0 ? f->pushed - 1 : 0;
    return done - f->pulled;
}

// Room for `rows` rows in the block's own rows, the `keep` rows from
// span_lo on moved to its start.
bool hold_room(softrim_filter* f, int keep, int rows) {
    const size_t need = static_cast<size_t>(keep) + static_cast<size_t>(rows);
    const size_t bytes = f->work_bytes;
    // The rows kept are the last `keep` of those the span holds.
    const unsigned char* kept =
        keep > 0 ? f->span + static_cast<size_t>(f->pushed - keep - f->span_lo) * bytes : nullptr;
    if (need > f->hold_rows) {
        if (need > (SIZE_MAX - SLACK) / bytes) return false;
        unsigned char* grown = static_cast<unsigned char*>(alloc_row_bytes(need * bytes));
        if (!grown) return false;
        if (keep > 0) std::memcpy(grown, kept, static_cast<size_t>(keep) * bytes);
        std::free(f->hold);
        f->hold = grown;
        f->hold_rows = need;
    } else if (keep > 0 && kept != f->hold) {
        std::memmove(f->hold, kept, static_cast<size_t>(keep) * bytes);
    }
    f->span = f->hold;
    return true;
}

softrim_status push_block(softrim_filter* f, const unsigned char* rows, int n, ptrdiff_t stride,
                          int flags) {
    const int y = f->pushed;
    const int lo = y >= 2 ? y - 2 : 0, keep = y - lo;
    const bool bytes = (flags & SOFTRIM_ROW_BYTES) != 0;
    const bool direct = (f->layout != SOFTRIM_BITS || bytes) && !f->narrow;
    if (direct && (flags & SOFTRIM_ROWS_FOLLOW) && (flags & SOFTRIM_ROW_SLACK_OK) &&
        aligned(f, rows) && (n == 1 || stride == static_cast<ptrdiff_t>(f->work_bytes))) {
        f->span = rows - static_cast<ptrdiff_t>(keep) * static_cast<ptrdiff_t>(f->work_bytes);
    } else {
        if (!hold_room(f, keep, n)) return fail(f, SOFTRIM_ERR_NOMEM);
        unsigned char* to = f->hold + static_cast<size_t>(keep) * f->work_bytes;
        for (int i = 0; i < n; ++i, to += f->work_bytes) {
            const unsigned char* row = rows + i * stride;
            if (f->layout == SOFTRIM_BITS && !bytes && !(flags & SOFTRIM_ROW_SLACK_OK)) {
                std::memcpy(f->scratch, row, f->in_bytes);
                row = f->scratch;
            }
            convert_row(f, row, bytes, to);
        }
    }
    f->span_lo = lo;
    f->pushed += n;
    return SOFTRIM_OK;
}

// A packed row of a bitmap: kept packed when the image's rows are taken
// so (decided on its first row), else unpacked into the slot.
const unsigned char* packed_row(softrim_filter* f, const unsigned char* row, int flags,
                                unsigned char* slot) {
    const bool in_place =
        (flags & SOFTRIM_ROW_KEPT) && (flags & SOFTRIM_ROW_SLACK_OK) && aligned(f, row);
    if (!f->form_known) f->packed = !f->counting && filter_takes_bits(f->rf);
    if (f->packed) {
        if (in_place) return row;
        std::memcpy(slot, row, f->in_bytes);
        return slot;
    }
    if (!(flags & SOFTRIM_ROW_SLACK_OK)) {
        std::memcpy(f->scratch, row, f->in_bytes);
        row = f->scratch;
    }
    unpack_row(f, row, slot);
    return slot;
}

softrim_status push_row(softrim_filter* f, const unsigned char* row, int flags) {
    const int y = f->pushed;
    const bool bytes = (flags & SOFTRIM_ROW_BYTES) != 0;
    const bool in_place =
        (flags & SOFTRIM_ROW_KEPT) && (flags & SOFTRIM_ROW_SLACK_OK) && aligned(f, row);
    unsigned char* const slot = f->slot[y % 3];
    if (f->layout == SOFTRIM_BITS && !bytes) {
        f->at[y % 3] = packed_row(f, row, flags, slot);
    } else if (f->narrow) {
        narrow_row(f, row, slot);
        f->at[y % 3] = slot;
    } else {
        if (f->packed) return fail(f, SOFTRIM_ERR_ORDER);  // bytes after packed rows
        if (!in_place) std::memcpy(slot, row, f->work_bytes);
        f->at[y % 3] = in_place ? row : slot;
    }
    f->form_known = true;
    quick_state(f);
    f->pushed = y + 1;
    f->push_slot = f->pushed % 3;
    return SOFTRIM_OK;
}

}  // namespace

namespace {

// Every push but the program's quick one (softrim_push).
[[gnu::noinline]] softrim_status push_any(softrim_filter* f, const void* rows, int n,
                                          ptrdiff_t stride, int flags) {
    if (!f) return SOFTRIM_ERR_NULL;
    if (f->failed) return SOFTRIM_ERR_FAILED;
    if (!rows) return fail(f, SOFTRIM_ERR_NULL);
    if (n < 1 || n > softrim_block_rows(f)) return fail(f, SOFTRIM_ERR_ROWS);
    const bool bytes = f->layout == SOFTRIM_BITS && (flags & SOFTRIM_ROW_BYTES);
    const size_t row_bytes = bytes ? f->work_bytes : f->in_bytes;
    if (n > 1 && (stride < 0 || static_cast<size_t>(stride) < row_bytes))
        return fail(f, SOFTRIM_ERR_STRIDE);
    if (f->ended || ready_rows(f) > 0) return fail(f, SOFTRIM_ERR_ORDER);
    if (n > INT32_MAX - f->pushed) return fail(f, SOFTRIM_ERR_SIZE);
    const unsigned char* r = static_cast<const unsigned char*>(rows);
    try {
        if (f->check_samples)
            for (int i = 0; i < n; ++i)
                if (!samples_fit(f, r + i * stride)) return fail(f, SOFTRIM_ERR_SAMPLE);
        if (f->block > 0) return push_block(f, r, n, stride, flags);
        return push_row(f, r, flags);
    } catch (const std::bad_alloc&) {
        return fail(f, SOFTRIM_ERR_NOMEM);
    }
}

}  // namespace

softrim_status softrim_push_rows(softrim_filter* f, const void* rows, int n, ptrdiff_t stride,
                                 int flags) {
    return push_any(f, rows, n, stride, flags);
}

softrim_status softrim_push(softrim_filter* f, const void* row, int flags) {
    // The program's row: one that lies where it is given, with its slack,
    // of a layout the row filter takes as it is (packed bits once the
    // image's rows are known to be taken packed); the rest goes the long
    // way.
    constexpr int in_place = SOFTRIM_ROW_KEPT | SOFTRIM_ROW_SLACK_OK;
    if (f && row && f->push_quick && (flags & ~SOFTRIM_ROWS_FOLLOW) == in_place &&
        aligned(f, row) && f->pushed <= f->pulled + 1) {
        const int y = f->pushed;
        f->at[f->push_slot] = static_cast<const unsigned char*>(row);
        f->push_slot = f->push_slot == 2 ? 0 : f->push_slot + 1;
        f->pushed = y + 1;
        return SOFTRIM_OK;
    }
    return push_any(f, row, 1, 0, flags);
}

softrim_status softrim_end(softrim_filter* f) {
    if (!f) return SOFTRIM_ERR_NULL;
    if (f->failed) return SOFTRIM_ERR_FAILED;
    if (f->ended) return fail(f, SOFTRIM_ERR_ORDER);
    if (f->pushed == 0) return fail(f, SOFTRIM_ERR_ORDER);
    if (f->pushed == 1) return fail(f, SOFTRIM_ERR_ONE_ROW);
    f->ended = true;
    quick_state(f);
    return SOFTRIM_OK;
}

namespace {

const unsigned char* unpacked_row(softrim_filter* f, int j);

// The image's last row has been pulled: the counts for the whole image,
// while its last rows still hold what they held. A two-row image's rows,
// which no filtered row has, are counted, or without counting looked at
// for what the row filter found (row_filter_outcome).
void finish_counts(softrim_filter* f) {
    if (f->counts_done) return;
    if (f->pushed == 2) {
        // Where the two rows lie: from the start of the block's span (rows
        // 0 and 1 are the first two it holds), or in the window.
        // Rows kept packed are looked at unpacked.
        const unsigned char* first = f->block > 0 ? f->span
                                     : f->packed  ? unpacked_row(f, 0)
                                                  : f->at[0];
        const unsigned char* second = f->block > 0 ? f->span + f->work_bytes
                                      : f->packed  ? unpacked_row(f, 1)
                                                   : f->at[1];
        count_row(f->rf, first);
        count_row(f->rf, second);
    }
    end_image(f->rf);
    if (f->counting) f->counts = row_filter_counts(f->rf);
    f->counts_done = true;
}

// Packed row j unpacked into the noise rows.
const unsigned char* unpacked_row(softrim_filter* f, int j) {
    if (f->held[j % 3] != j) unpack_bit_row(f->rf, f->at[j % 3], f->unpacked[j % 3]);
    f->held[j % 3] = j;
    return f->unpacked[j % 3];
}

// Packed row j of noise, filtered on the rows unpacked; whether the next
// is noise too.
void noise_row(softrim_filter* f, int j, unsigned char* to) {
    filter_row(f->rf, unpacked_row(f, j - 1), unpacked_row(f, j), unpacked_row(f, j + 1), to);
    f->noise = bit_row_is_noise(f->rf, f->at[(j - 1) % 3], f->at[j % 3], f->at[(j + 1) % 3]);
}

// Output row j (row by row) into `to`, work_bytes long.
void build_row(softrim_filter* f, int j, unsigned char* to) {
    const bool edge = j == 0 || (f->ended && j == f->pushed - 1);
    const unsigned char* cur = f->at[j % 3];
    if (edge) {
        if (f->packed) unpack_bit_row(f->rf, cur, to);
        else std::memcpy(to, cur, f->work_bytes);
        if (j > 0) finish_counts(f);
        return;
    }
    const unsigned char *above = f->at[(j - 1) % 3], *below = f->at[(j + 1) % 3];
    if (!f->packed) {
        filter_row(f->rf, above, cur, below, to);
        return;
    }
    if (f->noise) {
        noise_row(f, j, to);
    } else if (filter_bit_row(f->rf, above, cur, below, to)) {
        // Noise from the next row on: filter_row starts afresh there.
        f->noise = true;
        restart_rows(f->rf);
    }
}

}  // namespace

namespace {

// Output row j (row by row) into `to`, through the object's row when `to`
// is not where the row filter can build it.
void build_aligned(softrim_filter* f, int j, unsigned char* to) {
    if (aligned(f, to)) {
        build_row(f, j, to);
        return;
    }
    build_row(f, j, f->out_row);
    std::memcpy(to, f->out_row, f->work_bytes);
}

// The interior rows of a block in one call, up to `m` and as many as a
// block takes, their output `stride` apart; returns how many.
int pull_block(softrim_filter* f, unsigned char* to, int m, ptrdiff_t stride) {
    const int j = f->pulled;
    if (f->ended && j + m > f->pushed - 1) m = f->pushed - 1 - j;
    if (m > f->block) m = f->block;
    const unsigned char* cur = f->span + static_cast<size_t>(j - f->span_lo) * f->work_bytes;
    if (!f->narrow && aligned(f, to) &&
        (m == 1 || stride == static_cast<ptrdiff_t>(f->work_bytes))) {
        filter_block(f->rf, cur, m, to);
    } else {
        // Built in the object's row, one at a time; narrowed ones widened.
        for (int i = 0; i < m; ++i) {
            filter_block(f->rf, cur + static_cast<size_t>(i) * f->work_bytes, 1, f->out_row);
            unsigned char* dest = to + i * stride;
            if (f->narrow) widen_row(f, f->out_row, dest);
            else std::memcpy(dest, f->out_row, f->work_bytes);
        }
    }
    f->pulled += m;
    return m;
}

// The next output row alone: a block's first or last row, copied, or a row
// of an image filtered row by row.
void pull_one(softrim_filter* f, unsigned char* to) {
    const int j = f->pulled;
    if (f->block > 0) {
        const unsigned char* cur = f->span + static_cast<size_t>(j - f->span_lo) * f->work_bytes;
        if (f->narrow) widen_row(f, cur, to);
        else std::memcpy(to, cur, f->work_bytes);
        if (j > 0) finish_counts(f);  // the image's last row
    } else if (f->narrow) {
        build_row(f, j, f->out_row);
        widen_row(f, f->out_row, to);
    } else {
        build_aligned(f, j, to);
    }
    ++f->pulled;
}

[[gnu::noinline]] softrim_status pull_any(softrim_filter* f, void* out, int n, ptrdiff_t stride,
                                          int* got) {
    if (got) *got = 0;
    if (!f) return SOFTRIM_ERR_NULL;
    if (f->failed) return SOFTRIM_ERR_FAILED;
    if (!out || !got) return fail(f, SOFTRIM_ERR_NULL);
    if (n < 1) return fail(f, SOFTRIM_ERR_ROWS);
    if (n > 1 && (stride < 0 || static_cast<size_t>(stride) < f->out_bytes))
        return fail(f, SOFTRIM_ERR_STRIDE);
    unsigned char* o = static_cast<unsigned char*>(out);
    const int ready = ready_rows(f) < n ? ready_rows(f) : n;
    if (f->block == 0 && !f->narrow) {
        // Row by row: one at a time, straight into the caller's row.
        if (ready > 0) {
            build_aligned(f, f->pulled, o);
            ++f->pulled;
            f->pull_slot = f->pulled % 3;
            *got = 1;
        }
        return SOFTRIM_OK;
    }
    int done = 0;
    while (done < ready) {
        const int j = f->pulled;
        unsigned char* to = o + done * stride;
        const bool edge = j == 0 || (f->ended && j == f->pushed - 1);
        if (f->block > 0 && !edge) {
            done += pull_block(f, to, ready - done, stride);
            continue;
        }
        pull_one(f, to);
        ++done;
    }
    f->pull_slot = f->pulled % 3;
    *got = done;
    return SOFTRIM_OK;
}

}  // namespace

softrim_status softrim_pull_into(softrim_filter* f, void* out, int n, ptrdiff_t stride, int* got) {
    // The program's row: an interior row of an image filtered row by row
    // on rows as they are given.
    if (f && out && got && n >= 1 && f->pull_quick && f->pulled > 0 && f->pulled + 1 < f->pushed &&
        aligned(f, out)) {
        const int c = f->pull_slot, above = c == 0 ? 2 : c - 1, below = c == 2 ? 0 : c + 1;
        if (!f->packed) {
            filter_row(f->rf, f->at[above], f->at[c], f->at[below], out);
        } else if (f->noise) {
            noise_row(f, f->pulled, static_cast<unsigned char*>(out));
        } else if (filter_bit_row(f->rf, f->at[above], f->at[c], f->at[below], out)) {
            // Noise from the next row on: filter_row starts afresh there.
            f->noise = true;
            start_image(f->rf, 0);
        }
        f->pull_slot = below;
        ++f->pulled;
        *got = 1;
        return SOFTRIM_OK;
    }
    return pull_any(f, out, n, stride, got);
}

softrim_status softrim_pull(softrim_filter* f, const void** row) {
    if (row) *row = nullptr;
    if (!f) return SOFTRIM_ERR_NULL;
    if (f->failed) return SOFTRIM_ERR_FAILED;
    if (!row) return fail(f, SOFTRIM_ERR_NULL);
    if (ready_rows(f) == 0) return SOFTRIM_OK;
    unsigned char* to = f->narrow ? f->wide_row : f->out_row;
    int got = 0;
    const softrim_status s = softrim_pull_into(f, to, 1, 0, &got);
    if (s == SOFTRIM_OK && got == 1) *row = to;
    return s;
}

softrim_status softrim_counts_get(const softrim_filter* f, softrim_counts* counts) {
    if (!f || !counts) return SOFTRIM_ERR_NULL;
    if (f->failed) return SOFTRIM_ERR_FAILED;
    if (!f->counting) return SOFTRIM_ERR_ORDER;
    const pixel_counts c = f->counts_done ? f->counts : row_filter_counts(f->rf);
    *counts = softrim_counts{c.pixels, c.foreground, c.background, c.blended, c.kept};
    return SOFTRIM_OK;
}

// ---------------------------------------------------------------------------
// A whole image in memory.

softrim_status softrim_image_filter(const softrim_image* in, softrim_image* out,
                                    const softrim_settings* settings, softrim_counts* counts,
                                    unsigned* warnings) {
    return softrim_image_filter_on_kernels(in, out, settings, counts, warnings, -1);
}

namespace {

// An image's description checked: its row bytes and its extent in memory
// from the first row's start (the last row's end).
struct image_extent {
    size_t row, bytes;
};
softrim_status check_image(const softrim_image& im, softrim_layout layout, int width,
                           image_extent* e) {
    e->row = layout_row_bytes(layout, width);
    if (e->row == 0) return SOFTRIM_ERR_SIZE;
    if (im.stride < 0 || static_cast<size_t>(im.stride) < e->row) return SOFTRIM_ERR_STRIDE;
    const size_t h = static_cast<size_t>(im.height);
    if (static_cast<size_t>(im.stride) > static_cast<size_t>(PTRDIFF_MAX) / h)
        return SOFTRIM_ERR_SIZE;
    e->bytes = (h - 1) * static_cast<size_t>(im.stride) + e->row;
    return SOFTRIM_OK;
}

// The image's rows through the object, a block at a time where it takes
// blocks (one after another when the stride is a row), each output row
// built in place.
softrim_status filter_rows(softrim_filter* f, const softrim_image& in, const image_extent& ie,
                           const softrim_image& out) {
    const unsigned char* a = static_cast<const unsigned char*>(in.data);
    unsigned char* b = static_cast<unsigned char*>(out.data);
    const int rows = in.height;
    const ptrdiff_t is = in.stride, os = out.stride;
    // A row has its slack when the image's bytes go on SLACK past its end.
    auto slack_ok = [&](int y) {
        return static_cast<size_t>(y) * static_cast<size_t>(is) + ie.row + SLACK <= ie.bytes;
    };
    const int step = softrim_block_rows(f);
    const bool follow = is == static_cast<ptrdiff_t>(ie.row);
    softrim_status status = SOFTRIM_OK;
    int y = 0, written = 0, got = 0;
    while (status == SOFTRIM_OK && y < rows) {
        int n = rows - y < step ? rows - y : step;
        // Rows that have their slack go together; the last few on their own.
        while (n > 1 && !slack_ok(y + n - 1)) --n;
        const int flags = SOFTRIM_ROW_KEPT | (slack_ok(y + n - 1) ? SOFTRIM_ROW_SLACK_OK : 0) |
                          (y > 0 && follow ? SOFTRIM_ROWS_FOLLOW : 0);
        status = softrim_push_rows(f, a + y * is, n, is, flags);
        y += n;
        if (y == rows && status == SOFTRIM_OK) status = softrim_end(f);
        for (got = 1; status == SOFTRIM_OK && written < rows && got > 0; written += got)
            status = softrim_pull_into(f, b + written * os, rows - written, os, &got);
    }
    return status;
}

}  // namespace

softrim_status softrim_image_filter_on_kernels(const softrim_image* in, softrim_image* out,
                                               const softrim_settings* settings,
                                               softrim_counts* counts, unsigned* warnings,
                                               int kernels) {
    if (!in || !out || !in->data || !out->data) return SOFTRIM_ERR_NULL;
    if (!known_layout(in->layout)) return SOFTRIM_ERR_LAYOUT;
    if (in->width < 1) return SOFTRIM_ERR_WIDTH;
    if (in->height < 1) return SOFTRIM_ERR_HEIGHT;
    const softrim_layout out_layout = in->layout == SOFTRIM_BITS ? SOFTRIM_GRAY8 : in->layout;
    image_extent ie{}, oe{};
    softrim_status status = check_image(*in, in->layout, in->width, &ie);
    softrim_image o = *out;
    o.height = in->height;
    if (status == SOFTRIM_OK) status = check_image(o, out_layout, in->width, &oe);
    if (status != SOFTRIM_OK) return status;
    // The two images must not overlap.
    const unsigned char* a = static_cast<const unsigned char*>(in->data);
    const unsigned char* b = static_cast<const unsigned char*>(out->data);
    if (a < b + oe.bytes && b < a + ie.bytes) return SOFTRIM_ERR_ORDER;
    softrim_settings s;
    if ((status = read_settings(settings, &s)) != SOFTRIM_OK) return status;
    s.count = counts != nullptr;
    softrim_filter* f = nullptr;
    if ((status = softrim_new_on_kernels(&f, in->width, in->layout, in->maxval, &s, kernels)) !=
        SOFTRIM_OK)
        return status;
    if (in->height < 2) {
        softrim_free(f);
        return SOFTRIM_ERR_ONE_ROW;
    }
    out->layout = out_layout;
    out->maxval = f->maxval;
    if (warnings) *warnings = f->warnings;
    status = filter_rows(f, *in, ie, o);
    if (status == SOFTRIM_OK && counts) status = softrim_counts_get(f, counts);
    softrim_free(f);
    return status;
}

// ---------------------------------------------------------------------------
// The program's side.

softrim_settings settings_from_options(const run_options& o, int count) {
    softrim_settings s;
    softrim_settings_init(&s);
    s.weight = o.weight;
    s.bonly = o.bonly;
    s.fonly = o.fonly;
    s.balias = o.balias;
    s.falias = o.falias;
    s.scale = o.scale;
    s.count = count;
    if (o.fg_text) s.fg = softrim_color{SOFTRIM_COLOR_TEXT, o.fg_text, {0, 0, 0}};
    if (o.bg_text) s.bg = softrim_color{SOFTRIM_COLOR_TEXT, o.bg_text, {0, 0, 0}};
    return s;
}

softrim_layout layout_of_header(int format, pixval maxval) {
    if (format_is_bitmap(format)) return SOFTRIM_BITS;
    const bool gray = format_is_gray(format);
    if (maxval <= 255) return gray ? SOFTRIM_GRAY8 : SOFTRIM_RGB8;
    return gray ? SOFTRIM_GRAY16BE : SOFTRIM_RGB16BE;
}

working_values softrim_working_values(const softrim_filter* f) {
    return f ? f->work : working_values{};
}

run_options softrim_run_options(const softrim_filter* f) { return f ? f->options : run_options{}; }

unsigned softrim_colors_of_options(const run_options& o, softrim_layout layout, uint32_t maxval,
                                   pixel_triple* fg, pixel_triple* bg) {
    const bool gray = gray_layout(layout);
    const uint32_t top = layout == SOFTRIM_BITS ? 255 : maxval;
    const pixel_triple white = gray ? pixel_triple{0, 0, top} : pixel_triple{top, top, top};
    unsigned warnings = 0;
    // A request of black, or none, is the default: the same rule either way.
    request_color(o.fg_request, true, gray, top, o.scale, white, fg, &warnings);
    if (!o.fg_given) warnings &= ~unsigned{SOFTRIM_WARN_FG_BLACK};  // none asked, none said
    request_color(o.bg_request, false, gray, top, o.scale, white, bg, &warnings);
    return warnings | pair_warnings(*fg, *bg, top);
}

image_outcome softrim_outcome(const softrim_filter* f) {
    return f ? row_filter_outcome(f->rf) : image_outcome{};
}
