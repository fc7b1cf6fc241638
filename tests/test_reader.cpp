// The header and row reader on tiny inline images.
#include <gtest/gtest.h>

#include <cstring>

#include "test_support.h"

using namespace std::string_literals;

namespace {

constexpr pixel_triple B{0, 0, 0};      // bitmap black at maxval 255
constexpr pixel_triple W{0, 0, 255};    // bitmap white at maxval 255

struct header_case {
    std::string bytes;
    int cols, rows;
    pixval maxval;
    int format;
};

TEST(Header, ValidHeaders) {
    const header_case cases[] = {
        {"P1\n2 3\n", 2, 3, 1, FORMAT_P1},
        {"P4 8 2\n", 8, 2, 1, FORMAT_P4},
        {"P2\t10\r20\v255\f", 10, 20, 255, FORMAT_P2},
        {"P3 1 1 65535 ", 1, 1, 65535, FORMAT_P3},
        {"P5 0003 004 0255\n", 3, 4, 255, FORMAT_P5},                  // leading zeros
        {"P6#right after the magic\n2 2 15\n", 2, 2, 15, FORMAT_P6},
        {"P5\n# one\n# two\r3#note\n4\n# before maxval\n7\n", 3, 4, 7, FORMAT_P5},
        {"P5 12#note\n34 1\n", 12, 34, 1, FORMAT_P5},                  // a comment separates
        {"P5 2147483647 2147483647 65535\n", 2147483647, 2147483647, 65535, FORMAT_P5},
        {"P4\n#\n1 1\n", 1, 1, 1, FORMAT_P4},                          // empty comment
    };
    for (const header_case& c : cases) {
        SCOPED_TRACE(c.bytes);
        FILE* f = stream_of(c.bytes);
        pnm_header h{};
        pnm_error err{};
        ASSERT_EQ(pnm_read_header(f, &h, &err), PNM_OK) << err.status;
        EXPECT_EQ(h.cols, c.cols);
        EXPECT_EQ(h.rows, c.rows);
        EXPECT_EQ(h.maxval, c.maxval);
        EXPECT_EQ(h.format, c.format);
        EXPECT_EQ(getc(f), EOF) << "exactly one whitespace byte ends the header";
        fclose(f);
    }
}

struct bad_header_case {
    std::string bytes;
    int status;
    const char* message;  // a part of the message that must appear
};

TEST(Header, MalformedHeaders) {
    const bad_header_case cases[] = {
        {"", PNM_ERR_EMPTY, "'in.pnm' is empty"},
        {"X", PNM_ERR_MAGIC, "magic number 'X'"},
        {"P", PNM_ERR_MAGIC, "magic number 'P'"},
        {"P7 1 1 1\n", PNM_ERR_MAGIC, "magic number 'P7'"},
        {"P0 1 1 1\n", PNM_ERR_MAGIC, "magic number 'P0'"},
        {"p5 1 1 1\n", PNM_ERR_MAGIC, "magic number 'p5'"},
        {"\x89PNG", PNM_ERR_MAGIC, "magic number '\\x89P'"},
        {" P5 1 1 1\n", PNM_ERR_MAGIC, "magic number ' P'"},
        {"P5", PNM_ERR_HEADER_END, "ends inside the image header, at the width"},
        {"P5 2", PNM_ERR_HEADER_END, "at the height"},
        {"P5 2 2 #comment to the end", PNM_ERR_HEADER_END, "at the maxval"},
        {"P5 2 2 255", PNM_ERR_HEADER_END, "at the maxval"},
        {"P4 2 2", PNM_ERR_HEADER_END, "at the height"},
        {"P52 2 255\n", PNM_ERR_NO_SEPARATOR, "magic number in the header must be followed"},
        {"P5 -2 2 255\n", PNM_ERR_HEADER_CHAR, "bad width '-'"},
        {"P5 +2 2 255\n", PNM_ERR_HEADER_CHAR, "bad width '+'"},
        {"P5 2a 2 255\n", PNM_ERR_HEADER_CHAR, "bad width '2a'"},
        {"P5 2 2 25.5\n", PNM_ERR_HEADER_CHAR, "bad maxval '25.'"},
        {"P5 2 \x01 255\n", PNM_ERR_HEADER_CHAR, "bad height '\\x01'"},
        {"P5 2147483648 1 255\n", PNM_ERR_NUMBER_RANGE, "width '2147483648...' is too large"},
        {"P5 1 99999999999999999999999 255\n", PNM_ERR_NUMBER_RANGE, "height '9999999999"},
        {"P5 0 2 255\n", PNM_ERR_ZERO_SIZE, "width '0'"},
        {"P4 2 000\n", PNM_ERR_ZERO_SIZE, "height '0'"},
        {"P5 2 2 0\n", PNM_ERR_MAXVAL, "maxval '0' is outside 1..65535"},
        {"P5 2 2 65536\n", PNM_ERR_MAXVAL, "maxval '65536'"},
        {"P5 2 2 255#c\n", PNM_ERR_NO_SEPARATOR, "maxval in the header must be followed"},
        {"P4 2 2#c\n", PNM_ERR_NO_SEPARATOR, "height in the header"},
    };
    for (const bad_header_case& c : cases) {
        SCOPED_TRACE(c.bytes);
        FILE* f = stream_of(c.bytes);
        pnm_header h{};
        pnm_error err{};
        EXPECT_EQ(pnm_read_header(f, &h, &err), c.status);
        EXPECT_EQ(err.status, c.status);
        char msg[512];
        pnm_error_message(&err, "'in.pnm'", msg, sizeof msg);
        EXPECT_NE(strstr(msg, c.message), nullptr) << msg;
        fclose(f);
    }
}

struct raster_case {
    std::string bytes;
    std::vector<pixel_triple> pixels;
};

TEST(Raster, EveryKindAndWidth) {
    const raster_case cases[] = {
        // Plain bitmap: 1 is black; whitespace between digits optional.
        {"P1 3 2\n101\n0 1 0\n", {B, W, B, W, B, W}},
        {"P1 2 2\n0110", {W, B, B, W}},
        {"P1 2 1\n\t1\r\n\v0", {B, W}},
        // Raw bitmap: top bit first, padding bits ignored.
        {"P4 10 1\n\xAA\xFF", {B, W, B, W, B, W, B, W, B, B}},
        {"P4 3 2\n\xBF\x1F", {B, W, B, W, W, W}},
        // Plain gray and colour: any whitespace run between numbers.
        {"P2 2 2 300\n0\t\t300\n\n17    05", {gray(0), gray(300), gray(17), gray(5)}},
        {"P3 1 2 255\n1 2 3 4\n5\r6", {{1, 2, 3}, {4, 5, 6}}},
        {"P2 1 1 65535\n" + std::string(5000, '0') + "7", {gray(7)}},  // bounded digits
        // Raw: one byte below maxval 256, two big-endian bytes from 256.
        {"P5 2 1 255\n #", {gray(' '), gray('#')}},  // raster bytes that look like header
        {"P5 1 2 255\n\n\n", {gray(10), gray(10)}},
        {"P5 2 1 256\n\x01\x00\x00\xff"s, {gray(256), gray(255)}},
        {"P5 1 1 65535\n\xff\xfe", {gray(65534)}},
        {"P6 1 1 255\n\x01\x02\x03", {{1, 2, 3}}},
        {"P6 1 1 1000\n\x03\xe8\x00\x01\x02\x00"s, {{1000, 1, 512}}},
        // Bytes after the image are not read.
        {"P2 2 1 10\n5 6x", {gray(5), gray(6)}},
        {"P5 1 1 255\nAgarbage", {gray('A')}},
    };
    for (const raster_case& c : cases) {
        SCOPED_TRACE(c.bytes);
        decoded_image img = decode(c.bytes);
        ASSERT_EQ(img.status, PNM_OK) << img.err.status << " row " << img.err.row;
        EXPECT_EQ(img.pixels, c.pixels);
    }
}

TEST(Raster, BitmapWhiteIsTheMaxvalAsked) {
    decoded_image img = decode("P1 2 1\n01", 1);
    ASSERT_EQ(img.status, PNM_OK);
    EXPECT_EQ(img.pixels, (std::vector<pixel_triple>{gray(1), gray(0)}));
}

struct bad_raster_case {
    std::string bytes;
    int status;
    int row;
    const char* message;
};

TEST(Raster, MalformedRasters) {
    const bad_raster_case cases[] = {
        {"P5 2 2 255\nabc", PNM_ERR_SHORT, 1, "row 2: the image data ends early"},
        {"P5 2 2 255\n", PNM_ERR_SHORT, 0, "row 1:"},
        {"P6 2 1 65535\n\0\0\0\0\0\0\0\0\0\0\0"s, PNM_ERR_SHORT, 0, "ends early"},
        {"P4 9 2\n\0\0\0"s, PNM_ERR_SHORT, 1, "row 2"},
        {"P1 3 1\n01", PNM_ERR_SHORT, 0, "ends early"},
        {"P2 2 2 9\n1 2 3", PNM_ERR_SHORT, 1, "ends early"},
        {"P5 2 1 100\n\x64\x65", PNM_ERR_SAMPLE_RANGE, 0, "sample 101 exceeds the maxval 100"},
        {"P5 1 1 1000\n\x03\xe9", PNM_ERR_SAMPLE_RANGE, 0, "sample 1001 exceeds the maxval 1000"},
        {"P6 1 2 1\n\1\1\1\1\2\1"s, PNM_ERR_SAMPLE_RANGE, 1, "row 2: sample 2"},
        {"P2 2 1 10\n5 11", PNM_ERR_SAMPLE_RANGE, 0, "sample 11 exceeds"},
        {"P2 1 1 10\n" + std::string(4000, '9'), PNM_ERR_SAMPLE_RANGE, 0, "sample 99 exceeds"},
        {"P2 2 1 10\n5 x", PNM_ERR_RASTER_CHAR, 0, "character 'x' does not belong"},
        {"P2 2 1 10\n5 -1", PNM_ERR_RASTER_CHAR, 0, "character '-'"},
        {"P2 2 1 10\n5 #c\n1", PNM_ERR_RASTER_CHAR, 0, "character '#'"},
        {"P3 1 1 10\n1 2,3", PNM_ERR_RASTER_CHAR, 0, "character ','"},
        {"P1 2 1\n02", PNM_ERR_RASTER_CHAR, 0, "character '2'"},
        {"P1 2 2\n01\n1\x00"s, PNM_ERR_RASTER_CHAR, 1, "row 2: character '\\x00'"},
    };
    for (const bad_raster_case& c : cases) {
        SCOPED_TRACE(c.bytes);
        decoded_image img = decode(c.bytes);
        EXPECT_EQ(img.status, c.status);
        EXPECT_EQ(img.err.row, c.row);
        char msg[512];
        pnm_error_message(&img.err, "standard input", msg, sizeof msg);
        EXPECT_NE(strstr(msg, c.message), nullptr) << msg;
    }
}

TEST(Raster, WideRawRowsCrossTheReadChunk) {
    // Rows longer than the reader's fixed chunk still come out whole.
    const int cols = 70001;
    std::string bytes = "P6 " + std::to_string(cols) + " 1 65535\n";
    for (int x = 0; x < cols; ++x)
        for (int k = 0; k < 3; ++k) {
            uint32_t v = static_cast<uint32_t>(x * 3 + k) & 0xffff;
            bytes += static_cast<char>(v >> 8);
            bytes += static_cast<char>(v & 0xff);
        }
    decoded_image img = decode(bytes);
    ASSERT_EQ(img.status, PNM_OK);
    for (int x = 0; x < cols; x += 997) {
        uint32_t base = static_cast<uint32_t>(x * 3);
        EXPECT_EQ(img.pixels[x], (pixel_triple{base & 0xffff, (base + 1) & 0xffff,
                                               (base + 2) & 0xffff}));
    }
}

TEST(Raster, ReadErrorIsNotAShortRaster) {
    // A stream opened for writing only fails every read.
    FILE* f = fopen("/dev/null", "w");
    ASSERT_NE(f, nullptr);
    pixel_triple row[2];
    pnm_error err{};
    EXPECT_EQ(pnm_read_row(f, row, 2, 255, FORMAT_P5, 0, &err), PNM_ERR_READ);
    EXPECT_NE(err.sys_errno, 0);
    fclose(f);
}

}  // namespace
