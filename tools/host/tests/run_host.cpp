/*
 * Starts a host executable as a child process and collects what it writes, with helpers that make
 * its input. One runner wires stdin, stdout and stderr to files or pipes before the exec, then
 * reaps the child and returns status, memory use and text; the other puts the child on a
 * pseudo-terminal and returns the mixed output. In both, argument pointers are built before the
 * fork, and the child leaves through exec or _exit, so it never returns into the test's code.
 */
#include "run_host.hpp"

#include <fcntl.h>
#if defined(__APPLE__)
#include <util.h>
#else
#include <pty.h>
#endif
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include <array>
#include <thread>
#include <utility>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace host_test {
TempDir::TempDir() {
    std::random_device seed;
    path_ = fs::temp_directory_path() /
            ("qelt-host-test-" + std::to_string(seed()) + "-" + std::to_string(seed()));
    fs::create_directories(path_);
}

// The error_code overload keeps a failed removal from throwing, which would end the process inside
// a destructor.
TempDir::~TempDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

HostRun run_host(const std::vector<std::string>& args, const HostOptions& options) {
    // The pid separates test processes running at once, and the counter separates calls within one
    // process.
    static int counter = 0;
    const fs::path dir = fs::temp_directory_path();
    const std::string tag = std::to_string(::getpid()) + "-" + std::to_string(++counter);
    const fs::path out = dir / ("qelt-host-out-" + tag);
    const fs::path err = dir / ("qelt-host-err-" + tag);
    std::vector<std::string> argv_text{options.executable};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // These pointers refer into argv_text, so that vector must stay unchanged until the exec.
    for (auto& a : argv_text)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    // -1 marks a pipe end that is not in use; the child tests for it when choosing its
    // descriptors.
    std::array<int, 2> feed{-1, -1}, drain{-1, -1};
    if (options.stdin_bytes && ::pipe(feed.data()) != 0) throw std::runtime_error("pipe failed");
    if (options.stdout_nonblocking_pipe || options.stdout_reader_gone) {
        if (::pipe(drain.data()) != 0) throw std::runtime_error("pipe failed");
        if (options.stdout_nonblocking_pipe)
            ::fcntl(drain[1], F_SETFL, ::fcntl(drain[1], F_GETFL) | O_NONBLOCK);
        else
            ::close(std::exchange(drain[0], -1)); // gone before the first write
    }
    const pid_t child = ::fork();
    if (child < 0) throw std::runtime_error("fork failed");
    if (child == 0) {
        // The child must drop its copy of the write end, or its own stdin would never reach end of
        // file.
        if (feed[1] >= 0) ::close(feed[1]);
        const int in_fd = feed[0] >= 0 ? feed[0] : ::open("/dev/null", O_RDONLY);
        if (drain[0] >= 0) ::close(drain[0]);
        const int out_fd =
            drain[1] >= 0
                ? drain[1]
                : ::open(options.stdout_path.empty() ? out.c_str() : options.stdout_path.c_str(),
                         O_WRONLY | O_CREAT | (options.stdout_appends ? O_APPEND : O_TRUNC), 0644);
        const int err_fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // Setup failures exit with 126 and a failed exec with 127, so the caller sees them as
        // HostRun::status.
        if (in_fd < 0 || out_fd < 0 || err_fd < 0) ::_exit(126);
        ::dup2(in_fd, 0);
        ::dup2(out_fd, 1);
        ::dup2(err_fd, 2);
        for (const auto& [name, value] : options.env)
            ::setenv(name.c_str(), value.c_str(), 1);
        // Zero is a real limit; only a negative value means none. It also covers the stderr file.
        if (options.file_size_limit >= 0) {
            const rlimit limit{static_cast<rlim_t>(options.file_size_limit),
                               static_cast<rlim_t>(options.file_size_limit)};
            ::setrlimit(RLIMIT_FSIZE, &limit);
        }
        ::signal(SIGPIPE, SIG_DFL); // as a shell starts it, whatever the test process does
        // The output files are already open, so a relative stdout_path is resolved in the test's
        // folder, but a relative executable in the new one.
        if (!options.cwd.empty() && ::chdir(options.cwd.c_str()) != 0) ::_exit(126);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    std::thread feeder;
    if (options.stdin_bytes) {
        ::close(feed[0]);
        // A child that stops reading early must end the feeding, not the test.
        ::signal(SIGPIPE, SIG_IGN);
        // A thread of its own: the child may write all its output before reading the input.
        feeder = std::thread([&] {
            const std::string& bytes = *options.stdin_bytes;
            // A write may take only part of the bytes: if 65536 of 100000 go through, the next
            // call offers the remaining 34464. An empty input skips the loop and closes the pipe
            // at once.
            for (std::size_t at = 0; at < bytes.size();) {
                const ssize_t n = ::write(feed[1], bytes.data() + at, bytes.size() - at);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;
                at += static_cast<std::size_t>(n);
            }
            ::close(feed[1]);
        });
    }
    if (options.stdout_reader_gone) ::close(drain[1]);
    std::string drained;
    std::thread drainer;
    if (options.stdout_nonblocking_pipe) {
        ::close(drain[1]);
        // Slower than the writer, so that the pipe fills and a write finds no room.
        drainer = std::thread([&] {
            // At most 4096 bytes leave per millisecond, so 64 KiB of output takes at least 16 ms
            // to drain.
            std::array<char, 4096> room{};
            for (;;) {
                ::usleep(1000);
                const ssize_t n = ::read(drain[0], room.data(), room.size());
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;
                drained.append(room.data(), static_cast<std::size_t>(n));
            }
            ::close(drain[0]);
        });
    }
    if (options.interrupt_after_ms >= 0) {
        ::usleep(static_cast<useconds_t>(options.interrupt_after_ms) * 1000);
        ::kill(child, options.interrupt_signal);
    }
    int raw = 0;
    rusage usage{};
    while (::wait4(child, &raw, 0, &usage) < 0 && errno == EINTR) {
    }
    // Both threads must finish before the result is built, since drained is complete only after
    // the drainer has met end of file.
    if (feeder.joinable()) feeder.join();
    if (drainer.joinable()) drainer.join();
    HostRun run;
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    run.max_rss_kb = usage.ru_maxrss;
    // With stdout_path set, run.out stays empty and the caller's file is left in place.
    if (options.stdout_nonblocking_pipe)
        run.out = drained;
    else if (options.stdout_path.empty())
        run.out = read_text(out);
    run.err = read_text(err);
    std::error_code ignored;
    fs::remove(out, ignored);
    fs::remove(err);
    return run;
}

std::string run_host_on_terminal(const std::vector<std::string>& args) {
    std::vector<std::string> argv_text{QELT_HOST_EXE};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_text)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    int terminal = -1;
    const pid_t child = ::forkpty(&terminal, nullptr, nullptr, nullptr);
    if (child < 0) throw std::runtime_error("forkpty failed");
    if (child == 0) {
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    std::string text;
    char buffer[4096];
    // Reading comes before waitpid because a child facing a full terminal buffer would block and
    // never exit.
    for (;;) {
        const ssize_t n = ::read(terminal, buffer, sizeof buffer);
        if (n > 0) {
            text.append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        break; // EIO once the child has gone and the terminal is closed
    }
    ::close(terminal);
    int raw = 0;
    ::waitpid(child, &raw, 0);
    return text;
}

Planar test_signal(int channels, int frames, int rate) {
    Planar s(static_cast<std::size_t>(channels),
             std::vector<float>(static_cast<std::size_t>(frames)));
    // The fixed seed repeats the same noise on each run. Channels draw from one generator in turn,
    // so changing frames also changes the noise of later channels.
    std::mt19937 noise(7);
    std::uniform_real_distribution<float> hiss(-0.05f, 0.05f);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i) {
            const double t = static_cast<double>(i) / rate;
            // The envelope restarts at 1 every 0.3 s and decays to about 0.05 (e^-3). Channel 0
            // sounds at 110 Hz and channel 1 at 147 Hz; with the noise, samples stay within about
            // 0.75 of zero.
            const double pluck = std::exp(-10.0 * std::fmod(t, 0.3));
            s[static_cast<std::size_t>(c)][static_cast<std::size_t>(i)] =
                static_cast<float>(0.7 * pluck *
                                   std::sin(2.0 * 3.141592653589793 * (110.0 + 37.0 * c) * t)) +
                hiss(noise);
        }
    return s;
}

// A file that cannot be opened gives an empty string; binary mode keeps line endings as written.
std::string read_text(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_text(const fs::path& file, const std::string& text) {
    // Existing content is replaced, and the temporary stream closes at the end of the statement,
    // so a child started next can read the text.
    std::ofstream(file, std::ios::binary) << text;
}

} // namespace host_test
