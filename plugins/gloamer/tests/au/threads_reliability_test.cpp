// Threads meeting on one instance of Gloamer.so through the published calls only: a render
// thread at a steady block cadence while host threads set and read parameters, save and
// restore class info, switch bypass, schedule events, and add and remove property listeners and
// render notifications. Built to run under ThreadSanitizer (label "threads"), where any data
// race fails the test; the checks here are what each thread must see meanwhile.
#include "gloamer_module.hpp"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

namespace {

using qelt_testing::set;
using qelt_testing::Unit;

constexpr std::size_t kParameters = 9;
constexpr AudioUnitParameterID kMix = 7 * 128;
constexpr UInt32 kFrames = 64;
constexpr auto kBlock = std::chrono::microseconds(700); // a little faster than 64 frames at 96 kHz

struct Range {
    float min = 0.0f, max = 0.0f;
    bool whole = false;
};

std::array<Range, kParameters> ranges_of(AudioUnit unit) {
    std::array<Range, kParameters> ranges{};
    for (std::size_t i = 0; i < kParameters; ++i) {
        const auto info = qelt_testing::get<AudioUnitParameterInfo>(
            unit, kAudioUnitProperty_ParameterInfo, kAudioUnitScope_Global, UInt32(i * 128));
        EXPECT_EQ(info.status, noErr);
        if (info.value.cfNameString != nullptr) CFRelease(info.value.cfNameString);
        ranges[i] = {info.value.minValue, info.value.maxValue,
                     info.value.unit == kAudioUnitParameterUnit_Indexed};
    }
    return ranges;
}

bool in_range(const Range& r, float v) {
    return v >= r.min && v <= r.max && (!r.whole || v == std::round(v));
}

// All parameter values as a host reads them; false when one is out of its range.
bool values_in_range(AudioUnit unit, const std::array<Range, kParameters>& ranges) {
    for (std::size_t i = 0; i < kParameters; ++i) {
        AudioUnitParameterValue v = 0.0f;
        if (AudioUnitGetParameter(unit, UInt32(i * 128), kAudioUnitScope_Global, 0, &v) != noErr ||
            !in_range(ranges[i], v))
            return false;
    }
    return true;
}

// The render thread's input: a tone, so the filter and the meter move.
struct Tone {
    double phase = 0.0;
    static OSStatus proc(void* ref, AudioUnitRenderActionFlags*, const AudioTimeStamp*, UInt32,
                         UInt32 frames, AudioBufferList* list) {
        auto& tone = *static_cast<Tone*>(ref);
        for (UInt32 f = 0; f < frames; ++f) {
            const auto sample = static_cast<float>(0.8 * std::sin(tone.phase));
            tone.phase += 0.05;
            for (UInt32 b = 0; b < list->mNumberBuffers; ++b)
                static_cast<float*>(list->mBuffers[b].mData)[f] = sample;
        }
        return noErr;
    }
};

struct Count {
    std::atomic<long> calls{0};
    static OSStatus notified(void* ref, AudioUnitRenderActionFlags*, const AudioTimeStamp*, UInt32,
                             UInt32, AudioBufferList*) {
        static_cast<Count*>(ref)->calls.fetch_add(1, std::memory_order_relaxed);
        return noErr;
    }
    static void heard(void* ref, AudioUnit, AudioUnitPropertyID, AudioUnitScope, AudioUnitElement) {
        static_cast<Count*>(ref)->calls.fetch_add(1, std::memory_order_relaxed);
    }
};

// The host's two output buffers of one block.
struct Stereo {
    std::vector<float> left = std::vector<float>(kFrames), right = std::vector<float>(kFrames);
    std::array<std::uint64_t, 5> words{}; // room for an AudioBufferList of two buffers
    static_assert(sizeof words >= sizeof(AudioBufferList) + sizeof(AudioBuffer));

