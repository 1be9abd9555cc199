// Stream formats and channel capabilities through the published calls: the one format the
// instance carries, what a set accepts and announces, element counts, and the channel
// configurations for the layouts plug-ins declare.
#include "gloamer_module.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

namespace {

using namespace qelt_testing;

// Tests of how stream format sets on a fresh instance are judged, stored and announced. Format
// reads go through this helper, which checks status and size without aborting, so a failed read
// still returns a value to compare. Sets are followed by reading back one or both sides, and where
// announcements matter a recorder attached beforehand holds them in order. Channel counts belong
// to one side, the sample rate to both, and initialising both demands equal counts and locks the
// format until uninitialise. The last tests read the element count and the declared channel pairs.
AudioStreamBasicDescription format_of(AudioUnit unit, AudioUnitScope scope) {
    const auto got = get<AudioStreamBasicDescription>(unit, kAudioUnitProperty_StreamFormat, scope);
    EXPECT_EQ(got.status, noErr);
    EXPECT_EQ(got.size, 40u);
    return got.value;
}

TEST(StreamFormat, AFreshInstanceReportsStereoFloatAt44100OnBothSides) {
    Unit unit(gloamer());
    for (const AudioUnitScope scope : {In, Out}) {
        SCOPED_TRACE(scope);
        const auto f = format_of(unit, scope);
        EXPECT_EQ(f.mSampleRate, 44100.0);
        EXPECT_EQ(f.mFormatID, 0x6C70636Du); // 'lpcm'
        EXPECT_EQ(f.mFormatFlags, 41u);
        // With non-interleaved samples a frame covers a single channel's buffer, so it stays at 4
        // bytes although there are 2 channels.
        EXPECT_EQ(f.mBytesPerPacket, 4u);
        EXPECT_EQ(f.mFramesPerPacket, 1u);
        EXPECT_EQ(f.mBytesPerFrame, 4u);
        EXPECT_EQ(f.mChannelsPerFrame, 2u);
        EXPECT_EQ(f.mBitsPerChannel, 32u);
        EXPECT_EQ(f.mReserved, 0u);
    }
}

// One row of the table below. The change is applied to a valid stereo 48 kHz format and touches at
// most one field, so a refusal can be put down to that field alone.
struct FormatCase {
    const char* what;
    std::function<void(AudioStreamBasicDescription&)> change;
    bool accepted;
};

// Only 32-bit non-interleaved float in the bounds at a usable rate; no finer code than
// "format not supported".
TEST(StreamFormat, AcceptsOnlyTheOneSampleFormat) {
    // The required flags are float 1, packed 8 and non-interleaved 32, together 41. Thus 43 adds
    // only the big-endian bit 2 and passes, while 9, 40 and 33 each lack one required bit and
    // fail. The rate 1e-300 would become 0 if narrowed to float, so it passes only when the check
    // is made on the double. A count of 0xFFFFFFFF is -1 when read as signed, which a check of the
    // upper bound alone would let through.
    const FormatCase cases[] = {
        {"the reported format", [](auto&) {}, true},
        {"big-endian bit beside the three", [](auto& f) { f.mFormatFlags = 43; }, true},
        {"any other extra flag", [](auto& f) { f.mFormatFlags |= 0x80000000u; }, true},
        {"reserved is not examined", [](auto& f) { f.mReserved = 77; }, true},
        {"a tiny positive rate", [](auto& f) { f.mSampleRate = 1e-300; }, true},
        {"one channel", [](auto& f) { f.mChannelsPerFrame = 1; }, true},
        {"64 channels", [](auto& f) { f.mChannelsPerFrame = 64; }, true},
        {"interleaved float", [](auto& f) { f.mFormatFlags = 9; }, false},
        {"not float", [](auto& f) { f.mFormatFlags = 40; }, false},
        {"not packed", [](auto& f) { f.mFormatFlags = 33; }, false},
        {"not linear PCM", [](auto& f) { f.mFormatID = 0x61616320; }, false},
        {"16 bits", [](auto& f) { f.mBitsPerChannel = 16; }, false},
        {"8 bytes per frame", [](auto& f) { f.mBytesPerFrame = 8; }, false},
        {"8 bytes per packet", [](auto& f) { f.mBytesPerPacket = 8; }, false},
        {"2 frames per packet", [](auto& f) { f.mFramesPerPacket = 2; }, false},
        {"no channels", [](auto& f) { f.mChannelsPerFrame = 0; }, false},
        {"65 channels", [](auto& f) { f.mChannelsPerFrame = 65; }, false},
        {"channel count wrapped negative", [](auto& f) { f.mChannelsPerFrame = 0xFFFFFFFF; },
         false},
        {"rate 0", [](auto& f) { f.mSampleRate = 0.0; }, false},
        {"rate -0", [](auto& f) { f.mSampleRate = -0.0; }, false},
        {"a negative rate", [](auto& f) { f.mSampleRate = -48000.0; }, false},
        {"NaN rate", [](auto& f) { f.mSampleRate = std::numeric_limits<double>::quiet_NaN(); },
         false},
        {"infinite rate", [](auto& f) { f.mSampleRate = std::numeric_limits<double>::infinity(); },
         false},
    };
    for (const FormatCase& c : cases) {
        for (const AudioUnitScope scope : {In, Out}) {
            SCOPED_TRACE(testing::Message() << c.what << ", scope " << scope);
            // A new instance for each case and scope, so a format accepted earlier cannot become
            // the starting point of the next case.
            Unit unit(gloamer());
            Recorder recorder;
            recorder.listen_to_all(unit);
            // 48000 differs from the 44100 of a fresh instance, so a refused set that had already
            // stored its rate would show in the comparison below.
            auto f = float_format(2, 48000.0);
            c.change(f);
            const auto before = format_of(unit, scope);
            EXPECT_EQ(set(unit, kAudioUnitProperty_StreamFormat, scope, 0, f),
                      c.accepted ? noErr : kAudioUnitErr_FormatNotSupported);
            if (c.accepted) {
                EXPECT_EQ(format_of(unit, scope).mChannelsPerFrame, f.mChannelsPerFrame);
                EXPECT_EQ(format_of(unit, scope).mFormatFlags, 41u); // reported as its own
            } else {
                const auto after = format_of(unit, scope);
                // The struct is one 8-byte double and eight 4-byte integers, 40 bytes with no
                // padding, so comparing raw bytes compares exactly the fields.
                EXPECT_EQ(std::memcmp(&after, &before, sizeof after), 0);
                // A refused set must stay silent: a listener told of a change would read back the
                // old format.
                EXPECT_TRUE(recorder.heard.empty());
            }
        }
    }
}

TEST(StreamFormat, OutputChannelsChangeTheParameterListOnlyWhenTheCountChanges) {
    Unit unit(gloamer());
    Recorder recorder;
    recorder.listen_to_all(unit);
    const AudioUnit u = unit;
    // Output goes from 2 channels to 1 and the rate from 44100 to 48000. Both sides are announced
    // although only one was set, and the parameter list follows last, on the global scope.
    ASSERT_EQ(set(unit, kAudioUnitProperty_StreamFormat, Out, 0, float_format(1, 48000.0)), noErr);
    EXPECT_EQ(recorder.heard, (std::vector<Heard>{{u, kAudioUnitProperty_StreamFormat, In, 0},
                                                  {u, kAudioUnitProperty_StreamFormat, Out, 0},
                                                  {u, kAudioUnitProperty_ParameterList, G, 0}}));
    EXPECT_EQ(format_of(unit, Out).mChannelsPerFrame, 1u);
    EXPECT_EQ(format_of(unit, In).mChannelsPerFrame, 2u); // the other side is not touched
    EXPECT_EQ(format_of(unit, In).mSampleRate, 48000.0);  // but the rate is shared
    EXPECT_EQ(get<Float64>(unit, kAudioUnitProperty_SampleRate, In).value, 48000.0);

    // Clearing the recorder leaves just the announcements of the second, identical set. Both
    // stream formats are announced again even though nothing changed, but the parameter list is
    // not, because the output count was already 1.
    recorder.heard.clear();
    ASSERT_EQ(set(unit, kAudioUnitProperty_StreamFormat, Out, 0, float_format(1, 48000.0)), noErr);
    EXPECT_EQ(recorder.heard, (std::vector<Heard>{{u, kAudioUnitProperty_StreamFormat, In, 0},
                                                  {u, kAudioUnitProperty_StreamFormat, Out, 0}}));
}

TEST(StreamFormat, InputChannelsNeverReachTheParameterSet) {
    Unit unit(gloamer());
    Recorder recorder;
    recorder.listen_to_all(unit);
    const AudioUnit u = unit;
    // Changes the input count from 2 to 6 as well as the rate. The exact list of two announcements
    // proves that the parameter list is left out, in contrast to a change of the output count.
    ASSERT_EQ(set(unit, kAudioUnitProperty_StreamFormat, In, 0, float_format(6, 96000.0)), noErr);
    EXPECT_EQ(recorder.heard, (std::vector<Heard>{{u, kAudioUnitProperty_StreamFormat, In, 0},
                                                  {u, kAudioUnitProperty_StreamFormat, Out, 0}}));
    // The rate set on the input shows up on the output, whose own count stays at 2.
    EXPECT_EQ(format_of(unit, Out).mSampleRate, 96000.0);
    EXPECT_EQ(format_of(unit, Out).mChannelsPerFrame, 2u);
    EXPECT_EQ(format_of(unit, In).mChannelsPerFrame, 6u);
}

// The sides are set one after the other; only initialising pairs them.
TEST(StreamFormat, UnequalSidesAreAcceptedAndRefusedOnlyByInitialise) {
    Unit unit(gloamer());
    ASSERT_EQ(set(unit, kAudioUnitProperty_StreamFormat, In, 0, float_format(1, 44100.0)), noErr);
    // Input has 1 channel and output still has 2. The failed call leaves the instance
    // uninitialised, which is why the output can be set on the next line and the second attempt
    // succeeds.
    EXPECT_EQ(AudioUnitInitialize(unit), kAudioUnitErr_FormatNotSupported);
    ASSERT_EQ(set(unit, kAudioUnitProperty_StreamFormat, Out, 0, float_format(1, 44100.0)), noErr);
    EXPECT_EQ(AudioUnitInitialize(unit), noErr);
    // The format sent is the one already in place, so the refusal comes from being initialised and
    // not from the values.
    EXPECT_EQ(set(unit, kAudioUnitProperty_StreamFormat, Out, 0, float_format(1, 44100.0)),
              kAudioUnitErr_Initialized);
    ASSERT_EQ(AudioUnitUninitialize(unit), noErr);
    EXPECT_EQ(format_of(unit, Out).mChannelsPerFrame, 1u); // kept through uninitialise
    // Once uninitialised, the output may differ from the input again: 2 channels against 1.
    EXPECT_EQ(set(unit, kAudioUnitProperty_StreamFormat, Out, 0, float_format(2, 44100.0)), noErr);
}

// ---- Element counts and channel configurations -----------------------------------------------

TEST(ElementCount, AnEffectHasOneElementEverywhere) {
    Unit effect(gloamer());
    for (const AudioUnitScope scope : {G, In, Out}) {
        SCOPED_TRACE(scope);
        EXPECT_EQ(get<UInt32>(effect, kAudioUnitProperty_ElementCount, scope).value, 1u);
        // Element 5 does not exist, yet the count is still answered with 1: the element argument
        // plays no part in this property.
        EXPECT_EQ(get<UInt32>(effect, kAudioUnitProperty_ElementCount, scope, 5).value, 1u);
    }
}

TEST(SupportedNumChannels, GloamerTakesAnyCountWithAsManyOutputs) {
    Unit unit(gloamer());
    // Both variables start with values opposite to the expected ones, so the checks on 4 and 0
    // fail if the call returns success without writing them.
    UInt32 size = 0;
    Boolean writable = 1;
    ASSERT_EQ(AudioUnitGetPropertyInfo(unit, kAudioUnitProperty_SupportedNumChannels, G, 0, &size,
                                       &writable),
              noErr);
    // Room for one entry: two 16-bit channel counts.
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(writable, 0);
    const auto infos = get_list<AUChannelInfo>(unit, kAudioUnitProperty_SupportedNumChannels);
    ASSERT_EQ(infos.size(), 1u);
    // By the Audio Unit convention, -1 on both sides means any count as long as input and output
    // are equal. This agrees with initialising being refused for 1 in and 2 out.
    EXPECT_EQ(infos[0].inChannels, -1);
    EXPECT_EQ(infos[0].outChannels, -1);
}

} // namespace
