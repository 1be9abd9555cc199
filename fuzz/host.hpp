// The host side of the adapter targets: the effect registered with the AudioToolbox stand-in
// once per process, instances opened and closed through the registry, and the few calls the
// checks make. Everything goes through the published API, as a host's calls do.
#pragma once

#include "check.hpp"

#include <gloamer/gloamer.hpp>
#include <qelt_au/factory.hpp>

#include <AudioToolbox/AudioToolbox.h>
#include <CoreFoundation/CoreFoundation.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace fuzz {

constexpr OSType fourcc(const char (&code)[5]) {
    return OSType{static_cast<unsigned char>(code[0])} << 24 |
           OSType{static_cast<unsigned char>(code[1])} << 16 |
           OSType{static_cast<unsigned char>(code[2])} << 8 |
           OSType{static_cast<unsigned char>(code[3])};
}

inline constexpr AudioComponentDescription kGloamerDesc{kAudioUnitType_Effect, fourcc("Glmr"),
                                                        fourcc("Qelt"), 0, 0};

inline AudioComponent gloamer() {
    static const AudioComponent component = [] {
        const CFStringRef name =
            CFStringCreateWithCString(nullptr, "Qelt: Gloamer", kCFStringEncodingUTF8);
        const AudioComponent registered =
            AudioComponentRegister(&kGloamerDesc, name, 0x00010000, &qelt_au::factory<Gloamer>);
        CFRelease(name);
        return registered;
    }();
    return component;
}

// One open instance, closed with the object.
class Unit {
public:
    Unit() { FUZZ_CHECK(AudioComponentInstanceNew(gloamer(), &unit_) == noErr); }
    Unit(const Unit&) = delete;
    Unit& operator=(const Unit&) = delete;
    ~Unit() { AudioComponentInstanceDispose(unit_); }
    operator AudioUnit() const { return unit_; }

private:
    AudioUnit unit_ = nullptr;
};

// A string's UTF-8 text; nothing for null, another kind of object or an unconvertible one.
inline std::optional<std::string> text_of(CFTypeRef object) {
    if (object == nullptr || CFGetTypeID(object) != CFStringGetTypeID()) return std::nullopt;
    const auto string = static_cast<CFStringRef>(object);
    std::vector<char> buffer(static_cast<std::size_t>(CFStringGetMaximumSizeForEncoding(
                                 CFStringGetLength(string), kCFStringEncodingUTF8)) +
                             1);
    if (!CFStringGetCString(string, buffer.data(), static_cast<CFIndex>(buffer.size()),
                            kCFStringEncodingUTF8))
        return std::nullopt;
    return std::string(buffer.data());
}

// A fixed-size property's value; nothing when the get is refused.
template <class T>
std::optional<T> get_value(AudioUnit unit, AudioUnitPropertyID id, AudioUnitScope scope,
                           AudioUnitElement element = 0) {
    T value{};
    UInt32 size = sizeof value;
    if (AudioUnitGetProperty(unit, id, scope, element, &value, &size) != noErr) return std::nullopt;
    return value;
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
