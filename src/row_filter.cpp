// row_filter.cpp - the row filter: made once for a run's width and
// settings, with its own key rows; told when an image starts, it then sees
// the image's rows one further down each call, so that the keys and counts
// of two of the three rows carry over from the call before.
#include <algorithm>
#include <cstdlib>
#include <new>

#include "filter_internal.h"
#include "imageio/simd.h"

int key_rows_left = -1;

namespace {

void* alloc_key_row(ptrdiff_t cols) {
    if (key_rows_left == 0) return nullptr;
    if (key_rows_left > 0) --key_rows_left;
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
                            int kernels) {
    // Aligned as the plan's tables, which are loaded as vectors.
    row_filter* f = new (std::nothrow) row_filter{};
    if (!f) return nullptr;
    f->plan = make_row_plan(work, options, kernels);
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
        for (uint8_t*& keys : f->keys) keys = static_cast<uint8_t*>(alloc_key_row(cols));
        if (!f->keys[0] || !f->keys[1] || !f->keys[2]) {
            free_row_filter(f);
            return nullptr;
        }
        if (f->block_rows && !(f->block_keys = static_cast<uint8_t*>(alloc_key_row(
                                   static_cast<ptrdiff_t>(f->block_rows + 2) * cols)))) {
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

bool row_filter_fits(const row_filter* f, const working_values& work, const run_options& options,
                     int cols) {
    // The plan depends on the working values, the weight and the four
    // flags; the colour requests are already in the working values.
    const working_values& w = f->plan.work;
    const run_options& o = f->plan.options;
    return f->cols == cols && w.out_format == work.out_format && w.out_maxval == work.out_maxval &&
           w.fgcolor == work.fgcolor && w.bgcolor == work.bgcolor &&
           w.file_order == work.file_order && o.weight == options.weight &&
           o.bonly == options.bonly && o.fonly == options.fonly && o.balias == options.balias &&
           o.falias == options.falias;
}

void start_image(row_filter* f, int counting) {
    f->continues = 0;
    f->key_cur = 1;
    f->key_next = 2;
    f->uncounted = nullptr;
    f->empty_rows = f->known_rows = f->keyed_rows = 0;
    f->pure_rows = 0;
    f->counting = counting;
    f->counts = pixel_counts{0, 0, 0, 0, 0};
    const run_options& o = f->plan.options;
    if (counting && (o.bonly || o.fonly) && !f->unkept) {
        run_options without = o;
        without.bonly = without.fonly = 0;
        const size_t row_bytes = static_cast<size_t>(f->cols) *
                                 static_cast<size_t>(f->plan.channels * f->plan.sample_bytes);
        f->unkept = make_row_filter(f->plan.work, without, static_cast<int>(f->cols));
        f->unkept_out = std::malloc(row_bytes + 64);  // with the room past the end rows have
    }
    if (f->unkept) start_image(f->unkept, counting);
}

const row_plan& row_filter_plan(const row_filter* f) { return f->plan; }

namespace {

// A call's three rows as EMPTY_ABOVE, EMPTY_CUR and EMPTY_BELOW name them,
// and what is known of them.
struct row_roles {
    const void* rows[3];
    uint8_t* keys[3];  // the key rows (null for rows that are their own keys)
    unsigned empty, known, keyed;
};

int role_of(unsigned bit) { return bit == EMPTY_ABOVE ? 0 : bit == EMPTY_CUR ? 1 : 2; }

// The keys of the role's row, made unless they are: all of neither colour
// for a row known to hold neither.
void make_role_keys(const row_plan& plan, ptrdiff_t cols, row_roles& k, unsigned bit) {
    if (k.keyed & bit) return;
    const int i = role_of(bit);
    if (k.known & k.empty & bit) std::memset(k.keys[i], 0, static_cast<size_t>(cols));
    else plan.keys(k.rows[i], cols, plan, k.keys[i]);
    k.keyed |= bit;
}

// Whether the role's row holds either colour, looked at once: from its
// keys (made now if they are not), or for rows that are their own keys
// from its samples.
bool role_holds(const row_plan& plan, ptrdiff_t cols, row_roles& k, unsigned bit) {
    if (!(k.known & bit)) {
        const int i = role_of(bit);
        const uint8_t* keys = static_cast<const uint8_t*>(k.rows[i]);
        if (!plan.keys_are_samples) {
            make_role_keys(plan, cols, k, bit);
            keys = k.keys[i];
        }
        if (!holds_colour(plan, keys, cols)) k.empty |= bit;
        k.known |= bit;
    }
    return !(k.empty & bit);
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
    make_role_keys(plan, cols, k, EMPTY_ABOVE);
    make_role_keys(plan, cols, k, EMPTY_CUR);
    if (!(k.keyed & EMPTY_BELOW) && !(k.known & k.empty & EMPTY_BELOW) && plan.keys_copy) {
        plan.keys_copy(k.rows[2], cols, plan, k.keys[2], k.rows[1], out);
        k.keyed |= EMPTY_BELOW;
        return;
    }
    make_role_keys(plan, cols, k, EMPTY_BELOW);
    std::memcpy(out, k.rows[1], row_bytes);
}

// Whether the current row is left as it is (copies_when_empty): being of
// neither colour, or between two rows of neither colour, as in a
// photograph. Each row is looked at only when the decision needs it, the
// current row first, in the pass that copies it; the output then holds it.
bool leaves_row(const row_plan& plan, ptrdiff_t cols, row_roles& k, void* out, size_t row_bytes) {
    bool copied = false;  // the output holds the whole row
    if (!(k.known & EMPTY_CUR) && !(k.keyed & EMPTY_CUR)) {
        if (plan.search_copy) {
            const bool holds = plan.search_copy(k.rows[1], cols, plan, out);
            if (!holds) k.empty |= EMPTY_CUR;
            k.known |= EMPTY_CUR;
            copied = !holds;
        } else if (plan.keys_copy) {  // its keys made in the pass that copies it
            plan.keys_copy(k.rows[1], cols, plan, k.keys[1], k.rows[1], out);
            k.keyed |= EMPTY_CUR;
            copied = true;
        }
    }
    if (role_holds(plan, cols, k, EMPTY_CUR) &&
        (role_holds(plan, cols, k, EMPTY_ABOVE) || role_holds(plan, cols, k, EMPTY_BELOW)))
        return false;
    if (!copied) std::memcpy(out, k.rows[1], row_bytes);
    return true;
}

}  // namespace

void filter_row(row_filter* f, const void* prev, const void* cur, const void* next, void* out) {
    const row_plan& plan = f->plan;
    const ptrdiff_t cols = f->cols;
    const size_t row_bytes = static_cast<size_t>(cols) * static_cast<size_t>(plan.channels) *
                             static_cast<size_t>(plan.sample_bytes);
    // After the image's first call, prev and cur were counted, and their
    // keys made, by the call before.
    const bool continues = f->continues;
    f->continues = 1;
    if (f->counting && f->unkept && f->unkept_out)
        filter_row(f->unkept, prev, cur, next, f->unkept_out);
    if (cols < 3) {  // no interior pixel
        std::memcpy(out, cur, row_bytes);
        if (f->counting) {
            if (!continues) {
                count_row(f, prev);
                count_row(f, cur);
            }
            count_row(f, next);
        }
        return;
    }
    // The key rows turn: the last call's current and next rows are this
    // call's previous and current ones; the third row takes the next.
    int kp = 0, kc = 1, kn = 2;
    if (continues) {
        kp = f->key_cur;
        kc = f->key_next;
        kn = 3 - kp - kc;
    }
    f->key_cur = kc;
    f->key_next = kn;
    row_roles k{{prev, cur, next}, {f->keys[kp], f->keys[kc], f->keys[kn]}, 0, 0, 0};
    if (continues) {
        k.empty = f->empty_rows >> 1;
        k.known = f->known_rows >> 1;
        k.keyed = f->keyed_rows >> 1;
    }
    scan_rows r{&plan, prev, cur, next, k.keys[0], k.keys[1], k.keys[2], out, cols, 0, 0, 0, 0, 0};
    if (plan.keys_are_samples) {
        r.key_prev = static_cast<const uint8_t*>(prev);
        r.key_cur = static_cast<const uint8_t*>(cur);
        r.key_next = static_cast<const uint8_t*>(next);
    }
    const bool left =
        !f->counting && plan.skip_empty_rows && leaves_row(plan, cols, k, out, row_bytes);
    if (!left) keys_and_copy(plan, cols, k, out, row_bytes);
    if (f->counting && plan.use_pair_scan) {
        // It keeps what it finds of the rows (empty_rows, pure_rows) itself.
        count_pairs_row(f, r, continues);
        return;
    }
    f->empty_rows = k.empty;
    f->known_rows = k.known;
    f->keyed_rows = k.keyed;
    // This call's previous row (bit 1) and current row (bit 0) as the last
    // call found them; its current row is the next call's previous one.
    const unsigned known = continues ? f->pure_rows : 0u;
    f->pure_rows = (known & 1u) << 1;
    if (left) return;
    if (!f->counting) {
        plan.scan[known == 3u ? 3 : 0](r);
        if (r.next_pure) f->pure_rows |= 1u;
        return;
    }
    plan.scan[1](r);
    f->counts.blended += r.blended;
    if (!continues) {
        count_keys(f, r.key_prev, cols);
        count_keys(f, r.key_cur, cols);
    }
    count_keys(f, r.key_next, cols);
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

// The block's scan. Under a block whose row above and first row were
// found pure, the scan for rows below pure ones (plan.scan[3]) is tried
// first: its rule holds when the rows above and at the pixels are pure,
// and the block's other rows are the ones it checks as rows below, so its
// output stands when it finds them all pure (next_pure) and is made again
// by plan.scan[0] otherwise. What the scan found of the rows below carries
// over to the next block, as filter_row's does to the next row.
void block_scan(row_filter* f, scan_rows& r, int rows) {
    const row_plan& plan = f->plan;
    const unsigned known = f->pure_rows;
    bool pure = false;
    if (known == 3u && plan.scan[3] != plan.scan[0]) {
        plan.scan[3](r);
        pure = r.next_pure != 0;  // the rows below, and with them the block's, all pure
    }
    if (!pure) {
        r.next_pure = 0;
        plan.scan[0](r);
        pure = r.next_pure != 0;
    }
    // The block's last row (bit 1) is the first one's, known before, in a
    // block of one row; else a row below of this scan, as the last is.
    const unsigned last = rows == 1 ? known & 1u : pure ? 1u : 0u;
    f->pure_rows = last << 1 | (pure ? 1u : 0u);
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
    if (cols < 3) {  // no interior pixel
        std::memcpy(out, cur, block_bytes);
        return;
    }
    // The block as one long row: for every pixel but a row's first and
    // last, the long row's neighbours up, down, left and right are its own.
    const ptrdiff_t n = cols * rows;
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
    if (f->edge_mask) {
        copy_masked(c, f->edge_mask, o, block_bytes);
        return;
    }
    switch (pixel_bytes) {
    case 1: copy_edges<1>(c, o, rows, row_bytes); break;
    case 2: copy_edges<2>(c, o, rows, row_bytes); break;
    case 3: copy_edges<3>(c, o, rows, row_bytes); break;
    default: copy_edges<6>(c, o, rows, row_bytes); break;
    }
}
