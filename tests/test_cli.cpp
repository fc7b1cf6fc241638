// The built program: exit status, standard output and messages.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "test_support.h"

using namespace std::string_literals;

namespace {

const std::string USAGE =
    "usage: softrim [-bgcolor <color>] [-fgcolor <color>] [-bonly] [-fonly] [-balias] [-falias] "
    "[-weight <w>] [-png|-pnm] [-alpha] [imagefile]\n";
const std::string WEIGHT = "softrim: weight factor w must be 0.0 < w < 1.0\n";
const std::string PROMOTING = "softrim: promoting from PBM to PGM\n";

// A small gray image on disk, for the cases that name a file.
// A file of the test's own: the name carries the process id, since the
// same tests run at once in other processes (once for each kernel set, and
// from other build folders).
std::string temp_path(const std::string& name) {
    return testing::TempDir() + std::to_string(getpid()) + "-" + name;
}

std::string write_temp(const std::string& name, const std::string& bytes) {
    const std::string path = temp_path(name);
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

const std::string SMALL = "P2 3 3 255\n255 0 0\n255 0 0\n255 255 0\n";

// The line a run ends with, unasked, when it changed nothing because a
// colour never occurs: for an image alone, naming each colour missing, and
// for a stream (-all) of more than one image, the count of such images.
const std::string LIST_AND_GIVE =
    "list the image's colours (convert FILE -format %c histogram:info:- | sort -rn | head) and "
    "give the two colours of the boundary with -fg and -bg\n";
std::string nothing_changed(const std::string& fg_missing, const std::string& bg_missing) {
    if (!fg_missing.empty() && !bg_missing.empty())
        return "softrim: nothing changed: no pixel has the foreground colour, " + fg_missing +
               ", or the background colour, " + bg_missing + "; " + LIST_AND_GIVE;
    return "softrim: nothing changed: no pixel has the " +
           std::string(fg_missing.empty() ? "background" : "foreground") + " colour, " +
           (fg_missing.empty() ? bg_missing : fg_missing) + "; " + LIST_AND_GIVE;
}
const std::string NOTHING_CHANGED = "softrim: nothing changed: ";
const std::string STREAM_UNCHANGED = " images changed nothing: ";

// `err` without the line an image alone ends with when it changed nothing
// so; *had says whether it was there.
std::string without_unchanged_line(const std::string& err, bool* had = nullptr) {
    const size_t at = err.find(NOTHING_CHANGED);
    if (had) *had = at != std::string::npos;
    if (at == std::string::npos) return err;
    return err.substr(0, at) + err.substr(err.find('\n', at) + 1);
}

// Every command-line error: a line naming the fault, then the usage line
// (none after a colour or file error, which are not about the form of the
// command line), exit status 1, nothing on standard output. -quiet
// silences none of it.
TEST(Cli, CommandLineErrors) {
    const std::string file = write_temp("softrim-cli.pgm", SMALL);
    const std::string dash =
        ": standard input is read when no file is named; a file whose name starts "
        "with a dash is written ./-name\n";
    const std::string colour_help =
        " (use a CSS name, #rgb, #rrggbb, rgb(r,g,b), rgb(r g b), srgb(r,g,b), gray(n), rgb:r/g/b "
        "or rgbi:r/g/b)\n";
    struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"-"}, "softrim: unknown option '-'" + dash + USAGE},
        {{"--"}, "softrim: unknown option '--'" + dash + USAGE},
        {{"-bonly", "-", file}, "softrim: unknown option '-'" + dash + USAGE},
        {{"-b"}, "softrim: unknown option '-b'\n" + USAGE},
        {{"-f", file}, "softrim: unknown option '-f'\n" + USAGE},
        {{"-x"}, "softrim: unknown option '-x'\n" + USAGE},
        {{"-Bonly"}, "softrim: unknown option '-Bonly' (did you mean -bonly?)\n" + USAGE},
        {{"-bonlyx"}, "softrim: unknown option '-bonlyx' (did you mean -bonly?)\n" + USAGE},
        {{"-fgcolour", "red"},
         "softrim: unknown option '-fgcolour' (did you mean -fgcolor?)\n" + USAGE},
        {{"--bgcolr", "red"},
         "softrim: unknown option '--bgcolr' (did you mean -bgcolor?)\n" + USAGE},
        {{"-wieght", "0.5"}, "softrim: unknown option '-wieght' (did you mean -weight?)\n" + USAGE},
        {{"-verbos"}, "softrim: unknown option '-verbos' (did you mean -verbose?)\n" + USAGE},
        {{"-s"}, "softrim: unknown option '-s' (did you mean -scale?)\n" + USAGE},
        {{"-h"}, "softrim: unknown option '-h' (did you mean -help?)\n" + USAGE},
        {{"--v"}, "softrim: unknown option '--v' (did you mean -verbose or -version?)\n" + USAGE},
        {{"-falais"}, "softrim: unknown option '-falais' (did you mean -falias?)\n" + USAGE},
        {{"-forground", "red"},
         "softrim: unknown option '-forground' (did you mean -fgcolor?)\n" + USAGE},
        {{"--background", "red"},
         "softrim: unknown option '--background' (did you mean -bgcolor?)\n" + USAGE},
        {{"-colour", "red"},
         "softrim: unknown option '-colour' (did you mean -fgcolor or -bgcolor?)\n" + USAGE},
        {{"-colr"},
         "softrim: unknown option '-colr' (did you mean -fgcolor or -bgcolor?)\n" + USAGE},
        {{"-hlep"}, "softrim: unknown option '-hlep' (did you mean -help?)\n" + USAGE},
        {{"-verb"}, "softrim: unknown option '-verb' (did you mean -verbose?)\n" + USAGE},
        {{"--qui"}, "softrim: unknown option '--qui' (did you mean -quiet?)\n" + USAGE},
        {{"-ver"}, "softrim: unknown option '-ver' (did you mean -verbose or -version?)\n" + USAGE},
        {{"-bgx"}, "softrim: unknown option '-bgx'\n" + USAGE},
        {{"--weight=0.5", file},
         "softrim: unknown option '--weight=0.5' (did you mean '--weight 0.5'?)\n" + USAGE},
        {{"-fg=red"}, "softrim: unknown option '-fg=red' (did you mean '-fg red'?)\n" + USAGE},
        {{"-bonly=1"}, "softrim: unknown option '-bonly=1' (did you mean -bonly?)\n" + USAGE},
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
        {{"-weight", "1/3"},
         "softrim: weight '1/3' is read as 1; write it as a decimal number: 0.333333\n" + WEIGHT +
             USAGE},
        {{"-quiet", "-w", "1/4"},
         "softrim: weight '1/4' is read as 1; write it as a decimal number: 0.25\n" + WEIGHT +
             USAGE},
        {{"-w", "3/2"},
         "softrim: weight '3/2' is read as 3; write it as one decimal number, such as 0.25\n" +
             WEIGHT + USAGE},
        {{"-w", "1.5x"},
         "softrim: weight '1.5x' is read as 1.5; write it as one decimal number, such as 0.25\n" +
             WEIGHT + USAGE},
        {{"-w", "1,5"},
         "softrim: weight '1,5' is read as 1; write it as one decimal number, such as 0.25\n" +
             WEIGHT + USAGE},
        {{"-w", "-1/3"},
         "softrim: weight '-1/3' is read as -1; write it as a decimal number: -0.333333\n" +
             WEIGHT + USAGE},
        {{"-w", "-3/2"},
         "softrim: weight '-3/2' is read as -3; write it as one decimal number, such as 0.25\n" +
             WEIGHT + USAGE},
        {{"-w", "0x1p0"}, WEIGHT + USAGE},  // a hexadecimal number, read whole
        {{"-w", "1 "}, WEIGHT + USAGE},
        {{"-weight", "nan"}, WEIGHT + USAGE},
        {{"-weight", "inf"}, WEIGHT + USAGE},
        {{"-weight", "2", "-weight", "0.5"}, WEIGHT + USAGE},
        {{"-quiet", "-w", "2", file}, WEIGHT + USAGE},
        {{"-fgcolor", "-bonly"}, "softrim: unrecognised colour '-bonly'" + colour_help},
        {{"-fg", "gray50"}, "softrim: unrecognised colour 'gray50'" + colour_help},
        {{"-fg", "navvy"}, "softrim: unrecognised colour 'navvy' (did you mean navy?)\n"},
        {{"-bg", "CornSilck"},
         "softrim: unrecognised colour 'CornSilck' (did you mean cornsilk?)\n"},
        {{"-fg", "wihte"}, "softrim: unrecognised colour 'wihte' (did you mean white?)\n"},
        {{"-fg", "notacolour"}, "softrim: unrecognised colour 'notacolour'" + colour_help},
        {{"-fg", "rgb(1 2,3)"}, "softrim: unrecognised colour 'rgb(1 2,3)'" + colour_help},
        {{"-quiet", "-bg", "no\x01such"},
         "softrim: unrecognised colour 'no\\x01such'" + colour_help},
        {{file, "-bonly"},
         "softrim: '-bonly' comes after the file name; options go first\n" + USAGE},
        {{file, "--weight", "0.5"},
         "softrim: '--weight' comes after the file name; options go first\n" + USAGE},
        {{file, file},
         "softrim: only one file can be given ('" + file + "' and '" + file + "')\n" + USAGE},
        {{file, "b.pbm", "c.pbm"},
         "softrim: only one file can be given ('" + file + "' and 'b.pbm')\n" + USAGE},
        {{"/nonexistent/x.pgm", "-bonly"},
         "softrim: cannot open '/nonexistent/x.pgm': No such file or directory\n"},
        {{testing::TempDir()},
         "softrim: cannot open '" + testing::TempDir() + "': Is a directory\n"},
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
    const char* options[] = {"-fg[color] color",
                             "-bg[color] color",
                             "-w[eight] w",
                             "-bo[nly]",
                             "-fo[nly]",
                             "-ba[lias]",
                             "-fa[lias]",
                             "-bf[alias]",
                             "-fb[alias]",
                             "-sc[ale]",
                             "-all",
                             "-png",
                             "-pnm",
                             "-alp[ha]",
                             "-plain",
                             "-quiet",
                             "-verbose",
                             "-help",
                             "-version"};
    const std::vector<std::string> command_lines[] = {{"-help"},           {"--help"},
                                                      {"-x", "--help"},    {"-w", "2", "-help"},
                                                      {"in.pgm", "-help"}, {"-quiet", "-help"}};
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
        {"GIF89a",
         "softrim: standard input is a GIF image, not PBM, PGM or PPM; convert it first: "
         "... | convert - -depth 8 ppm:- | softrim -all\n"},
        {"GIF", "softrim: standard input is not a PBM, PGM or PPM image: bad magic number 'GI'\n"},
        {"P5 2 1 255\nab",
         "softrim: standard input: the image has only one row; softrim needs at least two\n"},
        {"P5 2 1 255\nabcdef",
         "softrim: standard input: the image has only one row; softrim needs at least two\n"},
        {"P5 2 2 255\nabc",
         "softrim: standard input: row 2: the image data ends early (truncated file?)\n"},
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
    EXPECT_EQ(r.err,
              "softrim: standard input: row 4: the image data ends early (truncated file?)\n");
    // A file's errors name the file.
    const std::string bad = write_temp("softrim-bad.pgm", "P5 2 2 255\nabc");
    r = run_softrim({bad});
    EXPECT_EQ(r.err,
              "softrim: '" + bad + "': row 2: the image data ends early (truncated file?)\n");
    const std::string one_row = write_temp("softrim-one-row.pgm", "P5 2 1 255\nab");
    r = run_softrim({one_row});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "softrim: '" + one_row +
                         "': the image has only one row; softrim needs at least two\n");
}

