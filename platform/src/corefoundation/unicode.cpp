/*
 * Converts between the UTF-8 and UTF-16 encodings and UTF-32 code points. The two decoders read a
 * whole buffer and return either all its code points or nullopt at the first malformed sequence,
 * so a caller does not see partial output. The two append functions go the other way, adding one
 * code point to the end of a string the caller owns. They check nothing themselves and rely on
 * being given scalar values, which is what the decoders produce.
 */
#include "unicode.hpp"

namespace cf::unicode {

bool is_scalar(char32_t cp) {
    return cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
}

std::optional<std::u32string> decode_utf8(const unsigned char* bytes, std::size_t size) {
    std::u32string out;
    out.reserve(size);
    std::size_t i = 0;
    while (i < size) {
        unsigned char lead = bytes[i];
        if (lead < 0x80) {
            out.push_back(lead);
            ++i;
            continue;
        }
        std::size_t extra = 0;
        char32_t cp = 0;
        char32_t min = 0;
        if ((lead & 0xE0) == 0xC0) {
            extra = 1, cp = lead & 0x1F, min = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            extra = 2, cp = lead & 0x0F, min = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            extra = 3, cp = lead & 0x07, min = 0x10000;
        } else {
            return std::nullopt; // continuation byte or 0xF8..0xFF as a lead
        }
        // Since i < size, the subtraction cannot wrap. The lead byte counts too: two bytes left
        // with extra 2 is refused, because three are needed.
        if (size - i <= extra) return std::nullopt;
        for (std::size_t k = 1; k <= extra; ++k) {
            unsigned char next = bytes[i + k];
            if ((next & 0xC0) != 0x80) return std::nullopt;
            cp = (cp << 6) | (next & 0x3F);
        }
        // The bytes C0 80 give cp 0, below the two-byte minimum 0x80; F4 90 80 80 gives 0x110000,
        // past the last scalar.
        if (cp < min || !is_scalar(cp)) return std::nullopt;
        out.push_back(cp);
        i += extra + 1;
    }
    return out;
}

std::optional<std::u32string> decode_utf16(const char16_t* units, std::size_t count) {
    std::u32string out;
    out.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        char32_t u = units[i];
        if (u >= 0xD800 && u <= 0xDBFF) {
            if (i + 1 == count) return std::nullopt;
            char32_t low = units[i + 1];
            if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
            // Each surrogate carries ten bits: D834 DD1E gives 0x10000 + 0xD000 + 0x11E = 0x1D11E.
            out.push_back(0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
            ++i;
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
            return std::nullopt;
        } else {
            out.push_back(u);
        }
    }
    return out;
}

// Picks the shortest form for cp, so decode_utf8 accepts the result as long as cp is a scalar
// value.
void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

void append_utf16(std::u16string& out, char32_t cp) {
    if (cp < 0x10000) {
        out.push_back(static_cast<char16_t>(cp));
    } else {
        // Inverse of the pairing in decode_utf16: 0x1D11E leaves 0xD11E, which splits into 0x34
        // and 0x11E, giving D834 DD1E.
        cp -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    }
}

} // namespace cf::unicode
