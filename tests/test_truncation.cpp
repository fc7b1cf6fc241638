// Every valid sample file and every kind of generated image, cut at every
// length (a dense sample of lengths for the larger files): the reader gives
// a clean error or exactly the image the cut bytes hold, the harness's checks
// hold at each cut, and the program ends in status 1 with one message or in
// status 0 with the whole image.
#include <gtest/gtest.h>

#include <cstdio>
#include <cctype>
#include <cstring>

#include "harness.h"
#include "imageio/image_stream.h"
#include "hostile_support.h"
#include "test_support.h"
#include "sample_images.h"

namespace {

struct read_result {
    int status = PNM_OK;
    pnm_header header{};
    std::vector<pixel_triple> pixels;
    long end = 0;  // offset just after the last byte the reader took
};

// The codec over a stream in memory, as the program reads it.
read_result read_prefix(const std::string& bytes, size_t length) {
    read_result r;
    pnm_stream f;
    pnm_stream_memory(&f, bytes.data(), length);
    pnm_error err;
    r.status = pnm_read_header(&f, &r.header, &err);
    if (r.status == PNM_OK) {
        const pnm_header& h = r.header;
        const pixval m = format_is_bitmap(h.format) ? 255 : h.maxval;
        std::vector<pixel_triple> row(static_cast<size_t>(h.cols));
        std::vector<uint16_t> compact(static_cast<size_t>(h.cols) * 3);
        for (int y = 0; y < h.rows && r.status == PNM_OK; ++y) {
            r.status = pnm_read_row(&f, compact.data(), h.cols, m, h.format, &err);
            pnm_row_to_triples(compact.data(), h.cols, h.format, m, row.data());
            r.pixels.insert(r.pixels.end(), row.begin(), row.end());
        }
        if (r.status != PNM_OK) r.pixels.clear();
    }
    r.end = static_cast<long>(pnm_stream_offset(&f));
    return r;
}

struct subject {
    std::string name, bytes;
};

std::vector<subject> subjects() {
    std::vector<subject> list;
    for (const sample_image& s : generated_samples()) list.push_back({s.name, s.bytes});
    for (const std::string& path : valid_corpus_files()) list.push_back({path, file_bytes(path)});
    return list;
}

// Every length up to 2048 and the last 64, then about 500 more spread over
// the rest, so that every row of the sample files is cut somewhere.
std::vector<size_t> cut_lengths(size_t size) {
    std::vector<size_t> cuts;
    const size_t stride = size <= 4096 ? 1 : (size - 2048) / 500 + 1;
    for (size_t n = 0; n < size; n += n < 2048 || n + 64 >= size ? 1 : stride) cuts.push_back(n);
    return cuts;
}

int is_digit(char c) { return c >= '0' && c <= '9'; }

const std::vector<subject>& all_subjects() {
    static const std::vector<subject> list = subjects();
    return list;
}

// One test a file, so that they can run side by side.
class Truncation : public ::testing::TestWithParam<size_t> {};

std::string subject_name(const ::testing::TestParamInfo<size_t>& info) {
    std::string name = all_subjects()[info.param].name;
    name = name.substr(name.find_last_of('/') + 1);
    for (char& c : name)
        if (!isalnum(static_cast<unsigned char>(c))) c = '_';
    return std::to_string(info.param) + "_" + name;
}

INSTANTIATE_TEST_SUITE_P(Files, Truncation, ::testing::Range<size_t>(0, all_subjects().size()),
                         subject_name);

TEST(TruncationSubjects, GeneratedAndSampleFilesAreThere) {
    EXPECT_GT(all_subjects().size(), generated_samples().size()) << "no valid sample files";
}

TEST_P(Truncation, EveryCutIsAnErrorOrTheImageItHolds) {
    harness_init();
    {
        const subject& s = all_subjects()[GetParam()];
        const read_result full = read_prefix(s.bytes, s.bytes.size());
        ASSERT_EQ(full.status, PNM_OK);
        const size_t end = static_cast<size_t>(full.end);
        const int plain_numbers = full.header.format == FORMAT_P2 || full.header.format == FORMAT_P3;
        for (size_t n : cut_lengths(s.bytes.size())) {
            const read_result cut = read_prefix(s.bytes, n);
            harness_run(reinterpret_cast<const uint8_t*>(s.bytes.data()), n);
            if (n >= end) {
                ASSERT_EQ(cut.status, PNM_OK) << "cut at " << n;
                ASSERT_TRUE(cut.pixels == full.pixels) << "cut at " << n;
                continue;
            }
            if (cut.status == PNM_OK) {
                // Only a plain number cut inside its digits still ends an
                // image: the last sample then holds the digits that came.
                ASSERT_TRUE(plain_numbers) << "cut at " << n << " gave an image";
                size_t start = n;
                while (start > 0 && is_digit(s.bytes[start - 1])) --start;
                for (size_t i = n; i < end; ++i) ASSERT_TRUE(is_digit(s.bytes[i])) << n;
                ASSERT_LT(start, n);
                std::vector<pixel_triple> expect = full.pixels;
                expect.back().third =
                    static_cast<uint32_t>(std::stoul(s.bytes.substr(start, n - start)));
                ASSERT_TRUE(cut.pixels == expect) << "cut at " << n;
                continue;
            }
            if (n == 0) {
                ASSERT_EQ(cut.status, PNM_ERR_EMPTY);
            }
            ASSERT_TRUE(cut.status == PNM_ERR_EMPTY || cut.status == PNM_ERR_MAGIC ||
                        cut.status == PNM_ERR_HEADER_END || cut.status == PNM_ERR_SHORT)
                << "cut at " << n << ": status " << cut.status;
        }
    }
}

// The program on a sample of the cuts: an error or the whole image.
TEST_P(Truncation, TheProgramOnCutFiles) {
    {
        const subject& s = all_subjects()[GetParam()];
        const read_result full = read_prefix(s.bytes, s.bytes.size());
        const size_t end = static_cast<size_t>(full.end);
        child_setup whole;
        whole.args = {"-quiet"};
        whole.input = s.bytes;
        const child_result expect = run_child(whole);
        const int runs = full.header.rows >= 2;
        EXPECT_EQ(expect.status, runs ? 0 : 1);
        const size_t step = s.bytes.size() / 24 + 1;
        for (size_t n = 0; n <= s.bytes.size(); n += n + 1 >= end && n <= end + 1 ? 1 : step) {
            child_setup setup;
            setup.args = {"-quiet"};
            setup.input = s.bytes.substr(0, n);
            const child_result r = run_child(setup);
            if (r.status == 0) {
                EXPECT_TRUE(runs);
                // Whole, or a plain image whose last number lost digits.
                if (n >= end) {
                    EXPECT_EQ(r.out, expect.out) << "cut at " << n;
                } else {
                    EXPECT_TRUE(full.header.format == FORMAT_P2 || full.header.format == FORMAT_P3);
                }
                EXPECT_EQ(r.err, "");
            } else {
                EXPECT_EQ(r.status, 1) << "cut at " << n;
                EXPECT_TRUE(one_softrim_line(r.err)) << "cut at " << n << ": " << r.err;
                if (n >= end) {
                    EXPECT_FALSE(runs) << "cut at " << n;
                }
            }
        }
    }
}

}  // namespace
