// row_filter.cpp - the row filter: made once for a run's width and
// settings, with its own key rows; told when an image starts, it then sees
// the image's rows one further down each call, so that the keys and counts
// of two of the three rows carry over from the call before.
#include <algorithm>
#include <bit>
#include <cstdlib>
#include <new>

#include "filter_internal.h"
#include "imageio/simd.h"

namespace {

void* alloc_key_row(row_filter* f, ptrdiff_t cols) {
    if (f->key_rows_allowed == 0) return nullptr;
    if (f->key_rows_allowed > 0) --f->key_rows_allowed;
    // Room past the end for the vector loads, as rows have.
    return std::malloc(static_cast<size_t>(cols) + 64);
}

// Whether a row's keys hold either colour: on line art the first key
// mostly says so without a call.
inline bool holds_colour(const row_plan& plan, const uint8_t* keys, ptrdiff_t cols) {
    return keys[0] == plan.key_fg || keys[0] == plan.key_bg || plan.holds(keys, cols, plan);
}

}  // namespace

row_filter* make_row_filter(const working_values& work, const run_options& options, int cols,
                            int kernels, int key_rows_allowed) {
    // Aligned as the plan's tables, which are loaded as vectors.
    row_filter* f = new (std::nothrow) row_filter{};
    if (!f) return nullptr;
    f->kernels_asked = kernels;
    f->key_rows_allowed = key_rows_allowed;
    f->plan = make_row_plan(work, options, kernels);
    f->basis = basis_of(work, options, cols);
    f->cols = cols;  // the key rows stay null, as made, for rows that are their own keys
    const int pixel_bytes = f->plan.channels * f->plan.sample_bytes;
    if (cols < BLOCK_COLS_LIMIT) f->block_rows = std::max(1, BLOCK_BYTES / (cols * pixel_bytes));
    const size_t row_bytes = static_cast<size_t>(cols) * static_cast<size_t>(pixel_bytes);
    if (f->block_rows && row_bytes < EDGE_MASK_ROW) {
        const size_t bytes = row_bytes * static_cast<size_t>(f->block_rows);
        if (!(f->edge_mask = static_cast<uint8_t*>(std::malloc(bytes + 64)))) {
            free_row_filter(f);
            return nullptr;
        }
        // One row's mask, then copies of the rows made so far.
        const size_t last = row_bytes - static_cast<size_t>(pixel_bytes);
        for (size_t i = 0; i < row_bytes; ++i)
            f->edge_mask[i] = i < static_cast<size_t>(pixel_bytes) || i >= last ? 0xff : 0;
        for (size_t made = row_bytes; made < bytes; made *= 2)
            std::memcpy(f->edge_mask + made, f->edge_mask, std::min(made, bytes - made));
    }
    if (!f->plan.keys_are_samples) {
        for (uint8_t*& keys : f->keys) keys = static_cast<uint8_t*>(alloc_key_row(f, cols));
        if (!f->keys[0] || !f->keys[1] || !f->keys[2]) {
            free_row_filter(f);
            return nullptr;
        }
        if (f->block_rows && !(f->block_keys = static_cast<uint8_t*>(alloc_key_row(
                                   f, static_cast<ptrdiff_t>(f->block_rows + 2) * cols)))) {
            free_row_filter(f);
            return nullptr;
        }
    }
    start_image(f, 0);
    return f;
}

void free_row_filter(row_filter* f) {
    if (!f) return;
    free_row_filter(f->unkept);
    std::free(f->unkept_out);
    for (uint8_t* keys : f->keys) std::free(keys);
    std::free(f->block_keys);
    std::free(f->edge_mask);
    delete f;
}

filter_basis basis_of(const working_values& work, const run_options& options, int cols) {
    return filter_basis{std::bit_cast<uint64_t>(options.weight),
                        work,
                        options.bonly,
                        options.fonly,
                        options.balias,
                        options.falias,
                        cols};
}

bool row_filter_fits(const row_filter* f, const working_values& work, const run_options& options,
                     int cols) {
    return f->basis == basis_of(work, options, cols);
}

