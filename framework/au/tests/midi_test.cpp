// MIDI intake: refused by effects; queued, masked, limited and delivered for instruments.
#include "hosted.hpp"
#include "qelt_testing/test_plugins.hpp"

#include <gtest/gtest.h>

namespace {

using namespace qelt_test;

// Sends MIDI through the host's calls, then renders and looks at what the plug-in recorded. An
// effect refuses both calls and its queue stays empty. For an instrument, a short message waits in
// the instance's queue until a render call hands it over ahead of the block. The fixture starts
// each of its tests with an initialised unit, so a test about another state has to leave that one
// first.
TEST(MidiEffect, RefusesAndNothingReachesTheEffect) {
    Hosted<Probe> host;
    const UInt8 message[] = {0xF0, 0x7E, 0xF7};
    EXPECT_EQ(MusicDeviceMIDIEvent(host.unit(), 0x90, 60, 100, 0), kAudioUnitErr_InvalidProperty);
    EXPECT_EQ(MusicDeviceSysEx(host.unit(), message, 3), kAudioUnitErr_InvalidProperty);
    EXPECT_TRUE(host.instance().midi_queue.lock()->empty());
}

class Midi : public ::testing::Test {
protected:
    void SetUp() override {
        // An input source that the instrument must not use.
        input.value = 0.75f;
        // An instrument answers the render callback property with kAudioUnitErr_InvalidElement, so
        // the source is put on the instance itself.
        attach_directly(input, host.instance());
        ASSERT_EQ(AudioUnitInitialize(host.unit()), noErr);
    }
    OSStatus send(UInt32 status, UInt32 data1, UInt32 data2, UInt32 offset = 0) {
        return MusicDeviceMIDIEvent(host.unit(), status, data1, data2, offset);
    }
    Record& record() { return host.plugin().record; }

