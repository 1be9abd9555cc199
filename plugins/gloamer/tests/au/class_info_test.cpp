// Class info and the present preset through the published calls: the dictionary hosts keep in
// projects, its restoring and every way a restore is refused, and who owns which reference.
#include "gloamer_module.hpp"
#include "qelt_testing/blob.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace qelt_testing;

// A dictionary from the instance; the caller owns it.
CFMutableDictionaryRef save(AudioUnit unit) {
    // The property value is one pointer, hence 8 bytes. The cast lets put and drop edit the
    // result, which works only because the component hands out a dictionary that was created
    // mutable.
    const auto got = get<CFPropertyListRef>(unit, kAudioUnitProperty_ClassInfo);
    EXPECT_EQ(got.status, noErr);
    EXPECT_EQ(got.size, 8u);
    return const_cast<CFMutableDictionaryRef>(static_cast<CFDictionaryRef>(got.value));
}

// Takes the general property list type so that tests can also pass null, a string or an array. The
// list stays the caller's to release.
OSStatus restore(AudioUnit unit, CFPropertyListRef list) {
    return set(unit, kAudioUnitProperty_ClassInfo, list);
}

// The result is borrowed: it lives only as long as the dictionary holds it, and it must not be
// released. A missing key gives null. A freshly made key string finds the entry because the
// dictionary compares keys by content, not by address.
CFTypeRef value_of(CFDictionaryRef dictionary, const char* key) {
    const CFStringRef k = cf(key);
    const void* value = CFDictionaryGetValue(dictionary, k);
    CFRelease(k);
    return value;
}

// Adds or replaces an entry and consumes the caller's reference to the value. The dictionary
// retains the value first, so after the release here it is the sole owner. The retain counts of 1
// checked after a restore depend on this, so pass a newly created object, never a borrowed one.
void put(CFMutableDictionaryRef dictionary, const char* key, CFTypeRef value) {
    const CFStringRef k = cf(key);
    CFDictionarySetValue(dictionary, k, value);
    CFRelease(k);
    CFRelease(value);
}

// Removing a key that is not there does nothing.
void drop(CFMutableDictionaryRef dictionary, const char* key) {
    const CFStringRef k = cf(key);
    CFDictionaryRemoveValue(dictionary, k);
    CFRelease(k);
}

// The caller owns the new number; the tests hand it straight to put, which releases it.
CFNumberRef number(SInt32 value) {
    return CFNumberCreate(nullptr, kCFNumberSInt32Type, &value);
}

// A missing key fails the test here. A value of another type just gives -1, which then fails the
// caller's comparison.
SInt32 int_of(CFDictionaryRef dictionary, const char* key) {
    const CFTypeRef value = value_of(dictionary, key);
    EXPECT_NE(value, nullptr) << key;
    if (value == nullptr || CFGetTypeID(value) != CFNumberGetTypeID()) return -1;
    SInt32 n = -1;
    // The conversion reports false when the number does not fit 32 bits exactly, so a lossy value
    // fails here.
    EXPECT_TRUE(CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberSInt32Type, &n));
    return n;
}

// Copies the bytes, so the result stays valid after the dictionary is released. A missing entry or
// one that is not data gives an empty vector.
std::vector<std::uint8_t> blob_of(CFDictionaryRef dictionary) {
    const CFTypeRef value = value_of(dictionary, "data");
    if (value == nullptr || CFGetTypeID(value) != CFDataGetTypeID()) return {};
    const auto data = static_cast<CFDataRef>(value);
    const UInt8* bytes = CFDataGetBytePtr(data);
    return {bytes, bytes + CFDataGetLength(data)};
}

float parameter(AudioUnit unit, AudioUnitParameterID id) {
    AudioUnitParameterValue value = 0;
    EXPECT_EQ(AudioUnitGetParameter(unit, id, G, 0, &value), noErr);
    return value;
}

