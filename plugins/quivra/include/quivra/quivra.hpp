// The tremolo: its identity, parameter table, factory presets, bus layout and its answers to
// the Plugin interface. Knows nothing of any host API.
#pragma once

#include "quivra/dsp.hpp"

#include <qelt_core/identity.hpp>
#include <qelt_core/param.hpp>
#include <qelt_core/plugin.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

class Quivra {
public:
    // Rows of `table`; the processing addresses each parameter by its row.
    enum Index : std::size_t {
        rate,
        depth,
        shape,
        phase,
        tempo_sync,
        note,
    };

    // In the order of quivra::dsp::Shape.
    static constexpr std::array<std::string_view, 3> shape_choices{"Sine", "Triangle", "Square"};
    // In the order of quivra::dsp::note_beats.
    static constexpr std::array<std::string_view, 15> note_choices{
        "1/2",  "1/2 dotted",  "1/2 triplet",  //
        "1/4",  "1/4 dotted",  "1/4 triplet",  //
        "1/8",  "1/8 dotted",  "1/8 triplet",  //
        "1/16", "1/16 dotted", "1/16 triplet", //
        "1/32", "1/32 dotted", "1/32 triplet"};

    // [any thread] pure. Depth as users read it: the whole percent, halves away from zero.
    [[nodiscard]] static std::string depth_text(float percent);

    // The ids must never change: hosts and saved states key on them. The rows never move
    // either: parameter ids are built from the row number.
    static constexpr std::array<qelt_core::ParamInfo, 6> table{{
        {.id = "rate",
         .name = "Rate",
         .description = "Cycles per second of the free-running oscillator.",
         .unit = "Hz",
         .group = "Modulation",
         .min = 0.1f,
         .max = 20.0f,
         .default_value = 5.0f,
         .curve = qelt_core::Curve::Log},
        {.id = "depth",
         .name = "Depth",
         .description = "How far the level dips at the trough of each cycle.",
         .unit = "%",
         .group = "Modulation",
         .formatter = &depth_text,
         .min = 0.0f,
         .max = 100.0f,
         .default_value = 50.0f},
        {.id = "shape",
         .name = "Shape",
         .description = "The oscillator's waveform; the square's edges are rounded.",
         .unit = "",
         .group = "Modulation",
         .choices = shape_choices,
         .min = 0.0f,
         .max = 2.0f,
         .default_value = 0.0f,
         .kind = qelt_core::ParamKind::Choice},
        {.id = "phase",
         .name = "Phase",
         .description = "Where this channel's cycle starts, relative to the beat.",
         .unit = "°",
         .group = "Stereo",
         .min = 0.0f,
         .max = 360.0f,
         .default_value = 0.0f,
         .per_channel = true},
        {.id = "tempo_sync",
         .name = "Tempo Sync",
         .description = "Lock the cycle to the host's tempo and beat.",
         .unit = "",
         .group = "Sync",
         .min = 0.0f,
         .max = 1.0f,
         .default_value = 0.0f,
         .kind = qelt_core::ParamKind::Toggle},
        {.id = "note",
         .name = "Note",
         .description = "The length of one cycle when locked to the tempo.",
         .unit = "",
         .group = "Sync",
         .choices = note_choices,
         .min = 0.0f,
         .max = 14.0f,
         .default_value = 6.0f, // 1/8
         .kind = qelt_core::ParamKind::Choice},
    }};

    static constexpr std::array<qelt_core::Lv2Variant, 2> lv2_variants{{
        {.uri = "urn:qelt:quivra:mono", .name = "Quivra Mono", .channels = 1},
        {.uri = "urn:qelt:quivra:stereo", .name = "Quivra Stereo", .channels = 2},
    }};

    // Hosts store every name and code here: none may change once released.
    static constexpr qelt_core::Identity identity{
        .name = "Quivra",
        .maker = "Qelt",
        .description = "Tremolo: a sine, triangle or rounded square swings the level, free or "
                       "locked to the host's beat.",
        .licence = "http://opensource.org/licenses/ISC",
        .bundle_id = "com.qelt.Quivra",
        .version = {.major = 1, .minor = 0, .patch = 0},
        .au_type = "aufx",
        .au_subtype = "Qvra",
        .au_manufacturer = "Qelt",
        .lv2_uri = "urn:qelt:quivra",
        .lv2_class = "ModulatorPlugin",
        .lv2_variants = lv2_variants,
    };

    // Tempo sync hears the host's transport: each LV2 plug-in gets an atom input for the
    // host's time:Position.
    static constexpr bool uses_transport = true;

    // A preset sets a per-channel parameter on every channel alike, so none offsets the phase.
    static constexpr std::array<qelt_core::Setting, 3> gentle_settings{
        {{"rate", 3.0f}, {"depth", 35.0f}, {"shape", 0.0f}}};
    static constexpr std::array<qelt_core::Setting, 3> amp_settings{
        {{"rate", 6.5f}, {"depth", 70.0f}, {"shape", 1.0f}}};
    static constexpr std::array<qelt_core::Setting, 3> helicopter_settings{
        {{"rate", 14.0f}, {"depth", 100.0f}, {"shape", 2.0f}}};
    static constexpr std::array<qelt_core::Setting, 4> chop_settings{
        {{"depth", 100.0f}, {"shape", 2.0f}, {"tempo_sync", 1.0f}, {"note", 9.0f}}};
    static constexpr std::array<qelt_core::Setting, 4> pulse_settings{
        {{"depth", 80.0f}, {"shape", 1.0f}, {"tempo_sync", 1.0f}, {"note", 7.0f}}};

    // The keys name the LV2 presets, which hosts store in sessions: they must never change.
    static constexpr std::array<qelt_core::Preset, 5> presets{{
        {.name = "Gentle Sway", .key = "gentle-sway", .settings = gentle_settings},
        {.name = "Amp Tremolo", .key = "amp-tremolo", .settings = amp_settings},
        {.name = "Helicopter", .key = "helicopter", .settings = helicopter_settings},
        {.name = "Sixteenth Chop", .key = "sixteenth-chop", .settings = chop_settings},
        {.name = "Dotted Eighth Pulse", .key = "dotted-eighth-pulse", .settings = pulse_settings},
    }};

    // [creation thread] Parameters at their defaults, the oscillator at the start of its
    // cycle, 48000 Hz until prepare. Throws qelt_core::TableError if the table above is
    // malformed (it is not).
    Quivra();

    // [any thread] One input bus "Main" of 1 to 64 channels, processed in place.
    [[nodiscard]] static qelt_core::Layout layout();

    // [any thread] The set the adapter shares; its handle lives as long as the effect.
    [[nodiscard]] const qelt_core::ParamSet& params() const noexcept { return params_; }

    // [host thread, never during process] Restarts the cycle and takes the sample rate.
    // Parameter values stay.
    void prepare(const qelt_core::Config& config) noexcept;

    // [render thread, after prepare] One block in place; reads the controls once. With sync on
    // the cycle follows the transport's tempo and beat.
    void process(qelt_core::Slices slices, const qelt_core::Transport& transport) noexcept;

    // [any thread] A gain has no memory of the input: nothing rings on, nothing is delayed.
    [[nodiscard]] std::uint32_t latency() const noexcept { return 0; }
    [[nodiscard]] std::uint32_t tail() const noexcept { return 0; }

private:
    [[nodiscard]] quivra::dsp::Controls read_controls() const noexcept;

    qelt_core::ParamSet params_;
    // The set's cells by row, looked up once: every block reads them.
    std::array<qelt_core::Param*, table.size()> cells_{};
    quivra::dsp::State state_;
};
