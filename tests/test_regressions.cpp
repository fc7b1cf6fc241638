// Inputs that once broke the reader, the filter or the writer, kept in
// tests/regressions/: the harness's checks hold on each, and the program
// agrees with the harness on each.
#include <gtest/gtest.h>

#include "harness.h"
#include "test_support.h"

namespace {

TEST(Regressions, SavedInputsRunClean) {
    harness_init();
    const std::vector<std::string> files = files_in(SOFTRIM_REGRESSIONS, ".pnm");
    ASSERT_FALSE(files.empty()) << "no saved inputs in " << SOFTRIM_REGRESSIONS;
    for (const std::string& f : files) {
        SCOPED_TRACE(f);
        const std::string bytes = file_bytes(f);
        const int outcome =
            harness_run(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        EXPECT_EQ(disagreement(outcome, bytes, run_softrim({"-quiet", f})), "");
    }
}

}  // namespace