// Each read of the property hands over a reference to the name, which the reader must release. The
// text is copied out before that, since the release may free the string.
std::string preset_name(AudioUnit unit) {
    auto preset = get<AUPreset>(unit, kAudioUnitProperty_PresentPreset).value;
    std::string name = text_of(preset.presetName);
    CFRelease(preset.presetName);
    return name;
}

TEST(ClassInfo, AFreshInstanceSavesItsIdentityNameAndTheExactBlob) {
    Unit unit(gloamer());
    const CFMutableDictionaryRef info = save(unit);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(CFGetTypeID(info), CFDictionaryGetTypeID());
    // A count of 1 means the instance keeps no reference of its own, so the release at the end
    // frees the dictionary.
    EXPECT_EQ(CFGetRetainCount(info), 1);
    EXPECT_EQ(CFDictionaryGetCount(info), 6);
    EXPECT_EQ(int_of(info, "version"), 0);
    // Four-character codes are unsigned but stored as signed 32-bit numbers. The cast brings back
    // the same bits, so a code with its top bit set would also compare equal.
    EXPECT_EQ(static_cast<OSType>(int_of(info, "type")), kGloamerDesc.componentType);
    EXPECT_EQ(static_cast<OSType>(int_of(info, "subtype")), kGloamerDesc.componentSubType);
    EXPECT_EQ(static_cast<OSType>(int_of(info, "manufacturer")),
              kGloamerDesc.componentManufacturer);
    const auto name = static_cast<CFStringRef>(value_of(info, "name"));
    // Stops the test here, because the checks below would dereference a null name.
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(CFGetTypeID(name), CFStringGetTypeID());
    EXPECT_EQ(text_of(name), "Untitled");
    const auto blob = blob_of(info);
    EXPECT_EQ(blob, std::vector<std::uint8_t>(qelt_testing::kFreshBlob.begin(),
                                              qelt_testing::kFreshBlob.end()));
    // Every value is held by the dictionary alone.
    for (const char* key : {"version", "type", "subtype", "manufacturer", "name", "data"})
        EXPECT_EQ(CFGetRetainCount(value_of(info, key)), 1) << key;
    // Hosts read the numbers back as 32-bit integers.
    for (const char* key : {"version", "type", "subtype", "manufacturer"})
        EXPECT_EQ(CFNumberGetType(static_cast<CFNumberRef>(value_of(info, key))),
                  kCFNumberSInt32Type)
            << key;
    // And so is every key.
    std::array<const void*, 6> keys{};
    // Only the keys are wanted, so null is passed for the values. The array has one slot for each
    // of the six entries expected above.
    CFDictionaryGetKeysAndValues(info, keys.data(), nullptr);
    for (const void* key : keys) {
        ASSERT_NE(key, nullptr);
        EXPECT_EQ(CFGetTypeID(key), CFStringGetTypeID());
        EXPECT_EQ(CFGetRetainCount(key), 1) << text_of(static_cast<CFStringRef>(key));
    }
    CFRelease(info);
}

