// plain_read.cpp - plain rasters (P1, P2, P3) in. Returns a status, never
// exits.
//
// Two readers of the same rules. The definition takes one byte at a time
// with stream_getc, and is what a row is held to. The fast reader works on
// the bytes held in the stream's buffer, in three tiers: on AVX2
// processors, one-byte samples of up to three digits 32 bytes at a time;
// blocks of sixteen bytes whose digits and whitespace are found at once;
// and a pointer that loads a sample's eight bytes at once. Each takes only
// what it can be sure of, a number of at most seven digits, within the
// maxval, that ends inside the buffer; any other sample (one across a
// refill, a fault, a long run of leading zeros) is read by the definition,
// so faults are found and reported by the definition alone. Plain bitmap
// digits are read the same way, sixteen bytes at a time where they can be.
#include <bit>
#include <cstring>

#include "image_stream.h"
#include "pnm_internal.h"
#include "simd.h"

namespace {

bool is_digit(int c) { return c >= '0' && c <= '9'; }

// Sets the error for a plain sample above the maxval. `digits` are the
// number's digits as written, leading zeros left out, `cut` whether more
// followed than it holds; the value saturates where it does not fit.
pnm_status plain_range_error(const char* digits, size_t n, text_end cut, pixval maxval,
                             pnm_error* err) {
    uint64_t value = 0;
    for (size_t i = 0; i < n; ++i)
        value = value > (UINT64_MAX - 9) / 10 ? UINT64_MAX
                                              : value * 10 + static_cast<uint64_t>(digits[i] - '0');
    pnm_set_error(err, PNM_ERR_SAMPLE_RANGE);
    err->value = cut == TEXT_CUT ? UINT64_MAX : value;
    err->limit = maxval;
    pnm_set_text(err, digits, n, cut);
    return PNM_ERR_SAMPLE_RANGE;
}

pnm_status raster_char_error(int c, pnm_error* err) {
    const char ch = static_cast<char>(c);
    pnm_set_error(err, PNM_ERR_RASTER_CHAR);
    pnm_set_text(err, &ch, 1, TEXT_WHOLE);
    return PNM_ERR_RASTER_CHAR;
}

// One plain sample, the definition: leading whitespace, then decimal
// digits. The byte that ends the number is put back, so a fault there is
// met by the next sample, and nothing after the image's last sample is
// judged. A number above the maxval is read on, as far as a message can
// show it, so that the message quotes it as it was written.
pnm_status plain_sample_by_bytes(pnm_stream* in, pixval maxval, uint32_t* sample, pnm_error* err) {
    int c;
    do c = stream_getc(in);
    while (is_space(c));
    if (c == EOF) return end_or_read_error(in, PNM_ERR_SHORT, nullptr, err);
    if (!is_digit(c)) return raster_char_error(c, err);
    uint64_t v = 0;
    for (; is_digit(c); c = stream_getc(in)) {
        v = v * 10 + static_cast<uint64_t>(c - '0');
        if (v <= maxval) continue;
        // Too large: the digits from the first that is not a leading zero.
        char digits[sizeof err->text];
        size_t n = 0;
        for (uint64_t lead = v; lead != 0; lead /= 10) ++n;
        for (size_t i = n; i-- > 0; v /= 10) digits[i] = static_cast<char>('0' + v % 10);
        while (is_digit(c = stream_getc(in)) && n < sizeof digits)
            digits[n++] = static_cast<char>(c);
        if (c == EOF && in->sys_errno) return end_or_read_error(in, PNM_ERR_READ, nullptr, err);
        return plain_range_error(digits, n, is_digit(c) ? TEXT_CUT : TEXT_WHOLE, maxval, err);
    }
    if (c != EOF) stream_ungetc(in);
    *sample = static_cast<uint32_t>(v);
    return PNM_OK;
}

// A sample into a compact row of one- or two-byte samples.
void put_sample(void* row, size_t i, uint32_t v, pixval maxval) {
    if (maxval <= 255) static_cast<unsigned char*>(row)[i] = static_cast<unsigned char>(v);
    else static_cast<uint16_t*>(row)[i] = static_cast<uint16_t>(v);
}

// One plain bitmap pixel, the definition: whitespace, then '1' for black
// or '0' for white.
pnm_status plain_bit_by_bytes(pnm_stream* in, pixval white, uint32_t* sample, pnm_error* err) {
    int c;
    do c = stream_getc(in);
    while (is_space(c));
    if (c == '0' || c == '1') {
        *sample = c == '1' ? 0u : white;
        return PNM_OK;
    }
    if (c == EOF) return end_or_read_error(in, PNM_ERR_SHORT, nullptr, err);
    return raster_char_error(c, err);
}

// ---------------------------------------------------------------------------
// The fast reader.

// The bytes a sample is taken from at once, and what must be held after
// its start for the fast reader to take it: its eight bytes and more.
constexpr ptrdiff_t FAST_HELD = 16;

// Eight bytes at p, the first in the lowest byte.
uint64_t load_eight(const unsigned char* p) {
    uint64_t x;
    memcpy(&x, p, sizeof x);
    if constexpr (std::endian::native == std::endian::big) x = __builtin_bswap64(x);
    return x;
}

// How many of the eight bytes in `x` (first byte lowest) are decimal digits
// before the first that is not; 8 when all are. Each byte less '0' is a
// digit when it is at most 9: adding 0x76 sets its top bit when it is more,
// and the top bit is set already when the byte was below '0'. A byte's
// borrow or carry only reaches the bytes after it, past the count.
unsigned leading_digits(uint64_t x) {
    const uint64_t d = x - 0x3030303030303030u;
    const uint64_t other = ((d + 0x7676767676767676u) | d) & 0x8080808080808080u;
    return other ? static_cast<unsigned>(std::countr_zero(other)) / 8 : 8;
}

// The value of the first `len` (1..8) digits of `x`: shifted to the top so
// that the bytes below are leading zeros, then pairs, fours and eights of
// digits put together by one multiplication each.
uint32_t digits_value(uint64_t x, unsigned len) {
    uint64_t v = x << (8 * (8 - len));
    v = (v & 0x0F0F0F0F0F0F0F0Fu) * (10 * 256 + 1) >> 8;
    v = (v & 0x00FF00FF00FF00FFu) * (100 * 65536 + 1) >> 16;
    return static_cast<uint32_t>((v & 0x0000FFFF0000FFFFu) * (10000 * (uint64_t{1} << 32) + 1) >>
                                 32);
}

#if defined(__SSE2__)
// The digits and the whitespace among sixteen bytes at `p`, a bit a byte.
struct block_classes {
    unsigned digit, blank;
};

inline __attribute__((always_inline)) block_classes classify(__m128i v) {
    const __m128i d = _mm_sub_epi8(v, _mm_set1_epi8('0')), w = _mm_sub_epi8(v, _mm_set1_epi8('\t'));
    const __m128i digit = _mm_cmpeq_epi8(_mm_min_epu8(d, _mm_set1_epi8(9)), d);
    const __m128i blank = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(' ')),
                                       _mm_cmpeq_epi8(_mm_min_epu8(w, _mm_set1_epi8(4)), w));
    return {static_cast<unsigned>(_mm_movemask_epi8(digit)),
            static_cast<unsigned>(_mm_movemask_epi8(blank))};
}

