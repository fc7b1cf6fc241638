#!/usr/bin/env bash
# The mutation check: a fixed list of faults, each planted alone in a copy
# of the sources (one literal replacement in one file), must make a test
# fail: the fast-path tests, on the build with the AVX2 kernels and, for
# code that the SSE2-only build has too, on that build; on the AVX2 build
# the tests of the built program stand in for them where they do not catch
# a fault or do not have its file. tests/mutants.py runs the list: several
# faults at once (MUTANT_JOBS, default the cores), only the targets a fault
# needs rebuilt, unchanged objects taken from ccache's cache when it is
# installed, each test program stopped at its first failing test.
#   Usage: bash tests/mutants.sh [BUILD_DIR]   (default build-mutants)
# A fault in AVX2 code is planted in code that the SSE2-only build does not
# have, and that a processor without AVX2 does not run: it is checked on the
# AVX2 build, where the processor runs it, and listed as not in the other.
# The last line is "mutants: N passed, M failed".
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)
build=${1:-build-mutants}
case $build in /*) ;; *) build=$repo/$build ;; esac
echo "== mutation check ($build)"

# The faults: name | file | where (both: code the SSE2-only build has too;
# avx2: AVX2 code) | text | replacement. Each text occurs once in its file.
faults=$(cat <<'LIST'
picking rule, SSE2|src/kernels_base.cpp|both|_mm_and_si128(bg, fg));|_mm_and_si128(bg, bg));
picking rule, AVX2 defaults|src/kernels_avx2.cpp|avx2|if constexpr (Defaults) return _mm256_and_si256(bg, fg);|if constexpr (Defaults) return _mm256_or_si256(bg, fg);
picking rule, AVX2 with flags|src/kernels_avx2.cpp|avx2|_mm256_and_si256(fg, k.falias));|_mm256_and_si256(fg, k.balias));
picking rule, pairs|src/kernels_pairs_avx2.cpp|avx2|_mm256_cmpeq_epi8(_mm256_min_epu8(u, d), k.lo)|_mm256_cmpeq_epi8(_mm256_min_epu8(u, u), k.lo)
-bonly, SSE2|src/kernels_base.cpp|both|_mm_and_si128(_mm_cmpeq_epi8(c, k.kf), k.bonly)|_mm_and_si128(_mm_cmpeq_epi8(c, k.kb), k.bonly)
-bonly, AVX2|src/kernels_avx2.cpp|avx2|_mm256_and_si256(_mm256_cmpeq_epi8(c, k.kf), k.bonly)|_mm256_and_si256(_mm256_cmpeq_epi8(c, k.kb), k.bonly)
step tail, SSE2|src/kernels_base.cpp|both|    x = cols >= 18 ? cols - 1 : 1;  // the steps end|    x = cols >= 18 ? cols - 1 : 2;  // the steps end
step tail, AVX2|src/kernels_avx2.cpp|avx2|    x = cols >= 34 ? cols - 1 : 1;  // the steps end|    x = cols >= 34 ? cols - 1 : 2;  // the steps end
picking rule on class keys, AVX2 defaults|src/kernels_avx2.cpp|avx2|_mm256_set1_epi8(CLASS_BACKGROUND \| CLASS_FOREGROUND)|_mm256_set1_epi8(CLASS_FOREGROUND)
picking rule on class keys, the table of classes|src/kernels_avx2.cpp|avx2|rule[i] = decide_blend(centre, corner, 0, corner, 0, o)|rule[i] = decide_blend(centre, corner, 0, corner \& 1, 0, o)
class keys, AVX2: a pattern bit one place off|src/kernels_avx2.cpp|avx2|low = _mm256_or_si256(low, _mm256_slli_epi16(f, bit - 1));|low = _mm256_or_si256(low, _mm256_slli_epi16(f, bit));
class keys, AVX2: every neighbourhood taken as two-colour|src/kernels_avx2.cpp|avx2|picked, ~some_neither, low_bytes|picked, ~0u, low_bytes
step tail, pairs|src/kernels_pairs_avx2.cpp|avx2|    out[cols - 1] = kc[cols - 1];|    out[cols - 2] = kc[cols - 2];
overlap of the last step|src/filter_internal.h|both|    return x < last ? last : cols;|    return cols;
overlap of the last step, pairs|src/kernels_pairs_avx2.cpp|avx2|const uint32_t fresh = x < cols - 1 ?|const uint32_t fresh = x < cols - 2 ?
overlap counted once|src/filter_internal.h|both|    return x < counted_to ? picked & (~0u << (counted_to - x)) : picked;|    return picked;
overlap counted once, pairs|src/kernels_pairs_avx2.cpp|avx2|    if constexpr (Count) n.picked += static_cast<uint64_t>(std::popcount(picked \& fresh));|    if constexpr (Count) n.picked += static_cast<uint64_t>(std::popcount(picked));
overlap counted once, pure rows|src/kernels_pairs_avx2.cpp|avx2|if (fresh_lanes) pure_step<Count, false>(r, kp, kc, kn, out, last, k, n, fresh_lanes, left);|if (fresh_lanes) pure_step<Count, false>(r, kp, kc, kn, out, last, k, n, ~0u, left);
overlap counted once, row below|src/kernels_pairs_avx2.cpp|avx2|return static_cast<uint64_t>(std::popcount(bits \& fresh));|return static_cast<uint64_t>(std::popcount(bits));
pure rows|src/counting.cpp|avx2|const bool below_pure = (k.pure \& (ROW_ABOVE \| ROW_CUR)) == (ROW_ABOVE \| ROW_CUR);|const bool below_pure = (k.pure \& (ROW_ABOVE \| ROW_CUR)) != 0;
pure row found|src/counting.cpp|avx2|    if (r.next_pure) k.pure \|= ROW_BELOW;|    k.pure \|= ROW_BELOW;
rows of neither colour|src/counting.cpp|avx2|if (!copied) std::memcpy(r.out, r.cur, static_cast<size_t>(f->cols));|if (!copied) std::memcpy(r.out, r.prev, static_cast<size_t>(f->cols));
rows of neither colour, copied as counted|src/counting.cpp|avx2|_mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), v);|_mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), kf);
rows of neither colour, the copy's tail|src/counting.cpp|avx2|std::memcpy(out + x, row + x, static_cast<size_t>(n - x));|std::memcpy(out + x, row + x, static_cast<size_t>(n - x) / 2);
rows of neither colour, counted as copied|src/counting.cpp|avx2|_mm256_cmpeq_epi8(kb, v)|_mm256_cmpeq_epi8(kf, v)
next row left uncounted|src/counting.cpp|avx2|k.uncounted = ROW_BELOW;|k.uncounted = 0;
last row counted at the end|src/counting.cpp|avx2|if ((image.facts.uncounted \& ROW_BELOW) \&\& image.last_next) {|if (false) {
leftover-list overflow|src/kernels_pairs_avx2.cpp|avx2|if (++left.count == LEFTOVERS) blend_leftovers(r, left);|if (++left.count == LEFTOVERS) left.count = 0;
counting, SSE2|src/counting.cpp|both|               static_cast<uint64_t>(_mm_extract_epi16(bg_sum, 4));|               0;
counting, AVX2|src/counting.cpp|avx2|*bg += sums[1][0] + sums[1][1] + sums[1][2] + sums[1][3];|*bg += sums[1][0] + sums[1][1] + sums[1][2];
counting, blended|src/kernels_base.cpp|both|static_cast<unsigned>(std::popcount(not_yet_counted(picked, x, counted_to)));|static_cast<unsigned>(std::popcount(picked));
counting, pairs' row ends|src/kernels_pairs_avx2.cpp|avx2|lane_sum(n.lo_sums) + in_last(k.lo) + (kn[0] == lo) + (kn[r.cols - 1] == lo);|lane_sum(n.lo_sums) + in_last(k.lo) + (kn[0] == lo) + (kn[r.cols - 2] == lo);
counting, pairs' blocks|src/kernels_pairs_avx2.cpp|avx2|block = ptrdiff_t{254} * 32;|block = ptrdiff_t{264} * 32;
counting, pairs' chunks|src/kernels_pairs_avx2.cpp|avx2|        if constexpr (Count) add_up(n);|        if constexpr (false) add_up(n);
counting, pairs' row below|src/kernels_pairs_avx2.cpp|avx2|    n.hi = _mm256_sub_epi8(n.hi, _mm256_cmpeq_epi8(d, k.hi));|    n.hi = _mm256_sub_epi8(n.hi, _mm256_cmpeq_epi8(d, k.lo));
counting, pairs' picks|src/kernels_pairs_avx2.cpp|avx2|n.picks = _mm256_sub_epi8(n.picks, chosen);|n.picks = _mm256_sub_epi8(n.picks, _mm256_and_si256(chosen, d));
counting, pairs' colours|src/kernels_pairs_avx2.cpp|avx2|    r.next_fg = lo == p.key_fg ? lo_count : hi_count;|    r.next_fg = lo == p.key_bg ? lo_count : hi_count;
counting, rows of neither colour|src/counting.cpp|avx2|    if (!in_next) k.empty \|= ROW_BELOW;|    k.empty \|= ROW_BELOW;
counting, AVX2 rounds|src/counting.cpp|avx2|round < 63 \&\& x + 128 <= n|round < 64 \&\& x + 128 <= n
table|src/filter_internal.h|both|p.table[low[i] \| high[i] << 8]|p.table[low[i] \| high[i] << 7]
table made|src/row_plan.cpp|both|            p->table[pattern][c] = static_cast<uint16_t>(bits_of(out[CH + c]));|            p->table[pattern][c] = static_cast<uint16_t>(bits_of(out[c]));
file order: the table's entries as values|src/row_plan.cpp|both|            p->table[pattern][c] = static_cast<uint16_t>(bits_of(out[CH + c]));|            p->table[pattern][c] = static_cast<uint16_t>(value_of(out[CH + c]));
count table|src/row_plan.cpp|both|std::popcount(pattern >> 5);|std::popcount(pattern >> 4);
count table look-up|src/kernels_avx2.cpp|avx2|_mm256_cmpgt_epi8(index, _mm256_set1_epi8(15))|_mm256_cmpgt_epi8(index, _mm256_set1_epi8(16))
pair table|src/row_plan.cpp|avx2|const unsigned at = 2 * diagonals + centre;|const unsigned at = 2 * diagonals + (centre ^ 1u);
pair table look-up|src/kernels_pairs_avx2.cpp|avx2|_mm256_sub_epi8(_mm256_abs_epi8(hc), _mm256_add_epi8(minus_diagonals, minus_diagonals))|_mm256_sub_epi8(_mm256_abs_epi8(hc), minus_diagonals)
busy steps noted|src/kernels_pairs_avx2.cpp|avx2|busy \|= static_cast<uint64_t>(!flat) << i;|busy = static_cast<uint64_t>(!flat) << i;
busy steps, the next block|src/kernels_pairs_avx2.cpp|avx2|        x += 32 * count;|        x += 32 * count + 32;
pure rows, pick|src/kernels_pairs_avx2.cpp|avx2|                            black_or_white(d));|                            _mm256_set1_epi8(-1));
pure rows, row below|src/kernels_pairs_avx2.cpp|avx2|_mm256_and_si256(black_or_white(dl), black_or_white(dr));|_mm256_and_si256(black_or_white(dl), black_or_white(dl));
pure rows, black or white|src/kernels_pairs_avx2.cpp|avx2|return _mm256_cmpeq_epi8(v, _mm256_cmpgt_epi8(_mm256_setzero_si256(), v));|return _mm256_cmpeq_epi8(v, v);
pure rows, last step|src/kernels_pairs_avx2.cpp|avx2|const uint32_t fresh_lanes = x < cols - 1 ?|const uint32_t fresh_lanes = x < cols - 2 ?
pure rows, last pixel|src/kernels_pairs_avx2.cpp|avx2|    out[last + 32] = kc[last + 32];|    out[last + 31] = kc[last + 31];
pure rows, found by the plain scan|src/kernels_pairs_avx2.cpp|avx2|    n.pure = _mm256_and_si256(n.pure, below);|    n.pure = _mm256_and_si256(n.pure, n.pure);
pure rows, every step looked|src/kernels_pairs_avx2.cpp|avx2|r.next_pure = n.checked == steps \&\&|r.next_pure = n.checked + 1 >= steps \&\&
pure rows, found by their own scan|src/kernels_pairs_avx2.cpp|avx2|_mm256_and_si256(below, n.pure);|_mm256_and_si256(n.pure, n.pure);
pure rows, carried over|src/row_filter.cpp|avx2|    k.facts.pure \&= ROW_CUR;|    k.facts.pure = ROW_CUR;
pure rows, both above|src/row_filter.cpp|avx2|const bool below_pure = (k.facts.pure \& (ROW_ABOVE \| ROW_CUR)) == (ROW_ABOVE \| ROW_CUR);|const bool below_pure = (k.facts.pure \& (ROW_ABOVE \| ROW_CUR)) != 0;
pure rows' check|src/row_plan.cpp|both|        agree = (picked[x] != 0) == want;|        agree = (picked[x] != 0) == want \|\| x > 0;
key maker, gray|src/kernels_base.cpp|both|(v == fg_bits ? fg_class : 0)|(v == bg_bits ? fg_class : 0)
key maker, colour|src/kernels_base.cpp|both|(v == pf ? CLASS_FOREGROUND : 0)|(v == pb ? CLASS_FOREGROUND : 0)
key maker, colour AVX2|src/kernels_avx2.cpp|avx2|_mm_and_si128(e0, _mm_and_si128(_mm_alignr_epi8(e1, e0, 1), _mm_alignr_epi8(e1, e0, 2)))|_mm_and_si128(e0, _mm_alignr_epi8(e1, e0, 1))
key maker, 16-bit colour AVX2: the last four pixels from the wrong bytes|src/kernels_avx2.cpp|avx2|m3 = keys16_lanes<8>(load(64), b, f);|m3 = keys16_lanes<0>(load(64), b, f);
key maker, 16-bit colour AVX2: the two halves of the keys put in turn the wrong way|src/kernels_avx2.cpp|avx2|_mm_unpacklo_epi16(_mm256_castsi256_si128(bytes), _mm256_extracti128_si256(bytes, 1));|_mm_unpacklo_epi16(_mm256_extracti128_si256(bytes, 1), _mm256_castsi256_si128(bytes));
key maker, 16-bit colour AVX2: a byte of the pixel beside left in the lane|src/kernels_avx2.cpp|avx2|EVEN_LANE = 0x0000ffffffffffffull|EVEN_LANE = 0x00ffffffffffffffull
copy in the 16-bit colour key maker, AVX2|src/kernels_avx2.cpp|avx2|_mm256_loadu_si256(src + at + 2)|_mm256_loadu_si256(src + at + 1)
copy's tail in the 16-bit colour key maker, AVX2|src/kernels_avx2.cpp|avx2|static_cast<size_t>(cols - x) * 6u|static_cast<size_t>(cols - x) * 3u
rows left as they are, rule|src/filter_internal.h|both|(empty \& (ROW_ABOVE \| ROW_BELOW)) == (ROW_ABOVE \| ROW_BELOW);|(empty \& (ROW_ABOVE \| ROW_BELOW)) != 0;
rows left as they are, check|src/row_plan.cpp|both|            if (decide_blend(centre, up, down, left, right, options)) return false;|            if (0 \&\& decide_blend(centre, up, down, left, right, options)) return false;
row of neither colour found, scalar|src/counting.cpp|both|        if (keys[x] == plan.key_fg \|\| keys[x] == plan.key_bg) return true;|        if (keys[x] == plan.key_fg) return true;
row of neither colour found, SSE2|src/counting.cpp|both|_mm_or_si128(_mm_cmpeq_epi8(v, kf), _mm_cmpeq_epi8(v, kb))|_mm_cmpeq_epi8(v, kf)
row of neither colour found, AVX2|src/counting.cpp|avx2|_mm256_or_si256(_mm256_cmpeq_epi8(v, kf), _mm256_cmpeq_epi8(v, kb))|_mm256_cmpeq_epi8(v, kf)
row left as it is|src/row_filter.cpp|both|    if (!copied) std::memcpy(out, k.rows[1], row_bytes);|    if (!copied) std::memcpy(out, k.rows[0], row_bytes);
row left as it is, copied in the search|src/row_filter.cpp|both|copied = !holds;|copied = true;
row left as it is, copied with its keys|src/row_filter.cpp|avx2|plan.keys_copy(k.rows[1], cols, plan, k.keys[1], k.rows[1], out);|plan.keys_copy(k.rows[1], cols, plan, k.keys[1], k.rows[0], out);
keys of a row of neither colour|src/row_filter.cpp|both|std::memset(k.keys[i], 0, static_cast<size_t>(cols));|std::memset(k.keys[i], 1, static_cast<size_t>(cols));
row searched, gray, scalar|src/row_search.cpp|both|        if (v == p.key_fg \|\| v == p.key_bg) return true;|        if (v == p.key_fg) return true;
row searched, gray, SSE2|src/row_search.cpp|both|_mm_or_si128(_mm_cmpeq_epi8(v, kf), _mm_cmpeq_epi8(v, kb))|_mm_cmpeq_epi8(v, kf)
row searched, gray, AVX2|src/row_search.cpp|avx2|_mm256_or_si256(_mm256_cmpeq_epi8(v1, kf), _mm256_cmpeq_epi8(v1, kb))|_mm256_cmpeq_epi8(v1, kf)
row searched, colour, pixel by pixel|src/row_search.cpp|both|        if (w == pf \|\| w == pb) return true;|        if (w == pf) return true;
row searched, colour, bytes laid out|src/row_search.cpp|both|        fg[i] = static_cast<uint8_t>(fc[i % 3]);|        fg[i] = static_cast<uint8_t>(fc[(i + 1) % 3]);
row searched, colour, SSE2 copy|src/row_search.cpp|both|_mm_storeu_si128(reinterpret_cast<__m128i*>(out + 3 * x + 16 * j), v);|_mm_storeu_si128(reinterpret_cast<__m128i*>(out + 3 * x + 16 * j), f[j]);
row searched, colour, AVX2|src/row_search.cpp|avx2|_mm256_cmpeq_epi8(v2, b[2])};|_mm256_cmpeq_epi8(v2, f[2])};
row searched, colour, AVX2's second sixteen pixels|src/row_search.cpp|avx2|holds_pixel_of(m1 >> 16 \| m2 << 16)|holds_pixel_of(m1 >> 15 \| m2 << 16)
row searched, colour, three bytes a pixel|src/row_search.cpp|both|return (equal \& equal >> 1 \& equal >> 2 \& PIXEL_STARTS) != 0;|return (equal \& equal >> 1 \& PIXEL_STARTS) != 0;
row searched, colour, SSE2 compares|src/row_search.cpp|both|eb[j] = _mm_cmpeq_epi8(v, b[j]);|eb[j] = _mm_cmpeq_epi8(v, f[j]);
row searched, colour, SSE2's last sixteen bytes|src/row_search.cpp|both|_mm_movemask_epi8(e[2]))) << 32;|_mm_movemask_epi8(e[2]))) << 31;
rows of neither colour carried over|src/filter_internal.h|both|return row_facts{f.empty >> 1,|return row_facts{f.empty \& ROW_CUR,
picking-rule check|src/row_plan.cpp|both|agree = picked[x] == decide_blend(|agree = 1 \|\| picked[x] == decide_blend(
key rows carried over|src/row_filter.cpp|both|        kn = static_cast<uint8_t>(3 - kp - kc);|        kn = kc;
a new image|src/row_filter.cpp|both|    f->image.counting = counting != 0;|    f->image.counting = counting != 0; f->image.continues = true;
a new image's state not made afresh|src/row_filter.cpp|both|    f->image = image_state{};|    f->image.continues = false;
a field left out of the plan's match|src/row_filter.cpp|both|                        work,|                        working_values{work.out_format, 0, work.fgcolor, work.bgcolor, work.file_order},
plain line length|src/imageio/pnm_write.cpp|both|while (used - start > PLAIN_LINE_LIMIT) {|while (used - start >= PLAIN_LINE_LIMIT) {
plain line carried to the next piece|src/imageio/pnm_write.cpp|both|        start -= static_cast<ptrdiff_t>(used);|        start = 0;
plain numbers four at a time|src/imageio/pnm_write.cpp|both|put(text_of(row[i + 2]));|put(text_of(row[i + 1]));
plain row's first number|src/imageio/pnm_write.cpp|both|put_word(buf, first >> 8);|put_word(buf, first);
plain number texts|src/imageio/pnm_write.cpp|both|if (v < 100) return spaced(pair_at(v), 2);|if (v < 100) return spaced(pair_at(v), 3);
plain numbers, AVX2 groups|src/imageio/pnm_write.cpp|avx2|used = put_four(_mm256_extracti128_si256(b, 1), entry(3), buf, used);|used = put_four(_mm256_extracti128_si256(a, 1), entry(3), buf, used);
plain numbers, AVX2 close-up table|src/imageio/pnm_write.cpp|avx2|if (entry >> (4 + k) \& 1)|if (entry >> (3 + k) \& 1)
plain numbers, AVX2 tens|src/imageio/pnm_write.cpp|avx2|_mm256_set1_epi16(205)), 11);|_mm256_set1_epi16(205)), 12);
plain numbers, AVX2 lengths|src/imageio/pnm_write.cpp|avx2|const unsigned two = at_least(bytes, 10), three = at_least(bytes, 100);|const unsigned two = at_least(bytes, 10), three = at_least(bytes, 99);
block edge columns, mask|src/row_filter.cpp|both|i >= last ? 0xff : 0;|i > last ? 0xff : 0;
block edge columns, by rows|src/row_filter.cpp|both|std::memcpy(out + last, cur + last, P);|std::memcpy(out + last - P, cur + last - P, P);
block row above, keys|src/row_filter.cpp|both|r.key_prev = c - cols;|r.key_prev = c - cols + 1;
block row above, samples|src/row_filter.cpp|both|&plan, c - row_bytes, c, c + row_bytes,|\&plan, c - row_bytes + pixel_bytes, c, c + row_bytes,
block keys, row below|src/row_filter.cpp|both|n + 2 * cols, plan, f->block_keys);|n + cols, plan, f->block_keys);
block limit|src/row_filter.cpp|both|if (cols < BLOCK_COLS_LIMIT)|if (cols <= BLOCK_COLS_LIMIT)
last partial block|src/softrim.cpp|both|if (f->ended \&\& j + m > f->pushed - 1) m = f->pushed - 1 - j;|if (f->ended \&\& j + m > f->pushed - 1) m = f->pushed - j;
block's rows carried over|src/softrim.cpp|both|const int lo = y >= 2 ? y - 2 : 0, keep = y - lo;|const int lo = y >= 1 ? y - 1 : 0, keep = y - lo;
block built in the caller's memory|src/softrim.cpp|both|filter_block(f->rf, cur, m, to);|filter_block(f->rf, cur, 1, to);
rows taken in place, the rows kept|src/imageio/stream.cpp|both|memmove(s->buf, s->buf + s->pos - keep, keep + held);|memmove(s->buf, s->buf + s->pos - keep / 2, keep / 2 + held);
rows taken in place, the slack|src/imageio/stream.cpp|both|s->size - PNM_ROW_SLACK < s->end ? s->size - PNM_ROW_SLACK : s->end;|s->size < s->end ? s->size : s->end;
rows taken in place, samples checked|src/imageio/pnm_rows.cpp|both|maxval != 255 \&\& maxval != 65535 \&\& i < k;|maxval != 255 \&\& maxval != 65535 \&\& i + 1 < k;
rows pushed where they lie, the rows before them|src/softrim.cpp|both|f->span = rows - static_cast<ptrdiff_t>(keep) * static_cast<ptrdiff_t>(f->work_bytes);|f->span = rows - static_cast<ptrdiff_t>(keep / 2) * static_cast<ptrdiff_t>(f->work_bytes);
rows pushed where they lie only when they follow|src/softrim.cpp|both|if (direct \&\& (flags \& SOFTRIM_ROWS_FOLLOW) \&\&|if (direct \&\&
block under pure rows, output kept unchecked|src/row_filter.cpp|avx2|pure = r.next_pure != 0;  // the rows below|pure = true;  // the rows below
block of one row, pure rows carried over|src/row_filter.cpp|avx2|rows == 1 ? (pure_before \& ROW_CUR) != 0|rows == 1 ? true
block under pure rows, both above|src/row_filter.cpp|avx2|if ((pure_before \& (ROW_ABOVE \| ROW_CUR)) == (ROW_ABOVE \| ROW_CUR) \&\&|if ((pure_before \& (ROW_ABOVE \| ROW_CUR)) != 0 \&\&
block reader, rows held|src/imageio/pnm_rows.cpp|both|if (k > n - done) k = n - done;|if (k > n) k = n;
block reader, bitmap rows|src/imageio/pnm_rows.cpp|both|            i += k;|            i += k + 1;
block writer, raw rows|src/imageio/pnm_rows.cpp|both|n * cols, maxval, format, plain, err);|n * cols - 1, maxval, format, plain, err);
file order: gray colour not turned for the compare|src/kernels_base.cpp|both|? bits_of(sample_of<S>(v)) : ~0u;|? v : ~0u;
file order: colour not turned for the compare|src/kernels_base.cpp|both|        const S samples[4] = {sample_of<S>(c[0]), sample_of<S>(c[1]), sample_of<S>(c[2]),|        const S samples[4] = {sample_of<S>(c[0]), sample_of<S>(c[1]), sample_of<S>(sizeof(S) == 2 ? (c[2] \& 0xFF) << 8 \| c[2] >> 8 : c[2]),
file order: colour not turned for the AVX2 compare|src/kernels_avx2.cpp|avx2|sample_of<S>(c.second), sample_of<S>(c.third)};|sample_of_bits<S>(static_cast<uint16_t>(c.second)), sample_of<S>(c.third)};
file order: one byte of a gray sample compared|src/filter_internal.h|both|        std::memcpy(&v, &s, sizeof v);|        std::memcpy(\&v, \&s, 1);
two-row image's second row counted|src/softrim.cpp|both|        count_row(f->rf, second);|        (void)second;
SSE2 key counter's step limit|src/counting.cpp|both|step < 255 \&\& x + 16 <= n|step < 256 \&\& x + 16 <= n
colour search, the last pixel of a step|src/row_search.cpp|both|PIXEL_STARTS = 0x249249249249;|PIXEL_STARTS = 0x049249249249;
file order: half a pixel compared with the foreground, AVX2|src/kernels_avx2.cpp|avx2|_mm256_cmpeq_epi64(pixels, f)|_mm256_cmpeq_epi32(pixels, f)
file order: blend result not turned back|src/filter_internal.h|both|            out[x * CH + c] = sample_of<S>(blend_nine<uint16_t>(hood, 0, 1, weights));|            out[x * CH + c] = sample_of<S>(__builtin_bswap16(static_cast<uint16_t>(blend_nine<uint16_t>(hood, 0, 1, weights))));
file order: samples read in the machine's order|src/filter_internal.h|both|inline uint32_t value_of(sample_be16 s) { return uint32_t{s.high} << 8 \| s.low; }|inline uint32_t value_of(sample_be16 s) { return uint32_t{s.low} << 8 \| s.high; }
file order: values stored in the machine's order|src/filter_internal.h|both|        return sample_be16{static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};|        return sample_be16{static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
file order: a neighbour of the blend from the wrong column|src/filter_internal.h|both|value_of(rows[i / 3][(x - 1 + i % 3) * CH + c])|value_of(rows[i / 3][(x - 1 + i / 3) * CH + c])
file order: a raw row turned on the way in|src/imageio/pnm_read.cpp|both|    const bool read = maxval <= 255 \|\| file_order|    const bool read = maxval <= 255
file order: a row not taken in place|src/imageio/pnm_read.cpp|both|    if ((maxval > 255 \&\& !file_order) \|\| !stream_can_take(in, bytes)) return nullptr;|    if (maxval > 255 \|\| !stream_can_take(in, bytes)) return nullptr;
file order: the samples checked low byte first|src/imageio/pnm_read.cpp|both|        return static_cast<uint32_t>(row[2 * i] << 8 \| row[2 * i + 1]);|        return static_cast<uint32_t>(row[2 * i + 1] << 8 \| row[2 * i]);
file order: the samples checked unturned|src/imageio/pnm_read.cpp|both|            v = static_cast<uint16_t>(v << 8 \| v >> 8);|            v = static_cast<uint16_t>(v);
file order: a row turned in the room|src/imageio/pnm_write.cpp|both|        if (sample_bytes == 2 \&\& !file_order \&\& std::endian::native == std::endian::little)|        if (sample_bytes == 2 \&\& std::endian::native == std::endian::little)
file order: a row turned on the way out|src/imageio/pnm_write.cpp|both|    if (maxval <= 255 \|\| file_order) return put_bytes(out, row, n * sample_bytes, err);|    if (maxval <= 255) return put_bytes(out, row, n * sample_bytes, err);
file order: the plan's sample type|src/filter_internal.h|both|    if (file_order) return channels == 1 ? row_layout::GRAY16_FILE : row_layout::RGB16_FILE;|    if (false) return channels == 1 ? row_layout::GRAY16_FILE : row_layout::RGB16_FILE;
packed bitmap rows: the last pixel picked|src/bitmap_rows.cpp|both|    const ptrdiff_t inside = cols - 1 - first;|    const ptrdiff_t inside = cols - first;
packed bitmap rows: a word's first left neighbour lost|src/bitmap_rows.cpp|both|    return word >> 1 \| before << 63;|    return word >> 1;
packed bitmap rows: blended by the black diagonals|src/bitmap_rows.cpp|both|p.pair_blend[2 * (4 - black) + white_centre]|p.pair_blend[2 * black + white_centre]
packed bitmap rows: taken under the flags|src/bitmap_rows.cpp|both|        !p->defaults \|\| !make_pair_table(p))|        !make_pair_table(p))
the defaults' decision under -fonly|src/filter_internal.h|both|return !o.balias \&\& !o.falias \&\& !o.bonly \&\& !o.fonly;|return !o.balias \&\& !o.falias \&\& !o.bonly;
packed bitmap rows: the vector's left neighbours of the byte itself|src/bitmap_rows.cpp|avx2|_mm256_slli_epi16(load(cur + byte - 1), 7)|_mm256_slli_epi16(load(cur + byte), 7)
packed bitmap rows: the vector blend's twos for its ones|src/bitmap_rows.cpp|avx2|t = _mm256_add_epi8(_mm256_add_epi8(t, t), c2.half[h]);|t = _mm256_add_epi8(_mm256_add_epi8(t, t), c4.half[h]);
packed bitmap rows: read a byte short|src/imageio/pnm_read.cpp|both|    const size_t bytes = (static_cast<size_t>(cols) + 7) / 8;|    const size_t bytes = (static_cast<size_t>(cols) + 6) / 8;
bitmap unpacking: the second vector of eight bytes from the first four|src/imageio/raw_loops.cpp|avx2|store(_mm256_shuffle_epi8(all, spread[1]), 8 * i + 32);|store(_mm256_shuffle_epi8(all, spread[0]), 8 * i + 32);
packed bitmap rows: noise rows unpacked once and kept too long (AVX2 runs them)|src/softrim.cpp|avx2|if (f->held[j % 3] != j) unpack_bit_row|if (f->held[j % 3] < 0) unpack_bit_row
packed bitmap rows: noise found on the short pull, what the image showed forgotten|src/softrim.cpp|avx2|restart_rows(f->rf);  // what the image showed so far kept|start_image(f->rf, 0);
packed bitmap rows: every row taken for noise|src/bitmap_rows.cpp|avx2|32 * busy >= 31 * words|32 * busy >= 0 * words
LIST
)

# Every run plants the faults that guard what a change most easily breaks
# unseen (the plan's match, an image's state, the counts of a two-row
# image, the SSE2 counter's limit, the colour search's last pixel), and a
# third of the others: those whose place in the list is the commit's
# number modulo 3, so that three commits in a row plant every fault.
# MUTANTS=all plants the whole list.
always='^(a new image.s state not made afresh|a field left out of the plan.s match|two-row image.s second row counted|SSE2 key counter.s step limit|colour search, the last pixel of a step)[|]'
if [ "${MUTANTS:-}" != all ]; then
  turn=$(( $(git rev-list --count HEAD 2>/dev/null || echo 0) % 3 ))
  faults=$(awk -v turn="$turn" -v always="$always" '$0 ~ always || (NR - 1) % 3 == turn' <<<"$faults")
  echo "mutants: turn $turn of 3 ($(wc -l <<<"$faults") faults; MUTANTS=all plants every one)"
fi

python3 tests/mutants.py "$repo" "$build" <<<"$faults"
