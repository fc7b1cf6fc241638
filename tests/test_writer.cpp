// The writer's encodings, and round trips through writer and reader.
#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "sample_images.h"
#include "test_support.h"

using namespace std::string_literals;

namespace {

TEST(Writer, HeadersAndRawBytes) {
    struct {
        std::vector<pixel_triple> pixels;
        int cols, rows;
        pixval maxval;
        int format, plain;
        std::string bytes;
    } cases[] = {
        {{gray(0), gray(255)}, 2, 1, 255, FORMAT_P5, 0, "P5\n2 1\n255\n\x00\xff"s},
        {{gray(0), gray(255)}, 2, 1, 255, FORMAT_P2, 0, "P5\n2 1\n255\n\x00\xff"s},  // raw by default
        {{gray(258)}, 1, 1, 300, FORMAT_P5, 0, "P5\n1 1\n300\n\x01\x02"s},
        {{{1, 2, 3}}, 1, 1, 255, FORMAT_P3, 0, "P6\n1 1\n255\n\x01\x02\x03"s},
        {{{1, 256, 65535}}, 1, 1, 65535, FORMAT_P6, 0, "P6\n1 1\n65535\n\x00\x01\x01\x00\xff\xff"s},
        {{gray(0), gray(7), gray(10)}, 3, 1, 10, FORMAT_P5, 1, "P2\n3 1\n10\n0 7 10\n"s},
        {{{1, 2, 3}}, 1, 1, 255, FORMAT_P6, 1, "P3\n1 1\n255\n1 2 3\n"s},
        {{gray(0), gray(1), gray(0)}, 3, 1, 1, FORMAT_P4, 0, "P4\n3 1\n\xa0"s},
        {{gray(0), gray(1), gray(0)}, 3, 1, 1, FORMAT_P1, 1, "P1\n3 1\n101\n"s},
    };
    for (auto& c : cases) {
        const std::string& expected = c.bytes;
        SCOPED_TRACE(c.format);
        EXPECT_EQ(encode_image(c.pixels, c.cols, c.rows, c.maxval, c.format, c.plain), expected);
    }
}

TEST(Writer, PlainLinesStayWithinSeventyCharacters) {
    std::vector<pixel_triple> pixels;
    for (int x = 0; x < 200; ++x) pixels.push_back({65535, static_cast<uint32_t>(x), 7});
    for (int format : {FORMAT_P3, FORMAT_P2, FORMAT_P1}) {
        std::istringstream text(encode_image(pixels, 100, 2, 65535, format, PLAIN));
        std::string line;
        while (std::getline(text, line)) EXPECT_LE(line.size(), 70u) << line;
    }
}

// Every kind and sample width survives writing and reading back.
TEST(Writer, RoundTripEveryKind) {
    std::mt19937 rng(7);
    const int formats[] = {FORMAT_P1, FORMAT_P2, FORMAT_P3, FORMAT_P4, FORMAT_P5, FORMAT_P6};
    for (int format : formats) {
        const bool bitmap = format_is_bitmap(format);
        for (pixval maxval : {1u, 255u, 256u, 65535u}) {
            if (bitmap && maxval != 1) continue;
            for (int cols : {1, 7, 8, 9, 37}) {
                const int rows = 3;
                std::vector<pixel_triple> pixels(static_cast<size_t>(cols) * rows);
                std::uniform_int_distribution<uint32_t> sample(0, maxval);
                for (pixel_triple& p : pixels) {
                    if (format_is_gray(format) || bitmap) p = gray(sample(rng));
                    else p = {sample(rng), sample(rng), sample(rng)};
                }
                SCOPED_TRACE(testing::Message() << "format " << format << " maxval " << maxval
                                                << " cols " << cols);
                const int plain = format == FORMAT_P1 || format == FORMAT_P2 || format == FORMAT_P3;
                const std::string bytes = encode_image(pixels, cols, rows, maxval, format, plain);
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

TEST(Writer, WriteFailureIsReported) {
    FILE* full = fopen("/dev/full", "w");
    ASSERT_NE(full, nullptr);
    setvbuf(full, nullptr, _IONBF, 0);
    pnm_error err{};
    EXPECT_EQ(pnm_write_header(full, 1, 1, 255, FORMAT_P5, 0, &err), PNM_ERR_WRITE);
    EXPECT_EQ(err.sys_errno, ENOSPC);
    fclose(full);
}

}  // namespace