    OSStatus render(AudioUnit unit) {
        auto* list = reinterpret_cast<AudioBufferList*>(words.data());
        list->mNumberBuffers = 2;
        list->mBuffers[0] = {1, kFrames * 4, left.data()};
        list->mBuffers[1] = {1, kFrames * 4, right.data()};
        AudioUnitRenderActionFlags flags = 0;
        return AudioUnitRender(unit, &flags, nullptr, 0, kFrames, list);
    }
};

// A state blob holding only the first three records (sensitivity, attack, release), so that a
// restore leaves the scheduled parameter to the scheduling thread.
std::vector<UInt8> three_records(int i) {
    const float values[] = {std::nanf(""), -1e9f, 1e9f, 3.0f, 150.0f, 0.2f};
    std::vector<UInt8> blob{'Q', 'E', 'L', 'T', 1, 0, 0, 0, 3, 0, 0, 0};
    for (int r = 0; r < 3; ++r) {
        const UInt8 count[] = {1, 0, 0, 0};
        blob.insert(blob.end(), count, count + 4);
        UInt8 bytes[4];
        std::memcpy(bytes, &values[(i + r) % 6], 4); // the blob is little-endian, as is the host
        blob.insert(blob.end(), bytes, bytes + 4);
    }
    return blob;
}

// The saved dictionary with its "data" replaced, and optionally another subtype.
CFDictionaryRef restorable(CFDictionaryRef saved, int i, bool foreign) {
    const CFMutableDictionaryRef dict = CFDictionaryCreateMutableCopy(nullptr, 0, saved);
    const auto blob = three_records(i);
    const CFDataRef data = CFDataCreate(nullptr, blob.data(), CFIndex(blob.size()));
    const CFStringRef data_key = qelt_testing::cf("data");
    CFDictionarySetValue(dict, data_key, data);
    CFRelease(data_key);
    CFRelease(data);
    if (foreign) {
        const SInt32 other = 0x4F746872; // 'Othr'
        const CFNumberRef number = CFNumberCreate(nullptr, kCFNumberSInt32Type, &other);
        const CFStringRef subtype_key = qelt_testing::cf("subtype");
        CFDictionarySetValue(dict, subtype_key, number);
        CFRelease(subtype_key);
        CFRelease(number);
    }
    return dict;
}

TEST(ThreadsReliability, RenderAtASteadyCadenceWhileHostThreadsUseEveryOtherCall) {
    Unit unit(gloamer());
    Tone tone;
    ASSERT_EQ(set(unit, kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input, 0,
                  AURenderCallbackStruct{&Tone::proc, &tone}),
              noErr);
    ASSERT_EQ(AudioUnitInitialize(unit), noErr);
    const auto ranges = ranges_of(unit);

    constexpr int kScheduled = 2000; // mix = k / kScheduled, in order; nothing else writes mix
    constexpr int kBurst = 10;       // events scheduled between two blocks
    ASSERT_EQ(AudioUnitSetParameter(unit, kMix, kAudioUnitScope_Global, 0, 0.0f, 0), noErr);
    std::atomic<bool> stop{false}, scheduled{false};
    // The other host threads keep going for as long as events are being scheduled.
    const auto busy = [&](int i, int at_least) { return i < at_least || !scheduled.load(); };
    std::atomic<long> blocks{0}, render_failures{0}, not_finite{0}, out_of_range{0};
    std::atomic<bool> mix_went_back{false};

    std::thread render_thread([&] {
        Stereo out;
        float last_mix = -1.0f;
        auto next = std::chrono::steady_clock::now();
        while (!stop.load()) {
            if (out.render(unit) != noErr) render_failures.fetch_add(1);
            for (const auto& channel : {out.left, out.right})
                for (float x : channel)
                    if (!std::isfinite(x)) not_finite.fetch_add(1);
            AudioUnitParameterValue mix = 0.0f;
            AudioUnitGetParameter(unit, kMix, kAudioUnitScope_Global, 0, &mix);
            if (mix < last_mix) mix_went_back = true;
            last_mix = mix;
            if (!values_in_range(unit, ranges)) out_of_range.fetch_add(1);
            blocks.fetch_add(1);
            next += kBlock;
            std::this_thread::sleep_until(next);
        }
    });

    std::vector<std::thread> hosts;
    hosts.emplace_back([&] { // parameters, out of range on purpose; never mix
        const float values[] = {-1e9f, 1e9f, 0.4f, 0.6f, 1.5f, 100.0f, 2500.0f, 0.0f};
        for (int i = 0; busy(i, 4000); ++i) {
            const auto index = AudioUnitParameterID(i % 7);
            EXPECT_EQ(AudioUnitSetParameter(unit, index * 128, kAudioUnitScope_Global, 0,
                                            values[i % 8], 0),
                      noErr);
        }
    });
    hosts.emplace_back([&] { // reading, as a host's interface does
        for (int i = 0; busy(i, 4000); ++i)
            if (!values_in_range(unit, ranges)) out_of_range.fetch_add(1);
    });
    hosts.emplace_back([&] { // saving and restoring class info
        for (int i = 0; busy(i, 400); ++i) {
            const auto saved =
                qelt_testing::get<CFPropertyListRef>(unit, kAudioUnitProperty_ClassInfo);
            ASSERT_EQ(saved.status, noErr);
            const bool foreign = i % 5 == 0;
            const CFDictionaryRef dict =
                restorable(static_cast<CFDictionaryRef>(saved.value), i, foreign);
            EXPECT_EQ(set(unit, kAudioUnitProperty_ClassInfo, CFPropertyListRef{dict}),
                      foreign ? kAudioUnitErr_InvalidPropertyValue : noErr);
            CFRelease(dict);
            CFRelease(saved.value);
        }
    });
    hosts.emplace_back([&] { // bypass, which only this thread sets
        for (int i = 0; busy(i, 3000); ++i) {
            EXPECT_EQ(set(unit, kAudioUnitProperty_BypassEffect, UInt32(i % 3 == 0)), noErr);
            EXPECT_EQ(qelt_testing::get<UInt32>(unit, kAudioUnitProperty_BypassEffect).value,
                      UInt32(i % 3 == 0));
        }
        EXPECT_EQ(set(unit, kAudioUnitProperty_BypassEffect, UInt32{0}), noErr);
    });
    hosts.emplace_back([&] { // scheduled events, a burst per block
        for (int k = 1; k <= kScheduled; ++k) {
            const AudioUnitParameterEvent event{
                kAudioUnitScope_Global,
                0,
                kMix,
                kParameterEvent_Immediate,
                {.immediate = {0, static_cast<float>(k) / kScheduled}}};
            EXPECT_EQ(AudioUnitScheduleParameters(unit, &event, 1), noErr);
            if (k % kBurst == 0) {
                const long now = blocks.load();
                while (blocks.load() == now)
                    std::this_thread::yield();
            }
        }
        scheduled = true;
    });
    Count listened, notified;
    hosts.emplace_back([&] { // registrations coming and going
        for (int i = 0; busy(i, 3000); ++i) {
            const AudioUnitPropertyID id =
                i % 2 == 0 ? kAudioUnitProperty_ClassInfo : kAudioUnitProperty_BypassEffect;
            EXPECT_EQ(AudioUnitAddPropertyListener(unit, id, &Count::heard, &listened), noErr);
            EXPECT_EQ(AudioUnitAddRenderNotify(unit, &Count::notified, &notified), noErr);
            if (i % 3 == 0) std::this_thread::yield();
            EXPECT_EQ(
                AudioUnitRemovePropertyListenerWithUserData(unit, id, &Count::heard, &listened),
                noErr);
            EXPECT_EQ(AudioUnitRemoveRenderNotify(unit, &Count::notified, &notified), noErr);
        }
    });
    for (auto& thread : hosts)
        thread.join();
    const long seen = blocks.load();
    while (blocks.load() < seen + 3)
        std::this_thread::yield();
    stop = true;
    render_thread.join();

    EXPECT_EQ(render_failures.load(), 0);
    EXPECT_EQ(not_finite.load(), 0);
    EXPECT_EQ(out_of_range.load(), 0);
    EXPECT_FALSE(mix_went_back.load()) << "scheduled values applied out of order";

    // Every scheduled value was applied in order, the last one included: nothing was lost.
    AudioUnitParameterValue mix = 0.0f;
    ASSERT_EQ(AudioUnitGetParameter(unit, kMix, kAudioUnitScope_Global, 0, &mix), noErr);
    EXPECT_EQ(mix, 1.0f);

    // Every registration is gone: nothing hears or is called any more.
    const long heard = listened.calls.load(), called = notified.calls.load();
    ASSERT_EQ(set(unit, kAudioUnitProperty_BypassEffect, UInt32{1}), noErr);
    Stereo out;
    ASSERT_EQ(out.render(unit), noErr);
    EXPECT_EQ(listened.calls.load(), heard);
    EXPECT_EQ(notified.calls.load(), called);
}

} // namespace
