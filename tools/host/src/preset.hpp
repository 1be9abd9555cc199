// Preset files: a unit's ClassInfo dictionary as an XML property list, the .aupreset format
// that hosts on Apple systems read and write.
#pragma once

#include "cf.hpp"
#include "component.hpp"
#include "unit.hpp"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qelt_host {

// The identity and name a preset carries.
struct PresetHeader {
    std::optional<UInt32> type, subtype, manufacturer;
    std::optional<std::string> name;
    std::optional<long long> version;
    std::optional<std::size_t> data_bytes;
};

// How messages name a preset file: "-" is standard input.
[[nodiscard]] std::string preset_label(const std::filesystem::path& file);

// Writes the unit's ClassInfo; "-" writes it to standard output. Throws UsageError when the
// file cannot be written.
void save_preset(const Unit& unit, const std::filesystem::path& file);

// Reads a preset file's dictionary; "-" reads standard input. Throws UsageError for a missing file
// or one that is not a property list dictionary.
[[nodiscard]] CfRef<CFPropertyListRef> read_preset(const std::filesystem::path& file);
[[nodiscard]] PresetHeader header_of(CFPropertyListRef preset);

// Restores a preset into the unit. Throws UsageError, with the unit unchanged, for a preset of
// another component or one the component refuses.
void restore_preset(const Unit& unit, const ComponentEntry& component,
                    const std::filesystem::path& file);
// The same for a preset already read; `name` is how messages name it.
void restore_preset(const Unit& unit, const ComponentEntry& component, CFPropertyListRef preset,
                    const std::string& name);

// A factory preset: an .aupreset in the Presets folder beside the component's module, or one
// the component lists itself (kAudioUnitProperty_FactoryPresets) when that folder has none.
struct FactoryPreset {
    std::string name;
    std::optional<std::filesystem::path> file; // nothing: the component's own, by number
    SInt32 number = 0;
};

[[nodiscard]] std::vector<FactoryPreset> factory_presets(const LoadedComponent& component,
                                                         const Unit& unit);

// Restores the factory preset called `name` (any case) and gives its own name. Throws
// ArgumentError naming the ones there are when none is called so.
std::string restore_factory_preset(const Unit& unit, const LoadedComponent& component,
                                   const std::string& name);

} // namespace qelt_host
