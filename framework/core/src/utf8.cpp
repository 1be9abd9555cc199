/*
 * Decodes UTF-8 by hand: next sorts the lead byte into a length, narrows the range of the second
 * byte where the lead requires it, and shifts six bits per following byte into the value. valid
 * advances by the sizes next returns, at least one byte a step, so its loop ends. cut_at_boundary
 * decodes nothing and looks only at byte patterns.
 */
#include "qelt_core/utf8.hpp"

#include <cstdint>

namespace qelt_core::utf8 {
namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD"; // U+FFFD

constexpr bool is_continuation(char byte) {
    return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

} // namespace

Step next(std::string_view text) noexcept {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    const std::uint8_t lead = byte(0);
    if (lead < 0x80) return {lead, 1};
    std::size_t length = 0;
    char32_t value = 0;
    std::uint8_t low = 0x80; // bounds of the second byte; later ones are 0x80..0xBF
    std::uint8_t high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0Fu;
        if (lead == 0xE0) low = 0xA0;  // no overlong forms
        if (lead == 0xED) high = 0x9F; // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07u;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F; // nothing above U+10FFFF
    } else {
        return {std::nullopt, 1};
    }
    for (std::size_t i = 1; i < length; ++i) {
        // The bytes accepted so far form one ill-formed step: E2 82 at the end of the text gives
        // size 2, hence a single replacement in valid.
        if (i >= text.size()) return {std::nullopt, i};
        const std::uint8_t next_byte = byte(i);
        const bool fits =
            i == 1 ? next_byte >= low && next_byte <= high : next_byte >= 0x80 && next_byte <= 0xBF;
        // The byte that does not fit is left for the next step: E2 41 gives size 1, and 'A' is
        // then read normally.
        if (!fits) return {std::nullopt, i};
        value = value << 6 | (next_byte & 0x3Fu);
    }
    return {value, length};
}

std::string valid(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    while (!bytes.empty()) {
        const Step step = next(bytes);
        if (step.code_point)
            text.append(bytes.substr(0, step.size));
        else
            text.append(kReplacement);
        bytes.remove_prefix(step.size);
    }
    return text;
}

std::size_t cut_at_boundary(std::string_view text, std::size_t limit) noexcept {
    if (text.size() <= limit) return text.size();
    std::size_t cut = limit;
    // text[cut] is in range because limit is below the size here. For C3 A9 with limit 1, byte 1
    // is a continuation, so the cut falls back to 0.
    while (cut > 0 && is_continuation(text[cut]))
        --cut;
    return cut;
}

} // namespace qelt_core::utf8
