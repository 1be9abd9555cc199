// Scheduled parameter events: validation when queued, application by the next render call.
#include "hosted.hpp"
#include "qelt_testing/test_plugins.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace {

using namespace qelt_test;

// Queues parameter events, looks at what waits in the instance, then renders a block and looks at
// what reached the parameters and the effect. The two builders zero the event first, which leaves
// the element at 0, and fill in the rest. Queueing refuses a bad scope, element, id, type or
// infinite value; clamping, protecting the meter and checking the channel again happen in the
// render call, so a test that expects those has to render first.
AudioUnitParameterEvent immediate(AudioUnitParameterID id, float value, UInt32 offset = 0) {
    AudioUnitParameterEvent event{};
    event.scope = kAudioUnitScope_Global;
    event.parameter = id;
    event.eventType = kParameterEvent_Immediate;
    event.eventValues.immediate = {offset, value};
    return event;
}

AudioUnitParameterEvent ramp(AudioUnitParameterID id, float from, float to, UInt32 frames) {
    AudioUnitParameterEvent event{};
    event.scope = kAudioUnitScope_Global;
    event.parameter = id;
    event.eventType = kParameterEvent_Ramped;
    // In order: start offset, duration in frames, start value, end value.
    event.eventValues.ramp = {0, frames, from, to};
    return event;
}

// Reading does not empty the queue: changes seen here are still applied by the next block.
std::vector<qelt_au::PendingChange> queued(qelt_au::Instance& self) {
    return self.pending.queued();
}

// An initialised probe with an input attached. Its blocks are 16 frames long, which matters where
// an event carries an offset.
class Schedule : public ::testing::Test {
protected:
    void SetUp() override {
        input.attach(host.unit());
        ASSERT_EQ(AudioUnitInitialize(host.unit()), noErr);
    }
    OSStatus schedule(const std::vector<AudioUnitParameterEvent>& events) {
        return AudioUnitScheduleParameters(host.unit(), events.data(),
                                           static_cast<UInt32>(events.size()));
    }
    OSStatus render_block() { return render(host.unit(), buffers, 16); }

    Hosted<Probe> host;
    Input input;
    Buffers buffers{2, 16};
};

TEST_F(Schedule, EmptyAndNullLists) {
    AudioUnitParameterEvent event = immediate(kGainId, 3.0f);
    EXPECT_EQ(AudioUnitScheduleParameters(host.unit(), nullptr, 0), noErr);
    EXPECT_EQ(AudioUnitScheduleParameters(host.unit(), &event, 0), noErr);
    // A null list is refused once the count says there is something to read; with a count of 0 the
    // pointer does not matter.
    EXPECT_EQ(AudioUnitScheduleParameters(host.unit(), nullptr, 3), kAudio_ParamError);
    EXPECT_TRUE(queued(host.instance()).empty());
}

struct Bad {
    const char* what;
    AudioUnitParameterEvent event;
    OSStatus status;
};

TEST_F(Schedule, TheFirstBadEventEndsTheCallWithoutRollback) {
    // Starts from an event that would be accepted and changes it, so the status can come only from
    // what the case altered.
    auto with = [](auto change) {
        AudioUnitParameterEvent e = immediate(kGainId, 3.0f);
        change(e);
        return e;
    };
    constexpr float inf = std::numeric_limits<float>::infinity();
    const Bad cases[] = {
        {"scope", with([](auto& e) { e.scope = 2; }), kAudioUnitErr_InvalidScope},
        {"scope before id", with([](auto& e) {
             e.scope = 2;
             e.parameter = 999;
         }),
         kAudioUnitErr_InvalidScope},
        {"element", with([](auto& e) { e.element = 1; }), kAudioUnitErr_InvalidElement},
        {"id", with([](auto& e) { e.parameter = 129; }), kAudioUnitErr_InvalidParameter},
        {"index", with([](auto& e) { e.parameter = 384; }), kAudioUnitErr_InvalidParameter},
        {"type", with([](auto& e) { e.eventType = static_cast<AUParameterEventType>(3); }),
         kAudioUnitErr_InvalidPropertyValue},
        {"infinite", with([](auto& e) { e.eventValues.immediate.value = inf; }),
         kAudioUnitErr_InvalidParameter},
        {"infinite ramp end", ramp(kGainId, 0.0f, -inf, 4), kAudioUnitErr_InvalidParameter},
    };
    for (const auto& c : cases) {
        // The valid first event of the previous case is still queued and would spoil the count.
        host.instance().pending.clear();
        // The bad event sits between two good ones: the first stays queued, and the third is not
        // reached.
        EXPECT_EQ(schedule({immediate(kGainId, 2.0f), c.event, immediate(kGainId, 9.0f)}), c.status)
            << c.what;
        const auto pairs = queued(host.instance());
        ASSERT_EQ(pairs.size(), 1u) << c.what;
        EXPECT_EQ(pairs[0].value, 2.0f);
    }
}

