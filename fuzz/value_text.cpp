// Value text both ways, on arbitrary floats and texts, for the effect's parameters and for a
// table with every kind. Input: four bytes of a float, then the text. Properties checked:
// - display is the exact value fixed to two decimals, ties to even (the C library's "%.2f"),
//   NaN as "NaN", then the unit; a choice's name or On/Off for the other kinds;
// - for every finite value and every parameter without a formatter, parse(display(v)) is the
//   float nearest to the decimal number that display wrote (strtof of that text): v rounded to
//   two decimals, which for large floats is the float nearest that decimal, not v itself; for
//   a choice the displayed index, for a toggle 0 or 1;
// - on any text, parsing never crashes; a toggle gives 0, 1 or nothing; white space around the
//   text, and for numbers words after the first, change nothing.
#include "check.hpp"
#include "tables.hpp"

#include <gloamer/gloamer.hpp>
#include <qelt_core/param.hpp>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using qelt_core::ParamInfo;
using qelt_core::ParamKind;

std::vector<ParamInfo> all_params() {
    std::vector<ParamInfo> params(Gloamer::table.begin(), Gloamer::table.end());
    params.insert(params.end(), fuzz::kEveryKind.begin(), fuzz::kEveryKind.end());
    return params;
}

std::string fixed_two(float value) {
    if (std::isnan(value)) return "NaN";
    char text[64];
    std::snprintf(text, sizeof text, "%.2f", static_cast<double>(value));
    return text;
}

std::size_t choice_index(const ParamInfo& info, float value) {
    const std::size_t last = info.choices.size() - 1;
    if (!(value > 0.0f)) return 0;
    const double rounded = std::round(static_cast<double>(value));
    return rounded >= static_cast<double>(last) ? last : static_cast<std::size_t>(rounded);
}

bool same(std::optional<float> a, std::optional<float> b) {
    if (a.has_value() != b.has_value()) return false;
    return !a || std::bit_cast<std::uint32_t>(*a) == std::bit_cast<std::uint32_t>(*b) ||
           (std::isnan(*a) && std::isnan(*b));
}

bool printable_ascii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c <= 0x7E; });
}

void check_display(const ParamInfo& info, float value) {
    const std::string text = info.display(value);
    if (info.formatter != nullptr) {
        FUZZ_CHECK(text == info.formatter(value));
        return;
    }
    switch (info.kind) {
    case ParamKind::Choice:
        FUZZ_CHECK(text == info.choices[choice_index(info, value)]);
        break;
    case ParamKind::Toggle:
        FUZZ_CHECK(text == (value >= 0.5f ? "On" : "Off"));
        break;
    case ParamKind::Continuous:
    case ParamKind::Meter: {
        const std::string number = fixed_two(value);
        FUZZ_CHECK(text == (info.unit.empty() ? number : number + " " + std::string(info.unit)));
        break;
    }
    }
    if (!std::isfinite(value)) return;

    const std::optional<float> parsed = qelt_core::parse_value(info, text);
    FUZZ_CHECK(parsed.has_value());
    switch (info.kind) {
    case ParamKind::Choice:
        FUZZ_CHECK(*parsed == static_cast<float>(choice_index(info, value)));
        break;
    case ParamKind::Toggle:
        FUZZ_CHECK(*parsed == (value >= 0.5f ? 1.0f : 0.0f));
        break;
    case ParamKind::Continuous:
    case ParamKind::Meter: {
        const std::string number = fixed_two(value);
        const float nearest = std::strtof(number.c_str(), nullptr);
        FUZZ_CHECK(std::bit_cast<std::uint32_t>(*parsed) == std::bit_cast<std::uint32_t>(nearest));
        break;
    }
    }
}

void check_parse(const ParamInfo& info, const std::string& text) {
    const std::optional<float> parsed = qelt_core::parse_value(info, text);
    if (parsed) (void)info.display(*parsed);
    if (info.kind == ParamKind::Toggle) FUZZ_CHECK(!parsed || *parsed == 0.0f || *parsed == 1.0f);
    if (!printable_ascii(text)) return;

    FUZZ_CHECK(same(qelt_core::parse_value(info, " \t" + text + "\r\n "), parsed));
    const bool numeric = info.kind == ParamKind::Continuous || info.kind == ParamKind::Meter;
    if (numeric && text.find_first_not_of(' ') != std::string::npos)
        FUZZ_CHECK(same(qelt_core::parse_value(info, text + " 9"), parsed));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::vector<ParamInfo> params = all_params();
    if (size < 4) return 0;
    std::uint32_t bits = 0;
    std::memcpy(&bits, data, 4);
    const float value = std::bit_cast<float>(bits);
    const std::string text(reinterpret_cast<const char*>(data) + 4, size - 4);
    for (const ParamInfo& info : params) {
        check_display(info, value);
        check_parse(info, text);
    }
    return 0;
}
