// huge_image.cpp - images too big to hold, made and checked as they stream.
//
//   softrim_huge make KIND COLS ROWS    writes the image to standard output
//   softrim_huge check KIND COLS ROWS   reads softrim's output of that image
//                                       on standard input and holds every
//                                       pixel to the definition
//
// KIND is P4, P5 or P6 (raw, maxval 255). Every pixel comes from a hash of
// its column and row: mostly the background and the foreground colour of
// the default run, in an order that puts corners of the two colours, and so
// blended pixels, all along every row, with a few pixels of other colours
// among them so that the blends are not all of two colours. The check makes
// the same pixels again a stretch of columns at a time, works out each
// output pixel with filter_pixel on its neighbourhood, and compares; it
// holds a few stretches, never a row, and checks them on up to three
// threads. On success it prints the counts the run must report with
// -verbose ("counts PIXELS FOREGROUND BACKGROUND BLENDED"); on a difference
// it says how many pixels of which rows differ, from which column to which,
// and exits 1.
#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>
#include <unistd.h>

#include "filter.h"
#include "softrim_private.h"

namespace {

constexpr size_t STRETCH = size_t{1} << 16;  // columns made and checked at a time

struct image_kind {
    int format;  // the input's
    int cols, rows;
};

[[noreturn]] void die(const char* what) {
    fprintf(stderr, "softrim_huge: %s\n", what);
    exit(2);
}

uint64_t mix(uint64_t z) {
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
    return z ^ (z >> 31);
}

// The input pixel at column x of row y, on the working format's layout (a
// bitmap's pixels as the graymap they become: 0 black, 255 white), from
// `bits`, the 16 bits of the row's hash for its column (one hash serves
// four pixels side by side).
pixel_triple pixel_of(const image_kind& k, uint64_t bits, uint64_t x, uint64_t y) {
    if (k.format == FORMAT_P4) return pixel_triple{0, 0, 255u * static_cast<uint32_t>(~bits & 1)};
    // 7 in 16 background, 7 foreground, 2 any other value.
    const uint32_t pick = bits & 15, two = (pick >= 7) * 255u;
    const uint32_t a = pick < 14 ? two : static_cast<uint32_t>((bits >> 4) & 255);
    if (k.format == FORMAT_P5) return pixel_triple{0, 0, a};
    if (pick < 14) return pixel_triple{a, a, a};
    const uint64_t g = mix(x * 4 + y);
    return pixel_triple{a, static_cast<uint32_t>(g & 255), static_cast<uint32_t>((g >> 8) & 255)};
}

// The n input pixels of row y from column x on.
void input_run(const image_kind& k, uint64_t x, size_t n, uint64_t y, pixel_triple* out) {
    uint64_t h = mix((x >> 2) * 4 + y + 0x9e3779b97f4a7c15u);
    for (size_t i = 0; i < n; ++i, ++x) {
        if (i > 0 && (x & 3) == 0) h = mix((x >> 2) * 4 + y + 0x9e3779b97f4a7c15u);
        out[i] = pixel_of(k, h >> (16 * (x & 3)), x, y);
    }
}

image_kind parse_kind(int argc, char** argv) {
    if (argc != 5) die("usage: softrim_huge make|check P4|P5|P6 COLS ROWS");
    image_kind k{};
    const std::string kind = argv[2];
    k.format = kind == "P4" ? FORMAT_P4 : kind == "P5" ? FORMAT_P5 : kind == "P6" ? FORMAT_P6 : 0;
    const long long cols = atoll(argv[3]), rows = atoll(argv[4]);
    if (!k.format || cols < 3 || cols > 2147483647 || rows < 2 || rows > 2147483647)
        die("the kind is P4, P5 or P6, at least 3 columns and 2 rows");
    if (k.format == FORMAT_P4 && cols % 8 != 0)
        die("a bitmap's width must be a multiple of 8 here");
    k.cols = static_cast<int>(cols);
    k.rows = static_cast<int>(rows);
    return k;
}

void write_all(const void* data, size_t n) {
    const char* p = static_cast<const char*>(data);
    while (n > 0) {
        const ssize_t put = write(1, p, n);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) die("cannot write the image");
        p += put;
        n -= static_cast<size_t>(put);
    }
}