TEST_F(Schedule, QueuedAsGivenAppliedByTheNextBlock) {
    // The meter and an out-of-range value are accepted here; the render call sorts them out.
    ASSERT_EQ(schedule({ramp(kModeId, 0.2f, 0.8f, 512), immediate(kGainId, 5000.0f, 100),
                        immediate(kLevelId, 0.7f)}),
              noErr);
    const auto pairs = queued(host.instance());
    ASSERT_EQ(pairs.size(), 3u);
    EXPECT_EQ(pairs[0].id, kModeId);
    // A ramp is queued as its end value; the start of 0.2 and the 512 frames are not followed.
    EXPECT_EQ(pairs[0].value, 0.8f);
    EXPECT_EQ(pairs[1].value, 5000.0f);
    EXPECT_EQ(host.instance().params.at(0).get(), 1.0f); // nothing applied yet

    ASSERT_EQ(render_block(), noErr);
    auto& record = host.plugin().record;
    // The offset of 100 lies beyond the 16 frames of this block, and the change is applied all the
    // same.
    EXPECT_EQ(record.gain_seen, 1000.0f); // clamped, for the whole block despite the offset
    // The mode was queued as 0.8 and lands on 1.0, so the value is fitted to the parameter when
    // applied.
    EXPECT_EQ(host.instance().params.at(1).get(), 1.0f);
    EXPECT_EQ(host.instance().params.at(2).get(), 0.5f); // the block's peak, not 0.7
    EXPECT_TRUE(queued(host.instance()).empty());

    // Under bypass nothing writes the meter, so a dropped change shows.
    host.instance().bypass = true;
    ASSERT_EQ(schedule({immediate(kLevelId, 0.7f)}), noErr);
    ASSERT_EQ(render_block(), noErr);
    EXPECT_EQ(host.instance().params.at(2).get(), 0.5f);
}

TEST_F(Schedule, LaterEventsWin) {
    ASSERT_EQ(schedule({immediate(kGainId, 2.0f), immediate(kGainId, 3.0f)}), noErr);
    // A second call adds to the queue rather than replacing it, and the order of arrival holds
    // across calls: 2, 3, then 4.
    ASSERT_EQ(schedule({immediate(kGainId, 4.0f)}), noErr);
    ASSERT_EQ(render_block(), noErr);
    EXPECT_EQ(host.plugin().record.gain_seen, 4.0f);
}

TEST_F(Schedule, KeptWhileNotInitialised) {
    ASSERT_EQ(AudioUnitUninitialize(host.unit()), noErr);
    ASSERT_EQ(schedule({immediate(kGainId, 7.0f)}), noErr);
    // The refused render must leave the queue alone, and so must the reset and the new
    // initialisation, or the 7 would be lost.
    EXPECT_EQ(render_block(), kAudioUnitErr_Uninitialized);
    ASSERT_EQ(AudioUnitReset(host.unit(), 0, 0), noErr);
    ASSERT_EQ(AudioUnitInitialize(host.unit()), noErr);
    ASSERT_EQ(render_block(), noErr);
    EXPECT_EQ(host.plugin().record.gain_seen, 7.0f);
}

TEST(SchedulePerChannel, ChannelsAreCheckedAgainWhenApplied) {
    Hosted<PerChannel> host;
    // With silence coming in, the output shows the trim by itself.
    Input input{.value = 0.0f};
    input.attach(host.unit());
    ASSERT_EQ(AudioUnitInitialize(host.unit()), noErr);

    // Ids 256 and 257 are the trims of channels 0 and 1, so 258 asks for a third channel and is
    // refused at once.
    const AudioUnitParameterEvent too_far = immediate(258, 0.5f);
    EXPECT_EQ(AudioUnitScheduleParameters(host.unit(), &too_far, 1),
              kAudioUnitErr_InvalidParameter);
    const AudioUnitParameterEvent events[] = {immediate(256, 0.25f), immediate(257, 0.5f)};
    ASSERT_EQ(AudioUnitScheduleParameters(host.unit(), events, 2), noErr);

    // The channel count drops to 1 before the next block: the change for channel 1 no longer
    // fits and is dropped.
    ASSERT_EQ(AudioUnitUninitialize(host.unit()), noErr);
    ASSERT_EQ(set_format(host.unit(), kAudioUnitScope_Input, 1), noErr);
    ASSERT_EQ(set_format(host.unit(), kAudioUnitScope_Output, 1), noErr);
    ASSERT_EQ(AudioUnitInitialize(host.unit()), noErr);
    Buffers buffers(1, 8);
    ASSERT_EQ(render(host.unit(), buffers, 8), noErr);
    EXPECT_EQ(buffers.samples(0)[0], 0.25f); // trim of channel 0
    // The queued 0.5 was dropped and not stored for a channel that is no longer there.
    EXPECT_EQ(host.instance().params.at(2).get_ch(1), 0.0f);
}

} // namespace
