#include "qelt_au/parse_value.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>
#include <system_error>
#include <utility>

namespace qelt_au {
namespace {

using qelt_core::ParamKind;

// Stands for a byte that does not start a well-formed UTF-8 sequence: neither white space nor
// a letter, so it ends a trim and stops the unit stripping.
constexpr char32_t malformed = 0xFFFFFFFF;

struct CodePoint {
    char32_t value;
    std::size_t size; // bytes
};

// Strict decoding: overlong forms, surrogates and truncated sequences are malformed, so an
// overlong space (C0 A0) is not taken for one.
CodePoint decode(std::string_view text, std::size_t pos) {
    const auto lead = static_cast<unsigned char>(text[pos]);
    if (lead < 0x80) return {lead, 1};
    // Length, payload bits of the lead byte, and the lowest value that needs this length.
    std::size_t size = 4;
    char32_t value = lead & 0x07u;
    char32_t lowest = 0x10000;
    if ((lead & 0xE0) == 0xC0) {
        size = 2;
        value = lead & 0x1Fu;
        lowest = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        size = 3;
        value = lead & 0x0Fu;
        lowest = 0x800;
    } else if ((lead & 0xF8) != 0xF0) {
        return {malformed, 1};
    }
    if (text.size() - pos < size) return {malformed, 1};
    for (std::size_t i = 1; i < size; ++i) {
        const auto next = static_cast<unsigned char>(text[pos + i]);
        if ((next & 0xC0) != 0x80) return {malformed, 1};
        value = value << 6 | (next & 0x3Fu);
    }
    if (value < lowest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return {malformed, 1};
    return {value, size};
}

// The Unicode White_Space property.
bool is_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// The Unicode Alphabetic property (Unicode 15), restricted to the blocks a unit typed against a
// number is likely to come from: Latin with its extensions, IPA and modifier letters, Greek,
// Cyrillic, Armenian, Hebrew, Arabic, Devanagari, Thai, Georgian, super- and subscript letters,
// letterlike symbols and Roman numerals, kana, CJK ideographs (extension A, the main block and
// compatibility), Hangul syllables and the fullwidth and halfwidth forms. A letter outside them
// is kept and so makes the number unreadable.
constexpr std::pair<char32_t, char32_t> alphabetic[] = {
    {0x0041, 0x005A}, {0x0061, 0x007A}, {0x00AA, 0x00AA}, {0x00B5, 0x00B5}, {0x00BA, 0x00BA},
    {0x00C0, 0x00D6}, {0x00D8, 0x00F6}, {0x00F8, 0x02C1}, {0x02C6, 0x02D1}, {0x02E0, 0x02E4},
    {0x02EC, 0x02EC}, {0x02EE, 0x02EE}, {0x0370, 0x0374}, {0x0376, 0x0377}, {0x037A, 0x037D},
    {0x037F, 0x037F}, {0x0386, 0x0386}, {0x0388, 0x038A}, {0x038C, 0x038C}, {0x038E, 0x03A1},
    {0x03A3, 0x03F5}, {0x03F7, 0x0481}, {0x048A, 0x052F}, {0x0531, 0x0556}, {0x0559, 0x0559},
    {0x0560, 0x0588}, {0x05B0, 0x05BD}, {0x05BF, 0x05BF}, {0x05C1, 0x05C2}, {0x05C4, 0x05C5},
    {0x05C7, 0x05C7}, {0x05D0, 0x05EA}, {0x05EF, 0x05F2}, {0x0610, 0x061A}, {0x0620, 0x0657},
    {0x0659, 0x065F}, {0x066E, 0x06D3}, {0x06D5, 0x06DC}, {0x06E1, 0x06E8}, {0x06ED, 0x06EF},
    {0x06FA, 0x06FC}, {0x06FF, 0x06FF}, {0x0900, 0x093B}, {0x093D, 0x094C}, {0x094E, 0x0950},
    {0x0955, 0x0963}, {0x0971, 0x097F}, {0x0E01, 0x0E3A}, {0x0E40, 0x0E46}, {0x0E4D, 0x0E4D},
    {0x10A0, 0x10C5}, {0x10C7, 0x10C7}, {0x10CD, 0x10CD}, {0x10D0, 0x10FA}, {0x10FC, 0x10FF},
    {0x1E00, 0x1F15}, {0x1F18, 0x1F1D}, {0x1F20, 0x1F45}, {0x1F48, 0x1F4D}, {0x1F50, 0x1F57},
    {0x1F59, 0x1F59}, {0x1F5B, 0x1F5B}, {0x1F5D, 0x1F5D}, {0x1F5F, 0x1F7D}, {0x1F80, 0x1FB4},
    {0x1FB6, 0x1FBC}, {0x1FBE, 0x1FBE}, {0x1FC2, 0x1FC4}, {0x1FC6, 0x1FCC}, {0x1FD0, 0x1FD3},
    {0x1FD6, 0x1FDB}, {0x1FE0, 0x1FEC}, {0x1FF2, 0x1FF4}, {0x1FF6, 0x1FFC}, {0x2071, 0x2071},
    {0x207F, 0x207F}, {0x2090, 0x209C}, {0x2102, 0x2102}, {0x2107, 0x2107}, {0x210A, 0x2113},
    {0x2115, 0x2115}, {0x2119, 0x211D}, {0x2124, 0x2124}, {0x2126, 0x2126}, {0x2128, 0x2128},
    {0x212A, 0x212D}, {0x212F, 0x2139}, {0x213C, 0x213F}, {0x2145, 0x2149}, {0x214E, 0x214E},
    {0x2160, 0x2188}, {0x3041, 0x3096}, {0x309D, 0x309F}, {0x30A1, 0x30FA}, {0x30FC, 0x30FF},
    {0x3400, 0x4DBF}, {0x4E00, 0x9FFF}, {0xAC00, 0xD7A3}, {0xF900, 0xFA6D}, {0xFA70, 0xFAD9},
    {0xFF21, 0xFF3A}, {0xFF41, 0xFF5A}, {0xFF66, 0xFFBE}, {0xFFC2, 0xFFC7}, {0xFFCA, 0xFFCF},
    {0xFFD2, 0xFFD7}, {0xFFDA, 0xFFDC},
};

bool is_alphabetic(char32_t c) {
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

// Drops trailing letters and "%": a unit written against the number ("2.5kHz", "50%").
std::string_view strip_unit(std::string_view word) {
    std::size_t keep = 0; // just past the last code point that is neither
    for (std::size_t pos = 0; pos < word.size();) {
        const CodePoint c = decode(word, pos);
        pos += c.size;
        if (c.value != U'%' && !is_alphabetic(c.value)) keep = pos;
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

std::optional<float> parse_value(const qelt_core::ParamInfo& info, std::string_view text) {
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
    const std::string_view number = strip_unit(first_word(text));
    if (number.empty()) return std::nullopt;
    return read_number(number);
}

} // namespace qelt_au
