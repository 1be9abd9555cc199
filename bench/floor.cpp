#include "floor.hpp"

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
        env = peak + (env - peak) * (peak > env ? co_.a_att : co_.a_rel);
        const float u = std::clamp(co_.gain * env, 0.0f, 1.0f);
        const float t = co_.down ? 1.0f - u : u;
        const float fc = std::min(co_.min_freq * std::pow(co_.ratio, t), co_.f_limit);
        const float g = std::tan(fc * 3.14159274f / rate);
        a1_[i] = 1.0f / (g * (co_.k + g) + 1.0f);
        a2_[i] = g * a1_[i];
        a3_[i] = g * a2_[i];
    }
}

void Floor::process(qelt_core::Slices slices, std::size_t position) noexcept {
    const std::size_t channels = std::min(slices.size(), dsp::max_channels);
    const std::size_t frames = channels == 0 ? 0 : slices[0].size();
    float env = state_.env;
    for (std::size_t i = 0; i < frames; ++i) {
        float peak = 0.0f;
        for (std::size_t c = 0; c < channels; ++c)
            peak = std::fmax(peak, std::fabs(slices[c][i]));
        env = peak + (env - peak) * (peak > env ? co_.a_att : co_.a_rel);
    }
    state_.env = env;
    for (std::size_t c = 0; c < channels; ++c) {
        float ic1 = state_.ic1[c];
        float ic2 = state_.ic2[c];
        float* x = slices[c].data();
        const float* a1 = a1_.data() + position;
        const float* a2 = a2_.data() + position;
        const float* a3 = a3_.data() + position;
        for (std::size_t i = 0; i < frames; ++i) {
            const float d = x[i] - ic2;
            const float bp = a1[i] * ic1 + a2[i] * d;
            const float lp = a3[i] * d + (ic2 + a2[i] * ic1);
            ic1 = 2.0f * bp - ic1;
            ic2 = 2.0f * lp - ic2;
            x[i] = x[i] + co_.mix * (co_.k * bp - x[i]);
        }
        state_.ic1[c] = ic1;
        state_.ic2[c] = ic2;
    }
    dsp::finish_block(state_, channels);
}

} // namespace bench
