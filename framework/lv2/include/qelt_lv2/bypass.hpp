// The bypass switch's crossfade: the output moves in a straight line between the processed
// signal and the input over a fixed time, so switching never steps. Fully bypassed, the output
// is the input exactly and the plug-in need not run.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace qelt_lv2 {

class Bypass {
public:
    // Long enough that a full-scale difference between the two sides moves the output by less
    // than a 100 Hz sine's own slope at every step; short enough to feel immediate.
    static constexpr double ramp_seconds = 0.01;

    // [host thread] The ramp length at this rate; the next switch is taken at once.
    void prepare(float sample_rate) noexcept {
        const double frames = std::round(ramp_seconds * static_cast<double>(sample_rate));
        ramp_ = static_cast<std::uint32_t>(std::clamp(frames, 1.0, 1.0e6));
        inverse_ = 1.0f / static_cast<float>(ramp_);
        snap_ = true;
        position_ = enabled_ ? ramp_ : 0;
    }

    // [audio thread] The switch as the host's port holds it, once per run: 1 processes, 0
    // bypasses; NaN is the default, processing. The first switch after prepare takes effect at
    // once: there is no earlier output to join.
    void set(float port) noexcept {
        enabled_ = !(port < 0.5f);
        if (snap_) position_ = enabled_ ? ramp_ : 0;
        snap_ = false;
    }

    [[nodiscard]] bool bypassed() const noexcept { return !enabled_ && position_ == 0; }
    [[nodiscard]] bool processing() const noexcept { return enabled_ && position_ == ramp_; }

    // [audio thread] One channel's next frames along the ramp: wet holds the processed signal
    // and gets the output; dry is the input. Every channel of a piece is mixed from the same
    // point; advance moves past the piece afterwards.
    void mix(const float* dry, float* wet, std::uint32_t frames) const noexcept {
        for (std::uint32_t n = 0; n < frames; ++n) {
            const std::uint32_t at = after(n + 1);
            if (at == 0)
                wet[n] = dry[n];
            else if (at < ramp_)
                wet[n] = dry[n] + static_cast<float>(at) * inverse_ * (wet[n] - dry[n]);
        }
    }
    void advance(std::uint32_t frames) noexcept { position_ = after(frames); }

private:
    // The ramp's position (0 dry .. ramp_ wet) that many frames on.
    [[nodiscard]] std::uint32_t after(std::uint32_t frames) const noexcept {
        if (enabled_) return position_ + std::min(ramp_ - position_, frames);
        return position_ - std::min(position_, frames);
    }

    std::uint32_t ramp_ = 480;
    float inverse_ = 1.0f / 480.0f;
    std::uint32_t position_ = 480; // 0 dry .. ramp_ wet
    bool enabled_ = true;
    bool snap_ = true;
};

} // namespace qelt_lv2
