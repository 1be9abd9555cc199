// Initialise, uninitialise and reset, driven through the AudioUnit calls.
#include "hosted.hpp"
#include "qelt_testing/test_plugins.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using namespace qelt_test;

// What the host sets through the property calls must arrive in the config handed to prepare, and
// the latency and tail the plug-in holds by then must be readable from the shell.
TEST(Initialize, PreparesWithTheInstanceSettings) {
    Hosted<Probe> host;
    auto& self = host.instance();
    // The rate is narrowed to the nearest float.
    ASSERT_EQ(set_format(host.unit(), kAudioUnitScope_Input, 3, 96000.1), noErr);
    ASSERT_EQ(set_format(host.unit(), kAudioUnitScope_Output, 3, 96000.1), noErr);
    const UInt32 frames = 4096;
    ASSERT_EQ(AudioUnitSetProperty(host.unit(), kAudioUnitProperty_MaximumFramesPerSlice,
                                   kAudioUnitScope_Global, 0, &frames, sizeof frames),
              noErr);
    // Set before the initialise call, since the shell is expected to hold 17 and 321 as soon as
    // that call returns.
    host.plugin().controls.latency = 17;
    host.plugin().controls.tail = 321;

    ASSERT_EQ(AudioUnitInitialize(host.unit()), noErr);
    EXPECT_TRUE(self.initialized.load());
    const auto& config = host.plugin().record.config;
    EXPECT_EQ(config.max_frames, 4096u);
    // Floats near 96000 lie 1/128 apart, so 96000.1 becomes 96000.1015625. Comparing with the
    // plain double would fail, hence the same cast on the expected side.
    EXPECT_EQ(config.sample_rate, static_cast<float>(96000.1));
    EXPECT_EQ(config.channels, 3u);
    EXPECT_EQ(self.params.channels(), 3u);
    EXPECT_EQ(self.shell.latency(), 17u);
    EXPECT_EQ(self.shell.tail(), 321u);
    ASSERT_EQ(self.buffers.size(), 3u);
    for (const auto& buffer : self.buffers) {
        EXPECT_EQ(buffer.size(), 4096u);
        // The count reaches 4096 only if every sample is zero, so no channel may start with
        // leftover data.
        EXPECT_EQ(std::count(buffer.begin(), buffer.end(), 0.0f), 4096);
    }
}

TEST(Initialize, TwiceDoesNothingTheSecondTime) {
    Hosted<Probe> host;
    ASSERT_EQ(AudioUnitInitialize(host.unit()), noErr);
    // An unchanged address alone could be chance after a free and a new allocation, so the prepare
    // count is checked beside it.
    const float* first = host.instance().buffers[0].data();
    ASSERT_EQ(AudioUnitInitialize(host.unit()), noErr);
    EXPECT_EQ(host.plugin().record.prepares, 1);
    EXPECT_EQ(host.instance().buffers[0].data(), first);
}

struct ChannelCase {
    std::uint32_t in, out;
};

// Each case opens a new instance, so a format accepted for one pair can't leak into the next.
TEST(Initialize, RefusesChannelsOutsideTheRules) {
    // PerChannel accepts 1..8 channels, equal on both sides. The stream formats already refuse
    // counts outside the bounds, so those are put on the record directly.
    const ChannelCase cases[] = {{1, 2}, {2, 1}, {9, 9}, {0, 0}};
    for (const auto& c : cases) {
        Hosted<PerChannel> host;
        // The pairs 1/2 and 2/1 pass as formats, each count being judged alone, and fail only when
        // initialising compares the two sides. The pair 9/9 is equal, so only the upper bound can
        // refuse it.
        const bool in_bounds = c.in >= 1 && c.in <= 8 && c.out >= 1 && c.out <= 8;
        const OSStatus accepted = in_bounds ? noErr : kAudioUnitErr_FormatNotSupported;
        ASSERT_EQ(set_format(host.unit(), kAudioUnitScope_Input, c.in), accepted);
        ASSERT_EQ(set_format(host.unit(), kAudioUnitScope_Output, c.out), accepted);
        if (!in_bounds) {
            host.instance().input_channels = c.in;
            host.instance().output_channels = c.out;
        }
        EXPECT_EQ(AudioUnitInitialize(host.unit()), kAudioUnitErr_FormatNotSupported)
            << c.in << " in, " << c.out << " out";
        EXPECT_FALSE(host.instance().initialized.load());
        // The refusal has to come before anything is allocated on a new instance.
        EXPECT_TRUE(host.instance().buffers.empty());
        Buffers buffers(c.out, 16);
        EXPECT_EQ(render(host.unit(), buffers, 16), kAudioUnitErr_Uninitialized);
    }
}

