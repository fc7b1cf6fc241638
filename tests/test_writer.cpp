// The writer's encodings, and round trips through writer and reader.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <random>
#include <sstream>
#include <thread>
#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

#include "byte_sink.h"
#include "test_support.h"

using namespace std::string_literals;

namespace {

// An image's samples in order, all rows, whatever their width.
using samples = std::vector<uint32_t>;

// One compact row of `cols` pixels from `values` at `at`, at the sample
// width of `maxval`; with `order` PNM_FILE_ORDER, two-byte samples in the
// file's order, the most significant byte first.
std::vector<uint8_t> compact_row(const samples& values, size_t at, size_t n, pixval maxval,
                                 int order = 0) {
    std::vector<uint8_t> row(n * static_cast<size_t>(pnm_sample_bytes(maxval)));
    for (size_t i = 0; i < n; ++i) {
        if (maxval <= 255) {
            row[i] = static_cast<uint8_t>(values[at + i]);
        } else if (order) {
            row[2 * i] = static_cast<uint8_t>(values[at + i] >> 8);
            row[2 * i + 1] = static_cast<uint8_t>(values[at + i]);
        } else {
            const uint16_t v = static_cast<uint16_t>(values[at + i]);
            memcpy(&row[2 * i], &v, sizeof v);
        }
    }
    return row;
}

// The bytes the writer makes of an image, through a stream buffer of
// `buffer_size` bytes into a stdio memory stream. With `rooms`, every row is
// built in the room where the stream gives one (pnm_write_room), else in the
// caller's row, and `rooms` counts the rows built in the room. The rows are
// in the order `order` says (0, or PNM_FILE_ORDER).
std::string write_image(const samples& values, int cols, int rows, pixval maxval, int format,
                        int plain, size_t buffer_size = PNM_STREAM_BUFFER, int* rooms = nullptr,
                        int order = 0) {
    byte_sink sink;
    FILE* file = open_sink(&sink);
    std::vector<unsigned char> buffer(buffer_size);
    pnm_stream out;
    pnm_stream_file(&out, file, buffer.data(), buffer.size());
    pnm_error err{};
    EXPECT_EQ(pnm_write_header(&out, cols, rows, maxval, format, plain, &err), PNM_OK);
    const size_t n = static_cast<size_t>(cols) * static_cast<size_t>(pnm_channels(format));
    if (rooms) *rooms = 0;
    for (int y = 0; y < rows; ++y) {
        const std::vector<uint8_t> row = compact_row(values, y * n, n, maxval, order);
        void* room = rooms ? pnm_write_room(&out, cols, maxval, format | order, plain) : nullptr;
        if (room) {
            EXPECT_GE(static_cast<unsigned char*>(room), buffer.data());
            EXPECT_LE(static_cast<unsigned char*>(room) + row.size() + 64,
                      buffer.data() + buffer.size());
            EXPECT_EQ(reinterpret_cast<uintptr_t>(room) %
                          static_cast<uintptr_t>(pnm_sample_bytes(maxval)),
                      0u);
            memcpy(room, row.data(), row.size());
            ++*rooms;
        }
        EXPECT_EQ(pnm_write_row(&out, room ? room : row.data(), cols, maxval, format | order, plain,
                                &err),
                  PNM_OK);
    }
    EXPECT_EQ(pnm_stream_flush(&out, &err), PNM_OK);
    return close_sink(&sink);
}

TEST(Writer, HeadersAndRawBytes) {
    struct {
        samples values;
        int cols, rows;
        pixval maxval;
        int format, plain;
        std::string bytes;
    } cases[] = {
        {{0, 255}, 2, 1, 255, FORMAT_P5, 0, "P5\n2 1\n255\n\x00\xff"s},
        {{0, 255}, 2, 1, 255, FORMAT_P2, 0, "P5\n2 1\n255\n\x00\xff"s},  // raw by default
        {{258}, 1, 1, 300, FORMAT_P5, 0, "P5\n1 1\n300\n\x01\x02"s},
        {{1, 2, 3}, 1, 1, 255, FORMAT_P3, 0, "P6\n1 1\n255\n\x01\x02\x03"s},
        {{1, 256, 65535}, 1, 1, 65535, FORMAT_P6, 0, "P6\n1 1\n65535\n\x00\x01\x01\x00\xff\xff"s},
        {{0, 7, 10}, 3, 1, 10, FORMAT_P5, 1, "P2\n3 1\n10\n0 7 10\n"s},
        {{1, 2, 3}, 1, 1, 255, FORMAT_P6, 1, "P3\n1 1\n255\n1 2 3\n"s},
        {{1, 2, 65535}, 1, 1, 65535, FORMAT_P6, 1, "P3\n1 1\n65535\n1 2 65535\n"s},
        {{0, 1, 0}, 3, 1, 1, FORMAT_P4, 0, "P4\n3 1\n\xa0"s},
        {{0, 255, 0, 0, 7, 7, 7, 7, 0}, 9, 1, 255, FORMAT_P4, 0, "P4\n9 1\n\xb0\x80"s},
        {{0, 300, 0}, 3, 1, 300, FORMAT_P4, 0, "P4\n3 1\n\xa0"s},
        {{0, 1, 0}, 3, 1, 1, FORMAT_P1, 1, "P1\n3 1\n101\n"s},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(write_image(c.values, c.cols, c.rows, c.maxval, c.format, c.plain), c.bytes);
    }
}

// Headers with numbers of every length, up to the largest width and
// height, for each kind and encoding: the code, the width and height, and
// the maxval but for a bitmap, each line ended.
TEST(Writer, HeaderNumbersOfEveryLength) {
    std::vector<int> sizes;
    for (int64_t v = 1; v <= 1000000000; v *= 10)
        for (int64_t size : {v, v + 1, 2 * v - 1}) sizes.push_back(static_cast<int>(size));
    sizes.push_back(2147483647);
    struct {
        int format, plain;
        const char* code;
    } kinds[] = {{FORMAT_P4, 0, "P4"}, {FORMAT_P4, 1, "P1"}, {FORMAT_P5, 0, "P5"},
                 {FORMAT_P2, 1, "P2"}, {FORMAT_P6, 0, "P6"}, {FORMAT_P3, 1, "P3"}};
    for (const auto& kind : kinds)
        for (int cols : sizes)
            for (pixval maxval : {1u, 9u, 10u, 255u, 1000u, 65535u}) {
                const int rows = sizes[sizes.size() - 1 - static_cast<size_t>(cols) % sizes.size()];
                byte_sink sink;
                FILE* file = open_sink(&sink);
                std::vector<unsigned char> buffer(64);
                pnm_stream out;
                pnm_stream_file(&out, file, buffer.data(), buffer.size());
                pnm_error err{};
                ASSERT_EQ(pnm_write_header(&out, cols, rows, maxval, kind.format, kind.plain, &err),
                          PNM_OK);
                ASSERT_EQ(pnm_stream_flush(&out, &err), PNM_OK);
                const bool bitmap = kind.format == FORMAT_P4;
                EXPECT_EQ(close_sink(&sink), std::string(kind.code) + "\n" + std::to_string(cols) +
                                                 " " + std::to_string(rows) + "\n" +
                                                 (bitmap ? "" : std::to_string(maxval) + "\n"));
            }
}

TEST(Writer, PlainLinesStayWithinSeventyCharacters) {
    samples values;
    for (uint32_t x = 0; x < 600; ++x) values.push_back(x % 3 == 0 ? 65535 : x % 3 == 1 ? x : 7);
    for (int format : {FORMAT_P3, FORMAT_P2, FORMAT_P1}) {
        std::istringstream text(write_image(values, 100, 2, 65535, format, 1));
        std::string line;
        while (std::getline(text, line)) EXPECT_LE(line.size(), 70u) << line;
    }
}

// The plain text of gray and colour rows as the rules give it, written
// plainly: a header, then each row from a new line, its numbers separated
// by a space, or by a line end where the number would take the line past
// 70 characters.
std::string plain_text(const samples& values, int cols, int rows, pixval maxval, int channels) {
    std::string text = std::string(channels == 1 ? "P2" : "P3") + "\n" + std::to_string(cols) +
                       " " + std::to_string(rows) + "\n" + std::to_string(maxval) + "\n";
    const size_t n = static_cast<size_t>(cols) * static_cast<size_t>(channels);
    for (size_t y = 0; y < static_cast<size_t>(rows); ++y) {
        std::string line;
        for (size_t i = 0; i < n; ++i) {
            const std::string number = std::to_string(values[y * n + i]);
            if (i > 0 && line.size() + 1 + number.size() > 70) {
                text += line + "\n";
                line.clear();
            } else if (i > 0) {
                line += ' ';
            }
            line += number;
        }
        text += line + "\n";
    }
    return text;
}

// The plain writer's text against the rules, on random samples of every
// length a maxval allows, at widths across the line length and through
// buffers that end anywhere in a row.
TEST(Writer, PlainNumbersAsTheRulesSay) {
    std::mt19937 rng(37);
    for (pixval maxval : {1u, 9u, 10u, 99u, 100u, 255u, 256u, 999u, 1000u, 9999u, 10000u, 65535u})
        for (int channels : {1, 3})
            for (int cols : {1, 2, 17, 18, 70, 71, 500}) {
                const int rows = 3;
                samples values;
                for (size_t i = 0; i < static_cast<size_t>(cols * rows * channels); ++i) {
                    // Most samples of random length, some at either end.
                    const uint32_t pick = rng() % 8;
                    values.push_back(pick == 0   ? 0
                                     : pick == 1 ? maxval
                                                 : rng() % (maxval + 1) / (1 + rng() % 1000));
                }
                const std::string want = plain_text(values, cols, rows, maxval, channels);
                for (size_t buffer_size : {size_t{64}, size_t{100}, PNM_STREAM_BUFFER}) {
                    SCOPED_TRACE(testing::Message()
                                 << "maxval " << maxval << ", " << channels << " channels, " << cols
                                 << " wide, buffer " << buffer_size);
                    EXPECT_EQ(write_image(values, cols, rows, maxval,
                                          channels == 1 ? FORMAT_P2 : FORMAT_P3, 1, buffer_size),
                              want);
                }
            }
}

// Every kind and sample width survives writing and reading back, through
// stream buffers of odd sizes that split rows and numbers anywhere.
TEST(Writer, RoundTripEveryKind) {
    std::mt19937 rng(7);
    const int formats[] = {FORMAT_P1, FORMAT_P2, FORMAT_P3, FORMAT_P4, FORMAT_P5, FORMAT_P6};
    for (int format : formats) {
        const bool bitmap = format_is_bitmap(format);
        for (pixval maxval : {1u, 255u, 256u, 65535u}) {
            if (bitmap && maxval != 1) continue;
            for (int cols : {1, 7, 8, 9, 37, 300}) {
                const int rows = 3;
                samples values(static_cast<size_t>(cols * rows * pnm_channels(format)));
                std::uniform_int_distribution<uint32_t> sample(0, maxval);
                for (uint32_t& v : values) v = sample(rng);
                const int plain = format == FORMAT_P1 || format == FORMAT_P2 || format == FORMAT_P3;
                std::vector<pixel_triple> pixels(static_cast<size_t>(cols) * rows);
                const std::vector<uint8_t> all = compact_row(values, 0, values.size(), maxval);
                pnm_row_to_triples(all.data(), cols * rows, format, maxval, pixels.data());
                for (size_t buffer_size : {size_t{64}, size_t{101}, PNM_STREAM_BUFFER})
                    for (const int order : {0, PNM_FILE_ORDER}) {
                        SCOPED_TRACE(testing::Message()
                                     << "format " << format << " maxval " << maxval << " cols "
                                     << cols << " buffer " << buffer_size << " order " << order);
                        const std::string bytes = write_image(values, cols, rows, maxval, format,
                                                              plain, buffer_size, nullptr, order);
                        decoded_image img = decode(bytes, maxval);
                        ASSERT_EQ(img.status, PNM_OK) << img.err.status;
                        EXPECT_EQ(img.header.format, format);
                        EXPECT_EQ(img.header.cols, cols);
                        EXPECT_EQ(img.header.rows, rows);
                        EXPECT_EQ(img.pixels, pixels);
                    }
            }
        }
    }
}

// Pipes, signals, /dev/full and child processes are POSIX: a Windows build
// of the tests leaves these out.
#if !defined(_WIN32)
// A raw row at least a buffer long goes straight from the row to the
// descriptor; shorter ones wait in the buffer. Either way the bytes are the
// row's, in order, also when the pipe's reader takes them in odd pieces
// and a timer interrupts the writes (a handler that does not restart calls).
TEST(Writer, DescriptorWritesWholeAndInOrder) {
    std::mt19937 rng(23);
    std::string row((3 << 20) + 1000, '\0');
    for (char& c : row) c = static_cast<char>(rng());
    struct sigaction quiet {
    }, before{};
    quiet.sa_handler = [](int) {};
    sigemptyset(&quiet.sa_mask);
    ASSERT_EQ(sigaction(SIGALRM, &quiet, &before), 0);
    sigset_t alarm;
    sigemptyset(&alarm);
    sigaddset(&alarm, SIGALRM);
    for (int cols : {7, 65536 + 3, 3 << 20}) {
        SCOPED_TRACE(cols);
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        std::string got;
        pthread_sigmask(SIG_BLOCK, &alarm, nullptr);  // the drain thread inherits the block
        std::thread drain([&got, fd = fds[0]] {
            char piece[4099];
            for (size_t k = 0;; ++k) {
                const ssize_t n = read(fd, piece, k % 2 ? 1 : sizeof piece);
                if (n <= 0) break;
                got.append(piece, static_cast<size_t>(n));
            }
        });
        pthread_sigmask(SIG_UNBLOCK, &alarm, nullptr);
        const itimerval often{{0, 50}, {0, 50}}, off{};
        setitimer(ITIMER_REAL, &often, nullptr);
        std::vector<unsigned char> buffer(PNM_STREAM_BUFFER);
        pnm_stream out;
        pnm_stream_fd(&out, fds[1], buffer.data(), buffer.size());
        pnm_error err{};
        const int rows = cols == 7 ? 1000 : 2;
        int status = PNM_OK;
        for (int y = 0; y < rows && status == PNM_OK; ++y)
            status = pnm_write_row(&out, row.data() + y, cols, 255, FORMAT_P5, 0, &err);
        if (status == PNM_OK) status = pnm_stream_flush(&out, &err);
        setitimer(ITIMER_REAL, &off, nullptr);
        close(fds[1]);  // the drain thread ends at the end of the pipe, whatever came before
        EXPECT_EQ(status, PNM_OK) << strerror(err.sys_errno);
        drain.join();
        close(fds[0]);
        std::string expected;
        for (int y = 0; y < rows; ++y)
            expected.append(row, static_cast<size_t>(y), static_cast<size_t>(cols));
        EXPECT_TRUE(got == expected) << got.size() << " bytes of " << expected.size();
    }
    sigaction(SIGALRM, &before, nullptr);
}
#endif

// A call outside the writer's contract is refused, and nothing is written.
TEST(Writer, BadCallsAreRefused) {
    unsigned char buffer[64];
    pnm_stream out;
    pnm_stream_fd(&out, -1, buffer, sizeof buffer);
    const unsigned char row[4] = {};
    pnm_error err{};
    EXPECT_EQ(pnm_write_header(&out, 0, 1, 255, FORMAT_P5, 0, &err), PNM_ERR_BAD_FORMAT);
    EXPECT_EQ(pnm_write_header(&out, 1, 0, 255, FORMAT_P5, 0, &err), PNM_ERR_BAD_FORMAT);
    EXPECT_EQ(pnm_write_header(&out, 1, 1, 65536, FORMAT_P5, 0, &err), PNM_ERR_BAD_FORMAT);
    EXPECT_EQ(pnm_write_row(&out, row, 0, 255, FORMAT_P5, 0, &err), PNM_ERR_BAD_FORMAT);
    EXPECT_EQ(pnm_write_row(&out, row, 1, 0, FORMAT_P5, 0, &err), PNM_ERR_BAD_FORMAT);
    EXPECT_EQ(out.end, 0u);
}

// ---------------------------------------------------------------------------
// Rows built in the output buffer's room (pnm_write_room) and committed by
// pnm_write_row without a copy.

TEST(Room, RowsBuiltInTheBufferWriteTheSameBytes) {
    std::mt19937 rng(37);
    struct {
        const char* name;
        int format, cols, rows;
        pixval maxval;
        size_t buffer_size;
        bool room;
        int order = 0;  // the rows' order: 0, or PNM_FILE_ORDER
    } cases[] = {
        // A buffer of a few rows: the room moves to its start after each flush.
        {"8-bit gray, odd width", FORMAT_P5, 37, 20, 255, 256, true},
        {"8-bit colour", FORMAT_P6, 11, 20, 100, 256, true},
        // "P5\n21 9\n65535\n" is 14 bytes, "P6\n130 9\n65535\n" 15: the
        // second's rows start at an even address only after a flush.
        {"16-bit gray, even header", FORMAT_P5, 21, 9, 65535, 256, true},
        {"16-bit colour, odd header", FORMAT_P6, 130, 9, 65535, 1024, true},
        // Rows in the file's order are counted in as they are.
        {"16-bit gray in file order", FORMAT_P5, 21, 9, 65535, 256, true, PNM_FILE_ORDER},
        {"16-bit colour in file order, odd header", FORMAT_P6, 130, 9, 1000, 1024, true,
         PNM_FILE_ORDER},
        {"row and slack larger than the buffer", FORMAT_P5, 200, 5, 255, 256, false},
        {"bitmap", FORMAT_P4, 37, 5, 1, 256, false},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.name);
        const size_t n = static_cast<size_t>(t.cols) * static_cast<size_t>(pnm_channels(t.format));
        std::uniform_int_distribution<uint32_t> sample(0, t.maxval);
        samples values(n * static_cast<size_t>(t.rows));
        for (uint32_t& v : values) v = sample(rng);
        int rooms = 0;
        const std::string got = write_image(values, t.cols, t.rows, t.maxval, t.format, 0,
                                            t.buffer_size, &rooms, t.order);
        // The same bytes as rows in the machine's order written from the
        // caller's memory, and as the rows in their own order written so.
        const std::string want = write_image(values, t.cols, t.rows, t.maxval, t.format, 0);
        EXPECT_EQ(got, want);
        EXPECT_EQ(write_image(values, t.cols, t.rows, t.maxval, t.format, 0, t.buffer_size, nullptr,
                              t.order),
                  want);
        EXPECT_EQ(rooms, t.room ? t.rows : 0);
    }
}

