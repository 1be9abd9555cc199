// Components as a host finds them: a module's factory loaded from its path, and a factory
// registered in-process with the component registry.
#pragma once

#include <AudioToolbox/AudioToolbox.h>

#include <string>

namespace qelt_testing {

constexpr OSType fourcc(const char (&code)[5]) {
    return OSType{static_cast<unsigned char>(code[0])} << 24 |
           OSType{static_cast<unsigned char>(code[1])} << 16 |
           OSType{static_cast<unsigned char>(code[2])} << 8 |
           OSType{static_cast<unsigned char>(code[3])};
}

inline constexpr AudioComponentDescription kGloamerDesc{kAudioUnitType_Effect, fourcc("Glmr"),
                                                        fourcc("Qelt"), 0, 0};

// The factory a module exports under `symbol`: the module opened once per path and never
// unloaded, as a host keeps it. Null when the file or the symbol is missing; `error` then says
// why.
AudioComponentFactoryFunction load_factory(const std::string& path, const std::string& symbol,
                                           std::string* error = nullptr);

// Registers `factory` under `desc`; `name` may be null. Null when the registry refuses it.
AudioComponent register_factory(const AudioComponentDescription& desc,
                                AudioComponentFactoryFunction factory,
                                const char* name = "Qelt: Gloamer", UInt32 version = 0x00010000);

// Gloamer's module at `path` registered under `desc`; null, with a harness failure, when the
// module cannot be loaded.
AudioComponent register_module(const std::string& path,
                               const AudioComponentDescription& desc = kGloamerDesc,
                               const char* name = "Qelt: Gloamer", UInt32 version = 0x00010000);

} // namespace qelt_testing
