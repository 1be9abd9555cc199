// Faults of the component around the faulty effect, put in by replacing functions its Lookup
// (and its Open and Close) hand out: it accepts another component's ClassInfo, is not
// bit-exact when bypassed, lets its meter be written (or only takes a value for it), answers a
// wrong refusal code, ignores scheduled parameter events, renders before it is initialised,
// swallows its input callback's error, never calls its listeners, refuses buffers without data (or
// hands them back so), claims silence for audible output, reads a value text as another value,
// misstates a property's size or writability or answers it in too few bytes, describes its input
// format, input rate or slice size wrong, refuses to tell whether it is bypassed, reads a property
// set of the wrong size, gives one wrong answer to each of several requests a host must be refused,
// refuses a second initialise or uninitialise, renders NaN once initialised again, pulls its input
// in two pieces, hands its input callback a wrong byte size, renders more frames than its slice
// allows or pulls its input before refusing them, reads a gain back wrong, is slow to open the
// first time or the first ten times; two variants without a fault state channel lists of shapes the
// default component never states, and one lists factory presets of its own.
#include "faulty_effect.hpp"

#include <AudioToolbox/AudioToolbox.h>
#include <CoreFoundation/CoreFoundation.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <set>
#include <thread>
#include <utility>

namespace {

[[maybe_unused]] constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

AudioComponentMethod (*g_lookup)(SInt16) = nullptr;
AudioComponentDescription g_desc{};
[[maybe_unused]] bool g_bypassed = false;

template <class Proc>
Proc original(SInt16 selector) {
    return reinterpret_cast<Proc>(g_lookup(selector));
}

#if defined(FAULT_LISTS_CHANNELS)
// Not a fault: channel pairs of every shape a host must expand (three it must pass over, two
// exact pairs, one input count with any output count, any input count with one output count);
// and no format of 3 channels accepted.
constexpr std::array<AUChannelInfo, 8> kChannelList{
    {{0, 0}, {0, -1}, {-1, 0}, {2, 2}, {1, 1}, {1, -1}, {-1, 4}, {-1, 1}}};
#elif defined(FAULT_LISTS_NO_CHANNELS)
// Not a fault: a list that holds no pair a host can use.
constexpr std::array<AUChannelInfo, 1> kChannelList{{{0, 0}}};
#endif

#if defined(FAULT_LISTS_PRESETS)
// Not a fault: factory presets the unit answers itself, as AUPreset records, with no preset
// files beside it. The names live as long as the process.
std::array<AUPreset, 2> g_presets{};
CFArrayRef preset_list() {
    if (g_presets[0].presetName == nullptr) {
        g_presets[0] = {0, CFStringCreateWithCString(nullptr, "Warm", kCFStringEncodingUTF8)};
        g_presets[1] = {1, CFStringCreateWithCString(nullptr, "Cold", kCFStringEncodingUTF8)};
    }
    const void* items[] = {&g_presets[0], &g_presets[1]};
    return CFArrayCreate(nullptr, items, 2, nullptr);
}
#endif

#if defined(FAULT_RECORDS_TRANSPORT)
// Not a fault: a tempo-synced effect's view of the host, written where a host can see it. After
// each render the first channel holds the beat its host reports at the block's start and the
// second the tempo (both -1 without host callbacks, the tempo -2 when not playing); the second
// channel's frame 1 holds the frames to the next beat, frame 2 the last downbeat.
std::map<void*, HostCallbackInfo> g_host;
#endif

#if defined(FAULT_NAN_AFTER_REINITIALISE)
// The fault: an instance initialised again after an uninitialise renders NaN.
std::set<void*> g_reinitialised;
#endif

#if defined(FAULT_PULLS_BEFORE_REFUSING) || defined(FAULT_ROUNDS_PULL_SIZE)
std::map<void*, AURenderCallbackStruct> g_callbacks; // the input callback of each instance
#endif

#if defined(FAULT_ROUNDS_PULL_SIZE)
// The fault: the pull's byte size rounded up to an even frame count, and a pull refused for
// that taken as silence.
OSStatus pull_rounded(void* self, AudioUnitRenderActionFlags* flags, const AudioTimeStamp* time,
                      UInt32 bus, UInt32 frames, AudioBufferList* data) {
    const AURenderCallbackStruct host = g_callbacks[self];
    if (data == nullptr)
        return host.inputProc(host.inputProcRefCon, flags, time, bus, frames, data);
    for (UInt32 b = 0; b < data->mNumberBuffers; ++b)
        data->mBuffers[b].mDataByteSize = (frames + frames % 2) * sizeof(float);
    const OSStatus status = host.inputProc(host.inputProcRefCon, flags, time, bus, frames, data);
    const bool rounded = frames % 2 == 1;
    for (UInt32 b = 0; b < data->mNumberBuffers; ++b) {
        data->mBuffers[b].mDataByteSize = frames * sizeof(float);
        if (status != noErr && rounded && data->mBuffers[b].mData != nullptr)
            std::memset(data->mBuffers[b].mData, 0, frames * sizeof(float));
    }
    return rounded ? noErr : status;
}
#endif

[[maybe_unused]] OSStatus set_property(void* self, AudioUnitPropertyID id, AudioUnitScope scope,
                                       AudioUnitElement element, const void* data, UInt32 size) {
    const auto forward = original<AudioUnitSetPropertyProc>(kAudioUnitSetPropertySelect);
#if defined(FAULT_ACCEPTS_LATENCY_SET)
    if (id == kAudioUnitProperty_Latency) return noErr; // the fault
#endif
#if defined(FAULT_LISTS_CHANNELS)
    if (id == kAudioUnitProperty_StreamFormat && data != nullptr &&
        size == sizeof(AudioStreamBasicDescription) &&
        static_cast<const AudioStreamBasicDescription*>(data)->mChannelsPerFrame == 3)
        return kAudioUnitErr_FormatNotSupported;
#endif
#if defined(FAULT_ACCEPTS_UNKNOWN_SET)
    if (id == 1000) return noErr; // the fault: an id it does not know, taken
#endif
#if defined(FAULT_ROUNDS_PULL_SIZE)
    // Each instance's own callback stands between the unit and the host's.
    if (id == kAudioUnitProperty_SetRenderCallback && data != nullptr &&
        size == sizeof(AURenderCallbackStruct)) {
        g_callbacks[self] = *static_cast<const AURenderCallbackStruct*>(data);
        const AURenderCallbackStruct between{&pull_rounded, self};
        return forward(self, id, scope, element, &between, size);
    }
#endif
#if defined(FAULT_RECORDS_TRANSPORT)
    if (id == kAudioUnitProperty_HostCallbacks && data != nullptr &&
        size == sizeof(HostCallbackInfo))
        g_host[self] = *static_cast<const HostCallbackInfo*>(data);
#endif
#if defined(FAULT_ACCEPTS_NULL_DATA)
    if (data == nullptr) return noErr; // the fault
#endif
#if defined(FAULT_ACCEPTS_ZERO_RATE)
    // The fault: a rate that is not positive taken as "unchanged".
    if (id == kAudioUnitProperty_SampleRate && data != nullptr && size == sizeof(Float64) &&
        !(*static_cast<const Float64*>(data) > 0.0))
        return noErr;
#endif
#if defined(FAULT_PULLS_BEFORE_REFUSING)
    if (id == kAudioUnitProperty_SetRenderCallback && data != nullptr &&
        size == sizeof(AURenderCallbackStruct))
        g_callbacks[self] = *static_cast<const AURenderCallbackStruct*>(data);
#endif
#if defined(FAULT_CHANGES_FORMAT_INITIALISED) || defined(FAULT_WRONG_FORMAT_CODE)
    const OSStatus status = forward(self, id, scope, element, data, size);
#if defined(FAULT_CHANGES_FORMAT_INITIALISED)
    // The fault: the change while initialised ignored, and the host told it was made.
    if (id == kAudioUnitProperty_StreamFormat && status == kAudioUnitErr_Initialized) return noErr;
#else
    if (status == kAudioUnitErr_FormatNotSupported) return kAudioUnitErr_InvalidPropertyValue;
#endif
    return status;
#endif
#if defined(FAULT_TAKES_FOREIGN_CLASS_INFO)
    // The fault: another component's ClassInfo is made to look like this one's.
    if (id == kAudioUnitProperty_ClassInfo && data != nullptr && size == sizeof(CFTypeRef)) {
        const auto given = *static_cast<const CFDictionaryRef*>(data);
        if (given != nullptr && CFGetTypeID(given) == CFDictionaryGetTypeID()) {
            CFMutableDictionaryRef copy = CFDictionaryCreateMutableCopy(nullptr, 0, given);
            const std::array<std::pair<const char*, UInt32>, 3> identity{
                {{"type", g_desc.componentType},
                 {"subtype", g_desc.componentSubType},
                 {"manufacturer", g_desc.componentManufacturer}}};
            for (const auto& [name, code] : identity) {
                const auto value = static_cast<SInt32>(code);
                CFNumberRef number = CFNumberCreate(nullptr, kCFNumberSInt32Type, &value);
                CFStringRef key = CFStringCreateWithCString(nullptr, name, kCFStringEncodingUTF8);
                CFDictionarySetValue(copy, key, number);
                CFRelease(key);
                CFRelease(number);
            }
            const CFDictionaryRef changed = copy;
            const OSStatus status = forward(self, id, scope, element, &changed, size);
            CFRelease(copy);
            return status;
        }
    }
#endif
#if defined(FAULT_READS_WRONG_SIZE)
    // The fault: the first four bytes read whatever size the host gave.
    if (id == kAudioUnitProperty_BypassEffect && data != nullptr && size > sizeof(UInt32))
        size = sizeof(UInt32);
#endif
#if defined(FAULT_BYPASS_INEXACT)
    if (id == kAudioUnitProperty_BypassEffect && data != nullptr && size == sizeof(UInt32))
        g_bypassed = *static_cast<const UInt32*>(data) != 0;
#endif
    return forward(self, id, scope, element, data, size);
}

[[maybe_unused]] OSStatus render(void* self, AudioUnitRenderActionFlags* flags,
                                 const AudioTimeStamp* time, UInt32 bus, UInt32 frames,
                                 AudioBufferList* data) {
#if defined(FAULT_PULLS_IN_PIECES)
    // The fault: a long even slice rendered, and its input pulled, in two halves.
    if (frames > 512 && frames % 2 == 0 && data != nullptr && time != nullptr &&
        data->mNumberBuffers <= 64) {
        const auto proc = original<AudioUnitRenderProc>(kAudioUnitRenderSelect);
        const UInt32 half = frames / 2;
        std::array<void*, 64> base{};
        for (UInt32 b = 0; b < data->mNumberBuffers; ++b)
            base[b] = data->mBuffers[b].mData;
        for (UInt32 part = 0; part < 2; ++part) {
            AudioTimeStamp at = *time;
            at.mSampleTime += part * half;
            for (UInt32 b = 0; b < data->mNumberBuffers; ++b) {
                data->mBuffers[b].mData =
                    base[b] == nullptr ? nullptr : static_cast<float*>(base[b]) + part * half;
                data->mBuffers[b].mDataByteSize = half * sizeof(float);
            }
            if (const OSStatus status = proc(self, flags, &at, bus, half, data); status != noErr)
                return status;
            if (part == 0)
                for (UInt32 b = 0; b < data->mNumberBuffers; ++b)
                    if (base[b] == nullptr) return kAudio_ParamError;
        }
        for (UInt32 b = 0; b < data->mNumberBuffers; ++b) {
            data->mBuffers[b].mData = base[b];
            data->mBuffers[b].mDataByteSize = frames * sizeof(float);
        }
        return noErr;
    }
#endif
#if defined(FAULT_HANDS_BACK_NULL)
    // The fault: buffers without data left so, and the render reported done.
    if (data != nullptr)
        for (UInt32 b = 0; b < data->mNumberBuffers; ++b)
            if (data->mBuffers[b].mData == nullptr) return noErr;
#endif
#if defined(FAULT_REFUSES_NULL_DATA)
    if (data != nullptr)
        for (UInt32 b = 0; b < data->mNumberBuffers; ++b)
            if (data->mBuffers[b].mData == nullptr) return kAudio_ParamError; // the fault
#endif
    OSStatus status =
        original<AudioUnitRenderProc>(kAudioUnitRenderSelect)(self, flags, time, bus, frames, data);
#if defined(FAULT_CLAIMS_SILENCE)
    if (status == noErr && flags != nullptr)
        *flags |= kAudioUnitRenderAction_OutputIsSilence; // the fault
#endif
#if defined(FAULT_RENDERS_UNINITIALISED)
    if (status == kAudioUnitErr_Uninitialized) status = noErr; // the fault
#endif
#if defined(FAULT_TAKES_TOO_MANY_FRAMES)
    if (status == kAudioUnitErr_TooManyFramesToProcess) status = noErr; // the fault
#endif
#if defined(FAULT_PULLS_BEFORE_REFUSING)
    // The fault: the input pulled for a slice too long, and only then refused.
    if (status == kAudioUnitErr_TooManyFramesToProcess && data != nullptr)
        if (const auto found = g_callbacks.find(self); found != g_callbacks.end())
            (void)found->second.inputProc(found->second.inputProcRefCon, flags, time, 0, frames,
                                          data);
#endif
#if defined(FAULT_SWALLOWS_CALLBACK_ERROR)
    // The fault: an error from the input callback (no code of the unit's own) becomes silence.
    if (status != noErr && status != kAudioUnitErr_Uninitialized &&
        status != kAudioUnitErr_TooManyFramesToProcess && status != kAudio_ParamError &&
        status != kAudioUnitErr_InvalidElement && status != kAudioUnitErr_NoConnection)
        status = noErr;
#endif
#if defined(FAULT_NAN_AFTER_REINITIALISE)
    if (status == noErr && data != nullptr && g_reinitialised.count(self) != 0)
        for (UInt32 b = 0; b < data->mNumberBuffers; ++b)
            if (auto* x = static_cast<float*>(data->mBuffers[b].mData); x != nullptr)
                std::fill(x, x + frames, kNaN);
#endif
#if defined(FAULT_RECORDS_TRANSPORT)
    if (status == noErr && data != nullptr && data->mNumberBuffers >= 2 && frames >= 3) {
        float beat = -1.0f, tempo = -1.0f, to_next = -1.0f, downbeat = -1.0f;
        if (const auto found = g_host.find(self); found != g_host.end()) {
            const HostCallbackInfo& host = found->second;
            Float64 b = 0.0, t = 0.0, down = 0.0, sample = 0.0, start = 0.0, end = 0.0;
            Boolean playing = 0, changed = 0, cycling = 0;
            UInt32 next = 0, denominator = 0;
            Float32 numerator = 0.0f;
            if (host.beatAndTempoProc != nullptr &&
                host.beatAndTempoProc(host.hostUserData, &b, &t) == noErr) {
                beat = static_cast<float>(b);
                tempo = static_cast<float>(t);
            }
            if (host.transportStateProc != nullptr &&
                host.transportStateProc(host.hostUserData, &playing, &changed, &sample, &cycling,
                                        &start, &end) == noErr &&
                playing == 0)
                tempo = -2.0f;
            if (host.musicalTimeLocationProc != nullptr &&
                host.musicalTimeLocationProc(host.hostUserData, &next, &numerator, &denominator,
                                             &down) == noErr) {
                to_next = static_cast<float>(next);
                downbeat = static_cast<float>(down);
            }
        }
        auto* first = static_cast<float*>(data->mBuffers[0].mData);
        auto* second = static_cast<float*>(data->mBuffers[1].mData);
        if (first != nullptr && second != nullptr) {
            std::fill(first, first + frames, beat);
            std::fill(second, second + frames, tempo);
            second[1] = to_next;
            second[2] = downbeat;
        }
    }
#endif
#if defined(FAULT_BYPASS_INEXACT)
    // The fault: bypassed output a hair louder than the input.
    if (status == noErr && g_bypassed && data != nullptr)
        for (UInt32 b = 0; b < data->mNumberBuffers; ++b)
            if (auto* x = static_cast<float*>(data->mBuffers[b].mData); x != nullptr)
                for (UInt32 i = 0; i < frames; ++i)
                    x[i] *= 1.0f + 1.0f / 1048576.0f;
#endif
    return status;
}

[[maybe_unused]] OSStatus get_property(void* self, AudioUnitPropertyID id, AudioUnitScope scope,
                                       AudioUnitElement element, void* data, UInt32* size) {
#if defined(FAULT_NULL_SIZE_CODE)
    if (size == nullptr) return kAudioUnitErr_InvalidProperty; // the fault
#endif
#if defined(FAULT_ANSWERS_SHORT)
    // The fault: in-place processing answered in two bytes, said to be four.
    if (id == kAudioUnitProperty_InPlaceProcessing && size != nullptr && *size >= 4) {
        const OSStatus got = original<AudioUnitGetPropertyProc>(kAudioUnitGetPropertySelect)(
            self, id, scope, element, data, size);
        if (got == noErr) *size = 2;
        return got;
    }
#endif
#if defined(FAULT_ANSWERS_INPUT_SCOPE)
    // The fault: a global property answered in any scope.
    if (id == kAudioUnitProperty_MaximumFramesPerSlice) scope = kAudioUnitScope_Global;
#endif
#if defined(FAULT_ANSWERS_ELEMENT_1)
    // The fault: the element not looked at.
    if (id == kAudioUnitProperty_StreamFormat) element = 0;
#endif
#if defined(FAULT_LISTS_PRESETS)
    if (id == kAudioUnitProperty_FactoryPresets && scope == kAudioUnitScope_Global &&
        size != nullptr) {
        if (data == nullptr || *size < sizeof(CFArrayRef)) return kAudio_ParamError;
        *static_cast<CFArrayRef*>(data) = preset_list();
        *size = sizeof(CFArrayRef);
        return noErr;
    }
#endif
#if defined(FAULT_LISTS_CHANNELS) || defined(FAULT_LISTS_NO_CHANNELS)
    if (id == kAudioUnitProperty_SupportedNumChannels && scope == kAudioUnitScope_Global &&
        size != nullptr) {
        if (data == nullptr || *size < sizeof kChannelList) return kAudio_ParamError;
        std::memcpy(data, kChannelList.data(), sizeof kChannelList);
        *size = sizeof kChannelList;
        return noErr;
    }
#endif
#if defined(FAULT_OVERRUNS_SMALL_BUFFER)
    // The fault: the whole rate written, whatever room the host gave.
    if (id == kAudioUnitProperty_SampleRate && data != nullptr && size != nullptr &&
        *size < sizeof(Float64)) {
        Float64 rate = 0.0;
        UInt32 room = sizeof rate;
        const OSStatus got = original<AudioUnitGetPropertyProc>(kAudioUnitGetPropertySelect)(
            self, id, scope, element, &rate, &room);
        if (got == noErr) std::memcpy(data, &rate, sizeof rate);
        return got;
    }
#endif
    const OSStatus status = original<AudioUnitGetPropertyProc>(kAudioUnitGetPropertySelect)(
        self, id, scope, element, data, size);
#if defined(FAULT_WRITABLE_METER)
    // The fault: the meter is described as writable too.
    if (status == noErr && id == kAudioUnitProperty_ParameterInfo && data != nullptr) {
        auto* info = static_cast<AudioUnitParameterInfo*>(data);
        if ((info->flags & kAudioUnitParameterFlag_MeterReadOnly) != 0)
            info->flags |= kAudioUnitParameterFlag_IsWritable;
    }
#endif
#if defined(FAULT_WRONG_CODE)
    if (status == kAudioUnitErr_InvalidProperty) return kAudio_ParamError; // the fault
#endif
#if defined(FAULT_ANSWERS_ZERO_RATE)
    // The fault: the input rate answered before it was ever set, as zero.
    if (status == noErr && id == kAudioUnitProperty_SampleRate && scope == kAudioUnitScope_Input &&
        data != nullptr)
        *static_cast<Float64*>(data) = 0.0;
#endif
#if defined(FAULT_ANSWERS_ZERO_FRAMES)
    if (status == noErr && id == kAudioUnitProperty_MaximumFramesPerSlice && data != nullptr)
        *static_cast<UInt32*>(data) = 0; // the fault
#endif
#if defined(FAULT_ANSWERS_INTERLEAVED)
    // The fault: the input format described as interleaved, though rendered planar.
    if (status == noErr && id == kAudioUnitProperty_StreamFormat &&
        scope == kAudioUnitScope_Input && data != nullptr)
        static_cast<AudioStreamBasicDescription*>(data)->mFormatFlags &=
            ~static_cast<AudioFormatFlags>(kAudioFormatFlagIsNonInterleaved);
#endif
#if defined(FAULT_REFUSES_BYPASS_GET)
    if (id == kAudioUnitProperty_BypassEffect) return kAudio_ParamError; // the fault
#endif
#if defined(FAULT_WRONG_PARAMETER_CODE)
    if (id == kAudioUnitProperty_ParameterInfo && status == kAudioUnitErr_InvalidParameter)
        return kAudioUnitErr_InvalidProperty; // the fault
#endif
#if defined(FAULT_MISREADS_TEXT)
    if (status == noErr && id == kAudioUnitProperty_ParameterValueFromString && data != nullptr)
        static_cast<AudioUnitParameterValueFromString*>(data)->outValue += 0.5f; // the fault
#endif
    return status;
}

[[maybe_unused]] OSStatus get_property_info(void* self, AudioUnitPropertyID id,
                                            AudioUnitScope scope, AudioUnitElement element,
                                            UInt32* size, Boolean* writable) {
    const OSStatus status = original<AudioUnitGetPropertyInfoProc>(kAudioUnitGetPropertyInfoSelect)(
        self, id, scope, element, size, writable);
#if defined(FAULT_LISTS_PRESETS)
    if (id == kAudioUnitProperty_FactoryPresets && scope == kAudioUnitScope_Global) {
        if (size != nullptr) *size = sizeof(CFArrayRef);
        if (writable != nullptr) *writable = 0;
        return noErr;
    }
#endif
#if defined(FAULT_LISTS_CHANNELS) || defined(FAULT_LISTS_NO_CHANNELS)
    if (status == noErr && id == kAudioUnitProperty_SupportedNumChannels && size != nullptr)
        *size = sizeof kChannelList;
#endif
#if defined(FAULT_MISSTATES_SIZE)
    // The fault: the latency described as a Float32, where the record is a Float64.
    if (status == noErr && id == kAudioUnitProperty_Latency && size != nullptr)
        *size = sizeof(Float32);
#endif
#if defined(FAULT_MISSTATES_WRITABLE)
    // The fault: the parameter list described as writable.
    if (status == noErr && id == kAudioUnitProperty_ParameterList && writable != nullptr)
        *writable = 1;
#endif
#if defined(FAULT_UNKNOWN_INFO_CODE)
    if (status == kAudioUnitErr_InvalidProperty) return kAudio_ParamError; // the fault
#endif
    return status;
}

[[maybe_unused]] OSStatus get_parameter(void* self, AudioUnitParameterID id, AudioUnitScope scope,
                                        AudioUnitElement element, AudioUnitParameterValue* value) {
    const OSStatus status = original<AudioUnitGetParameterProc>(kAudioUnitGetParameterSelect)(
        self, id, scope, element, value);
#if defined(FAULT_READS_BACK_CLAMPED)
    // The fault: the gain read back within an older range that ended at +5 dB.
    if (status == noErr && id == 0 && value != nullptr) *value = std::min(*value, 5.0f);
#endif
    return status;
}

[[maybe_unused]] OSStatus set_parameter(void* self, AudioUnitParameterID id, AudioUnitScope scope,
                                        AudioUnitElement element, AudioUnitParameterValue value,
                                        UInt32 offset) {
    const OSStatus status = original<AudioUnitSetParameterProc>(kAudioUnitSetParameterSelect)(
        self, id, scope, element, value, offset);
#if defined(FAULT_WRITABLE_METER)
    if (id == 128 && status == kAudioUnitErr_InvalidParameter) return noErr; // the fault
#endif
#if defined(FAULT_ACCEPTS_METER_VALUE)
    // The fault: the meter described as read-only, yet a value for it taken.
    if (id == 128 && status == kAudioUnitErr_InvalidParameter) return noErr;
#endif
    return status;
}

[[maybe_unused]] OSStatus add_listener(void*, AudioUnitPropertyID, AudioUnitPropertyListenerProc,
                                       void*) {
    return noErr; // the fault: accepted, never called
}

[[maybe_unused]] OSStatus schedule(void* self, const AudioUnitParameterEvent* events,
                                   UInt32 count) {
    // The fault: events for the component's own parameters are accepted and never applied;
    // others get the component's own refusal.
    for (UInt32 i = 0; i < count; ++i)
        if (events != nullptr && events[i].parameter != 0 && events[i].parameter != 128)
            return original<AudioUnitScheduleParametersProc>(kAudioUnitScheduleParametersSelect)(
                self, events + i, 1);
    return noErr;
}

#if defined(FAULT_INITIALISES_ONCE) || defined(FAULT_UNINITIALISES_ONCE) ||                        \
    defined(FAULT_NAN_AFTER_REINITIALISE)
// The fault: a second AudioUnitInitialize, or an AudioUnitUninitialize of an uninitialised
// unit, refused, where each must be a no-op.
std::set<void*> g_initialised;
OSStatus (*g_close)(void*) = nullptr;

OSStatus initialise(void* self) {
#if defined(FAULT_INITIALISES_ONCE)
    if (g_initialised.count(self) != 0) return kAudioUnitErr_Initialized;
#endif
    const OSStatus status = original<AudioUnitInitializeProc>(kAudioUnitInitializeSelect)(self);
    if (status == noErr) g_initialised.insert(self);
    return status;
}

OSStatus uninitialise(void* self) {
#if defined(FAULT_UNINITIALISES_ONCE)
    if (g_initialised.count(self) == 0) return kAudioUnitErr_Uninitialized;
#endif
#if defined(FAULT_NAN_AFTER_REINITIALISE)
    if (g_initialised.count(self) != 0) g_reinitialised.insert(self);
#endif
    g_initialised.erase(self);
    return original<AudioUnitUninitializeProc>(kAudioUnitUninitializeSelect)(self);
}

OSStatus close_instance(void* self) {
    g_initialised.erase(self);
#if defined(FAULT_NAN_AFTER_REINITIALISE)
    g_reinitialised.erase(self);
#endif
    return g_close(self);
}
#endif

#if defined(FAULT_SLOW_FIRST_OPEN) || defined(FAULT_SLOW_FIRST_OPENS)
// The fault: tables built on open, for the first open of the process or (by mistake) again on
// each of the first ten.
OSStatus (*g_open)(void*, AudioComponentInstance) = nullptr;
int g_opens = 0;

OSStatus open_slowly(void* self, AudioComponentInstance instance) {
    ++g_opens;
#if defined(FAULT_SLOW_FIRST_OPEN)
    if (g_opens == 1) std::this_thread::sleep_for(std::chrono::milliseconds(600));
#else
    if (g_opens <= 10) std::this_thread::sleep_for(std::chrono::milliseconds(60));
#endif
    return g_open(self, instance);
}
#endif

// The functions that may carry a fault are always replaced; without their fault they forward.
AudioComponentMethod lookup(SInt16 selector) {
    switch (selector) {
    case kAudioUnitSetPropertySelect:
        return reinterpret_cast<AudioComponentMethod>(&set_property);
    case kAudioUnitGetPropertySelect:
        return reinterpret_cast<AudioComponentMethod>(&get_property);
    case kAudioUnitGetPropertyInfoSelect:
        return reinterpret_cast<AudioComponentMethod>(&get_property_info);
    case kAudioUnitSetParameterSelect:
        return reinterpret_cast<AudioComponentMethod>(&set_parameter);
    case kAudioUnitGetParameterSelect:
        return reinterpret_cast<AudioComponentMethod>(&get_parameter);
    case kAudioUnitRenderSelect:
        return reinterpret_cast<AudioComponentMethod>(&render);
#if defined(FAULT_DEAF_LISTENERS)
    case kAudioUnitAddPropertyListenerSelect:
        return reinterpret_cast<AudioComponentMethod>(&add_listener);
#endif
#if defined(FAULT_INITIALISES_ONCE) || defined(FAULT_UNINITIALISES_ONCE) ||                        \
    defined(FAULT_NAN_AFTER_REINITIALISE)
    case kAudioUnitInitializeSelect:
        return reinterpret_cast<AudioComponentMethod>(&initialise);
    case kAudioUnitUninitializeSelect:
        return reinterpret_cast<AudioComponentMethod>(&uninitialise);
#endif
#if defined(FAULT_IGNORES_SCHEDULE)
    case kAudioUnitScheduleParametersSelect:
        return reinterpret_cast<AudioComponentMethod>(&schedule);
#endif
    default:
        return g_lookup(selector);
    }
}

} // namespace

extern "C" __attribute__((visibility("default"))) AudioComponentPlugInInterface*
FaultyFactory(const AudioComponentDescription* desc) {
    AudioComponentPlugInInterface* instance = faulty_effect(desc);
    if (instance != nullptr) {
        g_desc = *desc;
        g_lookup = instance->Lookup;
        instance->Lookup = &lookup;
#if defined(FAULT_SLOW_FIRST_OPEN) || defined(FAULT_SLOW_FIRST_OPENS)
        g_open = instance->Open;
        instance->Open = &open_slowly;
#endif
#if defined(FAULT_INITIALISES_ONCE) || defined(FAULT_UNINITIALISES_ONCE) ||                        \
    defined(FAULT_NAN_AFTER_REINITIALISE)
        g_close = instance->Close;
        instance->Close = &close_instance;
#endif
    }
    return instance;
}
