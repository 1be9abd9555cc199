/*
 * Turns numbers, levels, version words and lists of names into display text. Most functions stand
 * alone and return a new string. The list and column helpers build on each other: listed picks a
 * separator and leaves the joining to joined, and padded measures with text_width.
 */
#include "text_format.hpp"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace qelt_host {

std::string short_number(float value) {
    char buffer[32];
    // Exponents only where the value needs one: people read 200, not 2e+02.
    for (int digits = 1; digits <= 9; ++digits) {
        std::snprintf(buffer, sizeof buffer, "%.*g", digits, static_cast<double>(value));
        if (std::strtof(buffer, nullptr) == value && std::strchr(buffer, 'e') == nullptr) break;
    }
    return buffer;
}

std::string fixed(double value, int decimals) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
    return buffer;
}

std::string dbfs(double level) {
    // The negated test also sends NaN here, along with zero and negative levels. 0.5 gives "-6.0
    // dBFS".
    if (!(level > 0.0)) return "-inf dBFS";
    return fixed(20.0 * std::log10(level), 1) + " dBFS";
}

std::string version_text(unsigned version) {
    return std::to_string(version >> 16) + "." + std::to_string((version >> 8) & 0xFF) + "." +
           std::to_string(version & 0xFF);
}

std::string lower(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
    std::string text;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) text += separator;
        text += parts[i];
    }
    return text;
}

std::string listed(const std::vector<std::string>& parts) {
    static constexpr std::string_view separators[] = {" | ", ", ", "; "};
    const auto held = [&](std::string_view separator) {
        for (const std::string& part : parts)
            if (part.find(separator) != std::string::npos) return true;
        return false;
    };
    // "A | B" and "C" rule out the first separator and come out as "A | B, C".
    for (const std::string_view separator : separators)
        if (!held(separator)) return joined(parts, separator);
    return joined(parts, separators[0]); // every one is held: no choice is unambiguous
}

std::size_t text_width(std::string_view text) {
    std::size_t width = 0;
    for (const char c : text) // every byte but a continuation byte starts a code point
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++width;
    return width;
}

std::string padded(std::string_view text, std::size_t width, bool right) {
    const std::size_t shown = text_width(text);
    // The comparison keeps the unsigned subtraction from wrapping when the text is already wider
    // than the column.
    const std::string fill(width > shown ? width - shown : 0, ' ');
    return right ? fill + std::string(text) : std::string(text) + fill;
}

} // namespace qelt_host
