/*
 * Reads a component's identity from its Info.plist with libplist. component_facts finds and parses
 * the file, then string_at copies each required string out of the first AudioComponents entry,
 * throwing if one is missing or not a string. built_component keeps one such result for all its
 * callers.
 */
#include "component_facts.hpp"

#include "run_host.hpp"

#include <plist/plist.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <stdexcept>

namespace host_test {
namespace {

std::string string_at(plist_t dict, const char* key) {
    plist_t node = plist_dict_get_item(dict, key);
    if (node == nullptr || plist_get_node_type(node) != PLIST_STRING)
        throw std::runtime_error(std::string("Info.plist: no string ") + key);
    char* text = nullptr;
    plist_get_string_val(node, &text);
    std::string value = text != nullptr ? text : "";
    std::free(text);
    return value;
}

} // namespace

ComponentFacts component_facts(const std::filesystem::path& module) {
    ComponentFacts facts;
    facts.module = module;
    const std::filesystem::path info = std::filesystem::is_directory(facts.module)
                                           ? facts.module / "Contents" / "Info.plist"
                                           : facts.module.parent_path() / "Info.plist";
    const std::string bytes = read_text(info);
    plist_t root = nullptr;
    plist_from_memory(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &root);
    // The nodes fetched below belong to this tree, so it must outlive them. A failed parse leaves
    // root null and ends in the same error as a missing entry.
    const std::unique_ptr<void, void (*)(plist_t)> owner(root, plist_free);
    plist_t list = root != nullptr ? plist_dict_get_item(root, "AudioComponents") : nullptr;
    plist_t entry = list != nullptr ? plist_array_get_item(list, 0) : nullptr;
    if (entry == nullptr) throw std::runtime_error(info.string() + ": no AudioComponents entry");
    facts.name = string_at(entry, "name");
    facts.type = string_at(entry, "type");
    facts.subtype = string_at(entry, "subtype");
    facts.manufacturer = string_at(entry, "manufacturer");
    facts.factory = string_at(entry, "factoryFunction");
    // Optional, unlike the strings above: without it version stays 0.
    if (plist_t version = plist_dict_get_item(entry, "version"); version != nullptr) {
        std::uint64_t value = 0;
        plist_get_uint_val(version, &value);
        facts.version = static_cast<unsigned>(value);
    }
    return facts;
}

// Packs the bytes with the first character highest: "aufx" gives 0x61756678, or 1635083896. A
// first byte of 0x80 or more makes the result negative.
long long ComponentFacts::code_number(const std::string& code) {
    std::uint32_t value = 0;
    for (const char c : code)
        value = (value << 8) | static_cast<unsigned char>(c);
    return static_cast<std::int32_t>(value);
}

const ComponentFacts& built_component() {
    // If this throws, the static stays uninitialised and the next call tries again.
    static const ComponentFacts facts = component_facts(QELT_TEST_COMPONENT);
    return facts;
}

} // namespace host_test
