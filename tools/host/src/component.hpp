// Loading a component from its files and registering it with the component registry.
#pragma once

#include <AudioToolbox/AudioToolbox.h>

#include <filesystem>
#include <string>

namespace qelt_host {

// What the AudioComponents entry of a component's Info.plist says.
struct ComponentEntry {
    AudioComponentDescription desc{};
    std::string name;
    UInt32 version = 0;
    std::string factory; // the exported factory function's name
};

struct LoadedComponent {
    std::filesystem::path path;
    ComponentEntry entry;
    AudioComponent component = nullptr; // registered; lives as long as the process
};

// Reads the Info.plist, loads the library, finds the factory and registers it. Throws
// UsageError with one line for a missing file, a file that is not a library, a missing
// factory symbol or a missing AudioComponents entry. The library is never unloaded.
[[nodiscard]] LoadedComponent load_component(const std::filesystem::path& path);

// The component that `name` means: an existing path as it is; TYPE:SUBTYPE:MANUFACTURER (e.g.
// aufx:Glmr:Qelt) the first component with that identity among the folders of
// QELT_COMPONENT_PATH (separated by ':'), then the install folder. Any other name is taken as a
// path. Throws UsageError when no component has the identity, naming the folders searched.
[[nodiscard]] std::filesystem::path find_component(const std::string& name);

// 'aufx' for 0x61756678; bytes outside printable ASCII as hex.
[[nodiscard]] std::string four_char_code(UInt32 code);

} // namespace qelt_host
