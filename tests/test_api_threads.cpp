// Eight threads, each with filter objects of its own on images of its
// own (every layout, each way in), at once: each output must be the one
// the same image gives on one thread. Built with the thread sanitizer by
// the test command, which then also reports any data race between them.
#include <cstdio>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "softrim.h"

namespace {

struct job {
    softrim_layout layout;
    int width, height;
    uint32_t maxval;
    int counted;
    std::vector<unsigned char> in;
    std::vector<unsigned char> alone, together;  // outputs and counts, as bytes
};

size_t row_bytes(softrim_layout l, int w) {
    const size_t n = static_cast<size_t>(w);
    switch (l) {
    case SOFTRIM_GRAY8: return n;
    case SOFTRIM_RGB8: return 3 * n;
    case SOFTRIM_GRAY16:
    case SOFTRIM_GRAY16BE: return 2 * n;
    case SOFTRIM_RGB16:
    case SOFTRIM_RGB16BE: return 6 * n;
    case SOFTRIM_BITS: return (n + 7) / 8;
    }
    return 0;
}

// The job's image through the whole-image call, then twice through one
// filter object, rows pushed one at a time and pulled; all three outputs
// and the counts into `to`.
bool run(const job& j, std::vector<unsigned char>* to) {
    softrim_settings s;
    softrim_settings_init(&s);
    s.count = j.counted;
    s.fg = softrim_color{SOFTRIM_COLOR_TEXT, j.layout == SOFTRIM_BITS ? "white" : "#ff8000", {}};
    const softrim_layout ol = j.layout == SOFTRIM_BITS ? SOFTRIM_GRAY8 : j.layout;
    const size_t ir = row_bytes(j.layout, j.width), orow = row_bytes(ol, j.width);
    std::vector<unsigned char> out(orow * static_cast<size_t>(j.height));
    softrim_image in{j.width,
                     j.height,
                     j.layout,
                     j.maxval,
                     static_cast<ptrdiff_t>(ir),
                     const_cast<unsigned char*>(j.in.data())};
    softrim_image o{j.width, j.height, ol, 0, static_cast<ptrdiff_t>(orow), out.data()};
    softrim_counts c{};
    if (softrim_image_filter(&in, &o, &s, j.counted ? &c : nullptr, nullptr) != SOFTRIM_OK)
        return false;
    to->assign(out.begin(), out.end());
    to->insert(to->end(), reinterpret_cast<unsigned char*>(&c),
               reinterpret_cast<unsigned char*>(&c) + sizeof c);
    softrim_filter* f = nullptr;
    if (softrim_new(&f, j.width, j.layout, j.maxval, &s) != SOFTRIM_OK) return false;
    for (int image = 0; image < 2; ++image) {
        if (softrim_reset(f) != SOFTRIM_OK) return false;
        for (int y = 0; y <= j.height; ++y) {
            const softrim_status st =
                y < j.height ? softrim_push(f, j.in.data() + static_cast<size_t>(y) * ir, 0)
                             : softrim_end(f);
            if (st != SOFTRIM_OK) return false;
            const void* row = nullptr;
            if (softrim_pull(f, &row) != SOFTRIM_OK) return false;
            if (row)
                to->insert(to->end(), static_cast<const unsigned char*>(row),
                           static_cast<const unsigned char*>(row) + orow);
        }
    }
    softrim_free(f);
    return true;
}

}  // namespace

int main() {
    const softrim_layout layouts[] = {SOFTRIM_GRAY8, SOFTRIM_RGB8,     SOFTRIM_GRAY16,
                                      SOFTRIM_RGB16, SOFTRIM_GRAY16BE, SOFTRIM_RGB16BE,
                                      SOFTRIM_BITS,  SOFTRIM_GRAY8};
    std::vector<job> jobs;
    std::mt19937 rng(5);
    for (int i = 0; i < 8; ++i) {
        job j{layouts[i], 40 + 70 * i, 24, 0, i % 2, {}, {}, {}};
        const bool wide =
            j.layout != SOFTRIM_GRAY8 && j.layout != SOFTRIM_RGB8 && j.layout != SOFTRIM_BITS;
        j.maxval = wide ? 1000 : 255;
        j.in.resize(row_bytes(j.layout, j.width) * static_cast<size_t>(j.height));
        // Line art: long runs of the two colours' bytes, some noise.
        for (size_t k = 0; k < j.in.size(); ++k) {
            const unsigned r = rng() % 32;
            j.in[k] = r < 14 ? 0 : r < 28 ? 0xff : static_cast<unsigned char>(rng());
            if (wide && k % 2 == 0) j.in[k] &= 0x03;  // samples below 1024 either way round
        }
        if (wide)
            for (size_t k = 0; k < j.in.size(); k += 2)
                if ((j.in[k] << 8 | j.in[k + 1]) > 1000 || (j.in[k + 1] << 8 | j.in[k]) > 1000)
                    j.in[k] = j.in[k + 1] = 0;
        jobs.push_back(j);
    }
    for (job& j : jobs)
        if (!run(j, &j.alone)) {
            std::fprintf(stderr, "api_threads: layout %d failed alone\n", j.layout);
            return 1;
        }
    std::vector<std::thread> threads;
    std::vector<int> ok(jobs.size(), 0);
    for (size_t i = 0; i < jobs.size(); ++i)
        threads.emplace_back([&, i] {
            bool all = true;
            for (int round = 0; round < 20 && all; ++round)
                all = run(jobs[i], &jobs[i].together) && jobs[i].together == jobs[i].alone;
            ok[i] = all;
        });
    for (std::thread& t : threads) t.join();
    int passed = 0;
    for (size_t i = 0; i < jobs.size(); ++i) {
        if (ok[i]) ++passed;
        else
            std::fprintf(stderr, "api_threads: layout %d differs on eight threads\n",
                         jobs[i].layout);
    }
    std::printf("api_threads: %d passed, %d failed\n", passed,
                static_cast<int>(jobs.size()) - passed);
    return passed == static_cast<int>(jobs.size()) ? 0 : 1;
}
