// Threads meeting on one instance: a render thread that never stops while host threads set
// and read parameters, schedule events, change notifications and send MIDI. Built to run under
// ThreadSanitizer (label "threads").
#include "hosted.hpp"
#include "qelt_testing/blob.hpp"
#include "qelt_testing/test_plugins.hpp"
#include "wrapper/wrapper.hpp"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using namespace qelt_test;

// An instrument that checks, on the render thread, that events arrive in the order sent: each
// carries a 14-bit sequence number in its data bytes.
class Sequencer {
public:
    Sequencer() : params_(qelt_core::ParamSet::with_channels(kProbeTable, 64)) {}
    static qelt_core::Layout layout() { return {{}, {{"Out", qelt_core::Fixed{2}}}}; }
    qelt_core::ParamSet params() const { return params_; }
    bool is_instrument() const { return true; }
    void prepare(const qelt_core::Config&) {}
    void process(qelt_core::Slices, const qelt_core::Transport&) {}
    void midi(std::uint8_t, std::uint8_t data1, std::uint8_t data2, std::uint32_t) {
        const int sequence = data1 << 7 | data2;
        if (sequence <= last) out_of_order = true;
        last = sequence;
        ++delivered;
    }

    int last = -1;
    int delivered = 0;
    bool out_of_order = false;

private:
    qelt_core::ParamSet params_;
};

struct Counted {
    std::atomic<long> calls{0};
    static OSStatus proc(void* ref, AudioUnitRenderActionFlags*, const AudioTimeStamp*, UInt32,
                         UInt32, AudioBufferList*) {
        static_cast<Counted*>(ref)->calls.fetch_add(1, std::memory_order_relaxed);
        return noErr;
    }
};

OSStatus transport(void*, Boolean* playing, Boolean*, Float64*, Boolean*, Float64*, Float64*) {
    *playing = 1;
    return noErr;
}

