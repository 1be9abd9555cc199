// UTF-8 text as every adapter meets it: stepping through code points, repairing bad bytes,
// and cutting at a character boundary.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace qelt_core::utf8 {

// One step through text: the well-formed sequence at the start, or else its maximal
// ill-formed subpart, which has no code point. Overlong forms, surrogates, values above
// U+10FFFF and truncated sequences are ill-formed.
struct Step {
    std::optional<char32_t> code_point; // absent: ill-formed
    std::size_t size = 0;               // bytes; at least 1 for non-empty text
};

// [any thread] pure. `text` must not be empty.
[[nodiscard]] Step next(std::string_view text) noexcept;

// [any thread] The bytes with every maximal ill-formed subpart replaced by U+FFFD; valid text
// comes back unchanged.
[[nodiscard]] std::string valid(std::string_view bytes);

// [any thread] pure. The length of the longest prefix of at most `limit` bytes that ends on a
// character boundary.
[[nodiscard]] std::size_t cut_at_boundary(std::string_view text, std::size_t limit) noexcept;

} // namespace qelt_core::utf8