void start_image(row_filter* f, int counting) {
    f->image = image_state{};
    f->image.counting = counting != 0;
    const run_options& o = f->plan.options;
    if (counting && (o.bonly || o.fonly) && !f->unkept) {
        run_options without = o;
        without.bonly = without.fonly = 0;
        const size_t row_bytes = static_cast<size_t>(f->cols) *
                                 static_cast<size_t>(f->plan.channels * f->plan.sample_bytes);
        f->unkept = make_row_filter(f->plan.work, without, static_cast<int>(f->cols),
                                    f->kernels_asked, f->key_rows_allowed);
        f->unkept_out = std::malloc(row_bytes + 64);  // with the room past the end rows have
    }
    if (f->unkept) start_image(f->unkept, counting);
}

void restart_rows(row_filter* f) {
    image_state fresh{};
    fresh.counting = f->image.counting;
    fresh.counts = f->image.counts;
    fresh.seen = f->image.seen;
    f->image = fresh;
}

const row_plan& row_filter_plan(const row_filter* f) { return f->plan; }

namespace {

// A call's three rows as ROW_ABOVE, ROW_CUR and ROW_BELOW name them, and
// what is known of them.
struct row_roles {
    const void* rows[3];
    uint8_t* keys[3];  // the key rows (null for rows that are their own keys)
    row_facts facts;
};

int role_of(unsigned bit) { return bit == ROW_ABOVE ? 0 : bit == ROW_CUR ? 1 : 2; }

// The keys of the role's row, made unless they are: all of neither colour
// for a row known to hold neither.
void make_role_keys(const row_plan& plan, ptrdiff_t cols, row_roles& k, unsigned bit) {
    if (k.facts.keyed & bit) return;
    const int i = role_of(bit);
    if (k.facts.looked & k.facts.empty & bit) std::memset(k.keys[i], 0, static_cast<size_t>(cols));
    else plan.keys(k.rows[i], cols, plan, k.keys[i]);
    k.facts.keyed |= bit;
}

// The keys of the role's row: the row itself for rows that are their own
// keys, else its key row, made now if it is not.
const uint8_t* role_keys(const row_plan& plan, ptrdiff_t cols, row_roles& k, unsigned bit) {
    const int i = role_of(bit);
    if (plan.keys_are_samples) return static_cast<const uint8_t*>(k.rows[i]);
    make_role_keys(plan, cols, k, bit);
    return k.keys[i];
}

// Whether the role's row holds either colour, looked at once: from its
// keys (made now if they are not), or for rows that are their own keys
// from its samples.
bool role_holds(const row_plan& plan, ptrdiff_t cols, row_roles& k, unsigned bit) {
    if (!(k.facts.looked & bit)) {
        if (!holds_colour(plan, role_keys(plan, cols, k, bit), cols)) k.facts.empty |= bit;
        k.facts.looked |= bit;
    }
    return !(k.facts.empty & bit);
}

// Without counting: the colours of the role's row noted in `seen`, unless
// it is known to hold neither.
void note_role_colours(const row_plan& plan, ptrdiff_t cols, row_roles& k, unsigned bit,
                       image_outcome& seen) {
    if (k.facts.looked & k.facts.empty & bit) return;
    note_colours(plan, role_keys(plan, cols, k, bit), cols, seen);
}

// The keys of the three rows that are not yet made (when the call
// continues the image, only the next row's, or none), and the current row
// copied to the output, unless its rows are their own keys: their scan
// copies it as it goes.
void keys_and_copy(const row_plan& plan, ptrdiff_t cols, row_roles& k, void* out,
                   size_t row_bytes) {
    if (plan.keys_are_samples) {
        static_cast<uint8_t*>(out)[0] = static_cast<const uint8_t*>(k.rows[1])[0];
        return;
    }
    make_role_keys(plan, cols, k, ROW_ABOVE);
    make_role_keys(plan, cols, k, ROW_CUR);
    if (!(k.facts.keyed & ROW_BELOW) && !(k.facts.looked & k.facts.empty & ROW_BELOW) &&
        plan.keys_copy) {
        plan.keys_copy(k.rows[2], cols, plan, k.keys[2], k.rows[1], out);
        k.facts.keyed |= ROW_BELOW;
        return;
    }
    make_role_keys(plan, cols, k, ROW_BELOW);
    std::memcpy(out, k.rows[1], row_bytes);
}

// Whether the current row is left as it is (copies_when_empty): being of
// neither colour, or between two rows of neither colour, as in a
// photograph. Each row is looked at only when the decision needs it, the
// current row first, in the pass that copies it; the output then holds it.
bool leaves_row(const row_plan& plan, ptrdiff_t cols, row_roles& k, void* out, size_t row_bytes) {
    bool copied = false;  // the output holds the whole row
    if (!(k.facts.looked & ROW_CUR) && !(k.facts.keyed & ROW_CUR)) {
        if (plan.search_copy) {
            const bool holds = plan.search_copy(k.rows[1], cols, plan, out);
            if (!holds) k.facts.empty |= ROW_CUR;
            k.facts.looked |= ROW_CUR;
            copied = !holds;
        } else if (plan.keys_copy) {  // its keys made in the pass that copies it
            plan.keys_copy(k.rows[1], cols, plan, k.keys[1], k.rows[1], out);
            k.facts.keyed |= ROW_CUR;
            copied = true;
        }
    }
    if (role_holds(plan, cols, k, ROW_CUR) &&
        (role_holds(plan, cols, k, ROW_ABOVE) || role_holds(plan, cols, k, ROW_BELOW)))
        return false;
    if (!copied) std::memcpy(out, k.rows[1], row_bytes);
    return true;
}

// A row without an interior pixel copied, its rows counted (the first
// call's three, then each next row), or without counting looked at for the
// outcome (the first call's upper two, then each current row, the last
// call's next row at the end).
void copy_row_without_interior(row_filter* f, const void* prev, const void* cur, const void* next,
                               void* out, size_t row_bytes, bool continues) {
    image_state& image = f->image;
    std::memcpy(out, cur, row_bytes);
    if (!continues) count_row(f, prev);
    if (!continues || !image.counting) count_row(f, cur);
    if (image.counting) {
        count_row(f, next);
        image.last_next = nullptr;
    }
}

// Without counting: the scan, unless the row is left as it is, and until
// a blend is seen the counting scan, to say whether it blended; then,
// until all is known, the colours of the rows no call looked at before.
void scan_uncounted(image_state& image, const row_plan& plan, ptrdiff_t cols, row_roles& k,
                    scan_rows& r, bool left, bool continues, bool below_pure) {
    if (!left) {
        scan_of(plan.scans, below_pure, !image.seen.blended)(r);
        if (r.next_pure) k.facts.pure |= ROW_BELOW;
        if (r.blended) note_blend(image.seen, plan.options);
    }
    if (!outcome_settled(image.seen)) {
        if (!continues) note_role_colours(plan, cols, k, ROW_ABOVE, image.seen);
        note_role_colours(plan, cols, k, ROW_CUR, image.seen);
    }
}

}  // namespace

