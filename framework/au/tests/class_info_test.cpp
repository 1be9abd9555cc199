// Class info on a test plug-in through the published calls: a restored state reaches the
// effect whole at its next block while hosts see it at once, and the identity numbers are
// compared as whole signed 32-bit numbers only.
#include "hosted.hpp"
#include "qelt_testing/blob.hpp"
#include "qelt_testing/test_plugins.hpp"

#include <CoreFoundation/CoreFoundation.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using namespace qelt_test;
using qelt_testing::Blob;

// Takes over `value`.
void put(CFMutableDictionaryRef dictionary, const char* key, CFTypeRef value) {
    const CFStringRef cf_key = CFStringCreateWithCString(nullptr, key, kCFStringEncodingUTF8);
    CFDictionarySetValue(dictionary, cf_key, value);
    CFRelease(cf_key);
    CFRelease(value);
}

template <class T>
CFNumberRef number(CFNumberType type, T value) {
    return CFNumberCreate(nullptr, type, &value);
}

// A class info dictionary: the three codes as given, and the blob if there is one.
CFMutableDictionaryRef class_info(CFTypeRef type, CFTypeRef subtype, CFTypeRef manufacturer,
                                  const std::vector<std::uint8_t>* blob) {
    const CFMutableDictionaryRef dictionary = CFDictionaryCreateMutable(
        nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    put(dictionary, "type", type);
    put(dictionary, "subtype", subtype);
    put(dictionary, "manufacturer", manufacturer);
    if (blob != nullptr)
        put(dictionary, "data",
            CFDataCreate(nullptr, blob->data(), static_cast<CFIndex>(blob->size())));
    return dictionary;
}

CFMutableDictionaryRef class_info(const AudioComponentDescription& desc,
                                  const std::vector<std::uint8_t>& blob) {
    const auto code = [](OSType c) { return number(kCFNumberSInt32Type, static_cast<SInt32>(c)); };
    return class_info(code(desc.componentType), code(desc.componentSubType),
                      code(desc.componentManufacturer), &blob);
}

OSStatus set_class_info(AudioUnit unit, CFPropertyListRef list) {
    return AudioUnitSetProperty(unit, kAudioUnitProperty_ClassInfo, kAudioUnitScope_Global, 0,
                                &list, sizeof list);
}

std::vector<std::uint8_t> saved_blob(AudioUnit unit) {
    CFPropertyListRef list = nullptr;
    UInt32 size = sizeof list;
    EXPECT_EQ(AudioUnitGetProperty(unit, kAudioUnitProperty_ClassInfo, kAudioUnitScope_Global, 0,
                                   &list, &size),
              noErr);
    const CFStringRef key = CFStringCreateWithCString(nullptr, "data", kCFStringEncodingUTF8);
    const auto data =
        static_cast<CFDataRef>(CFDictionaryGetValue(static_cast<CFDictionaryRef>(list), key));
    CFRelease(key);
    std::vector<std::uint8_t> bytes(CFDataGetBytePtr(data),
                                    CFDataGetBytePtr(data) + CFDataGetLength(data));
    CFRelease(list);
    return bytes;
}

float parameter(AudioUnit unit, AudioUnitParameterID id) {
    float value = -1.0f;
    EXPECT_EQ(AudioUnitGetParameter(unit, id, kAudioUnitScope_Global, 0, &value), noErr);
    return value;
}

// The probe's gain 5 and mode B, and a level that is never restored.
std::vector<std::uint8_t> probe_state(float gain = 5.0f) {
    return Blob::header("QELT", 1, 3).record({gain}).record({1.0f}).record({0.9f}).bytes;
}

class ClassInfo : public ::testing::Test {
protected:
    void SetUp() override { input.attach(host.unit()); }
    OSStatus restore(const std::vector<std::uint8_t>& blob) {
        const CFMutableDictionaryRef list = class_info(host.instance().desc, blob);
        const OSStatus status = set_class_info(host.unit(), list);
        CFRelease(list);
        return status;
    }
    float effect_gain() const { return host.plugin().params().at(0).get(); }

    Hosted<Probe> host;
    Input input;
    Buffers buffers{2, 16};
};

TEST_F(ClassInfo, RestoredStateReachesTheEffectAtItsNextBlockAndHostsSeeItAtOnce) {
    ASSERT_EQ(AudioUnitInitialize(host.unit()), noErr);
    ASSERT_EQ(restore(probe_state()), noErr);
    EXPECT_EQ(parameter(host.unit(), kGainId), 5.0f);
    EXPECT_EQ(parameter(host.unit(), kModeId), 1.0f);
    EXPECT_EQ(effect_gain(), 1.0f); // not before a block boundary
    ASSERT_EQ(render(host.unit(), buffers, 16), noErr);
    EXPECT_EQ(host.plugin().record.gain_seen, 5.0f);
    EXPECT_EQ(host.plugin().record.mode_seen, 1.0f);
    EXPECT_EQ(parameter(host.unit(), kGainId), 5.0f);
}

// A host's set made after the restore, before the block that takes it, is not undone by it;
// neither is a change scheduled for that block.
TEST_F(ClassInfo, LaterSetsAndScheduledChangesWinOverTheWaitingState) {
    ASSERT_EQ(AudioUnitInitialize(host.unit()), noErr);
    ASSERT_EQ(restore(probe_state()), noErr);
    ASSERT_EQ(AudioUnitSetParameter(host.unit(), kGainId, kAudioUnitScope_Global, 0, 7.0f, 0),
              noErr);
    EXPECT_EQ(parameter(host.unit(), kGainId), 7.0f);
    ASSERT_EQ(render(host.unit(), buffers, 16), noErr);
    EXPECT_EQ(host.plugin().record.gain_seen, 7.0f);
    EXPECT_EQ(host.plugin().record.mode_seen, 1.0f);

    ASSERT_EQ(restore(probe_state(3.0f)), noErr);
    AudioUnitParameterEvent event{};
    event.scope = kAudioUnitScope_Global;
    event.parameter = kGainId;
    event.eventType = kParameterEvent_Immediate;
    event.eventValues.immediate.value = 9.0f;
    ASSERT_EQ(AudioUnitScheduleParameters(host.unit(), &event, 1), noErr);
    ASSERT_EQ(render(host.unit(), buffers, 16), noErr);
    EXPECT_EQ(host.plugin().record.gain_seen, 9.0f);
}

TEST_F(ClassInfo, SavedWhileTheStateWaitsIsTheRestoredState) {
    ASSERT_EQ(AudioUnitInitialize(host.unit()), noErr);
    ASSERT_EQ(restore(probe_state()), noErr);
    const std::vector<std::uint8_t> expected =
        Blob::header("QELT", 1, 3).record({5.0f}).record({1.0f}).record({0.0f}).bytes;
    EXPECT_EQ(saved_blob(host.unit()), expected);
}

// Restored before the first initialise, no block has taken it yet: initialise does, so the
// effect is prepared with it.
TEST_F(ClassInfo, InitializeInstallsAStateRestoredBeforeIt) {
    ASSERT_EQ(restore(probe_state()), noErr);
    EXPECT_EQ(effect_gain(), 1.0f);
    ASSERT_EQ(AudioUnitInitialize(host.unit()), noErr);
    EXPECT_EQ(effect_gain(), 5.0f);
    EXPECT_FALSE(host.instance().shell.state().staged());
}

// Four-character codes travel as signed 32-bit numbers: only a number that is exactly the code
// as one is the code. A fraction that truncates to it, or a wider number whose low 32 bits
// are it, names another component.
TEST_F(ClassInfo, IdentityNumbersThatAreNotAWholeSInt32AreNotTheCode) {
    const AudioComponentDescription desc = host.instance().desc;
    const auto code = static_cast<SInt32>(desc.componentSubType);
    struct Case {
        const char* what;
        CFNumberRef subtype;
        OSStatus status;
    };
    const Case cases[] = {
        {"SInt32", number(kCFNumberSInt32Type, code), noErr},
        {"whole Float64", number(kCFNumberFloat64Type, static_cast<double>(code)), noErr},
        {"SInt64 of the code", number(kCFNumberSInt64Type, static_cast<std::int64_t>(code)), noErr},
        {"fraction", number(kCFNumberFloat64Type, static_cast<double>(code) + 0.25),
         kAudioUnitErr_InvalidPropertyValue},
        {"low 32 bits", number(kCFNumberSInt64Type, std::int64_t{1} << 32 | code),
         kAudioUnitErr_InvalidPropertyValue},
        {"low 32 bits, negative",
         number(kCFNumberSInt64Type, static_cast<std::int64_t>(code) - (std::int64_t{1} << 32)),
         kAudioUnitErr_InvalidPropertyValue},
    };
    const std::vector<std::uint8_t> blob = probe_state();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto same = [](OSType value) {
            return number(kCFNumberSInt32Type, static_cast<SInt32>(value));
        };
        const CFMutableDictionaryRef list = class_info(same(desc.componentType), c.subtype,
                                                       same(desc.componentManufacturer), &blob);
        EXPECT_EQ(set_class_info(host.unit(), list), c.status);
        CFRelease(list);
        EXPECT_EQ(parameter(host.unit(), kGainId), c.status == noErr ? 5.0f : 1.0f);
        ASSERT_EQ(AudioUnitSetParameter(host.unit(), kGainId, kAudioUnitScope_Global, 0, 1.0f, 0),
                  noErr);
    }
}

} // namespace
