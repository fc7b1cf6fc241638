// bench_stages - micro-benchmarks of the stages a row goes through: the
// row reader (from memory, and from a buffered stream copied or in place),
// the row filter (with and without counting) and the row
// writer, and the whole run (run_image, with and without counting), each on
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
#include <vector>
#include <fcntl.h>
#include <unistd.h>

#include "filter.h"
#include "layer_support.h"
#include "imageio/image_stream.h"
#include "options.h"
#include "run.h"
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
    run_values v = prepare_run(e.header, default_run_options());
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
// Whole run: run_image, as the program runs it, over a scene of 8000 x 64
// in memory, written to /dev/null through the layer's stream; with
// `counting`, with the counts -verbose prints.

struct memory_run {
    pnm_stream in, out;
    void* rows[8];  // what the run allocated, freed after it
    int row_count;
};

void* bench_alloc_row(void* context, int cols, int size) {
    memory_run* io = static_cast<memory_run*>(context);
    if (io->row_count == 8) return nullptr;
    // 64-byte aligned with room past the end, as pm_allocrow gives.
    const size_t bytes =
        (static_cast<size_t>(cols) * static_cast<size_t>(size) + 64 + 63) / 64 * 64;
    return io->rows[io->row_count++] = std::aligned_alloc(64, bytes);
}
int bench_read_row(void* context, void* row, int, const run_values& v, const void** at) {
    pnm_error err;
    *at = row;
    return pnm_read_row(&static_cast<memory_run*>(context)->in, row, v.header.cols,
                        v.work.out_maxval, row_format(v.header.format, v.work), &err);
}
int bench_write_header(void* context, const run_values& v) {
    pnm_error err;
    return pnm_write_header(&static_cast<memory_run*>(context)->out, v.header.cols, v.header.rows,
                            v.work.out_maxval, v.work.out_format, 0, &err);
}
int bench_write_row(void* context, const void* row, int, const run_values& v) {
    pnm_error err;
    return pnm_write_row(&static_cast<memory_run*>(context)->out, row, v.header.cols,
                         v.work.out_maxval, row_format(v.work.out_format, v.work), 0, &err);
}
void* bench_row_room(void* context, int, const run_values& v) {
    return pnm_write_room(&static_cast<memory_run*>(context)->out, v.header.cols, v.work.out_maxval,
                          row_format(v.work.out_format, v.work), 0);
}
void bench_refuse(void*, const char* message) {
    std::fprintf(stderr, "bench_stages: %s\n", message);
    std::exit(1);
}

void bm_run(benchmark::State& state, const char* kind_name, int which, int counting,
            int order = 0) {
    encoded_scene e = encode_scene(kind_name, which);
    static unsigned char out_buffer[PNM_STREAM_BUFFER];
    FILE* sink = std::fopen("/dev/null", "wb");
    if (!sink) {
        state.SkipWithError("cannot open /dev/null");
        return;
    }
    memory_run io{};
    // Read from memory into the run's rows; written as the program writes, each
    // row built in the output buffer's room; two-byte rows in the order
    // `order` asks for.
    run_calls calls{
        &io,          bench_alloc_row, bench_read_row, bench_write_header, bench_write_row,
        bench_refuse, bench_row_room};
    calls.file_order = order != 0;
    pixel_counts counts;
    for (auto _ : state) {
        open_raster(&io.in, e);
        pnm_stream_file(&io.out, sink, out_buffer, sizeof out_buffer);
        pnm_error err;
        if (run_image(e.header, default_run_options(), calls, counting ? &counts : nullptr) !=
                PNM_OK ||
            pnm_stream_flush(&io.out, &err) != PNM_OK) {
            state.SkipWithError("the run failed");
            break;
        }
        benchmark::DoNotOptimize(counts);
        for (int i = 0; i < io.row_count; i++) std::free(io.rows[i]);
        io.row_count = 0;
    }
    std::fclose(sink);
    state.SetItemsProcessed(state.iterations() * SCENE_COLS * SCENE_ROWS);
    state.SetBytesProcessed(
        static_cast<int64_t>(static_cast<double>(state.iterations()) * e.row_bytes * SCENE_ROWS));
}

BENCHMARK_WITH_COUNTING(bm_run, gray8_lineart, "pgm8-raw", scene::S_LINE_ART);
BENCHMARK_WITH_COUNTING(bm_run, gray8_dense, "pgm8-raw", scene::S_DENSE);
BENCHMARK_WITH_COUNTING(bm_run, gray8_photo, "pgm8-raw", scene::S_PHOTO);
BENCHMARK_WITH_COUNTING(bm_run, colour8_photo, "ppm8-raw", scene::S_PHOTO);
BENCHMARK_CAPTURE(bm_run, colour16_lineart, "ppm16-raw", scene::S_LINE_ART, 0);
BENCHMARK_CAPTURE(bm_run, colour16_lineart_file_order, "ppm16-raw", scene::S_LINE_ART, 0,
                  PNM_FILE_ORDER);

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
