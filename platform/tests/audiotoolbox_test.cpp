// The AudioToolbox stand-in as a host uses it: register a component, find it, open instances
// and call them through the dispatching AudioUnit... calls.
#include "qelt_testing/allocations.hpp"

#include <AudioToolbox/AudioToolbox.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include <gtest/gtest.h>

namespace {

constexpr OSType kSubtype = 0x74737431;      // 'tst1'
constexpr OSType kManufacturer = 0x51656C74; // 'Qelt'

// A tiny component: the record starts with the plug-in interface, as a real one does.
struct TestUnit {
    // Has to stay the first member: the factory returns the address of this field, and the
    // callbacks cast the self pointer they receive straight back to TestUnit.
    AudioComponentPlugInInterface plugin;
    AudioComponentDescription desc;
    // Filled in by test_open, so a test can compare it with the handle the host was given.
    AudioComponentInstance handle = nullptr;
};

// Shared record between the tests and the component callbacks. The callbacks write down what
// reached them, while open_status and factory_fails work the other way: a test sets them to make
// the next open or factory call fail.
struct Calls {
    int factories = 0;
    int opens = 0;
    int closes = 0;
    OSStatus open_status = noErr;
    bool factory_fails = false;
    // Every selector passed to test_lookup, in order and including the ones it does not serve.
    std::vector<int> looked_up;
    // The arguments the last operation received.
    void* self = nullptr;
    // Reused by each operation for its integer arguments in order: a parameter change stores id,
    // scope, element and offset, a render only bus and frames. Fields an operation does not write
    // keep the value of an earlier call.
    UInt32 a = 0, b = 0, c = 0, d = 0;
    Float32 value = 0;
    // The property data or the buffer list, kept only so that its address can be compared.
    const void* pointer = nullptr;
    AudioUnitRenderActionFlags* flags = nullptr;
    const AudioTimeStamp* stamp = nullptr;
};
// Global because the factory and the lookup get no pointer to test state. It outlives each test,
// so a test that reads it has to reset it first.
Calls calls;

// Counts the call and stores the handle before returning the status, so a forced failure still
// leaves a complete object for test_close to free.
OSStatus test_open(void* self, AudioComponentInstance handle) {
    ++calls.opens;
    static_cast<TestUnit*>(self)->handle = handle;
    return calls.open_status;
}

// Frees the object that the factory allocated. The component owns its memory, so a missing Close
// leaks the unit and a second one would free it twice.
OSStatus test_close(void* self) {
    ++calls.closes;
    delete static_cast<TestUnit*>(self);
    return noErr;
}

OSStatus test_initialize(void* self) {
    calls.self = self;
    return noErr;
}

// Writes a size of 8 and returns the odd status -7, so a test can tell that both the size pointer
// and the return value passed through the dispatcher untouched.
OSStatus test_get_property(void* self, AudioUnitPropertyID id, AudioUnitScope scope,
                           AudioUnitElement element, void* data, UInt32* size) {
    calls.self = self;
    calls.a = id, calls.b = scope, calls.c = element;
    calls.pointer = data;
    *size = 8;
    return -7;
}

OSStatus test_set_parameter(void* self, AudioUnitParameterID id, AudioUnitScope scope,
                            AudioUnitElement element, AudioUnitParameterValue value,
                            UInt32 offset) {
    calls.self = self;
    calls.a = id, calls.b = scope, calls.c = element, calls.d = offset;
    calls.value = value;
    return noErr;
}

OSStatus test_render(void* self, AudioUnitRenderActionFlags* flags, const AudioTimeStamp* stamp,
                     UInt32 bus, UInt32 frames, AudioBufferList* list) {
    calls.self = self;
    calls.flags = flags;
    calls.stamp = stamp;
    calls.a = bus, calls.b = frames;
    calls.pointer = list;
    return noErr;
}

OSStatus test_midi(void* self, UInt32 status, UInt32 data1, UInt32 data2, UInt32 offset) {
    calls.self = self;
    calls.a = status, calls.b = data1, calls.c = data2, calls.d = offset;
    return noErr;
}

// Serves five selectors and answers null for the rest, which is how a component says it does not
// implement an operation. The functions have different signatures, so each is cast to the generic
// method type, and the caller has to cast it back to the matching signature before calling it.
AudioComponentMethod test_lookup(SInt16 selector) {
    calls.looked_up.push_back(selector);
    switch (selector) {
    case kAudioUnitInitializeSelect:
        return reinterpret_cast<AudioComponentMethod>(test_initialize);
    case kAudioUnitGetPropertySelect:
        return reinterpret_cast<AudioComponentMethod>(test_get_property);
    case kAudioUnitSetParameterSelect:
        return reinterpret_cast<AudioComponentMethod>(test_set_parameter);
    case kAudioUnitRenderSelect:
        return reinterpret_cast<AudioComponentMethod>(test_render);
    case kMusicDeviceMIDIEventSelect:
        return reinterpret_cast<AudioComponentMethod>(test_midi);
    default:
        return nullptr;
    }
}

// Returns the interface inside a new TestUnit, with the description copied into the record so that
// a test can inspect what the registry passed. Ownership ends with test_close. A null return
// stands for a factory that could not build its object.
AudioComponentPlugInInterface* test_factory(const AudioComponentDescription* desc) {
    ++calls.factories;
    if (calls.factory_fails) return nullptr;
    auto* unit = new TestUnit{{test_open, test_close, test_lookup, nullptr}, *desc};
    return &unit->plugin;
}

// Flags and mask default to zero, which as a search puts no condition on the flags.
AudioComponentDescription description(OSType type, OSType subtype, OSType manufacturer,
                                      UInt32 flags = 0, UInt32 mask = 0) {
    return {type, subtype, manufacturer, flags, mask};
}

// One registration for the whole binary: the registry lives as long as the process.
AudioComponent test_component() {
    // A function-local static is initialised once, on first use, so any test can run first or
    // alone and all of them share the same component.
    static AudioComponent component = [] {
        const AudioComponentDescription desc =
            description(kAudioUnitType_Effect, kSubtype, kManufacturer, 0x40);
        return AudioComponentRegister(&desc, CFSTR("Qelt: Test"), 0x00010200, test_factory);
    }();
    return component;
}

// Gives each test a freshly opened instance of the test component and disposes of it afterwards.
class Dispatch : public testing::Test {
protected:
    void SetUp() override {
        // Reset before the instance is made: a forced failure left over from an earlier test would
        // otherwise make this open fail, and old lookups would spoil the tests that compare the
        // whole list.
        calls = {};
        ASSERT_EQ(AudioComponentInstanceNew(test_component(), &unit), noErr);
        ASSERT_NE(unit, nullptr);
    }
    void TearDown() override {
        // The unit is still null if SetUp stopped at a failed assertion, and then there is nothing
        // to dispose of.
        if (unit != nullptr) {
            EXPECT_EQ(AudioComponentInstanceDispose(unit), noErr);
        }
    }
    AudioUnit unit = nullptr;
};

TEST(Registry, FindsByPublishedMatchingRules) {
    AudioComponent component = test_component();
    ASSERT_NE(component, nullptr);
    struct Case {
        AudioComponentDescription want;
        bool found;
    };
    // The component is registered with flags 0x40. A mask of 0x40 compares just that bit, so
    // wanting 0x40 matches and wanting 0x00 does not; with mask 0 even the unrelated flag 0x01 is
    // ignored.
    const Case cases[] = {
        {description(kAudioUnitType_Effect, kSubtype, kManufacturer), true},
        {description(0, kSubtype, 0), true}, // zeros are wildcards
        {description(kAudioUnitType_Effect, kSubtype, 0x41424344), false},
        {description(kAudioUnitType_MusicDevice, kSubtype, 0), false},
        {description(0, kSubtype, 0, 0x40, 0x40), true}, // flags under the mask
        {description(0, kSubtype, 0, 0x00, 0x40), false},
        {description(0, kSubtype, 0, 0x01, 0x00), true}, // unmasked flags ignored
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.want.componentType << " " << c.want.componentFlags
                                        << "/" << c.want.componentFlagsMask);
        // Compares with the component itself and not merely with null, so a match on some other
        // registration would not count as found.
        EXPECT_EQ(AudioComponentFindNext(nullptr, &c.want) == component, c.found);
    }
    const AudioComponentDescription exact =
        description(kAudioUnitType_Effect, kSubtype, kManufacturer);
    EXPECT_EQ(AudioComponentFindNext(component, &exact), nullptr); // search resumes after it
    EXPECT_GE(AudioComponentCount(&exact), 1U);

