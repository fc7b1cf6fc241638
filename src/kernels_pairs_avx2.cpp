// kernels_pairs_avx2.cpp - the pair kernel: one-byte gray rows that are
// their own keys, under the defaults' decision with two different colours
// (use_pair_scan), on AVX2. The two colours are taken as the smaller (lo)
// and the larger (hi), so that the loop needs only two of them in
// registers. A pixel is picked when {up, down} and {left, right} are each
// {lo, hi}: the smaller of each pair is lo and the larger hi. A picked
// pixel whose centre and four diagonal neighbours are lo or hi too is
// looked up in pair_blend; any other is blended on its own.
#include <algorithm>

#include "filter_internal.h"
#include "imageio/simd.h"

#if defined(SOFTRIM_HAVE_AVX2)
namespace {

// The 32 keys from column i of a row.
SOFTRIM_TARGET_AVX2 inline __m256i at(const uint8_t* row, ptrdiff_t i) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + i));
}

// The values every step of the scan uses, kept in registers.
struct pair_constants {
    __m256i lo, hi, blends;
};

SOFTRIM_TARGET_AVX2 pair_constants pair_constants_of(const row_plan& p) {
    pair_constants k;
    k.lo = _mm256_set1_epi8(static_cast<char>(p.key_bg < p.key_fg ? p.key_bg : p.key_fg));
    k.hi = _mm256_set1_epi8(static_cast<char>(p.key_bg < p.key_fg ? p.key_fg : p.key_bg));
    k.blends =
        _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(p.pair_blend)));
    return k;
}

// The picking rule of the step at x: -1 in the byte of each picked pixel.
// A pixel whose up and down neighbours are alike, or whose left and right
// ones are, is not picked: in flat parts and along straight edges that is
// every pixel of the step, and `flat` is then set and the rest not worked
// out. (The test is against hi, which has a bit set in every byte, being
// larger than lo: true when `alike` is all ones.) A step already known not
// to be flat is worked out without the test (`Test` false).
SOFTRIM_TARGET_AVX2 inline bool flat_step(const pair_constants& k, __m256i u, __m256i d, __m256i l,
                                          __m256i rt) {
    const __m256i alike = _mm256_or_si256(_mm256_cmpeq_epi8(u, d), _mm256_cmpeq_epi8(l, rt));
    return _mm256_testc_si256(alike, k.hi);
}

template <bool Test = true>
SOFTRIM_TARGET_AVX2 __attribute__((always_inline)) inline __m256i pair_pick(const pair_constants& k,
                                                                            __m256i u, __m256i d,
                                                                            __m256i l, __m256i rt,
                                                                            bool& flat) {
    flat = Test && flat_step(k, u, d, l, rt);
    if (flat) return _mm256_setzero_si256();
    const __m256i vertical = _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_min_epu8(u, d), k.lo),
                                              _mm256_cmpeq_epi8(_mm256_max_epu8(u, d), k.hi));
    const __m256i horizontal = _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_min_epu8(l, rt), k.lo),
                                                _mm256_cmpeq_epi8(_mm256_max_epu8(l, rt), k.hi));
    return _mm256_and_si256(vertical, horizontal);
}

// The pixels of steps that a picked pixel with a third colour among its
// neighbours left to be blended one by one: the step's first column and a
// bit for each such pixel. The steps only note them, so that the scalar
// blend stays out of the vector loop; they are blended when the list is
// full and at the end of the row, after every store of a step has been made
// over them (a later step that overlaps a noted pixel notes it again).
constexpr int LEFTOVERS = 64;
struct pair_leftovers {
    int count;
    ptrdiff_t x[LEFTOVERS];
    uint32_t bits[LEFTOVERS];
};

