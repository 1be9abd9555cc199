// The Audio Unit module's files that the build writes from an effect's identity and presets:
// its Info.plist, and one .aupreset per factory preset, each the class info that an instance
// holding the preset gives a host. A build-time program, never part of a module.
#pragma once

#include "qelt_au/factory.hpp"

#include <qelt_core/identity.hpp>
#include <qelt_core/param.hpp>

#include <AudioToolbox/AudioToolbox.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace qelt_au {

// The entries of a class info dictionary, in the order a ClassInfo get inserts them.
struct ClassInfoFields {
    std::int32_t version = 0;
    std::int32_t type = 0;
    std::int32_t subtype = 0;
    std::int32_t manufacturer = 0;
    std::string name;
    std::vector<std::uint8_t> data;
};

// What a host's component manager reads to find the module, its codes and its factory.
[[nodiscard]] std::string info_plist(const qelt_core::Identity& identity);

// The name Audio Unit hosts list: "<maker>: <name>".
[[nodiscard]] std::string component_name(const qelt_core::Identity& identity);

// The class info as an XML property list, the form of a user's saved .aupreset.
[[nodiscard]] std::string aupreset_xml(const ClassInfoFields& fields);

// An instance made by `factory` under the identity's codes, with `preset` applied through the
// published calls (its settings as parameter values on every channel, its name as the present
// preset), and the class info it then gives. Throws std::runtime_error when a call is refused
// and qelt_core::TableError for a setting that names no parameter or a meter.
[[nodiscard]] ClassInfoFields preset_class_info(AudioComponentFactoryFunction factory,
                                                const qelt_core::Identity& identity,
                                                std::span<const qelt_core::ParamInfo> table,
                                                const qelt_core::Preset& preset);

// The program's main: writes PLIST_DIR/Info.plist, and for every preset
// PRESETS_DIR/<name>.aupreset and the same in USER_PRESETS_DIR/<maker>/<effect>/, the layout of
// a user's presets folder on macOS; both preset folders are replaced.
// Usage: PROGRAM PLIST_DIR PRESETS_DIR USER_PRESETS_DIR. 0 on success.
int write_component_files(int argc, char** argv, AudioComponentFactoryFunction factory,
                          const qelt_core::Identity& identity,
                          std::span<const qelt_core::ParamInfo> table,
                          std::span<const qelt_core::Preset> presets);

template <qelt_core::Plugin P>
int write_component_files(int argc, char** argv) {
    return write_component_files(argc, argv, &factory<P>, P::identity, P::table, P::presets);
}

} // namespace qelt_au
