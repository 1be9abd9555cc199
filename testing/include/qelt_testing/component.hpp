// Components as a host finds them: a module's factory loaded from its path, and a factory
// registered in-process with the component registry.
#pragma once

#include <qelt_core/identity.hpp>

#include <AudioToolbox/AudioToolbox.h>

#include <string>

namespace qelt_testing {

constexpr OSType fourcc(const char (&code)[5]) {
    return OSType{static_cast<unsigned char>(code[0])} << 24 |
           OSType{static_cast<unsigned char>(code[1])} << 16 |
           OSType{static_cast<unsigned char>(code[2])} << 8 |
           OSType{static_cast<unsigned char>(code[3])};
}

// The codes a host finds an effect's component under.
constexpr AudioComponentDescription description_of(const qelt_core::Identity& identity) {
    return {qelt_core::four_cc(identity.au_type), qelt_core::four_cc(identity.au_subtype),
            qelt_core::four_cc(identity.au_manufacturer), 0, 0};
}

// The name Audio Unit hosts list: "<maker>: <name>".
inline std::string component_name(const qelt_core::Identity& identity) {
    return std::string(identity.maker) + ": " + std::string(identity.name);
}

// The factory a module exports under `symbol`: the module opened once per path and never
// unloaded, as a host keeps it. Null when the file or the symbol is missing; `error` then says
// why.
AudioComponentFactoryFunction load_factory(const std::string& path, const std::string& symbol,
                                           std::string* error = nullptr);

// Registers `factory` under `desc`; `name` may be null. Null when the registry refuses it.
AudioComponent register_factory(const AudioComponentDescription& desc,
                                AudioComponentFactoryFunction factory, const char* name = nullptr,
                                UInt32 version = 0x00010000);

// The factory a module at `path` exports under `symbol`, registered under `desc`; null, with a
// harness failure, when the module or the symbol cannot be found.
AudioComponent register_module(const std::string& path, const std::string& symbol,
                               const AudioComponentDescription& desc, const char* name = nullptr,
                               UInt32 version = 0x00010000);

// An effect's module at `path` as its identity registers it: its factory <name>Factory under
// its codes, name and version.
inline AudioComponent register_module(const std::string& path,
                                      const qelt_core::Identity& identity) {
    return register_module(path, std::string(identity.name) + "Factory", description_of(identity),
                           component_name(identity).c_str(), identity.version.packed());
}

} // namespace qelt_testing
