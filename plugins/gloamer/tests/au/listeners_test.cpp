// Property listeners through the published calls: registration and removal, which calls a
// set makes and in which order, and listeners that call back into the instance.
#include "gloamer_module.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace qelt_testing;

// This one set on the output scope gives two notifications, input scope first and then output. The
// expected counts and logs below are built on that.
void set_output_format(AudioUnit unit) {
    ASSERT_EQ(set(unit, kAudioUnitProperty_StreamFormat, Out, 0, float_format(2, 44100.0)), noErr);
}

TEST(Listeners, ARegistrationTwiceIsCalledTwicePerNotification) {
    Unit unit(gloamer());
    Recorder a;
    a.listen(unit, kAudioUnitProperty_StreamFormat);
    a.listen(unit, kAudioUnitProperty_StreamFormat);
    set_output_format(unit);
    // The order shows that each notification goes through all registrations before the next one
    // starts. Finishing one registration at a time would give in, out, in, out instead.
    const Heard in{unit, kAudioUnitProperty_StreamFormat, In, 0};
    const Heard out{unit, kAudioUnitProperty_StreamFormat, Out, 0};
    EXPECT_EQ(a.heard, (std::vector<Heard>{in, in, out, out}));
}

// Both recorders listen to the stream format, and the id is the property named in the removal. The
// expected counts follow from the two notifications of one set: 2 means still registered, 0 means
// removed.
struct RemovalCase {
    const char* what;
    bool with_user_data;
    AudioUnitPropertyID id;
    std::size_t calls_to_a, calls_to_b;
};

TEST(Listeners, RemovalTakesEveryMatchingRegistration) {
    const RemovalCase cases[] = {
        {"by procedure: every user data", false, kAudioUnitProperty_StreamFormat, 0, 0},
        {"by procedure and user data: only that one", true, kAudioUnitProperty_StreamFormat, 0, 2},
        {"another property: nothing", false, kAudioUnitProperty_SampleRate, 2, 2},
        {"another property with user data: nothing", true, kAudioUnitProperty_SampleRate, 2, 2},
    };
    for (const RemovalCase& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh unit and fresh recorders for each case, so no registration or call carries over.
        Unit unit(gloamer());
        Recorder a, b;
        a.listen(unit, kAudioUnitProperty_StreamFormat);
        b.listen(unit, kAudioUnitProperty_StreamFormat);
        // Where user data is given it is that of a, so b keeps its two calls in the second case. A
        // removal that matches nothing still answers noErr.
        const OSStatus removed =
            c.with_user_data
                ? AudioUnitRemovePropertyListenerWithUserData(unit, c.id, &Recorder::proc, &a)
                : AudioUnitRemovePropertyListener(unit, c.id, &Recorder::proc);
        EXPECT_EQ(removed, noErr);
        set_output_format(unit);
        EXPECT_EQ(a.heard.size(), c.calls_to_a);
        EXPECT_EQ(b.heard.size(), c.calls_to_b);
    }
}

TEST(Listeners, OnlyTheChangedPropertysListenersAreCalledInNotificationOrder) {
    Unit unit(gloamer());
    std::vector<Heard> all;
    // All three registrations write to one vector, so the order across different properties can be
    // seen, which separate recorders would not show.
    struct Tagged {
        std::vector<Heard>* all;
        static void proc(void* self, AudioUnit u, AudioUnitPropertyID id, AudioUnitScope scope,
                         AudioUnitElement element) {
            static_cast<Tagged*>(self)->all->push_back({u, id, scope, element});
        }
    } tagged{&all};
    // The parameter list is registered only to show that it stays silent, as it has no entry in
    // the expected calls.
    for (const AudioUnitPropertyID id :
         {kAudioUnitProperty_ParameterList, kAudioUnitProperty_StreamFormat,
          kAudioUnitProperty_SampleRate})
        ASSERT_EQ(AudioUnitAddPropertyListener(unit, id, &Tagged::proc, &tagged), noErr);
    // Setting the rate on the input alone is reported for both scopes, and then for the stream
    // format on both, as that carries the rate too: four calls from one set.
    ASSERT_EQ(set(unit, kAudioUnitProperty_SampleRate, In, 0, Float64{48000.0}), noErr);
    const AudioUnit u = unit;
    EXPECT_EQ(all, (std::vector<Heard>{{u, kAudioUnitProperty_SampleRate, In, 0},
                                       {u, kAudioUnitProperty_SampleRate, Out, 0},
                                       {u, kAudioUnitProperty_StreamFormat, In, 0},
                                       {u, kAudioUnitProperty_StreamFormat, Out, 0}}));
}

