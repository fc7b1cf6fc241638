// scene.h - the test scenes: drawing and PNM encoding, shared by make_scene
// and the stage benchmarks. Three scenes: line art (below), dense noise
// (every pixel white or black at random, so that every run is short and a
// quarter of the pixels are blended) and photo-like (a smooth field with
// grain in which no pixel is exactly white or black, so that nothing is
// blended and the corner test finds nothing).
//
// The scene is a two-colour drawing: filled discs and thick strokes, some
// painted in the foreground and some cut back out in the background, so
// that shapes overlap and their outlines make long stair-stepped edges.
// The foreground is white and the background black in every kind: gray
// 0 and maxval, colour (0,0,0) and (maxval,maxval,maxval), and for a
// bitmap bit 1 for black, bit 0 for white. The drawing depends only on
// WIDTH, HEIGHT and SEED, so an 8-bit, a 16-bit, a colour and a bitmap
// file of one scene hold the same picture.
//
// Shapes have sizes in pixels (not in fractions of the image) and their
// number grows with the area, so a larger image is more of the same
// drawing rather than the same drawing magnified: the share of edge pixels
// stays about the same at every size.
//
// Stand-alone on purpose: it writes the files itself and shares no code
// with the program it feeds.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace scene {

// splitmix64: small, fast and the same on every platform.
struct rng {
    uint64_t state;
};