    AudioComponentDescription got{};
    ASSERT_EQ(AudioComponentGetDescription(component, &got), noErr);
    EXPECT_EQ(got.componentSubType, kSubtype);
    EXPECT_EQ(got.componentFlags, 0x40U);
    UInt32 version = 0;
    ASSERT_EQ(AudioComponentGetVersion(component, &version), noErr);
    EXPECT_EQ(version, 0x00010200U);
    CFStringRef name = nullptr;
    ASSERT_EQ(AudioComponentCopyName(component, &name), noErr);
    EXPECT_TRUE(CFEqual(name, CFSTR("Qelt: Test")));
    EXPECT_EQ(CFGetRetainCount(name), 1); // the caller's reference
    CFRelease(name);
}

// A component flagged unsearchable is skipped by a search that leaves type or manufacturer open,
// but is returned once type, subtype and manufacturer are all given. The exact search does not
// have to mention the flag.
TEST(Registry, UnsearchableOnlyByExactSearch) {
    const AudioComponentDescription desc = description(
        kAudioUnitType_Effect, 0x74737432, kManufacturer, kAudioComponentFlag_Unsearchable);
    // Registrations last for the process, so this one uses its own subtype to stay out of the
    // searches made by other tests.
    AudioComponent hidden = AudioComponentRegister(&desc, CFSTR("Hidden"), 1, test_factory);
    const AudioComponentDescription wildcard = description(0, 0x74737432, 0);
    const AudioComponentDescription exact =
        description(kAudioUnitType_Effect, 0x74737432, kManufacturer);
    EXPECT_EQ(AudioComponentFindNext(nullptr, &wildcard), nullptr);
    EXPECT_EQ(AudioComponentFindNext(nullptr, &exact), hidden);
}

