// bitmap_rows.cpp - a raw bitmap's rows filtered as the file packs them,
// eight pixels a byte, the first in the top bit (1 black, 0 white). A
// promoted bitmap's samples are 0 and 255; when those are the two colours
// and the defaults' decision holds, a pixel is picked when its up and down
// neighbours differ and so do its left and right ones (every pixel being
// of one colour or the other), and a picked pixel's blend is the pair
// table's entry for its colour and its white diagonal neighbours. The rule
// is worked out 64 pixels at a time on the bits; the output row is the
// current row unpacked to 0 and 255, with the picked pixels then blended
// over it.
#include <algorithm>
#include <bit>
#include <cstring>

#include "filter_internal.h"
#include "imageio/image_stream.h"
#include "imageio/simd.h"

namespace {

// The 64 pixels from byte `byte` of a packed row, the first in the top bit.
inline uint64_t bits_at(const uint8_t* row, ptrdiff_t byte) {
    uint64_t v;
    std::memcpy(&v, row + byte, sizeof v);
    if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
    return v;
}

// The pixels of a 64-pixel word from byte `byte` of a packed row, each
// moved to the place of the pixel right of it (its left neighbour there)
// or left of it (its right neighbour there): the word's first pixel's left
// neighbour is the last bit of the byte before, none for the row's first
// word; its last pixel's right neighbour the top bit of the byte after.
inline uint64_t left_of(const uint8_t* row, ptrdiff_t byte, uint64_t word) {
    const uint64_t before = byte > 0 ? row[byte - 1] & 1u : 0u;
    return word >> 1 | before << 63;
}
inline uint64_t right_of(const uint8_t* row, ptrdiff_t byte, uint64_t word) {
    return word << 1 | row[byte + 8] >> 7;
}

// The interior pixels of the word from pixel `first` of a row of `cols`:
// pixels 1 .. cols - 2, the first of the word in the top bit.
inline uint64_t interior(ptrdiff_t first, ptrdiff_t cols) {
    uint64_t mask = ~uint64_t{0};
    if (first == 0) mask >>= 1;
    const ptrdiff_t inside = cols - 1 - first;  // pixels first .. cols - 2
    if (inside < 64) mask &= ~uint64_t{0} << (64 - inside);
    return mask;
}

// The picked pixels of the word from pixel `first`: up and down differ and
// left and right do.
inline uint64_t picks_of(const uint8_t* prev, const uint8_t* cur, const uint8_t* next,
                         ptrdiff_t first, ptrdiff_t cols) {
    const ptrdiff_t byte = first / 8;
    const uint64_t c = bits_at(cur, byte);
    return (bits_at(prev, byte) ^ bits_at(next, byte)) &
           (left_of(cur, byte, c) ^ right_of(cur, byte, c)) & interior(first, cols);
}

// Blends the picked pixels of the word from pixel `first` over `out`: the
// pair table by whether the centre is white (the larger colour) and by how
// many of its four diagonal neighbours are.
void blend_word(const row_plan& p, const uint8_t* prev, const uint8_t* cur, const uint8_t* next,
                ptrdiff_t first, uint64_t picked, uint8_t* out) {
    const ptrdiff_t byte = first / 8;
    const uint64_t u = bits_at(prev, byte), d = bits_at(next, byte);
    // Black bits: the diagonals, the centre.
    const uint64_t ul = left_of(prev, byte, u), ur = right_of(prev, byte, u);
    const uint64_t dl = left_of(next, byte, d), dr = right_of(next, byte, d);
    const uint64_t c = bits_at(cur, byte);
    for (uint64_t m = picked; m; m &= m - 1) {
        const int bit = std::countr_zero(m);
        const unsigned black = static_cast<unsigned>(((ul >> bit) & 1u) + ((ur >> bit) & 1u) +
                                                     ((dl >> bit) & 1u) + ((dr >> bit) & 1u));
        const unsigned white_centre = static_cast<unsigned>(~c >> bit) & 1u;
        out[first + 63 - bit] = p.pair_blend[2 * (4 - black) + white_centre];
    }
}

#if defined(SOFTRIM_HAVE_AVX2)
// The 64 pixels of a plane (bit 63 - i for pixel i) as two vectors of
// bytes, -1 where set: pixels 0 .. 31 and 32 .. 63.
struct plane_bytes {
    __m256i half[2];
};
SOFTRIM_TARGET_AVX2 inline plane_bytes bytes_of(uint64_t plane) {
    const __m256i spread[2] = {_mm256_setr_epi8(0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1,  //
                                                2, 2, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3),
                               _mm256_setr_epi8(4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 5, 5, 5, 5, 5, 5,  //
                                                6, 6, 6, 6, 6, 6, 6, 6, 7, 7, 7, 7, 7, 7, 7, 7)};
    const __m256i bit =
        _mm256_setr_epi8(-128, 64, 32, 16, 8, 4, 2, 1, -128, 64, 32, 16, 8, 4, 2, 1, -128, 64, 32,
                         16, 8, 4, 2, 1, -128, 64, 32, 16, 8, 4, 2, 1);
    // The plane's bytes in the row's order, in every 64-bit lane.
    const __m256i all = _mm256_set1_epi64x(static_cast<long long>(__builtin_bswap64(plane)));
    plane_bytes b;
    for (int h = 0; h < 2; ++h)
        b.half[h] =
            _mm256_cmpeq_epi8(_mm256_and_si256(_mm256_shuffle_epi8(all, spread[h]), bit), bit);
    return b;
}

// blend_word on vectors, for a word that lies whole in the row: every
// pixel's index in bit_blend (the white centre, then for a picked pixel
// the count of white diagonals, as bit planes added bit by bit, and for
// any other 10, which with the centre gives its own sample) looked up 32
// at a time. No branch on the picks: their number and places vary from
// word to word.
SOFTRIM_TARGET_AVX2 __attribute__((always_inline)) inline void blend_word_avx2(
    const row_plan& p, const uint8_t* prev, const uint8_t* cur, const uint8_t* next,
    ptrdiff_t first, uint64_t picked, uint8_t* out) {
    const ptrdiff_t byte = first / 8;
    const uint64_t u = bits_at(prev, byte), d = bits_at(next, byte);
    // White bits of the diagonals and the centre.
    const uint64_t ul = ~left_of(prev, byte, u), ur = ~right_of(prev, byte, u);
    const uint64_t dl = ~left_of(next, byte, d), dr = ~right_of(next, byte, d);
    const uint64_t centre = ~bits_at(cur, byte);
    // The count of white diagonals: ones, twos and fours; 10 (two and
    // eight) where not picked.
    const uint64_t a = ul ^ ur, b = dl ^ dr, carry = a & b, up_two = ul & ur, down_two = dl & dr;
    const uint64_t ones = (a ^ b) | ~picked, twos = (up_two ^ down_two ^ carry) & picked;
    const uint64_t fours = (up_two & down_two) | (up_two & carry) | (down_two & carry) | ~picked;
    const __m256i blends =
        _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(p.bit_blend)));
    const plane_bytes c1 = bytes_of(centre), c2 = bytes_of(ones), c4 = bytes_of(twos),
                      c8 = bytes_of(fours);
    for (ptrdiff_t h = 0; h < 2; ++h) {
        // The index from the planes' -1 bytes: -(c1 + 2 c2 + 4 c4 + 8 c8).
        __m256i t = c8.half[h];
        t = _mm256_add_epi8(_mm256_add_epi8(t, t), c4.half[h]);
        t = _mm256_add_epi8(_mm256_add_epi8(t, t), c2.half[h]);
        t = _mm256_add_epi8(_mm256_add_epi8(t, t), c1.half[h]);
        const __m256i index = _mm256_sub_epi8(_mm256_setzero_si256(), t);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + first + 32 * h),
                            _mm256_shuffle_epi8(blends, index));
    }
}

