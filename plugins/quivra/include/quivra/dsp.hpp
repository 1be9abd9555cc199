// The tremolo's signal processing: one oscillator, free at the rate or locked to the host's
// beat, sets a gain per frame and channel (each channel at its own phase offset). 32-bit float
// audio, the cycle's clock in 64-bit float; no allocation, lock or system call.
#pragma once

#include "quivra/ramp.hpp"
#include "quivra/wave.hpp"

#include <qelt_core/plugin.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace quivra::dsp {

// The state is a fixed block: channels beyond this are left untouched.
inline constexpr std::size_t max_channels = 64;

// Depth glides to a new setting over this time, and a jump in the level (another shape or
// phase offset, sync switched on, a relocation) is bridged by a fade of the same length. A
// jump of phase is not glided through: that would sweep a square's edge past in a frame.
inline constexpr float ramp_seconds = 0.02f;
// A jump in level smaller than this (-80 dB) is not bridged: it is below hearing, and a host's
// beat positions, rounded differently from block to block, make such jumps all the time.
inline constexpr float bridge_below = 1e-4f;

// The length of one cycle in beats (quarter notes) for each note choice: straight, dotted
// (3/2 as long) and triplet (2/3 as long).
inline constexpr std::array<double, 15> note_beats{
    2.0,   3.0,    4.0 / 3.0, //
    1.0,   1.5,    2.0 / 3.0, //
    0.5,   0.75,   1.0 / 3.0, //
    0.25,  0.375,  1.0 / 6.0, //
    0.125, 0.1875, 1.0 / 12.0,
};

// The control values of one block, read once at its start.
struct Controls {
    float rate;                              // Hz, when free-running
    float depth;                             // percent
    float shape;                             // choice index
    float sync;                              // toggle
    float note;                              // choice index into note_beats
    std::array<float, max_channels> phase{}; // degrees, per channel
};

struct State {
    float sample_rate = 48000.0f; // until the first prepare

    // The cycle's clock: frame i of a block is at anchor + increment * (elapsed + i) cycles.
    // The product is taken from the anchor each time, never summed, so a free-running cycle
    // does not depend on how the audio is cut into blocks.
    double anchor = 0.0;
    double increment = 0.0;          // cycles per frame
    std::uint64_t elapsed = 0;       // frames since the anchor was set
    Shape shape = Shape::Sine;       // of the last block
    float edge = 0.0f;               // the square's edge width in the last block, in cycles
    bool started = false;            // a block has been processed since reset
    std::optional<double> last_beat; // the transport's beat at the last block's start

    Ramp depth;                               // 0..1
    std::array<float, max_channels> offset{}; // phase offset in cycles, as last taken
    std::array<Ramp, max_channels> bridge{};  // level added to fade out a jump

    // The cycle back at its start, ramps at rest; the controls are taken at the next block.
    void reset(float rate) noexcept;
};

// The channels a block processes: the slices, at most max_channels of them.
[[nodiscard]] inline std::size_t processed_channels(qelt_core::Slices slices) noexcept {
    return slices.size() < max_channels ? slices.size() : max_channels;
}

// The frames a block processes: those every processed slice has, so that nothing is read or
// written past an end should one slice be shorter.
[[nodiscard]] inline std::size_t processed_frames(qelt_core::Slices slices) noexcept {
    const std::size_t channels = processed_channels(slices);
    std::size_t frames = channels == 0 ? 0 : slices[0].size();
    for (std::size_t c = 1; c < channels; ++c)
        frames = slices[c].size() < frames ? slices[c].size() : frames;
    return frames;
}

// [render thread] One block in place over the first max_channels slices. With sync on and a
// tempo, the cycle lasts the note's beats; while the transport plays (or, from a host that does
// not say, while its beat moves) and gives its beat, the phase is the beat position over the
// cycle's beats, taken afresh each block, so it stays on the beat across tempo changes and
// relocations. Otherwise the cycle runs on from where it was, at the rate (or at the tempo's
// speed while a synced transport stands still).
void process(State& state, qelt_core::Slices slices, const Controls& controls,
             const qelt_core::Transport& transport) noexcept;

} // namespace quivra::dsp