TEST(Listeners, AListenerSeesTheHandleGivenToOpenAndTheAddressOfTheSet) {
    Unit unit(gloamer());
    Recorder recorder;
    recorder.listen(unit, kAudioUnitProperty_BypassEffect);
    recorder.listen(unit, 9999); // outside the table: accepted and never called
    ASSERT_EQ(set(unit, kAudioUnitProperty_BypassEffect, UInt32{1}), noErr);
    EXPECT_EQ(recorder.heard, (std::vector<Heard>{{unit, kAudioUnitProperty_BypassEffect, G, 0}}));
    EXPECT_EQ(AudioUnitAddPropertyListener(unit, kAudioUnitProperty_BypassEffect, nullptr, nullptr),
              noErr); // a null procedure is never called
    // This set runs with the null procedure registered, and the count of 2 shows that the real
    // listener is still reached.
    ASSERT_EQ(set(unit, kAudioUnitProperty_BypassEffect, UInt32{0}), noErr);
    EXPECT_EQ(recorder.heard.size(), 2u);
}

TEST(Listeners, ARefusedSetCallsNoListener) {
    Unit unit(gloamer());
    Recorder recorder;
    recorder.listen_to_all(unit);
    // Refused for its value: the size is right, but a rate of zero is not accepted.
    EXPECT_EQ(set(unit, kAudioUnitProperty_SampleRate, Out, 0, Float64{0.0}),
              kAudioUnitErr_InvalidPropertyValue);
    // Refused for its size: the property is a 4-byte UInt32 and this passes an 8-byte double.
    EXPECT_EQ(set(unit, kAudioUnitProperty_BypassEffect, Float64{1.0}),
              kAudioUnitErr_InvalidPropertyValue);
    EXPECT_TRUE(recorder.heard.empty());
}

// Listeners run from a snapshot with no lock held, on the setting thread: they may change
// registrations and set properties, and those take effect from the next pass.
struct Reentrant {
    AudioUnit unit = nullptr;
    std::vector<std::string> log;