SOFTRIM_TARGET_AVX2 inline __m256i load(const uint8_t* at) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
}

// The picks of the words from pixel `first` (past the row's first word)
// while 256 pixels lie whole inside the row's interior, before `end`, 256
// a vector: each byte's left and right neighbours by 16-bit shifts masked
// to the byte. Each word is noted at busy_first[busy], busy_picks[busy],
// `busy` stepped up only where it picks. Returns `busy`; `*next_first` the
// first pixel not looked at.
SOFTRIM_TARGET_AVX2 __attribute__((always_inline)) inline ptrdiff_t busy_words_avx2(
    const uint8_t* prev, const uint8_t* cur, const uint8_t* next, ptrdiff_t first, ptrdiff_t end,
    ptrdiff_t busy, ptrdiff_t* busy_first, uint64_t* busy_picks, ptrdiff_t* next_first) {
    const __m256i low7 = _mm256_set1_epi8(0x7f), top = _mm256_set1_epi8(-128);
    const __m256i high7 = _mm256_set1_epi8(-2), bottom = _mm256_set1_epi8(1);
    for (; first + 256 <= end; first += 256) {
        const ptrdiff_t byte = first / 8;
        const __m256i c = load(cur + byte);
        const __m256i l =
            _mm256_or_si256(_mm256_and_si256(_mm256_srli_epi16(c, 1), low7),
                            _mm256_and_si256(_mm256_slli_epi16(load(cur + byte - 1), 7), top));
        const __m256i r =
            _mm256_or_si256(_mm256_and_si256(_mm256_slli_epi16(c, 1), high7),
                            _mm256_and_si256(_mm256_srli_epi16(load(cur + byte + 1), 7), bottom));
        const __m256i picked = _mm256_and_si256(
            _mm256_xor_si256(load(prev + byte), load(next + byte)), _mm256_xor_si256(l, r));
        alignas(32) uint8_t words[32];
        _mm256_store_si256(reinterpret_cast<__m256i*>(words), picked);
        for (ptrdiff_t i = 0; i < 4; ++i) {
            const uint64_t m = bits_at(words, 8 * i);
            busy_first[busy] = first + 64 * i;
            busy_picks[busy] = m;
            busy += m != 0;
        }
    }
    *next_first = first;
    return busy;
}
#endif

}  // namespace

