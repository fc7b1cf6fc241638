// bench_stages - micro-benchmarks of the stages a row goes through: the
// row reader (from memory, and from a buffered stream copied or in place),
// the row filter (with and without counting) and the row
// writer, and the whole run (the program's loop on the filter object, with
// and without counting), and the whole image in memory, each on
// rows of 8000-wide scenes (scene.h: line art, dense noise,
// photo-like), so that a change can be judged stage by stage. Items are
// pixels; bytes are the encoded row bytes read or written (for the filter,
// the compact output row).
//
//   bench_stages [--benchmark_filter=REGEX] [other Google Benchmark flags]
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>
#include <fcntl.h>
#include <unistd.h>

#include "filter.h"
#include "layer_support.h"
#include "imageio/image_stream.h"
#include "options.h"
#include "softrim.h"
#include "softrim_private.h"
#include "scene.h"

namespace {

constexpr int SCENE_COLS = 8000;
constexpr int SCENE_ROWS = 64;  // rows cycled through; the window stays in cache like a real run's
constexpr uint64_t SCENE_SEED = 1;

// One encoded scene in memory.
struct encoded_scene {
    std::vector<char> bytes;
    pnm_header header;
    long raster_offset;
    double row_bytes;  // raster bytes per row
};

const scene::canvas& scene_canvas(int which) {
    static scene::canvas c[3] = {
        scene::make_canvas(SCENE_COLS, SCENE_ROWS, SCENE_SEED, scene::S_LINE_ART),
        scene::make_canvas(SCENE_COLS, SCENE_ROWS, SCENE_SEED, scene::S_DENSE),
        scene::make_canvas(SCENE_COLS, SCENE_ROWS, SCENE_SEED, scene::S_PHOTO)};
    return c[which];
}

encoded_scene encode_scene(const char* kind_name, int which = scene::S_LINE_ART) {
    const scene::kind_name* kind = scene::find_kind(kind_name);
    char* buf = nullptr;
    size_t size = 0;
    FILE* mem = open_memstream(&buf, &size);
    if (!mem || !kind ||
        scene::write_scene(mem, &scene_canvas(which), kind->kind, kind->maxval, kind->plain) != 0) {
        std::fprintf(stderr, "bench_stages: cannot encode the %s scene\n", kind_name);
        std::exit(1);
    }
    std::fclose(mem);
    encoded_scene e;
    e.bytes.assign(buf, buf + size);
    std::free(buf);
    pnm_stream in;
    pnm_stream_memory(&in, e.bytes.data(), e.bytes.size());
    pnm_error err{};
    if (pnm_read_header(&in, &e.header, &err) != PNM_OK) {
        std::fprintf(stderr, "bench_stages: the %s scene's header does not read back\n", kind_name);
        std::exit(1);
    }
    e.raster_offset = static_cast<long>(pnm_stream_offset(&in));
    e.row_bytes =
        static_cast<double>(e.bytes.size() - static_cast<size_t>(e.raster_offset)) / SCENE_ROWS;
    return e;
}

// The maxval rows are read with: a bitmap is read on the promoted scale.
pixval read_maxval(const pnm_header& h) { return format_is_bitmap(h.format) ? 255 : h.maxval; }

// A stream over the raster of a scene.
void open_raster(pnm_stream* in, const encoded_scene& e) {
    const size_t offset = static_cast<size_t>(e.raster_offset);
    pnm_stream_memory(in, e.bytes.data() + offset, e.bytes.size() - offset);
}

// Room for one compact row of any kind.
using compact_row = std::vector<uint16_t>;
compact_row make_compact_row() {
    return compact_row(static_cast<size_t>(SCENE_COLS) * 3 + 32);
}  // with room past the end

// All rows of a scene, decoded compact, two-byte samples in the order
// `order` asks for (0, or PNM_FILE_ORDER).
std::vector<compact_row> decode_compact_rows(const encoded_scene& e, int order = 0) {
    pnm_stream in;
    open_raster(&in, e);
    std::vector<compact_row> rows(SCENE_ROWS, make_compact_row());
    pnm_error err{};
    for (int y = 0; y < SCENE_ROWS; y++) {
        if (pnm_read_row(&in, rows[y].data(), SCENE_COLS, read_maxval(e.header),
                         e.header.format | order, &err) != PNM_OK) {
            std::fprintf(stderr, "bench_stages: row %d of the scene does not read back\n", y);
            std::exit(1);
        }
    }
    return rows;
}

// ---------------------------------------------------------------------------
// Row reader: pnm_read_row on an in-memory stream, wrapping to the first
// row at the end of the raster.

void bm_read_row(benchmark::State& state, const char* kind_name) {
    encoded_scene e = encode_scene(kind_name);
    pnm_stream in;
    open_raster(&in, e);
    compact_row row = make_compact_row();
    pixval maxval = read_maxval(e.header);
    pnm_error err{};
    int y = 0;
    for (auto _ : state) {
        if (y == SCENE_ROWS) {
            open_raster(&in, e);
            y = 0;
        }
        if (pnm_read_row(&in, row.data(), SCENE_COLS, maxval, e.header.format, &err) != PNM_OK) {
            state.SkipWithError("pnm_read_row failed");
            break;
        }
        benchmark::DoNotOptimize(row.data());
        benchmark::ClobberMemory();
        y++;
    }
    state.SetItemsProcessed(state.iterations() * SCENE_COLS);
    state.SetBytesProcessed(
        static_cast<int64_t>(static_cast<double>(state.iterations()) * e.row_bytes));
}

BENCHMARK_CAPTURE(bm_read_row, pgm8_raw, "pgm8-raw");
BENCHMARK_CAPTURE(bm_read_row, ppm16_raw, "ppm16-raw");
BENCHMARK_CAPTURE(bm_read_row, pbm_raw, "pbm-raw");
BENCHMARK_CAPTURE(bm_read_row, pgm8_plain, "pgm8-plain");

// Row reader on a stdio stream over the raster with two buffers of the
// program's size: each row copied into the caller's row (pnm_read_row), or
// handed out where it lies in the buffers (pnm_read_row_at), which saves
// that copy; two-byte samples in the order `order` asks for, and handed out
// in place only in the file's. The stream is opened again at the end of
// the raster.

void bm_read_row_buffered(benchmark::State& state, const char* kind_name, int in_place,
                          int order = 0) {
    encoded_scene e = encode_scene(kind_name);
    alignas(64) static unsigned char buffers[2][PNM_STREAM_BUFFER];
    const size_t offset = static_cast<size_t>(e.raster_offset);
    FILE* raster = nullptr;
    pnm_stream in;
    auto open_stream = [&] {
        if (raster) std::fclose(raster);
        raster = fmemopen(e.bytes.data() + offset, e.bytes.size() - offset, "rb");
        pnm_stream_file(&in, raster, buffers[0], PNM_STREAM_BUFFER);
        pnm_stream_spare(&in, buffers[1]);
        return raster != nullptr;
    };
    if (!open_stream()) {
        state.SkipWithError("cannot open the raster as a stream");
        return;
    }
    compact_row row = make_compact_row();
    const pixval maxval = read_maxval(e.header);
    pnm_error err{};
    int y = 0;
    for (auto _ : state) {
        if (y == SCENE_ROWS) {
            if (!open_stream()) break;
            y = 0;
        }
        const void* at = row.data();
        const int status = in_place ? pnm_read_row_at(&in, row.data(), SCENE_COLS, maxval,
                                                      e.header.format | order, &at, &err)
                                    : pnm_read_row(&in, row.data(), SCENE_COLS, maxval,
                                                   e.header.format | order, &err);
        if (status != PNM_OK) {
            state.SkipWithError("reading a row failed");
            break;
        }
        benchmark::DoNotOptimize(at);
        benchmark::ClobberMemory();
        y++;
    }
    if (raster) std::fclose(raster);
    state.SetItemsProcessed(state.iterations() * SCENE_COLS);
    state.SetBytesProcessed(
        static_cast<int64_t>(static_cast<double>(state.iterations()) * e.row_bytes));
}

BENCHMARK_CAPTURE(bm_read_row_buffered, pgm8_raw_copied, "pgm8-raw", 0);
BENCHMARK_CAPTURE(bm_read_row_buffered, pgm8_raw_in_place, "pgm8-raw", 1);
BENCHMARK_CAPTURE(bm_read_row_buffered, ppm8_raw_copied, "ppm8-raw", 0);
BENCHMARK_CAPTURE(bm_read_row_buffered, ppm8_raw_in_place, "ppm8-raw", 1);
BENCHMARK_CAPTURE(bm_read_row_buffered, ppm16_raw_copied_turned, "ppm16-raw", 0);
BENCHMARK_CAPTURE(bm_read_row_buffered, ppm16_raw_in_place_file_order, "ppm16-raw", 1,
                  PNM_FILE_ORDER);

// ---------------------------------------------------------------------------
// Row filter: filter_row on three consecutive compact scene rows, moving
// down the scene one row an iteration, with the default options; with
// `counting`, as -verbose runs it (the colours of each new row counted too).
// Two-byte rows in the machine's order, or in the file's with `order`
// PNM_FILE_ORDER, as the program has them.

void bm_filter_row(benchmark::State& state, const char* kind_name, int which, int counting,
                   int order = 0) {
    encoded_scene e = encode_scene(kind_name, which);
    // The working values and options of the program's filter object.
    softrim_filter* object = nullptr;
    if (softrim_new(&object, SCENE_COLS, layout_of_header(e.header.format, e.header.maxval),
                    e.header.maxval, nullptr) != SOFTRIM_OK) {
        state.SkipWithError("no filter object");
        return;
    }
    struct {
        working_values work;
        run_options options;
    } v{softrim_working_values(object), softrim_run_options(object)};
    softrim_free(object);
    v.work.file_order = order != 0;
    row_filter* filter = make_row_filter(v.work, v.options, SCENE_COLS);
    if (!filter) {
        state.SkipWithError("no memory for the row filter");
        return;
    }
    const std::vector<compact_row> rows = decode_compact_rows(e, order);
    const size_t row_bytes = static_cast<size_t>(SCENE_COLS) *
                             static_cast<size_t>(pnm_channels(v.work.out_format)) *
                             static_cast<size_t>(pnm_sample_bytes(v.work.out_maxval));
    compact_row out = make_compact_row();
    int y = 1;
    start_image(filter, counting);
    for (auto _ : state) {
        filter_row(filter, rows[y - 1].data(), rows[y].data(), rows[y + 1].data(), out.data());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
        y = y + 1 == SCENE_ROWS - 1 ? 1 : y + 1;
        if (y == 1) start_image(filter, counting);  // the scene again from the top
    }
    const pixel_counts counts = row_filter_counts(filter);
    benchmark::DoNotOptimize(counts);
    free_row_filter(filter);
    state.SetItemsProcessed(state.iterations() * SCENE_COLS);
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(row_bytes));
}