TEST(Room, DeclinedWhereRowsAreNotWrittenAsTheyAre) {
    unsigned char buffer[4096];
    pnm_stream out;
    pnm_stream_file(&out, stdout, buffer, sizeof buffer);
    EXPECT_NE(pnm_write_room(&out, 10, 255, FORMAT_P5, 0), nullptr);
    EXPECT_EQ(pnm_write_room(&out, 10, 255, FORMAT_P5, 1), nullptr);  // plain
    EXPECT_EQ(pnm_write_room(&out, 10, 65535, FORMAT_P6, 1), nullptr);
    EXPECT_EQ(pnm_write_room(&out, 10, 255, FORMAT_P1, 0), nullptr);  // bitmap
    EXPECT_EQ(pnm_write_room(&out, 0, 255, FORMAT_P5, 0), nullptr);   // bad calls
    EXPECT_EQ(pnm_write_room(&out, 10, 70000, FORMAT_P5, 0), nullptr);
    EXPECT_EQ(pnm_write_room(&out, 673, 65535, FORMAT_P6, 0), nullptr);  // 4038 bytes and the slack
    EXPECT_EQ(out.end, 0u);  // nothing was written by asking
    // Bytes in memory are read only.
    pnm_stream_memory(&out, buffer, sizeof buffer);
    EXPECT_EQ(pnm_write_room(&out, 10, 255, FORMAT_P5, 0), nullptr);
}

