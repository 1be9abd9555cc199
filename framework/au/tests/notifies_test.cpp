// Render notifications: registration, order, the phase bits and the flags word.
#include "hosted.hpp"
#include "qelt_testing/test_plugins.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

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

// A host thread in the middle of changing the list holds its lock: the render call does not
// wait for it and brings the notifications as last registered.
TEST_F(Notifies, ListBeingChangedElsewhereIsBroughtAsLastSet) {
    ASSERT_EQ(add(a), noErr);
    {
        HeldElsewhere busy(host.instance().notifies);
        ASSERT_EQ(render_block(), noErr);
    }
    EXPECT_EQ(log.calls, "A<A>");
}

TEST_F(Notifies, NullCallbackIsKeptButNeverCalled) {
    ASSERT_EQ(AudioUnitAddRenderNotify(host.unit(), nullptr, &a), noErr);
    ASSERT_EQ(add(b), noErr);
    ASSERT_EQ(render_block(), noErr);
    EXPECT_EQ(log.calls, "B<B>");
    EXPECT_EQ(host.instance().notifies.lock()->size(), 2u);
}

// The host's input callback runs on the render thread between the two phases: a removal it
// makes takes effect for the post-render phase, and it does not wait for its own render call.
TEST_F(Notifies, RemovalFromTheInputCallbackTakesEffectAtOnce) {
    struct Remover {
        AudioUnit unit;
        Caller* removed;
        OSStatus status = 1;
        static OSStatus proc(void* ref, AudioUnitRenderActionFlags*, const AudioTimeStamp*, UInt32,
                             UInt32, AudioBufferList*) {
            auto& self = *static_cast<Remover*>(ref);
            self.status = AudioUnitRemoveRenderNotify(self.unit, &Caller::proc, self.removed);
            return noErr;
        }
    };
    Remover remover{host.unit(), &a};
    qelt_testing::attach_input(host.unit(), &Remover::proc, &remover);
    ASSERT_EQ(add(a), noErr);
    ASSERT_EQ(add(b), noErr);
    ASSERT_EQ(render_block(), noErr);
    EXPECT_EQ(remover.status, noErr);
    EXPECT_EQ(log.calls, "A<B<B>");
}

// A notification that edits its own instance's list from inside its call, as a host does for
// a one-shot: removes itself, or adds another (once), in the phase given.
struct Editor {
    AudioUnit unit;
    Log* log;
    AudioUnitRenderActionFlags phase;
    bool remove_self = false;
    Caller* add = nullptr;
    OSStatus status = 1;

    static OSStatus proc(void* ref, AudioUnitRenderActionFlags* flags, const AudioTimeStamp*,
                         UInt32, UInt32, AudioBufferList*) {
        auto& self = *static_cast<Editor*>(ref);
        const bool pre = (*flags & kAudioUnitRenderAction_PreRender) != 0;
        self.log->calls += pre ? "E<" : "E>";
        if ((*flags & self.phase) == 0) return noErr;
        if (self.remove_self) self.status = AudioUnitRemoveRenderNotify(self.unit, &proc, ref);
        if (self.add != nullptr) {
            self.status = AudioUnitAddRenderNotify(self.unit, &Caller::proc, self.add);
            self.add = nullptr;
        }
        return noErr;
    }
};

