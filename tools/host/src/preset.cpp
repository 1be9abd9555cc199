/*
 * Saves, reads and restores presets, and finds the factory presets of a component. A restore from
 * a file starts in read_preset, which turns the bytes into a CoreFoundation dictionary; header_of
 * then picks out the identity, and the unit gets the dictionary only when that identity matches
 * the component. Factory presets come from files or, failing those, from the component's own list.
 * The ones with a file take the same route as other preset files, the others are chosen by number.
 */
#include "preset.hpp"

#include "plist_cf.hpp"
#include "status.hpp"
#include "text_format.hpp"

#include "audio_file.hpp"
#include "safe_file.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <stdexcept>
#include <vector>

namespace fs = std::filesystem;

namespace qelt_host {
namespace {

// Presets hold a few hundred bytes; this is far beyond any real one.
constexpr std::size_t kMaxPresetBytes = std::size_t{16} << 20;

// The value is borrowed from dict, so it must not be released or used after dict is gone. An
// absent key gives null.
CFTypeRef entry(CFDictionaryRef dict, const char* key) {
    const auto name = cf_string(key);
    return CFDictionaryGetValue(dict, name.get());
}

std::optional<long long> integer_entry(CFDictionaryRef dict, const char* key) {
    const CFTypeRef value = entry(dict, key);
    if (!is_type(value, CFNumberGetTypeID())) return std::nullopt;
    long long number = 0;
    // This also fails when the conversion would lose something, so an entry of 1.5 gives nothing
    // instead of 1.
    if (!CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberLongLongType, &number))
        return std::nullopt;
    return number;
}

std::optional<UInt32> code_entry(CFDictionaryRef dict, const char* key) {
    const auto number = integer_entry(dict, key);
    // A code with its top bit set can be stored as a signed or an unsigned number, so both ranges
    // are let in and the cast brings them together: -1 and 4294967295 both become 0xFFFFFFFF. A
    // number outside both gives nothing instead of being cut to 32 bits.
    if (!number || *number < INT32_MIN || *number > UINT32_MAX) return std::nullopt;
    return static_cast<UInt32>(*number);
}

std::string identity(UInt32 type, UInt32 subtype, UInt32 manufacturer) {
    return four_char_code(type) + " " + four_char_code(subtype) + " " +
           four_char_code(manufacturer);
}

// Standard input whole, or nothing when it holds more than `limit` bytes or cannot be read.
std::optional<std::string> standard_input(std::size_t limit) {
    std::string bytes;
    std::vector<char> room(1 << 16);
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, room.data(), room.size());
        // A signal can interrupt the read before data arrives; that is no failure, so it is tried
        // again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) return bytes;
        bytes.append(room.data(), static_cast<std::size_t>(n));
        // A pipe's size is not known beforehand, so the limit is tested after each chunk, and
        // bytes can run past it by at most one chunk of 65536.
        if (bytes.size() > limit) return std::nullopt;
    }
}

} // namespace

std::string preset_label(const fs::path& file) {
    return is_pipe(file) ? std::string("standard input") : file.string();
}

void save_preset(const Unit& unit, const fs::path& file) {
    const auto info = unit.class_info();
    // The whole text is made before either output is touched, so an object that plist_from_cf
    // cannot take throws with nothing written.
    const Plist plist = plist_from_cf(info.get());
    const std::string text = plist_to_xml_text(plist.get());
    if (is_pipe(file)) {
        write_all(STDOUT_FILENO, text.data(), text.size(), "standard output");
        return;
    }
    ReplacingFile out(file);
    out.write(text.data(), text.size());
    out.commit();
}

CfRef<CFPropertyListRef> read_preset(const fs::path& file) {
    const std::string label = preset_label(file);
    std::optional<std::string> bytes;
    if (is_pipe(file)) {
        bytes = standard_input(kMaxPresetBytes);
    } else {
        std::error_code error;
        if (!fs::exists(file, error)) throw UsageError(label + ": no such preset file");
        if (fs::is_directory(file, error))
            throw UsageError(label + ": a folder, not a preset file");
        bytes = read_file(file, kMaxPresetBytes);
    }
    // An empty file passes this test, as bytes then holds an empty string; plist_from_bytes gives
    // null for it and the "not a property list" message follows. The limit prints as 16, since
    // 16777216 >> 20 is 16.
    if (!bytes)
        throw UsageError(label + ": cannot be read as a preset (not a regular file, " +
                         "unreadable, or over " + std::to_string(kMaxPresetBytes >> 20) + " MB)");
    Plist plist;
    try {
        plist = plist_from_bytes(*bytes);
    } catch (const PlistRefused& e) {
        // The reason finishes the sentence, as in: it holds containers nested deeper than 128
        // levels.
        throw UsageError(label + ": damaged; it holds " + e.what());
    }
    if (!plist) throw UsageError(label + ": damaged; not a property list");
    if (plist_get_node_type(plist.get()) != PLIST_DICT)
        throw UsageError(label + ": damaged; a preset is a dictionary");
    try {
        return cf_from_plist(plist.get());
    } catch (const std::runtime_error& e) {
        throw UsageError(label + ": damaged; it holds " + e.what());
    }
}

// An entry that is missing or of the wrong type leaves its field empty instead of throwing;
// restore_preset decides which fields it insists on.
PresetHeader header_of(CFPropertyListRef preset) {
    PresetHeader header;
    if (!is_type(preset, CFDictionaryGetTypeID())) return header;
    const auto dict = static_cast<CFDictionaryRef>(preset);
    header.type = code_entry(dict, kAUPresetTypeKey);
    header.subtype = code_entry(dict, kAUPresetSubtypeKey);
    header.manufacturer = code_entry(dict, kAUPresetManufacturerKey);
    header.name = text_of(entry(dict, kAUPresetNameKey));
    header.version = integer_entry(dict, kAUPresetVersionKey);
    if (const CFTypeRef data = entry(dict, kAUPresetDataKey); is_type(data, CFDataGetTypeID()))
        header.data_bytes = static_cast<std::size_t>(CFDataGetLength(static_cast<CFDataRef>(data)));
    return header;
}

