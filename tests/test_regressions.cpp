// Inputs that once broke the reader, the filter or the writer, kept in
// tests/regressions/: the harness's checks hold on each, and the program
// ends in status 0 or in status 1 with one message.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "harness.h"
#include "test_support.h"

namespace {

TEST(Regressions, SavedInputsRunClean) {
    harness_init();
    std::vector<std::string> files;
    for (const auto& e : std::filesystem::directory_iterator(SOFTRIM_REGRESSIONS))
        if (e.is_regular_file() && e.path().extension() == ".pnm") files.push_back(e.path());
    std::sort(files.begin(), files.end());
    ASSERT_FALSE(files.empty()) << "no saved inputs in " << SOFTRIM_REGRESSIONS;
    for (const std::string& f : files) {
        SCOPED_TRACE(f);
        const std::string bytes = file_bytes(f);
        const int outcome =
            harness_run(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        child_setup setup;
        setup.args = {"-quiet", f};
        const run_result r = run_child(setup);
        if (outcome == HARNESS_IMAGE) {
            EXPECT_EQ(r.status, 0) << r.err;
        } else if (outcome == HARNESS_REJECTED) {
            EXPECT_EQ(r.status, 1);
            EXPECT_TRUE(one_softrim_line(r.err)) << r.err;
        } else {
            EXPECT_TRUE(r.status == 0 || (r.status == 1 && one_softrim_line(r.err))) << r.err;
        }
    }
}

}  // namespace
