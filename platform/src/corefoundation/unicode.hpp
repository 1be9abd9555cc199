// Strict UTF-8 and UTF-16 conversion for strings. Malformed input (overlong forms, surrogate code
// points, values past U+10FFFF, truncated sequences, unpaired UTF-16 surrogates) is refused.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace cf::unicode {

std::optional<std::u32string> decode_utf8(const unsigned char* bytes, std::size_t size);
std::optional<std::u32string> decode_utf16(const char16_t* units, std::size_t count);
void append_utf8(std::string& out, char32_t cp);
void append_utf16(std::u16string& out, char32_t cp);
bool is_scalar(char32_t cp);

} // namespace cf::unicode