// Follows one instance from creation to disposal, checking that the factory, Open and Close each
// run once.
TEST(Registry, InstanceLifecycleCallsFactoryOpenClose) {
    calls = {};
    AudioComponentInstance instance = nullptr;
    ASSERT_EQ(AudioComponentInstanceNew(test_component(), &instance), noErr);
    EXPECT_EQ(calls.factories, 1);
    EXPECT_EQ(calls.opens, 1);
    EXPECT_EQ(AudioComponentInstanceGetComponent(instance), test_component());
    // The answer follows test_lookup: render has a method there and reset yields null.
    EXPECT_TRUE(AudioComponentInstanceCanDo(instance, kAudioUnitRenderSelect));
    EXPECT_FALSE(AudioComponentInstanceCanDo(instance, kAudioUnitResetSelect));

    // Initialize is used here to get hold of the plug-in's own pointer, since test_initialize
    // records the self it was called with.
    ASSERT_EQ(AudioUnitInitialize(instance), noErr);
    auto* unit = static_cast<TestUnit*>(calls.self);
    EXPECT_EQ(unit->handle, instance);                // Open got the handle the host holds
    EXPECT_EQ(unit->desc.componentSubType, kSubtype); // the factory got the registered description
    EXPECT_EQ(unit->desc.componentFlags, 0x40U);

    // The TestUnit is deleted during this call, so its fields have to be read before it.
    EXPECT_EQ(AudioComponentInstanceDispose(instance), noErr);
    EXPECT_EQ(calls.closes, 1);
    EXPECT_EQ(AudioComponentInstanceDispose(instance), badComponentInstance); // no second Close
    EXPECT_EQ(calls.closes, 1);
}

// Covers the ways creation can fail: Open reports an error, the factory returns null, or an
// argument is null.
TEST(Registry, FailedOpenClosesAndReportsItsStatus) {
    calls = {};
    calls.open_status = -1234;
    // Starts as a non-null pointer so that the null check below proves the failed call cleared it.
    // The address itself has no meaning.
    AudioComponentInstance instance = reinterpret_cast<AudioComponentInstance>(&calls);
    EXPECT_EQ(AudioComponentInstanceNew(test_component(), &instance), -1234);
    EXPECT_EQ(instance, nullptr);
    EXPECT_EQ(calls.opens, 1);
    // The factory had already allocated the object when Open failed, so Close must still run to
    // free it.
    EXPECT_EQ(calls.closes, 1);

    calls = {};
    calls.factory_fails = true;
    EXPECT_NE(AudioComponentInstanceNew(test_component(), &instance), noErr);
    EXPECT_EQ(instance, nullptr);
    // With no object from the factory there is nothing to open.
    EXPECT_EQ(calls.opens, 0);

    EXPECT_EQ(AudioComponentInstanceNew(nullptr, &instance), kAudio_ParamError);
    EXPECT_EQ(AudioComponentInstanceNew(test_component(), nullptr), kAudio_ParamError);
}