__attribute__((noinline, cold)) void blend_leftovers(const scan_rows& r, pair_leftovers& left) {
    const uint8_t* const prev = static_cast<const uint8_t*>(r.prev);
    const uint8_t* const cur = static_cast<const uint8_t*>(r.cur);
    const uint8_t* const next = static_cast<const uint8_t*>(r.next);
    for (int i = 0; i < left.count; ++i)
        for (uint32_t m = left.bits[i]; m; m &= m - 1)
            blend_at<uint8_t, 1>(prev, cur, next, left.x[i] + std::countr_zero(m), r.plan->weights,
                                 static_cast<uint8_t*>(r.out));
    left.count = 0;
}

// Notes the pixels `rest` of the step at x to be blended one by one.
inline void note_leftovers(pair_leftovers& left, const scan_rows& r, ptrdiff_t x, uint32_t rest) {
    if (rest) [[unlikely]] {
        left.x[left.count] = x;
        left.bits[left.count] = rest;
        if (++left.count == LEFTOVERS) blend_leftovers(r, left);
    }
}

// What the steps learn of the rows: whether the next row is pure (`pure`
// is the and of the steps' checks of the row below, `checked` the steps
// that made it) and, in a counting scan, how many pixels they picked and
// how many of the row below's are lo and hi: `picked` and byte counters
// that each step adds at most one to, added to 64-bit sums before they
// could pass 255.
struct pair_counters {
    __m256i pure;
    ptrdiff_t checked;
    uint64_t picked;
    __m256i lo, hi, picks;
    __m256i lo_sums, hi_sums, picks_sums;
};

SOFTRIM_TARGET_AVX2 inline pair_counters new_counters() {
    const __m256i zero = _mm256_setzero_si256();
    return pair_counters{_mm256_set1_epi8(-1), 0, 0, zero, zero, zero, zero, zero, zero};
}

// The 32 pixels `d` of the row below counted into the byte counters.
SOFTRIM_TARGET_AVX2 inline void count_below(const pair_constants& k, pair_counters& n, __m256i d) {
    n.lo = _mm256_sub_epi8(n.lo, _mm256_cmpeq_epi8(d, k.lo));
    n.hi = _mm256_sub_epi8(n.hi, _mm256_cmpeq_epi8(d, k.hi));
}

// The byte counters added to the sums and cleared.
SOFTRIM_TARGET_AVX2 inline void add_up(pair_counters& n) {
    const __m256i zero = _mm256_setzero_si256();
    n.lo_sums = _mm256_add_epi64(n.lo_sums, _mm256_sad_epu8(n.lo, zero));
    n.hi_sums = _mm256_add_epi64(n.hi_sums, _mm256_sad_epu8(n.hi, zero));
    n.picks_sums = _mm256_add_epi64(n.picks_sums, _mm256_sad_epu8(n.picks, zero));
    n.lo = n.hi = n.picks = zero;
}