// Samples from sixteen bytes at a time at `*p`, which follows whitespace or
// starts the raster: the digits and the whitespace among them are found for
// all sixteen at once, and each number that ends inside them is taken, so
// that no load waits for the length of the number before it. Stops at a
// block with any other byte, a number of eight digits or more, one above the
// maxval, or fewer than 32 bytes held; the caller reads on from there.
template <typename Sample>
size_t plain_blocks(const unsigned char** at, const unsigned char* end, Sample* row, size_t n,
                    pixval maxval, size_t max_blocks) {
    const unsigned char* p = *at;
    size_t i = 0;
    for (size_t blocks = 0; blocks < max_blocks && i < n && end - p >= 2 * FAST_HELD; ++blocks) {
        const auto [digit, blank] = classify(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
        if ((digit | blank) != 0xFFFF) break;
        // A number starts at a digit after a non-digit, and ends, whole, at
        // a digit before a non-digit inside the block.
        unsigned starts = digit & ~(digit << 1), ends = digit & ~(digit >> 1) & 0x7FFF;
        if (!ends) {
            if (!digit) {
                p += 16;
                continue;
            }
            // One number runs past the block: taken from its start, unless
            // it has sixteen digits or more.
            const unsigned first = static_cast<unsigned>(std::countr_zero(starts));
            if (first == 0) break;
            p += first;
            continue;
        }
        unsigned last_end = 0;
        bool stop = false;
        while (ends && i < n) {
            const unsigned s = static_cast<unsigned>(std::countr_zero(starts));
            const unsigned e = static_cast<unsigned>(std::countr_zero(ends));
            const unsigned len = e - s + 1;
            const uint32_t value = len <= 7 ? digits_value(load_eight(p + s), len) : UINT32_MAX;
            if (value > maxval) {
                stop = true;
                last_end = s;  // read on from this number's start
                break;
            }
            row[i++] = static_cast<Sample>(value);
            last_end = e + 1;
            starts &= starts - 1;
            ends &= ends - 1;
        }
        p += last_end;
        if (stop) break;
    }
    *at = p;
    return i;
}
#endif

#if defined(SOFTRIM_HAVE_AVX2)
// For each eight bits, the places of the bits set, in order, and then
// 0x80 (a lane that a shuffle clears); and how many are set.
struct set_bits_table {
    uint64_t places[256];
    unsigned char count[256];
};

constexpr set_bits_table make_set_bits_table() {
    set_bits_table t{};
    for (unsigned m = 0; m < 256; ++m) {
        uint64_t places = ~uint64_t{0} / 255 * 0x80;
        unsigned k = 0;
        for (unsigned b = 0; b < 8; ++b)
            if (m >> b & 1) {
                places = (places & ~(uint64_t{0xFF} << (8 * k))) | (uint64_t{b} << (8 * k));
                ++k;
            }
        t.places[m] = places;
        t.count[m] = static_cast<unsigned char>(k);
    }
    return t;
}

constexpr set_bits_table set_bits = make_set_bits_table();

}  // namespace

