// Running qelt-host as a user does, and the files the tests hand it.
#pragma once

#include <sndfile.h>

#include <filesystem>
#include <string>
#include <vector>

namespace host_test {

using Planar = std::vector<std::vector<float>>;

struct HostRun {
    int status = -1; // the exit status
    std::string out, err;
};

// Runs the qelt-host binary with `args`; stdout and stderr are files, never a terminal.
[[nodiscard]] HostRun run_host(const std::vector<std::string>& args);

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

struct Sound {
    Planar channels;
    int rate = 0;
    int format = 0;
};

// Plucked tones with a different pitch per channel and some noise: the envelope has work.
[[nodiscard]] Planar test_signal(int channels, int frames, int rate);
void write_sound(const std::filesystem::path& file, const Planar& channels, int rate, int format);
[[nodiscard]] Sound read_sound(const std::filesystem::path& file);

[[nodiscard]] std::string read_text(const std::filesystem::path& file);
void write_text(const std::filesystem::path& file, const std::string& text);

} // namespace host_test