TEST(Threads, RenderGoesOnWhileHostThreadsWork) {
    Hosted<Probe> effect;
    Input input{.value = 0.125f};
    input.attach(effect.unit());
    ASSERT_EQ(AudioUnitInitialize(effect.unit()), noErr);
    Hosted<Sequencer> instrument;
    ASSERT_EQ(AudioUnitInitialize(instrument.unit()), noErr);

    constexpr int kScheduled = 1000; // gain values 1..1000, in order
    constexpr int kMidi = 3000;
    std::atomic<bool> stop{false};
    std::atomic<long> renders{0};
    std::atomic<bool> render_failed{false};
    std::atomic<bool> gain_went_back{false};

    std::thread render_thread([&] {
        Buffers buffers(2, 256);
        float last_gain = 0.0f;
        while (!stop.load()) {
            if (render(effect.unit(), buffers, 256) != noErr) render_failed = true;
            if (render(instrument.unit(), buffers, 256) != noErr) render_failed = true;
            // Scheduled values land in the order given; the setter thread only touches "mode".
            const float gain = effect.plugin().record.gain_seen;
            if (gain < last_gain) gain_went_back = true;
            last_gain = gain;
            renders.fetch_add(1);
        }
    });

    std::vector<std::thread> hosts;
    hosts.emplace_back([&] { // parameters
        float value = 0.0f;
        for (int i = 0; i < 20000; ++i) {
            EXPECT_EQ(AudioUnitSetParameter(effect.unit(), kModeId, 0, 0, float(i % 2), 0), noErr);
            EXPECT_EQ(AudioUnitGetParameter(effect.unit(), kLevelId, 0, 0, &value), noErr);
            EXPECT_EQ(AudioUnitGetParameter(effect.unit(), kGainId, 0, 0, &value), noErr);
            effect.instance().bypass = i % 100 == 0;
        }
        effect.instance().bypass = false;
    });
    hosts.emplace_back([&] { // scheduled events
        for (int i = 1; i <= kScheduled; ++i) {
            const AudioUnitParameterEvent event{kAudioUnitScope_Global,
                                                0,
                                                kGainId,
                                                kParameterEvent_Immediate,
                                                {.immediate = {0, static_cast<float>(i)}}};
            EXPECT_EQ(AudioUnitScheduleParameters(effect.unit(), &event, 1), noErr);
            if (i % 50 == 0) std::this_thread::yield();
        }
    });
    Counted counted[4];
    hosts.emplace_back([&] { // notifications and host callbacks
        for (int i = 0; i < 5000; ++i) {
            Counted& c = counted[i % 4];
            AudioUnit unit = i % 2 == 0 ? effect.unit() : instrument.unit();
            EXPECT_EQ(AudioUnitAddRenderNotify(unit, &Counted::proc, &c), noErr);
            if (i % 3 != 0) {
                EXPECT_EQ(AudioUnitRemoveRenderNotify(unit, &Counted::proc, &c), noErr);
            }
            if (i % 100 == 0) {
                EXPECT_EQ(
                    set_host_callbacks(effect.unit(), HostCallbackInfo{nullptr, nullptr, nullptr,
                                                                       &transport, nullptr}),
                    noErr);
            }
        }
    });
    hosts.emplace_back([&] { // MIDI, in bursts that never fill the queue, so none is dropped
        for (int i = 0; i < kMidi; ++i) {
            if (i % 100 == 0) {
                while (instrument.instance().midi_queue.lock()->size() > 512)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            EXPECT_EQ(MusicDeviceMIDIEvent(instrument.unit(), 0x90, (i >> 7) & 0x7F, i & 0x7F, 0),
                      noErr);
        }
    });
    for (auto& t : hosts)
        t.join();

    // Let the render thread drain what is queued, then stop it.
    const long seen = renders.load();
    while (renders.load() < seen + 4)
        std::this_thread::yield();
    stop = true;
    render_thread.join();

    EXPECT_FALSE(render_failed.load());
    EXPECT_FALSE(gain_went_back.load());
    EXPECT_EQ(effect.instance().params.at(0).get(), float(kScheduled)); // the last one won
    EXPECT_TRUE(effect.instance().pending.queued().empty());
    const auto& sequencer = instrument.plugin();
    EXPECT_FALSE(sequencer.out_of_order);
    EXPECT_EQ(sequencer.last, kMidi - 1);
    EXPECT_TRUE(instrument.instance().midi_queue.lock()->empty());

    // With every registration removed, no notification comes any more.
    for (auto& c : counted) {
        AudioUnitRemoveRenderNotify(effect.unit(), &Counted::proc, &c);
        AudioUnitRemoveRenderNotify(instrument.unit(), &Counted::proc, &c);
    }
    long total = 0;
    for (auto& c : counted)
        total += c.calls.load();
    EXPECT_GT(total, 0);
    Buffers buffers(2, 64);
    ASSERT_EQ(render(effect.unit(), buffers, 64), noErr);
    long after = 0;
    for (auto& c : counted)
        after += c.calls.load();
    EXPECT_EQ(after, total);
}

// A host thread schedules while the render thread takes the queue. Each round queues a new
// value for every channel and waits until the render thread has applied them all: a value lost
// between being queued and being taken leaves its channel behind for good.
TEST(Threads, ScheduledValuesAreNeverLostToTheRenderCall) {
    constexpr UInt32 kChannels = 8;
    constexpr int kRounds = 2000;
    Hosted<PerChannel> effect;
    ASSERT_EQ(set_format(effect.unit(), kAudioUnitScope_Input, kChannels), noErr);
    ASSERT_EQ(set_format(effect.unit(), kAudioUnitScope_Output, kChannels), noErr);
    Input input{.value = 0.0f};
    input.attach(effect.unit());
    ASSERT_EQ(AudioUnitInitialize(effect.unit()), noErr);

    std::atomic<bool> stop{false};
    std::atomic<bool> render_failed{false};
    std::thread render_thread([&] {
        Buffers buffers(kChannels, 32);
        while (!stop.load())
            if (render(effect.unit(), buffers, 32) != noErr) render_failed = true;
    });

    constexpr AudioUnitParameterID kTrim = 2 * 128;
    int lost_in_round = 0;
    for (int round = 1; round <= kRounds && lost_in_round == 0; ++round) {
        const float value = static_cast<float>(round) / 4096.0f; // exact, within the range
        AudioUnitParameterEvent events[kChannels];
        for (UInt32 c = 0; c < kChannels; ++c)
            events[c] = {kAudioUnitScope_Global,
                         0,
                         kTrim + c,
                         kParameterEvent_Immediate,
                         {.immediate = {0, value}}};
        ASSERT_EQ(AudioUnitScheduleParameters(effect.unit(), events, kChannels), noErr);
        // Not a timing check: only a lost value makes the render thread take this long.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (UInt32 c = 0; c < kChannels; ++c) {
            float seen = 0.0f;
            while (AudioUnitGetParameter(effect.unit(), kTrim + c, 0, 0, &seen) == noErr &&
                   seen != value) {
                if (std::chrono::steady_clock::now() > deadline) {
                    lost_in_round = round;
                    break;
                }
                std::this_thread::yield();
            }
        }
    }
    stop = true;
    render_thread.join();
    EXPECT_EQ(lost_in_round, 0) << "a scheduled value never arrived";
    EXPECT_FALSE(render_failed.load());
}