// The 32 pixels from column x of the three rows, into `out` from x. With
// `Count`, the picked pixels among the lanes set in `fresh` (bit i for
// pixel x + i: all but those an earlier step made) are counted. `Busy`:
// the step is known not to be flat.
template <bool Count, bool Busy = false>
SOFTRIM_TARGET_AVX2 __attribute__((always_inline)) inline void pair_step(
    const scan_rows& r, const uint8_t* __restrict kp, const uint8_t* __restrict kc,
    const uint8_t* __restrict kn, uint8_t* __restrict out, ptrdiff_t x, const pair_constants& k,
    pair_counters& n, uint32_t fresh, pair_leftovers& left) {
    const __m256i u = at(kp, x), d = at(kn, x), l = at(kc, x - 1), c = at(kc, x),
                  rt = at(kc, x + 1);
    bool flat;
    const __m256i chosen = pair_pick<!Busy>(k, u, d, l, rt, flat);
    const uint32_t picked = static_cast<uint32_t>(_mm256_movemask_epi8(chosen));
    if (!picked) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), c);
        return;
    }
    if constexpr (Count) n.picked += static_cast<uint64_t>(std::popcount(picked & fresh));
    // Of a picked pixel's four direct neighbours two are hi; the look-up is
    // by the hi pixels among the diagonal ones.
    const __m256i ul = at(kp, x - 1), ur = at(kp, x + 1), dl = at(kn, x - 1), dr = at(kn, x + 1);
    const __m256i hul = _mm256_cmpeq_epi8(ul, k.hi), hur = _mm256_cmpeq_epi8(ur, k.hi);
    const __m256i hdl = _mm256_cmpeq_epi8(dl, k.hi), hdr = _mm256_cmpeq_epi8(dr, k.hi);
    const __m256i hc = _mm256_cmpeq_epi8(c, k.hi);
    // pair_blend[2 diagonals + centre]: the compares are -1 where true.
    const __m256i minus_diagonals =
        _mm256_add_epi8(_mm256_add_epi8(hul, hur), _mm256_add_epi8(hdl, hdr));
    const __m256i index =
        _mm256_sub_epi8(_mm256_abs_epi8(hc), _mm256_add_epi8(minus_diagonals, minus_diagonals));
    const __m256i looked = _mm256_shuffle_epi8(k.blends, index);
    auto either = [&k](__m256i v, __m256i h) SOFTRIM_TARGET_AVX2 {
        return _mm256_or_si256(h, _mm256_cmpeq_epi8(v, k.lo));
    };
    const __m256i below = _mm256_and_si256(either(dl, hdl), either(dr, hdr));
    const __m256i two_colour = _mm256_and_si256(
        _mm256_and_si256(_mm256_and_si256(either(ul, hul), either(ur, hur)), below), either(c, hc));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x),
                        _mm256_blendv_epi8(c, looked, _mm256_and_si256(two_colour, chosen)));
    // The pixels x - 1 .. x + 32 of the row below, each of the two colours.
    n.pure = _mm256_and_si256(n.pure, below);
    ++n.checked;
    note_leftovers(left, r, x, picked & ~static_cast<uint32_t>(_mm256_movemask_epi8(two_colour)));
}

// One-byte rows whose two colours are 0 and 255, below rows known to be
// pure: every byte of the rows above and at the pixels is then 0 or -1, its
// own compare with 255. A byte is 0 or 255 when it equals its sign spread
// over the byte.
SOFTRIM_TARGET_AVX2 inline __m256i black_or_white(__m256i v) {
    return _mm256_cmpeq_epi8(v, _mm256_cmpgt_epi8(_mm256_setzero_si256(), v));
}

// The picking rule of such a step: up and down differ and left and right
// do, the row below's pixel being 0 or 255 (the others are).
SOFTRIM_TARGET_AVX2 __attribute__((always_inline)) inline __m256i pure_pick(__m256i u, __m256i d,
                                                                            __m256i l, __m256i rt) {
    return _mm256_and_si256(_mm256_and_si256(_mm256_xor_si256(u, d), _mm256_xor_si256(l, rt)),
                            black_or_white(d));
}