TEST(ClassInfo, RestoresIntoAnotherInstanceAndNotifies) {
    Unit source(gloamer());
    // Parameter ids step by 128: 0 is the sensitivity, 768 = 6 × 128 the direction and 896 = 7 ×
    // 128 the mix. Each gets a value that can be told from an untouched target.
    ASSERT_EQ(AudioUnitSetParameter(source, 0, G, 0, 20.0f, 0), noErr);
    ASSERT_EQ(AudioUnitSetParameter(source, 768, G, 0, 1.0f, 0), noErr);
    ASSERT_EQ(AudioUnitSetParameter(source, 896, G, 0, 0.25f, 0), noErr);
    const CFStringRef name = cf("Warm");
    ASSERT_EQ(set(source, kAudioUnitProperty_PresentPreset, AUPreset{4, name}), noErr);
    CFRelease(name);
    const CFMutableDictionaryRef info = save(source);

    Unit target(gloamer());
    // A number unlike the source's 4 shows below that a restore leaves it alone. The null name
    // keeps the target's own name, so "Warm" can only come from the dictionary.
    ASSERT_EQ(set(target, kAudioUnitProperty_PresentPreset, AUPreset{9, nullptr}), noErr);
    Recorder recorder;
    // Listening starts after the preset is set, so that change is not among the notifications
    // compared below.
    recorder.listen_to_all(target);
    EXPECT_EQ(restore(target, info), noErr);
    // One restore gives exactly one notification, for the class info. The preset name changes too,
    // but no present preset notification follows.
    EXPECT_EQ(recorder.heard, (std::vector<Heard>{{target, kAudioUnitProperty_ClassInfo, G, 0}}));
    EXPECT_EQ(parameter(target, 0), 20.0f);
    EXPECT_EQ(parameter(target, 768), 1.0f);
    EXPECT_EQ(parameter(target, 896), 0.25f);
    EXPECT_EQ(preset_name(target), "Warm");
    const auto preset = get<AUPreset>(target, kAudioUnitProperty_PresentPreset).value;
    // Class info has no entry for the preset number, so the target keeps its 9 while taking the
    // name of preset 4.
    EXPECT_EQ(preset.presetNumber, 9);
    CFRelease(preset.presetName);
    EXPECT_EQ(CFGetRetainCount(info), 1); // borrowed: neither kept nor released
    // Saving again gives the same blob.
    const CFMutableDictionaryRef again = save(target);
    // Saving what was just restored must lose nothing, so the blobs have to match byte for byte.
    EXPECT_EQ(blob_of(again), blob_of(info));
    CFRelease(again);
    CFRelease(info);
}

// One edit to an otherwise valid dictionary and what the restore must then do. Despite the type's
// name, some cases are accepted.
struct RefusalCase {
    const char* what;
    // Edits the saved dictionary in place. It must leave the dictionary as the sole owner of each
    // value, or the retain count check in the loop fails.
    std::function<void(CFMutableDictionaryRef)> spoil;
    OSStatus status;
    // Whether the target ends up with the source's "Saved" or keeps its own "Untitled".
    bool name_taken;
};