void filter_row(row_filter* f, const void* prev, const void* cur, const void* next, void* out) {
    const row_plan& plan = f->plan;
    image_state& image = f->image;
    const ptrdiff_t cols = f->cols;
    const size_t row_bytes = static_cast<size_t>(cols) * static_cast<size_t>(plan.channels) *
                             static_cast<size_t>(plan.sample_bytes);
    // After the image's first call, prev and cur were counted, and their
    // keys made, by the call before.
    const bool continues = image.continues;
    image.continues = true;
    image.bits_continue = false;
    image.last_next = next;
    if (image.counting && f->unkept && f->unkept_out)
        filter_row(f->unkept, prev, cur, next, f->unkept_out);
    if (cols < 3) {  // no interior pixel
        copy_row_without_interior(f, prev, cur, next, out, row_bytes, continues);
        return;
    }
    // The key rows turn: the last call's current and next rows are this
    // call's previous and current ones; the third row takes the next.
    uint8_t kp = 0, kc = 1, kn = 2;
    if (continues) {
        kp = image.key_cur;
        kc = image.key_next;
        kn = static_cast<uint8_t>(3 - kp - kc);
    }
    image.key_cur = kc;
    image.key_next = kn;
    row_roles k{{prev, cur, next},
                {f->keys[kp], f->keys[kc], f->keys[kn]},
                continues ? advance_facts(image.facts) : row_facts{}};
    scan_rows r{&plan, prev, cur, next, k.keys[0], k.keys[1], k.keys[2], out, cols, 0, 0, 0, 0, 0};
    if (plan.keys_are_samples) {
        r.key_prev = static_cast<const uint8_t*>(prev);
        r.key_cur = static_cast<const uint8_t*>(cur);
        r.key_next = static_cast<const uint8_t*>(next);
    }
    const bool left =
        !image.counting && plan.skip_empty_rows && leaves_row(plan, cols, k, out, row_bytes);
    if (!left) keys_and_copy(plan, cols, k, out, row_bytes);
    if (image.counting && plan.use_pair_scan) {
        // It sets what it finds of the rows (empty, pure, uncounted) itself.
        count_pairs_row(f, r, k.facts, continues);
        image.facts = k.facts;
        return;
    }
    // Under two pure rows, the pure scans; the row below's purity is what
    // this call's scan finds.
    const bool below_pure = (k.facts.pure & (ROW_ABOVE | ROW_CUR)) == (ROW_ABOVE | ROW_CUR);
    k.facts.pure &= ROW_CUR;
    if (!image.counting) {
        scan_uncounted(image, plan, cols, k, r, left, continues, below_pure);
        image.facts = k.facts;
        return;
    }
    image.facts = k.facts;
    scan_of(plan.scans, false, true)(r);
    image.counts.blended += r.blended;
    if (!continues) {
        count_keys(f, r.key_prev, cols);
        count_keys(f, r.key_cur, cols);
    }
    count_keys(f, r.key_next, cols);
    image.last_next = nullptr;
}

