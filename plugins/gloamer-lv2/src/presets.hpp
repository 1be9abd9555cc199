// The factory presets, shipped in the bundle and, with the same settings, as .aupreset files.
// A parameter a preset does not name is at its default.
#pragma once

#include <qelt_lv2/turtle.hpp>

#include <array>

namespace gloamer_lv2 {

using qelt_lv2::Setting;

// Holds the five sets of parameter values and the table that gives each set its URI and label.
// Each set names eight parameters by their ids and leaves out the meter "env", which the plug-in
// writes itself. The Turtle writer takes the whole table, and the lilv tests walk it twice: once
// loading each preset through lilv, once reading the .aupreset file named by its label. The values
// are compared exactly, so a number changed here must change in that file too.
inline constexpr std::array<Setting, 8> funk{{{"sensitivity", 18.0f},
                                              {"attack", 2.0f},
                                              {"release", 80.0f},
                                              {"min_freq", 350.0f},
                                              {"max_freq", 2200.0f},
                                              {"resonance", 6.0f},
                                              {"direction", 0.0f},
                                              {"mix", 1.0f}}};
// The slowest of the five: an attack of 40 and a release of 600. Its sweep is also the widest,
// 3000 - 200 = 2800, against 1850 for funk.
inline constexpr std::array<Setting, 8> bloom{{{"sensitivity", 14.0f},
                                               {"attack", 40.0f},
                                               {"release", 600.0f},
                                               {"min_freq", 200.0f},
                                               {"max_freq", 3000.0f},
                                               {"resonance", 3.0f},
                                               {"direction", 0.0f},
                                               {"mix", 1.0f}}};
// The one preset with direction 1. Direction is a choice stored as a whole number, and the core
// rounds what it is sent (0.6 becomes 1), so only 0 or 1 comes back unchanged when the tests
// compare values.
inline constexpr std::array<Setting, 8> sweep_down{{{"sensitivity", 15.0f},
                                                    {"attack", 5.0f},
                                                    {"release", 200.0f},
                                                    {"min_freq", 300.0f},
                                                    {"max_freq", 2800.0f},
                                                    {"resonance", 5.0f},
                                                    {"direction", 1.0f},
                                                    {"mix", 1.0f}}};
// Has the lowest sweep of the five, 100 to 1200, and a mix of 0.8.
inline constexpr std::array<Setting, 8> bass{{{"sensitivity", 12.0f},
                                              {"attack", 8.0f},
                                              {"release", 180.0f},
                                              {"min_freq", 100.0f},
                                              {"max_freq", 1200.0f},
                                              {"resonance", 4.0f},
                                              {"direction", 0.0f},
                                              {"mix", 0.8f}}};
// Has the lowest sensitivity, resonance and mix of the five.
inline constexpr std::array<Setting, 8> subtle{{{"sensitivity", 9.0f},
                                                {"attack", 10.0f},
                                                {"release", 250.0f},
                                                {"min_freq", 400.0f},
                                                {"max_freq", 1800.0f},
                                                {"resonance", 2.5f},
                                                {"direction", 0.0f},
                                                {"mix", 0.5f}}};

// The URIs are stored in host sessions and the labels are what users see: both stay. Each
// label is also the name of its .aupreset file (without the extension).
inline constexpr std::array<qelt_lv2::Preset, 5> presets{{
    {"urn:qelt:gloamer:preset:funk", "Funk Quack", funk},
    {"urn:qelt:gloamer:preset:bloom", "Slow Bloom", bloom},
    {"urn:qelt:gloamer:preset:sweep_down", "Down Sweep", sweep_down},
    {"urn:qelt:gloamer:preset:bass", "Bass Wah", bass},
    {"urn:qelt:gloamer:preset:subtle", "Subtle Talk", subtle},
}};

} // namespace gloamer_lv2