TEST_F(Dispatch, ArgumentsReachTheOperationWithThePluginFirst) {
    ASSERT_EQ(AudioUnitInitialize(unit), noErr);
    // Initialize supplies the pointer that the property call below is expected to receive as its
    // first argument.
    void* self = calls.self;
    ASSERT_NE(self, nullptr);

    Float64 data = 0;
    UInt32 size = 0;
    // Property, scope and element have different values, so arguments passed in the wrong order
    // would show up.
    EXPECT_EQ(AudioUnitGetProperty(unit, kAudioUnitProperty_SampleRate, kAudioUnitScope_Output, 3,
                                   &data, &size),
              -7); // the operation's status comes back unchanged
    EXPECT_EQ(calls.self, self);
    EXPECT_EQ(calls.a, kAudioUnitProperty_SampleRate);
    EXPECT_EQ(calls.b, kAudioUnitScope_Output);
    EXPECT_EQ(calls.c, 3U);
    EXPECT_EQ(calls.pointer, &data);
    // The size started at 0, so 8 shows that the operation wrote through the caller's own pointer.
    EXPECT_EQ(size, 8U);

    // The value 2500.5 is exact in a Float32, so it can be compared for equality after the trip.
    EXPECT_EQ(AudioUnitSetParameter(unit, 384, kAudioUnitScope_Global, 0, 2500.5f, 17), noErr);
    EXPECT_EQ(calls.a, 384U);
    EXPECT_EQ(calls.value, 2500.5f);
    EXPECT_EQ(calls.d, 17U);

    EXPECT_EQ(MusicDeviceMIDIEvent(unit, 0x90, 60, 100, 5), noErr);
    EXPECT_EQ(calls.a, 0x90U);
    EXPECT_EQ(calls.b, 60U);
    EXPECT_EQ(calls.c, 100U);
    EXPECT_EQ(calls.d, 5U);
    EXPECT_EQ(calls.looked_up.back(), kMusicDeviceMIDIEventSelect);
}

// Rendering runs on the audio thread, where a heap allocation can stall the sound, so the dispatch
// path has to work without one.
TEST_F(Dispatch, RenderPassesThroughWithoutAllocating) {
    AudioBufferList list{};
    AudioTimeStamp stamp{};
    AudioUnitRenderActionFlags flags = 0;
    // Resetting calls in SetUp left the vector empty. 256 slots cover the 100 renders below even
    // at two lookups each, so push_back does not grow it while allocations are counted.
    calls.looked_up.reserve(256); // the test component's own record keeping must not count
    qelt_testing::allocations::start();
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(AudioUnitRender(unit, &flags, &stamp, 0, 512, &list), noErr);
    // Counting stops before the remaining checks, so that only the renders are measured.
    EXPECT_EQ(qelt_testing::allocations::stop().allocations, 0u);
    EXPECT_EQ(calls.flags, &flags);
    EXPECT_EQ(calls.stamp, &stamp);
    EXPECT_EQ(calls.a, 0U);
    EXPECT_EQ(calls.b, 512U);
    EXPECT_EQ(calls.pointer, &list);
}

// Calls operations that test_lookup answers with null. None of them reaches a method, so null and
// zero arguments are enough.
TEST_F(Dispatch, UnservedSelectorsAnswerBadComponentSelector) {
    AudioUnitParameterEvent event{};
    const UInt8 sysex[] = {0xF0, 0xF7};
    EXPECT_EQ(AudioUnitUninitialize(unit), badComponentSelector);
    EXPECT_EQ(AudioUnitReset(unit, kAudioUnitScope_Global, 0), badComponentSelector);
    EXPECT_EQ(AudioUnitScheduleParameters(unit, &event, 1), badComponentSelector);
    EXPECT_EQ(AudioUnitSetProperty(unit, 0, 0, 0, nullptr, 0), badComponentSelector);
    EXPECT_EQ(AudioUnitGetPropertyInfo(unit, 0, 0, 0, nullptr, nullptr), badComponentSelector);
    EXPECT_EQ(AudioUnitAddRenderNotify(unit, nullptr, nullptr), badComponentSelector);
    EXPECT_EQ(AudioUnitRemovePropertyListener(unit, 0, nullptr), badComponentSelector);
    EXPECT_EQ(MusicDeviceSysEx(unit, sysex, 2), badComponentSelector);
    // The whole list is compared, which shows one lookup per call with the right selector, and
    // also that opening the instance in SetUp looked nothing up.
    EXPECT_EQ(calls.looked_up,
              (std::vector<int>{kAudioUnitUninitializeSelect, kAudioUnitResetSelect,
                                kAudioUnitScheduleParametersSelect, kAudioUnitSetPropertySelect,
                                kAudioUnitGetPropertyInfoSelect, kAudioUnitAddRenderNotifySelect,
                                kAudioUnitRemovePropertyListenerSelect, kMusicDeviceSysExSelect}));
}