// The edit takes effect once the phase's callbacks have returned: the rest of the phase runs
// as registered, the next phase runs the edited list.
TEST_F(Notifies, EditFromInsideANotificationTakesEffectAfterItsPhase) {
    struct Case {
        const char* what;
        AudioUnitRenderActionFlags phase;
        bool remove_self;
        bool add_c;
        const char* first;
        const char* second;
    };
    const Case cases[] = {
        {"removed in pre", kAudioUnitRenderAction_PreRender, true, false, "E<B<B>", "B<B>"},
        {"removed in post", kAudioUnitRenderAction_PostRender, true, false, "E<B<E>B>", "B<B>"},
        {"added in pre", kAudioUnitRenderAction_PreRender, false, true, "E<B<E>B>C>",
         "E<B<C<E>B>C>"},
        {"added in post", kAudioUnitRenderAction_PostRender, false, true, "E<B<E>B>",
         "E<B<C<E>B>C>"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        Hosted<Probe> fresh;
        input.attach(fresh.unit());
        ASSERT_EQ(AudioUnitInitialize(fresh.unit()), noErr);
        Editor editor{fresh.unit(), &log, k.phase, k.remove_self, k.add_c ? &c : nullptr};
        ASSERT_EQ(AudioUnitAddRenderNotify(fresh.unit(), &Editor::proc, &editor), noErr);
        ASSERT_EQ(AudioUnitAddRenderNotify(fresh.unit(), &Caller::proc, &b), noErr);

        log.calls.clear();
        ASSERT_EQ(render(fresh.unit(), buffers, 16), noErr);
        EXPECT_EQ(log.calls, k.first);
        EXPECT_EQ(editor.status, noErr);
        log.calls.clear();
        ASSERT_EQ(render(fresh.unit(), buffers, 16), noErr);
        EXPECT_EQ(log.calls, k.second);
        EXPECT_EQ(fresh.instance().notifies.lock()->size(), k.remove_self ? 1u : 3u);
    }
}

// The render thread never waits for the list's lock, not even to apply an edit: while a host
// thread holds it, the edit holds for the render call's own phases and reaches the registered
// list once the lock is free, so that a later registration does not bring the removed back.
TEST_F(Notifies, EditFromInsideANotificationWaitsForNoLock) {
    Editor editor{host.unit(), &log, kAudioUnitRenderAction_PreRender, true};
    ASSERT_EQ(AudioUnitAddRenderNotify(host.unit(), &Editor::proc, &editor), noErr);
    ASSERT_EQ(add(b), noErr);
    {
        HeldElsewhere busy(host.instance().notifies);
        ASSERT_EQ(render_block(), noErr);
        ASSERT_EQ(render_block(), noErr);
    }
    EXPECT_EQ(log.calls, "E<B<B>B<B>");
    ASSERT_EQ(render_block(), noErr);
    ASSERT_EQ(add(c), noErr);
    log.calls.clear();
    ASSERT_EQ(render_block(), noErr);
    EXPECT_EQ(log.calls, "B<C<B>C>");
    EXPECT_EQ(host.instance().notifies.lock()->size(), 2u);
}

// The input pull runs between the phases: a host thread that removes a notification while it
// holds a lock the pull is waiting for (its graph's, say) must not wait for the render call.
TEST_F(Notifies, RemovalDuringThePullWaitsForNoPhase) {
    // The host's graph lock, as a flag the pull waits on for at most two seconds.
    struct Pull {
        std::atomic<bool> graph_held{true};
        std::atomic<bool> in_pull{false};
        std::atomic<bool> timed_out{false};
        static OSStatus proc(void* ref, AudioUnitRenderActionFlags*, const AudioTimeStamp*, UInt32,
                             UInt32, AudioBufferList*) {
            auto& self = *static_cast<Pull*>(ref);
            self.in_pull = true;
            const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(2);
            // Yielding, so that the host thread runs even where threads take turns (valgrind).
            for (; self.graph_held; std::this_thread::yield())
                if (std::chrono::steady_clock::now() > give_up) {
                    self.timed_out = true;
                    return noErr;
                }
            return noErr;
        }
    };
    Pull pull;
    qelt_testing::attach_input(host.unit(), &Pull::proc, &pull);
    ASSERT_EQ(add(a), noErr);
    std::thread render_thread([&] { (void)render_block(); });
    while (!pull.in_pull)
        std::this_thread::yield();
    EXPECT_EQ(remove(a), noErr);
    pull.graph_held = false;
    render_thread.join();
    EXPECT_FALSE(pull.timed_out.load()) << "the removal waited for the pull";
    EXPECT_EQ(log.calls, "A<");
}

// Edits take effect in the order they were made: a host thread's edit of the same pair made
// after one kept from inside a notification (while a host thread held the list, so it had not
// reached the registered list) wins. A registration the host removed is never called again,
// as the host may free its reference; one it added again stays.
TEST_F(Notifies, HostEditAfterAKeptEditWins) {
    struct Case {
        const char* what;
        bool remove_self; // the notification removes itself, then the host adds it again
        const char* after;
    };
    const Case cases[] = {
        {"added inside, then removed by the host", false, "E<E>"},
        {"removed inside, then added by the host", true, "E<E>"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        Hosted<Probe> fresh;
        input.attach(fresh.unit());
        ASSERT_EQ(AudioUnitInitialize(fresh.unit()), noErr);
        Editor editor{fresh.unit(), &log, kAudioUnitRenderAction_PreRender, k.remove_self,
                      k.remove_self ? nullptr : &c};
        ASSERT_EQ(AudioUnitAddRenderNotify(fresh.unit(), &Editor::proc, &editor), noErr);
        {
            HeldElsewhere busy(fresh.instance().notifies);
            ASSERT_EQ(render(fresh.unit(), buffers, 16), noErr);
        }
        if (k.remove_self) {
            editor.remove_self = false;
            ASSERT_EQ(AudioUnitAddRenderNotify(fresh.unit(), &Editor::proc, &editor), noErr);
        } else {
            ASSERT_EQ(AudioUnitRemoveRenderNotify(fresh.unit(), &Caller::proc, &c), noErr);
        }
        for (int call = 0; call < 2; ++call) {
            log.calls.clear();
            ASSERT_EQ(render(fresh.unit(), buffers, 16), noErr);
            EXPECT_EQ(log.calls, k.after) << "call " << call;
        }
        EXPECT_EQ(fresh.instance().notifies.lock()->size(), 1u);
    }
}

// A host thread's edit made while a phase runs, between two edits from inside it: the copy the
// host publishes has the first and lacks the second, and the render call adds only the second
// to it before the next phase.
TEST_F(Notifies, CopyPublishedBetweenKeptEditsLacksOnlyTheLater) {
    struct Splitter {
        AudioUnit unit;
        Log* log;
        Caller* before;
        Caller* host_adds;
        Caller* after;
        bool done = false;

        static OSStatus proc(void* ref, AudioUnitRenderActionFlags* flags, const AudioTimeStamp*,
                             UInt32, UInt32, AudioBufferList*) {
            auto& self = *static_cast<Splitter*>(ref);
            self.log->calls += (*flags & kAudioUnitRenderAction_PreRender) != 0 ? "X<" : "X>";
            if (self.done) return noErr;
            self.done = true;
            (void)AudioUnitAddRenderNotify(self.unit, &Caller::proc, self.before);
            std::thread host(
                [&] { (void)AudioUnitAddRenderNotify(self.unit, &Caller::proc, self.host_adds); });
            host.join();
            (void)AudioUnitAddRenderNotify(self.unit, &Caller::proc, self.after);
            return noErr;
        }
    };
    Caller d{'D', &log};
    Splitter splitter{host.unit(), &log, &c, &b, &d};
    ASSERT_EQ(AudioUnitAddRenderNotify(host.unit(), &Splitter::proc, &splitter), noErr);
    ASSERT_EQ(render_block(), noErr);
    EXPECT_EQ(log.calls, "X<X>C>B>D>");
    log.calls.clear();
    ASSERT_EQ(render_block(), noErr);
    EXPECT_EQ(log.calls, "X<C<B<D<X>C>B>D>");
    EXPECT_EQ(host.instance().notifies.lock()->size(), 4u);
}

// A notification that, inside its one call, adds more registrations than the room kept for
// such edits and then removes itself. The adds past the room are refused with a status rather
// than taken by allocating on the render thread; every add answered 0 is registered; and the
// removal takes effect, so once host threads have removed the others nothing of it is called
// again (a host may free what it refers to). At and past the ring's size, and with the
// registered list held by a host thread while it happens.
struct Flood {
    AudioUnit unit;
    int adds;
    Caller* added;
    int calls = 0;
    int accepted = 0;
    int refused = 0;
    OSStatus other = noErr;
    OSStatus removal = 1;

    static OSStatus proc(void* ref, AudioUnitRenderActionFlags*, const AudioTimeStamp*, UInt32,
                         UInt32, AudioBufferList*) {
        auto& self = *static_cast<Flood*>(ref);
        if (++self.calls > 1) return noErr;
        for (int i = 0; i < self.adds; ++i) {
            const OSStatus status = AudioUnitAddRenderNotify(self.unit, &Caller::proc, self.added);
            if (status == noErr)
                ++self.accepted;
            else if (status == kAudio_MemFullError)
                ++self.refused;
            else
                self.other = status;
        }
        self.removal = AudioUnitRemoveRenderNotify(self.unit, &proc, ref);
        return noErr;
    }
};

std::size_t count_of(const std::string& calls, const char* call) {
    std::size_t n = 0;
    for (std::size_t at = calls.find(call); at != std::string::npos; at = calls.find(call, at + 1))
        ++n;
    return n;
}

TEST_F(Notifies, RemovalAfterAddsPastTheRoomAlwaysTakesEffect) {
    const std::size_t ring = qelt_au::kNotifyEditLimit;
    const std::size_t room = ring - qelt_au::kNotifyRemovalRoom;
    struct Case {
        int adds;
        bool held;
    };
    const Case cases[] = {{static_cast<int>(room), false},
                          {static_cast<int>(ring), false},
                          {static_cast<int>(ring) + 1, false},
                          {static_cast<int>(ring) + 44, true}};
    for (const auto& k : cases) {
        SCOPED_TRACE(testing::Message() << k.adds << " adds, held " << k.held);
        Hosted<Probe> fresh;
        input.attach(fresh.unit());
        ASSERT_EQ(AudioUnitInitialize(fresh.unit()), noErr);
        Log added_log;
        Caller added{'C', &added_log};
        Flood flood{fresh.unit(), k.adds, &added};
        ASSERT_EQ(AudioUnitAddRenderNotify(fresh.unit(), &Flood::proc, &flood), noErr);
        if (k.held) {
            HeldElsewhere busy(fresh.instance().notifies);
            ASSERT_EQ(render(fresh.unit(), buffers, 16), noErr);
        } else {
            ASSERT_EQ(render(fresh.unit(), buffers, 16), noErr);
        }
        EXPECT_EQ(flood.removal, noErr);
        EXPECT_EQ(flood.other, noErr);
        EXPECT_EQ(flood.accepted + flood.refused, k.adds);
        EXPECT_EQ(flood.accepted, std::min(k.adds, static_cast<int>(room)));
        ASSERT_EQ(render(fresh.unit(), buffers, 16), noErr);
        EXPECT_EQ(flood.calls, 1) << "the removed notification was called again";

        // A host thread's edit brings every waiting add: each one answered 0 is called.
        ASSERT_EQ(AudioUnitAddRenderNotify(fresh.unit(), &Caller::proc, &b), noErr);
        added_log.calls.clear();
        ASSERT_EQ(render(fresh.unit(), buffers, 16), noErr);
        EXPECT_EQ(count_of(added_log.calls, "C<"), static_cast<std::size_t>(flood.accepted));

        ASSERT_EQ(AudioUnitRemoveRenderNotify(fresh.unit(), &Caller::proc, &added), noErr);
        ASSERT_EQ(AudioUnitRemoveRenderNotify(fresh.unit(), &Caller::proc, &b), noErr);
        added_log.calls.clear();
        for (int call = 0; call < 3; ++call)
            ASSERT_EQ(render(fresh.unit(), buffers, 16), noErr);
        EXPECT_EQ(flood.calls, 1);
        EXPECT_EQ(added_log.calls, "");
        EXPECT_TRUE(fresh.instance().notifies.lock()->empty());
    }
}

// Past every place even removals have (more registered pairs removed inside one phase than
// the room holds), the list breaks rather than drop a removal: nothing is called again, and
// the calls still answer 0. A removal of a pair registered nowhere needs no place at all, so
// exactly as many registered pairs as there are places are all removed.
TEST_F(Notifies, RemovalsPastEveryPlaceBreakTheListRatherThanDropOne) {
    struct Sweeper {
        AudioUnit unit;
        std::vector<Caller>* callers;
        Caller* unregistered;
        int calls = 0;
        OSStatus worst = noErr;
        static OSStatus proc(void* ref, AudioUnitRenderActionFlags*, const AudioTimeStamp*, UInt32,
                             UInt32, AudioBufferList*) {
            auto& self = *static_cast<Sweeper*>(ref);
            if (++self.calls > 1) return noErr;
            const auto note = [&self](OSStatus status) {
                if (status != noErr) self.worst = status;
            };
            for (std::size_t i = 0; i < qelt_au::kNotifyEditLimit + 10; ++i)
                note(AudioUnitRemoveRenderNotify(self.unit, &Caller::proc, self.unregistered));
            for (Caller& caller : *self.callers)
                note(AudioUnitRemoveRenderNotify(self.unit, &Caller::proc, &caller));
            return noErr;
        }
    };
    for (const std::size_t registered :
         {qelt_au::kNotifyEditLimit, qelt_au::kNotifyEditLimit + 1}) {
        SCOPED_TRACE(registered);
        Hosted<Probe> fresh;
        input.attach(fresh.unit());
        ASSERT_EQ(AudioUnitInitialize(fresh.unit()), noErr);
        std::vector<Caller> callers(registered, Caller{'R', &log});
        Sweeper sweeper{fresh.unit(), &callers, &c};
        ASSERT_EQ(AudioUnitAddRenderNotify(fresh.unit(), &Sweeper::proc, &sweeper), noErr);
        for (Caller& caller : callers)
            ASSERT_EQ(AudioUnitAddRenderNotify(fresh.unit(), &Caller::proc, &caller), noErr);

        ASSERT_EQ(render(fresh.unit(), buffers, 16), noErr);
        EXPECT_EQ(sweeper.worst, noErr);
        const bool past = registered > qelt_au::kNotifyEditLimit;
        EXPECT_EQ(fresh.instance().notifies.broken(), past);
        if (!past) {
            EXPECT_EQ(fresh.instance().notifies.lock()->size(), 1u);
        }
        log.calls.clear();
        ASSERT_EQ(render(fresh.unit(), buffers, 16), noErr);
        EXPECT_EQ(log.calls, "");
        EXPECT_EQ(sweeper.calls, past ? 1 : 4); // broken: not even the sweeper's post phase
    }
}

} // namespace
