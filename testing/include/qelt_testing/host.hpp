// What a host does with a component through the published calls: open and close instances,
// typed property gets and sets, stream formats, buffer lists, input callbacks, and listeners
// that record what they hear.
#pragma once

#include "qelt_testing/fail.hpp"

#include <AudioToolbox/AudioToolbox.h>
#include <CoreFoundation/CoreFoundation.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace qelt_testing {

// The scopes by the short names the tests' property tables use.
inline constexpr AudioUnitScope G = kAudioUnitScope_Global;
inline constexpr AudioUnitScope In = kAudioUnitScope_Input;
inline constexpr AudioUnitScope Out = kAudioUnitScope_Output;

// One open instance, closed with the object.
class Unit {
public:
    explicit Unit(AudioComponent component) {
        if (component == nullptr) {
            fail("no component to open");
            return;
        }
        const OSStatus status = AudioComponentInstanceNew(component, &unit_);
        if (status != noErr) fail("AudioComponentInstanceNew: status " + std::to_string(status));
    }
    Unit(const Unit&) = delete;
    Unit& operator=(const Unit&) = delete;
    ~Unit() {
        if (unit_ != nullptr) AudioComponentInstanceDispose(unit_);
    }
    operator AudioUnit() const { return unit_; }

private:
    AudioUnit unit_ = nullptr;
};

template <class T>
struct Got {
    OSStatus status = noErr;
    T value{};
    UInt32 size = sizeof(T);
};

template <class T>
Got<T> get(AudioUnit unit, AudioUnitPropertyID id, AudioUnitScope scope = kAudioUnitScope_Global,
           AudioUnitElement element = 0) {
    Got<T> got;
    got.status = AudioUnitGetProperty(unit, id, scope, element, &got.value, &got.size);
    return got;
}

// A variable-sized answer (ids, channel infos): sized by the info call, then read.
template <class T>
std::vector<T> get_list(AudioUnit unit, AudioUnitPropertyID id,
                        AudioUnitScope scope = kAudioUnitScope_Global) {
    UInt32 size = 0;
    OSStatus status = AudioUnitGetPropertyInfo(unit, id, scope, 0, &size, nullptr);
    if (status != noErr)
        fail("property info " + std::to_string(id) + ": status " + std::to_string(status));
    std::vector<T> list(size / sizeof(T));
    status = AudioUnitGetProperty(unit, id, scope, 0, list.data(), &size);
    if (status != noErr)
        fail("property " + std::to_string(id) + ": status " + std::to_string(status));
    list.resize(size / sizeof(T));
    return list;
}

template <class T>
OSStatus set(AudioUnit unit, AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element,
             const T& value) {
    return AudioUnitSetProperty(unit, id, scope, element, &value, sizeof value);
}
template <class T>
OSStatus set(AudioUnit unit, AudioUnitPropertyID id, const T& value) {
    return set(unit, id, kAudioUnitScope_Global, 0, value);
}

// 32-bit float, non-interleaved: the one format the adapter takes.
inline AudioStreamBasicDescription float_format(UInt32 channels, Float64 rate = 44100.0) {
    AudioStreamBasicDescription f{};
    f.mSampleRate = rate;
    f.mFormatID = kAudioFormatLinearPCM;
    f.mFormatFlags =
        kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked | kAudioFormatFlagIsNonInterleaved;
    f.mBytesPerPacket = 4;
    f.mFramesPerPacket = 1;
    f.mBytesPerFrame = 4;
    f.mChannelsPerFrame = channels;
    f.mBitsPerChannel = 32;
    return f;
}

// The stream format of one side, through its property.
inline OSStatus set_format(AudioUnit unit, AudioUnitScope scope, UInt32 channels,
                           Float64 rate = 44100.0) {
    return set(unit, kAudioUnitProperty_StreamFormat, scope, 0, float_format(channels, rate));
}

// The upstream unit to pull from (null: none), through the MakeConnection property.
inline OSStatus connect(AudioUnit unit, AudioUnit source, UInt32 output = 0) {
    const AudioUnitConnection connection{source, output, 0};
    return set(unit, kAudioUnitProperty_MakeConnection, kAudioUnitScope_Input, 0, connection);
}

inline OSStatus set_host_callbacks(AudioUnit unit, const HostCallbackInfo& callbacks) {
    return set(unit, kAudioUnitProperty_HostCallbacks, callbacks);
}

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

