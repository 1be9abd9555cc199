// Rendering through a unit block by block, pulling the input through the input callback as a
// host does.
#pragma once

#include "audio_file.hpp"
#include "unit.hpp"

#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

namespace qelt_host {

// The input callback's side: hands the unit the current block of each source channel.
struct Feed {
    std::vector<const float*> source;

    // Installs this feed as the unit's input callback.
    void attach(const Unit& unit);
    // An AURenderCallback; `ref` is the Feed.
    static OSStatus pull(void* ref, AudioUnitRenderActionFlags* flags, const AudioTimeStamp* time,
                         UInt32 bus, UInt32 frames, AudioBufferList* data) noexcept;
};

// A buffer list over caller-owned channel memory.
class BufferList {
public:
    explicit BufferList(std::size_t channels);
    // Points every buffer at `channel[c] + offset` (null pointers stay null).
    void point(const std::vector<float*>& channel, std::size_t offset, UInt32 frames);
    [[nodiscard]] AudioBufferList* get() noexcept;
    [[nodiscard]] AudioBuffer& operator[](std::size_t c) noexcept;

private:
    std::vector<std::byte> storage_;
};

// Peak, RMS and the samples past full scale over everything added so far, channels together.
class Levels {
public:
    void add(const float* const* channels, std::size_t count, std::size_t frames) noexcept;
    [[nodiscard]] double peak() const noexcept { return peak_; }
    [[nodiscard]] double rms() const noexcept;
    // Samples whose magnitude is over 1: what an integer encoding clips.
    [[nodiscard]] std::size_t over_full_scale() const noexcept { return over_; }

private:
    double peak_ = 0.0, sum_ = 0.0;
    std::size_t samples_ = 0, over_ = 0;
};

// Multiplies every sample by `gain`.
void apply_gain(float* const* channels, std::size_t count, std::size_t frames, float gain) noexcept;

// The lowest and highest reading of a meter over the block ends.
struct MeterRange {
    Parameter meter;
    float low = 0.0f, high = 0.0f;
    bool seen = false;
    void add(float level) noexcept;
};

struct RenderOptions {
    UInt32 block = 512;
    bool bypass = false;
    // Beats per minute: the host callbacks then tell the unit a transport playing from the first
    // frame at this tempo, in 4/4.
    std::optional<double> tempo;
    bool tail = false; // render_audio: silence follows the input for the unit's tail time
};

// What the host callbacks answer: the position of the block being rendered.
struct HostTime {
    double sample_rate = 48000.0;
    double tempo = 120.0;
    Float64 sample_time = 0.0;
    bool started = false; // a block has been rendered: the transport has not just changed

    [[nodiscard]] double beat() const noexcept { return sample_time / sample_rate * tempo / 60.0; }
    static OSStatus beat_and_tempo(void* self, Float64* beat, Float64* tempo) noexcept;
    static OSStatus musical_time(void* self, UInt32* to_next_beat, Float32* numerator,
                                 UInt32* denominator, Float64* downbeat) noexcept;
    static OSStatus transport(void* self, Boolean* playing, Boolean* changed, Float64* sample,
                              Boolean* cycling, Float64* cycle_start, Float64* cycle_end) noexcept;
    static OSStatus transport2(void* self, Boolean* playing, Boolean* recording, Boolean* changed,
                               Float64* sample, Boolean* cycling, Float64* cycle_start,
                               Float64* cycle_end) noexcept;
};

// A configured, initialised unit rendering one block at a time. The first read-only meter,
// if there is one, is read after every block.
class Renderer {
public:
    // Throws CallError for a refused configuration.
    Renderer(const Unit& unit, double sample_rate, UInt32 channels, const RenderOptions& options);
    Renderer(const Renderer&) = delete; // the unit holds its address through the callbacks
    Renderer& operator=(const Renderer&) = delete;

    // `in` and `out` hold one pointer per channel and room for `frames` (at most the block);
    // they may be the same memory. Throws CallError for a failed render call.
    void render(const float* const* in, float* const* out, UInt32 frames);

    // What the unit reports once configured.
    [[nodiscard]] double tail_seconds() const;
    [[nodiscard]] const std::optional<MeterRange>& meter() const noexcept { return meter_; }
    [[nodiscard]] float last_meter() const noexcept { return last_meter_; }
    [[nodiscard]] UInt32 block() const noexcept { return block_; }

private:
    const Unit& unit_;
    UInt32 channels_, block_;
    Feed feed_;
    BufferList list_;
    std::vector<float*> out_;
    AudioTimeStamp time_{};
    std::optional<HostTime> host_time_;
    std::optional<MeterRange> meter_;
    float last_meter_ = 0.0f;
};

struct RenderResult {
    Audio output;
    std::optional<MeterRange> meter;
};

// Renders all of `input` in memory, and the tail after it when asked, calling
// `after_block(start, frames, meter level)` after each block. For the short signals of the demo.
[[nodiscard]] RenderResult
render_audio(const Unit& unit, const Audio& input, const RenderOptions& options,
             const std::function<void(std::size_t, UInt32, float)>& after_block = {});

} // namespace qelt_host
