// The built program: exit status, standard output and messages.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "test_support.h"

using namespace std::string_literals;

namespace {

const std::string USAGE =
    "usage: softrim [-bgcolor <color>] [-fgcolor <color>] [-bonly] [-fonly] [-balias] [-falias] "
    "[-weight <w>] [pnmfile]\n";
const std::string WEIGHT = "softrim: weight factor w must be 0.0 < w < 1.0\n";
const std::string PROMOTING = "softrim: promoting from PBM to PGM\n";

// A small gray image on disk, for the cases that name a file.
std::string write_temp(const std::string& name, const std::string& bytes) {
    const std::string path = testing::TempDir() + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

const std::string SMALL = "P2 3 3 255\n255 0 0\n255 0 0\n255 255 0\n";

TEST(Cli, CommandLineErrors) {
    const std::string file = write_temp("softrim-cli.pgm", SMALL);
    struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"-"}, USAGE},
        {{"--"}, USAGE},
        {{"-b"}, USAGE},
        {{"-f", file}, USAGE},
        {{"-x"}, USAGE},
        {{"-Bonly"}, USAGE},
        {{"-bonlyx"}, USAGE},
        {{"-fg"}, USAGE},
        {{"-weight"}, USAGE},
        {{"-weight", "abc"}, USAGE},
        {{"-weight", ""}, USAGE},
        {{"-weight", "0"}, WEIGHT + USAGE},
        {{"-weight", "1"}, WEIGHT + USAGE},
        {{"-weight", "-0.5"}, WEIGHT + USAGE},
        {{"-weight", "1/3"}, WEIGHT + USAGE},
        {{"-weight", "nan"}, WEIGHT + USAGE},
        {{"-weight", "inf"}, WEIGHT + USAGE},
        {{"-weight", "2", "-weight", "0.5"}, WEIGHT + USAGE},
        {{"-fgcolor", "-bonly"}, "softrim: unrecognised colour '-bonly'\n"},
        {{"-bg", "no\x01such"}, "softrim: unrecognised colour 'no\\x01such'\n"},
        {{file, "-bonly"}, USAGE},
        {{file, file}, USAGE},
        {{"/nonexistent/x.pgm", "-bonly"}, "softrim: cannot open '/nonexistent/x.pgm': No such file or directory\n"},
        {{testing::TempDir()}, "softrim: cannot open '" + testing::TempDir() + "': Is a directory\n"},
    };
    for (auto& c : cases) {
        std::string line;
        for (auto& a : c.args) line += "[" + a + "] ";
        SCOPED_TRACE(line);
        run_result r = run_softrim(c.args, SMALL);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
    }
}

TEST(Cli, InputErrors) {
    struct {
        std::string input;
        std::string err;
    } cases[] = {
        {"", "softrim: standard input is empty: no image to read\n"},
        {"GIF89a", "softrim: standard input is not a PBM, PGM or PPM image: bad magic number 'GI'\n"},
        {"P5 2 1 255\nab", "softrim: the image has only one row; softrim needs at least two\n"},
        {"P5 2 1 255\nabcdef", "softrim: the image has only one row; softrim needs at least two\n"},
        {"P5 2 2 255\nabc", "softrim: standard input: row 2: the image data ends early (truncated file?)\n"},
        {"P2 2 2 7\n1 2 3 8", "softrim: standard input: row 2: sample 8 exceeds the maxval 7\n"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.input);
        run_result r = run_softrim({}, c.input);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "") << "rows 0 and 1 come before any output";
        EXPECT_EQ(r.err, c.err);
    }
    // A later row that fails leaves the rows before it written, and still fails.
    run_result r = run_softrim({}, "P5 1 4 255\nabc");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "P5\n1 4\n255\nab") << "the header and the two rows before the one read";
    EXPECT_EQ(r.err, "softrim: standard input: row 4: the image data ends early (truncated file?)\n");
    // A file's errors name the file.
    const std::string bad = write_temp("softrim-bad.pgm", "P5 2 2 255\nabc");
    r = run_softrim({bad});
    EXPECT_EQ(r.err, "softrim: '" + bad + "': row 2: the image data ends early (truncated file?)\n");
}

TEST(Cli, FileAndStandardInputGiveTheSameImage) {
    const std::string images[] = {
        SMALL,
        "P1\n4 3\n0110\n1001\n0110\n",
        "P4 9 3\n\x81\x00\x42\x80\x3c\x00"s,
        "P3 3 3 15\n15 15 15 0 0 0 0 0 0\n15 15 15 0 0 0 0 0 0\n15 15 15 15 15 15 0 0 0\n",
        "P6 3 3 65535\n"s + std::string(54, '\xff'),
        "P5 3 3 300\n"s + std::string(18, '\x01'),
    };
    int i = 0;
    for (const std::string& img : images) {
        SCOPED_TRACE(img);
        const std::string path = write_temp("softrim-same-" + std::to_string(i++) + ".pnm", img);
        run_result a = run_softrim({path});
        run_result b = run_softrim({}, img);
        EXPECT_EQ(a.status, 0);
        EXPECT_EQ(a.out, b.out);
        EXPECT_EQ(a.err, b.err);
        const bool bitmap = img[1] == '1' || img[1] == '4';
        EXPECT_EQ(a.err, bitmap ? PROMOTING : "") << "the message is for bitmaps only";
        decoded_image out = decode(a.out);
        ASSERT_EQ(out.status, PNM_OK);
        const char kind = img[1];
        const int expected = kind == '3' || kind == '6' ? FORMAT_P6 : FORMAT_P5;
        EXPECT_EQ(out.header.format, expected) << "raw output whatever the input's encoding";
        EXPECT_EQ(out.header.maxval, bitmap ? 255u : decode(img).header.maxval);
    }
}

TEST(Cli, ExactOutputOfASmallRun) {
    // The 3 x 4 image of two stacked corners: (1, 1) blends to 191, and
    // (1, 2) still sees the 255 read above it, so it blends to 64.
    run_result r = run_softrim({}, "P2 3 4 255\n255 255 255\n0 255 255\n0 0 255\n0 0 0\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "P5\n3 4\n255\n\xff\xff\xff\x00\xbf\xff\x00\x40\xff\x00\x00\x00"s);
    EXPECT_EQ(r.err, "");
}

TEST(Cli, LayerOptionsStandAnywhere) {
    const std::string path = write_temp("softrim-layer.pbm", "P1 3 3\n010\n111\n010\n");
    struct {
        std::vector<std::string> args;
        std::string out_start, err;
    } cases[] = {
        {{path}, "P5\n3 3\n255\n", PROMOTING},
        {{"-plain", path}, "P2\n3 3\n255\n", PROMOTING},
        {{path, "--plain"}, "P2\n3 3\n255\n", PROMOTING},
        {{"-quiet", path}, "P5\n", ""},
        {{path, "--quiet", "-plain"}, "P2\n", ""},
    };
    for (auto& c : cases) {
        run_result r = run_softrim(c.args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out.substr(0, c.out_start.size()), c.out_start);
        EXPECT_EQ(r.err, c.err);
    }
    run_result v = run_softrim({"-version"});
    EXPECT_EQ(v.status, 0);
    EXPECT_EQ(v.out.rfind("softrim ", 0), 0u) << v.out;
    EXPECT_EQ(v.err, "");
}

TEST(Cli, FailedWriteIsAnError) {
    run_result r = run_softrim({}, SMALL, OUT_DEV_FULL);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "softrim: error writing standard output: No space left on device\n");
}

}  // namespace