inline OSStatus render(AudioUnit unit, Buffers& buffers, std::uint32_t frames,
                       AudioUnitRenderActionFlags* flags = nullptr,
                       const AudioTimeStamp* stamp = nullptr, UInt32 bus = 0) {
    AudioUnitRenderActionFlags local = 0;
    return AudioUnitRender(unit, flags != nullptr ? flags : &local, stamp, bus, frames,
                           buffers.list());
}

// The unit's input callback, through the SetRenderCallback property, as a host sets it.
inline OSStatus set_render_callback(AudioUnit unit, AURenderCallback proc, void* ref) {
    return set(unit, kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input, 0,
               AURenderCallbackStruct{proc, ref});
}

// The same, with a harness failure when the unit refuses it.
inline void attach_input(AudioUnit unit, AURenderCallback proc, void* ref) {
    const OSStatus answered = set_render_callback(unit, proc, ref);
    if (answered != noErr) fail("SetRenderCallback: status " + std::to_string(answered));
}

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

    // Sets the unit's input callback to this one, as a host does.
    void attach(AudioUnit unit) { attach_input(unit, &Input::proc, this); }
};

// The host's input callback for a whole planar signal: hands it out block by block, each call
// from where the last one stopped (or from `position`, where the host moves it).
struct Playback {
    const std::vector<std::vector<float>>* signal = nullptr;
    std::size_t position = 0;

    static OSStatus proc(void* ref, AudioUnitRenderActionFlags*, const AudioTimeStamp*, UInt32,
                         UInt32 frames, AudioBufferList* list) {
        auto& self = *static_cast<Playback*>(ref);
        // A pull past the signal, or for more channels than it has, is the unit's fault: say so
        // rather than read past the host's memory.
        if (list->mNumberBuffers > self.signal->size()) {
            fail("input pulled for " + std::to_string(list->mNumberBuffers) + " channels of " +
                 std::to_string(self.signal->size()));
            return kAudio_ParamError;
        }
        for (UInt32 c = 0; c < list->mNumberBuffers; ++c) {
            const std::vector<float>& channel = (*self.signal)[c];
            if (self.position + frames > channel.size()) {
                fail("input pulled to frame " + std::to_string(self.position + frames) + " of " +
                     std::to_string(channel.size()));
                return kAudio_ParamError;
            }
            std::copy_n(channel.data() + self.position, frames,
                        static_cast<float*>(list->mBuffers[c].mData));
        }
        self.position += frames;
        return noErr;
    }

    // Sets the unit's input callback to this one, as a host does.
    void attach(AudioUnit unit) { attach_input(unit, &Playback::proc, this); }
};

// One listener call as the instance made it.
struct Heard {
    AudioUnit unit;
    AudioUnitPropertyID id;
    AudioUnitScope scope;
    AudioUnitElement element;
    bool operator==(const Heard&) const = default;
};

inline void PrintTo(const Heard& h, std::ostream* os) {
    *os << "(" << h.id << ", scope " << h.scope << ", element " << h.element << ")";
}

// Records every notification of the properties it listens to, in order.
struct Recorder {
    std::vector<Heard> heard;

    static void proc(void* self, AudioUnit unit, AudioUnitPropertyID id, AudioUnitScope scope,
                     AudioUnitElement element) {
        static_cast<Recorder*>(self)->heard.push_back({unit, id, scope, element});
    }
    void listen(AudioUnit unit, AudioUnitPropertyID id) {
        const OSStatus status = AudioUnitAddPropertyListener(unit, id, &Recorder::proc, this);
        if (status != noErr) fail("AddPropertyListener: status " + std::to_string(status));
    }
    // Every id of the property table and a few beyond it.
    void listen_to_all(AudioUnit unit) {
        for (AudioUnitPropertyID id = 0; id <= 60; ++id)
            listen(unit, id);
    }
};

// A string's UTF-8 text; nothing for null, another kind of object or an unconvertible one.
inline std::optional<std::string> string_of(CFTypeRef object) {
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

// The same for a test's messages: what is not text says so.
inline std::string text_of(CFStringRef string) {
    if (string == nullptr) return "<null>";
    return string_of(string).value_or("<unconvertible>");
}

// A host string: one reference, the caller's.
inline CFStringRef cf(const std::string& text) {
    return CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(text.data()),
                                   static_cast<CFIndex>(text.size()), kCFStringEncodingUTF8, false);
}

} // namespace qelt_testing
