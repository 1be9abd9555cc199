// Property calls with arbitrary addresses, sizes and data, on an instance that the same input
// initialises, renders, resets and uninitialises in between. Each input is a list of calls:
// sets and gets (data pointer or null, size pointer or null, every buffer exactly as large as
// the size it claims, placed at an odd address), info queries, and lifecycle and render calls.
// Where the published contract puts an object, callback or unit handle inside the data, the
// field is taken from a small set of valid ones or null, never from the input; everything a
// get hands out is released. Properties checked for every call:
// - the answer is one of the published codes, and a get without a size pointer answers -50;
// - a refused set changes nothing that any get or parameter read can see, and notifies no
//   listener; an accepted set notifies;
// - a refused get writes nothing into the buffer and leaves the size; an accepted one answers
//   a size no larger than the buffer, and each object it hands out has one reference, ours;
// - the instance keeps no reference to the objects it was given (retain counts unchanged);
// - the floating-point control word is the caller's after every call, render included;
// - the host callbacks that the render cycle must never call are never called.
#include "check.hpp"
#include "host.hpp"
#include "reader.hpp"

#include <qelt_core/flush_to_zero.hpp>

#include <AudioToolbox/AudioToolbox.h>
#include <CoreFoundation/CoreFoundation.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::array<OSStatus, 14> kPublished{
    noErr,
    kAudio_ParamError,
    kAudioUnitErr_Initialized,
    kAudioUnitErr_InvalidPropertyValue,
    kAudioUnitErr_PropertyNotWritable,
    kAudioUnitErr_InvalidScope,
    kAudioUnitErr_Uninitialized,
    kAudioUnitErr_FormatNotSupported,
    kAudioUnitErr_TooManyFramesToProcess,
    kAudioUnitErr_FailedInitialization,
    kAudioUnitErr_NoConnection,
    kAudioUnitErr_InvalidElement,
    kAudioUnitErr_InvalidParameter,
    kAudioUnitErr_InvalidProperty,
};

bool published(OSStatus status) {
    return std::find(kPublished.begin(), kPublished.end(), status) != kPublished.end();
}

// The data sizes of the table's rows, so that inputs reach the rows' own checks often.
const std::map<AudioUnitPropertyID, UInt32> kRowSizes{
    {0, 8},  {1, 16},  {2, 8},   {3, 36},  {4, 104}, {8, 40}, {11, 4},  {12, 8},
    {13, 4}, {14, 4},  {16, 8},  {20, 8},  {21, 4},  {22, 4}, {23, 16}, {27, 40},
    {29, 4}, {33, 24}, {34, 16}, {36, 16}, {38, 24}, {51, 4},
};

constexpr std::array<AudioUnitElement, 12> kElements{0,   128, 256,  384, 512,  640,
                                                     768, 896, 1024, 129, 1152, 1};

// ---- What the host hands in ----------------------------------------------------------------

// A fixed set of valid objects, made once and kept for the life of the process; their retain
// counts must be the same after every input as when they were made.
class Objects {
public:
    Objects() {
        add(text("Preset"));
        add(text(""));
        add(text("150 ms"));
        add(text("down"));
        add(text(std::string(1024, 'n')));
        const UInt8 with_nul[] = {'W', 0, 'a', 'h'};
        add(CFStringCreateWithBytes(nullptr, with_nul, sizeof with_nul, kCFStringEncodingISOLatin1,
                                    false));
        const SInt32 five = 5;
        add(CFNumberCreate(nullptr, kCFNumberSInt32Type, &five));
        add(CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                      &kCFTypeDictionaryValueCallBacks));
        {
            const fuzz::Unit unit;
            CFPropertyListRef saved = nullptr;
            UInt32 size = sizeof saved;
            FUZZ_CHECK(AudioUnitGetProperty(unit, kAudioUnitProperty_ClassInfo,
                                            kAudioUnitScope_Global, 0, &saved, &size) == noErr);
            add(saved);
            const CFTypeRef data =
                CFDictionaryGetValue(static_cast<CFDictionaryRef>(saved), text_key("data"));
            add(CFDataCreate(nullptr, CFDataGetBytePtr(static_cast<CFDataRef>(data)),
                             CFDataGetLength(static_cast<CFDataRef>(data))));
        }
        for (CFTypeRef object : objects_)
            counts_.push_back(CFGetRetainCount(object));
    }

    // Null or one of the objects.
    [[nodiscard]] CFTypeRef pick(std::uint8_t choice) const {
        const std::size_t i = choice % (objects_.size() + 1);
        return i == 0 ? nullptr : objects_[i - 1];
    }

    [[nodiscard]] bool counts_unchanged() const {
        for (std::size_t i = 0; i < objects_.size(); ++i)
            if (CFGetRetainCount(objects_[i]) != counts_[i]) return false;
        return true;
    }