int block_rows(const row_filter* f) { return f->block_rows; }

namespace {

// The first and last pixel of each of `rows` rows of `row_bytes` bytes
// copied from `cur` to `out`: pixels of `P` bytes.
template <size_t P>
void copy_edges(const unsigned char* cur, unsigned char* out, int rows, size_t row_bytes) {
    const size_t last = row_bytes - P;
    for (int j = 0; j < rows; ++j, cur += row_bytes, out += row_bytes) {
        std::memcpy(out, cur, P);
        std::memcpy(out + last, cur + last, P);
    }
}

// The bytes of `cur` where `mask` is 0xff copied to `out`, sixteen at a time.
void copy_masked(const unsigned char* cur, const uint8_t* mask, unsigned char* out, size_t n) {
    size_t i = 0;
#if defined(__SSE2__)
    for (; i + 16 <= n; i += 16) {
        const __m128i m = _mm_loadu_si128(reinterpret_cast<const __m128i*>(mask + i));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cur + i));
        const __m128i o = _mm_loadu_si128(reinterpret_cast<const __m128i*>(out + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                         _mm_or_si128(_mm_and_si128(m, c), _mm_andnot_si128(m, o)));
    }
#endif
    for (; i < n; ++i) out[i] = mask[i] ? cur[i] : out[i];
}

// Whether a counting scan of a block blended a pixel that is not a row's
// first or last, whose output is copied back: its count less the picks at
// those pixels, where the long row's neighbours are not the pixel's.
bool blends_inside(const row_filter* f, const scan_rows& r, int rows) {
    uint64_t at_edges = 0;
    for (ptrdiff_t j = 0, at = 0; j < rows; ++j, at += f->cols) {
        if (at > 0) at_edges += decide_at(f->plan, r.key_prev, r.key_cur, r.key_next, at);
        if (j + 1 < rows)
            at_edges += decide_at(f->plan, r.key_prev, r.key_cur, r.key_next, at + f->cols - 1);
    }
    return r.blended > at_edges;
}

// The block's scan. Under a block whose row above and first row were
// found pure, the pure scan is tried first: its rule holds when the rows
// above and at the pixels are pure, and the block's other rows are the
// ones it checks as rows below, so its output stands when it finds them
// all pure (next_pure) and is made again by the plain scan otherwise. What
// the scan found of the rows below carries over to the next block, as
// filter_row's does to the next row.
void block_scan(row_filter* f, scan_rows& r, int rows) {
    const row_plan& plan = f->plan;
    image_state& image = f->image;
    // Blocks carry only what the scans found pure.
    const unsigned pure_before = advance_facts(image.facts).pure;
    bool pure = false;
    if ((pure_before & (ROW_ABOVE | ROW_CUR)) == (ROW_ABOVE | ROW_CUR) &&
        plan.scans.pure != plan.scans.plain) {
        plan.scans.pure(r);
        pure = r.next_pure != 0;  // the rows below, and with them the block's, all pure
    }
    if (!pure) {
        r.next_pure = 0;
        plan.scans.plain(r);
        pure = r.next_pure != 0;
    }
    // The block's last row is its first, known before, in a block of one
    // row; else a row below of this scan, as the row below the block is.
    const bool last = rows == 1 ? (pure_before & ROW_CUR) != 0 : pure;
    image.facts.pure = (last ? ROW_CUR : 0u) | (pure ? ROW_BELOW : 0u);
}

