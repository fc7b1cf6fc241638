/*
 * Runs the program in a forked child on descriptors the parent prepares, then polls for its end
 * against a monotonic clock. Captured output goes to files, not pipes, so the child cannot block
 * on a full pipe while the parent only waits. The files are read back once the child is reaped.
 */
#include "hostile_support.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "test_support.h"

namespace {

double now() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

}  // namespace

child_result run_child(child_setup setup, double limit_seconds) {
    const int in = temp_fd(), err = temp_fd();
    size_t done = 0;
    while (done < setup.input.size()) {
        ssize_t n = write(in, setup.input.data() + done, setup.input.size() - done);
        if (n <= 0) abort();
        done += static_cast<size_t>(n);
    }
    lseek(in, 0, SEEK_SET);
    std::string().swap(setup.input);
    int out = -1;
    if (setup.out == OUT_CAPTURE) out = temp_fd();
    if (setup.out == OUT_DEV_FULL) out = open("/dev/full", O_WRONLY);
    if (setup.out == OUT_BROKEN_PIPE) {
        int p[2];
        if (pipe(p) != 0) abort();
        close(p[0]);  // no reader, ever
        out = p[1];
    }
    // These pointers borrow from setup.args, which must stay unchanged until execv.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(softrim_binary()));
    for (const std::string& a : setup.args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    child_result r;
    const double start = now();
    const pid_t pid = fork();
    if (pid < 0) abort();
    if (pid == 0) {
        dup2(err, 2);
        if (setup.stdin_closed) close(0);
        else dup2(in, 0);
        if (setup.out == OUT_CLOSED) close(1);
        else dup2(out, 1);
        for (int fd : {in, err, out})
            if (fd > 2) close(fd);
        // An ignored signal stays ignored across execv, so the default is set explicitly in case
        // the parent ignores SIGPIPE.
        if (setup.ignore_sigpipe) signal(SIGPIPE, SIG_IGN);
        else signal(SIGPIPE, SIG_DFL);
        if (setup.address_space_mb > 0) {
            const rlim_t bytes = static_cast<rlim_t>(setup.address_space_mb) << 20;
            rlimit lim{bytes, bytes};
            setrlimit(RLIMIT_AS, &lim);
        }
        execv(argv[0], argv.data());
        // Reached only when execv fails; _exit leaves the stdio buffers copied from the parent
        // unflushed.
        _exit(127);
    }
    int st = 0;
    rusage usage{};
    for (;;) {
        const pid_t w = wait4(pid, &st, WNOHANG, &usage);
        if (w == pid) break;
        if (w < 0 && errno != EINTR) abort();
        if (now() - start > limit_seconds) {
            kill(pid, SIGKILL);
            // Blocks until the killed child is reaped, which also fills usage; the -2 keeps the
            // kill from being reported as 128 + 9 = 137.
            wait4(pid, &st, 0, &usage);
            r.status = -2;
            break;
        }
        usleep(2000);
    }
    r.seconds = now() - start;
    if (r.status != -2) r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    r.peak_rss_kb = usage.ru_maxrss;
    if (setup.out == OUT_CAPTURE) r.out = slurp(out);
    r.err = slurp(err);
    close(in);
    close(err);
    if (out >= 0) close(out);
    return r;
}

// The only newline must be the last byte: "softrim: x\n" has size 11 and its first newline at 10.
// An empty string fails the prefix test, so size() - 1 never wraps round to equal npos.
int one_softrim_line(const std::string& err) {
    return err.rfind("softrim: ", 0) == 0 && err.find('\n') == err.size() - 1;
}

