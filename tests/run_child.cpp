// run_child.cpp - the test kit's runner for the built program: a forked
// child with its standard streams, signal disposition and address-space
// limit set up as asked, waited for with a time limit. POSIX only; a
// Windows build of the kit leaves this file out, and the tests that run the
// program with it.
#include "test_support.h"

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "harness.h"

namespace {

double now() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Everything in the file behind `fd`, from its start.
std::string slurp(int fd) {
    std::string s;
    lseek(fd, 0, SEEK_SET);
    char buf[65536];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) s.append(buf, static_cast<size_t>(n));
    return s;
}

// A temporary file holding `bytes`, positioned at its start.
int temp_fd_holding(const std::string& bytes) {
    const int fd = temp_fd();
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) abort();
        done += static_cast<size_t>(n);
    }
    lseek(fd, 0, SEEK_SET);
    return fd;
}

// The descriptor the child's standard output goes to; -1 for none.
int output_fd(int mode) {
    if (mode == OUT_CAPTURE) return temp_fd();
    if (mode == OUT_DEV_FULL) return open("/dev/full", O_WRONLY);
    if (mode == OUT_BROKEN_PIPE) {
        int p[2];
        if (pipe(p) != 0) abort();
        close(p[0]);  // no reader, ever
        return p[1];
    }
    return -1;
}

// In the forked child: the standard streams, the signal and the limits as
// `setup` asks, then the program. Never returns.
[[noreturn]] void exec_child(const child_setup& setup, char** argv, int in, int out, int err,
                             double cpu_seconds) {
    dup2(err, 2);
    if (setup.in == STDIN_CLOSED) close(0);
    else dup2(in, 0);
    if (setup.out == OUT_CLOSED) close(1);
    else dup2(out, 1);
    for (int fd : {in, err, out})
        if (fd > 2) close(fd);
    signal(SIGPIPE, setup.sigpipe == SIGPIPE_IGNORED ? SIG_IGN : SIG_DFL);
    if (setup.address_space_mb > 0) {
        const rlim_t bytes = static_cast<rlim_t>(setup.address_space_mb) << 20;
        rlimit lim{bytes, bytes};
        setrlimit(RLIMIT_AS, &lim);
    }
    // The system kills the child once it has used its processor time.
    const rlim_t cpu = static_cast<rlim_t>(cpu_seconds + 0.999);
    rlimit cpu_lim{cpu, cpu};
    setrlimit(RLIMIT_CPU, &cpu_lim);
    execv(argv[0], argv);
    _exit(127);
}

double seconds_of(const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
}

// Waits for the child, killing it once RUN_WALL_FACTOR * `cpu_limit`
// seconds have passed since `start` (the system kills it at `cpu_limit` of
// processor time); fills the status, the time, the peak memory, and for a
// run killed for time which limit it met.
void wait_child(pid_t pid, double start, double cpu_limit, run_result* r) {
    const double wall_limit = RUN_WALL_FACTOR * cpu_limit;
    int st = 0;
    rusage usage{};
    bool wall_out = false;
    for (;;) {
        const pid_t w = wait4(pid, &st, WNOHANG, &usage);
        if (w == pid) break;
        if (w < 0 && errno != EINTR) abort();
        if (now() - start > wall_limit) {
            kill(pid, SIGKILL);
            wait4(pid, &st, 0, &usage);
            wall_out = true;
            break;
        }
        usleep(2000);
    }
    r->seconds = now() - start;
    r->peak_rss_kb = usage.ru_maxrss;
    const double cpu = seconds_of(usage.ru_utime) + seconds_of(usage.ru_stime);
    char why[160] = "";
    if (wall_out)
        snprintf(why, sizeof why,
                 "killed at its limit of %g s of wall time (having used %.1f s of processor time)",
                 wall_limit, cpu);
    else if (WIFSIGNALED(st) && (WTERMSIG(st) == SIGKILL || WTERMSIG(st) == SIGXCPU) &&
             cpu >= cpu_limit - 1)
        snprintf(why, sizeof why,
                 "killed at its limit of %g s of processor time (after %.1f s of wall time)",
                 std::ceil(cpu_limit), r->seconds);
    if (why[0]) {
        r->status = RUN_HUNG;
        r->timed_out = why;
    } else {
        r->status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    }
}

