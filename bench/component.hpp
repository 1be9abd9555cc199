// Gloamer as a host sees it, with the adapter linked in: registered with the component
// registry, opened, configured and driven only through the published AudioToolbox calls.
#pragma once

#include "gloamer/gloamer.hpp"

#include <qelt_au/factory.hpp>
#include <qelt_testing/component.hpp>
#include <qelt_testing/host.hpp>

#include <AudioToolbox/AudioToolbox.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace bench {

inline AudioComponent gloamer_component() {
    static const AudioComponent component =
        qelt_testing::register_factory(qelt_testing::kGloamerDesc, &qelt_au::factory<Gloamer>);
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
        for (const AudioUnitScope scope : {kAudioUnitScope_Input, kAudioUnitScope_Output})
            check(qelt_testing::set_format(unit_, scope, channels, rate), "stream format");
        check(qelt_testing::set(unit_, kAudioUnitProperty_MaximumFramesPerSlice, max_frames),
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
