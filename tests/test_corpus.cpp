// The public sample files: valid ones are read and filtered, invalid ones refused.
#include <gtest/gtest.h>

#include "test_support.h"

namespace {

TEST(Corpus, ValidFilesAreReadInvalidOnesRefused) {
    const std::vector<corpus_sample> list = corpus_manifest();
    ASSERT_FALSE(list.empty()) << "no sample files at " << SOFTRIM_CORPUS;
    for (const corpus_sample& s : list) {
        SCOPED_TRACE(s.path + ": " + s.note);
        const std::string& path = s.path;
        const std::string bytes = file_bytes(path);
        decoded_image img = decode(bytes);
        run_result r = run_softrim({path});
#if SOFTRIM_HAVE_PNG
        // A PNG among the samples (under a PNM name) is read as one, and
        // gives a PNG.
        if (bytes.rfind("\x89PNG\r\n\x1a\n", 0) == 0) {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.out.substr(0, 8), bytes.substr(0, 8));
            continue;
        }
#endif
        if (s.expect == "invalid") {
            EXPECT_NE(img.status, PNM_OK);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, "");
            EXPECT_TRUE(one_softrim_line(r.err)) << r.err;
            continue;
        }
        ASSERT_EQ(img.status, PNM_OK) << img.err.status;
        // The note starts with the kind and size, e.g. "P5 20x100".
        const std::string size =
            std::to_string(img.header.cols) + "x" + std::to_string(img.header.rows);
        EXPECT_EQ(s.note.substr(0, 3 + size.size()), s.note.substr(0, 3) + size);
        if (img.header.rows < 2) {
            EXPECT_EQ(r.status, 1) << "one row is refused";
            EXPECT_EQ(r.out, "");
            continue;
        }
        EXPECT_EQ(r.status, 0) << r.err;
        decoded_image out = decode(r.out);
        ASSERT_EQ(out.status, PNM_OK);
        EXPECT_EQ(out.header.cols, img.header.cols);
        EXPECT_EQ(out.header.rows, img.header.rows);
        EXPECT_EQ(r.out.size(), out.header.rows * static_cast<size_t>(out.header.cols) *
                                        (out.header.format == FORMAT_P6 ? 3 : 1) *
                                        (out.header.maxval > 255 ? 2 : 1) +
                                    r.out.find('\n', r.out.find('\n', 3) + 1) + 1)
            << "header and raster, nothing more";
    }
}

}  // namespace