// The command that the message for a TIFF or GIF suggests, run as printed
// (the built softrim first on PATH) on a TIFF of two 1-bit pages and a GIF
// of two frames made by ImageMagick, from the file and from standard
// input: it gives both pages at maxval 255, each with the shades of its
// softened corners.
TEST(Cli, ConvertHintRunsAsPrinted) {
    if (std::system("command -v convert >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "ImageMagick's convert is not installed";
    // Page 1: a white square on black; page 2: a black square on white.
    const std::string pages =
        "-size 6x6 xc:black -fill white -draw 'rectangle 1,1 3,3' "
        "\\( -size 6x6 xc:white -fill black -draw 'rectangle 2,2 4,4' \\) ";
    struct {
        const char* name;
        std::string make;  // the convert options that write it
    } cases[] = {
        {"softrim-hint.tiff", pages + "-type bilevel -depth 1 -compress group4"},
        {"softrim-hint.gif", pages},
    };
    std::string program = softrim_binary();
    const std::string bin_dir = program.substr(0, program.rfind('/'));
    for (auto& c : cases) {
        const std::string path = temp_path(c.name);
        ASSERT_EQ(std::system(("convert " + c.make + " '" + path + "'").c_str()), 0) << c.make;
        for (const bool piped : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (piped ? " on standard input" : ""));
            run_result r = piped ? run_softrim({}, file_bytes(path)) : run_softrim({path});
            EXPECT_EQ(r.status, 1);
            const std::string lead = "convert it first: ";
            const size_t at = r.err.find(lead);
            ASSERT_NE(at, std::string::npos) << r.err;
            std::string command = r.err.substr(at + lead.size());
            ASSERT_EQ(command.back(), '\n');
            command.pop_back();
            if (piped) {
                ASSERT_EQ(command.rfind("... | ", 0), 0u) << command;
                command = "cat '" + path + "' | " + command.substr(6);
            }
            FILE* pipe = popen(("PATH='" + bin_dir + "':\"$PATH\"; " + command).c_str(), "r");
            ASSERT_NE(pipe, nullptr);
            std::string out;
            char buf[4096];
            for (size_t n; (n = fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
            EXPECT_EQ(pclose(pipe), 0) << command;
            int images = 0;
            for (std::string_view rest = out; !rest.empty(); ++images) {
                SCOPED_TRACE("image " + std::to_string(images + 1));
                const decoded_image image = decode(rest);
                ASSERT_EQ(image.status, PNM_OK);
                EXPECT_EQ(image.header.maxval, 255u);
                const auto shade = [](const pixel_triple& p) {
                    return (p.first > 0 && p.first < 255) || (p.third > 0 && p.third < 255);
                };
                EXPECT_GT(std::count_if(image.pixels.begin(), image.pixels.end(), shade), 0)
                    << "no corner softened";
                rest.remove_prefix(image.end);
            }
            EXPECT_EQ(images, 2) << command;
        }
    }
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
        EXPECT_EQ(without_unchanged_line(a.err), bitmap ? PROMOTING : "")
            << "the message is for bitmaps only";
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

// What a run says besides the image, on tiny images: the lines of the
// set-up traps that apply, said before any row is read, with or without
// -verbose; with -verbose, then the summary, whose colour counts the test
// takes from the decoded input and whose blended count is worked out by
// hand, and the line of each end-of-run trap. The output image is the same
// either way, and -quiet silences all of it.
TEST(Cli, SetupTrapsAndVerboseReport) {
    // Two stacked corners: (1, 1) and (1, 2) are blended (see ExactOutputOfASmallRun).
    const std::string corners = "P2 3 4 255\n255 255 255\n0 255 255\n0 0 255\n0 0 0\n";
    const std::string corners_bitmap = "P1 3 4\n000\n100\n110\n111\n";
    const int corner_pattern[] = {1, 1, 1, 0, 1, 1, 0, 0, 1, 0, 0, 0};
    std::string corners_16 = "P5 3 4 65535\n", cornsilk_navy_16 = "P6 3 4 65535\n";
    for (int one : corner_pattern) {
        corners_16 += std::string(2, one ? '\xff' : '\0');
        cornsilk_navy_16 +=
            one ? "\xff\xff\xf8\xf8\xdc\xdc"s : "\0\0\0\0\x80\x80"s;  // ImageMagick's 16 bits
    }
    const std::string corners_maxval_1 = "P2 3 4 1\n1 1 1\n0 1 1\n0 0 1\n0 0 0\n";
    const std::string gray_100 = "P2 3 3 255\n100 100 100 100 100 100 100 100 100\n";
    const std::string black_3x3 = "P2 3 3 255\n0 0 0 0 0 0 0 0 0\n";
    const std::string split =
        "P2 3 3 255\n255 0 0\n255 0 0\n255 0 0\n";  // both colours, no corner of both
    const std::string colour_16 = "P6 3 3 65535\n"s + std::string(54, '\x80');
    const std::string colour_15 =
        "P3 3 3 15\n15 15 15 0 0 0 0 0 0\n15 15 15 0 0 0 0 0 0\n15 15 15 15 15 15 0 0 0\n";
    auto black_fg = [](const std::string& white) {
        return "softrim: -fgcolor black counts as no colour, so the foreground is white, " + white +
               "; for black on white name black as the background: -fg white -bg black (and swap "
               "-bonly and -fonly, -balias and -falias)\n";
    };
    auto same = [](const std::string& colour) {
        return "softrim: the foreground and the background are the same colour, " + colour +
               ", so every pixel on a corner of it is blended, boundary or not; give -fg and -bg the "
               "two colours of the boundary\n";
    };
    auto red_only = [](const std::string& option, const std::string& request,
                       const std::string& gray) {
        return "softrim: on a gray image only the red of a colour counts, so " + option + " " +
               request + " is " + gray +
               "; give a gray, whose three components are equal (such as #808080)\n";
    };
    auto unscaled = [](const std::string& maxval, const std::string& white,
                       const std::string& black) {
        return "softrim: the image's maxval is " + maxval + ", so white is " + white +
               " and black " + black +
               " on it, but the colours given are on the scale 0..255 and compared with its "
               "samples unscaled; add -scale to scale them to the maxval, or convert the image with "
               "-depth 8 first\n";
    };
    const std::string maxval_1 =
        "softrim: the image's maxval is 1, so a blended pixel can only be 0 or 1 and no shade can be "
        "written; convert the image with -depth 8 first\n";
    const std::string list =
        "list the image's colours (convert FILE -format %c histogram:info:- | sort "
        "-rn | head) and give ";
    const std::string neither =
        "softrim: no pixel has the foreground or the background colour, so "
        "nothing was blended; " +
        list + "two of them with -fg and -bg\n";
    auto missing = [&](const std::string& which, const std::string& colour) {
        return "softrim: no pixel has the " + which + " colour, " + colour + "; " + list +
               "the two colours of the boundary with -fg and -bg\n";
    };
    auto rounded = [](const std::string& option, const std::string& request,
                      const std::string& became, const std::string& maxval) {
        return "softrim: -scale rounds " + option + " " + request + " to " + became +
               " on the image's scale 0.." + maxval + "\n";
    };
    auto kept = [](const std::string& options, const std::string& pixels) {
        return "softrim: " + options + " kept " + pixels +
               " that would have been blended, so nothing was (-bonly keeps every pixel of the "
               "foreground colour, -fonly every pixel of the background colour)\n";
    };
    auto no_interior = [](const std::string& size) {
        return "softrim: the image is " + size +
               " pixels: it has no interior pixel, and only interior pixels are blended (the "
               "first and last row and column are copied)\n";
    };
    auto ignored = [](const std::string& word, const std::string& read, const std::string& rest) {
        return "softrim: weight '" + word + "' is read as " + read + ": the '" + rest +
               "' after the number is ignored\n";
    };
    const std::string colour_maxval_1 =
        "P3 3 4 1\n1 1 1 1 1 1 1 1 1\n0 0 0 1 1 1 1 1 1\n0 0 0 0 0 0 1 1 1\n0 0 0 0 0 0 0 0 0\n";
    // The one interior pixel, white, on a corner of both colours.
    const std::string white_corner = "P2 3 3 255\n255 255 255\n0 255 255\n0 0 255\n";
    const std::string corners_204 = "P2 3 4 255\n204 204 204\n0 204 204\n0 0 204\n0 0 0\n";
    const std::string never_meet =
        "softrim: the foreground and the background colour both occur but never meet at a corner, so "
        "nothing was blended; -balias or -falias also blend a pixel on a corner of one colour alone\n";
    struct {
        std::vector<std::string> args;
        std::string input;
        pixel_triple fg, bg;  // the colours as the run compares them
        uint64_t blended;
        std::string setup;  // said with or without -verbose
        std::string traps;  // after the summary, with -verbose
    } cases[] = {
        // Nothing new for the default colours, or colours that work.
        {{}, corners, gray(255), gray(0), 2, "", ""},
        {{}, corners_bitmap, gray(255), gray(0), 2, "", ""},
        {{"-fg", "white", "-bg", "black"}, corners, gray(255), gray(0), 2, "", ""},
        {{"-balias", "-falias"}, corners, gray(255), gray(0), 2, "", ""},
        {{}, corners_16, gray(65535), gray(0), 2, "", ""},
        {{"-bg", "black"}, corners_16, gray(65535), gray(0), 2, "", ""},
        // Black as the foreground is white.
        {{"-fg", "black"}, corners, gray(255), gray(0), 2, black_fg("gray 255"), ""},
        {{"-fg", "black", "-w", "0.5"},
         gray_100,
         gray(255),
         gray(0),
         0,
         black_fg("gray 255"),
         neither},
        {{"-fg", "black"}, colour_15, {15, 15, 15}, {0, 0, 0}, 1, black_fg("(15,15,15)"), ""},
        // Black text on white said the natural way: both colours white.
        {{"-bg", "white"}, corners_bitmap, gray(255), gray(255), 2, same("gray 255"), ""},
        {{"-fg", "#000", "-bg", "white"},
         corners_bitmap,
         gray(255),
         gray(255),
         2,
         black_fg("gray 255") + same("gray 255"),
         ""},
        // On a gray image only the red counts.
        {{"-fg", "navy"},
         corners,
         gray(0),
         gray(0),
         2,
         red_only("-fgcolor", "(0,0,128)", "gray 0") + same("gray 0"),
         ""},
        {{"-bg", "#808000"},
         corners,
         gray(255),
         gray(128),
         0,
         red_only("-bgcolor", "(128,128,0)", "gray 128"),
         missing("background", "gray 128")},
        {{"-fg", "#808080"}, corners, gray(128), gray(0), 0, "", missing("foreground", "gray 128")},
        // A maxval other than 255: requests unscaled, unless -scale.
        {{"-fg", "white"},
         corners_16,
         gray(255),
         gray(0),
         0,
         unscaled("65535", "gray 65535", "gray 0"),
         missing("foreground", "gray 255")},
        {{"-scale", "-fg", "white"}, corners_16, gray(65535), gray(0), 2, "", ""},
        {{"-fg", "white", "-bg", "navy"},
         colour_16,
         {255, 255, 255},
         {0, 0, 128},
         0,
         unscaled("65535", "(65535,65535,65535)", "(0,0,0)"),
         neither},
        {{"-fg", "cornsilk", "-bg", "navy"},
         cornsilk_navy_16,
         {255, 248, 220},
         {0, 0, 128},
         0,
         unscaled("65535", "(65535,65535,65535)", "(0,0,0)"),
         neither},
        {{"-fg", "cornsilk", "-sc", "-bg", "navy"},
         cornsilk_navy_16,
         {65535, 63736, 56540},
         {0, 0, 32896},
         2,
         "",
         ""},
        {{"-bg", "red"},
         colour_15,
         {15, 15, 15},
         {255, 0, 0},
         0,
         unscaled("15", "(15,15,15)", "(0,0,0)"),
         missing("background", "(255,0,0)")},
        {{}, corners_maxval_1, gray(1), gray(0), 2, maxval_1, ""},
        {{"-scale", "-fg", "white"}, corners_maxval_1, gray(1), gray(0), 2, maxval_1, ""},
        // -scale: black means white only as typed; what a rounded colour became.
        {{"-scale", "-fg", "#400000"},
         colour_maxval_1,
         {0, 0, 0},
         {0, 0, 0},
         2,
         rounded("-fgcolor", "(64,0,0)", "(0,0,0)", "1") + same("(0,0,0)") + maxval_1,
         ""},
        {{"-scale", "-fg", "#004000"},
         corners_maxval_1,
         gray(0),
         gray(0),
         2,
         red_only("-fgcolor", "(0,64,0)", "gray 0") + same("gray 0") + maxval_1,
         ""},
        {{"-scale", "-fg", "silver", "-bg", "#101010"},
         corners_maxval_1,
         gray(1),
         gray(0),
         2,
         rounded("-fgcolor", "(192,192,192)", "gray 1", "1") +
             rounded("-bgcolor", "(16,16,16)", "gray 0", "1") + maxval_1,
         ""},
        {{"-scale", "-fg", "#ff0000"},
         colour_15,
         {15, 0, 0},
         {0, 0, 0},
         0,
         "",
         missing("foreground", "(15,0,0)")},
        // Colours as ImageMagick and CSS write them.
        {{"-fg", "gray(204)", "-bg", "grey(0%)"}, corners_204, gray(204), gray(0), 2, "", ""},
        {{"-fg", "rgb(255 248 220)", "-sc", "-bg", "rgb(0 0 50.2%)"},
         cornsilk_navy_16,
         {65535, 63736, 56540},
         {0, 0, 32896},
         2,
         "",
         ""},
        // A weight word with more after its number: the number, and a line.
        {{"-w", "0.25abc"}, corners, gray(255), gray(0), 2, ignored("0.25abc", "0.25", "abc"), ""},
        {{"-w", "0.5/2"}, corners, gray(255), gray(0), 2, ignored("0.5/2", "0.5", "/2"), ""},
        {{"-w", " 1e-1 x"}, corners, gray(255), gray(0), 2, ignored(" 1e-1 x", "0.1", " x"), ""},
        {{"-w", "0.5 \t"}, corners, gray(255), gray(0), 2, "", ""},
        // Known only at the end.
        {{}, gray_100, gray(255), gray(0), 0, "", neither},
        {{}, split, gray(255), gray(0), 0, "", never_meet},
        {{"-balias"}, split, gray(255), gray(0), 1, "", ""},
        // One colour alone, on its own corners: nothing changes, unless
        // -balias blends them.
        {{}, black_3x3, gray(255), gray(0), 0, "", missing("foreground", "gray 255")},
        {{"-balias"}, black_3x3, gray(255), gray(0), 1, "", missing("foreground", "gray 255")},
        {{"-falias"}, black_3x3, gray(255), gray(0), 0, "", missing("foreground", "gray 255")},
        // -bonly and -fonly keeping every pixel that would have been blended.
        {{"-bonly", "-fonly"},
         corners,
         gray(255),
         gray(0),
         0,
         "",
         kept("-bonly and -fonly", "all 2 pixels")},
        {{"-bonly"}, corners, gray(255), gray(0), 1, "", ""},
        {{"-bonly"}, white_corner, gray(255), gray(0), 0, "", kept("-bonly", "the 1 pixel")},
        {{"-fonly"}, white_corner, gray(255), gray(0), 1, "", ""},
        {{"-bonly"}, split, gray(255), gray(0), 0, "", never_meet},
        // No interior: two rows, or two columns, whatever the colours.
        {{}, "P2 3 2 255\n255 0 0\n0 255 255\n", gray(255), gray(0), 0, "", no_interior("3 by 2")},
        {{"-bonly"},
         "P2 2 3 255\n255 0\n0 255\n0 0\n",
         gray(255),
         gray(0),
         0,
         "",
         no_interior("2 by 3")},
        {{}, "P2 3 2 255\n9 9 9\n9 9 9\n", gray(255), gray(0), 0, "", no_interior("3 by 2")},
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
        const bool bitmap = format_is_bitmap(in.header.format);
        const bool gray_image = bitmap || format_is_gray(in.header.format);
        auto shown = [gray_image](pixel_triple p) {
            char text[48];
            if (gray_image) snprintf(text, sizeof text, "gray %u", p.third);
            else snprintf(text, sizeof text, "(%u,%u,%u)", p.first, p.second, p.third);
            return std::string(text);
        };
        const std::string summary = "softrim: " + std::to_string(in.pixels.size()) +
                                    " pixels: " + std::to_string(fg) + " foreground " +
                                    shown(c.fg) + ", " + std::to_string(bg) + " background " +
                                    shown(c.bg) + ", " + std::to_string(c.blended) + " blended\n";
        const std::string promoting = bitmap ? PROMOTING : "";
        std::vector<std::string> args = c.args;
        run_result plain = run_softrim(args, c.input);
        args.insert(args.begin() + static_cast<long>(args.size() / 2), "-verbose");
        run_result verbose = run_softrim(args, c.input);
        args.push_back("-quiet");
        run_result quiet = run_softrim(args, c.input);
        EXPECT_EQ(plain.status, 0);
        EXPECT_EQ(verbose.status, 0);
        EXPECT_EQ(quiet.status, 0);
        // Unasked, at the end: nothing changed, as a colour never occurs;
        // with -verbose the report has said so.
        const std::string unasked =
            c.blended == 0 && (fg == 0 || bg == 0)
                ? nothing_changed(fg ? "" : shown(c.fg), bg ? "" : shown(c.bg))
                : "";
        EXPECT_EQ(plain.err, promoting + c.setup + unasked);
        EXPECT_EQ(verbose.err, promoting + c.setup + summary + c.traps);
        EXPECT_EQ(quiet.err, "");
        EXPECT_EQ(verbose.out, plain.out);
        EXPECT_EQ(quiet.out, plain.out);
        EXPECT_FALSE(plain.out.empty());
    }
}

// The set-up lines come before any row is read: a run that then fails
// has said them, and its error follows them.
TEST(Cli, SetupTrapsComeBeforeTheRows) {
    run_result r = run_softrim({"-bg", "white"}, "P1 3 3\n000\n1");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              PROMOTING +
                  "softrim: the foreground and the background are the same colour, gray 255, "
                  "so every pixel on a corner of it is blended, boundary or not; give -fg and "
                  "-bg the two colours of the boundary\n"
                  "softrim: standard input: row 2: the image data ends early (truncated file?)\n");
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
    EXPECT_EQ(truncated.err,
              "softrim: standard input: row 3: the image data ends early (truncated file?)\n");
}

// A run of the built program with its standard output on a terminal (the
// far side of a pseudo-terminal, which the test reads) and `input` on
// standard input; standard error is captured apart.
run_result run_on_terminal(std::vector<std::string> args, const std::string& input) {
    run_result r;
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        ADD_FAILURE() << "no pseudo-terminal";
        return r;
    }
    const std::string terminal = ptsname(master);
    FILE* in = stream_of(input);
    const int err = temp_fd();
    args.insert(args.begin(), softrim_binary());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int out = open(terminal.c_str(), O_RDWR);
        dup2(fileno(in), 0);
        dup2(out, 1);
        dup2(err, 2);
        execv(argv[0], argv.data());
        _exit(127);
    }
    // Read the terminal until the child has closed it (EIO), so that a
    // child writing much is never stuck on a full terminal.
    char buf[4096];
    ssize_t n;
    while ((n = read(master, buf, sizeof buf)) > 0) r.out.append(buf, static_cast<size_t>(n));
    int status = 0;
    waitpid(pid, &status, 0);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    lseek(err, 0, SEEK_SET);
    while ((n = read(err, buf, sizeof buf)) > 0) r.err.append(buf, static_cast<size_t>(n));
    close(err);
    fclose(in);
    close(master);
    return r;
}

// A raw image is not written to a terminal; text is.
TEST(Cli, TerminalOutput) {
    const std::string refused =
        "softrim: standard output is a terminal, where a raw image is not written; redirect it to a "
        "file or a pipe (> out.pnm or | convert - out.png), or give -plain to write text\n";
    const std::string png = file_bytes(std::string(SOFTRIM_CORPUS) + "/pillow/courB08.pbm");
    struct {
        std::vector<std::string> args;
        std::string input;
        int status;
        std::string err, out_start;
    } cases[] = {
        {{}, SMALL, 1, refused, ""},
        {{}, "P1 3 3\n010\n111\n010\n", 1, refused, ""},  // said before the promotion
        {{"-quiet"}, "P6 3 3 65535\n"s + std::string(54, '\xff'), 1, refused, ""},
        {{"-plain"}, SMALL, 0, "", "P2\r\n3 3\r\n255\r\n"},
        {{"--plain", "-quiet"}, "P1 3 3\n010\n111\n010\n", 0, "", "P2\r\n"},
        {{"-version"}, "", 0, "", "softrim "},
        {{"-x"}, SMALL, 1, "softrim: unknown option '-x'\n" + USAGE, ""},  // the command line first
        // A PNG (a sample under a PNM name) is refused as a raw image is,
        // and written as plain PNM with -plain.
        {{}, png, 1, refused, ""},
#if SOFTRIM_HAVE_PNG
        {{"-plain"}, png, 0, "softrim: promoting from PBM to PGM\n", "P2\r\n798 20\r\n"},
#endif
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.args.empty() ? c.input.substr(0, 2) : c.args[0]);
        run_result r = run_on_terminal(c.args, c.input);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out.substr(0, c.out_start.size()), c.out_start);
        if (c.out_start.empty()) {
            EXPECT_EQ(r.out, "");
        }
    }
}