// One-byte samples of at most three digits from 32 bytes at a time, with
// the AVX2 processor's byte shuffles: the values are made for every byte
// at once (a digit, plus ten times the digit before it and a hundred times
// the one before that where they belong to its number), and the values at
// the numbers' last digits are gathered into the row by a shuffle for each
// eight bytes. Stops where plain_blocks would, and at a number of four
// digits or more, with fewer than 32 samples left to read, or at a block it
// cannot take whole; the caller reads on.
namespace {

// The 32 bytes of `x` moved up by K bytes across both halves, zeros in.
template <int K>
SOFTRIM_TARGET_AVX2 inline __m256i bytes_up(__m256i x) {
    return _mm256_alignr_epi8(x, _mm256_permute2x128_si256(x, x, 0x08), 16 - K);
}

// Eight samples of `values` (sixteen bytes) at the last digits that `ends`
// (eight bits, from byte `from`) marks, into `row`; returns how many.
SOFTRIM_TARGET_AVX2 inline unsigned gather_eight(__m128i values, unsigned ends, char from,
                                                 unsigned char* row) {
    const __m128i places = _mm_add_epi8(
        _mm_cvtsi64_si128(static_cast<long long>(set_bits.places[ends])), _mm_set1_epi8(from));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(row), _mm_shuffle_epi8(values, places));
    return set_bits.count[ends];
}

}  // namespace

