// Field offsets of the records hosts and components exchange by address; sizes are pinned in the
// headers themselves.
#include <AudioToolbox/AudioToolbox.h>

#include <cstddef>

#include <gtest/gtest.h>

#if defined(__LP64__)
// These offsets hold where pointers are 8 bytes wide, hence the guard; a 4-byte pointer would move
// many of the fields below. The format ID follows an 8-byte sample rate and so starts at 8.
static_assert(offsetof(AudioStreamBasicDescription, mFormatID) == 8);
// The last of eight consecutive 32-bit fields that start at 8: 8 + 7 * 4 = 36. Pinning the first
// and the last catches a field dropped or widened between them.
static_assert(offsetof(AudioStreamBasicDescription, mReserved) == 36);
// Four 8-byte fields come first, 4 * 8 = 32. The SMPTE record then takes 24 bytes, which puts the
// flags at 56.
static_assert(offsetof(AudioTimeStamp, mSMPTETime) == 32);
static_assert(offsetof(AudioTimeStamp, mFlags) == 56);
// The buffer count takes 4 bytes, but an AudioBuffer holds a pointer and needs 8-byte alignment,
// so 4 bytes of padding precede the array.
static_assert(offsetof(AudioBufferList, mBuffers) == 8);
static_assert(offsetof(AudioBuffer, mData) == 8);
// Open and Close are pointers at 0 and 8, so Lookup is at 16. Hosts call through these slots by
// position.
static_assert(offsetof(AudioComponentPlugInInterface, Lookup) == 16);
static_assert(offsetof(AudioComponentPlugInInterface, reserved) == 24);
static_assert(offsetof(AudioUnitConnection, sourceOutputNumber) == 8);
static_assert(offsetof(AudioUnitConnection, destInputNumber) == 12);
static_assert(offsetof(HostCallbackInfo, transportStateProc) == 24);
static_assert(offsetof(HostCallbackInfo, transportStateProc2) == 32);
// Four 32-bit fields precede the union. Its members overlap from 16: the ramp's end value is its
// fourth 4-byte field, 16 + 12 = 28, and the immediate value is its second, 16 + 4 = 20.
static_assert(offsetof(AudioUnitParameterEvent, eventValues) == 16);
static_assert(offsetof(AudioUnitParameterEvent, eventValues.ramp.endValue) == 28);
static_assert(offsetof(AudioUnitParameterEvent, eventValues.immediate.value) == 20);
// The legacy name array takes 52 bytes, and the pointer after it is aligned up to 56.
static_assert(offsetof(AudioUnitParameterInfo, unitName) == 56);
static_assert(offsetof(AudioUnitParameterInfo, clumpID) == 64);
// The 4-byte clump ID ends at 68, so the next pointer moves up to 72. After it come 4-byte fields
// without gaps: unit at 80, minimum 84, maximum 88, default 92, flags 96.
static_assert(offsetof(AudioUnitParameterInfo, cfNameString) == 72);
static_assert(offsetof(AudioUnitParameterInfo, unit) == 80);
static_assert(offsetof(AudioUnitParameterInfo, defaultValue) == 92);
static_assert(offsetof(AudioUnitParameterInfo, flags) == 96);
static_assert(offsetof(AudioUnitParameterStringFromValue, inValue) == 8);
static_assert(offsetof(AudioUnitParameterStringFromValue, outString) == 16);
static_assert(offsetof(AudioUnitParameterValueFromString, inString) == 8);
static_assert(offsetof(AudioUnitParameterValueFromString, outValue) == 16);
static_assert(offsetof(AudioUnitParameterNameInfo, outName) == 8);
// The preset number is 4 bytes and the name a pointer, so 4 bytes of padding lie between them.
static_assert(offsetof(AUPreset, presetName) == 8);
#endif

// Scalar widths must not depend on the pointer size, so this check stands outside the guard.
static_assert(sizeof(UInt8) == 1 && sizeof(UInt16) == 2 && sizeof(UInt32) == 4 &&
              sizeof(UInt64) == 8 && sizeof(Float32) == 4 && sizeof(Float64) == 8 &&
              sizeof(Boolean) == 1 && sizeof(OSStatus) == 4);

// Published values that hosts compare against; a typo here is silent everywhere else.
TEST(Constants, PublishedValues) {
    // OSStatus is signed, while these literals exceed its positive range and are unsigned. The
    // cast gives the negative value that the constant holds.
    EXPECT_EQ(badComponentSelector, static_cast<OSStatus>(0x80008002U));
    EXPECT_EQ(badComponentInstance, static_cast<OSStatus>(0x80008001U));
    // Four-character codes pack one ASCII character per byte, the first in the highest: 0x6C,
    // 0x70, 0x63, 0x6D spell "lpcm".
    EXPECT_EQ(kAudioFormatLinearPCM, 0x6C70636DU);
    EXPECT_EQ(kAudioUnitType_Effect, 0x61756678U);
    EXPECT_EQ(kAudioUnitType_MusicDevice, 0x61756D75U);
    // Float is 1 and packed is 8, giving 9; the canonical format adds non-interleaved, 32, giving
    // 41.
    EXPECT_EQ(kAudioFormatFlagsNativeFloatPacked, 9U);
    EXPECT_EQ(kAudioFormatFlagsAudioUnitCanonical, 41U);
    EXPECT_EQ(kAudioUnitParameterFlag_IsWritable, 0x80000000U);
    // Four separate bits checked in one sum: 0x40000000, 0x08000000, 0x10 and 0x8000.
    EXPECT_EQ(kAudioUnitParameterFlag_IsReadable | kAudioUnitParameterFlag_HasCFNameString |
                  kAudioUnitParameterFlag_CFNameRelease | kAudioUnitParameterFlag_MeterReadOnly,
              0x48008010U);
    EXPECT_EQ(kCFStringEncodingUTF8, 0x08000100U);
    EXPECT_EQ(kAudioUnitRemovePropertyListenerWithUserDataSelect, 18);
    EXPECT_EQ(kMusicDeviceSysExSelect, 0x0102);
    EXPECT_EQ(kAudioUnitRenderAction_OutputIsSilence, 0x10U);
    EXPECT_EQ(kAudioUnitProperty_ShouldAllocateBuffer, 51U);
}