TEST(Cli, FailedWriteIsAnError) {
    run_result r = run_softrim({}, SMALL, OUT_DEV_FULL);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "softrim: error writing standard output: No space left on device\n");
}

// ---------------------------------------------------------------------------
// Streams of several images.

const std::string MORE_IMAGES =
    "softrim: another image follows the first in the input; only the first was read (-all reads every image)\n";

// Images of every kind, each with a corner to blend.
const std::string PLAIN_BITMAP = "P1\n4 3\n0110\n1001\n0110\n";
const std::string RAW_BITMAP = "P4 9 3\n\x81\x00\x42\x80\x3c\x00"s;
const std::string PLAIN_GRAY = "P2 3 4 255\n255 255 255\n0 255 255\n0 0 255\n0 0 0\n";
const std::string RAW_COLOUR =
    "P6 3 3 255\n"
    "\xff\xff\xff\xff\xff\xff\xff\xff\xff"
    "\x00\x00\x00\xff\xff\xff\xff\xff\xff"
    "\x00\x00\x00\x00\x00\x00\xff\xff\xff"s;
const std::string PLAIN_COLOUR_15 =
    "P3 3 3 15\n15 15 15 0 0 0 0 0 0\n15 15 15 0 0 0 0 0 0\n15 15 15 15 15 15 0 0 0\n";
