// counting.cpp - the counts -verbose prints: the pixels of either colour,
// counted on the key rows by a kernel of each set, and under the pair
// kernel the rows that hold neither colour left as they are.
#include "filter_internal.h"
#include "imageio/simd.h"

namespace {

void count_keys_scalar(const uint8_t* keys, ptrdiff_t n, const row_plan& plan, uint64_t* fg,
                       uint64_t* bg) {
    for (ptrdiff_t x = 0; x < n; ++x) {
        *fg += keys[x] == plan.key_fg;
        *bg += keys[x] == plan.key_bg;
    }
}

// Byte counters that a compare's -1 steps up, summed every 255 steps.
void count_keys_base(const uint8_t* keys, ptrdiff_t n, const row_plan& plan, uint64_t* fg,
                     uint64_t* bg) {
    ptrdiff_t x = 0;
#if defined(__SSE2__)
    const __m128i kf = _mm_set1_epi8(static_cast<char>(plan.key_fg));
    const __m128i kb = _mm_set1_epi8(static_cast<char>(plan.key_bg));
    const __m128i zero = _mm_setzero_si128();
    while (x + 16 <= n) {
        __m128i fg_bytes = zero, bg_bytes = zero;
        for (int step = 0; step < 255 && x + 16 <= n; ++step, x += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(keys + x));
            fg_bytes = _mm_sub_epi8(fg_bytes, _mm_cmpeq_epi8(v, kf));
            bg_bytes = _mm_sub_epi8(bg_bytes, _mm_cmpeq_epi8(v, kb));
        }
        const __m128i fg_sum = _mm_sad_epu8(fg_bytes, zero), bg_sum = _mm_sad_epu8(bg_bytes, zero);
        *fg += static_cast<uint64_t>(_mm_cvtsi128_si64(fg_sum)) +
               static_cast<uint64_t>(_mm_extract_epi16(fg_sum, 4));
        *bg += static_cast<uint64_t>(_mm_cvtsi128_si64(bg_sum)) +
               static_cast<uint64_t>(_mm_extract_epi16(bg_sum, 4));
    }
#endif
    count_keys_scalar(keys + x, n - x, plan, fg, bg);
}

#if defined(SOFTRIM_HAVE_AVX2)
// Four 64-bit sums of the foreground and of the background compares added
// to *fg and *bg.
SOFTRIM_TARGET_AVX2 inline void add_lane_sums(__m256i fg_sums, __m256i bg_sums, uint64_t* fg,
                                              uint64_t* bg) {
    alignas(32) uint64_t sums[2][4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(sums[0]), fg_sums);
    _mm256_store_si256(reinterpret_cast<__m256i*>(sums[1]), bg_sums);
    *fg += sums[0][0] + sums[0][1] + sums[0][2] + sums[0][3];
    *bg += sums[1][0] + sums[1][1] + sums[1][2] + sums[1][3];
}

// The byte counters of the foreground and background compares added to
// *fg and *bg.
SOFTRIM_TARGET_AVX2 inline void add_byte_counts(__m256i fg_bytes, __m256i bg_bytes, uint64_t* fg,
                                                uint64_t* bg) {
    const __m256i zero = _mm256_setzero_si256();
    add_lane_sums(_mm256_sad_epu8(fg_bytes, zero), _mm256_sad_epu8(bg_bytes, zero), fg, bg);
}