// A notification adds another from inside each pre-render phase, up to a hundred between two
// host edits (far past the room the lists keep, within what may wait), while a host thread adds
// and removes registrations of its own: every add made from inside arrives in the end, once, in
// the order made.
TEST(Threads, AddsFromInsideANotificationArriveInOrderWhileHostsEdit) {
    struct Numbered {
        int number = 0;
        std::vector<int>* noted = nullptr; // written only after the render thread is done
        static OSStatus proc(void* ref, AudioUnitRenderActionFlags* flags, const AudioTimeStamp*,
                             UInt32, UInt32, AudioBufferList*) {
            auto& self = *static_cast<Numbered*>(ref);
            if (self.noted != nullptr && (*flags & kAudioUnitRenderAction_PreRender) != 0)
                self.noted->push_back(self.number);
            return noErr;
        }
    };
    struct Chain {
        AudioUnit unit = nullptr;
        std::vector<Numbered>* numbered = nullptr;
        std::atomic<std::size_t> next{0};
        std::atomic<long> host_edits{0};
        long seen = 0;
        int since = 0; // adds since the host edit seen last
        static OSStatus proc(void* ref, AudioUnitRenderActionFlags* flags, const AudioTimeStamp*,
                             UInt32, UInt32, AudioBufferList*) {
            auto& self = *static_cast<Chain*>(ref);
            const std::size_t n = self.next.load();
            if ((*flags & kAudioUnitRenderAction_PreRender) == 0 || n == self.numbered->size())
                return noErr;
            if (const long edits = self.host_edits.load(); edits != self.seen) {
                self.seen = edits;
                self.since = 0;
            }
            if (self.since == 100) return noErr;
            ++self.since;
            self.next.store(n + 1);
            return AudioUnitAddRenderNotify(self.unit, &Numbered::proc, &(*self.numbered)[n]);
        }
    };

    Hosted<Probe> effect;
    Input input{.value = 0.0f};
    input.attach(effect.unit());
    ASSERT_EQ(AudioUnitInitialize(effect.unit()), noErr);
    constexpr int kAdds = 1000;
    std::vector<Numbered> numbered(kAdds);
    for (int i = 0; i < kAdds; ++i)
        numbered[static_cast<std::size_t>(i)].number = i;
    Chain chain{effect.unit(), &numbered};
    ASSERT_EQ(AudioUnitAddRenderNotify(effect.unit(), &Chain::proc, &chain), noErr);

    std::atomic<bool> render_failed{false};
    std::thread render_thread([&] {
        Buffers buffers(2, 32);
        while (chain.next.load() < numbered.size())
            if (render(effect.unit(), buffers, 32) != noErr) render_failed = true;
        if (render(effect.unit(), buffers, 32) != noErr) render_failed = true;
    });
    Counted host_side;
    while (chain.next.load() < numbered.size()) {
        ASSERT_EQ(AudioUnitAddRenderNotify(effect.unit(), &Counted::proc, &host_side), noErr);
        ASSERT_EQ(AudioUnitRemoveRenderNotify(effect.unit(), &Counted::proc, &host_side), noErr);
        chain.host_edits.fetch_add(1);
    }
    render_thread.join();
    EXPECT_FALSE(render_failed.load());

    // A render call with the list's lock free hands over what the render thread still keeps
    // (the host may have held it at the last ones); one more host edit brings all that waits.
    Buffers buffers(2, 32);
    ASSERT_EQ(render(effect.unit(), buffers, 32), noErr);
    ASSERT_EQ(AudioUnitAddRenderNotify(effect.unit(), &Counted::proc, &host_side), noErr);
    std::vector<int> noted;
    noted.reserve(kAdds);
    for (Numbered& n : numbered)
        n.noted = &noted;
    ASSERT_EQ(render(effect.unit(), buffers, 32), noErr);
    std::vector<int> all(kAdds);
    for (int i = 0; i < kAdds; ++i)
        all[static_cast<std::size_t>(i)] = i;
    EXPECT_EQ(noted, all);
}