// The 32 pixels from column x under pure rows above and at them: the pick,
// the look-up by the diagonals (which are their own compares with 255) and
// the row below's check, made for every step, with no early way out: it is
// taken for rows whose steps mostly pick. `n.pure` learns the row below;
// `n.checked` counts the steps that picked. With `Count`, the picked
// pixels are counted: of a whole step (`Whole`) in the byte counters, with
// the row below; of the step that overlaps the one before, those among the
// lanes set in `fresh`, in `n.picked` (its row below is counted by
// hand_over_counts).
template <bool Count, bool Whole = true>
SOFTRIM_TARGET_AVX2 __attribute__((always_inline)) inline void pure_step(
    const scan_rows& r, const uint8_t* __restrict kp, const uint8_t* __restrict kc,
    const uint8_t* __restrict kn, uint8_t* __restrict out, ptrdiff_t x, const pair_constants& k,
    pair_counters& n, uint32_t fresh, pair_leftovers& left) {
    const __m256i c = at(kc, x), d = at(kn, x), dl = at(kn, x - 1), dr = at(kn, x + 1);
    if constexpr (Count && Whole) count_below(k, n, d);
    const __m256i chosen = pure_pick(at(kp, x), d, at(kc, x - 1), at(kc, x + 1));
    const __m256i minus_diagonals =
        _mm256_add_epi8(_mm256_add_epi8(at(kp, x - 1), at(kp, x + 1)), _mm256_add_epi8(dl, dr));
    const __m256i index =
        _mm256_sub_epi8(_mm256_abs_epi8(c), _mm256_add_epi8(minus_diagonals, minus_diagonals));
    const __m256i below = _mm256_and_si256(black_or_white(dl), black_or_white(dr));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x),
                        _mm256_blendv_epi8(c, _mm256_shuffle_epi8(k.blends, index),
                                           _mm256_and_si256(below, chosen)));
    n.pure = _mm256_and_si256(below, n.pure);
    const uint32_t picked = static_cast<uint32_t>(_mm256_movemask_epi8(chosen));
    n.checked += picked != 0;
    if constexpr (Count && Whole) n.picks = _mm256_sub_epi8(n.picks, chosen);
    if constexpr (Count && !Whole) n.picked += static_cast<uint64_t>(std::popcount(picked & fresh));
    note_leftovers(left, r, x, picked & ~static_cast<uint32_t>(_mm256_movemask_epi8(below)));
}

// The steps from column x while x <= end, up to 64 at a time: each copied,
// and noted when it is not flat, then the noted ones made. Line art's flat
// and busy steps come in no order a branch would foresee; the loop over the
// noted steps is one. With `Count`, the row below is counted as the steps
// load it for the flat test, and the picked pixels as they are made.
// Returns the next step's x.
template <bool Count>
SOFTRIM_TARGET_AVX2 __attribute__((always_inline)) inline ptrdiff_t copy_then_busy_steps(
    const scan_rows& r, const uint8_t* __restrict kp, const uint8_t* __restrict kc,
    const uint8_t* __restrict kn, uint8_t* __restrict out, ptrdiff_t x, ptrdiff_t end,
    const pair_constants& k, pair_counters& n, pair_leftovers& left) {
    while (x <= end) {
        const ptrdiff_t count = std::min<ptrdiff_t>(64, (end - x) / 32 + 1);
        uint64_t busy = 0;
        for (ptrdiff_t i = 0; i < count; ++i) {
            const ptrdiff_t at_x = x + 32 * i;
            const __m256i c = at(kc, at_x);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + at_x), c);
            const __m256i d = at(kn, at_x);
            if constexpr (Count) count_below(k, n, d);
            const bool flat = flat_step(k, at(kp, at_x), d, at(kc, at_x - 1), at(kc, at_x + 1));
            busy |= static_cast<uint64_t>(!flat) << i;
        }
        if constexpr (Count) add_up(n);
        for (; busy; busy &= busy - 1)
            pair_step<Count, true>(r, kp, kc, kn, out, x + ptrdiff_t{32} * std::countr_zero(busy),
                                   k, n, ~0u, left);
        x += 32 * count;
    }
    return x;
}

