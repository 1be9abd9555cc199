// The interface an effect implements, its type-erased view inside an adapter, and the records
// that pass between them. Nothing here refers to any host API.
#pragma once

#include "qelt_core/param.hpp"

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace qelt_core {

// Channel rules of a bus.
struct Fixed {
    std::uint32_t count = 0;
};
struct Range {
    std::uint32_t lowest = 0;
    std::uint32_t highest = 0;
};
// As many channels as the input; processed in place.
struct MatchInput {};

using Channels = std::variant<Fixed, Range, MatchInput>;

struct Bus {
    std::string name;
    Channels channels;
};

struct Layout {
    std::vector<Bus> inputs;  // bus 0 first
    std::vector<Bus> outputs; // bus 0 first
};

// What prepare receives.
struct Config {
    std::size_t max_frames = 0; // no later process call gets more frames
    float sample_rate = 48000.0f;
    std::uint32_t channels = 0; // every later process call gets exactly this many slices
};

// What process receives besides the audio; built anew for each block.
struct Transport {
    std::optional<double> sample_time; // position of the block's first frame, in samples
    std::optional<double> tempo;       // beats per minute, only when the host reports > 0
    std::optional<double> beat;        // the block's first frame in beats, when the host says
    float sample_rate = 48000.0f;
    bool playing = false;
};

// One writable channel view per channel, channel 0 first; all the same length (may be 0).
// Processing is in place: the slices hold the input on entry and the output on return.
using Slice = std::span<float>;
using Slices = std::span<const Slice>;

// An effect: default-constructible, with a static layout and a parameter set. latency, tail,
// is_instrument and midi are optional; an effect without them answers 0, 0, false and ignores
// MIDI.
template <class P>
concept Plugin = std::default_initializable<P> &&
    requires(P& p, const P& cp, const Config& config, Slices slices, const Transport& transport) {
    { P::layout() } -> std::convertible_to<Layout>;
    { cp.params() } -> std::convertible_to<ParamSet>;
    p.prepare(config);
    p.process(slices, transport);
};

// The adapter's type-erased view of one plug-in object. The order of the operations is the
// order of the table of virtual operations.
class Inner {
public:
    // [creation thread] a copy of the type's layout; asked once, at creation.
    [[nodiscard]] virtual Layout layout() const = 0;
    // [creation thread] a new handle on the plug-in's parameter set.
    [[nodiscard]] virtual ParamSet params() const = 0;
    // [host thread, never during a render call] clears the processing state.
    virtual void prepare(const Config& config) = 0;
    // [render thread, after prepare] never allocates, locks or waits.
    virtual void process(Slices slices, const Transport& transport) = 0;
    // [any thread; render thread after each block] cheap: asked after every render call.
    [[nodiscard]] virtual std::uint32_t latency() const = 0;
    [[nodiscard]] virtual std::uint32_t tail() const = 0;
    // [creation thread] asked once.
    [[nodiscard]] virtual bool is_instrument() const = 0;
    // [render thread, before process] one MIDI event for the block about to be processed.
    virtual void midi(std::uint8_t status, std::uint8_t data1, std::uint8_t data2,
                      std::uint32_t offset) = 0;
    virtual ~Inner() = default;
};

// The one generic implementation of Inner, forwarding to any type that models Plugin.
template <Plugin P>
class PluginInner final : public Inner {
public:
    PluginInner() = default;

    Layout layout() const override { return P::layout(); }
    ParamSet params() const override { return plugin_.params(); }
    void prepare(const Config& config) override { plugin_.prepare(config); }
    void process(Slices slices, const Transport& transport) override {
        plugin_.process(slices, transport);
    }
    std::uint32_t latency() const override {
        if constexpr (requires(const P& p) { p.latency(); })
            return plugin_.latency();
        else
            return 0;
    }
    std::uint32_t tail() const override {
        if constexpr (requires(const P& p) { p.tail(); })
            return plugin_.tail();
        else
            return 0;
    }
    bool is_instrument() const override {
        if constexpr (requires(const P& p) { p.is_instrument(); })
            return plugin_.is_instrument();
        else
            return false;
    }
    void midi(std::uint8_t status, std::uint8_t data1, std::uint8_t data2,
              std::uint32_t offset) override {
        if constexpr (requires(P & p) { p.midi(status, data1, data2, offset); })
            plugin_.midi(status, data1, data2, offset);
    }

    [[nodiscard]] P& plugin() noexcept { return plugin_; }

private:
    P plugin_;
};

} // namespace qelt_core