private:
    static CFStringRef text(const std::string& s) {
        return CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(s.data()),
                                       static_cast<CFIndex>(s.size()), kCFStringEncodingUTF8,
                                       false);
    }
    // Kept for the life of the process, like the objects.
    CFStringRef text_key(const std::string& s) {
        const CFStringRef key = text(s);
        add(key);
        return key;
    }
    void add(CFTypeRef object) {
        FUZZ_CHECK(object != nullptr);
        objects_.push_back(object);
    }

    std::vector<CFTypeRef> objects_;
    std::vector<CFIndex> counts_;
};

// The host's callbacks. The render cycle may call the input procedure and two of the host
// callbacks; calling either of the other two is a fault.
struct HostSide {
    float input_value = 0.25f;
    double tempo = 120.0;
    double sample_position = 0.0;
    OSStatus transport_status = noErr;
    bool forbidden_call = false;

    static OSStatus input(void* self, AudioUnitRenderActionFlags*, const AudioTimeStamp*, UInt32,
                          UInt32 frames, AudioBufferList* list) {
        const float value = static_cast<HostSide*>(self)->input_value;
        for (UInt32 i = 0; i < list->mNumberBuffers; ++i) {
            auto* samples = static_cast<float*>(list->mBuffers[i].mData);
            FUZZ_CHECK(samples != nullptr);
            std::fill(samples, samples + frames, value);
        }
        return noErr;
    }
    static OSStatus beat_and_tempo(void* self, Float64* beat, Float64* tempo) {
        if (beat != nullptr) *beat = 1.0;
        if (tempo != nullptr) *tempo = static_cast<HostSide*>(self)->tempo;
        return noErr;
    }
    static OSStatus musical_time(void* self, UInt32*, Float32*, UInt32*, Float64*) {
        static_cast<HostSide*>(self)->forbidden_call = true;
        return noErr;
    }
    static OSStatus transport(void* self, Boolean* playing, Boolean* changed, Float64* position,
                              Boolean* cycling, Float64* start, Float64* end) {
        const auto& host = *static_cast<HostSide*>(self);
        for (Boolean* cell : {playing, changed, cycling})
            if (cell != nullptr) *cell = 1;
        for (Float64* cell : {position, start, end})
            if (cell != nullptr) *cell = host.sample_position;
        return host.transport_status;
    }
    static OSStatus transport2(void* self, Boolean*, Boolean*, Boolean*, Float64*, Boolean*,
                               Float64*, Float64*) {
        static_cast<HostSide*>(self)->forbidden_call = true;
        return noErr;
    }
};

template <class T>
void put(Bytes& data, std::size_t offset, T value) {
    if (offset + sizeof value <= data.size())
        std::memcpy(data.data() + offset, &value, sizeof value);
}

template <class T>
T take(const std::uint8_t* data, std::size_t offset) {
    T value;
    std::memcpy(&value, data + offset, sizeof value);
    return value;
}

// The floating-point control settings, without x86's sticky exception flags (MXCSR bits 0 to
// 5), which any arithmetic may raise.
qelt_core::FlushToZero::Word control_word() {
#if defined(__x86_64__)
    return qelt_core::FlushToZero::read() & ~qelt_core::FlushToZero::Word{0x3F};
#else
    return qelt_core::FlushToZero::read();
#endif
}

