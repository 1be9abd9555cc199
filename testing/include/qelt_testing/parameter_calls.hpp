// The parameter properties as a host calls them: each answer with its status, every string the
// host is handed taken and released, and the reference rules checked on the way (a host owns
// exactly one reference to what it is given).
#pragma once

#include "qelt_testing/fail.hpp"
#include "qelt_testing/host.hpp"

#include <AudioToolbox/AudioToolbox.h>
#include <CoreFoundation/CoreFoundation.h>

#include <optional>
#include <string>
#include <vector>

namespace qelt_testing {

struct Described {
    OSStatus status;
    AudioUnitParameterInfo info;
};

inline Described describe(AudioUnit unit, AudioUnitParameterID id) {
    Described d{};
    UInt32 size = sizeof d.info;
    d.status = AudioUnitGetProperty(unit, kAudioUnitProperty_ParameterInfo, kAudioUnitScope_Global,
                                    id, &d.info, &size);
    return d;
}

// The name the host shows, and what it must release.
inline std::string take_cf_name(AudioUnitParameterInfo& info) {
    if (info.cfNameString == nullptr) {
        fail("ParameterInfo without a cfNameString");
        return {};
    }
    if (CFGetRetainCount(info.cfNameString) != 1) fail("cfNameString not the host's alone");
    std::string name = text_of(info.cfNameString);
    CFRelease(info.cfNameString);
    info.cfNameString = nullptr;
    return name;
}

// A choice's names.
inline std::vector<std::string> value_strings(AudioUnit unit, AudioUnitParameterID id) {
    CFArrayRef array = nullptr;
    UInt32 size = sizeof array;
    const OSStatus status = AudioUnitGetProperty(unit, kAudioUnitProperty_ParameterValueStrings,
                                                 kAudioUnitScope_Global, id, &array, &size);
    if (status != noErr) fail("ParameterValueStrings: status " + std::to_string(status));
    if (array == nullptr) return {};
    if (CFGetRetainCount(array) != 1) fail("value strings not the host's alone");
    std::vector<std::string> names;
    for (CFIndex i = 0; i < CFArrayGetCount(array); ++i) {
        const auto name = static_cast<CFStringRef>(CFArrayGetValueAtIndex(array, i));
        if (CFGetRetainCount(name) != 1) fail("a value string held by more than its array");
        names.push_back(text_of(name));
    }
    CFRelease(array);
    return names;
}

struct Texted {
    OSStatus status;
    std::string text;
};

// The text of a returned string, released; none with the status of a refusal, which must
// hand out no string.
inline Texted take_text(OSStatus status, CFStringRef string) {
    if (status != noErr) {
        if (string != nullptr) fail("a refusal handed out a string");
        return {status, {}};
    }
    if (string == nullptr) {
        fail("no string");
        return {status, {}};
    }
    if (CFGetRetainCount(string) != 1) fail("a string not the host's alone");
    std::string text = text_of(string);
    CFRelease(string);
    return {status, text};
}

// Value to text: of `value`, or of the current value when there is none.
inline Texted string_from_value(AudioUnit unit, AudioUnitParameterID id,
                                std::optional<float> value) {
    AudioUnitParameterStringFromValue io{};
    float v = value.value_or(0.0f);
    io.inParamID = id;
    io.inValue = value ? &v : nullptr;
    UInt32 size = sizeof io;
    const OSStatus status = AudioUnitGetProperty(unit, kAudioUnitProperty_ParameterStringFromValue,
                                                 kAudioUnitScope_Global, 0, &io, &size);
    return take_text(status, io.outString);
}

// The name cut to `desired` characters.
inline Texted id_name(AudioUnit unit, AudioUnitParameterID id, SInt32 desired) {
    AudioUnitParameterNameInfo io{};
    io.inID = id;
    io.inDesiredLength = desired;
    UInt32 size = sizeof io;
    const OSStatus status = AudioUnitGetProperty(unit, kAudioUnitProperty_ParameterIDName,
                                                 kAudioUnitScope_Global, 0, &io, &size);
    return take_text(status, io.outName);
}

struct Parsed {
    OSStatus status;
    float value;
};

// Text to value; the value reads -12345 where the call wrote none. The text is borrowed.
inline Parsed value_from_string(AudioUnit unit, AudioUnitParameterID id, CFStringRef text) {
    AudioUnitParameterValueFromString io{};
    io.inParamID = id;
    io.inString = text;
    io.outValue = -12345.0f;
    UInt32 size = sizeof io;
    const OSStatus status = AudioUnitGetProperty(unit, kAudioUnitProperty_ParameterValueFromString,
                                                 kAudioUnitScope_Global, 0, &io, &size);
    if (io.inString != text) fail("the call changed the text it was given");
    return {status, io.outValue};
}

} // namespace qelt_testing
