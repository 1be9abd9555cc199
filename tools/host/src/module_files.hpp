// The parts of finding and loading a component that differ between systems: a bundle on
// Apple systems, a library with its Info.plist beside it elsewhere.
#pragma once

#include <plist/plist.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qelt_host {

// The Info.plist that describes the component at `component`.
[[nodiscard]] std::filesystem::path info_plist_of(const std::filesystem::path& component);

// The library file that holds the component's code; `info` is its parsed Info.plist.
[[nodiscard]] std::filesystem::path library_of(const std::filesystem::path& component,
                                               plist_t info);

// The component this build names as the default: beside the executable if there is one, else
// the one installed with it, else the one in the build tree; nothing when the build names none.
[[nodiscard]] std::optional<std::filesystem::path> default_component();

// The folder the build made its modules in; nothing when the build names none or it is gone.
[[nodiscard]] std::optional<std::filesystem::path> build_components_folder();

// Where components are looked for by identity: the folders of QELT_COMPONENT_PATH, then the
// install folder, then the build's modules folder (and on Apple systems the user's and the
// system's Components folders).
[[nodiscard]] std::vector<std::filesystem::path> component_search_path();
// The components directly inside `folder`.
[[nodiscard]] std::vector<std::filesystem::path> components_in(const std::filesystem::path& folder);

// Loads a library for the life of the process; null with `error` filled on failure.
[[nodiscard]] void* open_library(const std::filesystem::path& library, std::string& error);
[[nodiscard]] void* find_symbol(void* library, const std::string& name);

} // namespace qelt_host
