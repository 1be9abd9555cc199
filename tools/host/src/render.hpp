// Rendering a whole signal through a unit, block by block, pulling it through the input
// callback as a host does.
#pragma once

#include "audio_file.hpp"
#include "unit.hpp"

#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

namespace qelt_host {

// The input callback's side: hands the unit `frames` samples of each source channel from
// `position` on. The host moves `position` between render calls.
struct Feed {
    std::vector<const float*> source;
    std::size_t position = 0;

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

struct Levels {
    double peak = 0.0;
    double rms = 0.0;
};
[[nodiscard]] Levels measure(const Audio& audio);

struct RenderOptions {
    UInt32 block = 512;
    bool bypass = false;
    // After each block, with the first frame of the block and its length.
    std::function<void(std::size_t start, UInt32 frames)> after_block;
};

struct RenderResult {
    Audio output;
    double wall_seconds = 0.0;
    std::optional<Parameter> meter;           // the first read-only meter, if any
    float meter_min = 0.0f, meter_max = 0.0f; // over the block ends
};

// Configures the unit for the input (rate, channels, block) and renders it whole. Throws
// CallError for a refused configuration or a failed render call.
[[nodiscard]] RenderResult render_audio(const Unit& unit, const Audio& input,
                                        const RenderOptions& options);

} // namespace qelt_host