inline uint64_t next_u64(rng* r) {
    uint64_t z = (r->state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// Uniform in [0, 1).
inline double next_unit(rng* r) {
    return static_cast<double>(next_u64(r) >> 11) * (1.0 / 9007199254740992.0);
}

inline double next_range(rng* r, double lo, double hi) { return lo + (hi - lo) * next_unit(r); }

// The drawing: one byte a pixel, 1 foreground (white), 0 background; in a
// shaded canvas a level 1 .. 254 of 255 instead.
struct canvas {
    int cols;
    int rows;
    std::vector<uint8_t> px;
    int shaded;
};

inline void fill_span(canvas* c, int y, double xl, double xr, uint8_t value) {
    // Pixel x is covered when its centre x + 0.5 lies in [xl, xr].
    double a = std::ceil(xl - 0.5);
    double b = std::floor(xr - 0.5);
    if (a < 0) a = 0;
    if (b > c->cols - 1) b = c->cols - 1;
    if (a > b) return;
    int x0 = static_cast<int>(a);
    int x1 = static_cast<int>(b);
    std::memset(&c->px[static_cast<size_t>(y) * c->cols + x0], value,
                static_cast<size_t>(x1 - x0 + 1));
}

inline void fill_disc(canvas* c, double cx, double cy, double r, uint8_t value) {
    int y0 = std::max(0, static_cast<int>(std::floor(cy - r)));
    int y1 = std::min(c->rows - 1, static_cast<int>(std::ceil(cy + r)));
    for (int y = y0; y <= y1; y++) {
        double dy = y + 0.5 - cy;
        double h = r * r - dy * dy;
        if (h < 0) continue;
        double half = std::sqrt(h);
        fill_span(c, y, cx - half, cx + half, value);
    }
}

// The x interval of a horizontal line at height yc inside the disc (cx, cy, r).
inline void disc_interval(double cx, double cy, double r, double yc, double* lo, double* hi) {
    double dy = yc - cy;
    double h = r * r - dy * dy;
    if (h < 0) return;
    double half = std::sqrt(h);
    *lo = std::min(*lo, cx - half);
    *hi = std::max(*hi, cx + half);
}

// A stroke of half-width r from (x0, y0) to (x1, y1) with round caps: the
// points within r of the segment. The shape is convex, so each row meets it
// in one interval, the union of the caps' and the band's.
inline void fill_stroke(canvas* c, double x0, double y0, double x1, double y1, double r,
                        uint8_t value) {
    double dx = x1 - x0;
    double dy = y1 - y0;
    double len = std::sqrt(dx * dx + dy * dy);
    int ya = std::max(0, static_cast<int>(std::floor(std::min(y0, y1) - r)));
    int yb = std::min(c->rows - 1, static_cast<int>(std::ceil(std::max(y0, y1) + r)));
    double ux = len > 0 ? dx / len : 1.0;
    double uy = len > 0 ? dy / len : 0.0;
    for (int y = ya; y <= yb; y++) {
        double yc = y + 0.5;
        double lo = 1e300;
        double hi = -1e300;
        disc_interval(x0, y0, r, yc, &lo, &hi);
        disc_interval(x1, y1, r, yc, &lo, &hi);
        // The band: |n . (p - p0)| <= r and 0 <= u . (p - p0) <= len, with
        // n = (-uy, ux). Each is a linear condition on x along this row.
        double blo = -1e300;
        double bhi = 1e300;
        int empty = 0;
        auto clip = [&](double a, double b, double lo_v, double hi_v) {
            // lo_v <= a * x + b <= hi_v
            if (std::fabs(a) < 1e-12) {
                if (b < lo_v || b > hi_v) empty = 1;
                return;
            }
            double p = (lo_v - b) / a;
            double q = (hi_v - b) / a;
            if (p > q) std::swap(p, q);
            blo = std::max(blo, p);
            bhi = std::min(bhi, q);
        };
        double ry = yc - y0;
        clip(-uy, ux * ry + uy * x0, -r, r);    // n . (p - p0), p = (x, yc)
        clip(ux, uy * ry - ux * x0, 0.0, len);  // u . (p - p0)
        if (!empty && blo <= bhi) {
            lo = std::min(lo, blo);
            hi = std::max(hi, bhi);
        }
        if (lo <= hi) fill_span(c, y, lo, hi, value);
    }
}

inline void draw_scene(canvas* c, uint64_t seed) {
    rng r{seed * 0x2545F4914F6CDD1Dull + 12345};
    double area = static_cast<double>(c->cols) * c->rows;
    // One disc for every 40000 pixels and one stroke for every 25000, at
    // least a few of each; shapes are placed a little past the borders so
    // that edges run out of the image too.
    long discs = std::max(3L, static_cast<long>(area / 40000.0));
    long strokes = std::max(3L, static_cast<long>(area / 25000.0));
    double maxr = std::max(2.0, std::min(300.0, 0.4 * std::min(c->cols, c->rows)));
    long total = discs + strokes;
    for (long i = 0; i < total; i++) {
        // Interleave the two kinds so that strokes cross discs and discs
        // cover strokes.
        int is_disc = next_unit(&r) < static_cast<double>(discs) / total;
        // Four in five shapes paint the foreground, the rest cut holes.
        uint8_t value = next_unit(&r) < 0.8 ? 1 : 0;
        double cx = next_range(&r, -0.05, 1.05) * c->cols;
        double cy = next_range(&r, -0.05, 1.05) * c->rows;
        if (is_disc) {
            // Radii spread over sizes, most of them small.
            double t = next_unit(&r);
            double rad = 2.0 + (maxr - 2.0) * t * t * t;
            fill_disc(c, cx, cy, rad, value);
        } else {
            double angle = next_range(&r, 0.0, 6.283185307179586);
            double length = next_range(&r, 20.0, 800.0);
            double half = next_range(&r, 0.7, 6.0);
            fill_stroke(c, cx, cy, cx + length * std::cos(angle), cy + length * std::sin(angle),
                        half, value);
        }
    }
}

// Every pixel white or black, each with probability one half.
inline void draw_dense(canvas* c, uint64_t seed) {
    rng r{seed * 0x2545F4914F6CDD1Dull + 777};
    for (size_t i = 0; i < c->px.size(); i += 64) {
        const uint64_t bits = next_u64(&r);
        for (size_t k = 0; k < 64 && i + k < c->px.size(); k++) c->px[i + k] = (bits >> k) & 1;
    }
}

// Slow waves across the image with grain of a few levels, kept within
// 1 .. 254 so that no pixel is ever white or black.
inline void draw_photo(canvas* c, uint64_t seed) {
    rng r{seed * 0x2545F4914F6CDD1Dull + 4242};
    c->shaded = 1;
    std::vector<double> wave_x(static_cast<size_t>(c->cols)), wave_y(static_cast<size_t>(c->rows));
    for (int x = 0; x < c->cols; x++)
        wave_x[x] = 60.0 * std::sin(x / 97.0) + 25.0 * std::sin(x / 13.0);
    for (int y = 0; y < c->rows; y++) wave_y[y] = 40.0 * std::cos(y / 71.0);
    for (int y = 0; y < c->rows; y++) {
        uint8_t* row = &c->px[static_cast<size_t>(y) * c->cols];
        for (int x = 0; x < c->cols; x += 16) {
            uint64_t grain = next_u64(&r);
            for (int k = 0; k < 16 && x + k < c->cols; k++, grain >>= 4) {
                const double v =
                    128.0 + wave_x[x + k] + wave_y[y] + static_cast<double>(grain & 15) - 7.5;
                row[x + k] = static_cast<uint8_t>(std::clamp(v, 1.0, 254.0));
            }
        }
    }
}

// Output, buffered by hand: one large fwrite a chunk.
struct outbuf {
    std::vector<char> data;
    size_t used;
    FILE* out;
};

inline void flush_out(outbuf* o) {
    if (o->used > 0 && std::fwrite(o->data.data(), 1, o->used, o->out) != o->used) {
        std::perror("make_scene: write");
        std::exit(1);
    }
    o->used = 0;
}

inline void reserve_out(outbuf* o, size_t n) {
    if (o->used + n > o->data.size()) flush_out(o);
    if (n > o->data.size()) o->data.resize(n);
}

inline void put_bytes(outbuf* o, const char* p, size_t n) {
    reserve_out(o, n);
    std::memcpy(o->data.data() + o->used, p, n);
    o->used += n;
}

// Plain samples: numbers separated by one space, lines at most 70
// characters.
struct plain_line {
    int length;
};

inline void put_plain_number(outbuf* o, plain_line* line, unsigned value) {
    char digits[8];
    int n = std::snprintf(digits, sizeof digits, "%u", value);
    reserve_out(o, static_cast<size_t>(n) + 1);
    if (line->length > 0) {
        if (line->length + 1 + n > 70) {
            o->data[o->used++] = '\n';
            line->length = 0;
        } else {
            o->data[o->used++] = ' ';
            line->length++;
        }
    }
    std::memcpy(o->data.data() + o->used, digits, static_cast<size_t>(n));
    o->used += static_cast<size_t>(n);
    line->length += n;
}

inline void end_plain_line(outbuf* o, plain_line* line) {
    if (line->length > 0) put_bytes(o, "\n", 1);
    line->length = 0;
}

enum scene_kind { K_PBM, K_PGM, K_PPM };

inline int write_scene(FILE* out, const canvas* c, int kind, unsigned maxval, int plain) {
    outbuf o{std::vector<char>(1 << 20), 0, out};
    char header[64];
    char magic = kind == K_PBM   ? (plain ? '1' : '4')
                 : kind == K_PGM ? (plain ? '2' : '5')
                                 : (plain ? '3' : '6');
    int hn = kind == K_PBM
                 ? std::snprintf(header, sizeof header, "P%c\n%d %d\n", magic, c->cols, c->rows)
                 : std::snprintf(header, sizeof header, "P%c\n%d %d\n%u\n", magic, c->cols, c->rows,
                                 maxval);
    put_bytes(&o, header, static_cast<size_t>(hn));
    int samples = kind == K_PPM ? 3 : 1;
    int wide = maxval > 255;
    // A pixel's sample: white or black, or its level on the maxval's scale.
    auto sample = [&](uint8_t p) -> unsigned {
        if (!c->shaded) return p ? maxval : 0;
        return static_cast<unsigned>(p) * maxval / 255;
    };
    // A bitmap of a shaded canvas is its levels cut at half.
    auto white = [&](uint8_t p) { return c->shaded ? p >= 128 : p != 0; };
    plain_line line{0};
    std::vector<char> rowbuf;
    for (int y = 0; y < c->rows; y++) {
        const uint8_t* p = &c->px[static_cast<size_t>(y) * c->cols];
        if (kind == K_PBM && !plain) {
            // Bit 1 is black, the background; bit 0 white, the foreground.
            size_t bytes = (static_cast<size_t>(c->cols) + 7) / 8;
            rowbuf.assign(bytes, 0);
            for (int x = 0; x < c->cols; x++)
                if (!white(p[x]))
                    rowbuf[x >> 3] = static_cast<char>(rowbuf[x >> 3] | (0x80 >> (x & 7)));
            put_bytes(&o, rowbuf.data(), bytes);
        } else if (kind == K_PBM) {
            // Digits without separators, 70 a line, each row on lines of its own.
            for (int x = 0; x < c->cols; x += 70) {
                int n = std::min(70, c->cols - x);
                reserve_out(&o, static_cast<size_t>(n) + 1);
                for (int i = 0; i < n; i++) o.data[o.used++] = white(p[x + i]) ? '0' : '1';
                o.data[o.used++] = '\n';
            }
        } else if (!plain) {
            size_t bytes = static_cast<size_t>(c->cols) * samples * (wide ? 2 : 1);
            rowbuf.resize(bytes);
            size_t k = 0;
            for (int x = 0; x < c->cols; x++) {
                const unsigned v = sample(p[x]);
                for (int s = 0; s < samples; s++) {
                    if (wide) rowbuf[k++] = static_cast<char>(v >> 8);
                    rowbuf[k++] = static_cast<char>(v & 0xFF);
                }
            }
            put_bytes(&o, rowbuf.data(), bytes);
        } else {
            for (int x = 0; x < c->cols; x++)
                for (int s = 0; s < samples; s++) put_plain_number(&o, &line, sample(p[x]));
            end_plain_line(&o, &line);
        }
    }
    flush_out(&o);
    if (std::fflush(out) != 0) {
        std::perror("make_scene: write");
        return 1;
    }
    return 0;
}

struct kind_name {
    const char* name;
    int kind;
    unsigned maxval;
    int plain;
};

inline const kind_name* find_kind(const char* name) {
    static const kind_name kinds[] = {
        {"pbm-raw", K_PBM, 1, 0},       {"pbm-plain", K_PBM, 1, 1},
        {"pgm8-raw", K_PGM, 255, 0},    {"pgm8-plain", K_PGM, 255, 1},
        {"pgm16-raw", K_PGM, 65535, 0}, {"pgm16-plain", K_PGM, 65535, 1},
        {"ppm8-raw", K_PPM, 255, 0},    {"ppm8-plain", K_PPM, 255, 1},
        {"ppm16-raw", K_PPM, 65535, 0}, {"ppm16-plain", K_PPM, 65535, 1},
    };
    for (const kind_name& k : kinds)
        if (std::strcmp(name, k.name) == 0) return &k;
    return nullptr;
}

enum scene_name { S_LINE_ART, S_DENSE, S_PHOTO };

// The scene of that name ("lineart", "dense", "photo"), or -1.
inline int find_scene(const char* name) {
    const char* names[] = {"lineart", "dense", "photo"};
    for (int i = 0; i < 3; i++)
        if (std::strcmp(name, names[i]) == 0) return i;
    return -1;
}

// A WIDTH x HEIGHT canvas with the scene of SEED drawn on it.
inline canvas make_canvas(int cols, int rows, uint64_t seed, int which = S_LINE_ART) {
    canvas c{cols, rows,
             std::vector<uint8_t>(static_cast<size_t>(cols) * static_cast<size_t>(rows), 0), 0};
    if (which == S_DENSE) draw_dense(&c, seed);
    else if (which == S_PHOTO) draw_photo(&c, seed);
    else draw_scene(&c, seed);
    return c;
}

}  // namespace scene