// Exactly n bytes, or false at the end of the input.
bool read_all(void* data, size_t n) {
    char* p = static_cast<char*>(data);
    while (n > 0) {
        const ssize_t got = read(0, p, n);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) die("cannot read softrim's output");
        if (got == 0) return false;
        p += got;
        n -= static_cast<size_t>(got);
    }
    return true;
}

int make_image(const image_kind& k) {
    char header[64];
    const int n =
        k.format == FORMAT_P4
            ? snprintf(header, sizeof header, "P4\n%d %d\n", k.cols, k.rows)
            : snprintf(header, sizeof header, "P%c\n%d %d\n255\n", k.format & 0xff, k.cols, k.rows);
    write_all(header, static_cast<size_t>(n));
    const size_t cols = static_cast<size_t>(k.cols);
    std::vector<unsigned char> bytes(3 * STRETCH);
    std::vector<pixel_triple> run(STRETCH);
    for (size_t y = 0; y < static_cast<size_t>(k.rows); ++y)
        for (size_t x0 = 0; x0 < cols; x0 += STRETCH) {
            const size_t m = cols - x0 < STRETCH ? cols - x0 : STRETCH;
            input_run(k, x0, m, y, run.data());
            size_t used = 0;
            if (k.format == FORMAT_P4) {
                for (size_t x = 0; x < m; x += 8) {
                    unsigned byte = 0;
                    for (size_t b = 0; b < 8; ++b)
                        if (run[x + b].third == 0) byte |= 0x80u >> b;
                    bytes[used++] = static_cast<unsigned char>(byte);
                }
            } else {
                for (size_t x = 0; x < m; ++x) {
                    const pixel_triple p = run[x];
                    if (k.format == FORMAT_P6) {
                        bytes[used++] = static_cast<unsigned char>(p.first);
                        bytes[used++] = static_cast<unsigned char>(p.second);
                    }
                    bytes[used++] = static_cast<unsigned char>(p.third);
                }
            }
            write_all(bytes.data(), used);
        }
    return 0;
}

// What the check of one stretch found: the input's colour counts, the
// blended pixels, and the output pixels that differ from the definition's.
struct stretch_result {
    uint64_t foreground = 0, background = 0, blended = 0, wrong = 0;
    size_t first = 0, last = 0;  // the first and last differing column
    std::string shown;           // the first few differences, one a line
};

// Room for a stretch's input rows and its expected row, kept by a thread.
struct stretch_rows {
    std::vector<pixel_triple> above, at, below, want;
};

// The stretch of m columns from x0 of output row y, whose bytes are `got`,
// held pixel by pixel to filter_pixel on the input's neighbourhoods.
stretch_result check_stretch(const image_kind& k, const run_values& v, const blend_weights& weights,
                             size_t y, size_t x0, size_t m, const unsigned char* got,
                             stretch_rows& rows) {
    const size_t cols = static_cast<size_t>(k.cols), channels = k.format == FORMAT_P6 ? 3 : 1;
    const bool filtered = y > 0 && y + 1 < static_cast<size_t>(k.rows);
    // Local column i is image column x0 - 1 + i; those outside the image
    // are never looked at.
    for (auto* row : {&rows.above, &rows.at, &rows.below, &rows.want}) row->resize(m + 2);
    std::vector<pixel_triple>&above = rows.above, &at = rows.at, &below = rows.below,
    &want = rows.want;
    const size_t from = x0 == 0 ? 1 : 0, to = x0 + m == cols ? m + 1 : m + 2;
    input_run(k, x0 + from - 1, to - from, y, &at[from]);
    if (filtered) {
        input_run(k, x0 + from - 1, to - from, y - 1, &above[from]);
        input_run(k, x0 + from - 1, to - from, y + 1, &below[from]);
    }
    stretch_result r;
    for (size_t i = 1; i <= m; ++i) {
        const size_t x = x0 + i - 1;
        r.foreground += at[i] == v.work.fgcolor;
        r.background += at[i] == v.work.bgcolor;
        if (filtered && x > 0 && x + 1 < cols)
            r.blended += static_cast<uint64_t>(filter_pixel(above.data(), at.data(), below.data(),
                                                            static_cast<int>(i), want.data(),
                                                            weights, v.work, v.options));
        else want[i] = at[i];
        const unsigned char* g = got + (i - 1) * channels;
        const pixel_triple p =
            channels == 3 ? pixel_triple{g[0], g[1], g[2]} : pixel_triple{0, 0, g[0]};
        if (p == want[i]) continue;
        if (r.wrong++ == 0) r.first = x;
        r.last = x;
        if (r.wrong <= 5) {
            char line[160];
            snprintf(
                line, sizeof line,
                "softrim_huge: row %zu, column %zu: (%u,%u,%u), the definition gives (%u,%u,%u)\n",
                y, x, p.first, p.second, p.third, want[i].first, want[i].second, want[i].third);
            r.shown += line;
        }
    }
    return r;
}

