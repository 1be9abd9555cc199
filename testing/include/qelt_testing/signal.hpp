// Test and benchmark signals, block-wise rendering through a plug-in's process, and the
// measurement of a response against the analytic band-pass. Measurements are in double;
// nothing here shares code with the effect.
#pragma once

#include <qelt_core/plugin.hpp>

#include <algorithm>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace qelt_testing {

using Channels = std::vector<std::vector<float>>;

[[nodiscard]] std::vector<float> sine(double freq, double fs, double amplitude, std::size_t frames);

// Uniform noise in [-2, 2), every channel its own.
[[nodiscard]] Channels noise(std::size_t channels, std::size_t frames, std::uint32_t seed);

// Noise bursts that decay, at levels up to 1.5, with silent gaps long enough for the memories
// to be flushed; every channel has its own noise.
[[nodiscard]] Channels bursts(std::size_t channels, std::size_t frames, std::uint32_t seed);

// A riff of plucked, decaying notes at varied levels, with rests, so that the follower rises,
// falls and flushes the way it does under a player: `channels` planar signals of `frames`
// samples at `rate`. Every channel hears the same note onsets and levels (one instrument,
// several microphones) but has its own string noise and tuning spread. Deterministic for a
// given seed on every platform.
[[nodiscard]] Channels plucked_notes(std::size_t channels, std::size_t frames, float rate,
                                     std::uint32_t seed = 1);

// Runs the plug-in in place over whole channel signals, `block` frames per process call;
// `after_block` is handed the plug-in after every call, to read its meters, say.
template <class P, class AfterBlock>
void render(P& plugin, Channels& channels, std::size_t block, AfterBlock&& after_block) {
    const std::size_t frames = channels.empty() ? 0 : channels[0].size();
    std::vector<qelt_core::Slice> slices(channels.size());
    for (std::size_t start = 0; start < frames; start += block) {
        const std::size_t n = std::min(block, frames - start);
        for (std::size_t c = 0; c < channels.size(); ++c)
            slices[c] = qelt_core::Slice(channels[c].data() + start, n);
        plugin.process(slices, qelt_core::Transport{});
        after_block(std::as_const(plugin));
    }
}

template <class P>
void render(P& plugin, Channels& channels, std::size_t block = 256) {
    render(plugin, channels, block, [](const P&) {});
}

// The complex gain of `y` relative to the input amplitude * sin(w n), by a least-squares fit of
// y = a sin(w n) + b cos(w n) over [from, y.size()): exact for a pure tone of any period.
[[nodiscard]] std::complex<double> measured_response(const std::vector<float>& y, double freq,
                                                     double fs, double amplitude, std::size_t from);

// k s / (s^2 + k s + 1) under the bilinear transform pre-warped at fc, blended with the dry
// signal: (1 - mix) + mix H.
[[nodiscard]] std::complex<double> analytic_response(double freq, double fc, double fs, double k,
                                                     double mix);

[[nodiscard]] double db(double magnitude);

} // namespace qelt_testing
