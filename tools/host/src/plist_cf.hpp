// Property lists between libplist nodes (files) and CoreFoundation objects (the component).
#pragma once

#include "cf.hpp"

#include <plist/plist.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace qelt_host {

struct PlistFree {
    void operator()(plist_t node) const noexcept { plist_free(node); }
};
using Plist = std::unique_ptr<std::remove_pointer_t<plist_t>, PlistFree>;

// Throws std::runtime_error naming what cannot be represented (a date, a UID, a non-string key).
[[nodiscard]] CfRef<CFPropertyListRef> cf_from_plist(plist_t node);
[[nodiscard]] Plist plist_from_cf(CFPropertyListRef object);

// The whole file; nothing when it cannot be read.
[[nodiscard]] std::optional<std::string> read_file(const std::filesystem::path& file);

// XML text; parsing gives null for text that is no property list.
[[nodiscard]] std::string plist_to_xml_text(plist_t node);
[[nodiscard]] Plist plist_from_xml_text(const std::string& text);

} // namespace qelt_host