TEST(Initialize, RefusalKeepsTheBuffersOfTheLastInitialize) {
    Hosted<PerChannel> host;
    ASSERT_EQ(AudioUnitInitialize(host.unit()), noErr);
    const float* first = host.instance().buffers[0].data();
    // Needed before the second attempt: initialising an instance that is already initialised
    // answers noErr without looking at the channels again.
    ASSERT_EQ(AudioUnitUninitialize(host.unit()), noErr);
    ASSERT_EQ(set_format(host.unit(), kAudioUnitScope_Input, 1), noErr); // the output stays at 2
    EXPECT_EQ(AudioUnitInitialize(host.unit()), kAudioUnitErr_FormatNotSupported);
    EXPECT_FALSE(host.instance().initialized.load());
    ASSERT_EQ(host.instance().buffers.size(), 2u);
    EXPECT_EQ(host.instance().buffers[0].data(), first);
}

// The pair is 2 in and 1 out, which the per-channel effect above is refused for; an instrument has
// no input to match.
TEST(Initialize, InstrumentDoesNotCompareTheInput) {
    Hosted<Instrument> host;
    ASSERT_EQ(set_format(host.unit(), kAudioUnitScope_Output, 1), noErr); // the input stays at 2
    EXPECT_EQ(AudioUnitInitialize(host.unit()), noErr);
}

// An exception in prepare must come back as a status, leaving the instance uninitialised but able
// to try again.
TEST(Initialize, FaultInPrepareFails) {
    Hosted<Probe> host;
    host.plugin().controls.throw_in_prepare = true;
    EXPECT_EQ(AudioUnitInitialize(host.unit()), kAudioUnitErr_FailedInitialization);
    EXPECT_FALSE(host.instance().initialized.load());
    host.plugin().controls.throw_in_prepare = false;
    EXPECT_EQ(AudioUnitInitialize(host.unit()), noErr);
}

TEST(Uninitialize, KeepsEverythingAndRebuildsOnTheNextInitialize) {
    Hosted<Probe> host;
    ASSERT_EQ(AudioUnitInitialize(host.unit()), noErr);
    EXPECT_EQ(AudioUnitUninitialize(host.unit()), noErr);
    // Uninitialising twice is harmless: the second call also answers noErr.
    EXPECT_EQ(AudioUnitUninitialize(host.unit()), noErr);
    EXPECT_FALSE(host.instance().initialized.load());
    EXPECT_EQ(host.instance().buffers.size(), 2u);

    const UInt32 frames = 4096;
    ASSERT_EQ(AudioUnitSetProperty(host.unit(), kAudioUnitProperty_MaximumFramesPerSlice,
                                   kAudioUnitScope_Global, 0, &frames, sizeof frames),
              noErr);
    ASSERT_EQ(AudioUnitInitialize(host.unit()), noErr);
    for (const auto& buffer : host.instance().buffers)
        EXPECT_EQ(buffer.size(), 4096u);
    // One prepare for each of the two initialise calls; uninitialising adds none.
    EXPECT_EQ(host.plugin().record.prepares, 2);
}

