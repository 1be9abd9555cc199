// What the tests hear: the gain the effect applies, frame by frame, read off a constant input
// of 1, and the tremolo as written down, in double, for the gains to be held against.
#pragma once

#include "quivra/quivra.hpp"

#include <qelt_core/plugin.hpp>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <functional>
#include <numbers>
#include <vector>

namespace quivra_test {

using Gains = std::vector<std::vector<float>>; // per channel

// A float as the double it is, for measurements in double.
[[nodiscard]] constexpr double wide(float x) noexcept {
    return static_cast<double>(x);
}

// The transport of a block starting at `frame`; the default gives none at all.
using TransportAt = std::function<qelt_core::Transport(std::size_t frame)>;

// A host at a steady tempo, playing from `beat0` at frame 0.
inline TransportAt steady(double tempo, double beat0 = 0.0, double fs = 48000.0) {
    return [=](std::size_t frame) {
        qelt_core::Transport t;
        t.sample_time = static_cast<double>(frame);
        t.tempo = tempo;
        t.beat = beat0 + static_cast<double>(frame) / fs * tempo / 60.0;
        t.sample_rate = static_cast<float>(fs);
        t.playing = true;
        return t;
    };
}

// Renders `frames` of a constant 1 on `channels` channels, `block` frames per process call;
// `before_block` may change parameters before the block that starts at a frame.
template <class BeforeBlock>
Gains render_gains(Quivra& effect, std::size_t channels, std::size_t frames, std::size_t block,
                   const TransportAt& transport_at, BeforeBlock&& before_block) {
    Gains gains(channels, std::vector<float>(frames, 1.0f));
    std::vector<qelt_core::Slice> slices(channels);
    for (std::size_t start = 0; start < frames; start += block) {
        const std::size_t n = std::min(block, frames - start);
        before_block(start);
        for (std::size_t c = 0; c < channels; ++c)
            slices[c] = qelt_core::Slice(gains[c].data() + start, n);
        effect.process(slices, transport_at ? transport_at(start) : qelt_core::Transport{});
    }
    return gains;
}

inline Gains render_gains(Quivra& effect, std::size_t channels, std::size_t frames,
                          std::size_t block, const TransportAt& transport_at = {}) {
    return render_gains(effect, channels, frames, block, transport_at, [](std::size_t) {});
}

// Each shape's level at a phase in cycles, as the effect describes it: the sine and triangle
// peak on the beat, the square is high for the first half of the cycle, its edges half cosines
// `edge` cycles wide.
inline double model_level(int shape, double phase, double edge) {
    const double p = phase - std::floor(phase);
    constexpr double pi = std::numbers::pi;
    switch (shape) {
    case 0:
        return 0.5 + 0.5 * std::cos(2.0 * pi * p);
    case 1:
        return p < 0.5 ? 1.0 - 2.0 * p : 2.0 * p - 1.0;
    default: {
        const double half = edge / 2.0;
        const double rising = p > 0.5 ? p - 1.0 : p;
        if (std::abs(rising) < half) return 0.5 + 0.5 * std::sin(pi / 2.0 * rising / half);
        if (std::abs(p - 0.5) < half) return 0.5 - 0.5 * std::sin(pi / 2.0 * (p - 0.5) / half);
        return p < 0.5 ? 1.0 : 0.0;
    }
    }
}

inline double model_gain(double depth_percent, int shape, double phase, double edge) {
    return 1.0 - depth_percent / 100.0 * (1.0 - model_level(shape, phase, edge));
}

// The largest change of gain from one frame to the next, and where.
struct Step {
    double size = 0.0;
    std::size_t frame = 0;
};
inline Step largest_step(const std::vector<float>& gains, std::size_t from = 1) {
    Step step;
    for (std::size_t i = std::max<std::size_t>(from, 1); i < gains.size(); ++i) {
        const double d = std::abs(wide(gains[i]) - wide(gains[i - 1]));
        if (d > step.size) step = {d, i};
    }
    return step;
}

} // namespace quivra_test