std::string raw_gray_16() {
    std::string s = "P5 3 4 65535\n";
    for (int sample : {1, 1, 1, 0, 1, 1, 0, 0, 1, 0, 0, 0})
        s += std::string(2, sample ? '\xff' : '\0');
    return s;
}

// A raw graymap larger than what one read takes in (256 KiB): black below
// a staircase, white above it.
std::string large_staircase() {
    const int cols = 700, rows = 500;
    std::string s = "P5 700 500 255\n";
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < cols; ++x) s += x / 7 + y / 5 < 100 ? '\xff' : '\0';
    return s;
}

// Every image's lines of standard error alone, with "image N: " after the
// name, as -all -verbose says them.
std::string numbered_lines(const std::string& err, int image) {
    std::string out;
    for (size_t at = 0, nl; (nl = err.find('\n', at)) != std::string::npos; at = nl + 1) {
        const std::string line = err.substr(at, nl - at + 1);
        if (line == PROMOTING) continue;
        out += "softrim: image " + std::to_string(image) + ": " + line.substr(9);
    }
    return out;
}

// The three ways in: a named file, standard input from a file, and a pipe.
enum input_way { NAMED_FILE, STDIN_FILE, STDIN_PIPED };

// The named file of the running test: the tests may run at the same time.
std::string stream_file() {
    return "softrim-stream-" +
           std::string(testing::UnitTest::GetInstance()->current_test_info()->name()) + ".pnm";
}

