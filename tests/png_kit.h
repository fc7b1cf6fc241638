// png_kit.h - PNG files made and taken apart for the tests and the fuzz
// seeds, through libspng in memory, and chunks spliced in by hand where
// libspng cannot write them (after the image data, broken on purpose).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// An image to write: rows of samples as PNG packs them, two-byte samples
// most significant first, sub-byte samples packed from the top bit.
struct png_picture {
    uint32_t width = 0, height = 0;
    int depth = 8;
    int color_type = 0;
    int interlaced = 0;
    std::vector<std::vector<uint8_t>> rows;
    std::vector<uint8_t> palette;  // RGB triples, for colour type 3
    std::vector<uint8_t> trns;     // the tRNS chunk's bytes as the file has them
    // Chunks written before the image data.
    double gamma = 0;  // gAMA, 0 for none
    int phys = 0;      // pHYs of this many pixels a metre both ways, 0 for none
    std::vector<std::pair<std::string, std::string>> texts;  // tEXt keyword, text
    int sbit = 0;  // sBIT, every channel this many bits, 0 for none
};

// The file's bytes.
std::string png_encode(const png_picture& picture);

// An output taken apart: the IHDR, the rows as SPNG_FMT_RAW decodes them
// (not deinterlaced rows' packing: whole bytes a sample from depth 8), and
// the chunks a test asks about.
struct png_decoded {
    int status = -1;  // libspng's, 0 when the whole file was read
    uint32_t width = 0, height = 0;
    int depth = 0, color_type = 0, interlaced = 0;
    std::vector<std::vector<uint8_t>> rows;
    double gamma = 0;
    int phys = 0;
    std::vector<std::pair<std::string, std::string>> texts;
    int sbit_gray = 0, sbit_red = 0, sbit_alpha = 0;
    std::vector<std::string> chunk_names;  // in the order of the file
};

png_decoded png_decode(const std::string& bytes);

// A chunk's bytes: length, type, data, CRC.
std::string png_chunk(const std::string& type, const std::string& data);

// The offset of the first chunk of type `type`, or std::string::npos.
size_t png_find_chunk(const std::string& png, const std::string& type);

// `png` with `chunk` put before the chunk of type `before`.
std::string png_insert_before(const std::string& png, const std::string& before,
                              const std::string& chunk);
