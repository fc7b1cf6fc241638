/* softrim.h - softens the stair-stepped corners between a foreground and a
 * background colour in an image, from C (C99 or later) or C++.
 *
 * What it does
 *   Each interior pixel that sits at a right-angled corner of the two
 *   colours (which corners count is set by the modes below) becomes a
 *   weighted average of its 3x3 neighbourhood: the pixel itself weighs
 *   `weight`, each of its eight neighbours (1 - weight) / 8, summed in IEEE
 *   double arithmetic, plus 0.5, truncated. Every other pixel, and the first
 *   and last row and column, are copied. The results are exact: the same
 *   bytes as the softrim program on the same pixels and settings.
 *
 * Supported
 *   Layouts (softrim_layout): gray or RGB with 8-bit samples, 16-bit samples
 *   in the machine's order, or 16-bit samples most significant byte first
 *   (as PNM files hold them); and packed bitmap rows (8 pixels a byte, the
 *   first pixel in the top bit, 1 = black), which come out as 8-bit gray at
 *   maxval 255 (0 black, 255 white), as the program promotes a bitmap.
 *   Samples are 0..maxval, maxval 1..65535 (1..255 for 8-bit layouts).
 *   Two ways in: a whole image in memory (softrim_image_filter), or a
 *   filter object that rows are pushed into and pulled out of one at a time
 *   (softrim_new, softrim_push, softrim_pull, softrim_end), so that an image
 *   of any height needs memory for a few rows only.
 *
 * Limits
 *   width 1 .. SOFTRIM_MAX_WIDTH; height 2 or more (the 3x3 window needs a
 *   first and a last row; a one-row image is SOFTRIM_ERR_ONE_ROW); a row's
 *   bytes, and a whole image's for softrim_image_filter, must fit in size_t
 *   and ptrdiff_t (every size product is checked before anything is
 *   allocated: SOFTRIM_ERR_SIZE).
 *   The library may read up to SOFTRIM_ROW_SLACK bytes past the end of an
 *   input row, and does so only on rows pushed with SOFTRIM_ROW_SLACK_OK (or
 *   rows of its own); every other row is copied into a row of its own first.
 *   It never writes past the end of a row it is given. Rows of
 *   SOFTRIM_GRAY16 and SOFTRIM_RGB16 at an odd address are copied in (or
 *   built in a row of the library's and copied out); any other row may lie
 *   at any address.
 *
 * Cost
 *   Making a filter object plans and checks its vector kernels and tables
 *   against the definition: 130,000 to 280,000 instructions (about 270,000
 *   for 8-bit gray under the defaults, as bench/api_cost measures it), and
 *   softrim_image_filter makes one each call. Reuse an object for images of
 *   the same width, layout, maxval and settings (softrim_reset): a 16x16
 *   bitmap through a reused object costs about 3,600 instructions.
 *
 * Error contract
 *   Every call that can fail returns a softrim_status; softrim_strerror
 *   gives its text. Nothing is written to standard output or standard
 *   error, the process is never ended, and no C++ exception leaves the
 *   library. Running out of memory is SOFTRIM_ERR_NOMEM. A filter object
 *   whose call failed stays failed (each later call returns
 *   SOFTRIM_ERR_FAILED) until softrim_reset.
 *
 * Threads
 *   There is no global state. Distinct objects may be used at once on any
 *   threads; one object by one thread at a time. softrim_image_filter,
 *   softrim_settings_default, softrim_strerror, softrim_warning_text and
 *   softrim_version may be called from any thread at any time.
 *
 * Ownership
 *   The caller owns every buffer it passes; the library keeps a pointer to
 *   a pushed row only when it is pushed with SOFTRIM_ROW_KEPT (see
 *   softrim_push). A row handed out by softrim_pull is the library's and
 *   stays valid until the next call on the object. Colour texts are read
 *   while softrim_new or softrim_image_filter runs and not kept.
 *
 * ABI
 *   softrim_filter is opaque. softrim_settings carries its own size: fill
 *   it with softrim_settings_init (a macro that passes sizeof), and a newer
 *   library reads an older caller's settings with the defaults for the
 *   fields it lacks. Fields are only ever added at the end. The shared
 *   library's soname (libsoftrim.so.SOFTRIM_VERSION_MAJOR) changes only
 *   when a call or a field is removed or changes its meaning.
 */
#ifndef SOFTRIM_H
#define SOFTRIM_H

#include <stddef.h>
#include <stdint.h>