// Identity, then the blob, then the name; the first failure decides, and a refused restore
// changes nothing at all, not even the preset name.
TEST(ClassInfo, RestoreChecksTheDictionaryInOrder) {
    // Must outlive the loop, as the case below captures it by reference. CFDataCreate copies the
    // bytes when the case runs.
    const std::vector<std::uint8_t> eleven(11, 0);
    // Each case spoils one entry, so the status can be traced to that entry. The blob cases expect
    // the name not to be taken although it is still valid, which shows that the blob is judged
    // before the name is stored.
    const RefusalCase cases[] = {
        {"another subtype", [](auto d) { put(d, "subtype", number(0x4F746872)); },
         kAudioUnitErr_InvalidPropertyValue, false},
        {"another type", [](auto d) { put(d, "type", number(0x61756D75)); },
         kAudioUnitErr_InvalidPropertyValue, false},
        {"another manufacturer", [](auto d) { put(d, "manufacturer", number(1)); },
         kAudioUnitErr_InvalidPropertyValue, false},
        {"type as a string", [](auto d) { put(d, "type", cf("aufx")); },
         kAudioUnitErr_InvalidPropertyValue, false},
        {"type as 1.5",
         [](auto d) {
             // 1.5 has no exact integer form, so it must be refused rather than cut to 1.
             const double v = 1.5;
             put(d, "type", CFNumberCreate(nullptr, kCFNumberFloat64Type, &v));
         },
         kAudioUnitErr_InvalidPropertyValue, false},
        {"type beyond 32 bits",
         [](auto d) {
             // 2 to the power 40 is far above the 32-bit limit of 2147483647, and its low 32 bits
             // are all zero. It must be refused as out of range, not silently truncated.
             const SInt64 v = SInt64{1} << 40;
             put(d, "type", CFNumberCreate(nullptr, kCFNumberSInt64Type, &v));
         },
         kAudioUnitErr_InvalidPropertyValue, false},
        {"no type", [](auto d) { drop(d, "type"); }, kAudioUnitErr_InvalidPropertyValue, false},
        {"no manufacturer", [](auto d) { drop(d, "manufacturer"); },
         kAudioUnitErr_InvalidPropertyValue, false},
        {"data as a string", [](auto d) { put(d, "data", cf("QELT")); },
         kAudioUnitErr_InvalidPropertyValue, false},
        {"eleven bytes of data",
         [&](auto d) { put(d, "data", CFDataCreate(nullptr, eleven.data(), 11)); },
         kAudioUnitErr_InvalidPropertyValue, false},
        {"no data: only the name", [](auto d) { drop(d, "data"); }, noErr, true},
        {"any version", [](auto d) { put(d, "version", number(-3)); }, noErr, true},
        {"no version", [](auto d) { drop(d, "version"); }, noErr, true},
        {"identity as a 64-bit number",
         [](auto d) {
             // The value fits 32 bits, so the wider storage loses nothing and the restore is
             // accepted. The number's value counts here, not the type it is stored as.
             const SInt64 v = 0x61756678;
             put(d, "type", CFNumberCreate(nullptr, kCFNumberSInt64Type, &v));
         },
         noErr, true},
    };
    // A new source and target for each case, so that nothing restored earlier can hide a failure.
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.what);
        Unit source(gloamer());
        // Differs from the mix of a fresh instance, 1.0, so the target's mix shows whether the
        // blob was applied.
        ASSERT_EQ(AudioUnitSetParameter(source, 896, G, 0, 0.25f, 0), noErr);
        const CFStringRef name = cf("Saved");
        ASSERT_EQ(set(source, kAudioUnitProperty_PresentPreset, AUPreset{1, name}), noErr);
        CFRelease(name);
        const CFMutableDictionaryRef info = save(source);
        c.spoil(info);

        Unit target(gloamer());
        Recorder recorder;
        recorder.listen_to_all(target);
        EXPECT_EQ(restore(target, info), c.status);
        // Borrowed whole: nothing of the host's dictionary is kept or released.
        for (const char* key : {"version", "type", "subtype", "manufacturer", "name", "data"})
            if (const CFTypeRef value = value_of(info, key)) {
                // A dropped key gives null and is skipped. Spoiled values are checked as well,
                // since put gave up its own reference to them.
                EXPECT_EQ(CFGetRetainCount(value), 1) << key;
            }
        // An accepted restore notifies once, a refused one not at all.
        EXPECT_EQ(recorder.heard.size(), c.status == noErr ? 1u : 0u);
        EXPECT_EQ(preset_name(target), c.name_taken ? "Saved" : "Untitled");
        // Acceptance alone does not mean that parameters changed. With the data dropped, the
        // restore succeeds and takes the name, but the mix stays at 1.0; with a changed version,
        // both the name and the 0.25 arrive.
        const bool data_applied = c.status == noErr && value_of(info, "data") != nullptr;
        EXPECT_EQ(parameter(target, 896), data_applied ? 0.25f : 1.0f);
        EXPECT_EQ(CFGetRetainCount(info), 1);
        CFRelease(info);
    }
}

