// The header and row reader on tiny inline images.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <random>
#include <thread>
#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

#include "imageio/pnm_internal.h"
#include "imageio/simd.h"
#include "test_support.h"

using namespace std::string_literals;

namespace {

constexpr uint32_t B = 0;    // bitmap black
constexpr uint32_t W = 255;  // bitmap white at maxval 255

// The samples of compact rows, in order, whatever their width.
using samples = std::vector<uint32_t>;

// What reading a whole image gave: the first failure (with the row it
// stopped at) and the samples of the rows read.
struct read_result {
    int status = PNM_OK;
    pnm_error err{};
    pnm_header header{};
    samples values;
};

// A sample of a compact row read with `order` (0 or PNM_FILE_ORDER) at the
// sample width of `maxval`: two-byte samples in the file's order are read
// a byte at a time, the most significant first.
uint32_t sample_at(const void* row, size_t i, pixval maxval, int order) {
    const uint8_t* bytes = static_cast<const uint8_t*>(row);
    if (maxval <= 255) return bytes[i];
    if (order) return uint32_t{bytes[2 * i]} << 8 | bytes[2 * i + 1];
    uint16_t v;
    memcpy(&v, bytes + 2 * i, sizeof v);
    return v;
}

// Reads every row of the image on `in` compact at `maxval` (0: the
// header's, or 255 for a bitmap), with the rows in the order `order` asks
// for (0, or PNM_FILE_ORDER).
read_result read_image(pnm_stream* in, pixval maxval = 0, int order = 0) {
    read_result r;
    r.status = pnm_read_header(in, &r.header, &r.err);
    if (r.status != PNM_OK) return r;
    const pnm_header& h = r.header;
    if (maxval == 0) maxval = format_is_bitmap(h.format) ? 255 : h.maxval;
    const size_t n = static_cast<size_t>(h.cols) * static_cast<size_t>(pnm_channels(h.format));
    std::vector<uint16_t> row(n);
    for (int y = 0; y < h.rows; ++y) {
        r.status = pnm_read_row(in, row.data(), h.cols, maxval, h.format | order, &r.err);
        if (r.status != PNM_OK) {
            r.err.row = y;
            return r;
        }
        for (size_t i = 0; i < n; ++i) r.values.push_back(sample_at(row.data(), i, maxval, order));
    }
    return r;
}

read_result read_bytes(const std::string& bytes, pixval maxval = 0, int order = 0) {
    pnm_stream in;
    pnm_stream_memory(&in, bytes.data(), bytes.size());
    return read_image(&in, maxval, order);
}

// Both orders a row can be read in: the samples and the statuses are the
// same either way.
constexpr int orders[] = {0, PNM_FILE_ORDER};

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
        {"P5 0003 004 0255\n", 3, 4, 255, FORMAT_P5},  // leading zeros
        {"P6#right after the magic\n2 2 15\n", 2, 2, 15, FORMAT_P6},
        {"P5\n# one\n# two\r3#note\n4\n# before maxval\n7\n", 3, 4, 7, FORMAT_P5},
        {"P5 12#note\n34 1\n", 12, 34, 1, FORMAT_P5},  // a comment separates
        {"P5 2147483647 2147483647 65535\n", 2147483647, 2147483647, 65535, FORMAT_P5},
        {"P4\n#\n1 1\n", 1, 1, 1, FORMAT_P4},  // empty comment
    };
    for (const header_case& c : cases) {
        SCOPED_TRACE(c.bytes);
        pnm_stream in;
        pnm_stream_memory(&in, c.bytes.data(), c.bytes.size());
        pnm_header h{};
        pnm_error err{};
        ASSERT_EQ(pnm_read_header(&in, &h, &err), PNM_OK) << err.status;
        EXPECT_EQ(h.cols, c.cols);
        EXPECT_EQ(h.rows, c.rows);
        EXPECT_EQ(h.maxval, c.maxval);
        EXPECT_EQ(h.format, c.format);
        EXPECT_EQ(pnm_stream_offset(&in), c.bytes.size())
            << "exactly one whitespace byte ends the header";
    }
}

struct bad_header_case {
    std::string bytes;
    int status;
    std::string message;  // a part of the message that must appear
};

TEST(Header, MalformedHeaders) {
    const bad_header_case cases[] = {
        {"", PNM_ERR_EMPTY, "'in.pnm' is empty"},
        {"X", PNM_ERR_MAGIC, "magic number 'X'"},
        {"P", PNM_ERR_MAGIC, "magic number 'P'"},
        {"P7 1 1 1\n", PNM_ERR_MAGIC, "magic number 'P7'"},
        {"P0 1 1 1\n", PNM_ERR_MAGIC, "magic number 'P0'"},
        {"p5 1 1 1\n", PNM_ERR_MAGIC, "magic number 'p5'"},
        {"\x89P", PNM_ERR_MAGIC, "magic number '\\x89P'"},
        {"GIF", PNM_ERR_MAGIC, "magic number 'GI'"},
        {"BM\x10\0\0\0\x01\0\0\0"s, PNM_ERR_MAGIC, "magic number 'BM'"},  // no reserved zeros
        {"RIFF\x10\0\0\0WAVEfmt "s, PNM_ERR_MAGIC, "magic number 'RI'"},
        // Other formats' signatures are named, with the conversion to use.
        {"\x89PNG\r\n\x1a\n\0\0\0\rIHDR"s, PNM_ERR_MAGIC,
         "'in.pnm' is a PNG image, not PBM, PGM or PPM; convert it first: convert 'in.pnm' -depth 8 "
         "ppm:- | softrim"},
        {"\xff\xd8\xff\xe0\0\x10JFIF"s, PNM_ERR_MAGIC, "'in.pnm' is a JPEG image"},
        {"GIF89a\x01\0\x01\0"s, PNM_ERR_MAGIC,
         "'in.pnm' is a GIF image, not PBM, PGM or PPM; convert it first: convert 'in.pnm' -depth 8 "
         "ppm:- | softrim -all"},
        {"GIF87a", PNM_ERR_MAGIC, "'in.pnm' is a GIF image"},
        {"II*\0\x08\0\0\0"s, PNM_ERR_MAGIC,
         "'in.pnm' is a TIFF image, not PBM, PGM or PPM; convert it first: convert 'in.pnm' -depth 8 "
         "ppm:- | softrim -all"},
        {"MM\0*\0\0\0\x08"s, PNM_ERR_MAGIC, "'in.pnm' is a TIFF image"},
        {"BM\x3a\0\0\0\0\0\0\0\x36\0"s, PNM_ERR_MAGIC, "'in.pnm' is a BMP image"},
        {"RIFF\x24\0\0\0WEBPVP8 "s, PNM_ERR_MAGIC, "'in.pnm' is a WebP image"},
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
        // A number too large is quoted whole, "..." only where it was cut.
        {"P5 2147483648 1 255\n", PNM_ERR_NUMBER_RANGE,
         "width '2147483648' is too large (at most 2147483647)"},
        {"P5 1 99999999999999999999999 255\n", PNM_ERR_NUMBER_RANGE,
         "height '99999999999999999999999' is too large"},
        {"P5 1 " + std::string(60, '9') + " 255\n", PNM_ERR_NUMBER_RANGE,
         "height '" + std::string(41, '9') + "...' is too large"},
        {"P5 1 1 4294967296\n", PNM_ERR_NUMBER_RANGE,
         "maxval '4294967296' is too large (at most 65535)"},
        {"P5 0 2 255\n", PNM_ERR_ZERO_SIZE, "width '0'"},
        {"P4 2 000\n", PNM_ERR_ZERO_SIZE, "height '0'"},
        {"P5 2 2 0\n", PNM_ERR_MAXVAL, "maxval '0' is outside 1..65535"},
        {"P5 2 2 65536\n", PNM_ERR_MAXVAL, "maxval '65536'"},
        {"P5 2 2 255#c\n", PNM_ERR_NO_SEPARATOR, "maxval in the header must be followed"},
        {"P4 2 2#c\n", PNM_ERR_NO_SEPARATOR, "height in the header"},
    };
    for (const bad_header_case& c : cases) {
        SCOPED_TRACE(c.bytes);
        read_result r = read_bytes(c.bytes);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err.status, c.status);
        EXPECT_EQ(r.err.row, -1);
        char msg[512];
        pnm_error_message(&r.err, "'in.pnm'", msg, sizeof msg);
        EXPECT_NE(strstr(msg, c.message.c_str()), nullptr) << msg;
    }
}