SOFTRIM_TARGET_AVX2 size_t plain_blocks_avx2(const unsigned char** at, const unsigned char* end,
                                             unsigned char* row, size_t n, pixval maxval) {
    const unsigned char* p = *at;
    size_t i = 0;
    const __m256i top = _mm256_set1_epi16(static_cast<short>(maxval));  // at most 255 here
    const __m256i weights = _mm256_set1_epi16(100 << 8 | 1);
    while (n - i >= 32 && end - p >= 2 * FAST_HELD) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        const __m256i digits = _mm256_sub_epi8(v, _mm256_set1_epi8('0')),
                      w = _mm256_sub_epi8(v, _mm256_set1_epi8('\t'));
        const __m256i is_digit =
            _mm256_cmpeq_epi8(_mm256_min_epu8(digits, _mm256_set1_epi8(9)), digits);
        const __m256i blank =
            _mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8(' ')),
                            _mm256_cmpeq_epi8(_mm256_min_epu8(w, _mm256_set1_epi8(4)), w));
        const unsigned digit = static_cast<unsigned>(_mm256_movemask_epi8(is_digit));
        if ((digit | static_cast<unsigned>(_mm256_movemask_epi8(blank))) != 0xFFFFFFFFu ||
            (digit & digit >> 1 & digit >> 2 & digit >> 3))
            break;
        const unsigned ends = digit & ~(digit >> 1) & 0x7FFFFFFFu;
        if (!ends) break;
        const __m256i d = _mm256_and_si256(digits, is_digit);
        // The digit one byte back where this byte and it are digits, and
        // two back where the three are (a non-digit's `d` is 0, and two
        // digits in a row are one number); whitespace stays 0, so that it
        // never trips the maxval test below.
        const __m256i two = _mm256_and_si256(is_digit, bytes_up<1>(is_digit));
        const __m256i tens = _mm256_and_si256(bytes_up<1>(d), is_digit);
        const __m256i hundreds = _mm256_and_si256(bytes_up<2>(d), two);
        // Units and tens fit a byte; the hundreds are added in 16 bits.
        const __m256i tens_twice = _mm256_add_epi8(tens, tens);
        const __m256i tens_eight =
            _mm256_and_si256(_mm256_slli_epi16(tens_twice, 2), _mm256_set1_epi8(-4));
        const __m256i low = _mm256_add_epi8(d, _mm256_add_epi8(tens_twice, tens_eight));
        const __m256i lo = _mm256_maddubs_epi16(_mm256_unpacklo_epi8(low, hundreds), weights);
        const __m256i hi = _mm256_maddubs_epi16(_mm256_unpackhi_epi8(low, hundreds), weights);
        // Every byte's value counts only digits before it in its number, so
        // none is above the maxval unless a number is.
        if (_mm256_movemask_epi8(
                _mm256_or_si256(_mm256_cmpgt_epi16(lo, top), _mm256_cmpgt_epi16(hi, top))))
            break;
        const __m256i values = _mm256_packus_epi16(lo, hi);  // in the bytes' order within each half
        const __m128i first = _mm256_castsi256_si128(values),
                      second = _mm256_extracti128_si256(values, 1);
        i += gather_eight(first, ends & 0xFF, 0, row + i);
        i += gather_eight(first, ends >> 8 & 0xFF, 8, row + i);
        i += gather_eight(second, ends >> 16 & 0xFF, 0, row + i);
        i += gather_eight(second, ends >> 24, 8, row + i);
        p += 32 - static_cast<unsigned>(std::countl_zero(ends));
    }
    *at = p;
    return i;
}

