// Faults inside the effect: what each entry point answers, the floating-point state after a
// caught fault, and a lock that the fault broke.
#include "host.hpp"
#include "test_plugins.hpp"

#include "qelt_au/flush_to_zero.hpp"

#include <gtest/gtest.h>

namespace {

using namespace qelt_test;

TEST(Faults, ProcessFaultIsRecordedAndTheNextBlockRuns) {
    Hosted<Probe> host;
    Input input;
    input.attach(host.instance());
    ASSERT_EQ(AudioUnitInitialize(host.unit()), noErr);
    host.plugin().controls.throw_in_process = true;

    Buffers buffers(2, 32);
    const auto control = qelt_au::FlushToZero::read();
    EXPECT_EQ(render(host.unit(), buffers, 32), kAudio_ParamError);
    EXPECT_EQ(host.instance().last_render_error.load(), kAudio_ParamError);
    EXPECT_EQ(qelt_au::FlushToZero::read(), control);
    EXPECT_TRUE(host.instance().slices.empty());

    host.plugin().controls.throw_in_process = false;
    EXPECT_EQ(render(host.unit(), buffers, 32), noErr);
    EXPECT_EQ(host.plugin().record.blocks, 1u);
    EXPECT_EQ(host.instance().last_render_error.load(), kAudio_ParamError); // until overwritten
}

// The render call holds the MIDI queue's lock while it delivers, so a fault in `midi` breaks
// it: from then on the queue is unavailable to everyone, and nothing else is.
TEST(Faults, MidiFaultBreaksTheQueueOnly) {
    Hosted<Instrument> host;
    ASSERT_EQ(AudioUnitInitialize(host.unit()), noErr);
    ASSERT_EQ(MusicDeviceMIDIEvent(host.unit(), 0x90, 60, 100, 0), noErr);
    host.plugin().controls.throw_in_midi = true;

    Buffers buffers(2, 32);
    const auto control = qelt_au::FlushToZero::read();
    EXPECT_EQ(render(host.unit(), buffers, 32), kAudio_ParamError);
    EXPECT_EQ(host.instance().last_render_error.load(), kAudio_ParamError);
    EXPECT_EQ(qelt_au::FlushToZero::read(), control);
    EXPECT_TRUE(host.instance().midi_queue.broken());
    EXPECT_FALSE(host.instance().pending.broken());
    EXPECT_FALSE(host.instance().notifies.broken());

    host.plugin().controls.throw_in_midi = false;
    EXPECT_EQ(MusicDeviceMIDIEvent(host.unit(), 0x90, 61, 100, 0), noErr); // dropped
    EXPECT_EQ(render(host.unit(), buffers, 32), noErr);
    EXPECT_EQ(host.plugin().record.midi_count, 0u);
    EXPECT_EQ(host.plugin().record.blocks, 1u);

    // The other lists go on working.
    const AudioUnitParameterEvent event{
        kAudioUnitScope_Global, 0, kGainId, kParameterEvent_Immediate, {.immediate = {0, 0.5f}}};
    EXPECT_EQ(AudioUnitScheduleParameters(host.unit(), &event, 1), noErr);
    EXPECT_EQ(render(host.unit(), buffers, 32), noErr);
    EXPECT_EQ(host.instance().params.at(0).get(), 0.5f);
}

} // namespace