// The sum of the four 64-bit lanes of a vector.
SOFTRIM_TARGET_AVX2 inline uint64_t lane_sum(__m256i v) {
    const __m128i two = _mm_add_epi64(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    return static_cast<uint64_t>(_mm_cvtsi128_si64(two)) +
           static_cast<uint64_t>(_mm_extract_epi64(two, 1));
}

// The end of a counting scan: the pixels of the row below that no whole
// step counted (those of the last step from `last` in the lanes set in
// `fresh`, and the row's first and last) counted in with the steps' counts,
// handed over as the colours'; and the picked pixels. (Inlined, so that the
// scan's counters stay in registers: no call is given their address.)
SOFTRIM_TARGET_AVX2 __attribute__((always_inline)) inline void hand_over_counts(
    scan_rows& r, const pair_constants& k, pair_counters& n, ptrdiff_t last, uint32_t fresh) {
    add_up(n);
    const row_plan& p = *r.plan;
    const uint8_t lo = p.key_bg < p.key_fg ? p.key_bg : p.key_fg;
    const uint8_t hi = p.key_bg < p.key_fg ? p.key_fg : p.key_bg;
    const uint8_t* const kn = r.key_next;
    const __m256i d = at(kn, last);
    auto in_last = [&](__m256i key) SOFTRIM_TARGET_AVX2 {
        const uint32_t bits =
            static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(d, key)));
        return static_cast<uint64_t>(std::popcount(bits & fresh));
    };
    const uint64_t lo_count =
        lane_sum(n.lo_sums) + in_last(k.lo) + (kn[0] == lo) + (kn[r.cols - 1] == lo);
    const uint64_t hi_count =
        lane_sum(n.hi_sums) + in_last(k.hi) + (kn[0] == hi) + (kn[r.cols - 1] == hi);
    r.blended += n.picked + lane_sum(n.picks_sums);
    r.next_fg = lo == p.key_fg ? lo_count : hi_count;
    r.next_bg = lo == p.key_bg ? lo_count : hi_count;
    r.next_counted = 1;
}

// The steps of a row of at least 34 pixels; apart from scan_pairs_avx2, so
// that narrow rows (the only ones of small images) need none of its set-up.
template <bool Count>
SOFTRIM_TARGET_AVX2 __attribute__((noinline)) void scan_pair_steps(scan_rows& r) {
    const ptrdiff_t cols = r.cols;
    const pair_constants k = pair_constants_of(*r.plan);
    pair_counters n = new_counters();
    const uint8_t* const kp = r.key_prev;
    const uint8_t* const kc = r.key_cur;
    const uint8_t* const kn = r.key_next;
    uint8_t* const out = static_cast<uint8_t*>(r.out);
    pair_leftovers left;
    left.count = 0;
    // Steps of 32 pixels from x = 1 while the loads, which reach x + 32,
    // stay in the row.
    const ptrdiff_t last = cols - 33;
    ptrdiff_t x = copy_then_busy_steps<Count>(r, kp, kc, kn, out, 1, last, k, n, left);
    // The pixels x .. cols - 2 that are left: one step from `last`, of
    // which the lanes below x - last were made (and counted) by the step
    // before.
    const ptrdiff_t steps = (x - 1) / 32 + (x < cols - 1);
    const uint32_t fresh = x < cols - 1 ? not_yet_counted(~0u, last, x) : 0u;
    if (fresh) pair_step<Count>(r, kp, kc, kn, out, last, k, n, fresh, left);
    if (left.count) blend_leftovers(r, left);
    out[cols - 1] = kc[cols - 1];
    if (Count) hand_over_counts(r, k, n, last, fresh);
    // The steps together looked at every pixel of the row below when each
    // of them picked.
    r.next_pure = n.checked == steps && _mm256_testc_si256(n.pure, k.hi);
}

template <bool Count>
SOFTRIM_TARGET_AVX2 void scan_pairs_avx2(scan_rows& r) {
    if (r.cols < 34) {  // not one whole step
        scan_by_decision<uint8_t, 1, Count>(r, 1, true);
        return;
    }
    scan_pair_steps<Count>(r);
}

