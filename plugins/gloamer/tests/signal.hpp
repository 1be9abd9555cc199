// Test signals, block-wise rendering, and the measurement of a response against the analytic
// band-pass. Measurements are in double; nothing here shares code with the effect.
#pragma once

#include "gloamer/gloamer.hpp"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <numbers>
#include <vector>

namespace test_signal {

using Channels = std::vector<std::vector<float>>;

inline std::vector<float> sine(double freq, double fs, double amplitude, std::size_t frames) {
    std::vector<float> out(frames);
    const double w = 2.0 * std::numbers::pi * freq / fs;
    for (std::size_t n = 0; n < frames; ++n)
        out[n] = static_cast<float>(amplitude * std::sin(w * static_cast<double>(n)));
    return out;
}

// Runs the effect in place over whole channel signals, `block` frames per process call.
inline void render(Gloamer& effect, Channels& channels, std::size_t block = 256) {
    const std::size_t frames = channels.empty() ? 0 : channels[0].size();
    std::vector<qelt_core::Slice> slices(channels.size());
    for (std::size_t start = 0; start < frames; start += block) {
        const std::size_t n = std::min(block, frames - start);
        for (std::size_t c = 0; c < channels.size(); ++c)
            slices[c] = qelt_core::Slice(channels[c].data() + start, n);
        effect.process(slices, qelt_core::Transport{});
    }
}

// The complex gain of `y` relative to the input amplitude * sin(w n), by a least-squares fit of
// y = a sin(w n) + b cos(w n) over [from, y.size()): exact for a pure tone of any period.
inline std::complex<double> measured_response(const std::vector<float>& y, double freq, double fs,
                                              double amplitude, std::size_t from) {
    const double w = 2.0 * std::numbers::pi * freq / fs;
    double ss = 0, sc = 0, cc = 0, ys = 0, yc = 0;
    for (std::size_t n = from; n < y.size(); ++n) {
        const double s = std::sin(w * static_cast<double>(n));
        const double c = std::cos(w * static_cast<double>(n));
        ss += s * s;
        sc += s * c;
        cc += c * c;
        ys += static_cast<double>(y[n]) * s;
        yc += static_cast<double>(y[n]) * c;
    }
    const double det = ss * cc - sc * sc;
    const double a = (ys * cc - yc * sc) / det;
    const double b = (yc * ss - ys * sc) / det;
    // y = A|H| sin(w n + phi) = A|H| (cos phi sin + sin phi cos)
    return {a / amplitude, b / amplitude};
}

// k s / (s^2 + k s + 1) under the bilinear transform pre-warped at fc, blended with the dry
// signal: (1 - mix) + mix H.
inline std::complex<double> analytic_response(double freq, double fc, double fs, double k,
                                              double mix) {
    const double omega =
        std::tan(std::numbers::pi * freq / fs) / std::tan(std::numbers::pi * fc / fs);
    const std::complex<double> s{0.0, omega};
    const std::complex<double> h = k * s / (s * s + k * s + 1.0);
    return (1.0 - mix) + mix * h;
}

inline double db(double magnitude) {
    return 20.0 * std::log10(magnitude);
}

} // namespace test_signal
