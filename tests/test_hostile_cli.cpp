// The built program against resource traps and broken streams: headers that
// promise enormous images over a few bytes, endless digits, comments and
// whitespace, closed standard streams, a full disk and a reader that left.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <sys/stat.h>

#include "test_support.h"

namespace {

#ifdef SOFTRIM_SANITIZED
// The sanitizers' shadow memory counts in the peak; the bound is the plain
// build's to keep.
constexpr long RSS_LIMIT_KB = 0;
#else
constexpr long RSS_LIMIT_KB = 64 * 1024;
#endif

const std::string SMALL = "P2\n4 3\n255\n0 0 0 0\n0 255 255 0\n0 255 255 0\n";

std::string repeat(char c, size_t n) { return std::string(n, c); }

enum fault_output { NO_OUTPUT, SOME_ROWS };  // SOME_ROWS: a header and the rows before the fault

struct trap {
    const char* name;
    std::string (*input)();
    int status;  // expected exit status
    int output;  // what may stand on standard output after a fault
};

std::vector<trap> traps() {
    // Each input is made only when its run comes, so that the test process
    // stays small when it forks the child.
    return {
        {"widest raw gray row", [] { return std::string("P5\n2147483647 2\n255\nabc"); }, 1,
         NO_OUTPUT},
        {"billion-wide 16-bit colour",
         [] { return std::string("P6\n1000000000 3\n65535\nabcdef"); }, 1, NO_OUTPUT},
        {"700-million-wide colour",
         [] { return std::string("P6\n700000000 2\n255\n\x01\x02\x03"); }, 1, NO_OUTPUT},
        {"widest and tallest bitmap", [] { return std::string("P4\n2147483647 2147483647\n\xff"); },
         1, NO_OUTPUT},
        {"widest plain bitmap", [] { return std::string("P1\n2147483647 2\n0101"); }, 1, NO_OUTPUT},
        {"widest plain gray", [] { return std::string("P2\n2147483647 2\n65535\n1 2 3\n"); }, 1,
         NO_OUTPUT},
        {"billion-square plain colour",
         [] { return std::string("P3\n1000000000 1000000000\n255\n1 2 3"); }, 1, NO_OUTPUT},
        {"tallest one-column gray", [] { return std::string("P5\n1 2147483647\n255\nab"); }, 1,
         SOME_ROWS},
        {"width past 32 bits", [] { return std::string("P5\n2147483648 2\n255\n"); }, 1, NO_OUTPUT},
        {"width of a million nines", [] { return "P5\n" + repeat('9', 1u << 20) + " 2\n255\n"; }, 1,
         NO_OUTPUT},
        {"width after a million zeros",
         [] { return "P5\n" + repeat('0', 1u << 20) + "3 2\n255\nabcdef"; }, 0, NO_OUTPUT},
        {"sample after a million zeros",
         [] { return "P2\n2 2\n65535\n" + repeat('0', 1u << 20) + "1 2 3 4\n"; }, 0, NO_OUTPUT},
        {"sample of a million nines",
         [] { return "P2\n2 2\n65535\n" + repeat('9', 1u << 20) + " 2 3 4\n"; }, 1, NO_OUTPUT},
        {"8 MiB comment in the header",
         [] { return "P5\n#" + repeat('x', 8u << 20) + "\n3 2\n255\nabcdef"; }, 0, NO_OUTPUT},
        {"8 MiB comment that never ends", [] { return "P5\n#" + repeat('x', 8u << 20); }, 1,
         NO_OUTPUT},
        {"8 MiB of whitespace in the header", [] { return "P2\n" + repeat(' ', 8u << 20); }, 1,
         NO_OUTPUT},
        {"8 MiB of whitespace in a plain raster",
         [] { return "P2\n2 2\n255\n1" + repeat('\n', 8u << 20); }, 1, NO_OUTPUT},
        {"8 MiB of whitespace in a plain bitmap",
         [] { return "P1\n2 2\n1" + repeat('\t', 8u << 20) + "0"; }, 1, NO_OUTPUT},
        {"half a million short comments",
         [] {
             std::string s = "P5\n";
             for (int i = 0; i < 500000; ++i) s += "#\n";
             return s + "3 2\n255\nabcdef";
         },
         0, NO_OUTPUT},
    };
}

TEST(HostileCli, ResourceTrapsFailCleanlyWithLittleMemory) {
    for (const trap& t : traps()) {
        SCOPED_TRACE(t.name);
        const run_result r = run_softrim({"-quiet"}, t.input());
        printf("  %-40s status %d  %6.3f s  peak %ld KiB\n", t.name, r.status, r.seconds,
               r.peak_rss_kb);
        ASSERT_NE(r.status, RUN_HUNG) << "hung";
        EXPECT_EQ(r.status, t.status) << r.err;
        if (t.status == 1) {
            EXPECT_TRUE(one_softrim_line(r.err)) << r.err;
            if (t.output == NO_OUTPUT) {
                EXPECT_EQ(r.out, "");
            }
        } else {
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(r.out.rfind("P", 0), 0u);
        }
        if (RSS_LIMIT_KB) {
            EXPECT_LT(r.peak_rss_kb, RSS_LIMIT_KB);
        }
    }
}

// With too little address space for the rows, the reservation itself fails:
// the program says so instead of crashing. (A sanitizer build reserves its
// shadow memory up front and cannot run under such a limit.)
TEST(HostileCli, FailedReservationIsTheOutOfMemoryMessage) {
#ifdef SOFTRIM_SANITIZED
    GTEST_SKIP() << "address-space limits and sanitizers do not mix";
#endif
    child_setup setup;
    setup.input = "P6\n100000000 2\n255\n\x01\x02\x03";  // 1.2 GB a row
    setup.address_space_mb = 512;
    run_result r = run_child(setup);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(one_softrim_line(r.err)) << r.err;
    EXPECT_NE(r.err.find("out of memory"), std::string::npos) << r.err;
}

// A run killed for time says so, with the command and the limit it met, and
// fails the test that made it: here the program waits for ever on a named
// pipe that nobody writes to.
TEST(HostileCli, RunKilledForTimeSaysWhichLimit) {
    char dir[] = "/tmp/softrim-hostile-fifo-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string fifo = std::string(dir) + "/never-written";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    child_setup setup;
    setup.args = {"-quiet", fifo};
    run_result r;
    EXPECT_NONFATAL_FAILURE(
        r = run_child(setup, 0.5),
        "-quiet " + fifo + " (0 bytes of input) was killed at its limit of 1.5 s of wall time");
    EXPECT_EQ(r.status, RUN_HUNG);
    EXPECT_GE(r.seconds, 1.5);
    EXPECT_NE(r.err.find("limit of 1.5 s of wall time"), std::string::npos) << r.err;
    unlink(fifo.c_str());
    rmdir(dir);
}

std::string big_image() {
    // 600 x 600 raw colour, about 1 MB: more than any stream buffer holds,
    // so the failure meets a row write, not the last flush.
    std::string s = "P6\n600 600\n255\n";
    for (int i = 0; i < 600 * 600 * 3; ++i) s += static_cast<char>(i * 7);
    return s;
}

TEST(HostileCli, BrokenStandardStreams) {
    char path[] = "/tmp/softrim-hostile-in-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, SMALL.data(), SMALL.size()), static_cast<ssize_t>(SMALL.size()));
    close(fd);
    const std::string big = big_image();
    struct stream_case {
        const char* name;
        std::vector<std::string> args;
        std::string input;
        int in, out, sigpipe;
        const char* message;  // the line expected on standard error
    } cases[] = {
        {"standard input closed",
         {},
         "",
         STDIN_CLOSED,
         OUT_CAPTURE,
         SIGPIPE_KILLS,
         "softrim: error reading standard input: Bad file descriptor\n"},
        {"standard output closed",
         {path},
         "",
         STDIN_DATA,
         OUT_CLOSED,
         SIGPIPE_KILLS,
         "softrim: standard output is closed\n"},
        {"both closed",
         {},
         "",
         STDIN_CLOSED,
         OUT_CLOSED,
         SIGPIPE_KILLS,
         "softrim: standard output is closed\n"},
        {"full disk, small image",
         {path},
         "",
         STDIN_DATA,
         OUT_DEV_FULL,
         SIGPIPE_KILLS,
         "softrim: error writing standard output: No space left on device\n"},
        {"full disk, large image",
         {},
         big,
         STDIN_DATA,
         OUT_DEV_FULL,
         SIGPIPE_KILLS,
         "softrim: error writing standard output: No space left on device\n"},
        {"reader gone, small image",
         {path},
         "",
         STDIN_DATA,
         OUT_BROKEN_PIPE,
         SIGPIPE_IGNORED,
         "softrim: error writing standard output: Broken pipe\n"},
        {"reader gone, large image",
         {},
         big,
         STDIN_DATA,
         OUT_BROKEN_PIPE,
         SIGPIPE_IGNORED,
         "softrim: error writing standard output: Broken pipe\n"},
        {"reader gone, plain output",
         {"-plain"},
         big,
         STDIN_DATA,
         OUT_BROKEN_PIPE,
         SIGPIPE_IGNORED,
         "softrim: error writing standard output: Broken pipe\n"},
    };
    for (const stream_case& c : cases) {
        SCOPED_TRACE(c.name);
        child_setup setup;
        setup.args = c.args;
        setup.input = c.input;
        setup.in = c.in;
        setup.out = c.out;
        setup.sigpipe = c.sigpipe;
        run_result r = run_child(setup);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.message);
        EXPECT_EQ(r.out, "");
    }

    // A named file is read even with standard input closed, although the
    // file then gets descriptor 0.
    child_setup normal;
    normal.args = {path};
    child_setup closed_in = normal;
    closed_in.in = STDIN_CLOSED;
    run_result a = run_child(normal), b = run_child(closed_in);
    EXPECT_EQ(a.status, 0);
    EXPECT_EQ(b.status, 0) << b.err;
    EXPECT_EQ(a.out, b.out);
    unlink(path);
}

}  // namespace
