// A mutation campaign over valid images of every kind: byte flips,
// truncations, splices of two images, giant header numbers and inserted
// comments. Every mutant goes through the in-process harness (whose checks
// abort on a wrong result); a share of them also through the program, which
// must end in status 1 with one message exactly when the harness saw the
// input refused, and otherwise write an image the reader takes back whole.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>

#include "harness.h"
#include "imageio/image_stream.h"
#include "sample_images.h"
#include "test_support.h"

namespace {

// Each value serves as a test parameter and as an index into mutation_names, so the two lists must
// keep the same order. MUTATION_KINDS has to stay last, because it ends the range the campaign is
// instantiated over.
enum mutation { FLIP, TRUNCATE, SPLICE, GIANT_NUMBER, COMMENT, MUTATION_KINDS };
const char* const mutation_names[] = {"ByteFlips", "Truncations", "Splices", "GiantHeaderNumbers",
                                      "InsertedComments"};

// The random picks index into this list, so adding, dropping or reordering a seed image changes
// which mutants a run produces.
std::vector<std::string> seeds() {
    std::vector<std::string> list;
    for (const sample_image& s : generated_samples()) list.push_back(s.bytes);
    for (const std::string& path : valid_corpus_files()) {
        std::string b = file_bytes(path);
        if (b.size() <= 70000) list.push_back(b);  // keep the runs short
    }
    return list;
}

// Where the header's numbers stand: the digit runs before the raster.
std::vector<std::pair<size_t, size_t>> header_numbers(const std::string& b) {
    std::vector<std::pair<size_t, size_t>> runs;
    // Bitmap headers have no maxval; looking for a third number there would pick digits out of the
    // raster. "P4 8 2\n" gives the runs {3, 1} and {5, 1}, each an offset and a length.
    const size_t wanted = b.size() > 1 && (b[1] == '1' || b[1] == '4') ? 2 : 3;
    // Starting after the two magic bytes keeps the digit of "P5" from counting as a number.
    size_t i = 2;
    while (i < b.size() && runs.size() < wanted) {
        if (b[i] == '#') {
            while (i < b.size() && b[i] != '\n' && b[i] != '\r') ++i;
        } else if (b[i] >= '0' && b[i] <= '9') {
            size_t j = i;
            while (j < b.size() && b[j] >= '0' && b[j] <= '9') ++j;
            runs.push_back({i, j - i});
            i = j;
        } else {
            ++i;
        }
    }
    return runs;
}

// Works on a copy, so the pool is unchanged for later mutants. All randomness comes from the
// caller's generator, so an extra draw here shifts every mutant that follows.
std::string mutate(int kind, const std::vector<std::string>& pool, std::mt19937& rng) {
    // Gives 0 to n - 1, and 0 for n == 0 without dividing by it. An empty pool would still be
    // indexed at 0, so the caller must rule that out.
    auto pick = [&](size_t n) { return n ? static_cast<size_t>(rng() % n) : 0; };
    std::string b = pool[pick(pool.size())];
    switch (kind) {
    case FLIP: {
        const int flips = 1 + static_cast<int>(pick(4));
        for (int k = 0; k < flips && !b.empty(); ++k) {
            // Mostly in the header and the first rows, where the decisions are.
            const size_t at = pick(rng() % 2 ? std::min<size_t>(b.size(), 64) : b.size());
            // Toggling one bit is sure to change the byte at that moment, while a random byte may
            // equal the old one.
            b[at] =
                static_cast<char>(rng() % 2 ? b[at] ^ (1 << pick(8)) : static_cast<char>(rng()));
        }
        return b;
    }
    // The length drawn is below the size, so a non-empty image loses at least one byte.
    case TRUNCATE: return b.substr(0, pick(b.size()));
    case SPLICE: {
        const std::string& other = pool[pick(pool.size())];
        b.resize(pick(b.size() + 1));
        // The + 1 lets the tail start at the very end of the other image and add nothing; a start
        // beyond that would make append throw.
        b.append(other, pick(other.size() + 1), std::string::npos);
        return b;
    }
    case GIANT_NUMBER: {
        static const char* const giants[] = {"2147483647",
                                             "2147483648",
                                             "1000000000",
                                             "4294967295",
                                             "4294967296",
                                             "65535",
                                             "65536",
                                             "0",
                                             "99999999999999999999",
                                             "00000000000000000000001",
                                             "256",
                                             "1",
                                             "715827882",
                                             "178956971",
                                             "357913941"};
        auto runs = header_numbers(b);
        if (runs.empty()) return b;
        const auto [at, len] = runs[pick(runs.size())];
        // Only the digits are replaced and the separators stay: "P5 2 2 255" can become "P5 65536
        // 2 255".
        b.replace(at, len, giants[pick(std::size(giants))]);
        return b;
    }
    default: {  // COMMENT
        auto runs = header_numbers(b);
        size_t at =
            runs.empty() ? 2 : runs[pick(runs.size())].first + (rng() % 2 ? runs[0].second : 0);
        if (rng() % 4 == 0) at = pick(b.size() + 1);  // anywhere, the raster too
        static const char* const texts[] = {"#", "# c\n", "#\r", "\n#x\n", " # c", "#\n#\n", "\t#"};
        std::string insert = texts[pick(std::size(texts))];
        if (rng() % 8 == 0) {
            // The count is at least 1, so front() has a character to overwrite.
            insert.assign(1 + pick(100000), 'c');
            insert.front() = '#';
            insert.push_back('\n');
        }
        // An image shorter than two bytes leaves the default position 2 past its end, where insert
        // would throw.
        b.insert(std::min(at, b.size()), insert);
        return b;
    }
    }
}

class Mutations : public ::testing::TestWithParam<int> {};

INSTANTIATE_TEST_SUITE_P(Campaign, Mutations, ::testing::Range(0, static_cast<int>(MUTATION_KINDS)),
                         [](const ::testing::TestParamInfo<int>& i) {
                             // These names become part of the test names, so they must be unique
                             // and free of spaces and punctuation.
                             return mutation_names[i.param];
                         });

TEST_P(Mutations, NoWrongResultAndTheProgramAgrees) {
    harness_init();
    const std::vector<std::string> pool = seeds();
    ASSERT_FALSE(pool.empty());
    // Seeding by kind makes each campaign repeatable whether or not the others run, so a reported
    // mutant number can be reached again with the same pool.
    std::mt19937 rng(1234u + static_cast<unsigned>(GetParam()));
    const int in_process = 4000, through_program = 250;
    int images = 0, rejected = 0, skipped = 0;
    for (int i = 0; i < in_process; ++i) {
        const std::string m = mutate(GetParam(), pool, rng);
        int status = 0;
        const int outcome =
            harness_run(reinterpret_cast<const uint8_t*>(m.data()), m.size(), &status);
        images += outcome == HARNESS_IMAGE;
        rejected += outcome == HARNESS_REJECTED;
        skipped += outcome == HARNESS_SKIPPED;
        // 4000 / 250 is 16, so mutants 0, 16, 32 and so on up to 3984 also go through the program.
        // in_process must not be smaller than through_program, or the step becomes 0 and the
        // remainder is undefined.
        if (i % (in_process / through_program) != 0) continue;
        const run_result r = run_softrim({"-quiet"}, m);
        ASSERT_EQ(disagreement(outcome, m, r), "") << "mutant " << i;
    }
    printf("  %s: %d mutants, %d images, %d refused, %d too wide for the harness\n",
           mutation_names[GetParam()], in_process, images, rejected, skipped);
}

}  // namespace
