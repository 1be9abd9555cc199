// Texts across the CoreFoundation boundary, in UTF-8 both ways.
#include "qelt_au/sys.hpp"

#include <array>
#include <cstdint>

namespace qelt_au {
namespace {

// Host strings longer than this many UTF-8 bytes are not taken.
constexpr std::size_t kMostTextBytes = 1023;

constexpr char kReplacement[] = "\xEF\xBF\xBD"; // U+FFFD

// The length of the well-formed sequence at the start of `rest`, or, if there is none, the
// length of its maximal ill-formed subpart (at least 1) as a negative number.
int sequence_at(std::string_view rest) {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(rest[i]); };
    const std::uint8_t lead = byte(0);
    if (lead < 0x80) return 1;
    int length = 0;
    std::uint8_t low = 0x80; // bounds of the second byte; later ones are 0x80..0xBF
    std::uint8_t high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;  // no overlong forms
        if (lead == 0xED) high = 0x9F; // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F; // nothing above U+10FFFF
    } else {
        return -1;
    }
    for (int i = 1; i < length; ++i) {
        if (static_cast<std::size_t>(i) >= rest.size()) return -i;
        const std::uint8_t next = byte(static_cast<std::size_t>(i));
        const bool fits = i == 1 ? next >= low && next <= high : next >= 0x80 && next <= 0xBF;
        if (!fits) return -i;
    }
    return length;
}

} // namespace

std::string valid_utf8(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    while (!bytes.empty()) {
        const int found = sequence_at(bytes);
        const auto length = static_cast<std::size_t>(found < 0 ? -found : found);
        if (found > 0)
            text.append(bytes.substr(0, length));
        else
            text.append(kReplacement);
        bytes.remove_prefix(length);
    }
    return text;
}

std::optional<std::string> string_from_cf(CFTypeRef object) {
    if (object == nullptr || CFGetTypeID(object) != CFStringGetTypeID()) return std::nullopt;
    std::array<char, kMostTextBytes + 1> buffer{};
    if (!CFStringGetCString(static_cast<CFStringRef>(object), buffer.data(),
                            static_cast<CFIndex>(buffer.size()), kCFStringEncodingUTF8))
        return std::nullopt;
    // A string holding U+0000 ends there.
    return valid_utf8(std::string_view(buffer.data()));
}

CFStringRef cf_string(std::string_view text) {
    const std::string valid = valid_utf8(text);
    return CFStringCreateWithBytes(
        kCFAllocatorDefault, reinterpret_cast<const UInt8*>(valid.data()),
        static_cast<CFIndex>(valid.size()), kCFStringEncodingUTF8, false);
}

} // namespace qelt_au
