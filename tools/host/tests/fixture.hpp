// What the tests of qelt-host share: the settings they render with, comparisons, and a
// fixture with a temporary folder and an input file in it.
#pragma once

#include "api_render.hpp"
#include "run_host.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace host_test {

inline const std::vector<std::string> kSettings{"--set",          "release=250ms", "--set",
                                                "direction=Down", "--set",         "mix=0.7"};
inline const ApiSettings kApiSettings{{{"Release", 250.0f}, {"Direction", 1.0f}, {"Mix", 0.7f}}};

inline double max_difference(const Planar& a, const Planar& b) {
    if (a.size() != b.size()) return static_cast<double>(INFINITY);
    double worst = 0.0;
    for (std::size_t c = 0; c < a.size(); ++c) {
        if (a[c].size() != b[c].size()) return static_cast<double>(INFINITY);
        for (std::size_t i = 0; i < a[c].size(); ++i)
            worst = std::max(
                worst, std::fabs(static_cast<double>(a[c][i]) - static_cast<double>(b[c][i])));
    }
    return worst;
}

inline std::vector<std::string> with(std::vector<std::string> args,
                                     const std::vector<std::string>& more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// The input followed by `frames` of silence: what a tail is rendered from.
inline Planar padded(Planar signal, std::size_t frames) {
    for (auto& channel : signal)
        channel.resize(channel.size() + frames, 0.0f);
    return signal;
}

// The built component's tail at its defaults and the test's settings: 250 ms.
constexpr std::size_t kTailFrames = 11025; // 0.25 s at 44.1 kHz

inline std::size_t occurrences(const std::string& text, const std::string& piece) {
    std::size_t n = 0;
    for (auto at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1))
        ++n;
    return n;
}

// What was printed, without the lines that only note a choice made ("qelt-host: note: ...").
inline std::string without_notes(const std::string& text) {
    std::string kept;
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = std::min(text.find('\n', start), text.size() - 1) + 1;
        const std::string line = text.substr(start, end - start);
        if (line.rfind("qelt-host: note: ", 0) != 0) kept += line;
        start = end;
    }
    return kept;
}

inline int lines(const std::string& text) {
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

class QeltHost : public ::testing::Test {
protected:
    TempDir dir;

    std::filesystem::path input(int channels = 2, int format = SF_FORMAT_WAV | SF_FORMAT_FLOAT,
                                const std::string& name = "in.wav", int frames = 44100) {
        const std::filesystem::path file = dir / name;
        write_sound(file, test_signal(channels, frames, 44100), 44100, format);
        return file;
    }
};

} // namespace host_test