namespace {
#endif

// Reads `n` samples into `row`: `take` takes what it can of the bytes the
// buffer holds (from `*at` up to `end`, into the row from sample `i` on,
// and returns the next sample's index), then the definition `one` reads
// the next sample, across a refill or to its fault, and so on.
template <typename Sample, typename Take>
pnm_status read_with(pnm_stream* in, Sample* row, size_t n, pixval limit, Take take,
                     pnm_status (*one)(pnm_stream*, pixval, uint32_t*, pnm_error*),
                     pnm_error* err) {
    size_t i = 0;
    while (i < n) {
        const unsigned char* p = in->buf + in->pos;
        i = take(&p, in->buf + in->end, i);
        in->pos = static_cast<size_t>(p - in->buf);
        if (i == n) break;
        uint32_t v;
        if (pnm_status st = one(in, limit, &v, err)) return st;
        row[i++] = static_cast<Sample>(v);
    }
    return PNM_OK;
}

// One sample through the pointer at `*at`, after the whitespace before it,
// which is passed over either way: taken into `*sample`, and `*at` moved
// past it, when its eight bytes are held, it has one to seven digits and it
// is within the maxval; false otherwise.
template <typename Sample>
inline bool plain_sample_at(const unsigned char** at, const unsigned char* end, pixval maxval,
                            Sample* sample) {
    const unsigned char* p = *at;
    while (p < end && is_space(*p)) ++p;
    *at = p;
    if (end - p < FAST_HELD) return false;
    const uint64_t x = load_eight(p);
    const unsigned len = leading_digits(x);
    if (len - 1 >= 7) return false;  // no digit first, or eight in a row
    const uint32_t v = digits_value(x, len);
    if (v > maxval) return false;
    *sample = static_cast<Sample>(v);
    *at = p + len;
    return true;
}

// `n` plain samples into `row`: from blocks of the buffer where they can
// be, else through a pointer one at a time, else by the definition.
template <typename Sample>
pnm_status plain_samples_fast(pnm_stream* in, Sample* row, size_t n, pixval maxval,
                              plain_blocks_fn byte_blocks, pnm_error* err) {
    auto take = [&](const unsigned char** at, const unsigned char* end, size_t i) {
        const unsigned char* p = *at;
        while (i < n) {
#if defined(__SSE2__)
            // The byte kernel takes what it can; a block it stops at goes
            // to the general blocks, one, and a sample to the pointer.
            const plain_blocks_fn bytes = sizeof(Sample) == 1 ? byte_blocks : nullptr;
            if (bytes)
                i += bytes(&p, end, reinterpret_cast<unsigned char*>(row + i), n - i, maxval);
            i += plain_blocks(&p, end, row + i, n - i, maxval, bytes ? 1 : SIZE_MAX);
            if (i == n) break;
#endif
            if (!plain_sample_at(&p, end, maxval, row + i)) break;
            ++i;
        }
        *at = p;
        return i;
    };
    return read_with(in, row, n, maxval, take, plain_sample_by_bytes, err);
}

#if defined(__SSE2__)
// Plain bitmap pixels i .. n - 1 of a row of bytes from sixteen bytes at a
// time at `*at`: sixteen digits, or eight each followed by one whitespace
// byte (or that after one byte of whitespace). Stops at any other block or
// with fewer than sixteen bytes held, and returns the next pixel's index.
inline size_t plain_bit_blocks(const unsigned char** at, const unsigned char* end,
                               unsigned char* row, size_t i, size_t n, pixval white) {
    const unsigned char* p = *at;
    const __m128i white_lanes = _mm_set1_epi8(static_cast<char>(white));
    while (i < n && end - p >= 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i is_zero = _mm_cmpeq_epi8(v, _mm_set1_epi8('0'));
        const __m128i is_one = _mm_cmpeq_epi8(v, _mm_set1_epi8('1'));
        const int digits = _mm_movemask_epi8(_mm_or_si128(is_zero, is_one));
        const __m128i pixels = _mm_and_si128(is_zero, white_lanes);
        if (digits == 0xFFFF && n - i >= 16) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(row + i), pixels);
            i += 16;
        } else if (digits == 0x5555 && n - i >= 8 && classify(v).blank == 0xAAAA) {
            // The digits are the even bytes: the low byte of each pair.
            const __m128i even = _mm_and_si128(pixels, _mm_set1_epi16(0xFF));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(row + i), _mm_packus_epi16(even, even));
            i += 8;
            if (i == n) {
                p += 15;  // the byte after the row's last digit is not the row's
                break;
            }
        } else if (digits == 0xAAAA && classify(v).blank == 0x5555) {
            ++p;  // the whitespace first: the digits are then the even bytes
            continue;
        } else {
            break;
        }
        p += 16;
    }
    *at = p;
    return i;
}
#endif

