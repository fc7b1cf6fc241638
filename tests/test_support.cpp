#include "test_support.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "sample_images.h"

extern char** environ;

FILE* stream_of(const std::string& bytes) {
    FILE* f = tmpfile();
    if (!f) abort();
    if (!bytes.empty() && fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) abort();
    rewind(f);
    return f;
}

std::string contents_of(FILE* file) {
    fflush(file);
    rewind(file);
    std::string s;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, file)) > 0) s.append(buf, n);
    return s;
}

decoded_image decode(const std::string& bytes, pixval maxval) {
    decoded_image img;
    pnm_stream in;
    pnm_stream_memory(&in, bytes.data(), bytes.size());
    img.status = pnm_read_header(&in, &img.header, &img.err);
    if (img.status == PNM_OK) {
        const pnm_header& h = img.header;
        if (maxval == 0) maxval = format_is_bitmap(h.format) ? 255 : h.maxval;
        img.pixels.resize(static_cast<size_t>(h.cols) * static_cast<size_t>(h.rows));
        std::vector<uint16_t> row(static_cast<size_t>(h.cols) * 3);  // room for any compact row
        for (int y = 0; y < h.rows && img.status == PNM_OK; ++y) {
            img.status = pnm_read_row(&in, row.data(), h.cols, maxval, h.format, &img.err);
            if (img.status != PNM_OK) img.err.row = y;
            else pnm_row_to_triples(row.data(), h.cols, h.format, maxval,
                                    &img.pixels[static_cast<size_t>(y) * h.cols]);
        }
    }
    return img;
}

std::string encode(const std::vector<pixel_triple>& pixels, int cols, int rows, pixval maxval,
                   int format, int plain) {
    return encode_image(pixels, cols, rows, maxval, format, plain);
}

const char* softrim_binary() { return SOFTRIM_BINARY; }

std::string slurp(int fd) {
    std::string s;
    lseek(fd, 0, SEEK_SET);
    char buf[65536];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) s.append(buf, static_cast<size_t>(n));
    return s;
}

int temp_fd() {
    char name[] = "/tmp/softrim-test-XXXXXX";
    int fd = mkstemp(name);
    if (fd < 0) abort();
    unlink(name);
    return fd;
}

std::string file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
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

run_result run_softrim(const std::vector<std::string>& args, const std::string& input,
                       const char* out_path) {
    int in = temp_fd(), err = temp_fd();
    int out = out_path ? open(out_path, O_WRONLY) : temp_fd();
    if (out < 0) abort();
    if (!input.empty() && write(in, input.data(), input.size()) != static_cast<ssize_t>(input.size()))
        abort();
    lseek(in, 0, SEEK_SET);

    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(softrim_binary()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in, 0);
    posix_spawn_file_actions_adddup2(&actions, out, 1);
    posix_spawn_file_actions_adddup2(&actions, err, 2);
    pid_t pid;
    run_result r;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
        int st = 0;
        waitpid(pid, &st, 0);
        r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    }
    posix_spawn_file_actions_destroy(&actions);
    if (!out_path) r.out = slurp(out);
    r.err = slurp(err);
    close(in);
    close(out);
    close(err);
    return r;
}
