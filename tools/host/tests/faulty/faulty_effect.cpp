// A small gain effect built with one deliberate fault, chosen when it is compiled, for validate
// to find. Faults inside the effect: it allocates or waits on a lock while rendering, loses a
// parameter when its state is restored or when it is reset, turns NaN, infinite or subnormal
// input into NaN, keeps a NaN or minus infinity in its memory for good, fails at 64 channels,
// at 176.4 kHz or at rates outside 4 to 200 kHz, rings longer than the tail it reports, gives
// NaN for a one-frame block, fills silence with subnormal numbers. Faults of the component
// around it, put in by replacing functions its Lookup hands out: it accepts another
// component's ClassInfo, is not bit-exact when bypassed, lets its meter be written, answers a
// wrong refusal code, ignores scheduled parameter events, renders before it is initialised,
// swallows its input callback's error, never calls its listeners, refuses buffers without
// data, claims silence for audible output, reads a value text as another value.
#include <qelt_au/factory.hpp>
#include <qelt_core/plugin.hpp>

#include <AudioToolbox/AudioToolbox.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <utility>
#include <vector>

namespace {

constexpr std::array<qelt_core::ParamInfo, 2> kTable{{
    {.id = "gain",
     .name = "Gain",
     .description = "Output level.",
     .unit = "dB",
     .group = "Output",
     .min = -24.0f,
     .max = 6.0f,
     .default_value = 0.0f},
    {.id = "level",
     .name = "Level",
     .description = "Output peak of the last block.",
     .group = "Output",
     .kind = qelt_core::ParamKind::Meter},
}};

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

class Faulty {
public:
    Faulty() : params_(qelt_core::ParamSet::with_channels(kTable, 64)) {
#if defined(FAULT_FORGETS)
        // The fault: a restored gain is put back to its default.
        params_.set_on_load(
            [](qelt_core::ParamSet& set) { set.at(0).set(set.at(0).info().default_value); });
#endif
    }

    static qelt_core::Layout layout() {
        return {{{"Main", qelt_core::Range{1, 64}}}, {{"Main", qelt_core::MatchInput{}}}};
    }
    [[nodiscard]] qelt_core::ParamSet params() const {
        return params_;
    }
    void prepare(const qelt_core::Config& config) {
#if defined(FAULT_RESET_FORGETS)
        // The fault: every prepare after the first (a reset) puts the gain back to its default.
        if (prepared_) params_.at(0).set(params_.at(0).info().default_value);
#endif
#if defined(FAULT_AT_64_CHANNELS)
        if (config.channels == 64) throw std::runtime_error("no room for 64 channels"); // the fault
#endif
        rate_ = config.sample_rate;
        prepared_ = true;
        ring_.fill(0.0f);
        memory_.fill(0.0f);
    }

