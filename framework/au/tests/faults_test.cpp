// Faults inside the effect: what each entry point answers, the floating-point state after a
// caught fault, and a lock that the fault broke.
#include "hosted.hpp"
#include "qelt_testing/test_plugins.hpp"

#include "qelt_core/flush_to_zero.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using namespace qelt_test;

TEST(Faults, ProcessFaultIsRecordedAndTheNextBlockRuns) {
    Hosted<Probe> host;
    Input input;
    input.attach(host.unit());
    ASSERT_EQ(AudioUnitInitialize(host.unit()), noErr);
    host.plugin().controls.throw_in_process = true;

    Buffers buffers(2, 32);
    const auto control = qelt_core::FlushToZero::read();
    EXPECT_EQ(render(host.unit(), buffers, 32), kAudio_ParamError);
    EXPECT_EQ(host.instance().last_render_error.load(), kAudio_ParamError);
    EXPECT_EQ(qelt_core::FlushToZero::read(), control);
    EXPECT_TRUE(host.instance().slices.empty());

    host.plugin().controls.throw_in_process = false;
    EXPECT_EQ(render(host.unit(), buffers, 32), noErr);
    EXPECT_EQ(host.plugin().record.blocks, 1u);
    EXPECT_EQ(host.instance().last_render_error.load(), kAudio_ParamError); // until overwritten
}

// The render call holds the MIDI queue's lock while it delivers, so a fault in `midi` breaks
// it: from then on the queue is unavailable to everyone, and nothing else is.
TEST(Faults, MidiFaultBreaksTheQueueOnly) {
    Hosted<Instrument> host;
    ASSERT_EQ(AudioUnitInitialize(host.unit()), noErr);
    ASSERT_EQ(MusicDeviceMIDIEvent(host.unit(), 0x90, 60, 100, 0), noErr);
    host.plugin().controls.throw_in_midi = true;

    Buffers buffers(2, 32);
    const auto control = qelt_core::FlushToZero::read();
    EXPECT_EQ(render(host.unit(), buffers, 32), kAudio_ParamError);
    EXPECT_EQ(host.instance().last_render_error.load(), kAudio_ParamError);
    EXPECT_EQ(qelt_core::FlushToZero::read(), control);
    EXPECT_TRUE(host.instance().midi_queue.broken());
    EXPECT_FALSE(host.instance().notifies.broken());

    host.plugin().controls.throw_in_midi = false;
    EXPECT_EQ(MusicDeviceMIDIEvent(host.unit(), 0x90, 61, 100, 0), noErr); // dropped
    EXPECT_EQ(render(host.unit(), buffers, 32), noErr);
    EXPECT_EQ(host.plugin().record.midi_count, 0u);
    EXPECT_EQ(host.plugin().record.blocks, 1u);

    // The other lists go on working.
    const AudioUnitParameterEvent event{
        kAudioUnitScope_Global, 0, kGainId, kParameterEvent_Immediate, {.immediate = {0, 0.5f}}};
    EXPECT_EQ(AudioUnitScheduleParameters(host.unit(), &event, 1), noErr);
    EXPECT_EQ(render(host.unit(), buffers, 32), noErr);
    EXPECT_EQ(host.instance().params.at(0).get(), 0.5f);
}

// A host callback that throws where the render call reaches it.
struct Thrower {
    AudioUnitRenderActionFlags phase = 0; // for a notification: the phase it throws in

    static OSStatus input(void*, AudioUnitRenderActionFlags*, const AudioTimeStamp*, UInt32, UInt32,
                          AudioBufferList*) {
        throw std::runtime_error("input fault");
    }
    static OSStatus notify(void* ref, AudioUnitRenderActionFlags* flags, const AudioTimeStamp*,
                           UInt32, UInt32, AudioBufferList*) {
        if ((*flags & static_cast<Thrower*>(ref)->phase) != 0)
            throw std::runtime_error("notification fault");
        return noErr;
    }
    static OSStatus transport(void*, Boolean*, Boolean*, Float64*, Boolean*, Float64*, Float64*) {
        throw std::runtime_error("transport fault");
    }
};

struct HostFault {
    const char* what;
    AudioUnitRenderActionFlags notify_phase; // 0: no throwing notification
    bool input, transport;
    bool notifies_broken; // only a lock held while the host code ran may break
    std::uint64_t blocks; // process calls made by the failing render
};

// Host code the render call runs can throw too. It is caught like the effect's own faults; the
// input and host callbacks run with no lock held, so their fields stay usable.
TEST(Faults, HostCallbackFaultIsCaught) {
    const HostFault cases[] = {
        {"pre-render notification", kAudioUnitRenderAction_PreRender, false, false, true, 0},
        {"post-render notification", kAudioUnitRenderAction_PostRender, false, false, true, 1},
        {"input callback", 0, true, false, false, 0},
        {"transport callback", 0, false, true, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Hosted<Probe> host;
        auto& self = host.instance();
        Input input;
        input.attach(host.unit());
        Thrower thrower{c.notify_phase};
        if (c.notify_phase != 0) {
            ASSERT_EQ(AudioUnitAddRenderNotify(host.unit(), &Thrower::notify, &thrower), noErr);
        }
        if (c.input) {
            self.render_callback.edit([](auto& callback) {
                callback = qelt_au::RenderInput{&Thrower::input, nullptr};
            });
        }
        if (c.transport) {
            ASSERT_EQ(
                set_host_callbacks(host.unit(), HostCallbackInfo{nullptr, nullptr, nullptr,
                                                                 &Thrower::transport, nullptr}),
                noErr);
        }
        ASSERT_EQ(AudioUnitInitialize(host.unit()), noErr);

        Buffers buffers(2, 32);
        const auto control = qelt_core::FlushToZero::read();
        EXPECT_EQ(render(host.unit(), buffers, 32), kAudio_ParamError);
        EXPECT_EQ(self.last_render_error.load(), kAudio_ParamError);
        EXPECT_EQ(qelt_core::FlushToZero::read(), control);
        EXPECT_TRUE(self.slices.empty());
        EXPECT_EQ(host.plugin().record.blocks, c.blocks);
        EXPECT_EQ(self.notifies.broken(), c.notifies_broken);
        EXPECT_FALSE(self.render_callback.broken());
        EXPECT_FALSE(self.host_callbacks.broken());

        if (c.notifies_broken) {
            // The broken list takes no more registrations and is never run again.
            EXPECT_EQ(AudioUnitAddRenderNotify(host.unit(), &Thrower::notify, &thrower), noErr);
            EXPECT_EQ(self.notifies.unguarded().size(), 1u);
            EXPECT_EQ(render(host.unit(), buffers, 32), noErr);
            EXPECT_EQ(host.plugin().record.blocks, c.blocks + 1);
        }
    }
}

} // namespace
