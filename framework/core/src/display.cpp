#include "qelt_core/param.hpp"

#include <charconv>
#include <cmath>
#include <string>
#include <system_error>

namespace qelt_core {
namespace {

std::string choice_name(std::span<const std::string_view> choices, float value) {
    if (choices.empty()) return {};
    const std::size_t last = choices.size() - 1;
    std::size_t index = 0;
    if (value > 0.0f) { // NaN and negatives show the first name
        const float rounded = std::round(value);
        index = rounded >= static_cast<float>(last) ? last : static_cast<std::size_t>(rounded);
    }
    return std::string(choices[index]);
}

// Fixed point with two decimals of the float's exact value, ties to even, whatever the
// locale. to_chars keeps the sign of values that round to zero ("-0.00"), as we want.
std::string number(float value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0.0f ? "-inf" : "inf";
    // FLT_MAX has 39 integer digits; with sign, point and two decimals this always fits.
    char buffer[64];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 2);
    return std::string(buffer, result.ec == std::errc{} ? result.ptr : buffer);
}

} // namespace

std::string ParamInfo::display(float value) const {
    if (formatter != nullptr) return formatter(value);
    switch (kind) {
    case ParamKind::Choice:
        return choice_name(choices, value);
    case ParamKind::Toggle:
        return value >= 0.5f ? "On" : "Off";
    case ParamKind::Continuous:
    case ParamKind::Meter:
        break;
    }
    std::string text = number(value);
    if (!unit.empty()) {
        text += ' ';
        text += unit;
    }
    return text;
}

} // namespace qelt_core
