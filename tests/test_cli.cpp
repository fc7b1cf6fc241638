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

// Every command-line error: a line naming the fault, then the usage line
// (none after a colour or file error, which are not about the form of the
// command line), exit status 1, nothing on standard output. -quiet
// silences none of it.
TEST(Cli, CommandLineErrors) {
    const std::string file = write_temp("softrim-cli.pgm", SMALL);
    const std::string colour_help = " (use a CSS name, #rgb, #rrggbb, rgb:r/g/b or rgbi:r/g/b)\n";
    struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"-"}, "softrim: unknown option '-'\n" + USAGE},
        {{"--"}, "softrim: unknown option '--'\n" + USAGE},
        {{"-b"}, "softrim: unknown option '-b'\n" + USAGE},
        {{"-f", file}, "softrim: unknown option '-f'\n" + USAGE},
        {{"-x"}, "softrim: unknown option '-x'\n" + USAGE},
        {{"-Bonly"}, "softrim: unknown option '-Bonly'\n" + USAGE},
        {{"-bonlyx"}, "softrim: unknown option '-bonlyx'\n" + USAGE},
        {{"-fgcolour", "red"}, "softrim: unknown option '-fgcolour'\n" + USAGE},
        {{"--weight=0.5", file}, "softrim: unknown option '--weight=0.5'\n" + USAGE},
        {{"-x\x01"}, "softrim: unknown option '-x\\x01'\n" + USAGE},
        {{"-quiet", "-x"}, "softrim: unknown option '-x'\n" + USAGE},
        {{"-fg"}, "softrim: option '-fgcolor' needs a value\n" + USAGE},
        {{"-bgc"}, "softrim: option '-bgcolor' needs a value\n" + USAGE},
        {{"-weight"}, "softrim: option '-weight' needs a value\n" + USAGE},
        {{"-bonly", "--w", "-quiet"}, "softrim: option '-weight' needs a value\n" + USAGE},
        {{"-weight", "abc"}, "softrim: weight 'abc' is not a number\n" + USAGE},
        {{"-weight", ""}, "softrim: weight '' is not a number\n" + USAGE},
        {{"-weight", "0"}, WEIGHT + USAGE},
        {{"-weight", "1"}, WEIGHT + USAGE},
        {{"-weight", "-0.5"}, WEIGHT + USAGE},
        {{"-weight", "1/3"}, WEIGHT + USAGE},
        {{"-weight", "nan"}, WEIGHT + USAGE},
        {{"-weight", "inf"}, WEIGHT + USAGE},
        {{"-weight", "2", "-weight", "0.5"}, WEIGHT + USAGE},
        {{"-quiet", "-w", "2", file}, WEIGHT + USAGE},
        {{"-fgcolor", "-bonly"}, "softrim: unrecognised colour '-bonly'" + colour_help},
        {{"-fg", "gray50"}, "softrim: unrecognised colour 'gray50'" + colour_help},
        {{"-quiet", "-bg", "no\x01such"}, "softrim: unrecognised colour 'no\\x01such'" + colour_help},
        {{file, "-bonly"}, "softrim: '-bonly' comes after the file name; options go first\n" + USAGE},
        {{file, "--weight", "0.5"}, "softrim: '--weight' comes after the file name; options go first\n" + USAGE},
        {{file, file}, "softrim: only one file can be given ('" + file + "' and '" + file + "')\n" + USAGE},
        {{file, "b.pbm", "c.pbm"}, "softrim: only one file can be given ('" + file + "' and 'b.pbm')\n" + USAGE},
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