void bit_row_picks(const row_plan&, const uint8_t* prev, const uint8_t* cur, const uint8_t* next,
                   ptrdiff_t cols, uint8_t* picked) {
    for (ptrdiff_t first = 0; first < cols - 1; first += 64) {
        const uint64_t m = picks_of(prev, cur, next, first, cols);
        for (ptrdiff_t i = 0; i < 64 && first + i < cols; ++i)
            if (first + i >= 1 && first + i <= cols - 2)
                picked[first + i] = static_cast<uint8_t>((m >> (63 - i)) & 1u);
    }
}

bool bit_picks_agree(const row_plan& p, bit_picks_fn picks) {
    // Case i at column 3 i + 1: bits 0 .. 4 the centre, up, down, left and
    // right, 1 for black; packed rows and the same rows as keys.
    constexpr ptrdiff_t cases = 32, cols = 3 * cases;
    uint8_t packed[3][cols / 8 + 16] = {};
    uint8_t keys[3][cols];
    uint8_t picked[cols] = {};
    std::memset(keys, 255, sizeof keys);
    auto set_black = [&](int row, ptrdiff_t x) {
        packed[row][x / 8] = static_cast<uint8_t>(packed[row][x / 8] | 0x80u >> (x % 8));
        keys[row][x] = 0;
    };
    for (ptrdiff_t i = 0; i < cases; ++i) {
        const ptrdiff_t x = 3 * i + 1;
        if (i & 1) set_black(1, x);
        if (i & 2) set_black(0, x);
        if (i & 4) set_black(2, x);
        if (i & 8) set_black(1, x - 1);
        if (i & 16) set_black(1, x + 1);
    }
    picks(p, packed[0], packed[1], packed[2], cols, picked);
    for (ptrdiff_t i = 0; i < cases; ++i)
        if ((picked[3 * i + 1] != 0) != decide_at(p, keys[0], keys[1], keys[2], 3 * i + 1))
            return false;
    return true;
}

void choose_bit_rows(row_plan* p) {
    p->bit_rows = 0;
    if (!p->keys_are_samples || !p->use_table || p->work.out_maxval != 255 ||
        !((p->key_bg == 0 && p->key_fg == 255) || (p->key_bg == 255 && p->key_fg == 0)) ||
        !p->defaults || !make_pair_table(p))
        return;
    if (!bit_picks_agree(*p, bit_row_picks)) {
        p->checks_failed |= CHECK_BIT_PICKS;
        return;
    }
    p->bit_rows = 1;
    std::memcpy(p->bit_blend, p->pair_blend, sizeof p->bit_blend);
    p->bit_blend[10] = 0;
    p->bit_blend[11] = 255;
    // The unpacking of the kernel set in use.
    p->unpack = pnm_bits_unpacker(p->kernels == KERNELS_AVX2   ? PNM_UNPACK_AVX2
                                  : p->kernels == KERNELS_SSE2 ? PNM_UNPACK_SSE2
                                                               : PNM_UNPACK_PLAIN);
}