// Plain bitmap pixels i .. n - 1 through a pointer from `*at`, up to
// `stretch` at most; stops at a byte that is neither a digit nor
// whitespace. Returns the next pixel's index.
template <typename Sample>
inline size_t plain_bits_by_pointer(const unsigned char** at, const unsigned char* stretch,
                                    Sample* row, size_t i, size_t n, pixval white) {
    const unsigned char* p = *at;
    for (; p < stretch && i < n; ++p) {
        const unsigned char c = *p;
        if (c == '0' || c == '1') row[i++] = c == '1' ? Sample{0} : static_cast<Sample>(white);
        else if (!is_space(c)) break;
    }
    *at = p;
    return i;
}

// `n` plain bitmap pixels into `row`: sixteen bytes at a time where the
// buffer holds sixteen digits, or eight digits each followed by one
// whitespace byte; else a stretch of up to sixteen bytes of whitespace and
// digits through a pointer, before the blocks are tried again; anything
// else by the definition.
template <typename Sample>
pnm_status plain_bits_fast(pnm_stream* in, Sample* row, size_t n, pixval white, pnm_error* err) {
    auto take = [&](const unsigned char** at, const unsigned char* end, size_t i) {
        const unsigned char* p = *at;
        for (;;) {
#if defined(__SSE2__)
            if constexpr (sizeof(Sample) == 1) i = plain_bit_blocks(&p, end, row, i, n, white);
#endif
            const unsigned char* const stretch = end - p > 16 ? p + 16 : end;
            i = plain_bits_by_pointer(&p, stretch, row, i, n, white);
            if (p != stretch || i == n || p == end) break;
        }
        *at = p;
        return i;
    };
    return read_with(in, row, n, white, take, plain_bit_by_bytes, err);
}

}  // namespace

plain_blocks_fn plain_byte_blocks() {
#if defined(SOFTRIM_HAVE_AVX2)
    return simd_has_avx2() ? plain_blocks_avx2 : nullptr;
#else
    return nullptr;
#endif
}

pnm_status plain_row_by_bytes(pnm_stream* in, void* row, size_t n, pixval maxval, int bitmap,
                              pnm_error* err) {
    for (size_t i = 0; i < n; ++i) {
        uint32_t v;
        const pnm_status st = bitmap ? plain_bit_by_bytes(in, maxval, &v, err)
                                     : plain_sample_by_bytes(in, maxval, &v, err);
        if (st) return st;
        put_sample(row, i, v, maxval);
    }
    return PNM_OK;
}

pnm_status plain_row_fast(pnm_stream* in, void* row, size_t n, pixval maxval, int bitmap,
                          pnm_error* err) {
    return plain_row_on(in, row, n, maxval, bitmap, err, plain_byte_blocks());
}

pnm_status plain_row_on(pnm_stream* in, void* row, size_t n, pixval maxval, int bitmap,
                        pnm_error* err, plain_blocks_fn byte_blocks) {
    if (bitmap) {
        if (maxval <= 255)
            return plain_bits_fast(in, static_cast<unsigned char*>(row), n, maxval, err);
        return plain_bits_fast(in, static_cast<uint16_t*>(row), n, maxval, err);
    }
    if (maxval <= 255)
        return plain_samples_fast(in, static_cast<unsigned char*>(row), n, maxval, byte_blocks,
                                  err);
    return plain_samples_fast(in, static_cast<uint16_t*>(row), n, maxval, byte_blocks, err);
}
