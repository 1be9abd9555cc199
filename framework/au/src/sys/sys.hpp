// Platform records and CoreFoundation conversions used by the adapter.
#pragma once

#include <CoreFoundation/CoreFoundation.h>

#include <optional>
#include <string>
#include <string_view>

namespace qelt_au {

// A host string as UTF-8 text; absent for null, another kind of object, or more than 1023
// UTF-8 bytes. Cut at the first U+0000; invalid sequences become U+FFFD. Borrows `object`.
[[nodiscard]] std::optional<std::string> string_from_cf(CFTypeRef object);

// A new CFString (one reference, which passes to the caller) from UTF-8 text; invalid
// sequences become U+FFFD, so the result is never null for want of valid text.
[[nodiscard]] CFStringRef cf_string(std::string_view text);

} // namespace qelt_au
