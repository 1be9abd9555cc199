// A unit set up for checking: configured, initialised, fed by an input callback that records
// what the unit asks of it.
#pragma once

#include "../render.hpp"
#include "../unit.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace qelt_host {

using Signal = std::vector<std::vector<float>>; // planar: one vector per channel

// The input callback. Hands out the signal from where the last pull stopped (zeros past its
// end) and records every pull.
struct Source {
    Signal signal;
    std::size_t position = 0;
    unsigned pulls = 0;
    bool sizes_ok = true; // every pull saw mDataByteSize == frames * 4 and data to write
    OSStatus fail_with = noErr;
    AudioUnitRenderActionFlags raise_flags = 0; // set in the flags word on every pull

    static OSStatus pull(void* ref, AudioUnitRenderActionFlags* flags, const AudioTimeStamp* time,
                         UInt32 bus, UInt32 frames, AudioBufferList* data) noexcept;
};

class Rig {
public:
    // Throws CallError when the unit refuses the configuration. `first` runs on the new unit
    // before anything is set on it.
    Rig(AudioComponent component, double sample_rate, UInt32 channels, UInt32 max_frames,
        UInt32 in_channels = 0, const std::function<void(const Unit&)>& first = {});
    // The unit holds the address of `source`.
    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;

    // One render call of `frames` frames whose output lands in `out` (room for it in every
    // channel; may be null). With `null_data` the unit gets buffers without data and must lend
    // its own; what it hands back is copied to `out`. The time stamp follows on from the last
    // call.
    OSStatus render_call(UInt32 frames, float* const* out, AudioUnitRenderActionFlags* flags);

    // Renders all of `input` in calls of `block` frames and returns the output.
    // Throws CallError when a call fails.
    Signal process(const Signal& input, UInt32 block);

    Unit unit;
    Source source;
    UInt32 channels;
    double sample_rate;
    UInt32 max_frames;
    double sample_time = 0.0;
    bool null_data = false;
    bool handed_back_null = false; // a render call left a buffer without data

private:
    BufferList list_;
};

// Deterministic test signals, `channels` x `frames`.
[[nodiscard]] Signal silence(UInt32 channels, std::size_t frames);
[[nodiscard]] Signal noise(UInt32 channels, std::size_t frames, float amplitude,
                           std::uint32_t seed = 1);
[[nodiscard]] Signal constant(UInt32 channels, std::size_t frames, float value);
[[nodiscard]] Signal impulses(UInt32 channels, std::size_t frames, std::size_t spacing);
[[nodiscard]] Signal joined(const Signal& first, const Signal& second);

// The largest |a - b| over both signals; infinity when their shapes differ or a NaN appears.
[[nodiscard]] double max_difference(const Signal& a, const Signal& b);
[[nodiscard]] bool all_finite(const Signal& s);
[[nodiscard]] double peak(const Signal& s);

// A generator of settings drawn across each parameter's range.
class Dice {
public:
    explicit Dice(std::uint32_t seed) : state_(seed) {}
    [[nodiscard]] double uniform(); // [0, 1)
    [[nodiscard]] float value_in(const Parameter& p);

private:
    std::uint64_t state_;
};

// Sets every writable parameter to a random value; returns what it set.
std::vector<float> randomise(const Unit& unit, const std::vector<Parameter>& writable, Dice& dice);

} // namespace qelt_host
