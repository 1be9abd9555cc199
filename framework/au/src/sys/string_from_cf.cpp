// Texts across the CoreFoundation boundary, in UTF-8 both ways.
#include "qelt_core/utf8.hpp"
#include "sys/sys.hpp"

#include <array>

namespace qelt_au {
namespace {

// Host strings longer than this many UTF-8 bytes are not taken.
constexpr std::size_t kMostTextBytes = 1023;

} // namespace

std::optional<std::string> string_from_cf(CFTypeRef object) {
    if (object == nullptr || CFGetTypeID(object) != CFStringGetTypeID()) return std::nullopt;
    std::array<char, kMostTextBytes + 1> buffer{};
    if (!CFStringGetCString(static_cast<CFStringRef>(object), buffer.data(),
                            static_cast<CFIndex>(buffer.size()), kCFStringEncodingUTF8))
        return std::nullopt;
    // A string holding U+0000 ends there.
    return qelt_core::utf8::valid(std::string_view(buffer.data()));
}

CFStringRef cf_string(std::string_view text) {
    const std::string valid = qelt_core::utf8::valid(text);
    return CFStringCreateWithBytes(
        kCFAllocatorDefault, reinterpret_cast<const UInt8*>(valid.data()),
        static_cast<CFIndex>(valid.size()), kCFStringEncodingUTF8, false);
}

} // namespace qelt_au
