// The effect's signal processing: a peak follower shared by all channels sweeping a
// trapezoidal state-variable band-pass filter, blended with the dry signal. 32-bit float
// throughout; no allocation, lock or system call.
#pragma once

#include <qelt_core/plugin.hpp>

#include <array>
#include <cstddef>

namespace dsp {

// The state is a fixed block: channels beyond this are left untouched.
inline constexpr std::size_t max_channels = 64;

// pi rounded to the nearest 32-bit float: the centre's tangent is tan(fc * pi / fs).
inline constexpr float pi = 3.14159274f;

// The control values of one block, read once at its start. The fields are declared in the
// order the parameters are read.
struct Controls {
    float attack;      // ms
    float release;     // ms
    float sensitivity; // dB
    float min_freq;    // Hz
    float max_freq;    // Hz
    float resonance;
    float direction; // choice index: 0 up, 1 down
    float mix;       // 0 dry .. 1 band-pass alone
};

// What a block derives from its controls and the sample rate; shared by every frame.
struct Coefficients {
    float a_att;    // follower coefficient while the peak rises above env
    float a_rel;    // follower coefficient otherwise
    float gain;     // sensitivity as a linear factor
    float min_freq; // centre at t = 0
    float ratio;    // centre at t = 1 is min_freq * ratio
    float k;        // damping, 1 / resonance
    bool down;      // louder sweeps down
    float f_limit;  // upper bound of the centre frequency
    float mix;
};

[[nodiscard]] Coefficients coefficients(const Controls& controls, float fs) noexcept;

struct State {
    std::array<float, max_channels> ic1{}; // first integrator memory, per channel
    std::array<float, max_channels> ic2{}; // second integrator memory, per channel
    float sample_rate = 48000.0f;          // until the first prepare
    float env = 0.0f;                      // follower level, shared by all channels

    // The fast kernel's copy of the last block's coefficients, so that a block with the same
    // controls and rate as the one before does not derive them again (their exponentials,
    // power and logarithm are much of a short block's cost). A cache, not part of the
    // algorithm's state: reset empties it.
    struct Memo {
        Controls controls{};
        float rate = 0.0f;
        Coefficients coefficients{};
        double log2_ratio = 0.0;
        bool valid = false;
    } memo;

    // Clears the follower and every filter memory and takes a new rate.
    void reset(float rate) noexcept;
};

// The larger and the smaller of two numbers, written as compare-and-select: a NaN operand is
// passed over and the other one taken. `|`, not `||`: no branch, so loops over them vectorise.
template <class T>
[[nodiscard, gnu::always_inline]] constexpr T larger(T a, T b) noexcept {
    return ((a > b) | (b != b)) ? a : b;
}
template <class T>
[[nodiscard, gnu::always_inline]] constexpr T smaller(T a, T b) noexcept {
    return ((a < b) | (b != b)) ? a : b;
}

// The channels a block processes: the slices, at most max_channels of them.
[[nodiscard]] inline std::size_t processed_channels(qelt_core::Slices slices) noexcept {
    return slices.size() < max_channels ? slices.size() : max_channels;
}

// The frames a block processes: slice 0's length. Slices of one call are as long as slice 0;
// should one be shorter, only the frames that every processed slice has count, so that nothing
// is read or written past an end.
[[nodiscard]] inline std::size_t processed_frames(qelt_core::Slices slices) noexcept {
    const std::size_t channels = processed_channels(slices);
    std::size_t frames = channels == 0 ? 0 : slices[0].size();
    for (std::size_t c = 1; c < channels; ++c)
        frames = slices[c].size() < frames ? slices[c].size() : frames;
    return frames;
}

// One frame of the band-pass filter of one channel: the trapezoidal state-variable update of
// the memories, and the output sample, x blended with the unity-gain band-pass k * bp. The
// literal step, as the reference takes it; the kernel takes it multiplied out (kernel::update).
[[nodiscard, gnu::always_inline]] inline float filter_step(float x, float& ic1, float& ic2,
                                                           float a1, float a2, float a3, float k,
                                                           float mix) noexcept {
    const float d = x - ic2;
    const float bp = a1 * ic1 + a2 * d;
    const float lp = a3 * d + (ic2 + a2 * ic1);
    ic1 = 2.0f * bp - ic1;
    ic2 = 2.0f * lp - ic2;
    return x + mix * (k * bp - x);
}

// [render thread] One block in place over the first max_channels slices, then the end-of-block
// flush. Returns the meter value: env limited to 0..1. This is the one entry the effect calls;
// a faster kernel replaces its body, and process_reference stays as the yardstick.
float process(State& state, qelt_core::Slices slices, const Controls& controls) noexcept;

// [render thread] The literal frame-by-frame algorithm.
float process_reference(State& state, qelt_core::Slices slices, const Controls& controls) noexcept;

// [render thread] The end of every block, also of an empty one. env and the memories of the
// first `channels` channels become zero where their magnitude is below 1e-20, so that denormals
// never linger in the recursion, and where they are no longer finite, so that one bad input
// sample cannot silence the effect for good. Returns the meter: env limited to 0..1.
float finish_block(State& state, std::size_t channels) noexcept;

} // namespace dsp
