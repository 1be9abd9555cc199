// Numbers, times and names written and read by people.
#pragma once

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
// ASCII letters in lower case, for names and extensions typed in any case.
[[nodiscard]] std::string lower(std::string text);

} // namespace qelt_host