int check_image(const image_kind& k) {
    const int out_format = k.format == FORMAT_P6 ? FORMAT_P6 : FORMAT_P5;
    const size_t channels = out_format == FORMAT_P6 ? 3 : 1;
    char want_header[64];
    const int hn = snprintf(want_header, sizeof want_header, "P%c\n%d %d\n255\n", out_format & 0xff,
                            k.cols, k.rows);
    char header[64];
    if (!read_all(header, static_cast<size_t>(hn))) die("softrim's output ends inside the header");
    if (memcmp(header, want_header, static_cast<size_t>(hn)) != 0)
        die("softrim's output header is not the expected one");

    // The program's own set-up for a default run on this header.
    const pnm_header h{k.cols, k.rows, k.format == FORMAT_P4 ? 1u : 255u, k.format};
    const run_values v = prepare_run(h, default_run_options());
    const blend_weights weights = make_blend_weights(v.options.weight);

    // A few stretches are read at a time and checked side by side, one a
    // thread.
    const size_t threads = std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 3);
    const size_t cols = static_cast<size_t>(k.cols), rows = static_cast<size_t>(k.rows);
    std::vector<unsigned char> got(threads * STRETCH * channels);
    std::vector<stretch_result> found(threads);
    std::vector<stretch_rows> scratch(threads);
    uint64_t foreground = 0, background = 0, blended = 0, wrong = 0;
    std::string faults;
    for (size_t y = 0; y < rows; ++y) {
        stretch_result row;
        for (size_t x0 = 0; x0 < cols; x0 += threads * STRETCH) {
            const size_t m = std::min(cols - x0, threads * STRETCH);
            if (!read_all(got.data(), m * channels)) {
                fprintf(stderr,
                        "softrim_huge: softrim's output ends in row %zu, before column %zu\n", y,
                        x0 + m);
                return 1;
            }
            std::vector<std::thread> workers;
            for (size_t t = 0; t * STRETCH < m; ++t)
                workers.emplace_back([&, t] {
                    const size_t from = t * STRETCH;
                    found[t] =
                        check_stretch(k, v, weights, y, x0 + from, std::min(STRETCH, m - from),
                                      got.data() + from * channels, scratch[t]);
                });
            for (size_t t = 0; t < workers.size(); ++t) {
                workers[t].join();
                const stretch_result& r = found[t];
                foreground += r.foreground;
                background += r.background;
                blended += r.blended;
                if (r.wrong && !row.wrong) row.first = r.first;
                if (r.wrong) row.last = r.last;
                row.wrong += r.wrong;
                if (wrong + row.wrong - r.wrong < 5) fputs(r.shown.c_str(), stderr);
            }
        }
        if (row.wrong) {
            char line[160];
            snprintf(line, sizeof line,
                     "softrim_huge: row %zu: %" PRIu64
                     " of %zu pixels differ, columns %zu to %zu\n",
                     y, row.wrong, cols, row.first, row.last);
            faults += line;
        }
        wrong += row.wrong;
    }
    char extra;
    if (read_all(&extra, 1)) die("softrim's output goes on after the image");
    if (wrong) {
        fputs(faults.c_str(), stderr);
        return 1;
    }
    printf("counts %" PRIu64 " %" PRIu64 " %" PRIu64 " %" PRIu64 "\n",
           static_cast<uint64_t>(cols) * rows, foreground, background, blended);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // The layer set up as the program has it, quiet.
    static char name[] = "softrim_huge", quiet[] = "-quiet";
    char* layer_argv[] = {name, quiet, nullptr};
    int layer_argc = 2;
    pnm_init(&layer_argc, layer_argv, &softrim_program);
    const image_kind k = parse_kind(argc, argv);
    const std::string mode = argv[1];
    if (mode == "make") return make_image(k);
    if (mode == "check") return check_image(k);
    die("the mode is make or check");
}