run_result run_on(int way, std::vector<std::string> args, const std::string& input) {
    child_setup setup;
    setup.args = std::move(args);
    if (way == NAMED_FILE) setup.args.push_back(write_temp(stream_file(), input));
    else setup.input = input;
    setup.in = way == STDIN_PIPED ? STDIN_PIPE : STDIN_DATA;
    return run_child(std::move(setup));
}

// A raw graymap whose sample at (x, y) is sample(x, y); two bytes a
// sample, the most significant first, above maxval 255.
template <typename F>
std::string raw_gray(int cols, int rows, int maxval, F sample) {
    std::string s = "P5 " + std::to_string(cols) + " " + std::to_string(rows) + " " +
                    std::to_string(maxval) + "\n";
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < cols; ++x) {
            const int v = sample(x, y);
            if (maxval > 255) s += static_cast<char>(v >> 8);
            s += static_cast<char>(v);
        }
    return s;
}

// Stairs of 0 and 255 every few pixels, rows that a pair scan finds pure;
// with `gray`, some pixels of the first row are gray.
std::string pure_stairs(int cols, bool gray) {
    return raw_gray(cols, 30, 255, [gray](int x, int y) {
        if (gray && y == 0 && x % 7 == 3) return 90 + x % 50;
        return (x / 3 + y / 2) % 8 < 4 ? 255 : 0;
    });
}