    void process(qelt_core::Slices slices, const qelt_core::Transport&) {
#if defined(FAULT_ALLOCATES)
        std::vector<float> scratch(slices.empty() ? 1 : slices[0].size() + 1); // the fault
#endif
#if defined(FAULT_LOCKS)
        const std::lock_guard<std::mutex> hold(lock_); // the fault
#endif
        bool broken = false;
#if defined(FAULT_AT_176K)
        broken = rate_ == 176400.0f; // the fault
#endif
#if defined(FAULT_EXTREME_RATES)
        broken = rate_ < 4000.0f || rate_ > 200000.0f; // the fault
#endif
#if defined(FAULT_ONE_FRAME)
        broken = !slices.empty() && slices[0].size() == 1; // the fault
#endif
        const float gain = std::pow(10.0f, params_.at(0).get() / 20.0f);
        float peak = 0.0f;
        std::size_t channel = 0;
        for (const qelt_core::Slice& slice : slices) {
            const std::size_t c = std::min<std::size_t>(channel++, 63);
            [[maybe_unused]] float& ring = ring_[c];
            [[maybe_unused]] float& memory = memory_[c];
            for (float& x : slice) {
                [[maybe_unused]] const float raw = x;
#if defined(FAULT_PASSES_NAN)
                // The fault: NaN for NaN, infinite and subnormal input. The bits are looked at,
                // since flush-to-zero makes a subnormal compare equal to zero.
                const auto bits = std::bit_cast<std::uint32_t>(x);
                const auto exponent = bits & 0x7F800000u;
                if (exponent == 0x7F800000u || (exponent == 0 && (bits & 0x007FFFFFu) != 0))
                    x = kNaN;
#else
                if (!std::isfinite(x)) x = 0.0f;
#endif
#if defined(FAULT_KEEPS_NAN)
                // The fault: a memory of the raw input, kept from overflowing by a bound from
                // above only, which NaN and minus infinity slip past and then never leave. It
                // weighs nothing in the output, but zero times NaN or infinity is NaN.
                memory = std::min(0.5f * memory + 0.5f * raw, std::numeric_limits<float>::max());
                x += 0.0f * memory;
#endif
                x = broken ? kNaN : x * gain;
#if defined(FAULT_RINGS_PAST_TAIL)
                // The fault: a one-pole echo of about two seconds, and a tail of 0.
                ring = x + ring * 0.9999f;
                x = 0.5f * x + 0.00005f * ring;
#endif
                if (std::fpclassify(x) == FP_SUBNORMAL) x = 0.0f;
#if defined(FAULT_SUBNORMAL_SILENCE)
                // The fault: silence comes out as the smallest subnormal numbers. Stored as
                // bits, since flush-to-zero would make any arithmetic result zero.
                if (x == 0.0f) x = std::bit_cast<float>(std::uint32_t{1});
#endif
                peak = std::max(peak, std::fabs(x));
            }
        }
        params_.at(1).set(std::isfinite(peak) ? std::min(peak, 1.0f) : 0.0f);
    }

private:
    qelt_core::ParamSet params_;
    float rate_ = 48000.0f;
    bool prepared_ = false;
    std::array<float, 64> ring_{};
    std::array<float, 64> memory_{};
#if defined(FAULT_LOCKS)
    std::mutex lock_;
#endif
};

// ---- faults of the component: functions of its Lookup replaced -------------------------------

AudioComponentMethod (*g_lookup)(SInt16) = nullptr;
AudioComponentDescription g_desc{};
[[maybe_unused]] bool g_bypassed = false;

template <class Proc>
Proc original(SInt16 selector) {
    return reinterpret_cast<Proc>(g_lookup(selector));
}

[[maybe_unused]] OSStatus set_property(void* self, AudioUnitPropertyID id, AudioUnitScope scope,
                                       AudioUnitElement element, const void* data, UInt32 size) {
    const auto forward = original<AudioUnitSetPropertyProc>(kAudioUnitSetPropertySelect);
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
#if defined(FAULT_BYPASS_INEXACT)
    if (id == kAudioUnitProperty_BypassEffect && data != nullptr && size == sizeof(UInt32))
        g_bypassed = *static_cast<const UInt32*>(data) != 0;
#endif
    return forward(self, id, scope, element, data, size);
}

[[maybe_unused]] OSStatus render(void* self, AudioUnitRenderActionFlags* flags,
                                 const AudioTimeStamp* time, UInt32 bus, UInt32 frames,
                                 AudioBufferList* data) {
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
#if defined(FAULT_SWALLOWS_CALLBACK_ERROR)
    // The fault: an error from the input callback (no code of the unit's own) becomes silence.
    if (status != noErr && status != kAudioUnitErr_Uninitialized &&
        status != kAudioUnitErr_TooManyFramesToProcess && status != kAudio_ParamError &&
        status != kAudioUnitErr_InvalidElement && status != kAudioUnitErr_NoConnection)
        status = noErr;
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
#if defined(FAULT_MISREADS_TEXT)
    if (status == noErr && id == kAudioUnitProperty_ParameterValueFromString && data != nullptr)
        static_cast<AudioUnitParameterValueFromString*>(data)->outValue += 0.5f; // the fault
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

// The functions that may carry a fault are always replaced; without their fault they forward.
AudioComponentMethod lookup(SInt16 selector) {
    switch (selector) {
    case kAudioUnitSetPropertySelect:
        return reinterpret_cast<AudioComponentMethod>(&set_property);
    case kAudioUnitGetPropertySelect:
        return reinterpret_cast<AudioComponentMethod>(&get_property);
    case kAudioUnitSetParameterSelect:
        return reinterpret_cast<AudioComponentMethod>(&set_parameter);
    case kAudioUnitRenderSelect:
        return reinterpret_cast<AudioComponentMethod>(&render);
#if defined(FAULT_DEAF_LISTENERS)
    case kAudioUnitAddPropertyListenerSelect:
        return reinterpret_cast<AudioComponentMethod>(&add_listener);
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
    AudioComponentPlugInInterface* instance = qelt_au::factory<Faulty>(desc);
    if (instance != nullptr) {
        g_desc = *desc;
        g_lookup = instance->Lookup;
        instance->Lookup = &lookup;
    }
    return instance;
}
