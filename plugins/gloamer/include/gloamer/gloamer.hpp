// The envelope-controlled band-pass effect: its parameter table, its bus layout and its answers
// to the Plugin interface. Knows nothing of any host API.
#pragma once

#include "gloamer/dsp.hpp"
#include "gloamer/identity.hpp"

#include <qelt_core/param.hpp>
#include <qelt_core/plugin.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

class Gloamer {
public:
    static constexpr qelt_core::Identity identity = gloamer_identity::identity;
    static constexpr auto presets = gloamer_identity::presets;

    // Rows of `table`; the processing addresses each parameter by its row.
    enum Index : std::size_t {
        sensitivity,
        attack,
        release,
        min_freq,
        max_freq,
        resonance,
        direction,
        mix,
        env,
    };

    static constexpr std::array<std::string_view, 2> direction_choices{"Up", "Down"};

    // The ids must never change: hosts and saved states key on them. The rows never move
    // either: parameter ids are built from the row number.
    static constexpr std::array<qelt_core::ParamInfo, 9> table{{
        {.id = "sensitivity",
         .name = "Sensitivity",
         .description = "How strongly the input level opens the filter.",
         .unit = "dB",
         .group = "Envelope",
         .min = 0.0f,
         .max = 24.0f,
         .default_value = 12.0f},
        {.id = "attack",
         .name = "Attack",
         .description = "How fast the envelope follower rises with the input.",
         .unit = "ms",
         .group = "Envelope",
         .min = 0.1f,
         .max = 200.0f,
         .default_value = 5.0f,
         .curve = qelt_core::Curve::Log},
        {.id = "release",
         .name = "Release",
         .description = "How fast the envelope follower falls after the input drops.",
         .unit = "ms",
         .group = "Envelope",
         .min = 1.0f,
         .max = 2000.0f,
         .default_value = 150.0f,
         .curve = qelt_core::Curve::Log},
        {.id = "min_freq",
         .name = "Min Freq",
         .description = "Filter frequency when the envelope is at zero.",
         .unit = "Hz",
         .group = "Filter",
         .min = 100.0f,
         .max = 2000.0f,
         .default_value = 300.0f,
         .curve = qelt_core::Curve::Log},
        {.id = "max_freq",
         .name = "Max Freq",
         .description = "Filter frequency when the envelope is at full scale.",
         .unit = "Hz",
         .group = "Filter",
         .min = 500.0f,
         .max = 8000.0f,
         .default_value = 2500.0f,
         .curve = qelt_core::Curve::Log},
        {.id = "resonance",
         .name = "Resonance",
         .description = "Peak sharpness of the band-pass filter.",
         .unit = "",
         .group = "Filter",
         .min = 0.5f,
         .max = 12.0f,
         .default_value = 4.0f},
        {.id = "direction",
         .name = "Direction",
         .description = "Whether louder playing sweeps the filter up or down.",
         .unit = "",
         .group = "Filter",
         .choices = direction_choices,
         .min = 0.0f,
         .max = 1.0f,
         .default_value = 0.0f,
         .kind = qelt_core::ParamKind::Choice},
        {.id = "mix",
         .name = "Mix",
         .description = "Blend between the dry input and the wah.",
         .unit = "",
         .group = "Output",
         .min = 0.0f,
         .max = 1.0f,
         .default_value = 1.0f},
        {.id = "env",
         .name = "Envelope",
         .description = "The envelope follower's current level.",
         .unit = "",
         .group = "Output",
         .min = 0.0f,
         .max = 1.0f,
         .default_value = 0.0f,
         .kind = qelt_core::ParamKind::Meter},
    }};

    // [any thread] The controls the processing reads, each from its row: `value(index)` gives
    // a row's value. The one mapping from rows to controls, for the live parameters and for
    // every other set. A braced list is evaluated left to right: rows are read in this order.
    template <class Value>
    [[nodiscard]] static constexpr dsp::Controls controls_of(Value&& value) {
        return {.attack = value(attack),
                .release = value(release),
                .sensitivity = value(sensitivity),
                .min_freq = value(min_freq),
                .max_freq = value(max_freq),
                .resonance = value(resonance),
                .direction = value(direction),
                .mix = value(mix)};
    }

    // [creation thread] Parameters at their defaults, state cleared, 48000 Hz until prepare.
    // Throws qelt_core::TableError if the table above is malformed (it is not).
    Gloamer();

    // [any thread] One input bus "Main" of 1 to 64 channels, processed in place.
    [[nodiscard]] static qelt_core::Layout layout();

    // [any thread] The set the adapter shares; its handle lives as long as the effect.
    [[nodiscard]] const qelt_core::ParamSet& params() const noexcept { return params_; }

    // [host thread, never during process] Clears the follower and the filter memories and takes
    // the sample rate; max_frames and channels are not needed. Parameter values stay.
    void prepare(const qelt_core::Config& config) noexcept;

    // [render thread, after prepare] One block in place; reads the controls once and writes the
    // meter once. The Transport is not used.
    void process(qelt_core::Slices slices, const qelt_core::Transport& transport) noexcept;

    // [any thread] cheap: the adapter asks after every block.
    [[nodiscard]] std::uint32_t latency() const noexcept { return 0; }
    // A quarter of a second of frames at the current rate, truncated.
    [[nodiscard]] std::uint32_t tail() const noexcept;

    [[nodiscard]] bool is_instrument() const noexcept { return false; }
    // [render thread] An effect takes no MIDI: every event is ignored.
    void midi(std::uint8_t, std::uint8_t, std::uint8_t, std::uint32_t) noexcept {}

private:
    [[nodiscard]] dsp::Controls read_controls() const noexcept;

    qelt_core::ParamSet params_;
    // The set's cells by row, looked up once: every block reads them.
    std::array<qelt_core::Param*, table.size()> cells_{};
    dsp::State state_;
};