// Expects a stream's messages: `want`, then, when `unchanged` of its
// `images` changed nothing as a colour never occurs, one line that counts
// them.
void expect_stream_err(const std::string& err, const std::string& want, int unchanged, int images) {
    if (unchanged == 0) {
        EXPECT_EQ(err, want);
        return;
    }
    ASSERT_EQ(err.substr(0, want.size()), want);
    const std::string line = err.substr(want.size());
    const std::string start = "softrim: " + std::to_string(unchanged) + " of " +
                              std::to_string(images) + STREAM_UNCHANGED;
    EXPECT_EQ(line.substr(0, start.size()), start) << line;
    EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << line;
}

// Images of one kind in turn, which share a row filter: one of neither
// colour, a staircase of the same size, the staircase at another maxval
// and at another width, and the first two again.
std::vector<std::string> images_of_one_kind() {
    auto stairs = [](int x, int y) { return x / 3 + y / 2 < 12 ? 255 : 0; };
    const std::string flat = raw_gray(40, 9, 255, [](int x, int) { return 100 + x % 3; });
    const std::string staircase = raw_gray(40, 9, 255, stairs);
    return {flat,
            staircase,
            raw_gray(40, 9, 254, [&](int x, int y) { return stairs(x, y) ? 254 : 0; }),
            raw_gray(41, 9, 255, stairs),
            flat,
            staircase};
}

// -all writes exactly what softrim writes for each image alone, one after
// the other, whatever the kinds, encodings and white space between them;
// what the set-up says (the promotion, a warning) is said once. Without -all the first image alone
// comes out, with a note that names -all when more images follow.
TEST(Stream, AllIsEachImageAloneInTurn) {
    const std::string gray_16 = raw_gray_16();
    auto stairs = [](int x, int y) { return x / 3 + y / 2 < 12 ? 255 : 0; };
    struct {
        const char* name;
        std::vector<std::string> images;
        std::string between, after;
        std::vector<std::string> args;
    } cases[] = {
        {"bitmaps promoted, colour, 16-bit",
         {PLAIN_BITMAP, RAW_COLOUR, gray_16, RAW_BITMAP},
         "",
         "",
         {}},
        {"raw back to back, plain output", {RAW_COLOUR, gray_16, RAW_COLOUR}, "", "", {"-plain"}},
        {"plain ones with white space between and after",
         {PLAIN_GRAY, PLAIN_COLOUR_15, PLAIN_BITMAP},
         "\n \t\r\n",
         "\n\n  \f\v",
         {}},
        {"options for every image",
         {PLAIN_GRAY, RAW_COLOUR, PLAIN_GRAY},
         "",
         "\n",
         {"-balias", "-w", "0.5"}},
        {"one image and a newline", {RAW_BITMAP}, "", "\n", {}},
        {"images of one kind in turn", images_of_one_kind(), "", "", {}},
        {"images of one kind in turn, -balias", images_of_one_kind(), "", "", {"-balias"}},
        // A row filter kept for the next image only when made for it: here
        // the colours are the same at either maxval.
        {"maxval 255, then 1000, white on black",
         {raw_gray(40, 9, 255, stairs), raw_gray(40, 9, 1000, stairs)},
         "",
         "",
         {"-fg", "white", "-bg", "black"}},
        // Nothing of an image carried into the next: rows found pure, then
        // the same with gray in the first row, narrow and wide.
        {"pure rows, then gray in the first row",
         {pure_stairs(200, false), pure_stairs(200, true), pure_stairs(700, false),
          pure_stairs(700, true)},
         "",
         "",
         {}},
        {"images larger than a read",
         {large_staircase(), RAW_COLOUR, large_staircase()},
         "",
         "",
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // What the set-up of each image alone says, each line once.
        std::string stream, each, set_up;
        int unchanged = 0;
        for (size_t i = 0; i < c.images.size(); ++i) {
            stream += (i ? c.between : "") + c.images[i];
            const run_result alone = run_softrim(c.args, c.images[i]);
            ASSERT_EQ(alone.status, 0) << alone.err;
            each += alone.out;
            bool nothing;
            const std::string lines = without_unchanged_line(alone.err, &nothing);
            for (size_t at = 0, nl; (nl = lines.find('\n', at)) != std::string::npos; at = nl + 1)
                if (set_up.find(lines.substr(at, nl - at + 1)) == std::string::npos)
                    set_up += lines.substr(at, nl - at + 1);
            unchanged += nothing;
        }
        stream += c.after;
        const run_result first = run_softrim(c.args, c.images[0]);
        for (int way : {NAMED_FILE, STDIN_FILE, STDIN_PIPED}) {
            SCOPED_TRACE(way);
            std::vector<std::string> all = c.args;
            all.insert(all.begin(), "-all");
            const run_result r = run_on(way, all, stream);
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.out, each);
            if (c.images.size() == 1) EXPECT_EQ(r.err, first.err);
            else expect_stream_err(r.err, set_up, unchanged, static_cast<int>(c.images.size()));
            // What a pipe has brought in when the first image ends is known
            // only for a stream that one write puts in whole (4 KiB).
            const run_result one = run_on(way, c.args, stream);
            EXPECT_EQ(one.status, 0) << one.err;
            EXPECT_EQ(one.out, first.out);
            if (way != STDIN_PIPED || stream.size() <= 4096) {
                EXPECT_EQ(one.err, first.err + (c.images.size() > 1 ? MORE_IMAGES : ""));
            }
            std::vector<std::string> quiet = c.args;
            quiet.push_back("-quiet");
            EXPECT_EQ(run_on(way, quiet, stream).err, "");
        }
    }
}

