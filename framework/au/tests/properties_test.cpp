// Property rows on the test plug-ins, for what the effect cannot show: latency and tail as
// the plug-in reports them, and an instrument's missing input side.
#include "hosted.hpp"
#include "qelt_testing/test_plugins.hpp"

#include <gtest/gtest.h>

namespace {

using qelt_testing::get;
using qelt_testing::In;
using qelt_testing::Out;
using qelt_testing::set;
using qelt_testing::Unit;

// Reads property rows through the host's calls on plug-ins made for testing. Latency and tail are
// reported in frames by the plug-in and divided by the sample rate, so at 96000 Hz a tail of 96000
// frames reads as 1.0 second. For an instrument, rows on the input scope answer as a missing
// element, while the output side stays available.
TEST(ConfigurationRows, LatencyAndTailAreTheEffectsFramesInSeconds) {
    qelt_test::Hosted<qelt_test::Probe> hosted;
    hosted.plugin().controls.latency = 441;
    hosted.plugin().controls.tail = 96000;
    ASSERT_EQ(set(hosted.unit(), kAudioUnitProperty_SampleRate, Out, 0, Float64{96000.0}), noErr);
    ASSERT_EQ(AudioUnitInitialize(hosted.unit()), noErr);
    EXPECT_EQ(get<Float64>(hosted.unit(), kAudioUnitProperty_Latency).value, 441.0 / 96000.0);
    EXPECT_EQ(get<Float64>(hosted.unit(), kAudioUnitProperty_TailTime).value, 1.0);
}

// ---- An instrument has no input side ---------------------------------------------------------

TEST(InstrumentRows, TheInputScopeIsAMissingElement) {
    Unit unit(qelt_test::component_of<qelt_test::Instrument>());
    for (const AudioUnitPropertyID id :
         {kAudioUnitProperty_SampleRate, kAudioUnitProperty_StreamFormat,
          kAudioUnitProperty_ShouldAllocateBuffer, kAudioUnitProperty_MakeConnection,
          kAudioUnitProperty_SetRenderCallback}) {
        SCOPED_TRACE(id);
        UInt32 size = 0;
        EXPECT_EQ(AudioUnitGetPropertyInfo(unit, id, In, 0, &size, nullptr),
                  kAudioUnitErr_InvalidElement);
        // The null value of size 0 would be a fault of its own, so this also shows that the
        // element is tested before the data.
        EXPECT_EQ(AudioUnitSetProperty(unit, id, In, 0, nullptr, 0), kAudioUnitErr_InvalidElement);
        // The scope is still tested first.
        EXPECT_EQ(AudioUnitGetPropertyInfo(unit, id, kAudioUnitScope_Group, 0, &size, nullptr),
                  kAudioUnitErr_InvalidScope);
    }
    // The connection and render callback rows are left out here because they describe where input
    // comes from.
    for (const AudioUnitPropertyID id :
         {kAudioUnitProperty_SampleRate, kAudioUnitProperty_StreamFormat,
          kAudioUnitProperty_ShouldAllocateBuffer}) {
        SCOPED_TRACE(id);
        // Both result pointers may be null when only the status is wanted.
        EXPECT_EQ(AudioUnitGetPropertyInfo(unit, id, Out, 0, nullptr, nullptr), noErr);
    }
    // Without input there is nothing to process in place.
    EXPECT_EQ(get<UInt32>(unit, kAudioUnitProperty_InPlaceProcessing).value, 0u);
}

} // namespace
