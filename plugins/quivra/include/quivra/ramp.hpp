// A value that moves to its target in a straight line over a fixed number of frames. Each
// frame's value is computed from the ramp's start and its frame count, never accumulated, so a
// signal is the same bit for bit however it is cut into blocks.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quivra::dsp {

class Ramp {
public:
    // [render thread] Frames a ramp takes; at least 1.
    void set_length(std::uint32_t frames) noexcept {
        length_ = frames > 0 ? frames : 1;
        inverse_ = 1.0f / static_cast<float>(length_);
    }

    // Stands at `value` at once, with no ramp.
    void jump(float value) noexcept {
        start_ = target_ = value;
        done_ = length_;
    }

    // From `from` towards `target`, whatever the ramp was doing.
    void restart(float from, float target) noexcept {
        start_ = from;
        target_ = target;
        done_ = 0;
    }

    // From wherever the ramp stands now, towards `target`; a target it already has keeps the
    // ramp going as it was.
    void move_to(float target) noexcept {
        if (target == target_) return;
        start_ = current();
        target_ = target;
        done_ = 0;
    }

    // The value of the `frame`th frame from here (0: the next frame).
    [[nodiscard]] float at(std::size_t frame) const noexcept {
        const std::size_t k = done_ + frame + 1; // frames of the ramp behind that frame
        if (k >= length_) return target_;
        return start_ + (target_ - start_) * (static_cast<float>(k) * inverse_);
    }

    // The value of the last frame taken.
    [[nodiscard]] float current() const noexcept {
        if (done_ >= length_) return target_;
        return start_ + (target_ - start_) * (static_cast<float>(done_) * inverse_);
    }

    [[nodiscard]] float target() const noexcept { return target_; }
    [[nodiscard]] bool moving() const noexcept { return done_ < length_; }

    // Two ramps that give the same value at every frame from here.
    [[nodiscard]] bool operator==(const Ramp&) const noexcept = default;

    // The block's `frames` have been taken.
    void advance(std::size_t frames) noexcept {
        done_ = frames < length_ - done_ ? done_ + static_cast<std::uint32_t>(frames) : length_;
        // At rest, every ramp at the same value is the same ramp.
        if (done_ == length_) start_ = target_;
    }

private:
    float start_ = 0.0f;
    float target_ = 0.0f;
    float inverse_ = 1.0f;
    std::uint32_t length_ = 1;
    std::uint32_t done_ = 1; // frames taken since the ramp started, up to length_
};

} // namespace quivra::dsp