#if !defined(_WIN32)
// A stream of `size` bytes of buffer onto /dev/full, where every write
// fails with ENOSPC.
struct full_device {
    int fd = open("/dev/full", O_WRONLY);
    unsigned char buffer[256];
    pnm_stream out;
    explicit full_device(size_t size) { pnm_stream_fd(&out, fd, buffer, size); }
    ~full_device() {
        if (fd >= 0) close(fd);
    }
};

TEST(Room, FailingWriteAfterRowsBuiltInTheRoom) {
    full_device full(256);
    ASSERT_GE(full.fd, 0);
    pnm_stream& out = full.out;
    pnm_error err{};
    ASSERT_EQ(pnm_write_header(&out, 50, 10, 255, FORMAT_P5, 0, &err), PNM_OK);
    // Rows go into the room until the flush that makes room fails; from
    // then on there is no room, and the failure is reported by a later
    // write or by the flush at the end.
    int rooms = 0, status = PNM_OK;
    for (int y = 0; y < 10 && status == PNM_OK; ++y) {
        unsigned char own[50 + 64] = {};
        void* room = pnm_write_room(&out, 50, 255, FORMAT_P5, 0);
        if (room) {
            EXPECT_EQ(out.sys_errno, 0) << "row " << y;
            memset(room, y, 50);
            ++rooms;
        }
        status = pnm_write_row(&out, room ? room : own, 50, 255, FORMAT_P5, 0, &err);
    }
    EXPECT_GE(rooms, 2);
    EXPECT_EQ(out.sys_errno, ENOSPC);
    EXPECT_EQ(pnm_write_room(&out, 50, 255, FORMAT_P5, 0), nullptr);
    if (status == PNM_OK) status = pnm_stream_flush(&out, &err);
    EXPECT_EQ(status, PNM_ERR_WRITE);
    EXPECT_EQ(err.sys_errno, ENOSPC);
}

