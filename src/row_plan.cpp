// row_plan.cpp - the row filter's plan: the keys, the tables, and the
// kernels, each kernel's picking rule checked against the decision and
// each table against blend_pixel before it is used.
#include <cstdlib>
#include <initializer_list>

#include "filter_internal.h"
#include "imageio/simd.h"

namespace {

// The table, each entry made by blend_samples_at on a 3 x 3 compact image
// (its samples of type S, in the file's order for sample_be16) and held to
// blend_pixel on the same pixels; the entries are the blends' samples as
// the rows hold them (bits_of).
template <typename S, int CH>
void make_table(row_plan* p) {
    const pixel_triple colours[2] = {p->work.bgcolor, p->work.fgcolor};
    p->use_table = 1;
    for (unsigned pattern = 0; pattern < 512; ++pattern) {
        pixel_triple hood[9];
        S rows[3][3 * size_t{CH}], out[3 * size_t{CH}] = {};
        for (unsigned i = 0; i < 9; ++i) {
            hood[i] = colours[(pattern >> i) & 1];
            const uint32_t s[3] = {hood[i].first, hood[i].second, hood[i].third};
            for (unsigned c = 0; c < CH; ++c)
                rows[i / 3][(i % 3) * CH + c] = sample_of<S>(s[CH == 1 ? 2 : c]);
        }
        blend_samples_at<S, CH>(rows[0], rows[1], rows[2], 1, p->weights, out);
        const pixel_triple want = blend_pixel(hood, p->weights, p->work.out_format);
        const uint32_t w[3] = {want.first, want.second, want.third};
        for (int c = 0; c < CH; ++c) {
            p->table[pattern][c] = static_cast<uint16_t>(bits_of(out[CH + c]));
            if (value_of(out[CH + c]) != w[CH == 1 ? 2 : c]) p->use_table = 0;
        }
    }
    if (!p->use_table) p->checks_failed |= CHECK_TABLE;
}

// The count table from the table: the first pattern of each count fills
// an entry, and every other pattern must agree with it.
void make_count_table(row_plan* p) {
    int filled[2][25] = {};
    p->use_by_count = 1;
    for (unsigned pattern = 0; pattern < 512; ++pattern) {
        const unsigned centre = (pattern >> 4) & 1;
        const int index = 5 * std::popcount(pattern & 0xFu) + std::popcount(pattern >> 5);
        const uint8_t entry = static_cast<uint8_t>(p->table[pattern][0]);
        if (!filled[centre][index]) {
            filled[centre][index] = 1;
            p->by_count[centre][index] = entry;
        } else if (p->by_count[centre][index] != entry) {
            p->use_by_count = 0;
        }
    }
}

// The next case of picks_agree: the five indices counted up by one, like
// the digits of a number in base n.
void next_case(int d[5], int n) {
    for (int i = 0; i < 5 && ++d[i] == n; ++i) d[i] = 0;
}

}  // namespace

// The pair table from the table, for the patterns the defaults' decision
// picks: up and down one of each colour, left and right too. It is indexed
// as the pair kernel sees the pixels, by whether the centre is the larger
// colour and by how many of the diagonal neighbours are. Returns whether
// every pattern of an entry agreed.
bool make_pair_table(row_plan* p) {
    const unsigned hi_is_fg = p->key_fg > p->key_bg;
    int filled[10] = {};
    for (unsigned pattern = 0; pattern < 512; ++pattern) {
        // Bit i of `hi` set when pixel i is the larger colour.
        const unsigned hi = hi_is_fg ? pattern : ~pattern & 511u;
        const auto bit = [hi](unsigned i) { return (hi >> i) & 1u; };
        if (bit(1) == bit(7) || bit(3) == bit(5)) continue;
        const unsigned centre = bit(4), diagonals = bit(0) + bit(2) + bit(6) + bit(8);
        const uint8_t entry = static_cast<uint8_t>(p->table[pattern][0]);
        const unsigned at = 2 * diagonals + centre;
        if (!filled[at]) {
            filled[at] = 1;
            p->pair_blend[at] = entry;
        } else if (p->pair_blend[at] != entry) {
            return false;
        }
    }
    return true;
}

