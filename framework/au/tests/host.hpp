// The host side of the adapter tests: register a test plug-in with the AudioToolbox stand-in,
// open instances through the component registry, and own the buffers a host renders into.
#pragma once

#include "qelt_au/factory.hpp"
#include "qelt_au/instance.hpp"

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
        CFStringRef name = CFStringCreateWithCString(nullptr, "Qelt: Test", kCFStringEncodingUTF8);
        const AudioComponent registered =
            AudioComponentRegister(&desc, name, 0x00010000, &recording_factory<P>);
        CFRelease(name);
        return registered;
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

// A host's output buffer list: `channels` buffers of `frames` floats, or without data so the
// instance lends its own.
class Buffers {
public:
    Buffers(std::uint32_t channels, std::uint32_t frames, bool with_data = true)
        : storage_(words_for(channels), 0), data_(channels, std::vector<float>(frames, 0.0f)) {
        list()->mNumberBuffers = channels;
        for (std::uint32_t i = 0; i < channels; ++i) {
            buffer(i) = AudioBuffer{1, frames * 4, with_data ? data_[i].data() : nullptr};
        }
    }

    AudioBufferList* list() { return reinterpret_cast<AudioBufferList*>(storage_.data()); }
    AudioBuffer& buffer(std::uint32_t i) { return list()->mBuffers[i]; }
    float* samples(std::uint32_t i) { return static_cast<float*>(buffer(i).mData); }
    // The host's own memory of buffer i, whether or not the list still points at it.
    std::vector<float>& own(std::uint32_t i) { return data_[i]; }

private:
    static std::size_t words_for(std::uint32_t channels) {
        const std::size_t bytes =
            sizeof(AudioBufferList) + sizeof(AudioBuffer) * (channels > 0 ? channels - 1 : 0);
        return (bytes + sizeof(std::uint64_t) - 1) / sizeof(std::uint64_t);
    }
    std::vector<std::uint64_t> storage_;
    std::vector<std::vector<float>> data_;
};

// The host's input callback: fills every buffer with `value`, or answers `status`.
struct Input {
    float value = 0.5f;
    OSStatus status = noErr;
    bool null_data = false; // swaps the data pointers for null, as a faulty upstream might
    int calls = 0;
    AudioUnitRenderActionFlags set_flags = 0;

    static OSStatus proc(void* ref, AudioUnitRenderActionFlags* flags, const AudioTimeStamp*,
                         UInt32 bus, UInt32 frames, AudioBufferList* list) {
        auto& self = *static_cast<Input*>(ref);
        ++self.calls;
        if (bus != 0) return -2;
        *flags |= self.set_flags;
        if (self.status != noErr) return self.status;
        for (UInt32 i = 0; i < list->mNumberBuffers; ++i) {
            auto* samples = static_cast<float*>(list->mBuffers[i].mData);
            for (UInt32 f = 0; f < frames; ++f)
                samples[f] = self.value;
            if (self.null_data) list->mBuffers[i].mData = nullptr;
        }
        return noErr;
    }

    // Sets the instance's input callback through the SetRenderCallback property, as a host does.
    void attach(qelt_au::Instance& instance) {
        const AURenderCallbackStruct callback{&Input::proc, this};
        EXPECT_EQ(AudioUnitSetProperty(instance.component, kAudioUnitProperty_SetRenderCallback,
                                       kAudioUnitScope_Input, 0, &callback, sizeof callback),
                  noErr);
    }
    // An instrument has no input scope, so no host can give it a callback: this sets the record
    // directly, to show that rendering ignores one.
    void attach_directly(qelt_au::Instance& instance) {
        *instance.render_callback.lock() = qelt_au::RenderInput{&Input::proc, this};
    }
};

// The stream format of one side, 32-bit float non-interleaved, through its property.
inline OSStatus set_format(AudioUnit unit, AudioUnitScope scope, UInt32 channels,
                           Float64 rate = 44100.0) {
    AudioStreamBasicDescription format{};
    format.mSampleRate = rate;
    format.mFormatID = kAudioFormatLinearPCM;
    format.mFormatFlags =
        kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked | kAudioFormatFlagIsNonInterleaved;
    format.mBytesPerPacket = 4;
    format.mFramesPerPacket = 1;
    format.mBytesPerFrame = 4;
    format.mChannelsPerFrame = channels;
    format.mBitsPerChannel = 32;
    return AudioUnitSetProperty(unit, kAudioUnitProperty_StreamFormat, scope, 0, &format,
                                sizeof format);
}

// The upstream unit to pull from (null: none), through the MakeConnection property.
inline OSStatus connect(AudioUnit unit, AudioUnit source, UInt32 output = 0) {
    const AudioUnitConnection connection{source, output, 0};
    return AudioUnitSetProperty(unit, kAudioUnitProperty_MakeConnection, kAudioUnitScope_Input, 0,
                                &connection, sizeof connection);
}

inline OSStatus set_host_callbacks(AudioUnit unit, const HostCallbackInfo& callbacks) {
    return AudioUnitSetProperty(unit, kAudioUnitProperty_HostCallbacks, kAudioUnitScope_Global, 0,
                                &callbacks, sizeof callbacks);
}

inline OSStatus render(AudioUnit unit, Buffers& buffers, std::uint32_t frames,
                       AudioUnitRenderActionFlags* flags = nullptr,
                       const AudioTimeStamp* stamp = nullptr, UInt32 bus = 0) {
    AudioUnitRenderActionFlags local = 0;
    return AudioUnitRender(unit, flags != nullptr ? flags : &local, stamp, bus, frames,
                           buffers.list());
}

// Holds a guarded field's lock on another thread for the object's lifetime, as a host thread
// in the middle of a property or list call would.
class HeldElsewhere {
public:
    template <class T>
    explicit HeldElsewhere(qelt_au::Guarded<T>& guarded)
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