bool filter_takes_bits(const row_filter* f) { return f->plan.bit_rows && f->cols >= 3; }

void unpack_bit_row(const row_filter* f, const void* bits, void* out) {
    const uint8_t* const b = static_cast<const uint8_t*>(bits);
    uint8_t* const o = static_cast<uint8_t*>(out);
    const ptrdiff_t cols = f->cols, whole = cols / 8;
    f->plan.unpack(b, static_cast<size_t>(whole), 255, o);
    for (ptrdiff_t x = 8 * whole; x < cols; ++x) o[x] = b[whole] & (0x80u >> (x % 8)) ? 0 : 255;
}

namespace {

// The rows' words that pick, BUSY_WORDS at a time: noted without a branch,
// as line art's busy and flat words come in no order a branch would
// foresee, then blended; on AVX2 the words found 256 pixels a vector and
// blended 32 a vector, but for the row's first word (whose left neighbours
// lie before the row) and its last ones (which the row does not fill).
constexpr ptrdiff_t BUSY_WORDS = 64;

ptrdiff_t filter_words_plain(const row_filter* f, const uint8_t* p, const uint8_t* c,
                             const uint8_t* n, uint8_t* out) {
    const ptrdiff_t cols = f->cols;
    ptrdiff_t all_busy = 0;
    ptrdiff_t busy_first[BUSY_WORDS];
    uint64_t busy_picks[BUSY_WORDS];
    for (ptrdiff_t from = 0; from < cols - 1; from += 64 * BUSY_WORDS) {
        const ptrdiff_t to = std::min(cols - 1, from + 64 * BUSY_WORDS);
        ptrdiff_t busy = 0;
        for (ptrdiff_t first = from; first < to; first += 64) {
            const uint64_t picked = picks_of(p, c, n, first, cols);
            busy_first[busy] = first;
            busy_picks[busy] = picked;
            busy += picked != 0;
        }
        for (ptrdiff_t i = 0; i < busy; ++i)
            blend_word(f->plan, p, c, n, busy_first[i], busy_picks[i], out);
        all_busy += busy;
    }
    return all_busy;
}

// The colours of a packed row of `cols` pixels noted in `seen`: black where
// a bit is set, white where one is clear.
void note_bit_colours(const row_plan& plan, const uint8_t* bits, ptrdiff_t cols,
                      image_outcome& seen) {
    bool black = false, white = false;
    const ptrdiff_t whole = cols / 8;
    for (ptrdiff_t i = 0; i < whole && !(black && white); ++i) {
        black = black || bits[i] != 0;
        white = white || bits[i] != 0xff;
    }
    if (cols % 8) {
        const unsigned used = 0xffu << (8 - cols % 8) & 0xffu, b = bits[whole] & used;
        black = black || b != 0;
        white = white || b != used;
    }
    // The colours are 0 and 255, one of them black.
    const bool fg = plan.key_fg == 0 ? black : white, bg = plan.key_bg == 0 ? black : white;
    seen.foreground = seen.foreground || fg;
    seen.background = seen.background || bg;
}

#if defined(SOFTRIM_HAVE_AVX2)
SOFTRIM_TARGET_AVX2 ptrdiff_t filter_words_avx2(const row_filter* f, const uint8_t* p,
                                                const uint8_t* c, const uint8_t* n, uint8_t* out) {
    const ptrdiff_t cols = f->cols;
    ptrdiff_t all_busy = 0;
    ptrdiff_t busy_first[BUSY_WORDS];
    uint64_t busy_picks[BUSY_WORDS];
    for (ptrdiff_t from = 0; from < cols - 1; from += 64 * BUSY_WORDS) {
        const ptrdiff_t to = std::min(cols - 1, from + 64 * BUSY_WORDS);
        ptrdiff_t busy = 0, first = from;
        if (first == 0) {  // the row's first word: its left neighbours lie before the row
            busy_first[0] = 0;
            busy_picks[0] = picks_of(p, c, n, 0, cols);
            busy = busy_picks[0] != 0;
            first = 64;
        }
        busy = busy_words_avx2(p, c, n, first, to, busy, busy_first, busy_picks, &first);
        for (; first < to; first += 64) {
            const uint64_t picked = picks_of(p, c, n, first, cols);
            busy_first[busy] = first;
            busy_picks[busy] = picked;
            busy += picked != 0;
        }
        for (ptrdiff_t i = 0; i < busy; ++i) {
            if (busy_first[i] + 64 <= cols)
                blend_word_avx2(f->plan, p, c, n, busy_first[i], busy_picks[i], out);
            else blend_word(f->plan, p, c, n, busy_first[i], busy_picks[i], out);
        }
        all_busy += busy;
    }
    return all_busy;
}

// The words of the row that pick, found as filter_words_avx2 finds them.
SOFTRIM_TARGET_AVX2 ptrdiff_t busy_words_of_row(const row_filter* f, const uint8_t* p,
                                                const uint8_t* c, const uint8_t* n) {
    const ptrdiff_t cols = f->cols;
    ptrdiff_t all_busy = picks_of(p, c, n, 0, cols) != 0;
    ptrdiff_t busy_first[BUSY_WORDS];
    uint64_t busy_picks[BUSY_WORDS];
    for (ptrdiff_t first = 64; first < cols - 1;) {
        const ptrdiff_t to = std::min(cols - 1, first + 64 * (BUSY_WORDS - 4));
        all_busy += busy_words_avx2(p, c, n, first, to, 0, busy_first, busy_picks, &first);
        for (; first < to; first += 64) all_busy += picks_of(p, c, n, first, cols) != 0;
    }
    return all_busy;
}

// Whether `busy` words of a row of `cols` pixels are nearly all its words,
// as on noise: on AVX2, with the pair kernel, such rows take it unpacked.
bool noise_words(const row_filter* f, ptrdiff_t busy) {
    const ptrdiff_t words = (f->cols - 2) / 64 + 1;
    return f->plan.kernels == KERNELS_AVX2 && f->plan.use_pair_scan && words >= 4 &&
           32 * busy >= 31 * words;
}
#endif

}  // namespace