// A stream that goes on with bytes that start no image, or with an image
// that fails, ends in status 1 and one line that names the image, every
// image before it written whole.
TEST(Stream, WhatEndsAStreamEarly) {
    const std::string not_start = "' is not the start of a PBM, PGM or PPM image\n";
    struct {
        std::vector<std::string> images;  // written whole before the fault
        std::string rest;
        std::string err;  // on standard input
    } cases[] = {
        {{PLAIN_GRAY, RAW_COLOUR},
         "GIF89a",
         "softrim: standard input: after image 2: 'GIF89a" + not_start},
        {{RAW_COLOUR},
         "\n\nP9 2 2 255\n",
         "softrim: standard input: after image 1: 'P9 2 2 255\\x0a" + not_start},
        {{PLAIN_GRAY},
         "\n# a comment\n",
         "softrim: standard input: after image 1: '# a comment\\x0a" + not_start},
        {{RAW_COLOUR},
         "0123456789abcdefghij",
         "softrim: standard input: after image 1: '0123456789abcdef..." + not_start},
        {{PLAIN_GRAY, RAW_COLOUR},
         "P5 2 1 255\nab",
         "softrim: image 3 of standard input: the image has only one row; softrim needs at least two\n"},
        {{RAW_COLOUR},
         "P5 2 2 255\nabc",
         "softrim: image 2 of standard input: row 2: the image data ends early (truncated file?)\n"},
        {{PLAIN_GRAY},
         "P2 2 2 7\n1 2 3 8",
         "softrim: image 2 of standard input: row 2: sample 8 exceeds the maxval 7\n"},
        {{RAW_BITMAP},
         "P5 2 2 0\n",
         "softrim: image 2 of standard input: maxval '0' is outside 1..65535\n"},
        {{RAW_COLOUR},
         "P6",
         "softrim: image 2 of standard input ends inside the image header, at the width\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rest);
        std::string stream, each, promoted;
        for (const std::string& img : c.images) {
            stream += img;
            const run_result alone = run_softrim({}, img);
            each += alone.out;
            if (alone.err == PROMOTING) promoted = PROMOTING;
        }
        stream += c.rest;
        for (int way : {STDIN_FILE, STDIN_PIPED}) {
            SCOPED_TRACE(way);
            const run_result r = run_on(way, {"-all"}, stream);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out.substr(0, each.size()), each) << "every image before the fault whole";
            EXPECT_EQ(r.err, promoted + c.err);
        }
    }
    // A named file is named, and -quiet silences none of it.
    const run_result r = run_on(NAMED_FILE, {"-quiet", "-all"}, RAW_COLOUR + "GIF89a");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "softrim: '" + temp_path(stream_file()) + "': after image 1: 'GIF89a" + not_start);
    // Without -all, bytes after the first image that start no image are
    // left alone, as before.
    const run_result first = run_softrim({}, RAW_COLOUR + "GIF89a");
    EXPECT_EQ(first.status, 0);
    EXPECT_EQ(first.err, "");
}

// With -all, the images that changed nothing as a colour never occurs in
// them are said once, at the end: how many of how many, and for each
// colour how many lack it and the first that does, with the colour as it
// had it. -quiet silences the line; with -verbose each image's report has
// said it; a stream of one image says it as an image alone does.
TEST(Stream, ImagesThatChangedNothingAreSaidOnceAtTheEnd) {
    const std::string changes = "P2 3 4 255\n255 255 255\n0 255 255\n0 0 255\n0 0 0\n";
    const std::string flat = "P2 3 3 255\n100 100 100 100 100 100 100 100 100\n";
    const std::string black = "P2 3 3 255\n0 0 0 0 0 0 0 0 0\n";
    const std::string deep_black = "P2 3 3 1000\n0 0 0 0 0 0 0 0 0\n";
    const std::string list_images =
        "; list the images' colours (convert FILE -format %c histogram:info:- | sort -rn | head) "
        "and give the two colours of the boundary with -fg and -bg\n";
    struct {
        const char* name;
        std::vector<std::string> images;
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {"every image changed", {changes, changes}, {}, ""},
        {"one of neither colour, one of the background alone",
         {changes, flat, black},
         {},
         "softrim: 2 of 3 images changed nothing: 2 have no pixel of the foreground colour "
         "(image 2: gray 255), 1 has no pixel of the background colour (image 2: gray 0)" +
             list_images},
        {"the colour as the first image without it has it",
         {deep_black, changes, black},
         {},
         "softrim: 2 of 3 images changed nothing: 2 have no pixel of the foreground colour "
         "(image 1: gray 1000)" +
             list_images},
        {"the background missing alone",
         {changes, changes, "P2 3 3 255\n9 255 9 9 9 9 9 9 9\n"},
         {},
         "softrim: 1 of 3 images changed nothing: 1 has no pixel of the background colour "
         "(image 3: gray 0)" +
             list_images},
        {"-balias blends the background alone", {black, black}, {"-balias"}, ""},
        {"a stream of one image", {flat}, {}, nothing_changed("gray 255", "gray 0")},
        {"-quiet", {changes, flat}, {"-quiet"}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string stream;
        for (const std::string& img : c.images) stream += img;
        std::vector<std::string> args = c.args;
        args.push_back("-all");
        const run_result r = run_softrim(args, stream);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, c.err);
        // -verbose: no line of the stream's; each image's report says why.
        args.push_back("-verbose");
        const run_result verbose = run_softrim(args, stream);
        EXPECT_EQ(verbose.err.find(STREAM_UNCHANGED), std::string::npos) << verbose.err;
        EXPECT_EQ(verbose.err.find(NOTHING_CHANGED), std::string::npos) << verbose.err;
    }
}

