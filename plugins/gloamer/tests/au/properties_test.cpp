// The property table through the published calls: every address answers with its rule's
// refusal or its size and writability, checks run in their fixed order, and the rows of the
// instance's own configuration store, answer and notify as hosts expect.
#include "gloamer_module.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <set>
#include <vector>

namespace {

using namespace qelt_testing;

constexpr bool W = true;   // writable
constexpr bool RO = false; // read-only

// One address and the answer expected there. Refused rows leave out size and writability, because
// the test reads those two only when the status is noErr.
struct AddressCase {
    const char* what;
    AudioUnitPropertyID id;
    AudioUnitScope scope;
    AudioUnitElement element;
    OSStatus status;
    UInt32 size = 0;
    bool writable = false;
};

// Gloamer: an effect, nine global parameters, bounds 1..64, two channels.
const AddressCase kAddresses[] = {
    {"ClassInfo", kAudioUnitProperty_ClassInfo, G, 0, noErr, 8, W},
    {"ClassInfo in the input scope", kAudioUnitProperty_ClassInfo, In, 0,
     kAudioUnitErr_InvalidScope},
    {"ClassInfo element 1", kAudioUnitProperty_ClassInfo, G, 1, kAudioUnitErr_InvalidElement},
    {"MakeConnection", kAudioUnitProperty_MakeConnection, In, 0, noErr, 16, W},
    {"MakeConnection output", kAudioUnitProperty_MakeConnection, Out, 0,
     kAudioUnitErr_InvalidScope},
    {"MakeConnection global", kAudioUnitProperty_MakeConnection, G, 0, kAudioUnitErr_InvalidScope},
    {"MakeConnection element 1", kAudioUnitProperty_MakeConnection, In, 1,
     kAudioUnitErr_InvalidElement},
    {"SampleRate input", kAudioUnitProperty_SampleRate, In, 0, noErr, 8, W},
    {"SampleRate output", kAudioUnitProperty_SampleRate, Out, 0, noErr, 8, W},
    {"SampleRate global", kAudioUnitProperty_SampleRate, G, 0, kAudioUnitErr_InvalidScope},
    {"SampleRate input element 1", kAudioUnitProperty_SampleRate, In, 1,
     kAudioUnitErr_InvalidElement},
    {"SampleRate scope before element", kAudioUnitProperty_SampleRate, 3, 1,
     kAudioUnitErr_InvalidScope},
    {"ParameterList global", kAudioUnitProperty_ParameterList, G, 0, noErr, 36, RO},
    {"ParameterList element never examined", kAudioUnitProperty_ParameterList, G, 9, noErr, 36, RO},
    {"ParameterList input", kAudioUnitProperty_ParameterList, In, 0, noErr, 0, RO},
    {"ParameterList scope 9", kAudioUnitProperty_ParameterList, 9, 5, noErr, 0, RO},
    {"ParameterInfo of the meter", kAudioUnitProperty_ParameterInfo, G, 1024, noErr, 104, RO},
    {"ParameterInfo global with a channel", kAudioUnitProperty_ParameterInfo, G, 129,
     kAudioUnitErr_InvalidParameter},
    {"ParameterInfo index 9", kAudioUnitProperty_ParameterInfo, G, 1152,
     kAudioUnitErr_InvalidParameter},
    {"ParameterInfo input scope", kAudioUnitProperty_ParameterInfo, In, 0,
     kAudioUnitErr_InvalidScope},
    {"StreamFormat input", kAudioUnitProperty_StreamFormat, In, 0, noErr, 40, W},
    {"StreamFormat output", kAudioUnitProperty_StreamFormat, Out, 0, noErr, 40, W},
    {"StreamFormat global", kAudioUnitProperty_StreamFormat, G, 0, kAudioUnitErr_InvalidScope},
    {"StreamFormat output element 1", kAudioUnitProperty_StreamFormat, Out, 1,
     kAudioUnitErr_InvalidElement},
    {"ElementCount global", kAudioUnitProperty_ElementCount, G, 0, noErr, 4, RO},
    {"ElementCount input", kAudioUnitProperty_ElementCount, In, 0, noErr, 4, RO},
    {"ElementCount output element 7", kAudioUnitProperty_ElementCount, Out, 7, noErr, 4, RO},
    {"ElementCount group scope", kAudioUnitProperty_ElementCount, kAudioUnitScope_Group, 0,
     kAudioUnitErr_InvalidScope},
    {"Latency", kAudioUnitProperty_Latency, G, 0, noErr, 8, RO},
    {"Latency output", kAudioUnitProperty_Latency, Out, 0, kAudioUnitErr_InvalidScope},
    {"SupportedNumChannels", kAudioUnitProperty_SupportedNumChannels, G, 0, noErr, 4, RO},
    {"SupportedNumChannels output", kAudioUnitProperty_SupportedNumChannels, Out, 0,
     kAudioUnitErr_InvalidScope},
    {"MaximumFramesPerSlice", kAudioUnitProperty_MaximumFramesPerSlice, G, 0, noErr, 4, W},
    {"MaximumFramesPerSlice element 1", kAudioUnitProperty_MaximumFramesPerSlice, G, 1,
     kAudioUnitErr_InvalidElement},
    {"ParameterValueStrings of a choice", kAudioUnitProperty_ParameterValueStrings, G, 768, noErr,
     8, RO},
    {"ParameterValueStrings not a choice", kAudioUnitProperty_ParameterValueStrings, G, 0,
     kAudioUnitErr_InvalidProperty},
    {"ParameterValueStrings decode first", kAudioUnitProperty_ParameterValueStrings, G, 769,
     kAudioUnitErr_InvalidParameter},
    {"ParameterValueStrings input scope", kAudioUnitProperty_ParameterValueStrings, In, 768,
     kAudioUnitErr_InvalidScope},
    {"TailTime", kAudioUnitProperty_TailTime, G, 0, noErr, 8, RO},
    {"BypassEffect", kAudioUnitProperty_BypassEffect, G, 0, noErr, 4, W},
    {"BypassEffect input", kAudioUnitProperty_BypassEffect, In, 0, kAudioUnitErr_InvalidScope},
    {"LastRenderError", kAudioUnitProperty_LastRenderError, G, 0, noErr, 4, W},
    {"SetRenderCallback", kAudioUnitProperty_SetRenderCallback, In, 0, noErr, 16, W},
    {"SetRenderCallback output", kAudioUnitProperty_SetRenderCallback, Out, 0,
     kAudioUnitErr_InvalidScope},
    {"SetRenderCallback element 1", kAudioUnitProperty_SetRenderCallback, In, 1,
     kAudioUnitErr_InvalidElement},
    {"HostCallbacks", kAudioUnitProperty_HostCallbacks, G, 0, noErr, 40, W},
    {"InPlaceProcessing", kAudioUnitProperty_InPlaceProcessing, G, 0, noErr, 4, W},
    {"InPlaceProcessing input", kAudioUnitProperty_InPlaceProcessing, In, 0,
     kAudioUnitErr_InvalidScope},
    {"ParameterStringFromValue", kAudioUnitProperty_ParameterStringFromValue, G, 0, noErr, 24, RO},
    {"ParameterStringFromValue element 1", kAudioUnitProperty_ParameterStringFromValue, G, 1,
     kAudioUnitErr_InvalidElement},
    {"ParameterIDName", kAudioUnitProperty_ParameterIDName, G, 0, noErr, 16, RO},
    {"PresentPreset", kAudioUnitProperty_PresentPreset, G, 0, noErr, 16, W},
    {"PresentPreset output", kAudioUnitProperty_PresentPreset, Out, 0, kAudioUnitErr_InvalidScope},
    {"ParameterValueFromString", kAudioUnitProperty_ParameterValueFromString, G, 0, noErr, 24, RO},
    {"ShouldAllocateBuffer input", kAudioUnitProperty_ShouldAllocateBuffer, In, 0, noErr, 4, W},
    {"ShouldAllocateBuffer output", kAudioUnitProperty_ShouldAllocateBuffer, Out, 0, noErr, 4, W},
    {"ShouldAllocateBuffer global", kAudioUnitProperty_ShouldAllocateBuffer, G, 0,
     kAudioUnitErr_InvalidScope},
    {"ShouldAllocateBuffer output element 1", kAudioUnitProperty_ShouldAllocateBuffer, Out, 1,
     kAudioUnitErr_InvalidElement},
    // Each row is tied to its own rule: one refusal per row at least, and the scope is tested
    // before the element or the parameter id.
    {"MakeConnection scope before element", kAudioUnitProperty_MakeConnection, Out, 1,
     kAudioUnitErr_InvalidScope},
    {"ParameterList output", kAudioUnitProperty_ParameterList, Out, 0, noErr, 0, RO},
    {"ParameterInfo scope before the id", kAudioUnitProperty_ParameterInfo, Out, 1152,
     kAudioUnitErr_InvalidScope},
    {"ParameterValueStrings scope before the id", kAudioUnitProperty_ParameterValueStrings, In,
     1152, kAudioUnitErr_InvalidScope},
    {"TailTime output", kAudioUnitProperty_TailTime, Out, 0, kAudioUnitErr_InvalidScope},
    {"LastRenderError element 1", kAudioUnitProperty_LastRenderError, G, 1,
     kAudioUnitErr_InvalidElement},
    {"HostCallbacks input", kAudioUnitProperty_HostCallbacks, In, 0, kAudioUnitErr_InvalidScope},
    {"ParameterIDName output", kAudioUnitProperty_ParameterIDName, Out, 0,
     kAudioUnitErr_InvalidScope},
    {"ParameterValueFromString element 1", kAudioUnitProperty_ParameterValueFromString, G, 1,
     kAudioUnitErr_InvalidElement},
};

// Every address answers the same through all three calls: info gives the size and
// writability, a get without a buffer gives the size, and a set is refused with the rule's
// code, as read-only, or (for a writable row given no data) as an invalid value.
TEST(PropertyTable, EveryAddressAnswersAlikeThroughAllThreeCalls) {
    // One instance serves every row: each set below passes null data and must be refused, so no
    // row can affect the next.
    Unit unit(gloamer());
    Recorder recorder;
    recorder.listen_to_all(unit);
    for (const AddressCase& c : kAddresses) {
        SCOPED_TRACE(c.what);
        // The start values 12345 and 7 are ones no row expects, and 7 is neither of the two
        // Boolean answers. A call that writes its outputs before refusing is therefore noticed.
        UInt32 size = 12345;
        Boolean writable = 7;
        ASSERT_EQ(AudioUnitGetPropertyInfo(unit, c.id, c.scope, c.element, &size, &writable),
                  c.status);
        // Both output pointers are optional, and leaving them out must not change the status.
        EXPECT_EQ(AudioUnitGetPropertyInfo(unit, c.id, c.scope, c.element, nullptr, nullptr),
                  c.status);
        UInt32 queried = 12345;
        EXPECT_EQ(AudioUnitGetProperty(unit, c.id, c.scope, c.element, nullptr, &queried),
                  c.status);
        if (c.status != noErr) {
            EXPECT_EQ(size, 12345u);
            EXPECT_EQ(writable, 7);
            EXPECT_EQ(queried, 12345u);
            // Data and size are wrong here as well, yet the address's own code must come back,
            // which shows that the address is judged first.
            EXPECT_EQ(AudioUnitSetProperty(unit, c.id, c.scope, c.element, nullptr, 0), c.status);
            continue;
        }
        EXPECT_EQ(size, c.size);
        EXPECT_EQ(writable, c.writable ? 1 : 0);
        EXPECT_EQ(queried, c.size);
        // The size is right and only the data is missing, so the row's writability decides the
        // code. Latency (8 bytes, read-only) gives PropertyNotWritable, while SampleRate on the
        // input (8 bytes, writable) gives InvalidPropertyValue.
        EXPECT_EQ(AudioUnitSetProperty(unit, c.id, c.scope, c.element, nullptr, c.size),
                  c.writable ? kAudioUnitErr_InvalidPropertyValue
                             : kAudioUnitErr_PropertyNotWritable);
    }
    // Queries and refused sets announce nothing, over the whole table.
    EXPECT_TRUE(recorder.heard.empty());
}

// The unknown ids are built by subtraction: 0 to 64 is 65 ids, less the 22 known ones leaves 43,
// and the four large ones make 47, each tried in four scopes. A property added to the plug-in must
// join the known set, or this test will expect it to be refused.
TEST(PropertyTable, IdsOutsideTheTableAreInvalidForEveryCallAndScope) {
    const std::set<AudioUnitPropertyID> known = {0,  1,  2,  3,  4,  8,  11, 12, 13, 14, 16,
                                                 20, 21, 22, 23, 27, 29, 33, 34, 36, 38, 51};
    Unit unit(gloamer());
    std::vector<AudioUnitPropertyID> unknown = {1000, 2000, 0x7FFFFFFF, 0xFFFFFFFF};
    for (AudioUnitPropertyID id = 0; id <= 64; ++id)
        if (known.count(id) == 0) unknown.push_back(id);
    // A real 64-byte buffer is passed, so a refusal cannot be blamed on missing data or a short
    // buffer.
    std::uint64_t data[8] = {};
    for (const AudioUnitPropertyID id : unknown) {
        for (const AudioUnitScope scope : {G, In, Out, AudioUnitScope{3}}) {
            SCOPED_TRACE(testing::Message() << "id " << id << " scope " << scope);
            UInt32 size = sizeof data;
            EXPECT_EQ(AudioUnitGetPropertyInfo(unit, id, scope, 0, &size, nullptr),
                      kAudioUnitErr_InvalidProperty);
            EXPECT_EQ(AudioUnitGetProperty(unit, id, scope, 0, data, &size),
                      kAudioUnitErr_InvalidProperty);
            // Not "not writable": the property does not exist at all.
            EXPECT_EQ(AudioUnitSetProperty(unit, id, scope, 0, data, 4),
                      kAudioUnitErr_InvalidProperty);
        }
    }
}

// ---- Refusal order of a set: address, writability, data and size, then the value ----------

using Bytes = std::vector<std::uint8_t>;

// Copies the object representation, so T must be trivially copyable. The vector's length is
// sizeof(T), for example 4 bytes for UInt32{512} and 8 for Float64{48000.0}.
template <class T>
Bytes bytes_of(const T& value) {
    Bytes bytes(sizeof value);
    std::memcpy(bytes.data(), &value, sizeof value);
    return bytes;
}

// One set call with its expected refusal. The size is kept apart from the data so that a case can
// state a wrong one. Where data is present the stated size never exceeds the bytes held, and new
// cases must keep to that, or the call could read past the vector.
struct SetCase {
    const char* what;
    AudioUnitPropertyID id;
    AudioUnitScope scope;
    AudioUnitElement element;
    std::optional<Bytes> data; // absent: a null data pointer
    UInt32 size;
    // When true, the instance is initialised before the set, which is what the rate, frames and
    // format rows refuse.
    bool initialized;
    OSStatus status;
};

// What a host can read back; a refused set must leave all of it as it was.
struct Observed {
    Float64 rate_in, rate_out;
    UInt32 frames, bypass;
    AudioStreamBasicDescription format_in, format_out;
    // Comparing the formats as raw bytes is exact because the struct has no padding: one 8-byte
    // rate and eight 4-byte words fill its 40 bytes.
    bool operator==(const Observed& o) const {
        return rate_in == o.rate_in && rate_out == o.rate_out && frames == o.frames &&
               bypass == o.bypass && std::memcmp(&format_in, &o.format_in, sizeof format_in) == 0 &&
               std::memcmp(&format_out, &o.format_out, sizeof format_out) == 0;
    }
};

// The values must follow the member order of Observed. The two rates share a type, and so do the
// two word values and the two formats, so a swap would still compile.
Observed observe(AudioUnit unit) {
    return {get<Float64>(unit, kAudioUnitProperty_SampleRate, In).value,
            get<Float64>(unit, kAudioUnitProperty_SampleRate, Out).value,
            get<UInt32>(unit, kAudioUnitProperty_MaximumFramesPerSlice).value,
            get<UInt32>(unit, kAudioUnitProperty_BypassEffect).value,
            get<AudioStreamBasicDescription>(unit, kAudioUnitProperty_StreamFormat, In).value,
            get<AudioStreamBasicDescription>(unit, kAudioUnitProperty_StreamFormat, Out).value};
}

// Most cases break several rules at once, and the status shows which check came first. Id 19 with
// element 7, null data and size 3 must report the unknown property. An initialised unit given a
// zero rate must report Initialized, but with a size of 4 instead of 8 the size is reported first.
TEST(PropertyTable, SetChecksRunInOrderAndARefusalChangesNothing) {
    const Bytes rate = bytes_of(Float64{48000.0});
    const Bytes zero_rate = bytes_of(Float64{0.0});
    const Bytes frames = bytes_of(UInt32{512});
    const Bytes one = bytes_of(UInt32{1});
    // Equal to the format a fresh instance already has. Setting it while initialised is refused
    // all the same, so an unchanged value earns no exception.
    const Bytes stereo = bytes_of(qelt_testing::float_format(2, 44100.0));
    // 65 channels is one above the upper bound of 64, while the rate stays valid, so the channel
    // count alone is what gets refused.
    const Bytes too_many = bytes_of(qelt_testing::float_format(65, 44100.0));
    // The data pointer will be valid and the size right, but the reference stored in those bytes
    // is null. This reaches the value check, unlike the cases with a null data pointer.
    const Bytes null_list = bytes_of(CFPropertyListRef{nullptr});
    // An empty optional turns into a null data pointer in the call below.
    const std::optional<Bytes> null;
    const SetCase cases[] = {
        {"an unknown id beats everything", 19, G, 7, null, 3, false, kAudioUnitErr_InvalidProperty},
        {"scope before writability", kAudioUnitProperty_Latency, In, 0, rate, 8, false,
         kAudioUnitErr_InvalidScope},
        {"element before writability", kAudioUnitProperty_Latency, G, 1, null, 0, false,
         kAudioUnitErr_InvalidElement},
        {"parameter element before writability", kAudioUnitProperty_ParameterInfo, G, 129, null, 0,
         false, kAudioUnitErr_InvalidParameter},
        {"not a choice before writability", kAudioUnitProperty_ParameterValueStrings, G, 0, null, 0,
         false, kAudioUnitErr_InvalidProperty},
        {"writability before null data", kAudioUnitProperty_Latency, G, 0, null, 0, false,
         kAudioUnitErr_PropertyNotWritable},
        {"writability before size", kAudioUnitProperty_ParameterList, G, 0, one, 3, false,
         kAudioUnitErr_PropertyNotWritable},
        {"writability of a zero-sized row", kAudioUnitProperty_ParameterList, In, 0, one, 0, false,
         kAudioUnitErr_PropertyNotWritable},
        {"null data with the right size", kAudioUnitProperty_BypassEffect, G, 0, null, 4, false,
         kAudioUnitErr_InvalidPropertyValue},
        {"a larger size", kAudioUnitProperty_BypassEffect, G, 0, rate, 8, false,
         kAudioUnitErr_InvalidPropertyValue},
        {"a smaller size", kAudioUnitProperty_SampleRate, Out, 0, rate, 4, false,
         kAudioUnitErr_InvalidPropertyValue},
        {"size before initialised", kAudioUnitProperty_SampleRate, Out, 0, rate, 4, true,
         kAudioUnitErr_InvalidPropertyValue},
        {"null data before initialised", kAudioUnitProperty_StreamFormat, In, 0, null, 40, true,
         kAudioUnitErr_InvalidPropertyValue},
        {"initialised before the rate", kAudioUnitProperty_SampleRate, Out, 0, zero_rate, 8, true,
         kAudioUnitErr_Initialized},
        {"initialised, a valid rate", kAudioUnitProperty_SampleRate, In, 0, rate, 8, true,
         kAudioUnitErr_Initialized},
        {"initialised, valid frames", kAudioUnitProperty_MaximumFramesPerSlice, G, 0, frames, 4,
         true, kAudioUnitErr_Initialized},
        {"initialised, the current format", kAudioUnitProperty_StreamFormat, Out, 0, stereo, 40,
         true, kAudioUnitErr_Initialized},
        {"initialised before the format", kAudioUnitProperty_StreamFormat, In, 0, too_many, 40,
         true, kAudioUnitErr_Initialized},
        {"a rate of zero", kAudioUnitProperty_SampleRate, In, 0, zero_rate, 8, false,
         kAudioUnitErr_InvalidPropertyValue},
        {"zero frames", kAudioUnitProperty_MaximumFramesPerSlice, G, 0, bytes_of(UInt32{0}), 4,
         false, kAudioUnitErr_InvalidPropertyValue},
        {"a format outside the bounds", kAudioUnitProperty_StreamFormat, Out, 0, too_many, 40,
         false, kAudioUnitErr_FormatNotSupported},
        {"a null class info", kAudioUnitProperty_ClassInfo, G, 0, null_list, 8, false,
         kAudioUnitErr_InvalidPropertyValue},
    };
    for (const SetCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets its own instance, since being initialised would otherwise carry over into
        // the cases that expect an uninitialised one.
        Unit unit(gloamer());
        if (c.initialized) {
            ASSERT_EQ(AudioUnitInitialize(unit), noErr);
        }
        // Listening starts after the initialisation, so whatever is heard can only come from the
        // set under test.
        Recorder recorder;
        recorder.listen_to_all(unit);
        // The snapshot is taken after initialising as well, which leaves the set as the only step
        // between the two observations.
        const Observed before = observe(unit);
        EXPECT_EQ(AudioUnitSetProperty(unit, c.id, c.scope, c.element,
                                       c.data ? c.data->data() : nullptr, c.size),
                  c.status);
        EXPECT_TRUE(observe(unit) == before);
        EXPECT_TRUE(recorder.heard.empty());
    }
}

// ---- Get: size pointer, address, size query, buffer size, the row, the size written -------

struct GetCase {
    const char* what;
    AudioUnitPropertyID id;
    AudioUnitScope scope;
    AudioUnitElement element;
    // The two pointer flags choose between a real pointer and null. A missing size pointer is
    // reported ahead of all else, even an unknown id.
    bool size_pointer;
    bool data_pointer;
    UInt32 size_in;
    OSStatus status;
    // The caller's size after the call. Refusals leave it as passed in; where no size pointer is
    // given, it is the test's own untouched zero.
    UInt32 size_out;
};

// A buffer must hold the whole row: 7 bytes for an 8-byte rate, or 32 for the 36-byte list of nine
// ids, is refused without a partial copy. Too large a buffer is fine, and the size then drops to
// what was written, for example from 100 to 8.
TEST(PropertyTable, GetChecksRunInOrderAndWriteNoMoreThanTheRowsSize) {
    const GetCase cases[] = {
        {"no size pointer, unknown id", 19, G, 0, false, true, 0, kAudio_ParamError, 0},
        {"no size pointer, valid address", kAudioUnitProperty_SampleRate, Out, 0, false, true, 0,
         kAudio_ParamError, 0},
        {"unknown id", 19, G, 0, true, true, 64, kAudioUnitErr_InvalidProperty, 64},
        {"scope before the size query", kAudioUnitProperty_SampleRate, G, 0, true, false, 64,
         kAudioUnitErr_InvalidScope, 64},
        {"a size query ignores the caller's size", kAudioUnitProperty_StreamFormat, In, 0, true,
         false, 0, noErr, 40},
        {"a buffer one byte short", kAudioUnitProperty_SampleRate, Out, 0, true, true, 7,
         kAudioUnitErr_InvalidPropertyValue, 7},
        {"a larger buffer gets the exact size", kAudioUnitProperty_SampleRate, Out, 0, true, true,
         100, noErr, 8},
        {"an empty parameter list", kAudioUnitProperty_ParameterList, In, 0, true, true, 0, noErr,
         0},
        {"the parameter list, exactly", kAudioUnitProperty_ParameterList, G, 0, true, true, 36,
         noErr, 36},
        {"a parameter list one id short", kAudioUnitProperty_ParameterList, G, 0, true, true, 32,
         kAudioUnitErr_InvalidPropertyValue, 32},
    };
    for (const GetCase& c : cases) {
        SCOPED_TRACE(c.what);
        Unit unit(gloamer());
        // 128 bytes is more than the largest size any case states, so the tail beyond it is
        // watched too.
        std::array<std::uint8_t, 128> buffer;
        buffer.fill(0xAB);
        UInt32 size = c.size_in;
        EXPECT_EQ(AudioUnitGetProperty(unit, c.id, c.scope, c.element,
                                       c.data_pointer ? buffer.data() : nullptr,
                                       c.size_pointer ? &size : nullptr),
                  c.status);
        EXPECT_EQ(size, c.size_out);
        // Nothing may be written on a refusal or a size query, so the check then starts at byte 0.
        // For the rate read into 100 bytes it starts at byte 8 and runs to 127.
        const std::size_t written = c.status == noErr && c.data_pointer ? size : 0;
        for (std::size_t i = written; i < buffer.size(); ++i)
            ASSERT_EQ(buffer[i], 0xAB) << "byte " << i << " written";
    }
}

// The property's address is valid here, and the bad parameter id sits inside the structure, so the
// refusal comes only once the row is being filled.
TEST(PropertyTable, ARowRefusalWhileFillingLeavesTheCallersSize) {
    Unit unit(gloamer());
    AudioUnitParameterStringFromValue io{};
    io.inParamID = 129; // a global parameter with a channel
    // 8 bytes more than the row needs. A call that lowered the size to 24 before filling would
    // leave 24 here instead of the caller's 32.
    UInt32 size = sizeof io + 8;
    EXPECT_EQ(
        AudioUnitGetProperty(unit, kAudioUnitProperty_ParameterStringFromValue, G, 0, &io, &size),
        kAudioUnitErr_InvalidParameter);
    EXPECT_EQ(size, sizeof io + 8);
    // The structure began zeroed, so a null string shows that the refusal handed out no reference
    // for the caller to release.
    EXPECT_EQ(io.outString, nullptr);
}

// ---- The rows of the instance's configuration ---------------------------------------------

TEST(ConfigurationRows, AFreshInstanceAnswersItsDefaults) {
    Unit unit(gloamer());
    for (const AudioUnitScope scope : {In, Out})
        EXPECT_EQ(get<Float64>(unit, kAudioUnitProperty_SampleRate, scope).value, 44100.0);
    EXPECT_EQ(get<UInt32>(unit, kAudioUnitProperty_MaximumFramesPerSlice).value, 1156u);
    EXPECT_EQ(get<Float64>(unit, kAudioUnitProperty_Latency).value, 0.0);
    // The tail is reported in seconds and worked out from the current rate: 12000 / 44100 is about
    // 0.272. The comparison is exact because the test performs the same double division.
    EXPECT_EQ(get<Float64>(unit, kAudioUnitProperty_TailTime).value, 12000.0 / 44100.0);
    EXPECT_EQ(get<UInt32>(unit, kAudioUnitProperty_BypassEffect).value, 0u);
    EXPECT_EQ(get<OSStatus>(unit, kAudioUnitProperty_LastRenderError).value, noErr);
    EXPECT_EQ(get<UInt32>(unit, kAudioUnitProperty_InPlaceProcessing).value, 1u);
    for (const AudioUnitScope scope : {In, Out})
        EXPECT_EQ(get<UInt32>(unit, kAudioUnitProperty_ShouldAllocateBuffer, scope).value, 1u);
    const auto connection = get<AudioUnitConnection>(unit, kAudioUnitProperty_MakeConnection, In);
    // With neither a connection nor a callback set, a fresh instance has no input source.
    EXPECT_EQ(connection.value.sourceAudioUnit, nullptr);
    const auto callback =
        get<AURenderCallbackStruct>(unit, kAudioUnitProperty_SetRenderCallback, In);
    EXPECT_EQ(callback.value.inputProc, nullptr);
    EXPECT_EQ(callback.value.inputProcRefCon, nullptr);
}

// Each refused value defeats a different simple check: NaN fails every comparison, so testing for
// rate <= 0 would let it through; positive infinity is greater than zero; and -0.0 compares equal
// to zero.
TEST(ConfigurationRows, SampleRateTakesOnlyFinitePositiveRates) {
    Unit unit(gloamer());
    Recorder recorder;
    recorder.listen_to_all(unit);
    for (const Float64 rate :
         {0.0, -0.0, -44100.0, std::numeric_limits<Float64>::quiet_NaN(),
          std::numeric_limits<Float64>::infinity(), -std::numeric_limits<Float64>::infinity()}) {
        SCOPED_TRACE(rate);
        EXPECT_EQ(set(unit, kAudioUnitProperty_SampleRate, Out, 0, rate),
                  kAudioUnitErr_InvalidPropertyValue);
    }
    // These two checks must stand before the accepted set below, which changes the rate and may
    // notify.
    EXPECT_TRUE(recorder.heard.empty());
    EXPECT_EQ(get<Float64>(unit, kAudioUnitProperty_SampleRate, In).value, 44100.0);
    // There is no lower limit besides zero: 1e-300 is tiny, but finite and positive.
    EXPECT_EQ(set(unit, kAudioUnitProperty_SampleRate, Out, 0, Float64{1e-300}), noErr);
}

// One rate for both sides: a set through either scope changes both, and every format too.
TEST(ConfigurationRows, SampleRateSetReachesBothSidesAndNotifiesFourTimesInOrder) {
    Unit unit(gloamer());
    Recorder recorder;
    recorder.listen_to_all(unit);
    // Only the input scope is set. The output's rate and both formats must follow from this one
    // call.
    ASSERT_EQ(set(unit, kAudioUnitProperty_SampleRate, In, 0, Float64{48000.0}), noErr);
    const AudioUnit u = unit;
    // The order is part of the contract: both rates are announced before both formats, input
    // before output, and the scope that was not addressed is announced too.
    EXPECT_EQ(recorder.heard, (std::vector<Heard>{{u, kAudioUnitProperty_SampleRate, In, 0},
                                                  {u, kAudioUnitProperty_SampleRate, Out, 0},
                                                  {u, kAudioUnitProperty_StreamFormat, In, 0},
                                                  {u, kAudioUnitProperty_StreamFormat, Out, 0}}));
    for (const AudioUnitScope scope : {In, Out}) {
        EXPECT_EQ(get<Float64>(unit, kAudioUnitProperty_SampleRate, scope).value, 48000.0);
        const auto format =
            get<AudioStreamBasicDescription>(unit, kAudioUnitProperty_StreamFormat, scope);
        EXPECT_EQ(format.value.mSampleRate, 48000.0);
        EXPECT_EQ(format.value.mChannelsPerFrame, 2u); // channel counts are not touched
    }
    // The tail follows the new rate without a set of its own: 12000 / 48000 is exactly 0.25
    // seconds, down from about 0.272.
    EXPECT_EQ(get<Float64>(unit, kAudioUnitProperty_TailTime).value, 12000.0 / 48000.0);
}

TEST(ConfigurationRows, MaximumFramesPerSliceRange) {
    struct Case {
        UInt32 frames;
        OSStatus status;
    };
    // Both ends of the range are included: 1 and 2^20 = 1048576 are taken, while 0 and 1048577 are
    // refused. The largest 32-bit value shows that a huge count is refused and not wrapped or
    // clamped.
    for (const Case c :
         {Case{0, kAudioUnitErr_InvalidPropertyValue}, Case{1, noErr}, Case{1u << 20, noErr},
          Case{(1u << 20) + 1, kAudioUnitErr_InvalidPropertyValue},
          Case{0xFFFFFFFF, kAudioUnitErr_InvalidPropertyValue}}) {
        SCOPED_TRACE(c.frames);
        // A fresh instance for each case makes the default of 1156 the value that a refused set
        // must leave behind.
        Unit unit(gloamer());
        Recorder recorder;
        recorder.listen(unit, kAudioUnitProperty_MaximumFramesPerSlice);
        EXPECT_EQ(set(unit, kAudioUnitProperty_MaximumFramesPerSlice, c.frames), c.status);
        EXPECT_EQ(get<UInt32>(unit, kAudioUnitProperty_MaximumFramesPerSlice).value,
                  c.status == noErr ? c.frames : 1156u);
        // One accepted set gives exactly one notification for this property, and a refused one
        // gives none.
        EXPECT_EQ(recorder.heard.size(), c.status == noErr ? 1u : 0u);
    }
}

// A four-byte word to set and the word a later get must answer. The two differ where the row
// normalises the value, such as bypass turning 2 into 1, or accepts the set without obeying it,
// such as in-place processing answering 1 after a 0.
struct ValueCase {
    const char* what;
    AudioUnitPropertyID id;
    AudioUnitScope scope;
    UInt32 value;
    UInt32 answer;
};

// Each set is taken as it comes, allowed while initialised, and announced at the address the
// host used.
TEST(ConfigurationRows, WordRowsStoreWhatTheyShouldAndNotifyAsPassed) {
    const ValueCase cases[] = {
        {"bypass on with any non-zero word", kAudioUnitProperty_BypassEffect, G, 2, 1},
        {"bypass off", kAudioUnitProperty_BypassEffect, G, 0, 0},
        {"a render error is kept unaltered", kAudioUnitProperty_LastRenderError, G,
         static_cast<UInt32>(-10874), static_cast<UInt32>(-10874)},
        {"in-place processing cannot be switched off", kAudioUnitProperty_InPlaceProcessing, G, 0,
         1},
        {"buffers are always allocated (input)", kAudioUnitProperty_ShouldAllocateBuffer, In, 0, 1},
        {"buffers are always allocated (output)", kAudioUnitProperty_ShouldAllocateBuffer, Out, 0,
         1},
    };
    for (const ValueCase& c : cases) {
        SCOPED_TRACE(c.what);
        Unit unit(gloamer());
        // Initialising first shows that these rows, unlike rate, frames and format, can be changed
        // while the instance is ready to render.
        ASSERT_EQ(AudioUnitInitialize(unit), noErr);
        Recorder recorder;
        recorder.listen(unit, c.id);
        EXPECT_EQ(set(unit, c.id, c.scope, 0, c.value), noErr);
        EXPECT_EQ(get<UInt32>(unit, c.id, c.scope).value, c.answer);
        EXPECT_EQ(get<UInt32>(unit, c.id, c.scope).value, c.answer); // reading clears nothing
        // The notification follows the accepted set and not a change of value: switching bypass
        // off on a fresh instance, where it is off already, still announces once.
        EXPECT_EQ(recorder.heard, (std::vector<Heard>{{unit, c.id, c.scope, 0}}));
    }
}

// Stands in for a host's input procedure. No test here renders, so only its address matters, but
// its signature must match the one AURenderCallbackStruct expects.
OSStatus input_proc(void*, AudioUnitRenderActionFlags*, const AudioTimeStamp*, UInt32, UInt32,
                    AudioBufferList*) {
    return noErr;
}

// The upstream unit and the input callback exclude each other; a null one of either leaves
// the other in place.
TEST(ConfigurationRows, ConnectionAndInputCallbackReplaceEachOther) {
    Unit unit(gloamer());
    Unit upstream(gloamer());
    // Only the address of this variable is used, as a reference pointer that can be recognised
    // when read back.
    int reference = 0;
    const AURenderCallbackStruct callback{&input_proc, &reference};
    // The reference is non-null on purpose: it shows that a null procedure drops the reference as
    // well, instead of keeping half a callback.
    const AURenderCallbackStruct no_callback{nullptr, &reference};
    // Source output 3 must be kept. Destination input 9 must not be, and reads back as 0, the only
    // input element there is.
    const AudioUnitConnection connection{upstream, 3, 9};
    const AudioUnitConnection no_connection{nullptr, 5, 0};
    // Both lambdas query the instance anew on each call, so every check below sees the state after
    // the latest set.
    const auto current_connection = [&] {
        return get<AudioUnitConnection>(unit, kAudioUnitProperty_MakeConnection, In).value;
    };
    const auto current_callback = [&] {
        return get<AURenderCallbackStruct>(unit, kAudioUnitProperty_SetRenderCallback, In).value;
    };

    Recorder recorder;
    recorder.listen(unit, kAudioUnitProperty_MakeConnection);
    recorder.listen(unit, kAudioUnitProperty_SetRenderCallback);

    ASSERT_EQ(set(unit, kAudioUnitProperty_SetRenderCallback, In, 0, callback), noErr);
    EXPECT_EQ(current_callback().inputProc, &input_proc);
    EXPECT_EQ(current_callback().inputProcRefCon, &reference);

    // Setting a real connection clears the whole callback, procedure and reference alike, so the
    // input has a single source.
    ASSERT_EQ(set(unit, kAudioUnitProperty_MakeConnection, In, 0, connection), noErr);
    EXPECT_EQ(current_connection().sourceAudioUnit, static_cast<AudioUnit>(upstream));
    EXPECT_EQ(current_connection().sourceOutputNumber, 3u);
    EXPECT_EQ(current_connection().destInputNumber, 0u); // never stored
    EXPECT_EQ(current_callback().inputProc, nullptr);
    EXPECT_EQ(current_callback().inputProcRefCon, nullptr);

    // The connection is in place at this point, and a null callback must not disturb it.
    ASSERT_EQ(set(unit, kAudioUnitProperty_SetRenderCallback, In, 0, no_callback), noErr);
    EXPECT_EQ(current_connection().sourceAudioUnit, static_cast<AudioUnit>(upstream));
    EXPECT_EQ(current_callback().inputProcRefCon, nullptr); // a null procedure keeps nothing

    // The opposite direction: a real callback removes the connection. The null connection that
    // follows must then leave this callback alone, and its source output of 5 must not be stored.
    ASSERT_EQ(set(unit, kAudioUnitProperty_SetRenderCallback, In, 0, callback), noErr);
    EXPECT_EQ(current_connection().sourceAudioUnit, nullptr);
    ASSERT_EQ(set(unit, kAudioUnitProperty_MakeConnection, In, 0, no_connection), noErr);
    EXPECT_EQ(current_callback().inputProc, &input_proc);
    EXPECT_EQ(current_connection().sourceOutputNumber, 0u);

    const AudioUnit u = unit;
    // Five sets give five notifications, each for the property that was set. The null ones are
    // announced too, while the source that was pushed out is not: the first MakeConnection clears
    // the callback without a SetRenderCallback notice.
    EXPECT_EQ(recorder.heard, (std::vector<Heard>{{u, kAudioUnitProperty_SetRenderCallback, In, 0},
                                                  {u, kAudioUnitProperty_MakeConnection, In, 0},
                                                  {u, kAudioUnitProperty_SetRenderCallback, In, 0},
                                                  {u, kAudioUnitProperty_SetRenderCallback, In, 0},
                                                  {u, kAudioUnitProperty_MakeConnection, In, 0}}));
}

// This and the next three procedures only supply distinct non-null addresses for the host table.
// They write none of their outputs, and each must keep the signature of its slot in
// HostCallbackInfo.
OSStatus beat_and_tempo(void*, Float64*, Float64*) {
    return noErr;
}
OSStatus musical_time(void*, UInt32*, Float32*, UInt32*, Float64*) {
    return noErr;
}
OSStatus transport(void*, Boolean*, Boolean*, Float64*, Boolean*, Float64*, Float64*) {
    return noErr;
}
OSStatus transport2(void*, Boolean*, Boolean*, Boolean*, Float64*, Boolean*, Float64*, Float64*) {
    return noErr;
}

// Either the beat and tempo procedure or the first transport procedure makes a table worth
// keeping. The musical time and second transport procedures do not, alone or together.
TEST(ConfigurationRows, HostCallbacksAreKeptOnlyWithAProcedureThatIsCalled) {
    Unit unit(gloamer());
    int user = 0;
    // The status is checked inside the lambda because a table of zeros also has to be a successful
    // answer, not a failed get.
    const auto stored = [&] {
        const auto got = get<HostCallbackInfo>(unit, kAudioUnitProperty_HostCallbacks);
        EXPECT_EQ(got.status, noErr);
        return got.value;
    };
    // HostCallbackInfo is five pointers with no padding, so comparing raw bytes covers exactly its
    // five words.
    const HostCallbackInfo zeros{};
    HostCallbackInfo answered{};
    // Neither procedure the render cycle calls: no table at all, whatever the other words hold.
    for (const HostCallbackInfo& table :
         {HostCallbackInfo{&user, nullptr, &musical_time, nullptr, nullptr},
          HostCallbackInfo{&user, nullptr, nullptr, nullptr, &transport2},
          HostCallbackInfo{&user, nullptr, &musical_time, nullptr, &transport2}}) {
        ASSERT_EQ(set(unit, kAudioUnitProperty_HostCallbacks, table), noErr);
        answered = stored();
        // The user pointer must be gone too: it is non-null in every table set here, so keeping it
        // alone would break the comparison.
        EXPECT_EQ(std::memcmp(&answered, &zeros, sizeof zeros), 0);
    }
    const HostCallbackInfo unused_only{&user, nullptr, &musical_time, nullptr, nullptr};

    // Each table has just one of the two deciding procedures, so either is enough by itself. The
    // first also carries musical_time, which is kept along with it although it would not qualify
    // alone.
    for (const HostCallbackInfo& table :
         {HostCallbackInfo{&user, &beat_and_tempo, &musical_time, nullptr, nullptr},
          HostCallbackInfo{&user, nullptr, nullptr, &transport, nullptr}}) {
        ASSERT_EQ(set(unit, kAudioUnitProperty_HostCallbacks, table), noErr);
        answered = stored();
        EXPECT_EQ(std::memcmp(&answered, &table, sizeof table), 0); // all five words
    }
    // A full table is stored at this point, so this set shows that a table without a deciding
    // procedure removes the earlier one. The first loop could not show that, as nothing had been
    // stored before it.
    ASSERT_EQ(set(unit, kAudioUnitProperty_HostCallbacks, unused_only), noErr);
    answered = stored();
    EXPECT_EQ(std::memcmp(&answered, &zeros, sizeof zeros), 0);
}

// Frames and rate must be set before initialising, since both are refused afterwards, while bypass
// may be set at either time. 4096, 96000 and 1 all differ from the defaults of 1156, 44100 and 0,
// so a fall back to the defaults would be seen.
TEST(ConfigurationRows, StoredValuesSurviveUninitialiseAndReset) {
    Unit unit(gloamer());
    ASSERT_EQ(set(unit, kAudioUnitProperty_MaximumFramesPerSlice, UInt32{4096}), noErr);
    ASSERT_EQ(set(unit, kAudioUnitProperty_SampleRate, Out, 0, Float64{96000.0}), noErr);
    ASSERT_EQ(AudioUnitInitialize(unit), noErr);
    ASSERT_EQ(set(unit, kAudioUnitProperty_BypassEffect, UInt32{1}), noErr);
    // Taken while initialised and compared after both calls, so it also shows that the values read
    // the same in either state.
    const Observed before = observe(unit);
    ASSERT_EQ(AudioUnitReset(unit, G, 0), noErr);
    ASSERT_EQ(AudioUnitUninitialize(unit), noErr);
    EXPECT_TRUE(observe(unit) == before);
}

} // namespace
