// Gloamer as a host sees it: registered with the component registry, opened, configured and
// driven only through the published AudioToolbox calls, from the adapter linked into this
// program or from the module users install. The instance's effect is at hand too, so that a
// benchmark can call it directly on the same state and buffers as the render call.
#pragma once

#include "gloamer/gloamer.hpp"
#include "modules.hpp"
#include "wrapper/instance.hpp"

#include <qelt_au/factory.hpp>
#include <qelt_core/plugin.hpp>
#include <qelt_testing/component.hpp>
#include <qelt_testing/host.hpp>

#include <AudioToolbox/AudioToolbox.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

namespace bench {

// The record of the instance opened last; the benchmarks open one at a time. The interface is
// the record's first field. A module's adapter is built from these sources in the same build,
// so its record is laid out as this program's.
inline qelt_au::Instance* last_opened = nullptr;

inline AudioComponentPlugInInterface* recorded(AudioComponentPlugInInterface* made) {
    last_opened = reinterpret_cast<qelt_au::Instance*>(made);
    return made;
}

inline AudioComponentPlugInInterface* linked_factory(const AudioComponentDescription* desc) {
    return recorded(qelt_au::factory<Gloamer>(desc));
}

inline AudioComponent gloamer_component() {
    static const AudioComponent component = qelt_testing::register_factory(
        qelt_testing::description_of(Gloamer::identity), &linked_factory);
    return component;
}

// The installed module's factory, once loaded.
inline AudioComponentFactoryFunction module_factory = nullptr;

inline AudioComponentPlugInInterface* installed_factory(const AudioComponentDescription* desc) {
    return recorded(module_factory(desc));
}

// The module users install, when bench/run names it (the first of
// GLOAMER_COMPONENTS="<installed module>:<Release module>"); null without the variable.
inline AudioComponent installed_component() {
    static const AudioComponent component = []() -> AudioComponent {
        const std::optional<ModulePaths> paths = module_paths();
        if (!paths) return nullptr;
        const std::string& path = paths->installed;
        std::string error;
        module_factory = qelt_testing::load_factory(path, "GloamerFactory", &error);
        if (module_factory == nullptr) {
            std::fprintf(stderr, "%s: %s\n", path.c_str(), error.c_str());
            std::abort();
        }
        const AudioComponentDescription desc{kAudioUnitType_Effect, qelt_testing::fourcc("Glmi"),
                                             qelt_testing::fourcc("Qelt"), 0, 0};
        return qelt_testing::register_factory(desc, &installed_factory, path.c_str());
    }();
    return component;
}

// A benchmark cannot go on from a refused call: it stops with the call and its status.
inline void check(OSStatus status, const char* what) {
    if (status == noErr) return;
    std::fprintf(stderr, "%s: status %d\n", what, static_cast<int>(status));
    std::abort();
}

// One open, initialised instance of `component`: `channels` of non-interleaved float at
// `rate`, blocks of up to `max_frames`.
class Unit {
public:
    Unit(std::uint32_t channels, double rate, std::uint32_t max_frames,
         AudioComponent component = gloamer_component()) {
        check(AudioComponentInstanceNew(component, &unit_), "open");
        effect_ = last_opened->inner.get();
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
    // The instance's effect as its render call reaches it, in the module's own code when the
    // instance comes from a module.
    qelt_core::Inner& effect() const { return *effect_; }

private:
    AudioUnit unit_ = nullptr;
    qelt_core::Inner* effect_ = nullptr;
};

} // namespace bench