    Hosted<Instrument> host;
    Input input;
    Buffers buffers{2, 512};
};

TEST_F(Midi, SilenceInsteadOfInput) {
    ASSERT_EQ(send(0x90, 60, 127), noErr);
    ASSERT_EQ(render(host.unit(), buffers, 512), noErr);
    EXPECT_EQ(input.calls, 0);
    EXPECT_EQ(record().input_peak, 0.0f);
    EXPECT_EQ(buffers.samples(1)[511], 1.0f); // the instrument's own output

    // No input source at all is no failure either.
    host.instance().render_callback.edit([](auto& callback) { callback.reset(); });
    EXPECT_EQ(render(host.unit(), buffers, 512), noErr);
}

OSStatus take_data_away(void*, AudioUnitRenderActionFlags* flags, const AudioTimeStamp*, UInt32,
                        UInt32, AudioBufferList* list) {
    // Clears the second channel's pointer in the pre-render phase, after the caller has handed
    // over a valid list. The pointers therefore have to be tested after that phase; a test made
    // only on entry would miss this one.
    if ((*flags & kAudioUnitRenderAction_PreRender) != 0) list->mBuffers[1].mData = nullptr;
    return noErr;
}

TEST_F(Midi, SilenceIsNotWrittenThroughAPointerTakenAway) {
    ASSERT_EQ(AudioUnitAddRenderNotify(host.unit(), &take_data_away, nullptr), noErr);
    EXPECT_EQ(render(host.unit(), buffers, 512), kAudio_ParamError);
    EXPECT_EQ(host.instance().last_render_error.load(), kAudio_ParamError);
    // The failure comes before the plug-in runs: no block was counted.
    EXPECT_EQ(record().blocks, 0u);
}

TEST_F(Midi, MaskedQueuedAndDeliveredBeforeTheBlock) {
    const UInt8 message[] = {0xF0, 0xF7};
    EXPECT_EQ(MusicDeviceSysEx(host.unit(), message, 2), noErr);
    // Each field is masked on its way in: status 0x1F0 loses its ninth bit and arrives as 0xF0,
    // 0xC5 keeps seven bits and becomes 0x45, and 0x80 becomes 0.
    ASSERT_EQ(send(0x1F0, 0xC5, 0x80, 7), noErr);
    // Offset 5000 lies beyond the 512 frames rendered below, so it is limited to the last frame,
    // 511. The block length is known only at render time, so the limit cannot be applied here.
    ASSERT_EQ(send(0x80, 60, 0, 5000), noErr);
    ASSERT_EQ(render(host.unit(), buffers, 512), noErr);

    ASSERT_EQ(record().midi_count, 2u); // the system exclusive message went nowhere
    const MidiSeen& first = record().midi[0];
    EXPECT_EQ(first.status, 0xF0);
    EXPECT_EQ(first.data1, 0x45);
    EXPECT_EQ(first.data2, 0x00);
    EXPECT_EQ(first.offset, 7u);
    EXPECT_EQ(first.before_block, 0u);
    EXPECT_EQ(record().midi[1].offset, 511u);
    EXPECT_TRUE(host.instance().midi_queue.lock()->empty());

    ASSERT_EQ(send(0x90, 61, 1, 3), noErr);
    // A block of no frames still delivers. It has no last frame to limit to, so offset 3 becomes 0
    // rather than wrapping below zero.
    Buffers empty(2, 0);
    ASSERT_EQ(render(host.unit(), empty, 0), noErr);
    EXPECT_EQ(record().midi[2].offset, 0u);
}

TEST_F(Midi, QueueHoldsAtMost1024) {
    // The 1025th message is also answered with noErr, but it is the one dropped: the first 1024
    // arrive in order. The number is split over the two data bytes to tell them apart, so 300 is
    // sent as 44 and 2.
    for (UInt32 i = 0; i < 1025; ++i)
        ASSERT_EQ(send(0x90, i & 0x7F, (i >> 7) & 0x7F), noErr);
    ASSERT_EQ(render(host.unit(), buffers, 512), noErr);
    ASSERT_EQ(record().midi_count, 1024u);
    for (UInt32 i = 0; i < 1024; ++i) {
        ASSERT_EQ(UInt32{record().midi[i].data1}, i & 0x7F) << i;
        ASSERT_EQ(UInt32{record().midi[i].data2}, (i >> 7) & 0x7F) << i;
    }
    // Delivery empties the queue but leaves its storage in place.
    EXPECT_GE(host.instance().midi_queue.lock()->capacity(), 1024u);
}

TEST_F(Midi, BusyQueueWaitsForALaterBlock) {
    ASSERT_EQ(send(0x90, 1, 1), noErr);
    {
        // With the lock taken, the render call succeeds without delivering, and the first event
        // stays queued ahead of the second.
        HeldElsewhere busy(host.instance().midi_queue);
        ASSERT_EQ(render(host.unit(), buffers, 512), noErr);
    }
    EXPECT_EQ(record().midi_count, 0u);
    ASSERT_EQ(send(0x90, 2, 1), noErr);
    ASSERT_EQ(render(host.unit(), buffers, 512), noErr);
    ASSERT_EQ(record().midi_count, 2u);
    EXPECT_EQ(record().midi[0].data1, 1);
    EXPECT_EQ(record().midi[1].data1, 2);
    // One block had already been processed when the events came through.
    EXPECT_EQ(record().midi[1].before_block, 1u);
}

// Neither uninitialising, the refused render call nor initialising again empties the queue.
TEST_F(Midi, KeptWhileNotInitialised) {
    ASSERT_EQ(AudioUnitUninitialize(host.unit()), noErr);
    ASSERT_EQ(send(0x90, 9, 9), noErr);
    EXPECT_EQ(render(host.unit(), buffers, 512), kAudioUnitErr_Uninitialized);
    ASSERT_EQ(AudioUnitInitialize(host.unit()), noErr);
    ASSERT_EQ(render(host.unit(), buffers, 512), noErr);
    EXPECT_EQ(record().midi_count, 1u);
}

TEST_F(Midi, BypassedBlocksKeepTheEvents) {
    host.instance().bypass = true;
    ASSERT_EQ(send(0x90, 9, 9), noErr);
    // A bypassed block succeeds without handing events over; they wait for the first block that is
    // processed.
    ASSERT_EQ(render(host.unit(), buffers, 512), noErr);
    EXPECT_EQ(record().midi_count, 0u);
    host.instance().bypass = false;
    ASSERT_EQ(render(host.unit(), buffers, 512), noErr);
    EXPECT_EQ(record().midi_count, 1u);
}

} // namespace