TEST(Reset, OnlyWhileInitialised) {
    Hosted<Probe> host;
    EXPECT_EQ(AudioUnitReset(host.unit(), kAudioUnitScope_Global, 0), noErr);
    // The early reset answered noErr yet did not reach the plug-in.
    EXPECT_EQ(host.plugin().record.prepares, 0);

    ASSERT_EQ(AudioUnitInitialize(host.unit()), noErr);
    ASSERT_EQ(AudioUnitSetParameter(host.unit(), kGainId, kAudioUnitScope_Global, 0, 3.0f, 0),
              noErr);
    // Changed after initialising, so the shell can show 5 and 6 only if the reset reads them
    // again.
    host.plugin().controls.latency = 5;
    host.plugin().controls.tail = 6;
    const float* buffer = host.instance().buffers[0].data();
    // Scope and element are not looked at.
    EXPECT_EQ(AudioUnitReset(host.unit(), 77, 9), noErr);
    // One from the initialise call and one from the reset; the reset before initialising added
    // nothing.
    EXPECT_EQ(host.plugin().record.prepares, 2);
    EXPECT_EQ(host.instance().shell.latency(), 5u);
    EXPECT_EQ(host.instance().shell.tail(), 6u);
    // The reset prepares the plug-in again but keeps the channel buffers, as well as the gain of 3
    // set by the host.
    EXPECT_EQ(host.instance().buffers[0].data(), buffer);
    float gain = 0.0f;
    ASSERT_EQ(AudioUnitGetParameter(host.unit(), kGainId, kAudioUnitScope_Global, 0, &gain), noErr);
    EXPECT_EQ(gain, 3.0f);
}

// Only the effect is prepared again: what waits for the next block, and the last render error,
// are the host's and stay.
TEST(Reset, KeepsQueuedWorkAndTheLastRenderError) {
    Hosted<Instrument> host;
    auto& self = host.instance();
    ASSERT_EQ(AudioUnitInitialize(host.unit()), noErr);
    // A note-on for note 60 with velocity 100 at offset 0, which waits in the queue until a block
    // is rendered.
    ASSERT_EQ(MusicDeviceMIDIEvent(host.unit(), 0x90, 60, 100, 0), noErr);
    const AudioUnitParameterEvent event{
        kAudioUnitScope_Global, 0, kGainId, kParameterEvent_Immediate, {.immediate = {0, 4.0f}}};
    ASSERT_EQ(AudioUnitScheduleParameters(host.unit(), &event, 1), noErr);
    // Written straight to the record, as an odd value that is easy to recognise if the reset
    // leaves it alone.
    self.last_render_error = -1234;

    EXPECT_EQ(AudioUnitReset(host.unit(), kAudioUnitScope_Global, 0), noErr);
    EXPECT_EQ(host.plugin().record.prepares, 2);
    EXPECT_EQ(self.last_render_error.load(), -1234);
    EXPECT_EQ(self.midi_queue.lock()->size(), 1u);
    EXPECT_EQ(self.pending.queued().size(), 1u);

    Buffers buffers(2, 16);
    // Rendering shows that the queued work is still usable and not merely counted: the note
    // reaches the plug-in and the scheduled 4.0 lands in the first parameter.
    ASSERT_EQ(render(host.unit(), buffers, 16), noErr);
    EXPECT_EQ(host.plugin().record.midi_count, 1u);
    EXPECT_EQ(self.params.at(0).get(), 4.0f);
}

// The same fault that makes initialising fail is not reported here, and the instance stays
// initialised.
TEST(Reset, FaultIsSwallowed) {
    Hosted<Probe> host;
    ASSERT_EQ(AudioUnitInitialize(host.unit()), noErr);
    host.plugin().controls.throw_in_prepare = true;
    EXPECT_EQ(AudioUnitReset(host.unit(), kAudioUnitScope_Global, 0), noErr);
    EXPECT_TRUE(host.instance().initialized.load());
}

} // namespace
