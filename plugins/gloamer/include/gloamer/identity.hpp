// What Gloamer is called in every format, and its factory presets. Hosts store every name and
// code here (component caches, sessions, saved presets): none may ever change.
#pragma once

#include <qelt_core/identity.hpp>

#include <array>

namespace gloamer_identity {

// Compile-time constants that tell each plugin format what the effect is called and give the
// factory presets as plain data. Gloamer takes the identity and the preset list as its static
// members, so nothing is computed or owned here. Each preset pairs parameter ids from Gloamer's
// table with plain values in the table's units, and names all eight rows the processing reads; the
// env meter is left out because it is an output. Declaration order matters: an array must stand
// above the initialiser that names it. An LV2 plugin's ports are fixed, so mono and stereo each
// need a URI of their own.
inline constexpr std::array<qelt_core::Lv2Variant, 2> lv2_variants{{
    {.uri = "urn:qelt:gloamer:mono", .name = "Gloamer Mono", .channels = 1},
    {.uri = "urn:qelt:gloamer:stereo", .name = "Gloamer Stereo", .channels = 2},
}};

// The three au_ codes are four characters each, the size of an Audio Unit's type codes; aufx marks
// an effect. lv2_uri is the stem that both variant URIs extend.
inline constexpr qelt_core::Identity identity{
    .name = "Gloamer",
    .maker = "Qelt",
    .description = "An auto-wah: the input's level sweeps a resonant band-pass filter.",
    .licence = "http://opensource.org/licenses/ISC",
    .bundle_id = "com.qelt.Gloamer",
    .version = {.major = 1, .minor = 0, .patch = 0},
    .au_type = "aufx",
    .au_subtype = "Glmr",
    .au_manufacturer = "Qelt",
    .lv2_uri = "urn:qelt:gloamer",
    .lv2_class = "FilterPlugin",
    .lv2_variants = lv2_variants,
};

// The keys name the LV2 presets (urn:qelt:gloamer:preset:<key>) and the names the .aupreset
// files: both are stored by hosts.
inline constexpr std::array<qelt_core::Setting, 8> funk{{{"sensitivity", 18.0f},
                                                         {"attack", 2.0f},
                                                         {"release", 80.0f},
                                                         {"min_freq", 350.0f},
                                                         {"max_freq", 2200.0f},
                                                         {"resonance", 6.0f},
                                                         {"direction", 0.0f},
                                                         {"mix", 1.0f}}};
// 14 dB is a gain of about 5, so an envelope near 0.2 already reaches 3000 Hz. The path is
// exponential: half way lies at 200 * sqrt(15), about 775 Hz.
inline constexpr std::array<qelt_core::Setting, 8> bloom{{{"sensitivity", 14.0f},
                                                          {"attack", 40.0f},
                                                          {"release", 600.0f},
                                                          {"min_freq", 200.0f},
                                                          {"max_freq", 3000.0f},
                                                          {"resonance", 3.0f},
                                                          {"direction", 0.0f},
                                                          {"mix", 1.0f}}};
// Direction 1 turns the sweep round: the filter rests at 2800 Hz and falls to 300 Hz as the
// envelope nears 0.18 (15 dB is a gain of about 5.6).
inline constexpr std::array<qelt_core::Setting, 8> sweep_down{{{"sensitivity", 15.0f},
                                                               {"attack", 5.0f},
                                                               {"release", 200.0f},
                                                               {"min_freq", 300.0f},
                                                               {"max_freq", 2800.0f},
                                                               {"resonance", 5.0f},
                                                               {"direction", 1.0f},
                                                               {"mix", 1.0f}}};
// min_freq sits at the table's lower limit of 100 Hz. Mix 0.8 keeps a fifth of the dry signal
// beside the band-pass.
inline constexpr std::array<qelt_core::Setting, 8> bass{{{"sensitivity", 12.0f},
                                                         {"attack", 8.0f},
                                                         {"release", 180.0f},
                                                         {"min_freq", 100.0f},
                                                         {"max_freq", 1200.0f},
                                                         {"resonance", 4.0f},
                                                         {"direction", 0.0f},
                                                         {"mix", 0.8f}}};
// With 9 dB, a gain of about 2.8, the envelope must reach about 0.35 before the centre arrives at
// 1800 Hz.
inline constexpr std::array<qelt_core::Setting, 8> subtle{{{"sensitivity", 9.0f},
                                                           {"attack", 10.0f},
                                                           {"release", 250.0f},
                                                           {"min_freq", 400.0f},
                                                           {"max_freq", 1800.0f},
                                                           {"resonance", 2.5f},
                                                           {"direction", 0.0f},
                                                           {"mix", 0.5f}}};

// A sixth preset needs the array size raised too, or the initialiser does not compile.
inline constexpr std::array<qelt_core::Preset, 5> presets{{
    {.name = "Funk Quack", .key = "funk", .settings = funk},
    {.name = "Slow Bloom", .key = "bloom", .settings = bloom},
    {.name = "Down Sweep", .key = "sweep_down", .settings = sweep_down},
    {.name = "Bass Wah", .key = "bass", .settings = bass},
    {.name = "Subtle Talk", .key = "subtle", .settings = subtle},
}};

} // namespace gloamer_identity
