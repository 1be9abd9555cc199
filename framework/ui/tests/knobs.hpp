// A test effect with one parameter of every kind and curve the generic face draws: a
// centred dB range, a log time, a Choice of three (segments) and of six (a menu), a Toggle,
// a meter. Only its constant description: the UI never runs an effect.
#pragma once

#include <qelt_core/identity.hpp>
#include <qelt_core/param.hpp>

#include <array>
#include <string_view>

// Describes a made-up effect entirely in compile-time constants, so nothing needs to be
// constructed to use it. The table holds the parameters, and the identity holds the names and
// URIs, pulling in the variants by reference to the array above it. The Turtle tests feed both to
// the generators, while the host test uses the enum as parameter index, widget index and port
// number alike.
struct Knobs {
    // The order must match the rows of the table, because these values serve as indices into it.
    // The spelling need not match: decay is the row with id "time" and latch the row with id
    // "sync".
    enum Index : unsigned { gain, decay, mode, shape, latch, level };

    static constexpr std::array<std::string_view, 3> modes{"Soft", "Hard", "Fold"};
    static constexpr std::array<std::string_view, 6> shapes{"Sine",   "Triangle", "Square",
                                                            "Saw Up", "Saw Down", "Random"};
    // For a Choice the value is an item's index, so max is the number of labels minus one: three
    // modes give 0 to 2, six shapes give 0 to 5. A label added above needs its max raised here.
    static constexpr std::array<qelt_core::ParamInfo, 6> table{{
        {.id = "gain",
         .name = "Gain",
         .unit = "dB",
         .group = "Drive",
         .min = -24.0f,
         .max = 24.0f,
         .default_value = 0.0f},
        {.id = "time",
         .name = "Time",
         .unit = "ms",
         .group = "Drive",
         .min = 1.0f,
         .max = 1000.0f,
         .default_value = 100.0f,
         .curve = qelt_core::Curve::Log},
        {.id = "mode",
         .name = "Mode",
         .group = "Drive",
         .choices = modes,
         .min = 0.0f,
         .max = 2.0f,
         .default_value = 0.0f,
         .kind = qelt_core::ParamKind::Choice},
        {.id = "shape",
         .name = "Shape",
         .group = "Motion",
         .choices = shapes,
         .min = 0.0f,
         .max = 5.0f,
         .default_value = 0.0f,
         .kind = qelt_core::ParamKind::Choice},
        {.id = "sync",
         .name = "Sync",
         .group = "Motion",
         .min = 0.0f,
         .max = 1.0f,
         .default_value = 0.0f,
         .kind = qelt_core::ParamKind::Toggle},
        {.id = "level",
         .name = "Level",
         .group = "Output",
         .min = 0.0f,
         .max = 1.0f,
         .default_value = 0.0f,
         .kind = qelt_core::ParamKind::Meter},
    }};

    // The tests instantiate the UI by these URIs and expect a meter notification for both, so a
    // change here must be repeated there.
    static constexpr std::array<qelt_core::Lv2Variant, 2> variants{{
        {.uri = "urn:qelt:test:knobs:mono", .name = "Knobs Mono", .channels = 1},
        {.uri = "urn:qelt:test:knobs:stereo", .name = "Knobs Stereo", .channels = 2},
    }};
    static constexpr qelt_core::Identity identity{
        .name = "Knobs",
        .maker = "Qelt",
        .description = "A test effect for the UI layer.",
        .licence = "http://opensource.org/licenses/ISC",
        .bundle_id = "com.qelt.Knobs",
        .version = {},
        .au_subtype = "Knob",
        .au_manufacturer = "Qelt",
        .lv2_uri = "urn:qelt:test:knobs",
        .lv2_class = "UtilityPlugin",
        .lv2_variants = variants,
    };
};
