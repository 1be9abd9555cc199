/*
 * Tabulates the filter's a1, a2 and a3 for each frame of a drive signal, then filters blocks with
 * them while the envelope follower still runs. The follower's levels are not read here, so its
 * cost stays but the coefficients come from the tables.
 */
#include "floor.hpp"

#include "gloamer/kernel.hpp"

#include <algorithm>
#include <cmath>

namespace bench {

Floor::Floor(const std::vector<float>& drive, float rate, const dsp::Controls& controls)
    : co_(dsp::coefficients(controls, rate)), a1_(drive.size()), a2_(drive.size()),
      a3_(drive.size()) {
    state_.reset(rate);
    float env = 0.0f;
    for (std::size_t i = 0; i < drive.size(); ++i) {
        const float peak = std::fabs(drive[i]);
        // One-pole step towards the peak: from env 0 to peak 1 with a_att 0.9 gives 0.1.
        env = peak + (env - peak) * (peak > env ? co_.a_att : co_.a_rel);
        const float u = std::clamp(co_.gain * env, 0.0f, 1.0f);
        const float t = co_.down ? 1.0f - u : u;
        // The sweep is geometric: min_freq 100, ratio 16 and t 0.5 give 400, unless f_limit is
        // lower.
        const float fc = std::min(co_.min_freq * std::pow(co_.ratio, t), co_.f_limit);
        const float g = std::tan(fc * 3.14159274f / rate);
        a1_[i] = 1.0f / (g * (co_.k + g) + 1.0f);
        a2_[i] = g * a1_[i];
        a3_[i] = g * a2_[i];
    }
}

// Position plus the block's frames must stay within the drive's length, as they index the tables.
void Floor::process(qelt_core::Slices slices, std::size_t position) noexcept {
    using dsp::kernel::chunk;
    const std::size_t channels = std::min(slices.size(), dsp::max_channels);
    const std::size_t frames = channels == 0 ? 0 : slices[0].size();
    alignas(64) float peak[chunk];
    alignas(64) float level[chunk];
    dsp::kernel::Follower next{
        .peak = peak, .level = level, .env = state_.env, .a_att = co_.a_att, .a_rel = co_.a_rel};
    if (frames > 0) {
        next.n = std::min(chunk, frames);
        dsp::kernel::peaks(slices, channels, 0, next.n, peak);
        dsp::kernel::follow(next);
    }
    for (std::size_t from = 0; from < frames; from += chunk) {
        const std::size_t n = std::min(chunk, frames - from);
        const std::size_t after = from + chunk;
        // The follower runs one chunk ahead of the filter: with chunk + 10 frames, next.n is 10,
        // then 0.
        next.n = after < frames ? std::min(chunk, frames - after) : 0;
        if (next.n > 0) dsp::kernel::peaks(slices, channels, after, next.n, peak);
        const std::size_t at = position + from;
        dsp::kernel::filter(state_, slices, channels, from, n, a1_.data() + at, a2_.data() + at,
                            a3_.data() + at, co_.k, co_.mix, next);
    }
    state_.env = next.env;
    dsp::finish_block(state_, channels);
}

} // namespace bench