#define SOFTRIM_VERSION_MAJOR 1
#define SOFTRIM_VERSION_MINOR 1
#define SOFTRIM_VERSION_PATCH 0
#define SOFTRIM_VERSION_STRING "1.1.0"
/* The version as one number, major * 10000 + minor * 100 + patch. */
#define SOFTRIM_VERSION_NUMBER \
    (SOFTRIM_VERSION_MAJOR * 10000 + SOFTRIM_VERSION_MINOR * 100 + SOFTRIM_VERSION_PATCH)

#if defined(_WIN32) && defined(SOFTRIM_SHARED)
#if defined(SOFTRIM_BUILDING)
#define SOFTRIM_API __declspec(dllexport)
#else
#define SOFTRIM_API __declspec(dllimport)
#endif
#elif defined(__GNUC__)
#define SOFTRIM_API __attribute__((visibility("default")))
#else
#define SOFTRIM_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The widest image: a row's pixel count, including its 16-bit RGB bytes,
 * stays in 32-bit signed arithmetic. */
#define SOFTRIM_MAX_WIDTH 0x7fffffff
/* The bytes past an input row's end that the library may read. */
#define SOFTRIM_ROW_SLACK 64

/* What a call returns. Every status has a text (softrim_strerror). */
typedef enum softrim_status {
    SOFTRIM_OK = 0,
    SOFTRIM_ERR_NULL,          /* a pointer that must be given is null */
    SOFTRIM_ERR_SETTINGS,      /* the settings' size is not one this library knows */
    SOFTRIM_ERR_WEIGHT,        /* the weight is not strictly between 0 and 1 */
    SOFTRIM_ERR_COLOR_KIND,    /* a colour's kind is not DEFAULT, TEXT or SAMPLES */
    SOFTRIM_ERR_COLOR_TEXT,    /* a colour text that no notation matches */
    SOFTRIM_ERR_COLOR_SAMPLES, /* colour samples above the maxval, or unequal on gray */
    SOFTRIM_ERR_LAYOUT,        /* not a softrim_layout */
    SOFTRIM_ERR_WIDTH,         /* width below 1 or above SOFTRIM_MAX_WIDTH */
    SOFTRIM_ERR_HEIGHT,        /* height below 1 */
    SOFTRIM_ERR_ONE_ROW,       /* an image of one row: there is no window */
    SOFTRIM_ERR_MAXVAL,        /* maxval 0, above 65535, or above 255 for 8 bits */
    SOFTRIM_ERR_STRIDE,        /* a row stride shorter than a row */
    SOFTRIM_ERR_SIZE,          /* a size product does not fit the address space */
    SOFTRIM_ERR_SAMPLE,        /* an input sample above the maxval */
    SOFTRIM_ERR_NOMEM,         /* the memory could not be had */
    SOFTRIM_ERR_ORDER,         /* a call out of order: a row pushed after the
                                  end or past the height, the end before two rows */
    SOFTRIM_ERR_FAILED,        /* an earlier call on this object failed; reset it */
    SOFTRIM_ERR_ROWS           /* rows pushed or pulled at once: below 1, or pushed
                                  above softrim_block_rows */
} softrim_status;

/* The text of a status, without a newline: "a pointer that must be given is
 * null". Never null; an unknown value gives "unknown status". */
SOFTRIM_API const char* softrim_strerror(softrim_status status);

/* The layout of a row's samples. */
typedef enum softrim_layout {
    SOFTRIM_GRAY8 = 1,    /* one byte a pixel */
    SOFTRIM_RGB8 = 2,     /* three bytes a pixel: red, green, blue */
    SOFTRIM_GRAY16 = 3,   /* one uint16_t a pixel, in the machine's order */
    SOFTRIM_RGB16 = 4,    /* three uint16_t a pixel, in the machine's order */
    SOFTRIM_GRAY16BE = 5, /* two bytes a pixel, most significant first */
    SOFTRIM_RGB16BE = 6,  /* six bytes a pixel, each sample most significant first */
    SOFTRIM_BITS = 7      /* 8 pixels a byte, first pixel in the top bit, 1 black;
                             the output is SOFTRIM_GRAY8 at maxval 255 */
} softrim_layout;

/* A boundary colour: the default, a text, or samples. */
typedef enum softrim_color_kind {
    /* Foreground: white (the maxval); background: black (0). */
    SOFTRIM_COLOR_DEFAULT = 0,
    /* `text` in the program's notations (CSS names, #rrggbb, rgb(R, G, B),
     * rgb:R/G/B, rgbi:..., gray(N) ...), parsed on 0..255 and scaled to the
     * maxval when `scale` is set. A foreground text that names black, as
     * typed and before scaling, is the default (white), as the program has
     * it (SOFTRIM_WARN_FG_BLACK); one that `scale` rounds to black is
     * black. On a gray layout only its red counts (SOFTRIM_WARN_*_RED_ONLY
     * when the three differ). */
    SOFTRIM_COLOR_TEXT = 1,
    /* `samples`, values at the image's working maxval (255 for
     * SOFTRIM_BITS): literal, black included, never scaled. On a gray
     * layout `samples[0]` is the gray; samples[1] and samples[2] are then
     * both 0 or both equal to it (else SOFTRIM_ERR_COLOR_SAMPLES). */
    SOFTRIM_COLOR_SAMPLES = 2
} softrim_color_kind;

