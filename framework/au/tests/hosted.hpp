// The adapter tests' side of a host: a test plug-in registered with the AudioToolbox stand-in,
// opened through the component registry, with its instance record at hand for what only the
// record can show. The published calls and the test plug-ins come from the shared harness.
#pragma once

#include "qelt_au/factory.hpp"
#include "qelt_testing/component.hpp"
#include "qelt_testing/host.hpp"
#include "qelt_testing/test_plugins.hpp"
#include "wrapper/instance.hpp"

#include <AudioToolbox/AudioToolbox.h>
#include <CoreFoundation/CoreFoundation.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace qelt_test {

using qelt_testing::Instrument;
using qelt_testing::kProbeTable;
using qelt_testing::MidiSeen;
using qelt_testing::PerChannel;
using qelt_testing::Probe;
using qelt_testing::probes_destroyed;
using qelt_testing::Record;

// The probe's parameters by their ids: the index times 128, plus the channel for a
// per-channel one.
inline constexpr std::uint32_t kGainId = 0;
inline constexpr std::uint32_t kModeId = 128;
inline constexpr std::uint32_t kLevelId = 256;

// Subtypes for the registry, one per test plug-in type.
inline std::atomic<OSType> next_subtype{0x74300000}; // 't0..'

// The last instance a recording factory built: the registry hands the host an opaque handle,
// and settings that belong to properties are made on the record directly.
inline std::atomic<qelt_au::Instance*> last_instance{nullptr};

template <class P>
AudioComponentPlugInInterface* recording_factory(const AudioComponentDescription* desc) {
    AudioComponentPlugInInterface* made = qelt_au::factory<P>(desc);
    last_instance.store(reinterpret_cast<qelt_au::Instance*>(made));
    return made;
}

template <class P>
AudioComponent component_of() {
    static const AudioComponent component = [] {
        bool instrument = false;
        if constexpr (requires(const P& p) { p.is_instrument(); }) instrument = P{}.is_instrument();
        const AudioComponentDescription desc{
            instrument ? kAudioUnitType_MusicDevice : kAudioUnitType_Effect,
            next_subtype.fetch_add(1), 0x51746573 /* 'Qtes' */, 0, 0};
        return qelt_testing::register_factory(desc, &recording_factory<P>, "Qelt: Test");
    }();
    return component;
}

// One opened instance of P, disposed with the object.
template <class P>
class Hosted {
public:
    Hosted() {
        EXPECT_EQ(AudioComponentInstanceNew(component_of<P>(), &unit_), noErr);
        instance_ = last_instance.exchange(nullptr);
    }
    ~Hosted() {
        if (unit_ != nullptr) AudioComponentInstanceDispose(unit_);
    }
    Hosted(const Hosted&) = delete;
    Hosted& operator=(const Hosted&) = delete;

    AudioUnit unit() const { return unit_; }
    qelt_au::Instance& instance() const { return *instance_; }
    P& plugin() const {
        return static_cast<qelt_core::PluginInner<P>&>(*instance_->inner).plugin();
    }
    // Disposes now; the instance must not be touched afterwards.
    void dispose() {
        AudioComponentInstanceDispose(unit_);
        unit_ = nullptr;
        instance_ = nullptr;
    }

private:
    AudioUnit unit_ = nullptr;
    qelt_au::Instance* instance_ = nullptr;
};

using qelt_testing::Buffers;
using qelt_testing::connect;
using qelt_testing::Input;
using qelt_testing::render;
using qelt_testing::set_format;
using qelt_testing::set_host_callbacks;

// An instrument has no input scope, so no host can give it a callback: this sets the record
// directly, to show that rendering ignores one.
inline void attach_directly(Input& input, qelt_au::Instance& instance) {
    instance.render_callback.edit([&input](auto& callback) {
        callback = qelt_au::RenderInput{&Input::proc, &input};
    });
}

// Holds a guarded field's lock on another thread for the object's lifetime, as a host thread
// in the middle of a property or list call would.
class HeldElsewhere {
public:
    template <class Lockable>
    explicit HeldElsewhere(Lockable& guarded)
        : thread_([this, &guarded] {
              auto lock = guarded.lock();
              std::unique_lock state(mutex_);
              held_ = true;
              changed_.notify_all();
              changed_.wait(state, [this] { return done_; });
          }) {
        std::unique_lock state(mutex_);
        changed_.wait(state, [this] { return held_; });
    }
    ~HeldElsewhere() {
        {
            std::lock_guard state(mutex_);
            done_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    HeldElsewhere(const HeldElsewhere&) = delete;
    HeldElsewhere& operator=(const HeldElsewhere&) = delete;

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool held_ = false;
    bool done_ = false;
    std::thread thread_;
};

} // namespace qelt_test
