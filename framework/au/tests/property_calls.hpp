// What a host does to reach a component's properties: load the module, open instances, and
// make typed property and listener calls. The property tests go through nothing else.
#pragma once

#include <AudioToolbox/AudioToolbox.h>
#include <CoreFoundation/CoreFoundation.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

namespace host {

// Lets a test act as a host through the C audio-unit API. A component comes from gloamer(), which
// loads the module and registers its factory the first time it is asked for; a Unit opens an
// instance of that component, and the templates and Recorder take the instance from there.
// Loading, opening, listing and listening raise non-fatal test failures and carry on, whereas get
// and set hand back the status for the test to judge.
constexpr OSType fourcc(const char (&code)[5]) {
    // The cast to unsigned char comes first because a plain char may be signed: a code byte above
    // 0x7F would otherwise be sign-extended and fill the higher bytes with ones. "Glmr" gives
    // 0x476C6D72.
    return (OSType(static_cast<unsigned char>(code[0])) << 24) |
           (OSType(static_cast<unsigned char>(code[1])) << 16) |
           (OSType(static_cast<unsigned char>(code[2])) << 8) |
           OSType(static_cast<unsigned char>(code[3]));
}

constexpr AudioComponentDescription kGloamerDesc{kAudioUnitType_Effect, fourcc("Glmr"),
                                                 fourcc("Qelt"), 0, 0};

// Gloamer.so as a host finds it: opened once, its one export looked up, never unloaded.
inline AudioComponentFactoryFunction gloamer_factory() {
    // The static runs the lambda once, even with several threads asking, and keeps a null result
    // too: a failed load is reported once and not tried again.
    static const AudioComponentFactoryFunction factory = []() -> AudioComponentFactoryFunction {
        // RTLD_NOW makes an unresolved symbol fail here, with a message from dlerror, rather than
        // at some later call.
        void* module = dlopen(GLOAMER_MODULE, RTLD_NOW | RTLD_LOCAL);
        if (module == nullptr) {
            ADD_FAILURE() << dlerror();
            return nullptr;
        }
        auto* found =
            reinterpret_cast<AudioComponentFactoryFunction>(dlsym(module, "GloamerFactory"));
        if (found == nullptr) ADD_FAILURE() << "no GloamerFactory in " << GLOAMER_MODULE;
        return found;
    }();
    return factory;
}

inline AudioComponent register_gloamer(const AudioComponentDescription& desc) {
    // Without a factory nothing is registered, and the null component shows up as a failed
    // expectation in Unit.
    if (gloamer_factory() == nullptr) return nullptr;
    const CFStringRef name =
        CFStringCreateWithCString(nullptr, "Qelt: Gloamer", kCFStringEncodingUTF8);
    const AudioComponent registered = AudioComponentRegister(&desc, name, 1, gloamer_factory());
    CFRelease(name);
    return registered;
}

// Gloamer registered once under `kGloamerDesc`.
inline AudioComponent gloamer() {
    static const AudioComponent component = register_gloamer(kGloamerDesc);
    return component;
}

// One open instance, closed with the object.
class Unit {
public:
    explicit Unit(AudioComponent component) {
        // A constructor cannot use the ASSERT macros, which return from the function, so a failed
        // open still yields an object, and the destructor has to allow for a null handle.
        EXPECT_NE(component, nullptr);
        EXPECT_EQ(AudioComponentInstanceNew(component, &unit_), noErr);
    }
    // A copy would dispose of the same instance twice.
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
    // Goes in as the room available and comes back as the bytes the unit reports, so a test can
    // check both.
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
    EXPECT_EQ(AudioUnitGetPropertyInfo(unit, id, scope, 0, &size, nullptr), noErr);
    std::vector<T> list(size / sizeof(T));
    EXPECT_EQ(AudioUnitGetProperty(unit, id, scope, 0, list.data(), &size), noErr);
    // The read may report fewer bytes than the info call did; the list is cut to what was
    // delivered. For 4-byte ids, 12 bytes make 3 entries.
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

inline AudioStreamBasicDescription float_format(UInt32 channels, Float64 rate) {
    AudioStreamBasicDescription f{};
    f.mSampleRate = rate;
    f.mFormatID = kAudioFormatLinearPCM;
    f.mFormatFlags =
        kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked | kAudioFormatFlagIsNonInterleaved;
    // In a non-interleaved format these sizes describe one channel's buffer, so they stay at 4
    // bytes however many channels there are.
    f.mBytesPerPacket = 4;
    f.mFramesPerPacket = 1;
    f.mBytesPerFrame = 4;
    f.mChannelsPerFrame = channels;
    f.mBitsPerChannel = 32;
    return f;
}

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
        // The unit is given a raw pointer to this recorder, so the recorder must stay in place for
        // as long as the unit may notify.
        EXPECT_EQ(AudioUnitAddPropertyListener(unit, id, &Recorder::proc, this), noErr);
    }
    // Every id of the property table and a few beyond it.
    void listen_to_all(AudioUnit unit) {
        for (AudioUnitPropertyID id = 0; id <= 60; ++id)
            listen(unit, id);
    }
};

inline std::string text_of(CFStringRef string) {
    if (string == nullptr) return "<null>";
    std::vector<char> buffer(8192, '\0');
    // The buffer has to hold the terminator as well; text that does not fit ends up as
    // "<unconvertible>", not cut short.
    if (!CFStringGetCString(string, buffer.data(), static_cast<CFIndex>(buffer.size()),
                            kCFStringEncodingUTF8))
        return "<unconvertible>";
    return buffer.data();
}

// A host string: one reference, the caller's.
inline CFStringRef cf(const std::string& text) {
    return CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(text.data()),
                                   static_cast<CFIndex>(text.size()), kCFStringEncodingUTF8, false);
}

} // namespace host
