// Parameter tables for the core targets besides the effect's own: every kind, a unit the effect
// lacks, a per-channel parameter and a formatter, so that each path of the value text and the
// state blob gets inputs.
#pragma once

#include <qelt_core/param.hpp>

#include <array>
#include <cstdio>
#include <string>
#include <string_view>

namespace fuzz {

inline constexpr std::array<std::string_view, 3> kShapes{"Sine", "Square", "Saw"};

inline std::string as_percent(float value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.0f%%", static_cast<double>(value) * 100.0);
    return text;
}

inline constexpr std::array<qelt_core::ParamInfo, 6> kEveryKind{{
    {.id = "depth", .name = "Depth", .unit = "%", .min = -100.0f, .max = 100.0f},
    {.id = "on", .name = "On", .kind = qelt_core::ParamKind::Toggle},
    {.id = "shape",
     .name = "Shape",
     .choices = kShapes,
     .max = 2.0f,
     .kind = qelt_core::ParamKind::Choice},
    {.id = "trim", .name = "Trim", .unit = "s", .min = -1.0f, .max = 1.0f, .per_channel = true},
    {.id = "level", .name = "Level", .kind = qelt_core::ParamKind::Meter},
    {.id = "amount", .name = "Amount", .formatter = &as_percent},
}};

inline constexpr std::size_t kEveryKindChannels = 8;

} // namespace fuzz