// -help, wherever it stands and whatever else is wrong, writes the usage
// line, one line for each option and where to read more, on standard
// output only, and succeeds.
TEST(Cli, HelpGoesToStandardOutput) {
    const char* options[] = {"-fg[color] color", "-bg[color] color", "-w[eight] w", "-bo[nly]",
                             "-fo[nly]", "-ba[lias]", "-fa[lias]", "-bf[alias]", "-fb[alias]",
                             "-all", "-plain", "-quiet", "-verbose", "-help", "-version"};
    const std::vector<std::string> command_lines[] = {
        {"-help"}, {"--help"}, {"-x", "--help"}, {"-w", "2", "-help"}, {"in.pgm", "-help"},
        {"-quiet", "-help"}};
    for (const auto& args : command_lines) {
        SCOPED_TRACE(args.back() + " after " + args.front());
        run_result r = run_softrim(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        std::vector<std::string> lines;
        for (size_t at = 0, nl; (nl = r.out.find('\n', at)) != std::string::npos; at = nl + 1)
            lines.push_back(r.out.substr(at, nl - at));
        ASSERT_EQ(lines.size(), 2 + std::size(options)) << r.out;
        EXPECT_EQ(lines.front() + "\n", USAGE);
        for (size_t i = 0; i < std::size(options); ++i) {
            const std::string prefix = "  " + std::string(options[i]) + " ";
            EXPECT_EQ(lines[i + 1].rfind(prefix, 0), 0u) << lines[i + 1];
            EXPECT_LE(lines[i + 1].size(), 80u) << lines[i + 1];
        }
        EXPECT_EQ(lines.back(), "See softrim(1) for details.");
        EXPECT_EQ(r.out.back(), '\n');
    }
    run_result full = run_softrim({"-help"}, "", OUT_DEV_FULL);
    EXPECT_EQ(full.status, 1);
    EXPECT_EQ(full.err, "softrim: error writing standard output: No space left on device\n");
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

// The -verbose report on tiny images: the summary, whose colour counts the
// test takes from the decoded input and whose blended count is worked out
// by hand, then the line of each trap that applies. The output image is
// the one the same run writes without -verbose, which says nothing more.
TEST(Cli, VerboseReport) {
    // Two stacked corners: (1, 1) and (1, 2) are blended (see ExactOutputOfASmallRun).
    const std::string corners = "P2 3 4 255\n255 255 255\n0 255 255\n0 0 255\n0 0 0\n";
    const std::string corners_bitmap = "P1 3 4\n000\n100\n110\n111\n";
    std::string corners_16 = "P5 3 4 65535\n";
    for (int sample : {1, 1, 1, 0, 1, 1, 0, 0, 1, 0, 0, 0}) corners_16 += std::string(2, sample ? '\xff' : '\0');
    const std::string corners_maxval_1 = "P2 3 4 1\n1 1 1\n0 1 1\n0 0 1\n0 0 0\n";
    const std::string gray_100 = "P2 3 3 255\n100 100 100 100 100 100 100 100 100\n";
    const std::string colour_16 = "P6 3 3 65535\n"s + std::string(54, '\x80');
    const std::string colour_15 = "P3 3 3 15\n15 15 15 0 0 0 0 0 0\n15 15 15 0 0 0 0 0 0\n15 15 15 15 15 15 0 0 0\n";
    const std::string black_fg =
        "softrim: -fgcolor black counts as no colour, so the foreground is white; give black as the "
        "background instead: -fg white -bg black (and swap -bonly and -fonly, -balias and -falias)\n";
    const std::string scale_tail = " only samples of those very values; convert the image with -depth 8 "
                                   "first (the default colours follow the maxval)\n";
    const std::string fg_scale = "softrim: -fgcolor is read on the 0..255 scale, but the image's maxval is "
                                 "65535, so it matches" + scale_tail;
    const std::string both_scale = "softrim: -fgcolor and -bgcolor are read on the 0..255 scale, but the "
                                   "image's maxval is 65535, so they match" + scale_tail;
    const std::string bg_scale_15 = "softrim: -bgcolor is read on the 0..255 scale, but the image's maxval "
                                    "is 15, so it matches" + scale_tail;
    const std::string neither =
        "softrim: no pixel has the foreground or the background colour, so nothing was blended; list "
        "the image's colours (convert FILE -format %c histogram:info:- | sort -rn | head) and give two "
        "of them with -fg and -bg\n";
    const std::string maxval_1 =
        "softrim: the image's maxval is 1, so a blended pixel can only be 0 or 1 and no shade can be "
        "written; convert the image with -depth 8 first\n";
    struct {
        std::vector<std::string> args;
        std::string input;
        pixel_triple fg, bg;  // the colours as the run compares them
        uint64_t blended;
        std::string traps;
    } cases[] = {
        {{}, corners, gray(255), gray(0), 2, ""},
        {{}, corners_bitmap, gray(255), gray(0), 2, ""},
        {{"-fg", "white", "-bg", "black"}, corners, gray(255), gray(0), 2, ""},
        {{"-balias", "-falias"}, corners, gray(255), gray(0), 2, ""},
        {{"-fg", "black"}, corners, gray(255), gray(0), 2, black_fg},
        {{"-fg", "#000", "-bg", "black"}, corners_bitmap, gray(255), gray(0), 2, black_fg},
        {{}, corners_16, gray(65535), gray(0), 2, ""},
        {{"-fg", "white"}, corners_16, gray(255), gray(0), 0, fg_scale},
        {{"-bg", "black"}, corners_16, gray(65535), gray(0), 2, ""},
        {{"-fg", "white", "-bg", "navy"}, colour_16, {255, 255, 255}, {0, 0, 128}, 0, both_scale + neither},
        {{"-bg", "red"}, colour_15, {15, 15, 15}, {255, 0, 0}, 0, bg_scale_15},
        {{}, gray_100, gray(255), gray(0), 0, neither},
        {{"-fg", "black", "-w", "0.5"}, gray_100, gray(255), gray(0), 0, black_fg + neither},
        {{}, corners_maxval_1, gray(1), gray(0), 2, maxval_1},
    };
    for (auto& c : cases) {
        std::string line;
        for (auto& a : c.args) line += "[" + a + "] ";
        SCOPED_TRACE(line + c.input.substr(0, 12));
        const decoded_image in = decode(c.input);
        ASSERT_EQ(in.status, PNM_OK);
        uint64_t fg = 0, bg = 0;
        for (const pixel_triple& p : in.pixels) {
            fg += p == c.fg;
            bg += p == c.bg;
        }
        char summary[200];
        snprintf(summary, sizeof summary,
                 "softrim: %zu pixels: %llu foreground (%u,%u,%u), %llu background (%u,%u,%u), %llu blended\n",
                 in.pixels.size(), static_cast<unsigned long long>(fg), c.fg.first, c.fg.second,
                 c.fg.third, static_cast<unsigned long long>(bg), c.bg.first, c.bg.second, c.bg.third,
                 static_cast<unsigned long long>(c.blended));
        const bool bitmap = format_is_bitmap(in.header.format);
        std::vector<std::string> args = c.args;
        run_result plain = run_softrim(args, c.input);
        args.insert(args.begin() + static_cast<long>(args.size() / 2), "-verbose");
        run_result verbose = run_softrim(args, c.input);
        EXPECT_EQ(plain.status, 0);
        EXPECT_EQ(verbose.status, 0);
        EXPECT_EQ(plain.err, bitmap ? PROMOTING : "") << "without -verbose nothing more is said";
        EXPECT_EQ(verbose.err, (bitmap ? PROMOTING : "") + summary + c.traps);
        EXPECT_EQ(verbose.out, plain.out);
        EXPECT_FALSE(plain.out.empty());
    }
}

// -verbose reports only a run that succeeded, and -quiet silences it.
TEST(Cli, VerboseIsForSuccessfulRunsAndQuietSilencesIt) {
    run_result quiet = run_softrim({"-verbose", "-quiet"}, SMALL);
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.err, "");
    run_result full = run_softrim({"--verbose"}, SMALL, OUT_DEV_FULL);
    EXPECT_EQ(full.status, 1);
    EXPECT_EQ(full.err, "softrim: error writing standard output: No space left on device\n");
    run_result truncated = run_softrim({"-verbose"}, "P5 2 3 255\nabcd");
    EXPECT_EQ(truncated.status, 1);
    EXPECT_EQ(truncated.err, "softrim: standard input: row 3: the image data ends early (truncated file?)\n");
}

TEST(Cli, FailedWriteIsAnError) {
    run_result r = run_softrim({}, SMALL, OUT_DEV_FULL);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "softrim: error writing standard output: No space left on device\n");
}

}  // namespace
