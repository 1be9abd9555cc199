// The render path allocates and frees nothing and waits for no lock. This binary links the
// replaced allocator and the lock counter, and counts what the rendering thread asks for while a
// render call runs.
#include "hosted.hpp"
#include "qelt_testing/allocations.hpp"
#include "qelt_testing/locks.hpp"
#include "qelt_testing/test_plugins.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

namespace {

using namespace qelt_test;
namespace allocations = qelt_testing::allocations;

// What the counted render calls have allocated and freed, and the locks they waited for, all
// together.
allocations::Counts rendered;
std::size_t rendered_locks = 0;

OSStatus counted_render(AudioUnit unit, Buffers& buffers, UInt32 frames,
                        const AudioTimeStamp* stamp) {
    AudioUnitRenderActionFlags flags = 0;
    qelt_testing::locks::start();
    allocations::start();
    const OSStatus status = AudioUnitRender(unit, &flags, stamp, 0, frames, buffers.list());
    const allocations::Counts counted = allocations::stop();
    rendered_locks += qelt_testing::locks::stop();
    rendered.allocations += counted.allocations;
    rendered.frees += counted.frees;
    return status;
}

struct Notified {
    long calls = 0;
    static OSStatus proc(void* ref, AudioUnitRenderActionFlags*, const AudioTimeStamp*, UInt32,
                         UInt32, AudioBufferList*) {
        ++static_cast<Notified*>(ref)->calls;
        return noErr;
    }
};

// Removes itself from inside its first call, as a host's one-shot does.
struct OneShot {
    AudioUnit unit = nullptr;
    long calls = 0;
    static OSStatus proc(void* ref, AudioUnitRenderActionFlags*, const AudioTimeStamp*, UInt32,
                         UInt32, AudioBufferList*) {
        auto& self = *static_cast<OneShot*>(ref);
        ++self.calls;
        return AudioUnitRemoveRenderNotify(self.unit, &proc, ref);
    }
};

OSStatus playing(void*, Boolean* is_playing, Boolean*, Float64* sample, Boolean*, Float64*,
                 Float64*) {
    *is_playing = 1;
    *sample = 1024.0;
    return noErr;
}
OSStatus tempo(void*, Float64*, Float64* bpm) {
    *bpm = 128.0;
    return noErr;
}

TEST(RenderAllocations, NoneAcrossManyBlocks) {
    rendered = {};
    rendered_locks = 0;
    Hosted<Probe> upstream;
    Input source{.value = 0.1f};
    source.attach(upstream.unit());
    ASSERT_EQ(AudioUnitInitialize(upstream.unit()), noErr);

    Hosted<Probe> effect;
    Input input{.value = 0.25f};
    input.attach(effect.unit());
    Notified notified;
    ASSERT_EQ(AudioUnitAddRenderNotify(effect.unit(), &Notified::proc, &notified), noErr);
    ASSERT_EQ(AudioUnitAddRenderNotify(effect.unit(), &Notified::proc, &notified), noErr);
    ASSERT_EQ(set_host_callbacks(effect.unit(),
                                 HostCallbackInfo{nullptr, &tempo, nullptr, &playing, nullptr}),
              noErr);
    ASSERT_EQ(AudioUnitInitialize(effect.unit()), noErr);

    Hosted<Instrument> instrument;
    ASSERT_EQ(AudioUnitInitialize(instrument.unit()), noErr);

    Buffers host_buffers(2, 512);
    Buffers lent(2, 512, false);
    AudioTimeStamp stamp{};
    stamp.mFlags = kAudioTimeStampSampleTimeValid;
    long blocks = 0;
    OneShot one_shot{effect.unit()};
    long one_shots = 0;
    // A saved state, restored now and then: the render call installs it at its block boundary.
    CFPropertyListRef saved = nullptr;
    UInt32 saved_size = sizeof saved;
    ASSERT_EQ(AudioUnitGetProperty(effect.unit(), kAudioUnitProperty_ClassInfo,
                                   kAudioUnitScope_Global, 0, &saved, &saved_size),
              noErr);
    long restored = 0;
    for (int i = 0; i < 2000; ++i) {
        if (i % 7 == 3) {
            ASSERT_EQ(AudioUnitSetProperty(effect.unit(), kAudioUnitProperty_ClassInfo,
                                           kAudioUnitScope_Global, 0, &saved, sizeof saved),
                      noErr);
            ++restored;
            // A set while the state waits for the block is folded into it.
            if (i % 2 == 0) {
                ASSERT_EQ(AudioUnitSetParameter(effect.unit(), kModeId, kAudioUnitScope_Global, 0,
                                                1.0f, 0),
                          noErr);
            }
        }
        // Host-side work between blocks may allocate; it runs outside the counted calls.
        const AudioUnitParameterEvent events[] = {
            {kAudioUnitScope_Global,
             0,
             kGainId,
             kParameterEvent_Immediate,
             {.immediate = {0, static_cast<float>(i % 7)}}},
            {kAudioUnitScope_Global,
             0,
             kModeId,
             kParameterEvent_Ramped,
             {.ramp = {0, 64, 0.0f, static_cast<float>(i % 2)}}},
        };
        ASSERT_EQ(AudioUnitScheduleParameters(effect.unit(), events, 2), noErr);
        for (UInt32 n = 0; n < static_cast<UInt32>(i % 40); ++n)
            ASSERT_EQ(MusicDeviceMIDIEvent(instrument.unit(), 0x90, n, 100, n * 13), noErr);
        effect.instance().bypass = i % 10 == 9;
        if (i % 5 == 0) {
            ASSERT_EQ(AudioUnitAddRenderNotify(effect.unit(), &OneShot::proc, &one_shot), noErr);
            ++one_shots;
        }
        if (i == 1000) {
            ASSERT_EQ(connect(effect.unit(), upstream.unit()), noErr);
        }

        const UInt32 frames = static_cast<UInt32>(i % 513);
        stamp.mSampleTime = static_cast<double>(i) * 512.0;
        Buffers& buffers = i % 3 == 0 ? lent : host_buffers;
        for (std::uint32_t c = 0; c < 2; ++c)
            if (&buffers == &lent) buffers.buffer(c).mData = nullptr;
        ASSERT_EQ(counted_render(effect.unit(), buffers, frames, &stamp), noErr);
        ASSERT_EQ(counted_render(instrument.unit(), host_buffers, frames, &stamp), noErr);
        blocks += 2;
    }
    // A failing call is on the render path too.
    ASSERT_EQ(connect(effect.unit(), nullptr), noErr); // the callback went with the connection
    ASSERT_EQ(counted_render(effect.unit(), host_buffers, 64, &stamp), kAudioUnitErr_NoConnection);

    CFRelease(saved);
    EXPECT_GT(restored, 0);
    EXPECT_FALSE(effect.instance().shell.state().staged());
    EXPECT_EQ(rendered.allocations, 0u) << "over " << blocks << " blocks";
    EXPECT_EQ(rendered.frees, 0u);
    EXPECT_EQ(rendered_locks, 0u);
    EXPECT_GT(notified.calls, 0);
    EXPECT_EQ(one_shot.calls, one_shots);
    EXPECT_GT(instrument.plugin().record.midi_count, 0u);
    EXPECT_GT(effect.plugin().record.blocks, 0u);
    EXPECT_TRUE(effect.plugin().record.transport.playing);
}

// Notifications that another adds from inside its calls: each notes its number in the
// pre-render phase, into room reserved before any counted call.
struct Noted {
    std::array<int, 8192> numbers{};
    std::size_t count = 0;
    std::vector<int> take() {
        std::vector<int> taken(numbers.begin(), numbers.begin() + static_cast<long>(count));
        count = 0;
        return taken;
    }
};
struct Numbered {
    int number = 0;
    Noted* noted = nullptr;
    static OSStatus proc(void* ref, AudioUnitRenderActionFlags* flags, const AudioTimeStamp*,
                         UInt32, UInt32, AudioBufferList*) {
        auto& self = *static_cast<Numbered*>(ref);
        if ((*flags & kAudioUnitRenderAction_PreRender) != 0 &&
            self.noted->count < self.noted->numbers.size())
            self.noted->numbers[self.noted->count++] = self.number;
        return noErr;
    }
};
// Adds the next of `numbered` in each pre-render phase, and once removes one added long ago.
struct Adder {
    AudioUnit unit = nullptr;
    std::vector<Numbered>* numbered = nullptr;
    std::size_t next = 0;
    long call = 0;
    long remove_at = -1;
    Numbered* removed = nullptr;
    static OSStatus proc(void* ref, AudioUnitRenderActionFlags* flags, const AudioTimeStamp*,
                         UInt32, UInt32, AudioBufferList*) {
        auto& self = *static_cast<Adder*>(ref);
        if ((*flags & kAudioUnitRenderAction_PreRender) == 0) return noErr;
        if (self.call++ == self.remove_at)
            (void)AudioUnitRemoveRenderNotify(self.unit, &Numbered::proc, self.removed);
        if (self.next == self.numbered->size()) return noErr;
        return AudioUnitAddRenderNotify(self.unit, &Numbered::proc, &(*self.numbered)[self.next++]);
    }
};

// Every add made from inside a notification uses up room in the lists; past it, the render
// thread leaves the add waiting rather than allocate, and a host thread's next edit brings it.
// Meanwhile the list runs in the order of arrival, and a removal still takes effect at once.
TEST(RenderAllocations, NoneWhenNotificationsAddNotificationsFromInside) {
    rendered = {};
    rendered_locks = 0;
    Hosted<Probe> effect;
    Input input{.value = 0.25f};
    input.attach(effect.unit());
    ASSERT_EQ(AudioUnitInitialize(effect.unit()), noErr);

    constexpr int kAdds = 200; // far past the room of either list
    constexpr int kRemoved = 3;
    Noted noted;
    std::vector<Numbered> numbered;
    for (int i = 0; i < kAdds; ++i)
        numbered.push_back({i, &noted});
    Adder adder{effect.unit(), &numbered, 0, 0, 40, &numbered[kRemoved]};
    ASSERT_EQ(AudioUnitAddRenderNotify(effect.unit(), &Adder::proc, &adder), noErr);

    Buffers buffers(2, 64);
    for (int call = 0; call < kAdds; ++call) {
        ASSERT_EQ(counted_render(effect.unit(), buffers, 64, nullptr), noErr);
        // Those called are the first ones added, in order: the ones that wait come after all
        // of them, and the removed one is gone after the phase that removed it.
        const std::vector<int> called = noted.take();
        int expected = 0;
        for (const int number : called) {
            if (expected == kRemoved && call > adder.remove_at) ++expected;
            ASSERT_EQ(number, expected) << "in call " << call;
            ++expected;
        }
        ASSERT_GE(expected, std::min(call, static_cast<int>(qelt_au::kNotifyEditRoom)))
            << "in call " << call;
    }
    EXPECT_EQ(rendered.allocations, 0u);
    EXPECT_EQ(rendered.frees, 0u);
    EXPECT_EQ(rendered_locks, 0u);

    // A host thread's add brings every waiting one, before its own.
    Numbered last{kAdds, &noted};
    ASSERT_EQ(AudioUnitAddRenderNotify(effect.unit(), &Numbered::proc, &last), noErr);
    ASSERT_EQ(counted_render(effect.unit(), buffers, 64, nullptr), noErr);
    std::vector<int> all;
    for (int i = 0; i <= kAdds; ++i)
        if (i != kRemoved) all.push_back(i);
    EXPECT_EQ(noted.take(), all);
    EXPECT_EQ(rendered.allocations, 0u);
}

// The counter itself works: an allocation inside the counted window is seen.
TEST(RenderAllocations, CounterSeesAnAllocation) {
    allocations::start();
    int* volatile p = new int(3);
    delete p;
    EXPECT_EQ(allocations::stop(), (allocations::Counts{1, 1}));
}

} // namespace