// The first and last pixels of a block's rows copied back from `c` to
// `o`, where the block's scan made them from the long row's neighbours.
void copy_back_edges(const row_filter* f, const unsigned char* c, unsigned char* o, int rows,
                     size_t row_bytes) {
    const size_t block_bytes = static_cast<size_t>(rows) * row_bytes;
    if (f->edge_mask) {
        copy_masked(c, f->edge_mask, o, block_bytes);
        return;
    }
    with_layout(f->plan.layout,
                [&]<typename S, int CH>() { copy_edges<sizeof(S) * CH>(c, o, rows, row_bytes); });
}

// Until all is known of the image, and the block changed nothing, what it
// holds: the colours of the block and the rows above and below it, from
// their keys; and (a blend may leave a value as it was) a blend where the
// counting scan, made again, picked a pixel inside the rows, when the
// block's colours allow one.
__attribute__((noinline)) void learn_block_outcome(row_filter* f, scan_rows& r, int rows,
                                                   const unsigned char* c, unsigned char* o) {
    const row_plan& plan = f->plan;
    const run_options& opt = plan.options;
    const size_t row_bytes = static_cast<size_t>(f->cols) * static_cast<size_t>(plan.channels) *
                             static_cast<size_t>(plan.sample_bytes);
    image_outcome& seen = f->image.seen;
    image_outcome here{false, false, false};
    note_colours(plan, r.key_prev, (rows + 2) * f->cols, here);
    seen.foreground = seen.foreground || here.foreground;
    seen.background = seen.background || here.background;
    const bool may_blend =
        (here.background && (here.foreground || opt.balias)) || (here.foreground && opt.falias);
    if (!seen.blended && may_blend) {
        r.blended = 0;
        plan.scans.counting(r);
        copy_back_edges(f, c, o, rows, row_bytes);
        if (blends_inside(f, r, rows)) note_blend(seen, opt);
    }
}

}  // namespace

void filter_block(row_filter* f, const void* cur, int rows, void* out) {
    const row_plan& plan = f->plan;
    const ptrdiff_t cols = f->cols;
    const size_t pixel_bytes =
        static_cast<size_t>(plan.channels) * static_cast<size_t>(plan.sample_bytes);
    const size_t row_bytes = static_cast<size_t>(cols) * pixel_bytes;
    const size_t block_bytes = static_cast<size_t>(rows) * row_bytes;
    const unsigned char* c = static_cast<const unsigned char*>(cur);
    unsigned char* o = static_cast<unsigned char*>(out);
    // The block as one long row: for every pixel but a row's first and
    // last, the long row's neighbours up, down, left and right are its own.
    const ptrdiff_t n = cols * rows;
    f->image.last_next = nullptr;  // the row below is looked at here
    if (cols < 3) {                // no interior pixel
        std::memcpy(out, cur, block_bytes);
        if (!outcome_settled(f->image.seen)) {
            uint64_t fg = 0, bg = 0;
            count_colours(plan, c - row_bytes, n + 2 * cols, &fg, &bg);
            f->image.seen.foreground = f->image.seen.foreground || fg;
            f->image.seen.background = f->image.seen.background || bg;
        }
        return;
    }
    scan_rows r{
        &plan, c - row_bytes, c, c + row_bytes, nullptr, nullptr, nullptr, out, n, 0, 0, 0, 0, 0};
    if (plan.keys_are_samples) {
        r.key_prev = c - cols;
        r.key_cur = c;
        r.key_next = c + cols;
    } else {
        // The keys of the row above, the block and the row below in one call.
        plan.keys(c - row_bytes, n + 2 * cols, plan, f->block_keys);
        r.key_prev = f->block_keys;
        r.key_cur = f->block_keys + cols;
        r.key_next = f->block_keys + 2 * cols;
        std::memcpy(out, cur, block_bytes);
    }
    block_scan(f, r, rows);
    copy_back_edges(f, c, o, rows, row_bytes);
    // A block that changed blended; one that did not is looked at further.
    image_outcome& seen = f->image.seen;
    if (!seen.blended && std::memcmp(o, c, block_bytes) != 0) note_blend(seen, plan.options);
    if (!outcome_settled(seen)) learn_block_outcome(f, r, rows, c, o);
}