// A host removes a notification and then lets go of what its reference points to, as hosts do:
// once the removal has returned, the callback is not running and is never called again, even
// when the removal lands in the middle of a phase that has yet to reach it. Both protocols: a
// phase begun with a plain store (the removal raising a barrier on every thread), and one begun
// with a locked operation, where the process has no such barrier.
class RemovalProtocol : public ::testing::TestWithParam<bool> {};

TEST_P(RemovalProtocol, RemovedNotificationIsNotCalledOnceTheRemovalReturns) {
    struct Slow { // runs first in every phase and takes its time
        std::atomic<long> entered{0};
        static OSStatus proc(void* ref, AudioUnitRenderActionFlags*, const AudioTimeStamp*, UInt32,
                             UInt32, AudioBufferList*) {
            static_cast<Slow*>(ref)->entered.fetch_add(1);
            const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(300);
            while (std::chrono::steady_clock::now() < until) {
            }
            return noErr;
        }
    };
    struct Watched {
        std::atomic<long> calls{0};
        std::atomic<bool> removed{false};
        std::atomic<bool> late{false};
        static OSStatus proc(void* ref, AudioUnitRenderActionFlags*, const AudioTimeStamp*, UInt32,
                             UInt32, AudioBufferList*) {
            auto& self = *static_cast<Watched*>(ref);
            if (self.removed.load()) self.late = true;
            self.calls.fetch_add(1);
            return noErr;
        }
    };

    Hosted<Probe> effect;
    if (GetParam() && !qelt_au::light_phases_available())
        GTEST_SKIP() << "no barrier on every thread in this process";
    effect.instance().light_phases = GetParam();
    Input input;
    input.attach(effect.unit());
    ASSERT_EQ(AudioUnitInitialize(effect.unit()), noErr);
    Slow slow;
    Watched watched;
    ASSERT_EQ(AudioUnitAddRenderNotify(effect.unit(), &Slow::proc, &slow), noErr);

    std::atomic<bool> stop{false};
    std::thread render_thread([&] {
        Buffers buffers(2, 32);
        while (!stop.load())
            (void)render(effect.unit(), buffers, 32);
    });
    const auto wait_for = [](const std::atomic<long>& counter, long beyond) {
        while (counter.load() <= beyond)
            std::this_thread::yield();
    };

    for (int round = 0; round < 50 && !watched.late.load(); ++round) {
        watched.removed = false;
        ASSERT_EQ(AudioUnitAddRenderNotify(effect.unit(), &Watched::proc, &watched), noErr);
        wait_for(watched.calls, watched.calls.load());
        // Remove while a phase is inside Slow, with Watched still to come in it.
        wait_for(slow.entered, slow.entered.load());
        ASSERT_EQ(AudioUnitRemoveRenderNotify(effect.unit(), &Watched::proc, &watched), noErr);
        watched.removed = true;
        wait_for(slow.entered, slow.entered.load() + 1); // two more phases
    }
    stop = true;
    render_thread.join();
    EXPECT_FALSE(watched.late.load()) << "called after its removal returned";
}

INSTANTIATE_TEST_SUITE_P(Threads, RemovalProtocol, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& param) {
                             return param.param ? "PlainStore" : "LockedOperation";
                         });

// Every guarded field held by host threads at once: the render call still returns, each time,
// bringing the registrations as last published and skipping the MIDI queue. A render call that
// waited would never come back.
TEST(Threads, RenderNeverWaitsForAHeldLock) {
    Hosted<Instrument> instrument;
    ASSERT_EQ(AudioUnitInitialize(instrument.unit()), noErr);
    Counted counted;
    ASSERT_EQ(AudioUnitAddRenderNotify(instrument.unit(), &Counted::proc, &counted), noErr);
    ASSERT_EQ(MusicDeviceMIDIEvent(instrument.unit(), 0x90, 1, 1, 0), noErr);
    auto& self = instrument.instance();

    Buffers buffers(2, 64);
    {
        HeldElsewhere a(self.notifies), c(self.host_callbacks), d(self.midi_queue),
            e(self.connection), f(self.render_callback), g(self.preset_name), h(self.listeners);
        for (int i = 0; i < 100; ++i)
            ASSERT_EQ(render(instrument.unit(), buffers, 64), noErr);
    }
    EXPECT_EQ(counted.calls.load(), 200);
    EXPECT_EQ(instrument.plugin().record.midi_count, 0u);
    EXPECT_EQ(instrument.plugin().record.blocks, 100u);
}