// The command line of a run, for messages.
std::string command_of(const child_setup& setup) {
    std::string s = "softrim";
    for (const std::string& a : setup.args) s += " " + a;
    return s + " (" + std::to_string(setup.input.size()) + " bytes of input)";
}

}  // namespace

const char* softrim_binary() { return SOFTRIM_BINARY; }

__attribute__((weak)) void report_child_killed(const std::string& what) {
    fprintf(stderr, "%s\n", what.c_str());
}

run_result run_child(child_setup setup, double limit_seconds) {
    const std::string command = command_of(setup);
    const bool piped = setup.in == STDIN_PIPE || setup.in == STDIN_PIPE_KEPT_OPEN;
    int pipe_ends[2] = {-1, -1};
    if (piped && pipe(pipe_ends) != 0) abort();
    const int in = piped ? pipe_ends[0] : temp_fd_holding(setup.input), err = temp_fd();
    if (!piped) std::string().swap(setup.input);
    const int out = output_fd(setup.out);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(softrim_binary()));
    for (const std::string& a : setup.args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    run_result r;
    const double start = now();
    const pid_t pid = fork();
    if (pid < 0) abort();
    if (pid == 0) {
        if (piped) close(pipe_ends[1]);
        exec_child(setup, argv.data(), in, out, err, limit_seconds);
    }
    if (piped) {
        // The child reads as the input goes in; one that ends early leaves
        // the rest unread (EPIPE).
        void (*before)(int) = signal(SIGPIPE, SIG_IGN);
        for (size_t done = 0; done < setup.input.size();) {
            const ssize_t n =
                write(pipe_ends[1], setup.input.data() + done, setup.input.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno == EPIPE) break;
            if (n <= 0) abort();
            done += static_cast<size_t>(n);
        }
        signal(SIGPIPE, before);
        if (setup.in == STDIN_PIPE) close(pipe_ends[1]);
    }
    wait_child(pid, start, limit_seconds, &r);
    if (setup.in == STDIN_PIPE_KEPT_OPEN) close(pipe_ends[1]);
    if (setup.out == OUT_CAPTURE) r.out = slurp(out);
    r.err = slurp(err);
    if (r.status == RUN_HUNG) {
        // Said where the test's own messages quote standard error, too.
        const std::string what = "the test kit: " + command + " was " + r.timed_out;
        r.err += "[" + what + "]\n";
        report_child_killed(what);
    }
    close(in);
    close(err);
    if (out >= 0) close(out);
    return r;
}

run_result run_softrim(std::vector<std::string> args, std::string input, int out) {
    child_setup setup;
    setup.args = std::move(args);
    setup.input = std::move(input);
    setup.out = out;
    return run_child(std::move(setup));
}

std::string disagreement(int outcome, const std::string& input, const run_result& r) {
    const std::string said =
        "status " + std::to_string(r.status) + ", standard error '" + r.err + "'";
    const int refused = r.status == 1 && one_softrim_line(r.err);
    if (outcome == HARNESS_REJECTED)
        return refused ? "" : "refused in-process, but the program gave " + said;
    if (outcome == HARNESS_SKIPPED)
        return refused || r.status == 0 ? "" : "the program gave " + said;
    if (r.status != 0 || !r.err.empty()) return "an image in-process, but the program gave " + said;
    const decoded_image in = decode(input), out = decode(r.out);
    if (out.status != PNM_OK) return "the program's output does not read back";
    if (out.header.cols != in.header.cols || out.header.rows != in.header.rows)
        return "the program's output is another size";
    return "";
}
