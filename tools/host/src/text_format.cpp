/*
 * Small, stateless conversions from numbers and strings to display text.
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
        // 200 first prints as 2e+02, which reads back equal but has an exponent, so the loop goes
        // on to three digits. If no form qualifies, the nine-digit one stays, enough to identify
        // any finite float.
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
    // Written as a negation so that NaN is caught too.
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

} // namespace qelt_host