// Four vectors a round, their compares added before they step the byte
// counters up (by at most 4 a round, so 63 rounds before a sum is taken).
SOFTRIM_TARGET_AVX2 void count_keys_avx2(const uint8_t* keys, ptrdiff_t n, const row_plan& plan,
                                         uint64_t* fg, uint64_t* bg) {
    const __m256i kf = _mm256_set1_epi8(static_cast<char>(plan.key_fg));
    const __m256i kb = _mm256_set1_epi8(static_cast<char>(plan.key_bg));
    const __m256i zero = _mm256_setzero_si256();
    auto matches = [keys](ptrdiff_t x, __m256i k) SOFTRIM_TARGET_AVX2 {
        auto is = [keys, k](ptrdiff_t i) SOFTRIM_TARGET_AVX2 {
            return _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(keys + i)),
                                     k);
        };
        return _mm256_add_epi8(_mm256_add_epi8(is(x), is(x + 32)),
                               _mm256_add_epi8(is(x + 64), is(x + 96)));
    };
    __m256i fg_sums = zero, bg_sums = zero;  // four 64-bit sums each
    ptrdiff_t x = 0;
    while (x + 128 <= n) {
        __m256i fg_bytes = zero, bg_bytes = zero;
        for (int round = 0; round < 63 && x + 128 <= n; ++round, x += 128) {
            fg_bytes = _mm256_sub_epi8(fg_bytes, matches(x, kf));
            bg_bytes = _mm256_sub_epi8(bg_bytes, matches(x, kb));
        }
        fg_sums = _mm256_add_epi64(fg_sums, _mm256_sad_epu8(fg_bytes, zero));
        bg_sums = _mm256_add_epi64(bg_sums, _mm256_sad_epu8(bg_bytes, zero));
    }
    add_lane_sums(fg_sums, bg_sums, fg, bg);
    count_keys_base(keys + x, n - x, plan, fg, bg);
}
#endif

// Whether a row holds either colour: on line art the first pixels say so,
// on a photograph the whole row is looked at.
bool holds_colour_scalar(const uint8_t* keys, ptrdiff_t n, const row_plan& plan) {
    for (ptrdiff_t x = 0; x < n; ++x)
        if (keys[x] == plan.key_fg || keys[x] == plan.key_bg) return true;
    return false;
}

bool holds_colour_base(const uint8_t* keys, ptrdiff_t n, const row_plan& plan) {
    ptrdiff_t x = 0;
#if defined(__SSE2__)
    const __m128i kf = _mm_set1_epi8(static_cast<char>(plan.key_fg));
    const __m128i kb = _mm_set1_epi8(static_cast<char>(plan.key_bg));
    for (; x + 16 <= n; x += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(keys + x));
        if (_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, kf), _mm_cmpeq_epi8(v, kb))))
            return true;
    }
#endif
    return holds_colour_scalar(keys + x, n - x, plan);
}

#if defined(SOFTRIM_HAVE_AVX2)
SOFTRIM_TARGET_AVX2 bool holds_colour_avx2(const uint8_t* keys, ptrdiff_t n, const row_plan& plan) {
    const __m256i kf = _mm256_set1_epi8(static_cast<char>(plan.key_fg));
    const __m256i kb = _mm256_set1_epi8(static_cast<char>(plan.key_bg));
    ptrdiff_t x = 0;
    for (; x + 32 <= n; x += 32) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(keys + x));
        if (_mm256_movemask_epi8(
                _mm256_or_si256(_mm256_cmpeq_epi8(v, kf), _mm256_cmpeq_epi8(v, kb))))
            return true;
    }
    return holds_colour_base(keys + x, n - x, plan);
}
#endif

}  // namespace

holds_fn holds_colour_for(int kernels) {
#if defined(SOFTRIM_HAVE_AVX2)
    if (kernels == KERNELS_AVX2) return holds_colour_avx2;
#endif
    return kernels == KERNELS_SCALAR ? holds_colour_scalar : holds_colour_base;
}

count_fn count_keys_for(int kernels) {
#if defined(SOFTRIM_HAVE_AVX2)
    if (kernels == KERNELS_AVX2) return count_keys_avx2;
#endif
    return kernels == KERNELS_SCALAR ? count_keys_scalar : count_keys_base;
}

uint64_t count_keys(row_filter* f, const uint8_t* keys, ptrdiff_t n) {
    uint64_t fg = 0, bg = 0;
    f->plan.count(keys, n, f->plan, &fg, &bg);
    pixel_counts& counts = f->image.counts;
    counts.pixels += static_cast<uint64_t>(n);
    counts.foreground += fg;
    counts.background += bg;
    return fg + bg;
}

void note_colours(const row_plan& plan, const uint8_t* keys, ptrdiff_t n, image_outcome& seen) {
    uint64_t fg = 0, bg = 0;
    plan.count(keys, n, plan, &fg, &bg);
    seen.foreground = seen.foreground || fg;
    seen.background = seen.background || bg;
}

