#include "qelt_core/param.hpp"
#include "qelt_core/utf8.hpp"

#include "unicode_alphabetic.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>
#include <system_error>
#include <utility>

namespace qelt_core {
namespace {

// Stands for an ill-formed sequence: neither white space nor a letter, so it ends a trim and
// stops the unit stripping. Strict decoding means an overlong space (C0 A0) is not one.
constexpr char32_t malformed = 0xFFFFFFFF;

struct CodePoint {
    char32_t value;
    std::size_t size; // bytes
};

CodePoint decode(std::string_view text, std::size_t pos) {
    const utf8::Step step = utf8::next(text.substr(pos));
    return {step.code_point.value_or(malformed), step.size};
}

// The Unicode White_Space property.
bool is_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// The Unicode Alphabetic property: a unit typed against a number, in any script.
bool is_alphabetic(char32_t c) {
    using unicode::alphabetic;
    const auto* range =
        std::upper_bound(std::begin(alphabetic), std::end(alphabetic), c,
                         [](char32_t value, const auto& r) { return value < r.first; });
    return range != std::begin(alphabetic) && c <= std::prev(range)->second;
}

std::string_view trim(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        const CodePoint c = decode(text, begin);
        if (!is_space(c.value)) break;
        begin += c.size;
    }
    std::size_t end = begin; // just past the last code point that is not white space
    for (std::size_t pos = begin; pos < text.size();) {
        const CodePoint c = decode(text, pos);
        pos += c.size;
        if (!is_space(c.value)) end = pos;
    }
    return text.substr(begin, end - begin);
}

// Expects trimmed text.
std::string_view first_word(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        const CodePoint c = decode(text, pos);
        if (is_space(c.value)) break;
        pos += c.size;
    }
    return text.substr(0, pos);
}

// Whether `c` occurs in the parameter's own unit text. Digits never count, so that a unit such
// as "1/s" cannot eat the last digit of "201"; ill-formed bytes have no code point to compare.
bool in_own_unit(char32_t c, std::string_view unit) {
    if ((c >= U'0' && c <= U'9') || c == malformed) return false;
    for (std::size_t pos = 0; pos < unit.size();) {
        const CodePoint u = decode(unit, pos);
        pos += u.size;
        if (u.value == c) return true;
    }
    return false;
}

// Drops trailing letters, "%" and the symbols of the parameter's own unit: a unit written
// against the number ("2.5kHz", "50%", "90°").
std::string_view strip_unit(std::string_view word, std::string_view unit) {
    std::size_t keep = 0; // just past the last code point that is none of these
    for (std::size_t pos = 0; pos < word.size();) {
        const CodePoint c = decode(word, pos);
        pos += c.size;
        if (c.value != U'%' && !is_alphabetic(c.value) && !in_own_unit(c.value, unit)) keep = pos;
    }
    return word.substr(0, keep);
}

char fold(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Only A-Z fold: the same bytes compared the same way in every locale.
bool equal_folded(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) { return fold(x) == fold(y); });
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// digits [ "." digits ] [ (e|E) [sign] digits ], with at least one digit before the exponent,
// read to the nearest float.
std::optional<float> read_decimal(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size() && is_digit(text[pos]))
        ++pos;
    const std::string_view int_digits = text.substr(0, pos);
    std::string_view frac_digits;
    if (pos < text.size() && text[pos] == '.') {
        const std::size_t frac_begin = ++pos;
        while (pos < text.size() && is_digit(text[pos]))
            ++pos;
        frac_digits = text.substr(frac_begin, pos - frac_begin);
    }
    if (int_digits.empty() && frac_digits.empty()) return std::nullopt;

    // Saturated: only its sign and rough size matter once the value leaves the float range.
    long long exponent = 0;
    if (pos < text.size() && (text[pos] == 'e' || text[pos] == 'E')) {
        ++pos;
        bool negative = false;
        if (pos < text.size() && (text[pos] == '+' || text[pos] == '-'))
            negative = text[pos++] == '-';
        if (pos == text.size()) return std::nullopt;
        for (; pos < text.size() && is_digit(text[pos]); ++pos)
            exponent = std::min(exponent * 10 + (text[pos] - '0'), 1'000'000'000LL);
        if (negative) exponent = -exponent;
    }
    if (pos != text.size()) return std::nullopt;

    float value = 0.0f;
    const auto result =
        std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
    if (result.ec == std::errc{} && result.ptr == text.data() + text.size()) return value;
    if (result.ec != std::errc::result_out_of_range) return std::nullopt;

    // Out of range is either overflow or underflow; the place of the first non-zero digit
    // tells which (the value cannot be zero here).
    long long order = exponent;
    if (const auto k = int_digits.find_first_not_of('0'); k != std::string_view::npos)
        order += static_cast<long long>(int_digits.size() - k);
    else
        order -= static_cast<long long>(frac_digits.find_first_not_of('0'));
    return order > 0 ? std::numeric_limits<float>::infinity() : 0.0f;
}

// The whole text must be a number: [sign] decimal, or inf, infinity or nan in any case.
std::optional<float> read_number(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    std::optional<float> magnitude;
    if (equal_folded(text, "inf") || equal_folded(text, "infinity"))
        magnitude = std::numeric_limits<float>::infinity();
    else if (equal_folded(text, "nan"))
        magnitude = std::numeric_limits<float>::quiet_NaN();
    else
        magnitude = read_decimal(text);
    if (magnitude && negative) *magnitude = -*magnitude;
    return magnitude;
}

} // namespace

std::optional<float> parse_value(const ParamInfo& info, std::string_view text) {
    text = trim(text);
    switch (info.kind) {
    case ParamKind::Choice: {
        const auto& names = info.choices;
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (equal_folded(text, names[i])) return static_cast<float>(i);
        }
        return read_number(text);
    }
    case ParamKind::Toggle:
        if (equal_folded(text, "1") || equal_folded(text, "on") || equal_folded(text, "true"))
            return 1.0f;
        if (equal_folded(text, "0") || equal_folded(text, "off") || equal_folded(text, "false"))
            return 0.0f;
        return std::nullopt;
    case ParamKind::Continuous:
    case ParamKind::Meter:
        break;
    }
    const std::string_view number = strip_unit(first_word(text), info.unit);
    if (number.empty()) return std::nullopt;
    return read_number(number);
}

} // namespace qelt_core
