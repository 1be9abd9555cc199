#include "gloamer/dsp.hpp"

#include <cmath>

namespace dsp {

namespace {

// Floors that keep every coefficient finite for any value a caller could store: a 0.05 ms
// attack and a 0.5 ms release are faster than any setting, and resonance 0.1 bounds k at 10.
constexpr float attack_floor_ms = 0.05f;
constexpr float release_floor_ms = 0.5f;
constexpr float resonance_floor = 0.1f;
// The sweep spans at least 1 % above min_freq, also when max_freq is set below it.
constexpr float min_span = 1.01f;
// 0.45 fs keeps the centre, and with it tan(pi fc / fs), well below Nyquist.
constexpr float limit_fraction = 0.45f;
// Memories below this are flushed after a block: far under audibility, far above denormals.
constexpr float flush_below = 1e-20f;

// Follower coefficient for a time constant of `ms`: the level covers 1 - 1/e of a step in it.
float time_coefficient(float ms, float fs) noexcept {
    return std::exp(-1.0f / (fs * (ms * 0.001f)));
}

float flushed(float memory) noexcept {
    if (!std::isfinite(memory)) return 0.0f;
    return std::fabs(memory) < flush_below ? 0.0f : memory;
}

} // namespace

void State::reset(float rate) noexcept {
    ic1.fill(0.0f);
    ic2.fill(0.0f);
    env = 0.0f;
    sample_rate = rate;
    memo = {};
}

Coefficients coefficients(const Controls& controls, float fs) noexcept {
    Coefficients co{};
    co.a_att = time_coefficient(larger(controls.attack, attack_floor_ms), fs);
    co.a_rel = time_coefficient(larger(controls.release, release_floor_ms), fs);
    co.gain = std::pow(10.0f, controls.sensitivity / 20.0f);
    co.min_freq = controls.min_freq;
    co.ratio = larger(controls.max_freq, controls.min_freq * min_span) / controls.min_freq;
    co.k = 1.0f / larger(controls.resonance, resonance_floor);
    // The choice index truncated to an unsigned integer equals 1; written as a range so that
    // no value, however it got here, makes the conversion undefined.
    co.down = controls.direction >= 1.0f && controls.direction < 2.0f;
    co.f_limit = fs * limit_fraction;
    co.mix = controls.mix;
    return co;
}

// The block algorithm as written down, one frame after the other: the yardstick every faster
// path is held to.
float process_reference(State& state, qelt_core::Slices slices, const Controls& controls) noexcept {
    const std::size_t channels = processed_channels(slices);
    const std::size_t frames = processed_frames(slices);
    const float fs = state.sample_rate;
    const Coefficients co = coefficients(controls, fs);
    float env = state.env;

    for (std::size_t i = 0; i < frames; ++i) {
        // One detector for all channels, on the input before filtering.
        float peak = 0.0f;
        for (std::size_t c = 0; c < channels; ++c)
            peak = larger(peak, std::fabs(slices[c][i]));
        const float coefficient = peak > env ? co.a_att : co.a_rel;
        env = peak + (env - peak) * coefficient;

        const float u = smaller(larger(co.gain * env, 0.0f), 1.0f);
        const float t = co.down ? 1.0f - u : u;
        const float fc = smaller(co.min_freq * std::pow(co.ratio, t), co.f_limit);
        const float g = std::tan(fc * pi / fs);
        const float a1 = 1.0f / (g * (co.k + g) + 1.0f);
        const float a2 = g * a1;
        const float a3 = g * a2;

        for (std::size_t c = 0; c < channels; ++c) {
            float& sample = slices[c][i];
            sample = filter_step(sample, state.ic1[c], state.ic2[c], a1, a2, a3, co.k, co.mix);
        }
    }
    state.env = env;
    return finish_block(state, channels);
}

float finish_block(State& state, std::size_t channels) noexcept {
    state.env = flushed(state.env);
    for (std::size_t c = 0; c < channels && c < max_channels; ++c) {
        state.ic1[c] = flushed(state.ic1[c]);
        state.ic2[c] = flushed(state.ic2[c]);
    }
    // The follower's own level, before the sensitivity gain.
    return smaller(larger(state.env, 0.0f), 1.0f);
}

} // namespace dsp