void count_colours(const row_plan& plan, const void* row, ptrdiff_t n, uint64_t* fg, uint64_t* bg) {
    if (plan.keys_are_samples) {
        plan.count(static_cast<const uint8_t*>(row), n, plan, fg, bg);
        return;
    }
    uint8_t key_buf[4096];
    constexpr ptrdiff_t chunk = sizeof key_buf;
    const size_t pixel_bytes =
        static_cast<size_t>(plan.channels) * static_cast<size_t>(plan.sample_bytes);
    for (ptrdiff_t x0 = 0; x0 < n; x0 += chunk) {
        const ptrdiff_t m = n - x0 < chunk ? n - x0 : chunk;
        plan.keys(static_cast<const uint8_t*>(row) + static_cast<size_t>(x0) * pixel_bytes, m, plan,
                  key_buf);
        plan.count(key_buf, m, plan, fg, bg);
    }
}

namespace {

// The foreground and background samples of a one-byte gray row counted,
// as count_keys counts them, in the pass that copies the row to `out`.
#if defined(SOFTRIM_HAVE_AVX2)
SOFTRIM_TARGET_AVX2 void count_copy_avx2(const uint8_t* row, ptrdiff_t n, const row_plan& plan,
                                         uint64_t* fg, uint64_t* bg, uint8_t* out) {
    const __m256i kf = _mm256_set1_epi8(static_cast<char>(plan.key_fg));
    const __m256i kb = _mm256_set1_epi8(static_cast<char>(plan.key_bg));
    const __m256i zero = _mm256_setzero_si256();
    ptrdiff_t x = 0;
    while (x + 32 <= n) {
        __m256i fg_bytes = zero, bg_bytes = zero;
        for (int step = 0; step < 255 && x + 32 <= n; ++step, x += 32) {
            const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + x));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), v);
            fg_bytes = _mm256_sub_epi8(fg_bytes, _mm256_cmpeq_epi8(v, kf));
            bg_bytes = _mm256_sub_epi8(bg_bytes, _mm256_cmpeq_epi8(kb, v));
        }
        add_byte_counts(fg_bytes, bg_bytes, fg, bg);
    }
    std::memcpy(out + x, row + x, static_cast<size_t>(n - x));
    count_keys_base(row + x, n - x, plan, fg, bg);
}
#endif

// A one-byte gray row counted into the filter's counts and copied to
// `out`; returns how many of its pixels were of either colour.
uint64_t count_and_copy(row_filter* f, const uint8_t* row, void* out) {
#if defined(SOFTRIM_HAVE_AVX2)
    if (f->plan.kernels == KERNELS_AVX2) {
        uint64_t fg = 0, bg = 0;
        count_copy_avx2(row, f->cols, f->plan, &fg, &bg, static_cast<uint8_t*>(out));
        pixel_counts& counts = f->image.counts;
        counts.pixels += static_cast<uint64_t>(f->cols);
        counts.foreground += fg;
        counts.background += bg;
        return fg + bg;
    }
#endif
    std::memcpy(out, row, static_cast<size_t>(f->cols));
    return count_keys(f, row, f->cols);
}

}  // namespace

