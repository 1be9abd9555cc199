#include "run_host.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace host_test {
namespace {

std::string quoted(const std::string& arg) {
    std::string q = "'";
    for (const char c : arg)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

} // namespace

TempDir::TempDir() {
    std::random_device seed;
    path_ = fs::temp_directory_path() /
            ("qelt-host-test-" + std::to_string(seed()) + "-" + std::to_string(seed()));
    fs::create_directories(path_);
}

TempDir::~TempDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

HostRun run_host(const std::vector<std::string>& args) {
    static int counter = 0;
    const fs::path dir = fs::temp_directory_path();
    const std::string tag = std::to_string(::getpid()) + "-" + std::to_string(++counter);
    const fs::path out = dir / ("qelt-host-out-" + tag);
    const fs::path err = dir / ("qelt-host-err-" + tag);
    std::string command = quoted(QELT_HOST_EXE);
    for (const auto& arg : args)
        command += " " + quoted(arg);
    command += " >" + quoted(out.string()) + " 2>" + quoted(err.string()) + " </dev/null";
    const int raw = std::system(command.c_str());
    HostRun run;
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    run.out = read_text(out);
    run.err = read_text(err);
    fs::remove(out);
    fs::remove(err);
    return run;
}

Planar test_signal(int channels, int frames, int rate) {
    Planar s(static_cast<std::size_t>(channels),
             std::vector<float>(static_cast<std::size_t>(frames)));
    std::mt19937 noise(7);
    std::uniform_real_distribution<float> hiss(-0.05f, 0.05f);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i) {
            const double t = static_cast<double>(i) / rate;
            const double pluck = std::exp(-10.0 * std::fmod(t, 0.3));
            s[static_cast<std::size_t>(c)][static_cast<std::size_t>(i)] =
                static_cast<float>(0.7 * pluck *
                                   std::sin(2.0 * 3.141592653589793 * (110.0 + 37.0 * c) * t)) +
                hiss(noise);
        }
    return s;
}

void write_sound(const fs::path& file, const Planar& channels, int rate, int format) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = static_cast<int>(channels.size());
    info.format = format;
    SNDFILE* out = sf_open(file.c_str(), SFM_WRITE, &info);
    if (out == nullptr) throw std::runtime_error(file.string() + ": " + sf_strerror(nullptr));
    const std::size_t frames = channels.front().size();
    std::vector<float> interleaved(frames * channels.size());
    for (std::size_t i = 0; i < frames; ++i)
        for (std::size_t c = 0; c < channels.size(); ++c)
            interleaved[i * channels.size() + c] = channels[c][i];
    sf_writef_float(out, interleaved.data(), static_cast<sf_count_t>(frames));
    sf_close(out);
}

Sound read_sound(const fs::path& file) {
    SF_INFO info{};
    SNDFILE* in = sf_open(file.c_str(), SFM_READ, &info);
    if (in == nullptr) throw std::runtime_error(file.string() + ": " + sf_strerror(nullptr));
    std::vector<float> interleaved(static_cast<std::size_t>(info.frames * info.channels));
    sf_readf_float(in, interleaved.data(), info.frames);
    sf_close(in);
    Sound sound;
    sound.rate = info.samplerate;
    sound.format = info.format;
    const auto n = static_cast<std::size_t>(info.channels);
    sound.channels.assign(n, std::vector<float>(static_cast<std::size_t>(info.frames)));
    for (std::size_t i = 0; i < sound.channels[0].size(); ++i)
        for (std::size_t c = 0; c < n; ++c)
            sound.channels[c][i] = interleaved[i * n + c];
    return sound;
}

std::string read_text(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_text(const fs::path& file, const std::string& text) {
    std::ofstream(file, std::ios::binary) << text;
}

} // namespace host_test