struct raster_case {
    std::string bytes;
    samples values;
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
        {"P2 2 2 300\n0\t\t300\n\n17    05", {0, 300, 17, 5}},
        {"P3 1 2 255\n1 2 3 4\n5\r6", {1, 2, 3, 4, 5, 6}},
        {"P3 1 1 65535\n1 65535 3", {1, 65535, 3}},
        {"P2 1 1 65535\n" + std::string(5000, '0') + "7", {7}},  // bounded digits
        // Raw: one byte below maxval 256, two big-endian bytes from 256.
        {"P5 2 1 255\n #", {' ', '#'}},  // raster bytes that look like header
        {"P5 1 2 255\n\n\n", {10, 10}},
        {"P5 3 1 7\n\x07\x00\x03"s, {7, 0, 3}},
        {"P5 2 1 256\n\x01\x00\x00\xff"s, {256, 255}},
        {"P5 1 1 65535\n\xff\xfe", {65534}},
        {"P6 1 1 255\n\x01\x02\x03", {1, 2, 3}},
        {"P6 1 1 1000\n\x03\xe8\x00\x01\x02\x00"s, {1000, 1, 512}},
        // Bytes after the image are not read.
        {"P2 2 1 10\n5 6x", {5, 6}},
        {"P5 1 1 255\nAgarbage", {'A'}},
    };
    for (const raster_case& c : cases)
        for (const int order : orders) {
            SCOPED_TRACE(c.bytes + (order ? " (file order)" : ""));
            read_result r = read_bytes(c.bytes, 0, order);
            ASSERT_EQ(r.status, PNM_OK) << r.err.status << " row " << r.err.row;
            EXPECT_EQ(r.values, c.values);
        }
}

TEST(Raster, BitmapWhiteIsTheMaxvalAsked) {
    const struct {
        std::string bytes;
        pixval white;
    } cases[] = {
        {"P1 2 1\n01", 1}, {"P4 2 1\n\x40", 1}, {"P1 2 1\n01", 300}, {"P4 2 1\n\x40", 65535}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes + " white " + std::to_string(c.white));
        read_result r = read_bytes(c.bytes, c.white);
        ASSERT_EQ(r.status, PNM_OK);
        EXPECT_EQ(r.values, (samples{c.white, 0}));
    }
}

struct bad_raster_case {
    std::string bytes;
    int status;
    int row;
    std::string message;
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
        {"P5 3 1 100\n\x65\x64\xff", PNM_ERR_SAMPLE_RANGE, 0, "sample 101 exceeds"},  // the first
        {"P5 1 1 1000\n\x03\xe9", PNM_ERR_SAMPLE_RANGE, 0, "sample 1001 exceeds the maxval 1000"},
        // Turned, 0xe903 would be above and 0x0301 below, the other way round.
        {"P5 2 1 800\n\x01\x03\x03\x21"s, PNM_ERR_SAMPLE_RANGE, 0, "sample 801 exceeds"},
        {"P6 1 1 257\n\x00\x01\x01\x01\x01\x02"s, PNM_ERR_SAMPLE_RANGE, 0,
         "sample 258 exceeds the maxval 257"},
        {"P6 1 2 1\n\1\1\1\1\2\1"s, PNM_ERR_SAMPLE_RANGE, 1, "row 2: sample 2"},
        {"P2 2 1 10\n5 11", PNM_ERR_SAMPLE_RANGE, 0, "sample 11 exceeds"},
        // A plain sample is quoted as written, leading zeros left out, cut
        // with "..." only where it does not fit.
        {"P2 1 2 7\n0 256\n", PNM_ERR_SAMPLE_RANGE, 1, "sample 256 exceeds the maxval 7"},
        {"P2 1 1 255\n2560", PNM_ERR_SAMPLE_RANGE, 0, "sample 2560 exceeds the maxval 255"},
        {"P2 1 1 255\n000002560 7", PNM_ERR_SAMPLE_RANGE, 0, "sample 2560 exceeds"},
        {"P3 1 1 65535\n1 2 65536\n", PNM_ERR_SAMPLE_RANGE, 0,
         "sample 65536 exceeds the maxval 65535"},
        {"P2 1 1 10\n" + std::string(41, '8') + " ", PNM_ERR_SAMPLE_RANGE, 0,
         "sample " + std::string(41, '8') + " exceeds"},
        {"P2 1 1 10\n" + std::string(4000, '9'), PNM_ERR_SAMPLE_RANGE, 0,
         "sample " + std::string(41, '9') + "... exceeds"},
        {"P2 2 1 10\n5 x", PNM_ERR_RASTER_CHAR, 0, "character 'x' does not belong"},
        {"P2 2 1 10\n5 -1", PNM_ERR_RASTER_CHAR, 0, "character '-'"},
        {"P2 2 1 10\n5 #c\n1", PNM_ERR_RASTER_CHAR, 0, "character '#'"},
        {"P3 1 1 10\n1 2,3", PNM_ERR_RASTER_CHAR, 0, "character ','"},
        {"P1 2 1\n02", PNM_ERR_RASTER_CHAR, 0, "character '2'"},
        {"P1 2 2\n01\n1\x00"s, PNM_ERR_RASTER_CHAR, 1, "row 2: character '\\x00'"},
    };
    for (const bad_raster_case& c : cases)
        for (const int order : orders) {
            SCOPED_TRACE(c.bytes + (order ? " (file order)" : ""));
            read_result r = read_bytes(c.bytes, 0, order);
            EXPECT_EQ(r.status, c.status);
            EXPECT_EQ(r.err.row, c.row);
            char msg[512];
            pnm_error_message(&r.err, "standard input", msg, sizeof msg);
            EXPECT_NE(strstr(msg, c.message.c_str()), nullptr) << msg;
        }
}