// The pair kernel's decision picks a pixel only when its up, down, left and
// right neighbours are all of the two colours, so when the row above or
// the row itself holds neither colour (as in a photograph) the row is
// copied. Otherwise the scan is the one the run without counting takes,
// chosen the same way (the pure scan with counting where that run takes
// the pure one), counting the pixels it blends and, when it has whole
// steps, the next row's colours as it loads them. What a row holds is
// known once it has been counted: as the next row of a call that scans,
// else as the current row of the call after, in the pass that copies it
// (the next row left `uncounted` for then; the last row of an image is
// counted by row_filter_counts).
void count_pairs_row(row_filter* f, scan_rows& r, row_facts& k, bool continues) {
    pixel_counts& counts = f->image.counts;
    bool copied = false;
    if (!continues) {
        k.empty = (count_keys(f, r.key_prev, f->cols) ? 0u : ROW_ABOVE) |
                  (count_keys(f, r.key_cur, f->cols) ? 0u : ROW_CUR);
    } else if (k.uncounted & ROW_CUR) {
        if (!count_and_copy(f, static_cast<const uint8_t*>(r.cur), r.out)) k.empty |= ROW_CUR;
        copied = true;
    }
    k.uncounted = 0;
    const bool below_pure = (k.pure & (ROW_ABOVE | ROW_CUR)) == (ROW_ABOVE | ROW_CUR);
    k.pure &= ROW_CUR;
    k.empty &= ROW_ABOVE | ROW_CUR;
    if (k.empty) {
        if (!copied) std::memcpy(r.out, r.cur, static_cast<size_t>(f->cols));
        // The next row is counted by the call after, as its current row;
        // until then it is not known to hold neither colour.
        k.uncounted = ROW_BELOW;
        return;
    }
    scan_of(f->plan.scans, below_pure, true)(r);
    counts.blended += r.blended;
    if (r.next_pure) k.pure |= ROW_BELOW;
    uint64_t in_next;
    if (r.next_counted) {
        counts.pixels += static_cast<uint64_t>(f->cols);
        counts.foreground += r.next_fg;
        counts.background += r.next_bg;
        in_next = r.next_fg + r.next_bg;
    } else {
        in_next = count_keys(f, r.key_next, f->cols);
    }
    if (!in_next) k.empty |= ROW_BELOW;
}

pixel_counts row_filter_counts(const row_filter* f) {
    const image_state& image = f->image;
    pixel_counts counts = image.counts;
    // The filter without -bonly and -fonly blends every pixel this one
    // does, and those they kept.
    if (image.counting && f->unkept && f->unkept_out)
        counts.kept = f->unkept->image.counts.blended - counts.blended;
    if ((image.facts.uncounted & ROW_BELOW) && image.last_next) {
        // The last call's next row, left for a call after it.
        uint64_t fg = 0, bg = 0;
        count_colours(f->plan, image.last_next, f->cols, &fg, &bg);
        counts.pixels += static_cast<uint64_t>(f->cols);
        counts.foreground += fg;
        counts.background += bg;
    }
    return counts;
}

namespace {

// The outcome from the counts, or with the colours of the last call's next
// row, the image's last, which no call had as its current row.
__attribute__((noinline)) image_outcome outcome_after_all(const row_filter* f) {
    const image_state& image = f->image;
    if (image.counting) {
        const pixel_counts counts = row_filter_counts(f);
        return image_outcome{counts.foreground > 0, counts.background > 0, counts.blended > 0};
    }
    image_outcome seen = image.seen;
    uint64_t fg = 0, bg = 0;
    count_colours(f->plan, image.last_next, f->cols, &fg, &bg);
    seen.foreground = seen.foreground || fg;
    seen.background = seen.background || bg;
    return seen;
}

}  // namespace

void end_image(row_filter* f) {
    image_state& image = f->image;
    if (!image.last_next) return;
    if (image.counting) {
        image.counts = row_filter_counts(f);
        image.facts.uncounted = 0;
    } else {
        image.seen = row_filter_outcome(f);
    }
    image.last_next = nullptr;
}

image_outcome row_filter_outcome(const row_filter* f) {
    const image_state& image = f->image;
    if (!image.counting && (!image.last_next || (image.seen.foreground && image.seen.background)))
        return image.seen;
    return outcome_after_all(f);
}

void count_row(row_filter* f, const void* row) {
    image_state& image = f->image;
    if (!image.counting) {
        if (outcome_settled(image.seen)) return;
        uint64_t fg = 0, bg = 0;
        count_colours(f->plan, row, f->cols, &fg, &bg);
        image.seen.foreground = image.seen.foreground || fg;
        image.seen.background = image.seen.background || bg;
        return;
    }
    uint64_t fg = 0, bg = 0;
    count_colours(f->plan, row, f->cols, &fg, &bg);
    image.counts.pixels += static_cast<uint64_t>(f->cols);
    image.counts.foreground += fg;
    image.counts.background += bg;
}