TEST(Writer, WriteFailureIsReported) {
    full_device full(64);
    ASSERT_GE(full.fd, 0);
    pnm_stream& out = full.out;
    pnm_error err{};
    // The header waits in the buffer; the failure comes with the flush, and
    // stays: a later write fails too.
    EXPECT_EQ(pnm_write_header(&out, 1, 1, 255, FORMAT_P5, 0, &err), PNM_OK);
    EXPECT_EQ(pnm_stream_flush(&out, &err), PNM_ERR_WRITE);
    EXPECT_EQ(err.sys_errno, ENOSPC);
    const std::string wide(100, 'x');
    EXPECT_EQ(pnm_write_row(&out, wide.data(), 100, 255, FORMAT_P5, 0, &err), PNM_ERR_WRITE);
    EXPECT_EQ(err.sys_errno, ENOSPC);
    // A stdio stream that cannot be written fails the same way.
    FILE* file = fopen("/dev/full", "w");
    ASSERT_NE(file, nullptr);
    setvbuf(file, nullptr, _IONBF, 0);
    pnm_stream_file(&out, file, full.buffer, 64);
    EXPECT_EQ(pnm_write_row(&out, wide.data(), 100, 255, FORMAT_P5, 0, &err), PNM_ERR_WRITE);
    EXPECT_EQ(err.sys_errno, ENOSPC);
    fclose(file);
}

