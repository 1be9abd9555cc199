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

// Peak and RMS over everything added so far, channels together.
class Levels {
public:
    void add(const float* const* channels, std::size_t count, std::size_t frames) noexcept;
    [[nodiscard]] double peak() const noexcept { return peak_; }
    [[nodiscard]] double rms() const noexcept;

private:
    double peak_ = 0.0, sum_ = 0.0;
    std::size_t samples_ = 0;
};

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
    bool tail = false; // render_audio: silence follows the input for the unit's tail time
};

// A configured, initialised unit rendering one block at a time. The first read-only meter,
// if there is one, is read after every block.
class Renderer {
public:
    // Throws CallError for a refused configuration.
    Renderer(const Unit& unit, double sample_rate, UInt32 channels, const RenderOptions& options);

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
