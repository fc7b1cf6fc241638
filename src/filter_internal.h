// filter_internal.h - the row filter's insides, shared by the plan, the
// kernels and the counting (and the tests, which force the kernels and
// read the plan's checks). filter.h has the words.
#pragma once

#include <bit>
#include <cstdlib>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "definition.h"
#include "filter.h"

// A two-byte sample as a row in the file's order holds it: its two bytes,
// the most significant first, on any machine; the row filter's sample type
// for such rows (uint8_t and uint16_t, in the machine's order, are the
// others). Aligned as bytes: a row read in place may start at an odd
// address.
struct sample_be16 {
    uint8_t high, low;
};

// The value of a sample, and a sample of a value (that fits the type).
inline uint32_t value_of(uint8_t s) { return s; }
inline uint32_t value_of(uint16_t s) { return s; }
inline uint32_t value_of(sample_be16 s) { return uint32_t{s.high} << 8 | s.low; }
template <typename S>
inline S sample_of(uint32_t v) {
    if constexpr (std::is_same_v<S, sample_be16>)
        return sample_be16{static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
    else return static_cast<S>(v);
}
// A sample's bits as they lie in a row, read as one integer of its width
// (for uint8_t and uint16_t its value), and the sample of such bits.
template <typename S>
inline uint32_t bits_of(S s) {
    if constexpr (sizeof(S) == 1) {
        return s;
    } else {
        uint16_t v = 0;
        std::memcpy(&v, &s, sizeof v);
        return v;
    }
}
template <typename S>
inline S sample_of_bits(uint16_t bits) {
    if constexpr (std::is_same_v<S, sample_be16>) {
        S s;
        std::memcpy(&s, &bits, sizeof s);
        return s;
    } else {
        return static_cast<S>(bits);
    }
}

// The largest value a sample of the type holds.
template <typename S>
constexpr uint32_t sample_top() {
    return sizeof(S) == 1 ? 255u : 65535u;
}

// The blend of pixel x of compact rows, as blend_at makes it: for samples
// in the file's order, each component's nine values gathered in row-major
// order and blended by blend_nine as blend_at blends them, the result
// stored in the file's order.
template <typename S, int CH>
inline void blend_samples_at(const S* prev, const S* cur, const S* next, ptrdiff_t x,
                             const blend_weights& weights, S* out) {
    if constexpr (std::is_same_v<S, sample_be16>) {
        const S* const rows[3] = {prev, cur, next};
        for (ptrdiff_t c = 0; c < CH; ++c) {
            uint16_t nine[9];
            for (int i = 0; i < 9; ++i)
                // NOLINTNEXTLINE(bugprone-integer-division): i / 3 is a row's index, meant whole
                nine[i] = static_cast<uint16_t>(value_of(rows[i / 3][(x - 1 + i % 3) * CH + c]));
            const uint16_t* const hood[3] = {nine, nine + 3, nine + 6};
            out[x * CH + c] = sample_of<S>(blend_nine<uint16_t>(hood, 0, 1, weights));
        }
    } else {
        blend_at<S, CH>(prev, cur, next, x, weights, out);
    }
}

// The kernel sets, from the scalar loop to the widest vectors.
constexpr int KERNELS_SCALAR = 0, KERNELS_SSE2 = 1, KERNELS_AVX2 = 2;

// The checks that failed when a plan was made; what failed is not used.
constexpr int CHECK_TABLE = 1;        // the two-colour table against blend_pixel
constexpr int CHECK_PICKS = 2;        // a vector kernel's picking rule against decide_blend
constexpr int CHECK_PAIR_PICKS = 4;   // the pair kernel's picking rule against decide_blend
constexpr int CHECK_EMPTY_ROWS = 8;   // the rule of rows left as they are against decide_blend
constexpr int CHECK_PURE_PICKS = 16;  // the rule of the pair kernel under pure rows, likewise
constexpr int CHECK_BIT_PICKS = 32;   // the rule of packed bitmap rows, likewise

// A call's three rows, as bits of a row set: the row above, the current
// row and the row below. After the call they are moved down by one
// (advance_facts): its current and next rows are the next call's above and
// current ones.
constexpr unsigned ROW_ABOVE = 1, ROW_CUR = 2, ROW_BELOW = 4;

// Whether the middle row is left as it is when the rows in `empty` hold no
// pixel of either colour: a pixel blends only at a corner, where (up or
// down) and (left or right) are of a colour, so not when the row's own
// pixels are of neither colour, nor when the rows above and below are not.
// Checked against decide_blend when the plan is made (empty_rule_agrees).
inline bool copies_when_empty(unsigned empty) {
    return (empty & ROW_CUR) || (empty & (ROW_ABOVE | ROW_BELOW)) == (ROW_ABOVE | ROW_BELOW);
}

// Whether the options leave the decision as the defaults have it: a pixel
// blends only on a corner of both colours, and either colour may change.
// The pair kernel and packed bitmap rows are written for that decision.
inline bool defaults_decision(const run_options& o) {
    return !o.balias && !o.falias && !o.bonly && !o.fonly;
}

// A row's layout: its sample type and samples a pixel. Two-byte samples
// are in the machine's order, or in the file's (sample_be16).
enum class row_layout { GRAY8, RGB8, GRAY16, RGB16, GRAY16_FILE, RGB16_FILE };

// The layout of rows of `channels` samples a pixel, of `sample_bytes`
// bytes, in the file's order or not.
inline row_layout layout_of(int channels, int sample_bytes, bool file_order) {
    if (sample_bytes == 1) return channels == 1 ? row_layout::GRAY8 : row_layout::RGB8;
    if (file_order) return channels == 1 ? row_layout::GRAY16_FILE : row_layout::RGB16_FILE;
    return channels == 1 ? row_layout::GRAY16 : row_layout::RGB16;
}

// Calls f.template operator()<S, CH>() for the layout's sample type and
// samples a pixel, and returns what it returns: the one place where a
// layout becomes a type. A value that is not a layout stops the process.
template <typename F>
decltype(auto) with_layout(row_layout layout, F&& f) {
    switch (layout) {
    case row_layout::GRAY8: return f.template operator()<uint8_t, 1>();
    case row_layout::RGB8: return f.template operator()<uint8_t, 3>();
    case row_layout::GRAY16: return f.template operator()<uint16_t, 1>();
    case row_layout::RGB16: return f.template operator()<uint16_t, 3>();
    case row_layout::GRAY16_FILE: return f.template operator()<sample_be16, 1>();
    case row_layout::RGB16_FILE: return f.template operator()<sample_be16, 3>();
    }
    std::abort();  // not a layout: memory was overwritten
}

struct row_plan;
struct scan_rows;

using scan_fn = void (*)(scan_rows&);
// Keys for `cols` pixels of a row.
using keys_fn = void (*)(const void* row, ptrdiff_t cols, const row_plan& plan, uint8_t* keys);
// The keys of `row` as keys_fn makes them, with the `cols` pixels at `from`
// copied to `to` in the same pass over the columns.
using keys_copy_fn = void (*)(const void* row, ptrdiff_t cols, const row_plan& plan, uint8_t* keys,
                              const void* from, void* to);
// Adds the foreground and background keys among `n` keys to *fg and *bg.
using count_fn = void (*)(const uint8_t* keys, ptrdiff_t n, const row_plan& plan, uint64_t* fg,
                          uint64_t* bg);
// A kernel's picking rule run over three key rows as its scan runs it:
// picked[x] is 1 where it would blend pixel x, 0 elsewhere (1 <= x <= cols - 2).
using picks_fn = void (*)(const row_plan& plan, const uint8_t* kp, const uint8_t* kc,
                          const uint8_t* kn, ptrdiff_t cols, uint8_t* picked);
// Whether any of `n` keys is the foreground's or the background's; stops
// at the first that is.
using holds_fn = bool (*)(const uint8_t* keys, ptrdiff_t n, const row_plan& plan);
// Whether any of a row's `cols` pixels is of either colour, from its
// samples; stops at the first that is. The pixels looked at before it are
// copied to `out`: the whole row when none is.
using search_copy_fn = bool (*)(const void* row, ptrdiff_t cols, const row_plan& plan, void* out);

// A kernel's scans: without counting and with it, and the same on rows
// whose upper two are pure and whose steps mostly pick (the scans of the
// two calls before set next_pure); only the pair kernel has its own for
// those, the others' are plain and counting again.
struct scan_set {
    scan_fn plain, counting, pure, pure_counting;
};

// The scan of a set for rows below pure rows or not, counting or not.
inline scan_fn scan_of(const scan_set& s, bool below_pure, bool counting) {
    if (below_pure) return counting ? s.pure_counting : s.pure;
    return counting ? s.counting : s.plain;
}

// Everything the row filter needs, fixed when it is made.
struct row_plan {
    blend_weights weights;
    working_values work;
    run_options options;
    row_layout layout;
    int defaults;            // defaults_decision(options)
    int channels;            // samples a pixel: 1 or 3
    int sample_bytes;        // 1 or 2
    int file_order;          // two-byte samples in the file's order (sample_be16)
    int keys_are_samples;    // one-byte gray rows whose two colours fit a byte
    uint8_t key_bg, key_fg;  // the key of a background and of a foreground pixel
    // The table: table[p] is the blend of the two-colour neighbourhood whose
    // pattern is p (bit i set when pixel i, row-major, is foreground), each
    // sample's bits as a row holds them (bits_of: the value, or for rows in
    // the file's order its two bytes as they lie), so that an entry is
    // stored as it is.
    // Checked against blend_pixel when it is made, and not used (use_table
    // 0, CHECK_TABLE) if any entry disagreed.
    int use_table;
    uint16_t table[512][3];
    // On one-byte gray rows the blend often depends only on whether the
    // centre is foreground and on how many of the four pixels before it
    // (row-major) and of the four after it are: by_count[centre][5 * before
    // + after] is then table[p] for every pattern p, checked entry by entry,
    // and use_by_count is 1.
    int use_by_count;
    alignas(32) uint8_t by_count[2][32];
    // Pairs: a picked pixel's blend then often depends only on whether the
    // centre is the larger of the two colours and on how many of the four
    // diagonal neighbours are: pair_blend[2 * diagonals + centre] is table[p]
    // for every such pattern p, checked entry by entry; with the pair
    // kernel's picking rule checked too, use_pair_scan is 1.
    int use_pair_scan;
    alignas(16) uint8_t pair_blend[16];
    int kernels;        // the set in use
    int checks_failed;  // CHECK_* bits
    scan_set scans;
    keys_fn keys;
    // The next row's keys made while the current row is copied to the
    // output, for layouts where one pass beats two; null where it does not.
    keys_copy_fn keys_copy;
    count_fn count;
    // Rows left as they are by copies_when_empty, when its check passed.
    int skip_empty_rows;
    holds_fn holds;
    // Finds a row of neither colour in its pass copying it to the output,
    // for the layouts that compare samples as they lie; null for the others,
    // which find it on the row's keys.
    search_copy_fn search_copy;
    // A raw bitmap's rows filtered packed (bitmap_rows.cpp, filter_bit_row),
    // when the colours are its 0 and 255, the defaults' decision holds and
    // the rule's check passed; `unpack` the kernel set's unpacking of
    // `bytes` bytes of bits to 0 (bit 1) and `white` (bit 0).
    int bit_rows;
    // pair_blend's entries, then at 10 and 11 the samples of a pixel left
    // as it is, black and white: the vector blend of packed rows looks up
    // every pixel of a word, picked or not.
    alignas(16) uint8_t bit_blend[16];
    void (*unpack)(const unsigned char* bits, size_t bytes, unsigned char white,
                   unsigned char* out);
};

// The plan for these working values and options, on the kernels of the
// widest set this processor runs, or of `kernels` (a KERNELS_* set, -1 for
// the widest) when the processor runs it.
row_plan make_row_plan(const working_values& work, const run_options& options, int kernels = -1);
const row_plan& row_filter_plan(const row_filter* filter);

// The kernel sets this processor runs (bit 1 << KERNELS_*).
int kernels_available();

// Rows shorter than this (in bytes) have their edge pixels copied back
// through a mask after a block's scan. The mask's pass costs the same for
// every byte, the copies for each row: on 16-byte rows the two took the
// same time, on 33-byte rows the copies a sixth less.
constexpr size_t EDGE_MASK_ROW = 32;

// One call's rows.
struct scan_rows {
    const row_plan* plan;
    const void* prev;
    const void* cur;
    const void* next;
    const uint8_t* key_prev;  // the keys of the three rows
    const uint8_t* key_cur;
    const uint8_t* key_next;
    void* out;
    ptrdiff_t cols;
    uint64_t blended;
    // Set by a scan that counts the next row's colours as it goes (the
    // pair scans, when they have whole steps).
    int next_counted;
    uint64_t next_fg, next_bg;
    // Set by a pair scan when it found every pixel of the next row to be of
    // the two colours and most of its steps picked: the next call may take
    // the pure scans once the row after is found so too.
    int next_pure;
};

// The kernels of each set (kernels_base.cpp, kernels_avx2.cpp,
// kernels_pairs_avx2.cpp) and their picking rules; each use_* sets the
// plan's scan, keys and count.
void use_scalar_kernels(row_plan* plan);
void use_sse2_kernels(row_plan* plan);
void use_avx2_kernels(row_plan* plan);
void use_pair_kernels(row_plan* plan);
void sse2_picks(const row_plan&, const uint8_t*, const uint8_t*, const uint8_t*, ptrdiff_t,
                uint8_t*);
void avx2_picks(const row_plan&, const uint8_t*, const uint8_t*, const uint8_t*, ptrdiff_t,
                uint8_t*);
void pair_picks(const row_plan&, const uint8_t*, const uint8_t*, const uint8_t*, ptrdiff_t,
                uint8_t*);
// The pair kernel's scan of rows of 0 and 255 under two pure rows, as
// plan.scans.pure, and its picking rule, which holds only where the rows
// above and at the pixels are pure.
void use_pure_pair_kernel(row_plan* plan);
void pure_pair_picks(const row_plan&, const uint8_t*, const uint8_t*, const uint8_t*, ptrdiff_t,
                     uint8_t*);
// Whether a picking rule gives the decision's picks for every class of a
// pixel and its four direct neighbours under the plan's keys and options;
// `by_size`: with other keys below, between and above the two colours.
bool picks_agree(const row_plan& plan, picks_fn picks, bool by_size);
// The same for a rule that holds under pure rows: the centre, up, left and
// right pixels of either colour, down of any key.
bool pure_picks_agree(const row_plan& plan, picks_fn picks);
// The pair table (pair_blend) from the table; false when two patterns of
// an entry disagree.
bool make_pair_table(row_plan* plan);
// Packed bitmap rows (bitmap_rows.cpp): whether the plan takes them
// (bit_rows, unpack), set once the kernels are chosen; a picking rule over
// three packed rows of `cols` pixels, as filter_bit_row runs it, with
// picked[x] as picks_fn's; and the check of such a rule against the
// decision for every colour of a pixel and its four direct neighbours.
void choose_bit_rows(row_plan* plan);
using bit_picks_fn = void (*)(const row_plan& plan, const uint8_t* prev, const uint8_t* cur,
                              const uint8_t* next, ptrdiff_t cols, uint8_t* picked);
void bit_row_picks(const row_plan& plan, const uint8_t* prev, const uint8_t* cur,
                   const uint8_t* next, ptrdiff_t cols, uint8_t* picked);
bool bit_picks_agree(const row_plan& plan, bit_picks_fn picks);
// The scalar key makers, for the layouts the vector ones leave (and their tails).
keys_fn scalar_keys(const row_plan& plan);
// The key counters of each set (counting.cpp).
count_fn count_keys_for(int kernels);
// The finders of either colour's key of each set (counting.cpp).
holds_fn holds_colour_for(int kernels);
// The finder of either colour among the samples for the plan's layout and
// kernel set, or null (row_search.cpp).
search_copy_fn search_copy_for(const row_plan& plan);
// Whether a rule of rows left as they are (copies_when_empty) leaves only
// rows that decide_blend leaves under `options`, for every class of a pixel
// and its four direct neighbours.
bool empty_rule_agrees(const run_options& options, bool (*copies)(unsigned empty));

// The class of a key.
inline unsigned class_of_key(const row_plan& p, uint8_t key) {
    return (key == p.key_bg ? CLASS_BACKGROUND : 0u) | (key == p.key_fg ? CLASS_FOREGROUND : 0u);
}

// The decision at column x of three key rows.
inline bool decide_at(const row_plan& p, const uint8_t* kp, const uint8_t* kc, const uint8_t* kn,
                      ptrdiff_t x) {
    return decide_blend(class_of_key(p, kc[x]), class_of_key(p, kp[x]), class_of_key(p, kn[x]),
                        class_of_key(p, kc[x - 1]), class_of_key(p, kc[x + 1]), p.options);
}

// The vector steps over a row: `width` pixels x .. x + width - 1 a step,
// loads reaching x - 1 .. x + width, so a step fits when x + width + 1 <=
// cols. The last step is moved back to end at the last interior pixel; it
// then overlaps the one before, whose pixels it makes again as they were.
// Returns the next step's x, or cols when the row is done.
inline ptrdiff_t next_step(ptrdiff_t x, ptrdiff_t cols, ptrdiff_t width) {
    const ptrdiff_t last = cols - width - 1;
    if (x + width <= last) return x + width;
    return x < last ? last : cols;
}

// The picked pixels of a step from column x that no earlier step counted:
// those at counted_to and after.
inline uint32_t not_yet_counted(uint32_t picked, ptrdiff_t x, ptrdiff_t counted_to) {
    return x < counted_to ? picked & (~0u << (counted_to - x)) : picked;
}

// The pixels from column x to the last interior one, one at a time, by the
// decision itself; with `copy`, the row's samples are copied there too
// (rows that are their own keys), and the last pixel.
template <typename S, int CH, bool Count>
void scan_by_decision(scan_rows& r, ptrdiff_t x, bool copy) {
    const row_plan& p = *r.plan;
    const uint8_t *kp = r.key_prev, *kc = r.key_cur, *kn = r.key_next;
    const S* cur = static_cast<const S*>(r.cur);
    S* out = static_cast<S*>(r.out);
    if (copy)
        std::memcpy(out + x * CH, cur + x * CH, static_cast<size_t>(r.cols - x) * CH * sizeof(S));
    for (; x < r.cols - 1; ++x) {
        if (!decide_at(p, kp, kc, kn, x)) continue;
        if (Count) ++r.blended;
        blend_samples_at<S, CH>(static_cast<const S*>(r.prev), cur, static_cast<const S*>(r.next),
                                x, p.weights, out);
    }
}

// Blends the pixels x + i for the set bits i of `picked`. Where the
// neighbourhood is two-colour (bit i of `two_colour`), the blend is the
// table's entry for its pattern of foreground pixels, given as bits 0 .. 7
// in low[i] and bit 8 in high[i].
template <typename S, int CH>
void blend_picked_patterns(const scan_rows& r, ptrdiff_t x, uint32_t picked, uint32_t two_colour,
                           const uint8_t* low, const uint8_t* high) {
    const row_plan& p = *r.plan;
    S* out = static_cast<S*>(r.out) + x * CH;
    if (!p.use_table) two_colour = 0;
    for (uint32_t m = picked & two_colour; m; m &= m - 1) {
        const int i = std::countr_zero(m);
        const uint16_t* entry = p.table[low[i] | high[i] << 8];
        for (int c = 0; c < CH; ++c) out[i * CH + c] = sample_of_bits<S>(entry[c]);
    }
    for (uint32_t m = picked & ~two_colour; m; m &= m - 1)
        blend_samples_at<S, CH>(static_cast<const S*>(r.prev), static_cast<const S*>(r.cur),
                                static_cast<const S*>(r.next), x + std::countr_zero(m), p.weights,
                                static_cast<S*>(r.out));
}

// The pixels a step's picking rule chose (bit i for pixel x + i) written
// out as bytes, for the checks.
inline void note_picks(uint8_t* picked, ptrdiff_t x, uint32_t bits, int width) {
    for (int i = 0; i < width; ++i) picked[x + i] = static_cast<uint8_t>((bits >> i) & 1);
}

// What the calls found of their rows, as row sets (ROW_*): which hold no
// pixel of either colour (`empty`), which were looked at for that
// (`looked`: a row is looked at only when the decision needs it), which
// have their keys made (`keyed`: every row, when counting), which a pair
// scan found pure (`pure`, from next_pure), and which are left to be
// counted by the call after (`uncounted`, by the pair kernel's counting).
struct row_facts {
    unsigned empty = 0, looked = 0, keyed = 0, pure = 0, uncounted = 0;
};

// The facts of the last call as the next call has them, the one place
// they move: each row a row further up.
inline row_facts advance_facts(const row_facts& f) {
    return row_facts{f.empty >> 1, f.looked >> 1, f.keyed >> 1, f.pure >> 1, f.uncounted >> 1};
}

// What the row filter knows of the image it is in. start_image makes it
// afresh: every member starts as given here (all zero, so that a new
// image's state is a few stores).
struct image_state {
    pixel_counts counts{};
    bool counting = false;
    // Whether the last call's rows are known: its current and next rows are
    // this call's previous and current ones, with their keys in
    // keys[key_cur] and keys[key_next] (set by the image's first call), and
    // their facts.
    bool continues = false;
    // Whether the last call was filter_bit_row's, whose next row is the
    // next one's current row.
    bool bits_continue = false;
    // Without counting: what the calls found so far (row_filter_outcome).
    image_outcome seen{};
    uint8_t key_cur = 0, key_next = 0;
    row_facts facts;
    // The last filter_row call's next row, for what is left to be found
    // in it at the end (the image's last row); null when nothing is.
    const void* last_next = nullptr;
};

// Whether `seen` holds all there is to find, so that the calls look for
// nothing more.
inline bool outcome_settled(const image_outcome& seen) {
    return seen.foreground && seen.background && seen.blended;
}

// What a blend says of the colours: a pixel blends only on a corner of the
// background colour (with -balias) or of the foreground colour (with
// -falias) or of both, so without -balias the foreground occurs and
// without -falias the background does.
inline void note_blend(image_outcome& seen, const run_options& o) {
    seen.blended = true;
    seen.foreground = seen.foreground || !o.balias;
    seen.background = seen.background || !o.falias;
}

// The row filter: its plan, its key rows, and what it knows of the image
// it is in.
struct row_filter {
    row_plan plan;
    // What the plan was made for (row_filter_fits).
    filter_basis basis;
    ptrdiff_t cols;
    uint8_t* keys[3];  // rows of `cols` bytes for the keys, unless keys_are_samples
    // Keys of a block's rows and the rows above and below it, when the
    // filter takes blocks and its rows are not their own keys.
    uint8_t* block_keys;
    int block_rows;  // see block_rows(), fixed when the filter is made
    // For rows of fewer than EDGE_MASK_ROW bytes: 0xff at each byte of a
    // first or last pixel of the block's rows, 0 elsewhere; the edges are
    // copied back through it a vector at a time, not a row at a time.
    uint8_t* edge_mask;
    image_state image;
    // Counting under -bonly or -fonly: the filter of the same rows without
    // them, which counts what they keep, and the row it builds, made when
    // the first image is counted.
    row_filter* unkept;
    void* unkept_out;
    // As make_row_filter was asked, for the filter of the same rows above:
    // the kernel set, and how many more key rows it may allocate.
    int kernels_asked;
    int key_rows_allowed;
};

// The colours of `n` pixels of a row, or of rows one after another, in the
// filter's layout: how many are of the foreground colour and how many of
// the background colour, added to *fg and *bg.
void count_colours(const row_plan& plan, const void* row, ptrdiff_t n, uint64_t* fg, uint64_t* bg);
// Notes in `seen` which colours `n` keys hold.
void note_colours(const row_plan& plan, const uint8_t* keys, ptrdiff_t n, image_outcome& seen);

// Counting (counting.cpp): the pixels and the colours of `n` keys, added to
// the filter's counts; returns how many pixels were of either colour.
uint64_t count_keys(row_filter* f, const uint8_t* keys, ptrdiff_t n);
// The counting row filter under the pair kernel: the scans of the run
// without counting, which count the pixels they blend, and the next row's
// colours counted on their own.
// The call's facts are `k`, as advance_facts made them (nothing known on
// the image's first call, `continues` false); it sets what it finds.
void count_pairs_row(row_filter* f, scan_rows& r, row_facts& k, bool continues);
