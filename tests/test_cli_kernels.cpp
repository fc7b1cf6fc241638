// The built program on rows that reach the limits of the kernels' loops:
// a two-row image's counts, counters that run past 255 steps of one
// colour, and a colour row whose only pixel of a colour is the last of a
// search step. The test command runs these once on each kernel set the
// processor has (SOFTRIM_TEST_KERNELS), so a fault in any of them shows
// in the program's own output.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.h"

namespace {

// -verbose's summary line of a run.
std::string summary(const run_result& r) {
    const size_t end = r.err.find('\n');
    return r.err.substr(0, end);
}

std::string gray_image(int cols, int rows, const std::string& samples) {
    return "P5\n" + std::to_string(cols) + " " + std::to_string(rows) + "\n255\n" + samples;
}

TEST(Cli, VerboseCountsAtTheKernelsLimits) {
    // 4200 pixels a row: 262 steps of 16 and 131 of 32, past the 255 steps
    // a byte counter holds.
    const std::string wide_white(4200, '\xff'), wide_black(4200, '\0');
    struct {
        const char* what;
        std::string image;
        std::string line;
    } cases[] = {
        {"two rows: neither is filtered, both are counted",
         gray_image(3, 2, std::string("\xff\0\xff\0\xff\0", 6)),
         "softrim: 6 pixels: 3 foreground gray 255, 3 background gray 0, 0 blended"},
        {"two rows of one colour", gray_image(5, 2, std::string(10, '\xff')),
         "softrim: 10 pixels: 10 foreground gray 255, 0 background gray 0, 0 blended"},
        {"long runs of one colour", gray_image(4200, 3, wide_white + wide_white + wide_black),
         "softrim: 12600 pixels: 8400 foreground gray 255, 4200 background gray 0, 0 blended"},
        {"long runs with a corner of both at their end",
         gray_image(4200, 3, wide_white + wide_black.substr(0, 4199) + "\xff" + wide_black),
         "softrim: 12600 pixels: 4201 foreground gray 255, 8399 background gray 0, 1 blended"},
    };
    for (const auto& c : cases) {
        const run_result r = run_softrim({"-verbose"}, c.image);
        EXPECT_EQ(r.status, 0) << c.what << ": " << r.err;
        EXPECT_EQ(summary(r), c.line) << c.what;
    }
}

// A colour row whose one pixel of the foreground is the last of its
// search step (16 pixels; 32 on AVX2, whose two halves are looked at
// apart): the row is not one of neither colour, and the pixel beside it
// on a corner of the foreground is blended under -falias; every other
// pixel is copied. The rows are wide enough to be filtered one by one.
TEST(Cli, ColourSearchSeesEveryPixelOfAStep) {
    for (int at : {15, 31, 47, 271}) {
        const int cols = 320;
        const std::string other = "\x0a\x14\x1e", white = "\xff\xff\xff";
        std::string rows[3];
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < cols; ++x)
                rows[y] += (y == 0 && x == at + 1) || (y == 1 && x == at) ? white : other;
        const std::string header = "P6\n320 3\n255\n";
        const std::string input = header + rows[0] + rows[1] + rows[2];
        const run_result r = run_softrim({"-falias"}, input);
        ASSERT_EQ(r.status, 0) << r.err;
        ASSERT_EQ(r.out.size(), input.size()) << at;
        // Only pixel (1, at + 1) changes: up and left are white.
        const size_t changed = header.size() + 3 * (static_cast<size_t>(cols) + at + 1);
        for (size_t i = 0; i < input.size(); ++i) {
            if (i >= changed && i < changed + 3) EXPECT_NE(r.out[i], input[i]) << at << " " << i;
            else EXPECT_EQ(r.out[i], input[i]) << at << " byte " << i;
        }
    }
}

}  // namespace

namespace {

// A staircase of 0 and 255 (every row of the two colours alone), and the
// same with gray pixels in its first row: after the first, whose last
// rows the scan finds pure, the second must start afresh.
std::string staircase(int cols, int rows, bool gray_first_row) {
    std::string samples;
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < cols; ++x) {
            const bool gray = gray_first_row && y == 0 && x % 3 == 1;
            samples += gray ? '\x80' : (x + 2 * y) % 23 < 11 ? '\xff' : '\0';
        }
    return gray_image(cols, rows, samples);
}

TEST(Cli, AllStartsEachImageAfresh) {
    for (int cols : {40, 100, 300})
        for (const char* colours : {"", "white-on-black"}) {
            std::vector<std::string> args;
            if (*colours) args = {"-fg", "black", "-bg", "white"};
            const std::string a = staircase(cols, 30, false), b = staircase(cols, 30, true);
            std::vector<std::string> all = args;
            all.insert(all.begin(), "-all");
            const run_result both = run_softrim(all, a + b);
            const run_result first = run_softrim(args, a), second = run_softrim(args, b);
            ASSERT_EQ(both.status, 0) << both.err;
            EXPECT_EQ(both.out, first.out + second.out) << cols << " " << colours;
        }
}

}  // namespace
