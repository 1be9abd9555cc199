// Host access to parameter values and the packed parameter id.
#include "hosted.hpp"
#include "qelt_testing/test_plugins.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace {

using namespace qelt_test;

// Sets and reads parameters as a host does and compares the results with the values the instance
// and its plug-in share. A packed id is the parameter's index times 128 plus a channel, so 257 is
// channel 1 of parameter 2. A call is checked for scope, element and id in that order, and only
// then for its value or pointer. An accepted value is sanitised before it is stored.
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// One call to each function with the same address. The two statuses are kept apart because a bad
// value, or a meter, stops only the setting.
struct Refusal {
    const char* what;
    AudioUnitParameterID id;
    AudioUnitScope scope;
    AudioUnitElement element;
    float value;
    OSStatus get, set;
};

// Rows with two faults fix the order of the tests, since the status names the fault found first.
// Id 129 is parameter 1 with channel 1, refused because that parameter is global; 384 is index 3,
// one past the last.
TEST(Parameters, RefusalsInTheirOrder) {
    const Refusal cases[] = {
        {"scope before element", kGainId, 1, 1, 1.0f, kAudioUnitErr_InvalidScope,
         kAudioUnitErr_InvalidScope},
        {"element", kGainId, 0, 1, 1.0f, kAudioUnitErr_InvalidElement,
         kAudioUnitErr_InvalidElement},
        {"global with a channel", 129, 0, 0, 1.0f, kAudioUnitErr_InvalidParameter,
         kAudioUnitErr_InvalidParameter},
        {"index past the end", 384, 0, 0, 1.0f, kAudioUnitErr_InvalidParameter,
         kAudioUnitErr_InvalidParameter},
        {"NaN", kGainId, 0, 0, kNaN, noErr, kAudioUnitErr_InvalidParameter},
        {"+inf", kGainId, 0, 0, kInf, noErr, kAudioUnitErr_InvalidParameter},
        {"-inf", kGainId, 0, 0, -kInf, noErr, kAudioUnitErr_InvalidParameter},
        {"meter", kLevelId, 0, 0, 0.5f, noErr, kAudioUnitErr_InvalidParameter},
        {"element before a bad value", kGainId, 0, 1, kNaN, kAudioUnitErr_InvalidElement,
         kAudioUnitErr_InvalidElement},
    };
    Hosted<Probe> host;
    for (const auto& c : cases) {
        float value = -7.0f;
        EXPECT_EQ(AudioUnitGetParameter(host.unit(), c.id, c.scope, c.element, &value), c.get)
            << c.what;
        EXPECT_EQ(AudioUnitSetParameter(host.unit(), c.id, c.scope, c.element, c.value, 0), c.set)
            << c.what;
    }
    // Nothing was stored by any refusal.
    EXPECT_EQ(host.instance().params.at(0).get(), 1.0f);
    // The meter row tried to store 0.5 here.
    EXPECT_EQ(host.instance().params.at(2).get(), 0.0f);
}

TEST(Parameters, ReadingNeedsAValuePointerAfterTheId) {
    Hosted<Probe> host;
    EXPECT_EQ(AudioUnitGetParameter(host.unit(), kGainId, 0, 0, nullptr), kAudio_ParamError);
    // The id is wrong as well as the pointer, and the id is what gets reported.
    EXPECT_EQ(AudioUnitGetParameter(host.unit(), 129, 0, 0, nullptr),
              kAudioUnitErr_InvalidParameter);
}

TEST(Parameters, ValuesAreSanitisedAndSharedWithTheEffect) {
    Hosted<Probe> host;
    const auto set = [&](AudioUnitParameterID id, float value, UInt32 offset = 0) {
        return AudioUnitSetParameter(host.unit(), id, kAudioUnitScope_Global, 0, value, offset);
    };
    const auto get = [&](AudioUnitParameterID id) {
        // NaN equals nothing, so a call that returned noErr without writing the value would fail
        // the comparison in the caller.
        float value = kNaN;
        EXPECT_EQ(AudioUnitGetParameter(host.unit(), id, kAudioUnitScope_Global, 0, &value), noErr);
        return value;
    };
    // Finite values out of range are limited, not refused: 1e30 is stored as 1000. The mode below
    // is rounded to a whole step, 0.6 to 1.
    EXPECT_EQ(set(kGainId, 1e30f), noErr);
    EXPECT_EQ(get(kGainId), 1000.0f);
    EXPECT_EQ(set(kModeId, 0.6f), noErr);
    EXPECT_EQ(get(kModeId), 1.0f);
    EXPECT_EQ(set(kGainId, 4.0f, 100), noErr); // the offset changes nothing: stored at once
    // Read through the plug-in's own parameters, which shows that both sides use the same storage.
    EXPECT_EQ(host.plugin().params().at(0).get(), 4.0f);

    // A meter is read like any other parameter.
    host.plugin().params().at(2).set(0.25f);
    EXPECT_EQ(get(kLevelId), 0.25f);
}

// The valid ids depend on the current output format: two channels allow 256 and 257, and 258 is
// refused.
TEST(Parameters, PerChannelIdsFollowTheOutputChannels) {
    Hosted<PerChannel> host;
    auto& self = host.instance();
    ASSERT_EQ(self.output_channels, 2u);
    EXPECT_EQ(AudioUnitSetParameter(host.unit(), 257, 0, 0, 0.5f, 0), noErr);
    EXPECT_EQ(self.params.at(2).get_ch(0), 0.0f); // one channel only
    EXPECT_EQ(self.params.at(2).get_ch(1), 0.5f);
    EXPECT_EQ(AudioUnitSetParameter(host.unit(), 258, 0, 0, 0.5f, 0),
              kAudioUnitErr_InvalidParameter);
    float value = 0.0f;
    EXPECT_EQ(AudioUnitGetParameter(host.unit(), 257, 0, 0, &value), noErr);
    EXPECT_EQ(value, 0.5f);

    const auto decoded = self.decode(257);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->index, 2u);
    EXPECT_EQ(decoded->channel, 1u);
    // Id 128 is parameter 1, which is global, so it decodes without a channel rather than with
    // channel 0.
    EXPECT_EQ(self.decode(128)->channel, std::nullopt);
    EXPECT_EQ(self.get_value(257), 0.5f);
    EXPECT_EQ(self.get_value(258), std::nullopt);

    // With one output channel left, 257 stops being valid although it was set and read above,
    // while 256 still works.
    ASSERT_EQ(set_format(host.unit(), kAudioUnitScope_Input, 1), noErr);
    ASSERT_EQ(set_format(host.unit(), kAudioUnitScope_Output, 1), noErr);
    EXPECT_EQ(AudioUnitGetParameter(host.unit(), 257, 0, 0, &value),
              kAudioUnitErr_InvalidParameter);
    EXPECT_EQ(AudioUnitGetParameter(host.unit(), 256, 0, 0, &value), noErr);
}

} // namespace
