// Property lists between libplist nodes (files) and CoreFoundation objects (the component).
#pragma once

#include "cf.hpp"

#include <plist/plist.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace qelt_host {

struct PlistFree {
    void operator()(plist_t node) const noexcept { plist_free(node); }
};
using Plist = std::unique_ptr<std::remove_pointer_t<plist_t>, PlistFree>;

// Throws std::runtime_error naming what cannot be represented (a date, a UID, text that is not
// UTF-8, nesting deeper than any property list of a component needs).
[[nodiscard]] CfRef<CFPropertyListRef> cf_from_plist(plist_t node);
[[nodiscard]] Plist plist_from_cf(CFPropertyListRef object);

// The whole file; nothing when it is no regular file, cannot be read or is over `limit` bytes.
[[nodiscard]] std::optional<std::string> read_file(const std::filesystem::path& file,
                                                   std::size_t limit = std::size_t{1} << 26);

// A string node's bytes, U+0000 included (libplist's copying getter aborts on those).
[[nodiscard]] std::string string_value(plist_t node);

[[nodiscard]] std::string plist_to_xml_text(plist_t node);
// Bytes refused before parsing: nested too deep, or too large once expanded.
class PlistRefused : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// XML or binary; null for bytes that are no property list. Throws PlistRefused for bytes past
// the bounds of plist_refusal, which libplist is never handed.
[[nodiscard]] Plist plist_from_bytes(const std::string& bytes);

} // namespace qelt_host