TEST(Raster, WideRawRowsCrossTheBuffer) {
    // Rows longer than the program's stream buffer still come out whole, read
    // from memory and from a file, where they go straight into the row.
    const int cols = 70001;
    std::string bytes = "P6 " + std::to_string(cols) + " 1 65535\n";
    for (int x = 0; x < cols; ++x)
        for (int k = 0; k < 3; ++k) {
            uint32_t v = static_cast<uint32_t>(x * 3 + k) & 0xffff;
            bytes += static_cast<char>(v >> 8);
            bytes += static_cast<char>(v & 0xff);
        }
    const int file = temp_fd();
    ASSERT_EQ(write(file, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    lseek(file, 0, SEEK_SET);
    std::vector<unsigned char> buffer(PNM_STREAM_BUFFER);
    pnm_stream from_file;
    pnm_stream_fd(&from_file, file, buffer.data(), buffer.size());
    const read_result from_memory = read_bytes(bytes), read_from_file = read_image(&from_file);
    // Again from the start, the rows kept in the file's order.
    lseek(file, 0, SEEK_SET);
    pnm_stream_fd(&from_file, file, buffer.data(), buffer.size());
    const read_result in_file_order = read_image(&from_file, 0, PNM_FILE_ORDER);
    for (const read_result& r :
         {from_memory, read_from_file, in_file_order, read_bytes(bytes, 0, PNM_FILE_ORDER)}) {
        ASSERT_EQ(r.status, PNM_OK);
        ASSERT_EQ(r.values.size(), size_t{3} * cols);
        for (size_t i = 0; i < r.values.size(); i += 997) EXPECT_EQ(r.values[i], i & 0xffff) << i;
    }
    close(file);
}

// A call outside the reader's contract is refused, not read.
TEST(Raster, BadCallsAreRefused) {
    const struct {
        int cols;
        pixval maxval;
        int format;
    } cases[] = {{0, 255, FORMAT_P5}, {1, 0, FORMAT_P5}, {1, 65536, FORMAT_P6}, {1, 255, 0x5037}};
    for (const auto& c : cases) {
        pnm_stream in;
        pnm_stream_memory(&in, "\x01\x02\x03", 3);
        unsigned char row[8];
        pnm_error err{};
        EXPECT_EQ(pnm_read_row(&in, row, c.cols, c.maxval, c.format, &err), PNM_ERR_BAD_FORMAT);
        EXPECT_EQ(pnm_stream_offset(&in), 0u);
    }
}

// Random bytes of `n`.
std::string random_bytes(std::mt19937& rng, size_t n) {
    std::string s(n, '\0');
    for (char& c : s) c = static_cast<char>(rng() & 0xFF);
    return s;
}

// ---------------------------------------------------------------------------
// The fast plain reader against the definition that reads a byte at a time:
// for any bytes, the same samples, the same status and error, and the same
// stream position after every row.

// What reading `rows` plain rows of `n` samples each gave, row by row, up to
// the first failure.
struct plain_rows {
    std::vector<int> status;
    std::vector<pnm_error> errors;
    std::vector<std::vector<uint8_t>> rows;  // the row's bytes, where it was read
    std::vector<uint64_t> offsets;
};

// The raster `bytes` read with `read` from memory (`buffer_size` 0) or from
// a stdio stream through a buffer of `buffer_size` bytes.
template <typename Reader>
plain_rows read_plain(Reader read, const std::string& bytes, size_t buffer_size, size_t n, int rows,
                      pixval maxval, int bitmap) {
    plain_rows out;
    std::vector<unsigned char> buffer(buffer_size);
    pnm_stream in;
    FILE* file = nullptr;
    if (buffer_size == 0) {
        pnm_stream_memory(&in, bytes.data(), bytes.size());
    } else {
        file = stream_of(bytes);
        pnm_stream_file(&in, file, buffer.data(), buffer.size());
    }
    const size_t row_bytes = n * static_cast<size_t>(pnm_sample_bytes(maxval));
    for (int y = 0; y < rows; ++y) {
        std::vector<uint8_t> row(row_bytes);
        pnm_error err{};
        const int status = read(&in, row.data(), n, maxval, bitmap, &err);
        out.status.push_back(status);
        out.errors.push_back(err);
        out.rows.push_back(status == PNM_OK ? row : std::vector<uint8_t>{});
        out.offsets.push_back(pnm_stream_offset(&in));
        if (status != PNM_OK) break;
    }
    if (file) fclose(file);
    return out;
}

// The kernels the fast reader can be given on this processor, by name.
std::vector<std::pair<const char*, plain_blocks_fn>> plain_kernels() {
    std::vector<std::pair<const char*, plain_blocks_fn>> kernels = {{"general blocks", nullptr}};
#if defined(SOFTRIM_HAVE_AVX2)
    if (simd_has_avx2()) kernels.push_back({"avx2 byte blocks", plain_blocks_avx2});
#endif
    return kernels;
}

// Reads `bytes` both ways, from memory and through small buffers, with
// every kernel, and expects the same of each.
void expect_plain_agree(const std::string& bytes, size_t n, int rows, pixval maxval, int bitmap) {
    for (const auto& [name, each] : plain_kernels()) {
        // A lambda captures no structured binding before clang 16.
        const plain_blocks_fn kernel = each;
        auto fast = [kernel](pnm_stream* in, void* row, size_t cols, pixval top, int bits,
                             pnm_error* err) {
            return plain_row_on(in, row, cols, top, bits, err, kernel);
        };
        for (size_t buffer_size : {size_t{0}, size_t{64}, size_t{77}, size_t{256}}) {
            SCOPED_TRACE(testing::Message()
                         << name << ", buffer " << buffer_size << ", maxval " << maxval << ", " << n
                         << " x " << rows << (bitmap ? " bitmap" : ""));
            const plain_rows want =
                read_plain(plain_row_by_bytes, bytes, buffer_size, n, rows, maxval, bitmap);
            const plain_rows got = read_plain(fast, bytes, buffer_size, n, rows, maxval, bitmap);
            ASSERT_EQ(got.status, want.status);
            EXPECT_EQ(got.rows, want.rows);
            EXPECT_EQ(got.offsets, want.offsets);
            for (size_t y = 0; y < want.errors.size(); ++y) {
                const pnm_error &g = got.errors[y], &w = want.errors[y];
                EXPECT_EQ(g.status, w.status);
                EXPECT_EQ(g.value, w.value);
                EXPECT_EQ(g.limit, w.limit);
                EXPECT_STREQ(g.text, w.text);
                EXPECT_EQ(g.sys_errno, w.sys_errno);
            }
        }
    }
}

// Rasters aimed at the fast reader's edges: numbers at and across the
// sixteen-byte blocks and the buffer's end, lengths the kernels refuse,
// values on either side of the maxval, every whitespace byte, and bytes
// that compare oddly as signed.
TEST(PlainFast, AgreesWithTheDefinitionOnEdges) {
    const std::string zeros17(17, '0'), spaces40(40, ' ');
    struct {
        std::string bytes;
        size_t n;
        int rows;
        pixval maxval;
        int bitmap;
    } cases[] = {
        {"255 255 255 255 255 255 255 255 255 255 255 255 255 255 255 255\n", 8, 2, 255, 0},
        {"0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n", 17, 2, 255, 0},
        {"1 22 333 4444 55555 666666 7777777 88888888 1 2 3 4 5 6 7 8 9 10 11 12\n", 20, 1, 65535,
         0},
        {"0255 0255 0255 0255 0255 0255 0255 0255 0255 0255 0255 0255 0255\n", 13, 1, 255, 0},
        // Small numbers one space apart, so that a digit of the number
        // before, wrongly counted as hundreds, still gives a sample in range.
        {"1 2 0 1 2 1 0 2 2 1 0 0 1 2 1 1 0 2 1 2 0 1 2 1 0 2 2 1 0 0 1 2 1 1 0 2 1 2 0 1\n"
         "12 1 20 2 1 12 0 21 2 10 1 2 0 11 2 1 22 0 1 2 12 1 20 2 1 12 0 21 2 10 1 2 0 11 2 1 22 0 1 2\n",
         40, 2, 255, 0},
        {"256 255 255 255 255 255 255 255 255 255 255 255 255 255 255 255\n", 16, 1, 255, 0},
        {"255 255 255 255 255 255 255 255 255 255 255 255 255 255 255 256\n", 16, 1, 255, 0},
        {"100 100 100 100 100 100 100 100 100 100 100 100 101 100 100 100\n", 16, 1, 100, 0},
        {"9 9 9 9 9 9 9 9 9 9 9 9 9 9 9 9 9 9 9 9 9 9 9 9 9 9 9 9 9 9 9 10\n", 32, 1, 9, 0},
        {"1\t2\n3\v4\f5\r6 7\t\t8\n\n9\r\n10 11 12 13 14 15 16 17 18 19 20 21\n", 21, 1, 255, 0},
        {spaces40 + "7" + spaces40 + "8 9 10 11 12 13 14 15 16 17 18 19 20 21 22 23 24\n", 18, 1,
         255, 0},
        {zeros17 + "5 " + zeros17 + "6 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18\n", 20, 1, 255,
         0},
        {"12 34 56 78 90 12 34 56 78 90 12 34 56 78 90 12 34 56\x80 1 2 3 4 5 6 7 8 9\n", 27, 1,
         255, 0},
        {"12 34 56 78 90 12 34 56 78 90 12 34 56 78 90 12 34 56\xff 1 2 3 4 5 6 7 8 9\n", 27, 1,
         255, 0},
        {"1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20#c\n21 22 23 24 25 26 27\n", 27, 1, 255,
         0},
        {"1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22 23 24 25 -26 27\n", 27, 1, 255,
         0},
        {"1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22 23 24 25 26 27"s + '\0', 28, 1,
         255, 0},
        {"1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22 23 24 25 26", 27, 1, 255, 0},
        {"65535 65535 65535 65535 65535 65535 65535 65535 65535 0 1 65536 2\n", 13, 1, 65535, 0},
        {"1000 999 1000 999 1000 999 1000 999 1000 999 1000 999 1000 999 1001\n", 15, 1, 1000, 0},
        {"1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16\n17 18 19 20 21 22 23 24 25 26\n", 13, 2, 255, 0},
        {"0101010101010101010101010101010101010101\n01 10 0\t1\n", 23, 2, 255, 1},
        {"01010101010101010101010101010101 2", 33, 1, 255, 1},
        {"0000000000000000111111111111111100000000000000001111", 26, 2, 65535, 1},
        {"11111111111111111111111111111111", 33, 1, 1, 1},
        // Digits each followed by one whitespace byte, as other programs
        // write them, from a digit and from a space, with a row ending and
        // a stray byte among them.
        {"0 1 1 0 1 0 0 1 1 1 0 0 0 1 0 1 1 0\n1 0 0 1 1 1 0 1 0 0 1 0 0 0 1 1 0 1\n", 12, 3, 255,
         1},
        {" 1 0 1 1 0 1 0 0 0 1 1 0 1 0 1 1 1 0 0 1 0 1 0 1 0 1 1 0 0 1 1", 31, 1, 255, 1},
        {"1 0 1 1 0 1 0 0 0 1 1 0 1 0 1 1 1 0 0 1 0 1 0 1 0 1 1 0 0 1 1 0 0", 33, 1, 255, 1},
        {"1 0 1 1 0 1 0 0 0 1 1 0 1 0 2 1 1 0 0 1 0 1 0 1 0 1 1 0 0 1 1 0 0", 33, 1, 255, 1},
        {"1 0 1 1 0 1 0 0 0 1 1 0 1 0 1  1 0 0 1 0 1 0 1 0 1 1 0 0 1 1 0 0 1", 33, 1, 255, 1},
        {"0101010101010101 1 0 1 0 1 0 1 0 1 0 1 0 1 0 1 0 1 0 1 0", 16, 2, 255, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        expect_plain_agree(c.bytes, c.n, c.rows, c.maxval, c.bitmap);
    }
}

// Random rasters: numbers about the maxval with leading zeros now and
// then, separated mostly by a space or a line end but also by runs of any
// whitespace, by nothing or by a stray byte, and cut short at random.
TEST(PlainFast, AgreesWithTheDefinitionOnRandomRasters) {
    std::mt19937 rng(31);
    const pixval maxvals[] = {1, 7, 9, 10, 99, 100, 254, 255, 256, 999, 1000, 9999, 10000, 65535};
    const char stray[] = {'#', '-', '+', 'x', '\0', '\x80', '\xff', '/', ':', '2'};
    const char blanks[] = " \t\n\v\f\r";
    auto chance = [&](unsigned in) { return rng() % in == 0; };
    for (int trial = 0; trial < 3000; ++trial) {
        const int bitmap = chance(5);
        const pixval maxval =
            bitmap ? (chance(2) ? 255 : 65535) : maxvals[rng() % std::size(maxvals)];
        const size_t n = 1 + rng() % (chance(8) ? 400 : 60);
        const int rows = 1 + static_cast<int>(rng() % 3);
        std::string bytes;
        const size_t samples_count = n * static_cast<size_t>(rows) + rng() % 3;
        // Bitmap digits stand together, or each with one space, or apart
        // by chance.
        const unsigned bitmap_style = rng() % 3;
        for (size_t i = 0; i < samples_count; ++i) {
            if (bitmap) {
                bytes += chance(2) ? '1' : '0';
            } else {
                if (chance(20))
                    bytes += std::string(chance(4) ? 12 + rng() % 20 : 1 + rng() % 3, '0');
                const uint32_t near = maxval < 3 ? 0 : maxval - 2;
                const uint32_t v = chance(3) ? near + rng() % 3 : rng() % (maxval + 1);
                bytes += std::to_string(chance(200) ? v + 1 + rng() % 3 : v);
            }
            if (chance(150)) bytes += stray[rng() % std::size(stray)];
            if (bitmap && (bitmap_style == 0 || (bitmap_style == 2 && chance(2)))) continue;
            if (bitmap && bitmap_style == 1) {
                bytes += chance(40) ? '\n' : ' ';
                continue;
            }
            if (chance(10)) {
                for (size_t k = 1 + rng() % 20; k > 0; --k) bytes += blanks[rng() % 6];
            } else {
                bytes += chance(15) ? '\n' : ' ';
            }
        }
        if (chance(6)) bytes.resize(rng() % (bytes.size() + 1));
        SCOPED_TRACE(testing::Message() << "trial " << trial);
        expect_plain_agree(bytes, n, rows, maxval, bitmap);
        if (testing::Test::HasFailure()) break;
    }
}

// Two-byte samples, most significant first, come out in the machine's
// order, at every width up to 70 and across the vector loops' steps.
TEST(Raster, SixteenBitSamplesSwapped) {
    std::mt19937 rng(3);
    for (int channels : {1, 3})
        for (int cols = 1; cols <= 70; ++cols) {
            const std::string raster = random_bytes(rng, 2 * static_cast<size_t>(cols * channels));
            const std::string bytes =
                (channels == 1 ? "P5 " : "P6 ") + std::to_string(cols) + " 1 65535\n" + raster;
            samples expected;
            for (size_t i = 0; i < raster.size(); i += 2)
                expected.push_back(static_cast<uint8_t>(raster[i]) * 256u +
                                   static_cast<uint8_t>(raster[i + 1]));
            SCOPED_TRACE(bytes.substr(0, 12));
            read_result r = read_bytes(bytes);
            ASSERT_EQ(r.status, PNM_OK);
            EXPECT_EQ(r.values, expected);
        }
}

// The bits of `bits` as 0 (bit 1) and `white` (bit 0), one pixel a bit,
// `cols` pixels: the definition the unpacking loops are held to.
samples bit_pixels(const std::string& bits, size_t cols, uint32_t white) {
    samples out;
    for (size_t x = 0; x < cols; ++x)
        out.push_back((static_cast<uint8_t>(bits[x / 8]) >> (7 - x % 8)) & 1 ? 0 : white);
    return out;
}

// Raw bitmap rows of every width up to 70 and some that end on and just
// past the 32-pixel vector steps, two rows each so that the second starts
// where the first one's padding ends.
TEST(Raster, RawBitmapUnpackedAtEveryWidth) {
    std::mt19937 rng(11);
    std::vector<int> widths;
    for (int w = 1; w <= 70; ++w) widths.push_back(w);
    for (int w : {95, 96, 97, 255, 256, 257, 4095, 4096, 4097}) widths.push_back(w);
    for (int cols : widths) {
        const size_t row_bytes = (static_cast<size_t>(cols) + 7) / 8;
        const std::string first = random_bytes(rng, row_bytes),
                          second = random_bytes(rng, row_bytes);
        samples expected = bit_pixels(first, static_cast<size_t>(cols), 255);
        const samples more = bit_pixels(second, static_cast<size_t>(cols), 255);
        expected.insert(expected.end(), more.begin(), more.end());
        SCOPED_TRACE(cols);
        read_result r = read_bytes("P4 " + std::to_string(cols) + " 2\n" + first + second);
        ASSERT_EQ(r.status, PNM_OK);
        EXPECT_EQ(r.values, expected);
    }
}

// Each version of the unpacking loop against the definition, at every
// length up to 40 bytes and at every start within a vector, white both as
// the program reads a bitmap (255) and as a caller may ask (1).
TEST(Raster, UnpackLoopsMatchTheDefinition) {
    struct version {
        const char* name;
        unpack_bits_fn unpack;
    };
    std::vector<version> versions = {{"plain", unpack_bits_plain}, {"sse2", unpack_bits_sse2}};
#if defined(SOFTRIM_HAVE_AVX2)
    if (simd_has_avx2()) versions.push_back({"avx2", unpack_bits_avx2});
#endif
    std::mt19937 rng(13);
    const std::string bits = random_bytes(rng, 80);
    for (const version& v : versions)
        for (unsigned char white : {255, 1})
            for (size_t start = 0; start < 32; start += 3)
                for (size_t n = 0; n <= 40; ++n) {
                    SCOPED_TRACE(testing::Message()
                                 << v.name << " start " << start << " bytes " << n);
                    std::vector<unsigned char> out(8 * n + 1, 0x5a);
                    v.unpack(reinterpret_cast<const unsigned char*>(bits.data()) + start, n, white,
                             out.data());
                    const samples expected = bit_pixels(bits.substr(start), 8 * n, white);
                    ASSERT_EQ(samples(out.begin(), out.end() - 1), expected);
                    EXPECT_EQ(out.back(), 0x5a) << "nothing written past the pixels";
                }
}

// Each version of the two-byte sample swap: every count up to 40 samples at
// every start within a vector, into another buffer and in place, nothing
// written past the samples.
TEST(Raster, SampleSwapLoopsTurnEverySample) {
    std::vector<swap_bytes_fn> versions = {swap_sample_bytes_plain, swap_sample_bytes};
#if defined(SOFTRIM_HAVE_AVX2)
    if (simd_has_avx2()) versions.push_back(swap_sample_bytes_avx2);
#endif
    std::mt19937 rng(14);
    const std::string bytes = random_bytes(rng, 2 * 72 + 1);
    const unsigned char* in = reinterpret_cast<const unsigned char*>(bytes.data());
    for (size_t v = 0; v < versions.size(); ++v)
        for (size_t start = 0; start < 32; start += 3)
            for (size_t n = 0; n <= 40; ++n) {
                SCOPED_TRACE(testing::Message()
                             << "version " << v << " start " << start << " samples " << n);
                std::vector<unsigned char> want(2 * n);
                for (size_t i = 0; i < 2 * n; ++i) want[i] = in[start + (i ^ 1)];
                std::vector<unsigned char> out(2 * n + 1, 0x5a),
                    same(in + start, in + start + 2 * n);
                versions[v](in + start, n, out.data());
                versions[v](same.data(), n, same.data());
                ASSERT_EQ(std::vector<unsigned char>(out.begin(), out.end() - 1), want);
                EXPECT_EQ(out.back(), 0x5a) << "nothing written past the samples";
                ASSERT_EQ(same, want) << "in place";
            }
}

// Images of every raw kind with rows wider than the read buffer, so that
// bytes come from the buffer, straight from the system into the row, and
// from the buffer again.
std::string wide_raw_image(std::mt19937& rng, const char* magic, int cols, int rows,
                           size_t row_bytes, const char* maxval) {
    return std::string(magic) + " " + std::to_string(cols) + " " + std::to_string(rows) + maxval +
           "\n" + random_bytes(rng, row_bytes * static_cast<size_t>(rows));
}

std::vector<std::string> raw_images() {
    std::mt19937 rng(17);
    return {wide_raw_image(rng, "P5", 1001, 3, 1001, " 255"),
            wide_raw_image(rng, "P6", 333, 3, 999 * 2, " 65535"),
            wide_raw_image(rng, "P4", 9001, 3, 1126, ""),
            wide_raw_image(rng, "P5", 7, 5, 7, " 255"),
            // An even header: two-byte samples start on a buffer boundary.
            wide_raw_image(rng, "P5", 2000, 3, 4000, " 65535")};
}

// Pipes, signals and /dev/null are POSIX: a Windows build of the tests
// reads files, stdio streams and memory only.
#if !defined(_WIN32)
// A reader's view of the bytes: a pipe whose writer hands them over in
// pieces of odd sizes, so that reads come back short at odd places. Close
// the read end before joining the feeder: its writes then fail (SIGPIPE is
// blocked in its thread), so a reader that stopped early leaves no thread
// waiting.
int pipe_fed(const std::string& bytes, std::thread* feeder) {
    int fds[2];
    if (pipe(fds) != 0) abort();
    *feeder = std::thread([bytes, fd = fds[1]] {
        sigset_t broken_pipe;
        sigemptyset(&broken_pipe);
        sigaddset(&broken_pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &broken_pipe, nullptr);
        const size_t pieces[] = {1, 3, 7, 4093, 13, 65537};
        for (size_t at = 0, k = 0; at < bytes.size(); ++k) {
            const size_t n = std::min(pieces[k % 6], bytes.size() - at);
            if (write(fd, bytes.data() + at, n) != static_cast<ssize_t>(n)) break;
            at += n;
        }
        close(fd);
    });
    return fds[0];
}

void close_fed(int fd, std::thread* feeder) {
    close(fd);
    feeder->join();
}
#endif

TEST(Raster, DescriptorsReadAsMemory) {
    for (const std::string& bytes : raw_images()) {
        const read_result expected = read_bytes(bytes);
        ASSERT_EQ(expected.status, PNM_OK);
        for (size_t buffer_size : {size_t{64}, size_t{1000}, PNM_STREAM_BUFFER}) {
            SCOPED_TRACE(testing::Message() << bytes.substr(0, 12) << " buffer " << buffer_size);
            std::vector<unsigned char> buffer(buffer_size);
            // A file: every read whole but the last.
            const int file = temp_fd();
            ASSERT_EQ(write(file, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
            lseek(file, 0, SEEK_SET);
            pnm_stream in;
            pnm_stream_fd(&in, file, buffer.data(), buffer.size());
            read_result r = read_image(&in);
            EXPECT_EQ(r.status, PNM_OK);
            EXPECT_EQ(r.values, expected.values);
            EXPECT_EQ(pnm_stream_offset(&in), bytes.size());
            close(file);
            // A stdio stream.
            FILE* stdio = stream_of(bytes);
            pnm_stream_file(&in, stdio, buffer.data(), buffer.size());
            r = read_image(&in);
            EXPECT_EQ(r.status, PNM_OK);
            EXPECT_EQ(r.values, expected.values);
            fclose(stdio);
#if !defined(_WIN32)
            // A pipe: short reads of odd sizes.
            std::thread feeder;
            const int fd = pipe_fed(bytes, &feeder);
            pnm_stream_fd(&in, fd, buffer.data(), buffer.size());
            r = read_image(&in);
            close_fed(fd, &feeder);
            EXPECT_EQ(r.status, PNM_OK);
            EXPECT_EQ(r.values, expected.values);
#endif
        }
    }
}

#if !defined(_WIN32)
TEST(Raster, TruncatedPipeIsAShortRaster) {
    const std::string bytes = raw_images()[0];
    std::thread feeder;
    const int fd = pipe_fed(bytes.substr(0, bytes.size() - 1), &feeder);
    std::vector<unsigned char> buffer(64);
    pnm_stream in;
    pnm_stream_fd(&in, fd, buffer.data(), buffer.size());
    read_result r = read_image(&in);
    close_fed(fd, &feeder);
    EXPECT_EQ(r.status, PNM_ERR_SHORT);
    EXPECT_EQ(r.err.row, 2);
}

TEST(Raster, ReadErrorIsNotAShortRaster) {
    // A descriptor open for writing only fails every read.
    const int fd = open("/dev/null", O_WRONLY);
    ASSERT_GE(fd, 0);
    unsigned char buffer[64], row[2];
    pnm_stream in;
    pnm_stream_fd(&in, fd, buffer, sizeof buffer);
    pnm_error err{};
    EXPECT_EQ(pnm_read_row(&in, row, 2, 255, FORMAT_P5, &err), PNM_ERR_READ);
    EXPECT_EQ(err.sys_errno, EBADF);
    pnm_header h;
    pnm_stream_fd(&in, fd, buffer, sizeof buffer);
    EXPECT_EQ(pnm_read_header(&in, &h, &err), PNM_ERR_READ);
    close(fd);
    // So does a stdio stream open for writing only.
    FILE* f = fopen("/dev/null", "w");
    ASSERT_NE(f, nullptr);
    pnm_stream_file(&in, f, buffer, sizeof buffer);
    EXPECT_EQ(pnm_read_row(&in, row, 2, 255, FORMAT_P5, &err), PNM_ERR_READ);
    EXPECT_NE(err.sys_errno, 0);
    fclose(f);
}

// Reads interrupted by a signal (a timer firing every 50 microseconds, with
// a handler that does not restart calls) are taken up again, not reported.
TEST(Raster, InterruptedReadsAreResumed) {
    struct sigaction quiet {
    }, before{};
    quiet.sa_handler = [](int) {};
    sigemptyset(&quiet.sa_mask);
    ASSERT_EQ(sigaction(SIGALRM, &quiet, &before), 0);
    const itimerval often{{0, 50}, {0, 50}}, off{};
    std::mt19937 rng(19);
    const std::string bytes = wide_raw_image(rng, "P5", 4096, 2048, 4096, " 255");
    sigset_t alarm;
    sigemptyset(&alarm);
    sigaddset(&alarm, SIGALRM);
    pthread_sigmask(SIG_BLOCK, &alarm, nullptr);  // the feeder thread inherits the block
    std::thread feeder;
    const int fd = pipe_fed(bytes, &feeder);
    pthread_sigmask(SIG_UNBLOCK, &alarm, nullptr);
    setitimer(ITIMER_REAL, &often, nullptr);
    std::vector<unsigned char> buffer(PNM_STREAM_BUFFER);
    pnm_stream in;
    pnm_stream_fd(&in, fd, buffer.data(), buffer.size());
    read_result r = read_image(&in);
    setitimer(ITIMER_REAL, &off, nullptr);
    sigaction(SIGALRM, &before, nullptr);
    close_fed(fd, &feeder);
    EXPECT_EQ(r.status, PNM_OK);
    EXPECT_EQ(r.values.size(), size_t{4096} * 2048);
    EXPECT_TRUE(std::equal(r.values.begin(), r.values.end(), bytes.end() - 4096 * 2048,
                           [](uint32_t v, char b) { return v == static_cast<uint8_t>(b); }));
}
#endif

// ---------------------------------------------------------------------------
// Rows read in place: a stream with a spare buffer hands out raw gray and
// colour rows where they lie in its two buffers, taken in turn.

// A raw image of random samples in 0..maxval after the header `head`.
std::string raw_image_of(std::mt19937& rng, const std::string& head, size_t samples_count,
                         pixval maxval) {
    std::string bytes = head;
    std::uniform_int_distribution<uint32_t> sample(0, maxval);
    for (size_t i = 0; i < samples_count; ++i) {
        const uint32_t v = sample(rng);
        if (maxval > 255) bytes += static_cast<char>(v >> 8);
        bytes += static_cast<char>(v & 255);
    }
    return bytes;
}

// What reading an image with pnm_read_row_at gave, and where its rows lay.
struct at_result {
    read_result r;
    int in_place = 0;      // rows handed out inside the stream's buffers
    int switches = 0;      // rows that lay in the other buffer than the row before
    int last_buffer = -1;  // the buffer (0, 1) the stream read last, after a failure too
};

// Reads every row of the image on `in`, whose two buffers of `size` bytes
// are `a` and `b`, with pnm_read_row_at. After each read, the two rows
// handed out in place before it must still hold their samples; a row not
// handed out in place must be the caller's.
at_result read_image_at(pnm_stream* in, const unsigned char* a, const unsigned char* b, size_t size,
                        int order) {
    at_result out;
    read_result& r = out.r;
    r.status = pnm_read_header(in, &r.header, &r.err);
    if (r.status != PNM_OK) return out;
    const pnm_header& h = r.header;
    const pixval maxval = format_is_bitmap(h.format) ? 255 : h.maxval;
    const size_t n = static_cast<size_t>(h.cols) * static_cast<size_t>(pnm_channels(h.format));
    const size_t bytes = n * static_cast<size_t>(pnm_sample_bytes(maxval));
    std::vector<uint8_t> slot(bytes + 64);
    auto buffer_of = [&](const void* p) {
        const unsigned char* c = static_cast<const unsigned char*>(p);
        if (c >= a && c < a + size) return 0;
        if (c >= b && c < b + size) return 1;
        return -1;
    };
    struct kept_row {
        const void* at;
        std::vector<uint8_t> copy;
        int y;
    } kept[2] = {{nullptr, {}, -1}, {nullptr, {}, -1}};
    for (int y = 0; y < h.rows; ++y) {
        const void* at = nullptr;
        r.status = pnm_read_row_at(in, slot.data(), h.cols, maxval, h.format | order, &at, &r.err);
        out.last_buffer = buffer_of(in->buf);
        if (r.status != PNM_OK) {
            r.err.row = y;
            return out;
        }
        for (const kept_row& k : kept) {
            if (!k.at) continue;
            EXPECT_EQ(memcmp(k.at, k.copy.data(), bytes), 0)
                << "row " << k.y << " changed by reading row " << y;
        }
        const int which = buffer_of(at);
        if (which < 0) {
            EXPECT_EQ(at, slot.data()) << "row " << y;
        } else {
            out.switches += out.in_place > 0 && which != buffer_of(kept[1].at);
            ++out.in_place;
        }
        const unsigned char* p = static_cast<const unsigned char*>(at);
        for (size_t i = 0; i < n; ++i) r.values.push_back(sample_at(p, i, maxval, order));
        kept[0] = kept[1];
        kept[1] = {which >= 0 ? at : nullptr, std::vector<uint8_t>(p, p + bytes), y};
    }
    return out;
}

// The image read through stdio (and, where there are pipes, a pipe giving
// short reads of odd sizes) with two buffers of `size` bytes, its rows in
// the order `order` asks for.
std::vector<at_result> read_at_every_way(const std::string& bytes, size_t size, int order = 0) {
    std::vector<at_result> results;
    std::vector<unsigned char> a(size), b(size);
    pnm_stream in;
    FILE* stdio = stream_of(bytes);
    pnm_stream_file(&in, stdio, a.data(), size);
    pnm_stream_spare(&in, b.data());
    results.push_back(read_image_at(&in, a.data(), b.data(), size, order));
    fclose(stdio);
#if !defined(_WIN32)
    std::thread feeder;
    const int fd = pipe_fed(bytes, &feeder);
    pnm_stream_fd(&in, fd, a.data(), size);
    pnm_stream_spare(&in, b.data());
    results.push_back(read_image_at(&in, a.data(), b.data(), size, order));
    close_fed(fd, &feeder);
#endif
    return results;
}

TEST(InPlace, RowsStayWhileTheNextTwoAreRead) {
    std::mt19937 rng(23);
    struct {
        const char* name;
        std::string bytes;
        size_t buffer_size;
        bool in_place;  // every row handed out in the buffers, switching among them
        int order = 0;  // the rows' order: 0, or PNM_FILE_ORDER
    } cases[] = {
        // Three rows of 37 bytes and their slack fit 320 bytes: a switch every few rows.
        {"8-bit gray, odd width", raw_image_of(rng, "P5 37 40 255\n", 37 * 40, 255), 320, true},
        {"8-bit colour, samples checked", raw_image_of(rng, "P6 13 30 200\n", 39 * 30, 200), 330,
         true},
        // Two-byte samples are turned on their way into the caller's row,
        // or, in the file's order, handed out where they lie (the odd
        // header puts the rows at odd addresses).
        {"16-bit gray", raw_image_of(rng, "P5 21 30 65535\n", 21 * 30, 65535), 320, false},
        {"16-bit colour", raw_image_of(rng, "P6 7 30 1000\n", 21 * 30, 1000), 320, false},
        {"16-bit gray in file order", raw_image_of(rng, "P5 21 30 65535\n", 21 * 30, 65535), 320,
         true, PNM_FILE_ORDER},
        {"16-bit colour in file order, odd header",
         raw_image_of(rng, "P6 7 30 1000\n", 21 * 30, 1000), 320, true, PNM_FILE_ORDER},
        {"16-bit rows too big for three a buffer in file order",
         raw_image_of(rng, "P5 50 5 300\n", 250, 300), 320, false, PNM_FILE_ORDER},
        {"rows too big for three a buffer", raw_image_of(rng, "P5 100 5 255\n", 500, 255), 320,
         false},
        {"bitmap", "P4 9 3\n\x80\x00\x7f\x80\xff\xff"s, 320, false},
        {"plain gray", "P2 2 3 9\n1 2\n3 4\n5 6\n", 320, false},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.name);
        const read_result expected = read_bytes(t.bytes);
        ASSERT_EQ(expected.status, PNM_OK);
        for (const at_result& got : read_at_every_way(t.bytes, t.buffer_size, t.order)) {
            EXPECT_EQ(got.r.status, PNM_OK);
            EXPECT_EQ(got.r.values, expected.values);
            EXPECT_EQ(got.in_place, t.in_place ? expected.header.rows : 0);
            if (t.in_place) {
                EXPECT_GE(got.switches, 4);
            }
        }
    }
}

TEST(InPlace, FaultsInEitherBuffer) {
    std::mt19937 rng(29);
    // Rows of 41 bytes, five or six to a buffer of 320 with the slack: the
    // faults fall in rows of the first buffer and in rows read after
    // switches to either.
    const std::string image = raw_image_of(rng, "P5 41 30 255\n", 41 * 30, 255);
    const size_t head = 13, row = 41;
    std::string bad_sample = raw_image_of(rng, "P5 41 30 200\n", 41 * 30, 200);
    bad_sample[head + 9 * row + 3] = '\xc9';  // row 9, sample 3: 201
    // Two-byte rows kept in the file's order, 42 bytes, after a header of 14.
    const std::string wide = raw_image_of(rng, "P5 21 30 1000\n", 21 * 30, 1000);
    std::string wide_bad = wide;
    wide_bad[14 + 9 * 42 + 6] = '\x03';  // row 9, sample 3: 1001
    wide_bad[14 + 9 * 42 + 7] = '\xe9';
    struct {
        const char* name;
        std::string bytes;
        int status, row;
        uint64_t value;
        int order = 0;
    } cases[] = {
        {"cut in the first row", image.substr(0, head + 5), PNM_ERR_SHORT, 0, 0},
        {"cut in row 4", image.substr(0, head + 4 * row + 7), PNM_ERR_SHORT, 4, 0},
        {"cut after row 7, before row 8", image.substr(0, head + 8 * row), PNM_ERR_SHORT, 8, 0},
        {"cut in row 13", image.substr(0, head + 13 * row + 40), PNM_ERR_SHORT, 13, 0},
        {"cut in the last row", image.substr(0, image.size() - 1), PNM_ERR_SHORT, 29, 0},
        {"a sample above the maxval in row 9", bad_sample, PNM_ERR_SAMPLE_RANGE, 9, 201},
        {"two-byte rows cut inside a sample of row 4", wide.substr(0, 14 + 4 * 42 + 7),
         PNM_ERR_SHORT, 4, 0, PNM_FILE_ORDER},
        {"two-byte rows, a sample above the maxval in row 9", wide_bad, PNM_ERR_SAMPLE_RANGE, 9,
         1001, PNM_FILE_ORDER},
    };
    bool buffer_seen[2] = {false, false};
    for (const auto& t : cases) {
        SCOPED_TRACE(t.name);
        const read_result expected = read_bytes(t.bytes);
        ASSERT_EQ(expected.status, t.status);
        for (const at_result& got : read_at_every_way(t.bytes, 320, t.order)) {
            EXPECT_EQ(got.r.status, t.status);
            EXPECT_EQ(got.r.err.row, t.row);
            EXPECT_EQ(got.r.err.value, t.value);
            // The rows before the fault are read as from memory, and no
            // byte past the end became a pixel.
            EXPECT_EQ(got.r.values, expected.values);
            if (got.last_buffer >= 0) buffer_seen[got.last_buffer] = true;
        }
    }
    EXPECT_TRUE(buffer_seen[0] && buffer_seen[1]);
}

TEST(InPlace, MemoryStreamsFillTheCallersRow) {
    const std::string bytes = "P5 3 2 255\nabcdef";
    pnm_stream in;
    pnm_stream_memory(&in, bytes.data(), bytes.size());
    pnm_header h;
    pnm_error err{};
    ASSERT_EQ(pnm_read_header(&in, &h, &err), PNM_OK);
    unsigned char row[3 + 64];
    const void* at = nullptr;
    EXPECT_EQ(pnm_read_row_at(&in, row, 3, 255, FORMAT_P5, &at, &err), PNM_OK);
    EXPECT_EQ(at, row);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(row), 3), "abc");
}

#if !defined(_WIN32)
// The program's reading calls on a stdio stream that has no descriptor
// (fmemopen): the layer reads it through stdio and gives each row where it
// lies.
TEST(Program, ReadingCallsOnAStreamWithoutADescriptor) {
    char bytes[] = "P5 3 3 255\nabcdefghi";
    FILE* file = fmemopen(bytes, sizeof bytes - 1, "rb");
    ASSERT_NE(file, nullptr);
    int cols = 0, rows = 0, format = 0;
    pixval maxval = 0;
    pnm_readpnminit(file, &cols, &rows, &maxval, &format);
    EXPECT_EQ(cols, 3);
    EXPECT_EQ(rows, 3);
    unsigned char row[3 + 64];
    for (const char* want : {"abc", "def", "ghi"}) {
        const void* at = pnm_readpnmrow_at(file, row, cols, maxval, format);
        EXPECT_EQ(std::string(static_cast<const char*>(at), 3), want);
    }
    pm_close(file);
}
#endif

}  // namespace