// -all -verbose reports every image, each line naming it.
TEST(Stream, VerboseReportsEachImage) {
    const std::string images[] = {PLAIN_GRAY, RAW_BITMAP, PLAIN_COLOUR_15, PLAIN_BITMAP};
    std::string stream, want;
    int n = 0;
    for (const std::string& img : images) {
        stream += img;
        // What the set-up says (the promotion, a warning) comes once, as it
        // comes first for an image alone; the report's lines are numbered.
        const std::string set_up = without_unchanged_line(run_softrim({"-fg", "white"}, img).err);
        const std::string alone = run_softrim({"-verbose", "-fg", "white"}, img).err;
        ASSERT_EQ(alone.rfind(set_up, 0), 0u) << alone;
        if (want.find(set_up) == std::string::npos) want += set_up;
        want += numbered_lines(alone.substr(set_up.size()), ++n);
    }
    const run_result r = run_softrim({"-all", "-verbose", "-fg", "white"}, stream);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, want);
    EXPECT_NE(want.find("image 3: 9 pixels"), std::string::npos) << want;
}

// What the set-up says is said once in a stream as long as the table of
// texts said has room (32 texts); a text first met beyond it is said for
// every image it applies to. Here 40 graymaps of different maxvals, each
// with its own warning, come before the bitmaps, or after the first one.
TEST(Stream, SetUpTextsBeyondTheTableAreSaidEachTime) {
    const std::vector<std::string> args = {"-fg", "#808080"};
    std::vector<std::string> grays;
    for (int maxval = 2; maxval < 42; ++maxval)
        grays.push_back(raw_gray(3, 2, maxval, [](int x, int) { return x; }));
    for (bool bitmap_first : {false, true}) {
        std::vector<std::string> images;
        if (bitmap_first) images.push_back(RAW_BITMAP);
        images.insert(images.end(), grays.begin(), grays.end());
        for (int i = 0; i < 3; ++i) images.push_back(i % 2 ? PLAIN_BITMAP : RAW_BITMAP);
        std::string stream, want;
        std::vector<std::string> said;
        int unchanged = 0;
        for (const std::string& img : images) {
            stream += img;
            bool nothing;
            const std::string err = without_unchanged_line(run_softrim(args, img).err, &nothing);
            unchanged += nothing;
            for (size_t at = 0, nl; (nl = err.find('\n', at)) != std::string::npos; at = nl + 1) {
                const std::string line = err.substr(at, nl - at + 1);
                if (std::find(said.begin(), said.end(), line) != said.end()) continue;
                want += line;
                if (said.size() < 32) said.push_back(line);
            }
        }
        SCOPED_TRACE(bitmap_first ? "a bitmap first" : "the bitmaps last");
        std::vector<std::string> stream_args = args;
        stream_args.push_back("-all");
        const run_result r = run_softrim(stream_args, stream);
        EXPECT_EQ(r.status, 0);
        expect_stream_err(r.err, want, unchanged, static_cast<int>(images.size()));
        size_t promotions = 0;
        for (size_t at = 0; (at = r.err.find(PROMOTING, at)) != std::string::npos; ++at)
            ++promotions;
        EXPECT_EQ(promotions, bitmap_first ? 1u : 3u);
    }
}

// Without -all softrim never waits on a pipe to learn whether another image
// follows: with the writer still there after the first image it ends at
// once, and notes a second image only when its bytes have already come.
TEST(Stream, NoWaitOnAPipeForWhatFollows) {
    struct {
        std::string input;
        std::string note;
    } cases[] = {
        {RAW_COLOUR + "\n", ""},
        {RAW_COLOUR, ""},
        {RAW_COLOUR + "\n" + PLAIN_GRAY, MORE_IMAGES},
    };
    for (const auto& c : cases) {
        child_setup setup;
        setup.input = c.input;
        setup.in = STDIN_PIPE_KEPT_OPEN;
        const run_result r = run_child(setup);
        ASSERT_NE(r.status, RUN_HUNG) << "waited on the pipe";
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, run_softrim({}, RAW_COLOUR).out);
        EXPECT_EQ(r.err, c.note);
    }
}

// A file is read on to learn what follows, a read that never waits: a
// second image after a first one larger than what one read brings in
// (256 KiB) is seen, and white space after it is no image.
TEST(Stream, AFileIsReadOnForWhatFollows) {
    const std::string big = "P5 600 600 255\n" + std::string(600 * 600, '\x80');
    struct {
        std::string after;
        std::string note;
    } cases[] = {
        {PLAIN_GRAY, MORE_IMAGES},
        {std::string(300000, ' ') + RAW_BITMAP, MORE_IMAGES},
        {std::string(300000, '\n'), ""},
    };
    for (const auto& c : cases)
        for (int way : {NAMED_FILE, STDIN_FILE}) {
            const run_result r = run_on(way, {}, big + c.after);
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.out.size(), std::string("P5\n600 600\n255\n").size() + 600u * 600u);
            EXPECT_EQ(r.err, nothing_changed("gray 255", "gray 0") + c.note);
        }
}

// A long stream holds the rows of one image at a time, not of every image
// it has run: 100 images whose rows are 200 KB each take a few MB more
// than one of them (some 40 MB more when every image's rows are kept). A
// forked child's peak starts at the test's own size, which the run of one
// image measures too.
TEST(Stream, LongStreamHoldsOneImagesRows) {
#ifdef SOFTRIM_SANITIZED
    GTEST_SKIP() << "the sanitizers keep freed memory for a while";
#endif
    const int cols = 200000, images = 100;
    std::string image = "P4 " + std::to_string(cols) + " 2\n";
    image += std::string(static_cast<size_t>(cols / 8), '\x55') +
             std::string(static_cast<size_t>(cols / 8), '\xaa');
    std::string stream;
    for (int i = 0; i < images; ++i) stream += image;
    const run_result one = run_softrim({"-all", "-quiet"}, image);
    const run_result all = run_softrim({"-all", "-quiet"}, std::move(stream));
    EXPECT_EQ(all.status, 0) << all.err;
    EXPECT_EQ(all.out.size(), static_cast<size_t>(images) * one.out.size());
    EXPECT_LT(all.peak_rss_kb, one.peak_rss_kb + 8 * 1024) << "rows of every image kept";
}

}  // namespace
