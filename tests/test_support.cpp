/*
 * Gives tests temporary files, a check on error text and lists of files on disk. Failing to get a
 * temporary descriptor aborts the process, while a file or manifest that cannot be opened reads as
 * empty. The valid sample paths are filtered from the manifest, which is read afresh on each call.
 */
#include "test_support.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "byte_sink.h"

FILE* stream_of(const std::string& bytes) { return file_holding(bytes); }

int temp_fd() {
    // The descriptor of a stdio temporary file, which is gone once closed
    // (and opened for binary bytes where that differs).
    FILE* f = tmpfile();
    if (!f) abort();
    // The duplicate keeps the file open past fclose, and the caller must close it.
    const int fd = dup(fileno(f));
    fclose(f);
    if (fd < 0) abort();
    return fd;
}

// ---------------------------------------------------------------------------
// Messages.

int one_softrim_line(const std::string& err) {
    // The first newline must be the last byte: "softrim: a\nb\n" has it at 10, not 12, and fails.
    // Empty text fails the prefix test before size() - 1 can wrap.
    return err.rfind("softrim: ", 0) == 0 && err.find('\n') == err.size() - 1;
}

// ---------------------------------------------------------------------------
// Files.

std::string file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> files_in(const std::string& dir, const std::string& suffix) {
    std::vector<std::string> paths;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        const std::string path = e.path().string();
        // The size check keeps the subtraction below from wrapping on short paths.
        if (e.is_regular_file() && path.size() >= suffix.size() &&
            path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0)
            paths.push_back(path);
    }
    // Directory iteration order is unspecified.
    std::sort(paths.begin(), paths.end());
    return paths;
}

std::vector<corpus_sample> corpus_manifest() {
    std::vector<corpus_sample> list;
    std::ifstream in(std::string(SOFTRIM_CORPUS) + "/MANIFEST.tsv");
    std::string line;
    std::getline(in, line);  // column names
    while (std::getline(in, line)) {
        std::vector<std::string> f;
        std::stringstream ss(line);
        std::string field;
        while (std::getline(ss, field, '\t')) f.push_back(field);
        // Lines with fewer than five fields, such as blank ones, are skipped.
        if (f.size() >= 5) list.push_back({std::string(SOFTRIM_CORPUS) + "/" + f[0], f[3], f[4]});
    }
    return list;
}

std::vector<std::string> valid_corpus_files() {
    std::vector<std::string> paths;
    for (const corpus_sample& s : corpus_manifest())
        if (s.expect == "valid") paths.push_back(s.path);
    return paths;
}
