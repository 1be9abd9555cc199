// Gloamer as a host sees it, with the adapter linked in: registered with the component
// registry, opened, configured and driven only through the published AudioToolbox calls.
#pragma once

#include "gloamer/gloamer.hpp"

#include <qelt_au/factory.hpp>

#include <AudioToolbox/AudioToolbox.h>
#include <CoreFoundation/CoreFoundation.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace bench {

inline AudioComponent gloamer_component() {
    static const AudioComponent component = [] {
        const AudioComponentDescription desc{kAudioUnitType_Effect, 0x476C6D72 /* 'Glmr' */,
                                             0x51656C74 /* 'Qelt' */, 0, 0};
        const CFStringRef name =
            CFStringCreateWithCString(nullptr, "Qelt: Gloamer", kCFStringEncodingUTF8);
        const AudioComponent registered =
            AudioComponentRegister(&desc, name, 0x00010000, &qelt_au::factory<Gloamer>);
        CFRelease(name);
        return registered;
    }();
    return component;
}

// A benchmark cannot go on from a refused call: it stops with the call and its status.
inline void check(OSStatus status, const char* what) {
    if (status == noErr) return;
    std::fprintf(stderr, "%s: status %d\n", what, static_cast<int>(status));
    std::abort();
}

// One open, initialised instance: `channels` of non-interleaved float at `rate`, blocks of up
// to `max_frames`.
class Unit {
public:
    Unit(std::uint32_t channels, double rate, std::uint32_t max_frames) {
        check(AudioComponentInstanceNew(gloamer_component(), &unit_), "open");
        const AudioStreamBasicDescription format{
            rate,
            kAudioFormatLinearPCM,
            kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked | kAudioFormatFlagIsNonInterleaved,
            4,
            1,
            4,
            channels,
            32,
            0};
        for (const AudioUnitScope scope : {kAudioUnitScope_Input, kAudioUnitScope_Output})
            check(AudioUnitSetProperty(unit_, kAudioUnitProperty_StreamFormat, scope, 0, &format,
                                       sizeof format),
                  "stream format");
        check(AudioUnitSetProperty(unit_, kAudioUnitProperty_MaximumFramesPerSlice,
                                   kAudioUnitScope_Global, 0, &max_frames, sizeof max_frames),
              "maximum frames");
        check(AudioUnitInitialize(unit_), "initialize");
    }
    ~Unit() { AudioComponentInstanceDispose(unit_); }
    Unit(const Unit&) = delete;
    Unit& operator=(const Unit&) = delete;

    operator AudioUnit() const { return unit_; }

private:
    AudioUnit unit_ = nullptr;
};

} // namespace bench