// The program reading a pipe and writing a pipe (whose buffers it widens)
// gives what it gives on files: rows wider than the pipe and the stream
// buffers, and rows narrow enough to share one write.
TEST(Program, PipesInAndOutAsFiles) {
    std::mt19937 rng(31);
    for (int cols : {300000, 997}) {
        const int rows = cols > 1000 ? 5 : 700;
        samples values(static_cast<size_t>(cols) * rows);
        for (uint32_t& v : values) v = rng() % 7 == 0 ? 0 : 255;
        const std::string image = write_image(values, cols, rows, 255, FORMAT_P5, 0);
        const run_result direct = run_softrim({}, image);
        ASSERT_EQ(direct.status, 0);
        char in_path[] = "/tmp/softrim-pipe-XXXXXX";
        const int fd = mkstemp(in_path);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, image.data(), image.size()), static_cast<ssize_t>(image.size()));
        close(fd);
        const std::string command =
            "cat " + std::string(in_path) + " | " + softrim_binary() + " | cat";
        FILE* piped = popen(command.c_str(), "r");
        ASSERT_NE(piped, nullptr);
        std::string out;
        char piece[65536];
        for (size_t n; (n = fread(piece, 1, sizeof piece, piped)) > 0;) out.append(piece, n);
        EXPECT_EQ(pclose(piped), 0);
        unlink(in_path);
        EXPECT_TRUE(out == direct.out) << out.size() << " bytes against " << direct.out.size();
    }
}
#endif

