/*
 * Writes JSON text piece by piece. Each add appends a key and a finished value to body_, and str()
 * only puts the braces round it, so nested arrays and objects must be built first and passed
 * through add_raw.
 */
#include "json.hpp"

#include "text_format.hpp"

#include <cmath>
#include <cstdio>

namespace qelt_host {

std::string json_string(std::string_view text) {
    std::string out = "\"";
    for (const char ch : text) {
        // Where char is signed, UTF-8 bytes would be negative and pass for control characters in
        // the test below.
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            if (c < 0x20) {
                char buffer[8];
                std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
                out += buffer;
            } else {
                out += ch;
            }
        }
    }
    return out + "\"";
}

std::string json_number(double value) {
    // JSON has no way to write infinity or NaN.
    if (!std::isfinite(value)) return "null";
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.10g", value);
    return buffer;
}

void JsonObject::key(std::string_view key) {
    // An empty body_ marks the first member, which takes no comma before it.
    if (!body_.empty()) body_ += ", ";
    body_ += json_string(key) + ": ";
}

JsonObject& JsonObject::add(std::string_view k, std::string_view text) {
    key(k);
    body_ += json_string(text);
    return *this;
}

JsonObject& JsonObject::add(std::string_view k, double number) {
    key(k);
    body_ += json_number(number);
    return *this;
}

JsonObject& JsonObject::add(std::string_view k, long long number) {
    key(k);
    body_ += std::to_string(number);
    return *this;
}

JsonObject& JsonObject::add(std::string_view k, bool value) {
    key(k);
    body_ += value ? "true" : "false";
    return *this;
}

JsonObject& JsonObject::add_null(std::string_view k) {
    key(k);
    body_ += "null";
    return *this;
}

JsonObject& JsonObject::add_raw(std::string_view k, std::string_view json) {
    key(k);
    body_ += json;
    return *this;
}

std::string json_array(const std::vector<std::string>& values) {
    return "[" + joined(values, ", ") + "]";
}

} // namespace qelt_host