// Eight parameters that every restored state holds equal: a block in which the effect reads
// them unequal heard half of one state and half of another.
constexpr std::array<qelt_core::ParamInfo, 8> kLockstepTable = [] {
    constexpr std::array<std::string_view, 8> ids{"a", "b", "c", "d", "e", "f", "g", "h"};
    std::array<qelt_core::ParamInfo, 8> table{};
    for (std::size_t i = 0; i < table.size(); ++i)
        table[i] = {.id = ids[i], .max = 1e6f};
    return table;
}();

class Lockstep {
public:
    Lockstep() : params_(qelt_core::ParamSet::with_channels(kLockstepTable, 1)) {}
    static qelt_core::Layout layout() {
        return {{{"Main", qelt_core::Range{1, 2}}}, {{"Main", qelt_core::MatchInput{}}}};
    }
    qelt_core::ParamSet params() const { return params_; }
    void prepare(const qelt_core::Config&) {}
    void process(qelt_core::Slices, const qelt_core::Transport&) {
        const float first = params_.at(0).get();
        for (std::size_t i = 1; i < kLockstepTable.size(); ++i)
            if (params_.at(i).get() != first) mixed = true;
        if (first < last) went_back = true;
        last = first;
    }

    bool mixed = false;
    bool went_back = false;
    float last = 0.0f;

private:
    qelt_core::ParamSet params_;
};

CFMutableDictionaryRef lockstep_state(const AudioComponentDescription& desc, float value) {
    qelt_testing::Blob blob = qelt_testing::Blob::header("QELT", 1, kLockstepTable.size());
    for (std::size_t i = 0; i < kLockstepTable.size(); ++i)
        blob.record({value});
    const CFMutableDictionaryRef dictionary = CFDictionaryCreateMutable(
        nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    const auto put = [dictionary](const char* key, CFTypeRef item) {
        const CFStringRef cf_key = CFStringCreateWithCString(nullptr, key, kCFStringEncodingUTF8);
        CFDictionarySetValue(dictionary, cf_key, item);
        CFRelease(cf_key);
        CFRelease(item);
    };
    const auto code = [](OSType c) {
        const auto number = static_cast<SInt32>(c);
        return CFNumberCreate(nullptr, kCFNumberSInt32Type, &number);
    };
    put("type", code(desc.componentType));
    put("subtype", code(desc.componentSubType));
    put("manufacturer", code(desc.componentManufacturer));
    put("data", CFDataCreate(nullptr, blob.bytes.data(), static_cast<CFIndex>(blob.bytes.size())));
    return dictionary;
}

// Host threads restore states while the render thread renders: each reaches the effect whole,
// at a block boundary, and the restoring thread reads it back at once.
TEST(Threads, RestoredStatesReachTheEffectWholeAtABlockBoundary) {
    Hosted<Lockstep> effect;
    Input input{.value = 0.125f};
    input.attach(effect.unit());
    ASSERT_EQ(AudioUnitInitialize(effect.unit()), noErr);
    constexpr int kStates = 2000;
    std::atomic<bool> stop{false};
    std::atomic<long> renders{0};
    std::atomic<bool> render_failed{false};
    std::thread render_thread([&] {
        Buffers buffers(2, 32);
        while (!stop.load()) {
            if (render(effect.unit(), buffers, 32) != noErr) render_failed = true;
            renders.fetch_add(1);
        }
    });
    std::atomic<bool> not_seen{false};
    std::thread host([&] {
        const AudioComponentDescription desc = effect.instance().desc;
        for (int n = 1; n <= kStates; ++n) {
            const CFMutableDictionaryRef list = lockstep_state(desc, static_cast<float>(n));
            const CFPropertyListRef property = list;
            EXPECT_EQ(AudioUnitSetProperty(effect.unit(), kAudioUnitProperty_ClassInfo,
                                           kAudioUnitScope_Global, 0, &property, sizeof property),
                      noErr);
            CFRelease(list);
            float value = 0.0f;
            EXPECT_EQ(AudioUnitGetParameter(effect.unit(), 5 << 7, 0, 0, &value), noErr);
            if (value != static_cast<float>(n)) not_seen = true;
        }
    });
    host.join();
    const long seen = renders.load();
    while (renders.load() < seen + 2)
        std::this_thread::yield();
    stop = true;
    render_thread.join();

    EXPECT_FALSE(render_failed.load());
    EXPECT_FALSE(effect.plugin().mixed) << "a block heard half of a state";
    EXPECT_FALSE(effect.plugin().went_back);
    EXPECT_FALSE(not_seen.load());
    EXPECT_EQ(effect.plugin().last, static_cast<float>(kStates));
}

} // namespace