// Compact rows widened to pixels and narrowed back, at every width up to
// 70 (the vector loops take sixteen samples a step) and every layout: gray
// samples land in `third`, colour in first, second, third, and back.
TEST(CompactRows, WidenedAndNarrowed) {
    std::mt19937 rng(29);
    for (int format : {FORMAT_P5, FORMAT_P6})
        for (pixval maxval : {255u, 65535u})
            for (int cols = 1; cols <= 70; ++cols) {
                SCOPED_TRACE(testing::Message() << format << " " << maxval << " " << cols);
                const int channels = pnm_channels(format);
                samples values(static_cast<size_t>(cols * channels));
                for (uint32_t& v : values) v = rng() % (maxval + 1);
                const std::vector<uint8_t> row = compact_row(values, 0, values.size(), maxval);
                std::vector<pixel_triple> pixels(static_cast<size_t>(cols), pixel_triple{7, 7, 7});
                pnm_row_to_triples(row.data(), cols, format, maxval, pixels.data());
                for (int x = 0; x < cols; ++x) {
                    const uint32_t* v = &values[static_cast<size_t>(x * channels)];
                    ASSERT_EQ(pixels[x],
                              (channels == 1 ? gray(v[0]) : pixel_triple{v[0], v[1], v[2]}));
                }
                std::vector<uint8_t> back(row.size() + 1, 0x5a);
                pnm_row_from_triples(pixels.data(), cols, format, maxval, back.data());
                EXPECT_EQ(std::vector<uint8_t>(back.begin(), back.end() - 1), row);
                EXPECT_EQ(back.back(), 0x5a) << "nothing written past the row";
            }
}

// The program's rows start on a 64-byte boundary and are followed by at
// least 64 zero bytes, which vector loops may load.
TEST(CompactRows, AllocatedAlignedWithZeroSlack) {
    for (int cols : {1, 63, 8000}) {
        unsigned char* row = static_cast<unsigned char*>(pm_allocrow(cols, 3));
        EXPECT_EQ(reinterpret_cast<uintptr_t>(row) % 64, 0u);
        memset(row, 0xff, static_cast<size_t>(cols) * 3);  // the row itself is writable
        for (size_t i = 0; i < 64; ++i) ASSERT_EQ(row[static_cast<size_t>(cols) * 3 + i], 0) << i;
    }
}

}  // namespace