void restore_preset(const Unit& unit, const ComponentEntry& component, const fs::path& file) {
    // The dictionary from read_preset is a temporary that lives until the called overload has
    // returned, so passing its bare pointer is enough.
    restore_preset(unit, component, read_preset(file).get(), preset_label(file));
}

void restore_preset(const Unit& unit, const ComponentEntry& component, CFPropertyListRef preset,
                    const std::string& name) {
    const PresetHeader header = header_of(preset);
    // Both identity checks come before set_class_info, so a preset that names no component, or
    // another one, does not reach the unit. Name and version may be missing, the three codes may
    // not.
    if (!header.type || !header.subtype || !header.manufacturer)
        throw UsageError(name + ": damaged; it does not say which component it belongs to");
    const AudioComponentDescription& want = component.desc;
    if (*header.type != want.componentType || *header.subtype != want.componentSubType ||
        *header.manufacturer != want.componentManufacturer)
        throw UsageError(
            name + ": a preset of another component (" +
            identity(*header.type, *header.subtype, *header.manufacturer) + "), not of " +
            component.name + " (" +
            identity(want.componentType, want.componentSubType, want.componentManufacturer) + ")");
    if (const OSStatus status = unit.set_class_info(preset); status != noErr)
        throw UsageError(name + ": damaged; " + component.name + " refused it (" +
                         status_text(status) + ")");
}

namespace {

// Where a component keeps its presets: a Presets folder beside its module; in a bundle, also
// its Resources folder's.
std::vector<fs::path> preset_folders(const fs::path& component) {
    // The order is one of preference, as factory_presets stops at the first folder that holds
    // presets. A module /a/b.so gives /a/Presets; a directory gives the two folders inside it.
    std::vector<fs::path> folders;
    std::error_code error;
    if (fs::is_directory(component, error)) {
        folders.push_back(component / "Contents" / "Resources" / "Presets");
        folders.push_back(component / "Contents" / "Resources");
    } else {
        folders.push_back(component.parent_path() / "Presets");
    }
    return folders;
}

} // namespace

std::vector<FactoryPreset> factory_presets(const LoadedComponent& component, const Unit& unit) {
    std::vector<FactoryPreset> found;
    for (const fs::path& folder : preset_folders(component.path)) {
        std::error_code error;
        std::vector<fs::path> files;
        // A folder that is missing or cannot be opened sets error, so the loop does not run and
        // the next folder gets its turn.
        for (fs::directory_iterator it(folder, error), end; !error && it != end;
             it.increment(error))
            if (lower(it->path().extension().string()) == ".aupreset") files.push_back(it->path());
        // Directory order is unspecified. Sorting makes the list repeatable, and so also which of
        // two names differing in case restore_factory_preset picks.
        std::sort(files.begin(), files.end());
        for (const fs::path& file : files)
            found.push_back({file.stem().string(), file, 0});
        if (!found.empty()) return found;
    }
    CFArrayRef list = nullptr;
    if (unit.get_property(kAudioUnitProperty_FactoryPresets, kAudioUnitScope_Global, 0, list) !=
            noErr ||
        list == nullptr)
        return found;
    // The list comes with a reference for the caller to release; wrapping it before the type check
    // covers the early return too.
    const CfRef<CFArrayRef> owned(list);
    if (CFGetTypeID(list) != CFArrayGetTypeID()) return found;
    for (CFIndex i = 0; i < CFArrayGetCount(list); ++i) {
        // The elements are AUPreset structs, not CF objects, so CFGetTypeID cannot be used on
        // them. Name and number are copied into found before owned lets the list go.
        const auto* preset = static_cast<const AUPreset*>(CFArrayGetValueAtIndex(list, i));
        if (preset == nullptr) continue;
        if (const auto name = text_of(preset->presetName))
            found.push_back({*name, std::nullopt, preset->presetNumber});
    }
    return found;
}

// Takes the first preset whose name matches when both are lowercased, and returns the name as the
// list spells it.
std::string restore_factory_preset(const Unit& unit, const LoadedComponent& component,
                                   const std::string& name) {
    const auto presets = factory_presets(component, unit);
    for (const FactoryPreset& preset : presets) {
        if (lower(preset.name) != lower(name)) continue;
        if (preset.file) {
            restore_preset(unit, component.entry, read_preset(*preset.file).get(),
                           "factory preset \"" + preset.name + "\"");
            return preset.name;
        }
        const auto text = cf_string(preset.name);
        // AUPreset holds a bare pointer to the name, so text has to stay alive until set_property
        // has returned.
        const AUPreset chosen{preset.number, text.get()};
        if (const OSStatus status = unit.set_property(kAudioUnitProperty_PresentPreset,
                                                      kAudioUnitScope_Global, 0, chosen);
            status != noErr)
            throw UsageError("factory preset \"" + preset.name + "\": " + component.entry.name +
                             " refused it (" + status_text(status) + ")");
        return preset.name;
    }
    // Reached when no name matched. With presets Dry and Hall, the message ends: it has "Dry",
    // "Hall".
    std::vector<std::string> names;
    for (const FactoryPreset& preset : presets)
        names.push_back("\"" + preset.name + "\"");
    throw ArgumentError(
        "--preset " + name + ": no such file, and " + component.entry.name +
        (names.empty() ? std::string(" has no factory presets")
                       : " has no factory preset of that name; it has " + joined(names, ", ")));
}

} // namespace qelt_host