// ---- The calls -----------------------------------------------------------------------------

class Session {
public:
    Session(fuzz::Reader& in, const Objects& objects) : in_(in), objects_(objects) {
        FUZZ_CHECK(set(upstream_, kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input,
                       AURenderCallbackStruct{&HostSide::input, &host_}) == noErr);
        FUZZ_CHECK(AudioUnitInitialize(upstream_) == noErr);
        for (AudioUnitPropertyID id = 0; id < 64; ++id)
            FUZZ_CHECK(AudioUnitAddPropertyListener(unit_, id, &fuzz::Heard::proc, &heard_) ==
                       noErr);
        control_ = control_word();
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    ~Session() {
        for (CFTypeRef made : made_)
            CFRelease(made);
    }

    void run() {
        for (int calls = 0; calls < 32 && !in_.empty(); ++calls) {
            switch (in_.u8() % 10) {
            case 0:
            case 1:
            case 2:
                set_call();
                break;
            case 3:
            case 4:
            case 5:
                get_call();
                break;
            case 6:
                info_call();
                break;
            case 7:
                lifecycle_call();
                break;
            default:
                render_call();
                break;
            }
            FUZZ_CHECK(control_word() == control_);
            FUZZ_CHECK(!host_.forbidden_call);
        }
    }

private:
    struct Address {
        AudioUnitPropertyID id;
        AudioUnitScope scope;
        AudioUnitElement element;
    };

    Address address() {
        const std::uint8_t id = in_.u8();
        const std::uint8_t scope = in_.u8();
        const std::uint8_t element = in_.u8();
        return {id < 224 ? AudioUnitPropertyID{id % 64u} : in_.u32(),
                scope % 8 < 5 ? AudioUnitScope{scope % 8u} : in_.u32(),
                element % 16 < kElements.size() ? kElements[element % 16] : in_.u32()};
    }

    UInt32 size_for(AudioUnitPropertyID id) {
        const auto row = kRowSizes.find(id);
        const UInt32 usual = row != kRowSizes.end() ? row->second : 4;
        switch (in_.u8() % 8) {
        case 0:
            return 0;
        case 1:
            return usual - 1;
        case 2:
            return usual + 1;
        case 3:
            return in_.u16() % 4096;
        default:
            return usual;
        }
    }

    // Fills the fields in which the contract puts an object, a callback or a unit handle.
    void place_handles(AudioUnitPropertyID id, Bytes& data) {
        const auto proc = [this]<class F>(F valid) { return in_.u8() % 2 ? valid : F{}; };
        switch (id) {
        case kAudioUnitProperty_ClassInfo:
            put(data, 0, objects_.pick(in_.u8()));
            break;
        case kAudioUnitProperty_MakeConnection:
            put(data, 0, in_.u8() % 2 ? static_cast<AudioUnit>(upstream_) : AudioUnit{});
            break;
        case kAudioUnitProperty_SetRenderCallback:
            put(data, 0, proc(&HostSide::input));
            put(data, 8, static_cast<void*>(&host_));
            break;
        case kAudioUnitProperty_HostCallbacks:
            put(data, 0, static_cast<void*>(&host_));
            put(data, 8, proc(&HostSide::beat_and_tempo));
            put(data, 16, proc(&HostSide::musical_time));
            put(data, 24, proc(&HostSide::transport));
            put(data, 32, proc(&HostSide::transport2));
            break;
        case kAudioUnitProperty_PresentPreset:
            put(data, 8, objects_.pick(in_.u8()));
            break;
        case kAudioUnitProperty_ParameterStringFromValue:
            value_ = in_.f32();
            put(data, 8, in_.u8() % 2 ? &value_ : nullptr);
            put(data, 16, CFStringRef{});
            break;
        case kAudioUnitProperty_ParameterIDName:
            put(data, 8, CFStringRef{});
            break;
        case kAudioUnitProperty_ParameterValueFromString:
            put(data, 8, in_.u8() % 2 ? objects_.pick(in_.u8()) : typed_text());
            break;
        default:
            // Output-only rows whose answer is an object: no stale pointer in the buffer.
            if (id == kAudioUnitProperty_ParameterValueStrings) put(data, 0, CFTypeRef{});
            if (id == kAudioUnitProperty_ParameterInfo) {
                put(data, 56, CFStringRef{});
                put(data, 72, CFStringRef{});
            }
            break;
        }
    }

    // A string of what the input holds next, released at the end of the input.
    CFTypeRef typed_text() {
        const auto bytes = in_.bytes(in_.u8() % 32);
        const CFStringRef text =
            CFStringCreateWithBytes(nullptr, bytes.data(), static_cast<CFIndex>(bytes.size()),
                                    kCFStringEncodingUTF8, false);
        if (text != nullptr) made_.push_back(text);
        return text;
    }

    // A buffer of exactly `size` bytes at an odd address, its end the end of the allocation.
    struct Buffer {
        Bytes storage;
        std::size_t offset;
        std::uint8_t* data() { return storage.data() + offset; }
        [[nodiscard]] Bytes bytes() const { return {storage.begin() + offset, storage.end()}; }
    };
    Buffer buffer(const Bytes& content) {
        Buffer b{Bytes(content.size() + 1 + in_.u8() % 7), 0};
        b.offset = b.storage.size() - content.size();
        std::copy(content.begin(), content.end(), b.storage.begin() + b.offset);
        return b;
    }

    Bytes content(AudioUnitPropertyID id, UInt32 size) {
        Bytes data(size, 0);
        const auto from_input = in_.bytes(size);
        std::copy(from_input.begin(), from_input.end(), data.begin());
        place_handles(id, data);
        return data;
    }

    void set_call() {
        const Address a = address();
        const UInt32 size = size_for(a.id);
        const bool null_data = in_.u8() % 16 == 0;
        Buffer data = buffer(content(a.id, size));

        if (!state_) state_ = snapshot();
        heard_.count = 0;
        const OSStatus status = AudioUnitSetProperty(unit_, a.id, a.scope, a.element,
                                                     null_data ? nullptr : data.data(), size);
        FUZZ_CHECK(published(status));
        if (status != noErr) {
            FUZZ_CHECK(heard_.count == 0);
            FUZZ_CHECK(snapshot() == *state_);
        } else {
            FUZZ_CHECK(heard_.count > 0);
            state_.reset();
        }
    }

    void get_call() {
        const Address a = address();
        const UInt32 claimed = size_for(a.id);
        const std::uint8_t how = in_.u8();
        const bool null_data = how % 8 == 0;
        const bool null_size = how % 8 == 1;
        Buffer data = buffer(content(a.id, claimed));
        const Bytes before = data.bytes();

        UInt32 size = claimed;
        const OSStatus status =
            AudioUnitGetProperty(unit_, a.id, a.scope, a.element, null_data ? nullptr : data.data(),
                                 null_size ? nullptr : &size);
        FUZZ_CHECK(published(status));
        if (null_size) {
            FUZZ_CHECK(status == kAudio_ParamError);
            FUZZ_CHECK(data.bytes() == before);
            return;
        }
        if (status != noErr) {
            FUZZ_CHECK(size == claimed);
            FUZZ_CHECK(data.bytes() == before);
            return;
        }
        if (null_data) return;
        FUZZ_CHECK(size <= claimed);
        release_answer(a.id, data.data());
    }

    // What a successful get handed out: each object new, with the one reference that is ours.
    static void release_answer(AudioUnitPropertyID id, const std::uint8_t* data) {
        const auto release = [](CFTypeRef object) {
            if (object == nullptr) return;
            FUZZ_CHECK(CFGetRetainCount(object) == 1);
            CFRelease(object);
        };
        switch (id) {
        case kAudioUnitProperty_ClassInfo:
        case kAudioUnitProperty_ParameterValueStrings:
            release(take<CFTypeRef>(data, 0));
            break;
        case kAudioUnitProperty_ParameterInfo: {
            const auto info = take<AudioUnitParameterInfo>(data, 0);
            if ((info.flags & kAudioUnitParameterFlag_CFNameRelease) != 0) {
                release(info.unitName);
                release(info.cfNameString);
            }
            break;
        }
        case kAudioUnitProperty_ParameterStringFromValue:
            release(take<CFTypeRef>(data, 16));
            break;
        case kAudioUnitProperty_ParameterIDName:
        case kAudioUnitProperty_PresentPreset:
            release(take<CFTypeRef>(data, 8));
            break;
        default:
            break;
        }
    }

    void info_call() {
        const Address a = address();
        const std::uint8_t how = in_.u8();
        UInt32 size = 0xDEADBEEF;
        Boolean writable = 7;
        const OSStatus status =
            AudioUnitGetPropertyInfo(unit_, a.id, a.scope, a.element, how & 1 ? &size : nullptr,
                                     how & 2 ? &writable : nullptr);
        FUZZ_CHECK(published(status));
        if (status != noErr) {
            FUZZ_CHECK(size == 0xDEADBEEF && writable == 7);
        } else {
            if (how & 2) FUZZ_CHECK(writable == 0 || writable == 1);
            if (!(how & 1)) FUZZ_CHECK(size == 0xDEADBEEF);
        }
    }

    void lifecycle_call() {
        state_.reset();
        switch (in_.u8() % 4) {
        case 0:
        case 1: {
            // The harness declines buffers it would not want to allocate per input.
            const auto frames = fuzz::get_value<UInt32>(
                unit_, kAudioUnitProperty_MaximumFramesPerSlice, kAudioUnitScope_Global);
            const auto format = fuzz::get_value<AudioStreamBasicDescription>(
                unit_, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output);
            if (!frames || !format ||
                std::uint64_t{*frames} * format->mChannelsPerFrame > (1u << 20))
                return;
            const OSStatus status = AudioUnitInitialize(unit_);
            FUZZ_CHECK(status == noErr || status == kAudioUnitErr_FormatNotSupported ||
                       status == kAudioUnitErr_FailedInitialization);
            break;
        }
        case 2:
            FUZZ_CHECK(AudioUnitReset(unit_, in_.u32(), in_.u32()) == noErr);
            break;
        default:
            FUZZ_CHECK(AudioUnitUninitialize(unit_) == noErr);
            break;
        }
    }

    void render_call() {
        state_.reset();
        const auto format = fuzz::get_value<AudioStreamBasicDescription>(
            unit_, kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output);
        FUZZ_CHECK(format.has_value());
        const std::uint8_t how = in_.u8();
        const UInt32 frames = in_.u16() % 1400;
        UInt32 channels = format->mChannelsPerFrame;
        if (how % 16 == 0) channels = (channels % 64) + 1;
        const bool host_memory = how & 0x10;
        const UInt32 bus = how % 16 == 1 ? 1 : 0;
        host_.input_value = in_.f32();
        host_.tempo = in_.f64();
        host_.sample_position = in_.f64();
        host_.transport_status = in_.u8() % 4 == 0 ? kAudio_ParamError : noErr;

        std::vector<std::vector<float>> memory(host_memory ? channels : 0,
                                               std::vector<float>(frames));
        Bytes list_storage(offsetof(AudioBufferList, mBuffers) + sizeof(AudioBuffer) * channels);
        auto* list = reinterpret_cast<AudioBufferList*>(list_storage.data());
        list->mNumberBuffers = channels;
        for (UInt32 i = 0; i < channels; ++i)
            list->mBuffers[i] = {1, frames * 4, host_memory ? memory[i].data() : nullptr};
        AudioUnitRenderActionFlags flags = in_.u32();
        AudioTimeStamp stamp{};
        stamp.mSampleTime = in_.f64();
        stamp.mFlags = in_.u32();

        const OSStatus status = AudioUnitRender(unit_, how & 0x20 ? &flags : nullptr,
                                                how & 0x40 ? &stamp : nullptr, bus, frames, list);
        FUZZ_CHECK(published(status));
    }

    // Everything a get or a parameter read can see of the instance, as comparable bytes; the
    // objects in the answers become their contents.
    std::vector<Bytes> snapshot() {
        std::vector<Bytes> seen;
        const auto raw = [&](AudioUnitPropertyID id, AudioUnitScope scope, UInt32 size) {
            Bytes data(size);
            UInt32 got = size;
            const OSStatus status = AudioUnitGetProperty(unit_, id, scope, 0, data.data(), &got);
            data.resize(got);
            data.push_back(static_cast<std::uint8_t>(status));
            seen.push_back(std::move(data));
        };
        for (AudioUnitScope scope : {kAudioUnitScope_Input, kAudioUnitScope_Output}) {
            raw(kAudioUnitProperty_SampleRate, scope, 8);
            raw(kAudioUnitProperty_StreamFormat, scope, 40);
            raw(kAudioUnitProperty_ElementCount, scope, 4);
            raw(kAudioUnitProperty_ShouldAllocateBuffer, scope, 4);
        }
        raw(kAudioUnitProperty_MakeConnection, kAudioUnitScope_Input, 16);
        raw(kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input, 16);
        for (AudioUnitPropertyID id :
             {kAudioUnitProperty_MaximumFramesPerSlice, kAudioUnitProperty_BypassEffect,
              kAudioUnitProperty_LastRenderError, kAudioUnitProperty_InPlaceProcessing})
            raw(id, kAudioUnitScope_Global, 4);
        raw(kAudioUnitProperty_Latency, kAudioUnitScope_Global, 8);
        raw(kAudioUnitProperty_TailTime, kAudioUnitScope_Global, 8);
        raw(kAudioUnitProperty_HostCallbacks, kAudioUnitScope_Global, 40);
        raw(kAudioUnitProperty_ParameterList, kAudioUnitScope_Global, 256);
        raw(kAudioUnitProperty_SupportedNumChannels, kAudioUnitScope_Global, 256);

        AUPreset preset{};
        UInt32 size = sizeof preset;
        FUZZ_CHECK(AudioUnitGetProperty(unit_, kAudioUnitProperty_PresentPreset,
                                        kAudioUnitScope_Global, 0, &preset, &size) == noErr);
        const std::string name = fuzz::text_of(preset.presetName).value_or("<none>");
        CFRelease(preset.presetName);
        seen.emplace_back(name.begin(), name.end());
        seen.push_back(Bytes(4));
        std::memcpy(seen.back().data(), &preset.presetNumber, 4);

        // What class info saves besides the name: the values, the meter included (nothing
        // renders between the two snapshots of one set call).
        for (float value : fuzz::parameter_values(unit_)) {
            seen.push_back(Bytes(4));
            std::memcpy(seen.back().data(), &value, 4);
        }
        return seen;
    }

    template <class T>
    OSStatus set(AudioUnit unit, AudioUnitPropertyID id, AudioUnitScope scope, const T& value) {
        return AudioUnitSetProperty(unit, id, scope, 0, &value, sizeof value);
    }

    fuzz::Reader& in_;
    const Objects& objects_;
    HostSide host_;
    const fuzz::Unit upstream_;
    const fuzz::Unit unit_;
    fuzz::Heard heard_;
    qelt_core::FlushToZero::Word control_{};
    float value_ = 0.0f;
    std::vector<CFTypeRef> made_;
    std::optional<std::vector<Bytes>> state_; // the last snapshot, while nothing has changed
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Never destroyed: libFuzzer checks for leaks before static destructors would run.
    static const Objects& objects = *new Objects;
    fuzz::Reader in({data, size});
    {
        Session session(in, objects);
        session.run();
    }
    FUZZ_CHECK(objects.counts_unchanged());
    return 0;
}