// The scan of rows of 0 and 255 below two pure rows (plan.scans.pure): every
// step by pure_step. It hands on that the row below is pure only while
// three steps in four or more pick, so that rows of line art, whose steps
// are mostly flat, go back to scan_pairs_avx2 and its flat steps. With
// `Count` (plan.scans.pure_counting), the picked pixels are counted.
template <bool Count>
SOFTRIM_TARGET_AVX2 void scan_pure_pairs_avx2(scan_rows& r) {
    const ptrdiff_t cols = r.cols;
    if (cols < 34) {  // not one whole step (and no row found pure)
        scan_pairs_avx2<Count>(r);
        return;
    }
    const pair_constants k = pair_constants_of(*r.plan);
    pair_counters n = new_counters();
    const uint8_t* const kp = r.key_prev;
    const uint8_t* const kc = r.key_cur;
    const uint8_t* const kn = r.key_next;
    uint8_t* const out = static_cast<uint8_t*>(r.out);
    pair_leftovers left;
    left.count = 0;
    // In blocks of 255 steps, so that no byte counter passes 255.
    const ptrdiff_t last = cols - 33, block = ptrdiff_t{254} * 32;
    ptrdiff_t x = 1;
    while (x <= last) {
        const ptrdiff_t block_end = Count && last - x > block ? x + block : last;
        for (; x <= block_end; x += 32) pure_step<Count>(r, kp, kc, kn, out, x, k, n, ~0u, left);
        if (Count) add_up(n);
    }
    const ptrdiff_t steps = (x - 1) / 32 + (x < cols - 1);
    const uint32_t fresh_lanes = x < cols - 1 ? not_yet_counted(~0u, last, x) : 0u;
    if (fresh_lanes) pure_step<Count, false>(r, kp, kc, kn, out, last, k, n, fresh_lanes, left);
    if (left.count) blend_leftovers(r, left);
    out[last + 32] = kc[last + 32];  // the last pixel
    if (Count) hand_over_counts(r, k, n, last, fresh_lanes);
    r.next_pure = 4 * n.checked >= 3 * steps && _mm256_testc_si256(n.pure, k.hi);
}

}  // namespace

void use_pair_kernels(row_plan* p) {
    p->scans.plain = p->scans.pure = scan_pairs_avx2<false>;
    p->scans.counting = p->scans.pure_counting = scan_pairs_avx2<true>;
}

void use_pure_pair_kernel(row_plan* p) {
    p->scans.pure_counting = scan_pure_pairs_avx2<true>;
    p->scans.pure = scan_pure_pairs_avx2<false>;
}

// The rule of scan_pure_pairs_avx2 over three key rows, for rows above and
// at the pixels that are pure.
SOFTRIM_TARGET_AVX2 void pure_pair_picks(const row_plan& p, const uint8_t* kp, const uint8_t* kc,
                                         const uint8_t* kn, ptrdiff_t cols, uint8_t* picked) {
    ptrdiff_t x = 1;
    if (cols >= 34) {
        const ptrdiff_t last = cols - 33;
        auto step = [&](ptrdiff_t at_x) SOFTRIM_TARGET_AVX2 {
            const __m256i chosen =
                pure_pick(at(kp, at_x), at(kn, at_x), at(kc, at_x - 1), at(kc, at_x + 1));
            note_picks(picked, at_x, static_cast<uint32_t>(_mm256_movemask_epi8(chosen)), 32);
        };
        for (; x <= last; x += 32) step(x);
        if (x < cols - 1) step(last);
        x = cols - 1;
    }
    for (; x < cols - 1; ++x) picked[x] = decide_at(p, kp, kc, kn, x);
}

SOFTRIM_TARGET_AVX2 void pair_picks(const row_plan& p, const uint8_t* kp, const uint8_t* kc,
                                    const uint8_t* kn, ptrdiff_t cols, uint8_t* picked) {
    ptrdiff_t x = 1;
    if (cols >= 34) {
        const pair_constants k = pair_constants_of(p);
        const ptrdiff_t last = cols - 33;
        auto step = [&](ptrdiff_t at_x) SOFTRIM_TARGET_AVX2 {
            bool flat;
            const __m256i chosen =
                pair_pick(k, at(kp, at_x), at(kn, at_x), at(kc, at_x - 1), at(kc, at_x + 1), flat);
            note_picks(picked, at_x, static_cast<uint32_t>(_mm256_movemask_epi8(chosen)), 32);
        };
        for (; x <= last; x += 32) step(x);
        if (x < cols - 1) step(last);
        x = cols - 1;
    }
    for (; x < cols - 1; ++x) picked[x] = decide_at(p, kp, kc, kn, x);
}
#endif
