// Render notifications: registration, order, the phase bits and the flags word.
#include "hosted.hpp"
#include "test_plugins.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace qelt_test;

// Every call appends its name and phase ("A<" before, "A>" after) and leaves `set` in flags.
struct Log {
    std::string calls;
    std::vector<AudioUnitRenderActionFlags> seen;
};
struct Caller {
    char name;
    Log* log;
    AudioUnitRenderActionFlags set = 0;
    void* lent = nullptr; // buffer 0's data as the callback saw it

    static OSStatus proc(void* ref, AudioUnitRenderActionFlags* flags, const AudioTimeStamp*,
                         UInt32 bus, UInt32, AudioBufferList* list) {
        auto& self = *static_cast<Caller*>(ref);
        self.log->calls += self.name;
        self.log->calls += (*flags & kAudioUnitRenderAction_PreRender) != 0 ? '<' : '>';
        if (bus != 0) self.log->calls += '?';
        self.log->seen.push_back(*flags);
        self.lent = list->mBuffers[0].mData;
        *flags |= self.set;
        return -1; // ignored
    }
};

class Notifies : public ::testing::Test {
protected:
    void SetUp() override {
        input.attach(host.unit());
        ASSERT_EQ(AudioUnitInitialize(host.unit()), noErr);
    }
    OSStatus add(Caller& caller) {
        return AudioUnitAddRenderNotify(host.unit(), &Caller::proc, &caller);
    }
    OSStatus remove(Caller& caller) {
        return AudioUnitRemoveRenderNotify(host.unit(), &Caller::proc, &caller);
    }
    OSStatus render_block(AudioUnitRenderActionFlags* flags = nullptr) {
        return render(host.unit(), buffers, 16, flags);
    }

    Hosted<Probe> host;
    Input input;
    Buffers buffers{2, 16};
    Log log;
    Caller a{'A', &log}, b{'B', &log}, c{'C', &log};
};

TEST_F(Notifies, ArrivalOrderDuplicatesAndRemoval) {
    ASSERT_EQ(add(a), noErr);
    ASSERT_EQ(add(b), noErr);
    ASSERT_EQ(add(c), noErr);
    ASSERT_EQ(add(a), noErr);
    ASSERT_EQ(render_block(), noErr);
    EXPECT_EQ(log.calls, "A<B<C<A<A>B>C>A>");

    // One removal takes every equal pair; the same function with another reference stays.
    log.calls.clear();
    EXPECT_EQ(remove(a), noErr);
    EXPECT_EQ(remove(a), noErr); // nothing left to match: still 0
    ASSERT_EQ(render_block(), noErr);
    EXPECT_EQ(log.calls, "B<C<B>C>");

    log.calls.clear();
    EXPECT_EQ(remove(b), noErr);
    ASSERT_EQ(render_block(), noErr);
    EXPECT_EQ(log.calls, "C<C>");
}

TEST_F(Notifies, EachCallSeesItsPhaseBitOnly) {
    a.set = 0x2; // a bit of the callback's own survives it
    ASSERT_EQ(add(a), noErr);
    ASSERT_EQ(add(b), noErr);
    AudioUnitRenderActionFlags flags = 0;
    ASSERT_EQ(render_block(&flags), noErr);
    ASSERT_EQ(log.seen.size(), 4u);
    EXPECT_EQ(log.seen[0], kAudioUnitRenderAction_PreRender);
    EXPECT_EQ(log.seen[1], kAudioUnitRenderAction_PreRender | 0x2u);
    EXPECT_EQ(log.seen[2], kAudioUnitRenderAction_PostRender | 0x2u);
    EXPECT_EQ(log.seen[3], kAudioUnitRenderAction_PostRender | 0x2u);
    EXPECT_EQ(flags, 0x2u);
}

TEST_F(Notifies, OutputIsSilenceIsClearedBeforeThePostPhase) {
    input.set_flags = kAudioUnitRenderAction_OutputIsSilence;
    a.set = kAudioUnitRenderAction_OutputIsSilence;
    ASSERT_EQ(add(a), noErr);
    AudioUnitRenderActionFlags flags = 0;
    ASSERT_EQ(render_block(&flags), noErr);
    ASSERT_EQ(log.seen.size(), 2u);
    EXPECT_EQ(log.seen[1], kAudioUnitRenderAction_PostRender);
}

TEST_F(Notifies, NullFlagsStillNotify) {
    ASSERT_EQ(add(a), noErr);
    AudioUnitRenderActionFlags* none = nullptr;
    ASSERT_EQ(AudioUnitRender(host.unit(), none, nullptr, 0, 16, buffers.list()), noErr);
    ASSERT_EQ(log.seen.size(), 2u);
    EXPECT_EQ(log.seen[0], kAudioUnitRenderAction_PreRender);
    EXPECT_EQ(log.calls, "A<A>");
}

TEST_F(Notifies, PreRenderSeesTheLentBuffers) {
    ASSERT_EQ(add(a), noErr);
    Buffers none(2, 16, false);
    ASSERT_EQ(render(host.unit(), none, 16), noErr);
    EXPECT_EQ(a.lent, host.instance().buffers[0].data());
}

TEST_F(Notifies, BusyListSkipsThePhase) {
    ASSERT_EQ(add(a), noErr);
    {
        HeldElsewhere busy(host.instance().notifies);
        ASSERT_EQ(render_block(), noErr);
    }
    EXPECT_EQ(log.calls, "");
    ASSERT_EQ(render_block(), noErr);
    EXPECT_EQ(log.calls, "A<A>");
}

TEST_F(Notifies, NullCallbackIsKeptButNeverCalled) {
    ASSERT_EQ(AudioUnitAddRenderNotify(host.unit(), nullptr, &a), noErr);
    ASSERT_EQ(add(b), noErr);
    ASSERT_EQ(render_block(), noErr);
    EXPECT_EQ(log.calls, "B<B>");
    EXPECT_EQ(host.instance().notifies.lock()->size(), 2u);
}

// A callback that registers or removes notifications of its own instance while the render
// call holds the list: the change is not made, and nothing waits for itself.
struct SelfEditing {
    AudioUnit unit;
    int calls = 0;
    OSStatus add_status = 1, remove_status = 1;
    static OSStatus proc(void* ref, AudioUnitRenderActionFlags*, const AudioTimeStamp*, UInt32,
                         UInt32, AudioBufferList*) {
        auto& self = *static_cast<SelfEditing*>(ref);
        ++self.calls;
        self.add_status = AudioUnitAddRenderNotify(self.unit, &SelfEditing::proc, ref);
        self.remove_status = AudioUnitRemoveRenderNotify(self.unit, &SelfEditing::proc, ref);
        return noErr;
    }
};

TEST_F(Notifies, CallbackChangingTheListDoesNotDeadlock) {
    SelfEditing editing{host.unit()};
    ASSERT_EQ(AudioUnitAddRenderNotify(host.unit(), &SelfEditing::proc, &editing), noErr);
    ASSERT_EQ(render_block(), noErr);
    EXPECT_EQ(editing.calls, 2);
    EXPECT_EQ(editing.add_status, noErr);
    EXPECT_EQ(editing.remove_status, noErr);
    EXPECT_EQ(host.instance().notifies.lock()->size(), 1u);
}

} // namespace