TEST(ClassInfo, OnlyIdentityRestoresNothingButStillNotifies) {
    Unit unit(gloamer());
    // Not the fresh value of 1.0, so a restore that fell back to defaults would be seen.
    ASSERT_EQ(AudioUnitSetParameter(unit, 896, G, 0, 0.5f, 0), noErr);
    // These callbacks make the dictionary retain its keys and values. Without them the releases in
    // put would leave it with dangling pointers.
    const CFMutableDictionaryRef info = CFDictionaryCreateMutable(
        nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    put(info, "type", number(static_cast<SInt32>(kGloamerDesc.componentType)));
    put(info, "subtype", number(static_cast<SInt32>(kGloamerDesc.componentSubType)));
    put(info, "manufacturer", number(static_cast<SInt32>(kGloamerDesc.componentManufacturer)));
    Recorder recorder;
    recorder.listen(unit, kAudioUnitProperty_ClassInfo);
    EXPECT_EQ(restore(unit, info), noErr);
    // The notification reports an accepted restore, not an actual change.
    EXPECT_EQ(recorder.heard.size(), 1u);
    EXPECT_EQ(parameter(unit, 896), 0.5f);
    EXPECT_EQ(preset_name(unit), "Untitled");
    CFRelease(info);
}

TEST(ClassInfo, TheNameIsTakenOnlyWhenItIsReadableText) {
    struct Case {
        const char* what;
        std::function<CFTypeRef()> make;
        // The preset name expected after the restore. One case points into the string below, which
        // must therefore outlive the array.
        const char* name;
    };
    // The longest name that is taken; one byte more and the old name stays.
    const std::string longest(1023, 'n');
    // An empty text is a valid name and replaces the old one, unlike a number or an overlong text.
    // The last case passes its length of 5, because a plain literal would already end at the zero
    // and never put it into the CFString.
    const Case cases[] = {
        {"a number", [] { return CFTypeRef(number(7)); }, "Untitled"},
        {"1024 bytes", [] { return CFTypeRef(cf(std::string(1024, 'n'))); }, "Untitled"},
        {"1023 bytes", [&] { return CFTypeRef(cf(longest)); }, longest.c_str()},
        {"an empty text", [] { return CFTypeRef(cf("")); }, ""},
        {"cut at U+0000", [] { return CFTypeRef(cf(std::string("ab\0cd", 5))); }, "ab"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Unit unit(gloamer());
        const CFMutableDictionaryRef info = save(unit);
        put(info, "name", c.make());
        // An unusable name is no reason to refuse: the restore succeeds and "Untitled" simply
        // stays.
        EXPECT_EQ(restore(unit, info), noErr);
        EXPECT_EQ(preset_name(unit), c.name);
        CFRelease(info);
    }
}

TEST(ClassInfo, WhatIsNotADictionaryIsRefused) {
    Unit unit(gloamer());
    Recorder recorder;
    recorder.listen_to_all(unit);
    // The property data is still a full pointer in size; it is the null inside it that is refused.
    EXPECT_EQ(restore(unit, nullptr), kAudioUnitErr_InvalidPropertyValue);
    const CFStringRef text = cf("class info");
    EXPECT_EQ(restore(unit, text), kAudioUnitErr_InvalidPropertyValue);
    // A refusal must not release or keep what the host passed in.
    EXPECT_EQ(CFGetRetainCount(text), 1);
    CFRelease(text);
    const CFArrayRef array = CFArrayCreate(nullptr, nullptr, 0, &kCFTypeArrayCallBacks);
    EXPECT_EQ(restore(unit, array), kAudioUnitErr_InvalidPropertyValue);
    CFRelease(array);
    EXPECT_TRUE(recorder.heard.empty());
}

// The same module registered under another description is another component.
TEST(ClassInfo, ADictionaryFromAnotherComponentIsRefused) {
    // Only the subtype differs from the component's own description. The static keeps the
    // registration to one per process.
    static const AudioComponent other = register_gloamer(
        {kAudioUnitType_Effect, qelt_testing::fourcc("Glm2"), qelt_testing::fourcc("Qelt"), 0, 0});
    Unit elsewhere(other);
    ASSERT_EQ(AudioUnitSetParameter(elsewhere, 896, G, 0, 0.25f, 0), noErr);
    const CFStringRef name = cf("Elsewhere");
    ASSERT_EQ(set(elsewhere, kAudioUnitProperty_PresentPreset, AUPreset{1, name}), noErr);
    CFRelease(name);
    const CFMutableDictionaryRef info = save(elsewhere);

    Unit unit(gloamer());
    Recorder recorder;
    recorder.listen_to_all(unit);
    // The blob comes from the same module and would be readable, so the identity entries alone
    // must cause the refusal. Name, mix and notifications then show that nothing was applied.
    EXPECT_EQ(restore(unit, info), kAudioUnitErr_InvalidPropertyValue);
    EXPECT_EQ(preset_name(unit), "Untitled");
    EXPECT_EQ(parameter(unit, 896), 1.0f);
    EXPECT_TRUE(recorder.heard.empty());
    CFRelease(info);
}

// ---- The present preset ------------------------------------------------------------------------

TEST(PresentPreset, NumberAndNameAsSetAndCarriedIntoClassInfo) {
    Unit unit(gloamer());
    auto preset = get<AUPreset>(unit, kAudioUnitProperty_PresentPreset);
    ASSERT_EQ(preset.status, noErr);
    // A 4-byte number, 4 bytes of padding and an 8-byte pointer.
    EXPECT_EQ(preset.size, 16u);
    EXPECT_EQ(preset.value.presetNumber, -1);
    // The reader holds the only reference, so the string is made for this read and not shared with
    // the instance.
    EXPECT_EQ(CFGetRetainCount(preset.value.presetName), 1);
    EXPECT_EQ(text_of(preset.value.presetName), "Untitled");
    CFRelease(preset.value.presetName);

    Recorder recorder;
    recorder.listen(unit, kAudioUnitProperty_PresentPreset);
    const CFStringRef name = cf("Bright");
    ASSERT_EQ(set(unit, kAudioUnitProperty_PresentPreset, AUPreset{5, name}), noErr);
    // The count is unchanged, so the instance has kept the text and not the string object. The
    // host may release its own at once.
    EXPECT_EQ(CFGetRetainCount(name), 1); // borrowed
    CFRelease(name);
    preset = get<AUPreset>(unit, kAudioUnitProperty_PresentPreset);
    EXPECT_EQ(preset.value.presetNumber, 5);
    EXPECT_EQ(text_of(preset.value.presetName), "Bright");
    CFRelease(preset.value.presetName);
    const CFMutableDictionaryRef info = save(unit);
    EXPECT_EQ(text_of(static_cast<CFStringRef>(value_of(info, "name"))), "Bright");
    CFRelease(info);

    // A name that is no text keeps the old one; the number is always taken.
    const SInt32 seven = 7;
    // A CFNumber passed as if it were a string: the component has to check the object's type
    // before it reads any text.
    const CFNumberRef not_text = CFNumberCreate(nullptr, kCFNumberSInt32Type, &seven);
    ASSERT_EQ(set(unit, kAudioUnitProperty_PresentPreset,
                  AUPreset{7, reinterpret_cast<CFStringRef>(not_text)}),
              noErr);
    CFRelease(not_text);
    // A null name acts like an unreadable one: 8 replaces 7 and "Bright" stays.
    ASSERT_EQ(set(unit, kAudioUnitProperty_PresentPreset, AUPreset{8, nullptr}), noErr);
    preset = get<AUPreset>(unit, kAudioUnitProperty_PresentPreset);
    EXPECT_EQ(preset.value.presetNumber, 8);
    EXPECT_EQ(text_of(preset.value.presetName), "Bright");
    CFRelease(preset.value.presetName);
    // One for each of the three sets, with numbers 5, 7 and 8. Reads and the class info save add
    // none.
    EXPECT_EQ(recorder.heard.size(), 3u);
}

TEST(PresentPreset, SettingAPresetChangesNoParameter) {
    Unit unit(gloamer());
    // A value that would be lost if choosing a preset number loaded settings.
    ASSERT_EQ(AudioUnitSetParameter(unit, 0, G, 0, 3.0f, 0), noErr);
    ASSERT_EQ(set(unit, kAudioUnitProperty_PresentPreset, AUPreset{0, nullptr}), noErr);
    EXPECT_EQ(parameter(unit, 0), 3.0f);
}

} // namespace
