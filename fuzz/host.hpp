// The host side of the adapter targets: the effect registered with the AudioToolbox stand-in
// once per process, instances opened and closed through the registry, and the few calls the
// checks make. Everything goes through the published API, as a host's calls do.
#pragma once

#include "check.hpp"

#include <gloamer/gloamer.hpp>
#include <qelt_au/factory.hpp>
#include <qelt_testing/component.hpp>
#include <qelt_testing/host.hpp>

#include <AudioToolbox/AudioToolbox.h>

#include <array>
#include <optional>
#include <string>

namespace fuzz {

inline constexpr AudioComponentDescription kGloamerDesc =
    qelt_testing::description_of(Gloamer::identity);

inline AudioComponent gloamer() {
    static const AudioComponent component =
        qelt_testing::register_factory(kGloamerDesc, &qelt_au::factory<Gloamer>);
    return component;
}

// One open instance of the effect, closed with the object.
class Unit : public qelt_testing::Unit {
public:
    Unit() : qelt_testing::Unit(gloamer()) {}
};

inline std::optional<std::string> text_of(CFTypeRef object) {
    return qelt_testing::string_of(object);
}

// A fixed-size property's value; nothing when the get is refused.
template <class T>
std::optional<T> get_value(AudioUnit unit, AudioUnitPropertyID id, AudioUnitScope scope,
                           AudioUnitElement element = 0) {
    const auto got = qelt_testing::get<T>(unit, id, scope, element);
    if (got.status != noErr) return std::nullopt;
    return got.value;
}

inline std::string preset_name(AudioUnit unit) {
    AUPreset preset{};
    UInt32 size = sizeof preset;
    FUZZ_CHECK(AudioUnitGetProperty(unit, kAudioUnitProperty_PresentPreset, kAudioUnitScope_Global,
                                    0, &preset, &size) == noErr);
    const auto name = text_of(preset.presetName);
    FUZZ_CHECK(name.has_value());
    CFRelease(preset.presetName);
    return *name;
}

// The effect's parameters are all global: ids 0, 128, ... 1024.
inline std::array<float, Gloamer::table.size()> parameter_values(AudioUnit unit) {
    std::array<float, Gloamer::table.size()> values{};
    for (std::size_t i = 0; i < values.size(); ++i)
        FUZZ_CHECK(AudioUnitGetParameter(unit, static_cast<AudioUnitParameterID>(i * 128),
                                         kAudioUnitScope_Global, 0, &values[i]) == noErr);
    return values;
}

// Counts the notifications of the properties it is added for.
struct Heard {
    int count = 0;
    AudioUnitPropertyID last_id = 0;
    AudioUnitScope last_scope = 0;
    AudioUnitElement last_element = 0;

    static void proc(void* self, AudioUnit, AudioUnitPropertyID id, AudioUnitScope scope,
                     AudioUnitElement element) {
        auto& heard = *static_cast<Heard*>(self);
        ++heard.count;
        heard.last_id = id;
        heard.last_scope = scope;
        heard.last_element = element;
    }
};

} // namespace fuzz
