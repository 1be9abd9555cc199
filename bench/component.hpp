// Gloamer as a host sees it, with the adapter linked in: registered with the component
// registry, opened, configured and driven only through the published AudioToolbox calls. The
// instance's own effect is at hand too, so that a benchmark can call it directly on the same
// state and buffers as the render call.
#pragma once

#include "gloamer/gloamer.hpp"
#include "wrapper/instance.hpp"

#include <qelt_au/factory.hpp>
#include <qelt_core/plugin.hpp>
#include <qelt_testing/component.hpp>
#include <qelt_testing/host.hpp>

#include <AudioToolbox/AudioToolbox.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace bench {

// The record of the instance opened last; the benchmarks open one at a time.
inline qelt_au::Instance* last_opened = nullptr;

inline AudioComponentPlugInInterface* recording_factory(const AudioComponentDescription* desc) {
    AudioComponentPlugInInterface* made = qelt_au::factory<Gloamer>(desc);
    last_opened = reinterpret_cast<qelt_au::Instance*>(made); // the interface is its first field
    return made;
}

inline AudioComponent gloamer_component() {
    static const AudioComponent component =
        qelt_testing::register_factory(qelt_testing::kGloamerDesc, &recording_factory);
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
        effect_ = &static_cast<qelt_core::PluginInner<Gloamer>&>(*last_opened->inner).plugin();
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
    // The instance's effect, which its render call processes with.
    Gloamer& effect() const { return *effect_; }

private:
    AudioUnit unit_ = nullptr;
    Gloamer* effect_ = nullptr;
};

} // namespace bench
