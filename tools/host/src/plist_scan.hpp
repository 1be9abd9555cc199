// A bounded look at a property list's bytes before libplist parses them. libplist recurses once
// per nesting level (a deep file overflows the stack) and expands a binary list's shared
// references into copies (a kilobyte can ask for terabytes), so depth and expanded size are
// measured here first, in one pass, without recursion and with memory bounded by the file.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace qelt_host {

struct PlistBounds {
    std::size_t depth = 128;       // containers inside containers; far past any real one
    std::size_t objects = 2000000; // values once expanded, keys included
};

// Why the bytes must not be parsed ("containers nested deeper than 128 levels"); nothing when
// they are within the bounds (or are no property list at all: libplist says so then).
[[nodiscard]] std::optional<std::string> plist_refusal(std::string_view bytes,
                                                       const PlistBounds& bounds = {});

} // namespace qelt_host