// A component whose interface hands out no Lookup at all serves no selector; no call may
// jump through the null pointer.
AudioComponentPlugInInterface* no_lookup_factory(const AudioComponentDescription* desc) {
    // Only Lookup is null. Open and Close are fields of the interface itself, so the instance can
    // still be created and disposed of.
    auto* unit = new TestUnit{{test_open, test_close, nullptr, nullptr}, *desc};
    return &unit->plugin;
}

TEST(NullLookup, EveryCallAnswersBadComponentSelector) {
    const AudioComponentDescription desc =
        description(kAudioUnitType_Effect, 0x74737433, kManufacturer); // 'tst3'
    const AudioComponent component =
        AudioComponentRegister(&desc, CFSTR("Qelt: No lookup"), 1, no_lookup_factory);
    calls = {};
    AudioUnit unit = nullptr;
    ASSERT_EQ(AudioComponentInstanceNew(component, &unit), noErr);
    EXPECT_FALSE(AudioComponentInstanceCanDo(unit, kAudioUnitRenderSelect));

    AudioUnitParameterValue value = 0;
    UInt32 size = 0;
    AudioBufferList list{};
    AudioUnitRenderActionFlags flags = 0;
    // Elements of a braced list are evaluated left to right, so the index printed on a failure is
    // the position of the call in this list.
    const std::vector<OSStatus> statuses = {
        AudioUnitInitialize(unit),
        AudioUnitGetProperty(unit, 0, 0, 0, nullptr, &size),
        AudioUnitGetParameter(unit, 0, 0, 0, &value),
        AudioUnitSetParameter(unit, 0, 0, 0, 0, 0),
        AudioUnitRender(unit, &flags, nullptr, 0, 0, &list),
        MusicDeviceMIDIEvent(unit, 0x90, 0, 0, 0),
    };
    for (std::size_t i = 0; i < statuses.size(); ++i)
        EXPECT_EQ(statuses[i], badComponentSelector) << "call " << i;
    EXPECT_EQ(AudioComponentInstanceDispose(unit), noErr);
    // One Open and one Close show that the missing Lookup did not disturb the life cycle.
    EXPECT_EQ(calls.opens, 1);
    EXPECT_EQ(calls.closes, 1);
}

// A null unit has to be refused before anything is read through it, and with a different status
// from a unit that lacks the operation. No instance is needed, so the fixture is not used.
TEST(NullUnit, EveryCallAnswersBadComponentInstance) {
    AudioUnitParameterValue value = 0;
    UInt32 size = 0;
    AudioBufferList list{};
    const std::vector<OSStatus> statuses = {
        AudioUnitInitialize(nullptr),
        AudioUnitUninitialize(nullptr),
        AudioUnitGetPropertyInfo(nullptr, 0, 0, 0, nullptr, nullptr),
        AudioUnitGetProperty(nullptr, 0, 0, 0, nullptr, &size),
        AudioUnitSetProperty(nullptr, 0, 0, 0, nullptr, 0),
        AudioUnitGetParameter(nullptr, 0, 0, 0, &value),
        AudioUnitSetParameter(nullptr, 0, 0, 0, 0, 0),
        AudioUnitReset(nullptr, 0, 0),
        AudioUnitAddPropertyListener(nullptr, 0, nullptr, nullptr),
        AudioUnitRemovePropertyListener(nullptr, 0, nullptr),
        AudioUnitRemovePropertyListenerWithUserData(nullptr, 0, nullptr, nullptr),
        AudioUnitRender(nullptr, nullptr, nullptr, 0, 0, &list),
        AudioUnitAddRenderNotify(nullptr, nullptr, nullptr),
        AudioUnitRemoveRenderNotify(nullptr, nullptr, nullptr),
        AudioUnitScheduleParameters(nullptr, nullptr, 0),
        MusicDeviceMIDIEvent(nullptr, 0x90, 0, 0, 0),
        MusicDeviceSysEx(nullptr, nullptr, 0),
        AudioComponentInstanceDispose(nullptr),
    };
    for (std::size_t i = 0; i < statuses.size(); ++i)
        EXPECT_EQ(statuses[i], badComponentInstance) << "call " << i;
}

} // namespace
