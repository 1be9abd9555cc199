// Running qelt-host as a user does, and the files the tests hand it.
#pragma once

#include "qelt_testing/sound_file.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace host_test {

using Planar = std::vector<std::vector<float>>;

struct HostRun {
    int status = -1; // the exit status; -1 when killed by a signal
    std::string out, err;
    long max_rss_kb = 0; // the child's peak resident memory
};

struct HostOptions {
    std::vector<std::pair<std::string, std::string>> env; // set in the child
    long long file_size_limit = -1;                       // bytes, as `ulimit -f` sets it
    std::string executable = QELT_HOST_EXE;
    std::string cwd;                          // empty: the test's own
    int interrupt_after_ms = -1;              // sends the signal this long after the start
    int interrupt_signal = 2;                 // SIGINT; SIGSEGV stands for a crash
    std::string stdout_path{};                // standard output goes here, not into HostRun::out
    bool stdout_appends = false;              // onto stdout_path's end, as `>>` opens it
    std::optional<std::string> stdin_bytes{}; // fed through a pipe; else stdin is /dev/null
    bool stdout_nonblocking_pipe = false;     // read slowly into HostRun::out
    bool stdout_reader_gone = false;          // a pipe whose reader has closed it, as `| head`
};

// Runs the qelt-host binary with `args`; stdout and stderr are files, never a terminal, and
// stdin is /dev/null.
[[nodiscard]] HostRun run_host(const std::vector<std::string>& args,
                               const HostOptions& options = {});

// Runs it with stdout and stderr on one pseudo-terminal; everything it wrote there, in order.
[[nodiscard]] std::string run_host_on_terminal(const std::vector<std::string>& args);

// A folder of its own under the system's temporary folder, removed afterwards.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    [[nodiscard]] std::filesystem::path operator/(const std::string& name) const {
        return path_ / name;
    }
    [[nodiscard]] const std::filesystem::path& path() const noexcept { return path_; }

private:
    std::filesystem::path path_;
};

// Plucked tones with a different pitch per channel and some noise: the envelope has work.
[[nodiscard]] Planar test_signal(int channels, int frames, int rate);
using qelt_testing::read_sound;
using qelt_testing::Sound;
using qelt_testing::write_sound;

[[nodiscard]] std::string read_text(const std::filesystem::path& file);
void write_text(const std::filesystem::path& file, const std::string& text);

} // namespace host_test
