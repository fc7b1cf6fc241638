// replay.cpp - runs saved inputs through the fuzz harness without libFuzzer.
// Usage: softrim_replay FILE_OR_DIRECTORY...
// Prints one line an input: its outcome and the reader's status. A broken
// invariant or a sanitizer report aborts, naming nothing else, so the last
// line printed before it is the input at fault.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "harness.h"
#include "test_support.h"

namespace {

int replay_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        fprintf(stderr, "softrim_replay: cannot read %s\n", path.c_str());
        return 1;
    }
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    printf("%s: ", path.c_str());
    fflush(stdout);
    int status = 0;
    const int outcome =
        harness_run(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &status);
    const char* names[] = {"rejected", "image", "skipped (rows too wide)"};
    printf("%s, status %d\n", names[outcome], status);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: softrim_replay FILE_OR_DIRECTORY...\n");
        return 2;
    }
    harness_init();
    int bad = 0;
    for (int i = 1; i < argc; ++i) {
        std::error_code ec;
        if (std::filesystem::is_directory(argv[i], ec)) {
            for (const std::string& f : files_in(argv[i])) bad |= replay_file(f);
        } else {
            bad |= replay_file(argv[i]);
        }
    }
    return bad;
}