// A case timed twice, without counting and with it (NAME_counting), so
// that bench/run.sh can pair the two.
#define BENCHMARK_WITH_COUNTING(fn, name, kind, which) \
    BENCHMARK_CAPTURE(fn, name, kind, which, 0);       \
    BENCHMARK_CAPTURE(fn, name##_counting, kind, which, 1)

BENCHMARK_WITH_COUNTING(bm_filter_row, gray8_lineart, "pgm8-raw", scene::S_LINE_ART);
BENCHMARK_WITH_COUNTING(bm_filter_row, gray8_dense, "pgm8-raw", scene::S_DENSE);
BENCHMARK_WITH_COUNTING(bm_filter_row, gray8_photo, "pgm8-raw", scene::S_PHOTO);
BENCHMARK_CAPTURE(bm_filter_row, colour8_photo, "ppm8-raw", scene::S_PHOTO, 0);
BENCHMARK_CAPTURE(bm_filter_row, colour16_lineart, "ppm16-raw", scene::S_LINE_ART, 0);
BENCHMARK_CAPTURE(bm_filter_row, gray16_lineart, "pgm16-raw", scene::S_LINE_ART, 0);
BENCHMARK_CAPTURE(bm_filter_row, colour16_lineart_file_order, "ppm16-raw", scene::S_LINE_ART, 0,
                  PNM_FILE_ORDER);
BENCHMARK_CAPTURE(bm_filter_row, gray16_lineart_file_order, "pgm16-raw", scene::S_LINE_ART, 0,
                  PNM_FILE_ORDER);
BENCHMARK_CAPTURE(bm_filter_row, colour16_dense, "ppm16-raw", scene::S_DENSE, 0);
BENCHMARK_CAPTURE(bm_filter_row, colour16_dense_file_order, "ppm16-raw", scene::S_DENSE, 0,
                  PNM_FILE_ORDER);
BENCHMARK_CAPTURE(bm_filter_row, bitmap_lineart, "pbm-raw", scene::S_LINE_ART, 0);

// ---------------------------------------------------------------------------
// Whole run: the program's row loop on the filter object, over a scene of
// 8000 x 64 in memory, written to /dev/null through the layer's stream:
// each row read into a slot of three, pushed where it lies, the row before
// it pulled into the output buffer's room; with `counting`, with the
// counts -verbose prints.

void bm_run(benchmark::State& state, const char* kind_name, int which, int counting, int order = 0,
            int tall = 0) {
    encoded_scene e = encode_scene(kind_name, which);
    if (tall > SCENE_ROWS) {
        // The raster repeated to `tall` rows, as one image in memory.
        const std::vector<char> raster(e.bytes.begin() + e.raster_offset, e.bytes.end());
        e.bytes.resize(static_cast<size_t>(e.raster_offset));
        for (int y = 0; y < tall; y += SCENE_ROWS)
            e.bytes.insert(e.bytes.end(), raster.begin(), raster.end());
        e.header.rows = tall;
    }
    static unsigned char out_buffer[PNM_STREAM_BUFFER];
    FILE* sink = std::fopen("/dev/null", "wb");
    if (!sink) {
        state.SkipWithError("cannot open /dev/null");
        return;
    }
    const pnm_header& h = e.header;
    const bool bitmap = format_is_bitmap(h.format);
    const pixval maxval = bitmap ? 255 : h.maxval;
    const int pixel_bytes = pnm_channels(h.format) * pnm_sample_bytes(maxval);
    const size_t row_bytes = static_cast<size_t>(h.cols) * static_cast<size_t>(pixel_bytes);
    // Rows in the machine's order, or as the file has them (`order`).
    const softrim_layout layout = bitmap                     ? SOFTRIM_BITS
                                  : order                    ? layout_of_header(h.format, h.maxval)
                                  : maxval <= 255            ? layout_of_header(h.format, h.maxval)
                                  : format_is_gray(h.format) ? SOFTRIM_GRAY16
                                                             : SOFTRIM_RGB16;
    const int read_format = h.format | order;
    const int out_format = (bitmap ? FORMAT_P2 : h.format) | order;
    std::vector<void*> slots;
    for (int i = 0; i < 3; ++i)
        slots.push_back(std::aligned_alloc(64, (row_bytes + 64 + 63) / 64 * 64));
    softrim_settings settings = settings_from_options(default_run_options(), counting);
    softrim_filter* f = nullptr;
    if (softrim_new(&f, h.cols, layout, h.maxval, &settings) != SOFTRIM_OK) {
        state.SkipWithError("no filter object");
        return;
    }
    const int flags = SOFTRIM_ROW_KEPT | SOFTRIM_ROW_SLACK_OK;
    softrim_counts counts{};
    pnm_stream in, out;
    pnm_error err;
    auto write_next = [&]() {
        int got = 0;
        if (void* room = pnm_write_room(&out, h.cols, maxval, out_format, 0)) {
            if (softrim_pull_into(f, room, 1, 0, &got) != SOFTRIM_OK) return false;
            return pnm_write_row(&out, room, h.cols, maxval, out_format, 0, &err) == PNM_OK;
        }
        const void* row = nullptr;
        return softrim_pull(f, &row) == SOFTRIM_OK &&
               pnm_write_row(&out, row, h.cols, maxval, out_format, 0, &err) == PNM_OK;
    };
    for (auto _ : state) {
        open_raster(&in, e);
        pnm_stream_file(&out, sink, out_buffer, sizeof out_buffer);
        bool ok = softrim_reset(f) == SOFTRIM_OK;
        for (int y = 0; ok && y < h.rows; ++y) {
            void* slot = slots[static_cast<size_t>(y % 3)];
            ok = pnm_read_row(&in, slot, h.cols, maxval, read_format, &err) == PNM_OK &&
                 softrim_push(f, slot, flags) == SOFTRIM_OK;
            if (ok && y == 1)
                ok = pnm_write_header(&out, h.cols, h.rows, maxval, out_format, 0, &err) == PNM_OK;
            if (ok && y > 0) ok = write_next();
        }
        ok = ok && softrim_end(f) == SOFTRIM_OK && write_next() &&
             pnm_stream_flush(&out, &err) == PNM_OK;
        if (ok && counting) ok = softrim_counts_get(f, &counts) == SOFTRIM_OK;
        if (!ok) {
            state.SkipWithError("the run failed");
            break;
        }
        benchmark::DoNotOptimize(counts);
    }
    softrim_free(f);
    for (void* slot : slots) std::free(slot);
    std::fclose(sink);
    state.SetItemsProcessed(state.iterations() * SCENE_COLS * h.rows);
    state.SetBytesProcessed(
        static_cast<int64_t>(static_cast<double>(state.iterations()) * e.row_bytes * h.rows));
}

BENCHMARK_WITH_COUNTING(bm_run, gray8_lineart, "pgm8-raw", scene::S_LINE_ART);
BENCHMARK_WITH_COUNTING(bm_run, gray8_dense, "pgm8-raw", scene::S_DENSE);
BENCHMARK_WITH_COUNTING(bm_run, gray8_photo, "pgm8-raw", scene::S_PHOTO);
BENCHMARK_WITH_COUNTING(bm_run, colour8_photo, "ppm8-raw", scene::S_PHOTO);
BENCHMARK_CAPTURE(bm_run, colour16_lineart, "ppm16-raw", scene::S_LINE_ART, 0);
BENCHMARK_CAPTURE(bm_run, colour16_lineart_file_order, "ppm16-raw", scene::S_LINE_ART, 0,
                  PNM_FILE_ORDER);
// 8000 x 8000 line art in memory, as bm_image_filter has it.
BENCHMARK_CAPTURE(bm_run, gray8_lineart_8000, "pgm8-raw", scene::S_LINE_ART, 0, 0, SCENE_COLS)
    ->Unit(benchmark::kMillisecond);

// The whole image in memory (softrim_image_filter), 8000 x 8000 line art
// (the scene's rows repeated), object made and all: per pixel against
// bm_run's.
void bm_image_filter(benchmark::State& state) {
    encoded_scene e = encode_scene("pgm8-raw", scene::S_LINE_ART);
    std::vector<compact_row> rows = decode_compact_rows(e, 0);
    const size_t n = static_cast<size_t>(SCENE_COLS);
    std::vector<unsigned char> in(n * n), out(n * n);
    for (size_t y = 0; y < n; ++y) std::memcpy(in.data() + y * n, rows[y % SCENE_ROWS].data(), n);
    softrim_settings settings;
    softrim_settings_init(&settings);
    for (auto _ : state) {
        softrim_image a{SCENE_COLS, SCENE_COLS, SOFTRIM_GRAY8, 255, SCENE_COLS, in.data()};
        softrim_image b{SCENE_COLS, SCENE_COLS, SOFTRIM_GRAY8, 255, SCENE_COLS, out.data()};
        if (softrim_image_filter(&a, &b, &settings, nullptr, nullptr) != SOFTRIM_OK) {
            state.SkipWithError("softrim_image_filter failed");
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * SCENE_COLS * SCENE_COLS);
}
BENCHMARK(bm_image_filter)->Unit(benchmark::kMillisecond);

// Making a filter object (8000-wide gray, the defaults), and freeing it.
void bm_object_made(benchmark::State& state) {
    softrim_settings settings;
    softrim_settings_init(&settings);
    for (auto _ : state) {
        softrim_filter* f = nullptr;
        if (softrim_new(&f, SCENE_COLS, SOFTRIM_GRAY8, 255, &settings) != SOFTRIM_OK) {
            state.SkipWithError("softrim_new failed");
            break;
        }
        softrim_free(f);
    }
}
BENCHMARK(bm_object_made);

// ---------------------------------------------------------------------------
// Row writer: pnm_write_row into /dev/null through the stream's buffer, as
// the program writes standard output.

void bm_write_row(benchmark::State& state, const char* kind_name, int plain, int order = 0) {
    encoded_scene e = encode_scene(kind_name);
    std::vector<compact_row> rows = decode_compact_rows(e, order);
    int out_format = 0;
    pixval out_maxval = 0;
    choose_working_format(e.header.format, e.header.maxval, &out_format, &out_maxval);
    out_format |= order;
    const int fd = open("/dev/null", O_WRONLY);
    if (fd < 0) {
        state.SkipWithError("cannot open /dev/null");
        return;
    }
    static unsigned char buffer[PNM_STREAM_BUFFER];
    pnm_stream out;
    pnm_error err{};
    // Bytes written, counted on a fresh stream into memory once.
    char* mbuf = nullptr;
    size_t msize = 0;
    FILE* mem = open_memstream(&mbuf, &msize);
    pnm_stream_file(&out, mem, buffer, sizeof buffer);
    bool counted = true;
    for (int y = 0; y < SCENE_ROWS && counted; y++)
        counted = pnm_write_row(&out, rows[y].data(), SCENE_COLS, out_maxval, out_format, plain,
                                &err) == PNM_OK;
    counted = counted && pnm_stream_flush(&out, &err) == PNM_OK;
    std::fclose(mem);
    std::free(mbuf);
    if (!counted) {
        close(fd);
        state.SkipWithError("pnm_write_row failed on memory");
        return;
    }
    double bytes_per_row = static_cast<double>(msize) / SCENE_ROWS;
    pnm_stream_fd(&out, fd, buffer, sizeof buffer);
    int y = 0;
    for (auto _ : state) {
        if (pnm_write_row(&out, rows[y].data(), SCENE_COLS, out_maxval, out_format, plain, &err) !=
            PNM_OK) {
            state.SkipWithError("pnm_write_row failed");
            break;
        }
        y = y + 1 == SCENE_ROWS ? 0 : y + 1;
    }
    if (pnm_stream_flush(&out, &err) != PNM_OK) state.SkipWithError("the flush failed");
    close(fd);
    state.SetItemsProcessed(state.iterations() * SCENE_COLS);
    state.SetBytesProcessed(
        static_cast<int64_t>(static_cast<double>(state.iterations()) * bytes_per_row));
}

BENCHMARK_CAPTURE(bm_write_row, pgm8_raw, "pgm8-raw", 0);
BENCHMARK_CAPTURE(bm_write_row, ppm16_raw, "ppm16-raw", 0);
BENCHMARK_CAPTURE(bm_write_row, ppm16_raw_file_order, "ppm16-raw", 0, PNM_FILE_ORDER);
BENCHMARK_CAPTURE(bm_write_row, promoted_bitmap, "pbm-raw", 0);
BENCHMARK_CAPTURE(bm_write_row, pgm8_plain, "pgm8-raw", 1);
BENCHMARK_CAPTURE(bm_write_row, ppm8_plain, "ppm8-raw", 1);
BENCHMARK_CAPTURE(bm_write_row, ppm16_plain, "ppm16-raw", 1);

}  // namespace

int main(int argc, char** argv) {
    // Silence the library's informational messages (the bitmap promotion
    // notice, once per set-up) without handing it the benchmark's own flags.
    char name[] = "bench_stages";
    char quiet[] = "-quiet";
    char* layer_argv[] = {name, quiet, nullptr};
    int layer_argc = 2;
    pnm_init(&layer_argc, layer_argv, &softrim_program);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