    static void removes_itself(void* self, AudioUnit u, AudioUnitPropertyID id,
                               AudioUnitScope scope, AudioUnitElement) {
        auto& r = *static_cast<Reentrant*>(self);
        r.log.push_back("removes itself, scope " + std::to_string(scope));
        AudioUnitRemovePropertyListenerWithUserData(u, id, &removes_itself, self);
    }
    // It swaps itself for the other procedure while the pass is running. Removing itself keeps the
    // next notification from adding a second copy.
    static void adds_another(void* self, AudioUnit u, AudioUnitPropertyID id, AudioUnitScope,
                             AudioUnitElement) {
        auto& r = *static_cast<Reentrant*>(self);
        r.log.push_back("adds another");
        AudioUnitRemovePropertyListenerWithUserData(u, id, &adds_another, self);
        AudioUnitAddPropertyListener(u, id, &added, self);
    }
    static void added(void* self, AudioUnit, AudioUnitPropertyID, AudioUnitScope,
                      AudioUnitElement) {
        static_cast<Reentrant*>(self)->log.push_back("added");
    }
    // The first entry is logged before the set and the last after the read, so whatever the nested
    // set calls has to appear between the two.
    static void sets_bypass(void* self, AudioUnit u, AudioUnitPropertyID, AudioUnitScope scope,
                            AudioUnitElement) {
        auto& r = *static_cast<Reentrant*>(self);
        r.log.push_back("sets bypass, scope " + std::to_string(scope));
        UInt32 on = 1;
        UInt32 size = sizeof on;
        // The set and the read both happen inside a running notification, so they would hang or
        // fail if the instance still held a lock that is not recursive.
        AudioUnitSetProperty(u, kAudioUnitProperty_BypassEffect, G, 0, &on, sizeof on);
        AudioUnitGetProperty(u, kAudioUnitProperty_BypassEffect, G, 0, &on, &size);
        r.log.push_back("reads bypass " + std::to_string(on));
    }
    static void hears_bypass(void* self, AudioUnit, AudioUnitPropertyID, AudioUnitScope,
                             AudioUnitElement) {
        static_cast<Reentrant*>(self)->log.push_back("hears bypass");
    }
    // Registered behind sets_bypass, it shows that the outer pass carries on with its remaining
    // listeners once the nested set is finished.
    static void after(void* self, AudioUnit, AudioUnitPropertyID, AudioUnitScope scope,
                      AudioUnitElement) {
        static_cast<Reentrant*>(self)->log.push_back("after, scope " + std::to_string(scope));
    }
};

TEST(Listeners, AListenerThatRemovesItselfIsNotCalledForTheNextNotification) {
    Unit unit(gloamer());
    Reentrant r;
    AudioUnitAddPropertyListener(unit, kAudioUnitProperty_SampleRate, &Reentrant::removes_itself,
                                 &r);
    // The set gives notifications for the input and then the output scope. Only scope 1 is logged,
    // so the list of listeners is taken afresh for each notification and not once for the whole
    // set.
    ASSERT_EQ(set(unit, kAudioUnitProperty_SampleRate, Out, 0, Float64{48000.0}), noErr);
    EXPECT_EQ(r.log, (std::vector<std::string>{"removes itself, scope 1"}));
}

TEST(Listeners, ARegistrationMadeDuringAPassCountsFromTheNextPass) {
    Unit unit(gloamer());
    Reentrant r;
    AudioUnitAddPropertyListener(unit, kAudioUnitProperty_StreamFormat, &Reentrant::adds_another,
                                 &r);
    set_output_format(unit);
    // The new procedure is missing from the input pass in which it was added and is called in the
    // output pass of the same set.
    EXPECT_EQ(r.log, (std::vector<std::string>{"adds another", "added"}));
}

TEST(Listeners, ANestedSetNotifiesInsideTheCurrentPass) {
    Unit unit(gloamer());
    Reentrant r;
    AudioUnitAddPropertyListener(unit, kAudioUnitProperty_StreamFormat, &Reentrant::sets_bypass,
                                 &r);
    AudioUnitAddPropertyListener(unit, kAudioUnitProperty_StreamFormat, &Reentrant::after, &r);
    AudioUnitAddPropertyListener(unit, kAudioUnitProperty_BypassEffect, &Reentrant::hears_bypass,
                                 &r);
    // Bypass is already 1 when the output pass sets it again, yet it is heard a second time:
    // setting an equal value still notifies.
    set_output_format(unit);
    EXPECT_EQ(r.log,
              (std::vector<std::string>{"sets bypass, scope 1", "hears bypass", "reads bypass 1",
                                        "after, scope 1", "sets bypass, scope 2", "hears bypass",
                                        "reads bypass 1", "after, scope 2"}));
}

TEST(Listeners, ClosingAnInstanceCallsNoListener) {
    // Declared outside the inner block so that it outlives the unit. A call made while closing
    // would then still have a valid recorder to land in.
    Recorder recorder;
    {
        Unit unit(gloamer());
        recorder.listen_to_all(unit);
    }
    EXPECT_TRUE(recorder.heard.empty());
}

} // namespace