bool filter_bit_row(row_filter* f, const void* prev, const void* cur, const void* next, void* out) {
    unpack_bit_row(f, cur, out);
    const uint8_t* const p = static_cast<const uint8_t*>(prev);
    const uint8_t* const c = static_cast<const uint8_t*>(cur);
    const uint8_t* const n = static_cast<const uint8_t*>(next);
    image_state& image = f->image;
    // The rows' colours until all is known: each call's next row, and the
    // rows before it where the call before was not this one's.
    if (!outcome_settled(image.seen)) {
        if (!image.bits_continue) {
            note_bit_colours(f->plan, p, f->cols, image.seen);
            note_bit_colours(f->plan, c, f->cols, image.seen);
        }
        note_bit_colours(f->plan, n, f->cols, image.seen);
    }
    image.bits_continue = true;
    image.last_next = nullptr;
    bool noise = false;
    ptrdiff_t busy;
#if defined(SOFTRIM_HAVE_AVX2)
    if (f->plan.kernels == KERNELS_AVX2) {
        busy = filter_words_avx2(f, p, c, n, static_cast<uint8_t*>(out));
        noise = noise_words(f, busy);
    } else {
        busy = filter_words_plain(f, p, c, n, static_cast<uint8_t*>(out));
    }
#else
    busy = filter_words_plain(f, p, c, n, static_cast<uint8_t*>(out));
#endif
    // A word that picks blends a pixel.
    if (busy) note_blend(image.seen, f->plan.options);
    return noise;
}

bool bit_row_is_noise(const row_filter* f, const void* prev, const void* cur, const void* next) {
#if defined(SOFTRIM_HAVE_AVX2)
    if (f->plan.kernels == KERNELS_AVX2)
        return noise_words(f, busy_words_of_row(f, static_cast<const uint8_t*>(prev),
                                                static_cast<const uint8_t*>(cur),
                                                static_cast<const uint8_t*>(next)));
#endif
    (void)f, (void)prev, (void)cur, (void)next;
    return false;
}