// Whether a kernel's picking rule gives the decision's picks for every
// class of the centre and its four direct neighbours. The keys a pixel can
// have are the background's, the foreground's, and others: for the pair
// kernel, which compares by size, one below, one between and one above the
// two colours where there is room; for the others, one. Each choice of the
// five pixels' keys is laid out at a column of its own, every third, so
// that the row's keys of one do not overlap another's; the diagonal
// neighbours are given keys in turn.
bool picks_agree(const row_plan& p, picks_fn picks, bool by_size) {
    uint8_t keys[5];
    unsigned classes[5];
    int n = 0;
    auto add = [&](int key) {
        if (key < 0 || key > 255) return;
        for (int i = 0; i < n; ++i)
            if (keys[i] == key) return;
        keys[n] = static_cast<uint8_t>(key);
        classes[n++] = class_of_key(p, static_cast<uint8_t>(key));
    };
    const int lo = p.key_bg < p.key_fg ? p.key_bg : p.key_fg,
              hi = p.key_bg < p.key_fg ? p.key_fg : p.key_bg;
    add(p.key_bg);
    add(p.key_fg);
    const int wanted = n + 1;
    if (by_size) {
        add(lo - 1);
        if (hi - lo > 1) add(lo + 1);
        add(hi + 1);
    }
    for (int other = 0; n < wanted && other < 256; ++other) add(other);
    const size_t choices = static_cast<size_t>(n);
    const size_t cases = choices * choices * choices * choices * choices;
    const ptrdiff_t cols = static_cast<ptrdiff_t>(3 * cases);
    const size_t room = static_cast<size_t>(cols) + 64;
    uint8_t* rows = static_cast<uint8_t*>(std::calloc(4, room));
    if (!rows) return false;
    uint8_t *kp = rows, *kc = rows + room, *kn = rows + 2 * room, *picked = rows + 3 * room;
    // The case's five keys, by index into keys[]: centre, up, down, left,
    // right, counted up like the digits of a number.
    int d[5] = {0, 0, 0, 0, 0};
    for (ptrdiff_t x = 1; x < cols; x += 3) {
        kc[x] = keys[d[0]];
        kp[x] = keys[d[1]];
        kn[x] = keys[d[2]];
        kc[x - 1] = keys[d[3]];
        kc[x + 1] = keys[d[4]];
        kp[x - 1] = kn[x + 1] = keys[d[1]];
        kp[x + 1] = kn[x - 1] = keys[d[4]];
        next_case(d, n);
    }
    picks(p, kp, kc, kn, cols, picked);
    bool agree = true;
    for (int i = 0; i < 5; ++i) d[i] = 0;
    for (ptrdiff_t x = 1; x < cols && agree; x += 3) {
        agree = picked[x] == decide_blend(classes[d[0]], classes[d[1]], classes[d[2]],
                                          classes[d[3]], classes[d[4]], p.options);
        next_case(d, n);
    }
    std::free(rows);
    return agree;
}

// Every class of the centre, up, left and right pixels among the two
// colours, as in rows above and at the pixels that are pure, with keys
// below that take in each end, both sides of the middle and of each
// colour, and every seventeenth: one case a column, every third, as in
// picks_agree.
bool pure_picks_agree(const row_plan& p, picks_fn picks) {
    const uint8_t colours[2] = {p.key_bg, p.key_fg};
    uint8_t below[32];
    int n = 0;
    for (int key = 0; key < 256; ++key) {
        const bool near = key < 2 || key > 253 || (key > 125 && key < 130) || key + 1 == p.key_bg ||
                          key == p.key_bg + 1 || key + 1 == p.key_fg || key == p.key_fg + 1;
        if ((near || key % 17 == 0) && n < 32) below[n++] = static_cast<uint8_t>(key);
    }
    const ptrdiff_t cases = 16 * ptrdiff_t{n}, cols = 3 * cases;
    const size_t room = static_cast<size_t>(cols) + 64;
    uint8_t* rows = static_cast<uint8_t*>(std::calloc(4, room));
    if (!rows) return false;
    uint8_t *kp = rows, *kc = rows + room, *kn = rows + 2 * room, *picked = rows + 3 * room;
    // Case i: bits 0 .. 3 the colours of the centre, up, left and right,
    // below[i >> 4] the key below; the diagonals above as up and right.
    auto colour = [&colours](ptrdiff_t i, int bit) { return colours[(i >> bit) & 1]; };
    for (ptrdiff_t i = 0, x = 1; i < cases; ++i, x += 3) {
        kc[x] = colour(i, 0);
        kp[x] = kp[x - 1] = colour(i, 1);
        kc[x - 1] = colour(i, 2);
        kc[x + 1] = kp[x + 1] = colour(i, 3);
        kn[x - 1] = kn[x] = kn[x + 1] = below[i >> 4];
    }
    picks(p, kp, kc, kn, cols, picked);
    bool agree = true;
    for (ptrdiff_t i = 0, x = 1; i < cases && agree; ++i, x += 3) {
        const bool want =
            decide_blend(class_of_key(p, kc[x]), class_of_key(p, kp[x]), class_of_key(p, kn[x]),
                         class_of_key(p, kc[x - 1]), class_of_key(p, kc[x + 1]), p.options);
        agree = (picked[x] != 0) == want;
    }
    std::free(rows);
    return agree;
}

