// Numbers, times and names written and read by people.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace qelt_host {

// Shortest of "%.*g" that reads back as the same float.
[[nodiscard]] std::string short_number(float value);
// A fixed number of decimals.
[[nodiscard]] std::string fixed(double value, int decimals);
// Decibels relative to full scale; "-inf dBFS" for silence.
[[nodiscard]] std::string dbfs(double level);
// An Audio Unit version word 0xMMMMmmbb as "M.m.b".
[[nodiscard]] std::string version_text(unsigned version);
// The parts with `separator` between them.
[[nodiscard]] std::string joined(const std::vector<std::string>& parts, std::string_view separator);
// The parts with the first of " | ", ", ", "; " between them that no part holds, so that each
// reads as one: names such as "1/2" or "Slow, dark" stay whole.
[[nodiscard]] std::string listed(const std::vector<std::string>& parts);
// The columns UTF-8 text takes in a terminal: its code points, so "°" is one column, not two.
[[nodiscard]] std::size_t text_width(std::string_view text);
// The text with spaces after it (before it, when `right`) to `width` columns; never cut.
[[nodiscard]] std::string padded(std::string_view text, std::size_t width, bool right = false);
// ASCII letters in lower case, for names and extensions typed in any case.
[[nodiscard]] std::string lower(std::string text);

} // namespace qelt_host