typedef struct softrim_color {
    softrim_color_kind kind;
    const char* text;    /* SOFTRIM_COLOR_TEXT: a NUL-terminated text */
    uint32_t samples[3]; /* SOFTRIM_COLOR_SAMPLES: red, green, blue (gray: [0]) */
} softrim_color;

/* The settings, with the program's defaults from softrim_settings_init. */
typedef struct softrim_settings {
    size_t size;      /* sizeof(softrim_settings) as the caller was built */
    double weight;    /* the pixel's own weight, 0 < weight < 1; default 1/3 */
    int bonly;        /* never change a pixel of the foreground colour */
    int fonly;        /* never change a pixel of the background colour */
    int balias;       /* also blend on a corner of the background alone */
    int falias;       /* also blend on a corner of the foreground alone */
    int scale;        /* colour texts scaled from 0..255 to the maxval */
    softrim_color fg; /* default: white */
    softrim_color bg; /* default: black */
    int count;        /* a filter object counts pixels (softrim_counts_get) */
} softrim_settings;

/* Fills `settings` (of `size` bytes) with the defaults. Use the macro. */
SOFTRIM_API void softrim_settings_default(softrim_settings* settings, size_t size);
#define softrim_settings_init(settings) \
    softrim_settings_default((settings), sizeof(softrim_settings))

/* What the set-up found that keeps the filter from doing what was likely
 * meant, a bit each; softrim_warning_text gives a neutral text of each. */
typedef enum softrim_warning {
    SOFTRIM_WARN_PROMOTED = 1u << 0,    /* a bitmap became 8-bit gray at maxval 255 */
    SOFTRIM_WARN_FG_BLACK = 1u << 1,    /* the foreground text named black: white is used */
    SOFTRIM_WARN_FG_RED_ONLY = 1u << 2, /* gray image, foreground components differ */
    SOFTRIM_WARN_BG_RED_ONLY = 1u << 3, /* gray image, background components differ */
    SOFTRIM_WARN_SAME_COLORS = 1u << 4, /* the foreground and background are one colour */
    SOFTRIM_WARN_UNSCALED = 1u << 5,    /* maxval not 255, colour texts not scaled */
    SOFTRIM_WARN_MAXVAL_ONE = 1u << 6   /* maxval 1: no shade can be written */
} softrim_warning;

/* The text of one warning bit; "unknown warning" for anything else. */
SOFTRIM_API const char* softrim_warning_text(unsigned warning);

/* Pixel counts over an image, for settings with `count` (or a
 * softrim_image_filter given a counts pointer): input pixels of the
 * foreground colour, of the background colour (both when the two are one
 * colour), and interior pixels the filter blended (decided to blend, even
 * where the value stayed). */
typedef struct softrim_counts {
    uint64_t pixels, foreground, background, blended;
    /* Under bonly or fonly: the pixels they kept, which the filter without
     * them would have blended. */
    uint64_t kept;
} softrim_counts;

/* ---------------------------------------------------------------------- */
/* A whole image in memory. */

typedef struct softrim_image {
    int width, height;
    softrim_layout layout;
    uint32_t maxval;  /* ignored for SOFTRIM_BITS (1) */
    ptrdiff_t stride; /* bytes from a row to the next, at least a row */
    void* data;       /* the first row */
} softrim_image;

/* Filters `in` into `out`, which the caller allocates: the same width and
 * height, out->layout SOFTRIM_GRAY8 and maxval 255 for SOFTRIM_BITS, else
 * in's layout and maxval (out->layout and out->maxval are set by the call;
 * out->stride must be at least a row of that layout). The two must not
 * overlap (SOFTRIM_ERR_ORDER when they do). `counts` and `warnings` may
 * be null; given, they are filled. */
SOFTRIM_API softrim_status softrim_image_filter(const softrim_image* in, softrim_image* out,
                                                const softrim_settings* settings,
                                                softrim_counts* counts, unsigned* warnings);

/* ---------------------------------------------------------------------- */
/* Streaming: a filter object. */

typedef struct softrim_filter softrim_filter;