namespace {

#if defined(SOFTRIM_HAVE_AVX2)
// The pair kernel's scan of rows of 0 and 255 under pure rows, where the
// colours are those two and its rule agrees.
void choose_pure_pair_scan(row_plan* p) {
    if (!((p->key_bg == 0 && p->key_fg == 255) || (p->key_bg == 255 && p->key_fg == 0))) return;
    if (pure_picks_agree(*p, pure_pair_picks)) use_pure_pair_kernel(p);
    else p->checks_failed |= CHECK_PURE_PICKS;
}
#endif

// The kernels of the widest set this processor runs, or of the asked one,
// whose picking rules agree with the decision; the scalar loop, which is
// the decision, when none does.
void choose_kernels(row_plan* p, int asked) {
    const int available = kernels_available();
    int set = KERNELS_SCALAR;
    for (int s : {KERNELS_SSE2, KERNELS_AVX2})
        if (available & (1 << s)) set = s;
    if (asked >= 0 && (available & (1 << asked))) set = asked;
    use_scalar_kernels(p);
#if defined(SOFTRIM_HAVE_AVX2)
    if (set == KERNELS_AVX2) {
        if (picks_agree(*p, avx2_picks, false)) {
            use_avx2_kernels(p);
            // The pair kernel, for the case it is written for.
            if (p->keys_are_samples && p->use_table && p->key_bg != p->key_fg && p->defaults &&
                make_pair_table(p)) {
                if (picks_agree(*p, pair_picks, true)) {
                    use_pair_kernels(p);
                    p->use_pair_scan = 1;
                    choose_pure_pair_scan(p);
                } else {
                    p->checks_failed |= CHECK_PAIR_PICKS;
                }
            }
            return;
        }
        p->checks_failed |= CHECK_PICKS;
        set = KERNELS_SSE2;
    }
#endif
    if (set == KERNELS_SSE2) {
        if (picks_agree(*p, sse2_picks, false)) {
            use_sse2_kernels(p);
            return;
        }
        p->checks_failed |= CHECK_PICKS;
    }
}

}  // namespace

// Every class of the centre and its four direct neighbours, with the rows
// that the rule names empty holding pixels of neither colour there:
// decide_blend must blend none of them. A set of empty rows whose smaller
// set the rule also copies needs no look of its own: its cases are among
// the smaller set's.
bool empty_rule_agrees(const run_options& options, bool (*copies)(unsigned empty)) {
    for (unsigned empty = 1; empty < 8; ++empty) {
        if (!copies(empty)) continue;
        bool implied = false;
        for (unsigned sub = (empty - 1) & empty; sub; sub = (sub - 1) & empty)
            implied = implied || copies(sub);
        if (implied) continue;
        // Classes 0 .. 3 where the row is not empty, 0 alone where it is.
        const unsigned vertical = empty & ROW_ABOVE ? 1 : 4, cur = empty & ROW_CUR ? 1 : 4,
                       below = empty & ROW_BELOW ? 1 : 4;
        for (unsigned c = 0; c < cur * vertical * below * cur * cur; ++c) {
            unsigned digits = c;
            auto next_class = [&digits](unsigned range) {
                const unsigned k = digits % range;
                digits /= range;
                return k;
            };
            const unsigned centre = next_class(cur), up = next_class(vertical),
                           down = next_class(below), left = next_class(cur),
                           right = next_class(cur);
            if (decide_blend(centre, up, down, left, right, options)) return false;
        }
    }
    return true;
}

int kernels_available() {
    int sets = 1 << KERNELS_SCALAR;
#if defined(__SSE2__)
    sets |= 1 << KERNELS_SSE2;
#endif
    if (simd_has_avx2()) sets |= 1 << KERNELS_AVX2;
    return sets;
}

row_plan make_row_plan(const working_values& work, const run_options& options, int kernels) {
    row_plan p{};
    p.weights = make_blend_weights(options.weight);
    p.work = work;
    p.options = options;
    p.defaults = defaults_decision(options);
    p.channels = pnm_channels(work.out_format);
    p.sample_bytes = pnm_sample_bytes(work.out_maxval);
    p.file_order = p.sample_bytes == 2 && work.file_order;
    p.layout = layout_of(p.channels, p.sample_bytes, p.file_order);
    const pixel_triple &fg = work.fgcolor, &bg = work.bgcolor;
    p.keys_are_samples = p.channels == 1 && p.sample_bytes == 1 && fg.first == 0 &&
                         fg.second == 0 && bg.first == 0 && bg.second == 0 && fg.third <= 255 &&
                         bg.third <= 255;
    if (p.keys_are_samples) {
        p.key_bg = static_cast<uint8_t>(bg.third);
        p.key_fg = static_cast<uint8_t>(fg.third);
    } else {
        // A pixel of both colours has both bits.
        const unsigned both = CLASS_BACKGROUND | CLASS_FOREGROUND;
        p.key_bg = static_cast<uint8_t>(fg == bg ? both : CLASS_BACKGROUND);
        p.key_fg = static_cast<uint8_t>(fg == bg ? both : CLASS_FOREGROUND);
    }
    with_layout(p.layout, [&p]<typename S, int CH>() { make_table<S, CH>(&p); });
    if (p.layout == row_layout::GRAY8 && p.use_table) make_count_table(&p);
    choose_kernels(&p, kernels);
    choose_bit_rows(&p);
    p.holds = holds_colour_for(p.kernels);
    p.search_copy = search_copy_for(p);
    p.skip_empty_rows = empty_rule_agrees(options, copies_when_empty);
    if (!p.skip_empty_rows) p.checks_failed |= CHECK_EMPTY_ROWS;
    return p;
}
