/*
 * Makes CoreFoundation strings from UTF-8 and copies them back out as UTF-8, with a null-tolerant
 * type check guarding the way back.
 */
#include "cf.hpp"

#include <vector>

namespace qelt_host {

CfRef<CFStringRef> cf_string(std::string_view text) {
    return CfRef<CFStringRef>(
        CFStringCreateWithBytes(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(text.data()),
                                static_cast<CFIndex>(text.size()), kCFStringEncodingUTF8, false));
}

std::optional<std::string> text_of(CFTypeRef object) {
    if (!is_type(object, CFStringGetTypeID())) return std::nullopt;
    const auto string = static_cast<CFStringRef>(object);
    // UTF-16 length times the longest UTF-8 form of one unit, plus the terminator.
    const CFIndex room = CFStringGetLength(string) * 3 + 1;
    // A surrogate pair is two units but four UTF-8 bytes, so its 2 * 3 + 1 = 7 bytes of room
    // suffice.
    std::vector<char> buffer(static_cast<std::size_t>(room), '\0');
    if (!CFStringGetCString(string, buffer.data(), room, kCFStringEncodingUTF8))
        return std::nullopt;
    return std::string(buffer.data());
}

bool is_type(CFTypeRef object, CFTypeID type) noexcept {
    // CFGetTypeID must not be given null, so the null test comes first.
    return object != nullptr && CFGetTypeID(object) == type;
}

} // namespace qelt_host