/* Makes `*filter` for images `width` pixels wide of `layout` and `maxval`
 * (ignored for SOFTRIM_BITS) under `settings` (null: the defaults). On a
 * failure `*filter` is null. Freed with softrim_free. */
SOFTRIM_API softrim_status softrim_new(softrim_filter** filter, int width, softrim_layout layout,
                                       uint32_t maxval, const softrim_settings* settings);
SOFTRIM_API void softrim_free(softrim_filter* filter);

/* The output's layout and maxval, the working colours (at the maxval; gray
 * layouts give the gray three times) and the set-up warnings of
 * softrim_warning. Any pointer may be null. */
SOFTRIM_API softrim_status softrim_describe(const softrim_filter* filter,
                                            softrim_layout* out_layout, uint32_t* out_maxval,
                                            uint32_t fg[3], uint32_t bg[3], unsigned* warnings);

/* softrim_push flags. */
/* The row stays where it is, unchanged, until two more rows have been
 * pushed and pulled (or the image's end pulled): the object keeps a pointer
 * to it and copies nothing. */
#define SOFTRIM_ROW_KEPT 1
/* SOFTRIM_ROW_SLACK bytes past the row's end may be read. */
#define SOFTRIM_ROW_SLACK_OK 2
/* softrim_push_rows: the rows lie one after another (`stride` a row's
 * bytes), and the rows pushed before them (the last two, or row 0 alone)
 * lie just before the first, unchanged, as a reader that hands out rows
 * where they lie in its buffer gives them. With SOFTRIM_ROW_KEPT and
 * SOFTRIM_ROW_SLACK_OK a block is then filtered where it lies, copied
 * nowhere. */
#define SOFTRIM_ROWS_FOLLOW 4
/* On a SOFTRIM_BITS object: the row is given unpacked, as its output is
 * (SOFTRIM_GRAY8 at maxval 255, one byte a pixel), not packed. The rows of
 * one image are all packed or all unpacked (else SOFTRIM_ERR_ORDER), except
 * that packed rows may follow unpacked ones. */
#define SOFTRIM_ROW_BYTES 8

/* Gives the object the image's next row. Row 0 and 1 come out as soon as
 * row 1 and 2 are pushed (the window's one-row delay): pull after each
 * push. Pushing a row while one is waiting to be pulled is
 * SOFTRIM_ERR_ORDER. */
SOFTRIM_API softrim_status softrim_push(softrim_filter* filter, const void* row, int flags);

/* The next output row, or *row null when none is ready yet (after the first
 * push) and after the last. The row is the object's, valid until the next
 * call on it. */
SOFTRIM_API softrim_status softrim_pull(softrim_filter* filter, const void** row);

/* How many rows the object filters at once: narrow rows are filtered a
 * block at a time (about 64 KiB of samples), wide or counted ones one by
 * one (1). softrim_push_rows takes up to that many rows in one call. */
SOFTRIM_API int softrim_block_rows(const softrim_filter* filter);

/* Pushes rows `rows`, `rows` + `stride`, ... (n of them, 1 <= n <=
 * softrim_block_rows) as softrim_push pushes each; `flags` as softrim_push's
 * and SOFTRIM_ROWS_FOLLOW. All the rows ready after it are to be pulled
 * before the next push. */
SOFTRIM_API softrim_status softrim_push_rows(softrim_filter* filter, const void* rows, int n,
                                             ptrdiff_t stride, int flags);

/* Up to `n` ready output rows built in the caller's memory, `out`, `out` +
 * `stride`, ... (each a whole row of the output layout; nothing is written
 * past a row's end); `*got` says how many (0 when none is ready). The
 * quickest way out: rows a block long, stride a row's bytes, are built in
 * one pass. */
SOFTRIM_API softrim_status softrim_pull_into(softrim_filter* filter, void* out, int n,
                                             ptrdiff_t stride, int* got);

/* The image ends: after at least two rows, the last row is then ready to be
 * pulled; after one, SOFTRIM_ERR_ONE_ROW. */
SOFTRIM_API softrim_status softrim_end(softrim_filter* filter);

/* Ready for the next image of the same kind, the counts at zero; also
 * clears a failure. */
SOFTRIM_API softrim_status softrim_reset(softrim_filter* filter);

/* The counts since the image started; for an object made with `count`. */
SOFTRIM_API softrim_status softrim_counts_get(const softrim_filter* filter, softrim_counts* counts);

/* ---------------------------------------------------------------------- */

/* The library's version, "1.1.0": SOFTRIM_VERSION_STRING as it was built. */
SOFTRIM_API const char* softrim_version(void);

#ifdef __cplusplus
}
#endif

#endif /* SOFTRIM_H */
