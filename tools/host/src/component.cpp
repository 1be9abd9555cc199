/*
 * Finds Audio Unit components on disk and registers them with the system for use in this process.
 * Both paths rest on the Info.plist: its first AudioComponents entry supplies the three codes that
 * identify the component, along with its name, version and factory function. A search reads only
 * these property lists and runs no component code, and it passes over damaged candidates with a
 * warning. Loading treats the same damage as an error, then opens the library, looks up the
 * factory and registers it.
 */
#include "component.hpp"

#include "cf.hpp"
#include "module_files.hpp"
#include "plist_cf.hpp"
#include "status.hpp"
#include "text_format.hpp"

#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <sstream>
#include <vector>

namespace fs = std::filesystem;

namespace qelt_host {
namespace {

// A missing key and a value of another type give the same empty result, so callers need only one
// check.
std::optional<std::string> string_entry(plist_t dict, const char* key) {
    plist_t node = plist_dict_get_item(dict, key);
    if (node == nullptr || plist_get_node_type(node) != PLIST_STRING) return std::nullopt;
    return string_value(node);
}

std::optional<UInt32> code_of(const std::string& text);

std::optional<UInt32> code_entry(plist_t dict, const char* key) {
    const auto text = string_entry(dict, key);
    return text ? code_of(*text) : std::nullopt;
}

// XML or binary, as Info.plist files come. Throws UsageError for one refused unparsed.
Plist read_plist(const fs::path& file) {
    // The shift makes the size limit 16 MiB. If no bytes come back, the result is an empty Plist,
    // which both callers report as "not a property list".
    const auto bytes = read_file(file, std::size_t{16} << 20);
    try {
        return bytes ? plist_from_bytes(*bytes) : Plist();
    } catch (const PlistRefused& e) {
        throw UsageError(file.string() + ": damaged; it holds " + e.what());
    }
}

// Only the first entry of the list is used, even if the bundle describes several components. The
// codes and the factory are required, while the name falls back to the file's stem and the version
// to 0. A null info is accepted and reported like a missing list.
ComponentEntry read_entry(const fs::path& path, const fs::path& info_file, plist_t info) {
    const auto fail = [&](const std::string& why) {
        return UsageError(info_file.string() + ": " + why);
    };
    plist_t list = info != nullptr ? plist_dict_get_item(info, "AudioComponents") : nullptr;
    if (list == nullptr || plist_get_node_type(list) != PLIST_ARRAY ||
        plist_array_get_size(list) == 0)
        throw fail("no AudioComponents entry describes " + path.filename().string());
    plist_t first = plist_array_get_item(list, 0);
    if (plist_get_node_type(first) != PLIST_DICT)
        throw fail("the AudioComponents entry is not a dictionary");

    ComponentEntry entry;
    const auto type = code_entry(first, "type");
    const auto subtype = code_entry(first, "subtype");
    const auto manufacturer = code_entry(first, "manufacturer");
    if (!type || !subtype || !manufacturer)
        throw fail("the AudioComponents entry needs type, subtype and manufacturer as "
                   "four-character codes");
    entry.desc.componentType = *type;
    entry.desc.componentSubType = *subtype;
    entry.desc.componentManufacturer = *manufacturer;
    const auto factory = string_entry(first, "factoryFunction");
    if (!factory || factory->empty())
        throw fail("the AudioComponents entry names no factoryFunction");
    entry.factory = *factory;
    entry.name = string_entry(first, "name").value_or(path.stem().string());
    // A version stored as anything but an integer, such as a string, is ignored and leaves 0.
    if (plist_t version = plist_dict_get_item(first, "version");
        version != nullptr && plist_get_node_type(version) == PLIST_UINT) {
        std::uint64_t value = 0;
        plist_get_uint_val(version, &value);
        entry.version = static_cast<UInt32>(value);
    }
    return entry;
}

// Packs four bytes with the first one highest, so "Glmr" becomes 0x476C6D72. The length is counted
// in bytes, and the cast to unsigned keeps a byte of 0x80 or above from being sign-extended over
// the ones already packed.
std::optional<UInt32> code_of(const std::string& text) {
    if (text.size() != 4) return std::nullopt;
    UInt32 code = 0;
    for (const char c : text)
        code = (code << 8) | static_cast<unsigned char>(c);
    return code;
}

// "aufx:Glmr:Qelt" or "aufx Glmr Qelt".
std::optional<AudioComponentDescription> identity_of(const std::string& name) {
    // Three codes of 4 characters and two separators make 14. Both separators must be the same, so
    // "aufx:Glmr Qelt" is not an identity and will be taken as a path.
    if (name.size() != 14 || (name[4] != ':' && name[4] != ' ') || name[9] != name[4])
        return std::nullopt;
    const auto type = code_of(name.substr(0, 4));
    const auto subtype = code_of(name.substr(5, 4));
    const auto manufacturer = code_of(name.substr(10, 4));
    if (!type || !subtype || !manufacturer) return std::nullopt;
    AudioComponentDescription desc{};
    desc.componentType = *type;
    desc.componentSubType = *subtype;
    desc.componentManufacturer = *manufacturer;
    return desc;
}

// The identity a component's Info.plist gives, without loading its code; or why it gives none.
struct Found {
    std::optional<AudioComponentDescription> desc;
    std::string why; // when damaged; empty for a file that is no component at all
};
// There are three outcomes: an identity, a reason why a present file is damaged, or neither when
// no Info.plist exists. Usage errors become the reason here instead of spreading, so the search
// can go on to the next candidate.
Found identity_in(const fs::path& component) {
    std::error_code error;
    const fs::path info_file = info_plist_of(component);
    if (!fs::is_regular_file(info_file, error)) return {};
    try {
        const Plist info = read_plist(info_file);
        if (!info || plist_get_node_type(info.get()) != PLIST_DICT)
            return {std::nullopt, info_file.string() + ": not a property list"};
        return {read_entry(component, info_file, info.get()).desc, {}};
    } catch (const UsageError& e) {
        return {std::nullopt, e.what()};
    }
}

// Only the three codes are compared. The flags in the description play no part in the identity.
bool same_identity(const AudioComponentDescription& a, const AudioComponentDescription& b) {
    return a.componentType == b.componentType && a.componentSubType == b.componentSubType &&
           a.componentManufacturer == b.componentManufacturer;
}

} // namespace

fs::path find_component(const std::string& name) {
    std::error_code error;
    const auto wanted = identity_of(name);
    // An existing path wins even when it is spelled like an identity. A name that is not an
    // identity is returned unchecked, and load_component reports it if nothing is there.
    if (!wanted || fs::exists(name, error)) return fs::path(name);
    const std::vector<fs::path> folders = component_search_path();
    std::vector<fs::path> candidates;
    for (const fs::path& folder : folders)
        for (const fs::path& candidate : components_in(folder))
            candidates.push_back(candidate);
    // Last, the component this build made: what a bare command finds is found by identity too.
    const auto built = default_component();
    if (built) candidates.push_back(*built);
    // The first match wins, so the order of the folders decides between two copies of a component.
    // Candidates after the match are never read, and damage in them goes unmentioned.
    for (const fs::path& candidate : candidates) {
        const Found found = identity_in(candidate);
        // One damaged component must not hide the others.
        if (!found.desc && !found.why.empty())
            std::cerr << "qelt-host: warning: skipped " << candidate.string() << ": " << found.why
                      << "\n";
        if (found.desc && same_identity(*found.desc, *wanted)) return candidate;
    }
    std::vector<std::string> names;
    for (const fs::path& folder : folders)
        names.push_back(folder.string());
    if (built) names.push_back(built->string());
    const std::string searched = joined(names, ", ");
    throw UsageError("no component " + name + " in " +
                     (searched.empty() ? std::string("(no folders)") : searched) +
                     "; set QELT_COMPONENT_PATH or give its path");
}

std::string four_char_code(UInt32 code) {
    std::string text;
    // Goes from the highest byte down, the reverse of code_of. Unprintable bytes get no leading
    // zero, so 0x0A is shown as \xa.
    for (int shift = 24; shift >= 0; shift -= 8) {
        const auto c = static_cast<unsigned char>((code >> shift) & 0xFF);
        if (c >= 0x20 && c < 0x7F) {
            text += static_cast<char>(c);
        } else {
            std::ostringstream hex;
            hex << "\\x" << std::hex << static_cast<int>(c);
            text += hex.str();
        }
    }
    return text;
}

// The property list is checked in full before the library is opened, because opening it can
// already run the component's initialisers.
LoadedComponent load_component(const fs::path& path) {
    std::error_code error;
    if (!fs::exists(path, error)) throw UsageError(path.string() + ": no such file");

    const fs::path info_file = info_plist_of(path);
    if (!fs::exists(info_file, error))
        throw UsageError(info_file.string() + ": missing; a component's Info.plist describes it");
    const Plist info = read_plist(info_file);
    if (!info || plist_get_node_type(info.get()) != PLIST_DICT)
        throw UsageError(info_file.string() + ": not a property list");

    LoadedComponent loaded;
    loaded.path = path;
    loaded.entry = read_entry(path, info_file, info.get());

    const fs::path library = library_of(path, info.get());
    std::string why;
    // The handle is deliberately not kept or closed: the registered factory points into the
    // library, and unloading it would leave the registry with a dangling function.
    void* handle = open_library(library, why);
    if (handle == nullptr)
        throw UsageError(library.string() + ": not a loadable library (" + why + ")");
    void* symbol = find_symbol(handle, loaded.entry.factory);
    if (symbol == nullptr)
        throw UsageError(library.string() + ": no factory function " + loaded.entry.factory);

    const auto factory = reinterpret_cast<AudioComponentFactoryFunction>(symbol);
    // Owns the string until this function returns, so the pointer passed to the registry stays
    // valid throughout the call.
    const auto name = cf_string(loaded.entry.name);
    loaded.component =
        AudioComponentRegister(&loaded.entry.desc, name.get(), loaded.entry.version, factory);
    if (loaded.component == nullptr)
        throw UsageError(path.string() + ": the component registry refused it");
    return loaded;
}

} // namespace qelt_host
