// The render call: argument checks, recorded failures, input pull, lent buffers, bypass,
// transport and flush-to-zero.
#include "hosted.hpp"
#include "qelt_testing/test_plugins.hpp"

#include "qelt_core/flush_to_zero.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

namespace {

using namespace qelt_test;

// Drives AudioUnitRender on hosted probe units and checks, after each call, the status returned,
// the samples, what the plug-in recorded and what the instance kept. The fixture wires a callback
// feeding 0.5 into a unit with gain 2, so a processed sample reads 1.0 and other values show a
// bypass, another source or a changed gain. This constant is planted in last_render_error before a
// test starts: finding it afterwards proves that no render call recorded a status. Tests that need
// a second unit, or a fresh one for each case, build their own and wire it before rendering.
constexpr OSStatus kSentinel = 4321;

// Counts the render notifications of each phase.
struct Phases {
    int pre = 0;
    int post = 0;
    static OSStatus proc(void* ref, AudioUnitRenderActionFlags* flags, const AudioTimeStamp*,
                         UInt32, UInt32, AudioBufferList*) {
        auto& self = *static_cast<Phases*>(ref);
        // The two phase bits are tested independently, so a call with neither bit set counts in
        // neither field.
        if ((*flags & kAudioUnitRenderAction_PreRender) != 0) ++self.pre;
        if ((*flags & kAudioUnitRenderAction_PostRender) != 0) ++self.post;
        return noErr;
    }
};

// The unit holds the address of phases as the ref of its notification, and proc casts it back, so
// the object must stay in place while the unit renders.
class Render : public ::testing::Test {
protected:
    void SetUp() override {
        input.attach(host.unit());
        ASSERT_EQ(AudioUnitAddRenderNotify(host.unit(), &Phases::proc, &phases), noErr);
        ASSERT_EQ(AudioUnitSetParameter(host.unit(), kGainId, kAudioUnitScope_Global, 0, 2.0f, 0),
                  noErr);
        ASSERT_EQ(AudioUnitInitialize(host.unit()), noErr);
        // Planted last, so that nothing done during set-up can replace it before the test body
        // runs.
        self().last_render_error = kSentinel;
    }
    qelt_au::Instance& self() { return host.instance(); }
    Record& record() { return host.plugin().record; }

    Hosted<Probe> host;
    Input input;
    Phases phases;
};

// Each refused call must return before it touches anything: no recorded error, no notification, no
// input pull and an unchanged floating-point control state. The unit is uninitialized last,
// because the earlier checks are made on an initialized one.
TEST_F(Render, ArgumentChecksComeFirstAndAreNotRecorded) {
    // Room for 1157 frames, one past the limit, so the refusal is about the frame count and not
    // about buffers that are too small.
    Buffers buffers(2, 1157);
    const auto control = qelt_core::FlushToZero::read();
    EXPECT_EQ(render(host.unit(), buffers, 16, nullptr, nullptr, 1), kAudioUnitErr_InvalidElement);
    EXPECT_EQ(render(host.unit(), buffers, 1157), kAudioUnitErr_TooManyFramesToProcess);
    // A wrong bus is reported before too many frames.
    EXPECT_EQ(render(host.unit(), buffers, 1157, nullptr, nullptr, 1),
              kAudioUnitErr_InvalidElement);
    AudioUnitRenderActionFlags flags = 0;
    EXPECT_EQ(AudioUnitRender(host.unit(), &flags, nullptr, 0, 16, nullptr), kAudio_ParamError);
    ASSERT_EQ(AudioUnitUninitialize(host.unit()), noErr);
    EXPECT_EQ(render(host.unit(), buffers, 16), kAudioUnitErr_Uninitialized);

    EXPECT_EQ(self().last_render_error.load(), kSentinel);
    EXPECT_EQ(phases.pre, 0);
    EXPECT_EQ(input.calls, 0);
    EXPECT_EQ(qelt_core::FlushToZero::read(), control);
}

// The largest accepted block is 1156 frames, one less than the count refused above. Zero frames is
// accepted as well.
TEST_F(Render, FrameLimitsAreInclusive) {
    Buffers full(2, 1156);
    ASSERT_EQ(render(host.unit(), full, 1156), noErr);
    EXPECT_EQ(record().frames, 1156u);
    EXPECT_EQ(full.samples(1)[1155], 1.0f); // 0.5 in, gain 2

    Buffers empty(2, 0);
    ASSERT_EQ(render(host.unit(), empty, 0), noErr);
    // A block of zero frames still reaches the plug-in: the count goes from 1 to 2, and both
    // channel slices are passed with a length of 0.
    EXPECT_EQ(record().blocks, 2u);
    EXPECT_EQ(record().slice_count, 2u);
    EXPECT_EQ(record().frames, 0u);
    EXPECT_EQ(self().last_render_error.load(), kSentinel); // success records nothing
}

TEST_F(Render, ProcessesInPlaceAndRewritesTheBufferHeaders) {
    Buffers buffers(2, 64);
    // Wrong header values are planted first, so the ones checked below can only come from the
    // render call: 1 channel per buffer, and 32 frames of 4 bytes, which is 128.
    buffers.buffer(0).mNumberChannels = 2;
    buffers.buffer(1).mDataByteSize = 3;
    ASSERT_EQ(render(host.unit(), buffers, 32), noErr);
    for (std::uint32_t i = 0; i < 2; ++i) {
        EXPECT_EQ(buffers.buffer(i).mNumberChannels, 1u);
        EXPECT_EQ(buffers.buffer(i).mDataByteSize, 128u);
        EXPECT_EQ(buffers.samples(i), buffers.own(i).data());
        // The plug-in was given the host's own memory, so the result needs no copy back.
        EXPECT_EQ(record().slice_data[i], buffers.own(i).data());
        EXPECT_EQ(buffers.own(i)[31], 1.0f);
        EXPECT_EQ(buffers.own(i)[32], 0.0f); // beyond the block: untouched
    }
    // The slices are emptied before the call returns, so the instance keeps no pointers into
    // memory that belongs to the host.
    EXPECT_TRUE(self().slices.empty());
}

TEST_F(Render, LendsInternalBuffersWhenTheHostGivesNone) {
    Buffers buffers(2, 64, false);
    ASSERT_EQ(render(host.unit(), buffers, 64), noErr);
    for (std::uint32_t i = 0; i < 2; ++i) {
        // Asserted rather than expected: the sample read below goes through this pointer, so the
        // test stops if it is not the instance's buffer.
        ASSERT_EQ(buffers.samples(i), self().buffers[i].data());
        EXPECT_EQ(buffers.samples(i)[63], 1.0f);
    }
}

TEST_F(Render, PullsFromAnUpstreamUnit) {
    Hosted<Probe> upstream;
    Input source{.value = 0.25f};
    source.attach(upstream.unit());
    // A gain unlike the fixture's makes the path visible: the connection gives 0.25 x 3 x 2 = 1.5,
    // where the replaced callback would give 0.5 x 2 = 1.0.
    ASSERT_EQ(AudioUnitSetParameter(upstream.unit(), kGainId, kAudioUnitScope_Global, 0, 3.0f, 0),
              noErr);
    ASSERT_EQ(AudioUnitInitialize(upstream.unit()), noErr);
    // The connection replaces the input callback.
    ASSERT_EQ(connect(host.unit(), upstream.unit()), noErr);

    Buffers buffers(2, 16);
    ASSERT_EQ(render(host.unit(), buffers, 16), noErr);
    EXPECT_EQ(buffers.samples(0)[15], 1.5f); // 0.25 x 3 upstream, x 2 here
    EXPECT_EQ(input.calls, 0);

    // The upstream output bus is passed on: the upstream refuses bus 1, and that is recorded.
    ASSERT_EQ(connect(host.unit(), upstream.unit(), 1), noErr);
    EXPECT_EQ(render(host.unit(), buffers, 16), kAudioUnitErr_InvalidElement);
    EXPECT_EQ(self().last_render_error.load(), kAudioUnitErr_InvalidElement);
}

// One way for a render call to fail. The status is both the expected result and the key by which
// the loop picks the set-up, so two cases that need different set-ups cannot share a status.
struct Failure {
    const char* what;
    OSStatus status;
    int pre;                   // pre-render notifications brought before the failure
    std::uint32_t buffers = 2; // in the host's list, for 2 output channels
};

TEST_F(Render, RecordedFailuresStopBeforeTheEffect) {
    // The pre column shows how far each call gets. A bad buffer list or a missing internal buffer
    // is found before the pre-render notification (0), while input failures come after it (1). No
    // case brings a post-render notification.
    const Failure cases[] = {
        {"fewer buffers than channels", kAudioUnitErr_FormatNotSupported, 0, 1},
        {"more buffers than channels", kAudioUnitErr_FormatNotSupported, 0, 3},
        {"no internal buffer", kAudioUnitErr_Uninitialized, 0},
        {"upstream status", -1, 1},
        {"no input source", kAudioUnitErr_NoConnection, 1},
        {"data taken away", kAudio_ParamError, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new unit for each case, so the block count, the recorded error and the altered channel
        // count of one case cannot leak into the next.
        Hosted<Probe> probe;
        Phases seen;
        Input source;
        ASSERT_EQ(AudioUnitAddRenderNotify(probe.unit(), &Phases::proc, &seen), noErr);
        if (c.status != kAudioUnitErr_NoConnection) source.attach(probe.unit());
        ASSERT_EQ(AudioUnitInitialize(probe.unit()), noErr);

        std::uint32_t channels = c.buffers;
        bool with_data = true;
        if (c.status == kAudioUnitErr_Uninitialized) {
            // Only a broken invariant gets here: more channels than internal buffers.
            probe.instance().output_channels = channels = 3;
            with_data = false;
        }
        // The callback's own status must come back unchanged and be recorded as it is.
        if (c.status == -1) source.status = -1;
        if (c.status == kAudio_ParamError) source.null_data = true;

        Buffers buffers(channels, 32, with_data);
        const auto control = qelt_core::FlushToZero::read();
        EXPECT_EQ(render(probe.unit(), buffers, 32), c.status);
        EXPECT_EQ(probe.instance().last_render_error.load(), c.status);
        EXPECT_EQ(qelt_core::FlushToZero::read(), control);
        EXPECT_EQ(seen.pre, c.pre);
        EXPECT_EQ(seen.post, 0);
        EXPECT_EQ(probe.plugin().record.blocks, 0u);
        EXPECT_TRUE(probe.instance().slices.empty());
    }
}

// A host thread in the middle of changing the input source holds its lock: the render call
// does not wait for it and pulls from the source as last set.
TEST_F(Render, InputSourceBeingChangedElsewhereIsTakenAsLastSet) {
    Buffers buffers(2, 16);
    {
        // The inner scope ends the hold before connect changes the source below.
        HeldElsewhere busy(self().render_callback);
        EXPECT_EQ(render(host.unit(), buffers, 16), noErr);
        EXPECT_EQ(input.calls, 1);
    }
    Hosted<Probe> upstream;
    Input source{.value = 0.25f};
    source.attach(upstream.unit());
    ASSERT_EQ(AudioUnitInitialize(upstream.unit()), noErr);
    ASSERT_EQ(connect(host.unit(), upstream.unit()), noErr); // the callback goes with it
    {
        HeldElsewhere busy(self().connection);
        EXPECT_EQ(render(host.unit(), buffers, 16), noErr);
        EXPECT_EQ(source.calls, 1);
    }
    // Still 1 from the first render, so the second one pulled from the upstream unit alone.
    EXPECT_EQ(input.calls, 1);
    EXPECT_EQ(self().last_render_error.load(), kSentinel);
}

// With bypass on, the input comes out at 0.5 and the plug-in is not run, yet notifications still
// arrive and scheduled events are still applied.
TEST_F(Render, BypassPassesTheInputThrough) {
    self().bypass = true;
    host.plugin().controls.latency = 99;
    host.plugin().controls.tail = 77;
    const AudioUnitParameterEvent event{
        kAudioUnitScope_Global, 0, kGainId, kParameterEvent_Immediate, {.immediate = {0, 5.0f}}};
    ASSERT_EQ(AudioUnitScheduleParameters(host.unit(), &event, 1), noErr);

    Buffers buffers(2, 16);
    ASSERT_EQ(render(host.unit(), buffers, 16), noErr);
    EXPECT_EQ(buffers.samples(0)[0], 0.5f);
    EXPECT_EQ(record().blocks, 0u);
    // Latency and tail keep their earlier values, although the plug-in's controls now say 99 and
    // 77; they are read again once a block is processed.
    EXPECT_EQ(self().shell.latency(), 0u); // not refreshed
    EXPECT_EQ(self().shell.tail(), 12000u);
    EXPECT_EQ(phases.pre, 1);
    EXPECT_EQ(phases.post, 1);
    EXPECT_EQ(self().params.at(0).get(), 5.0f); // scheduled changes still land

    self().bypass = false;
    ASSERT_EQ(render(host.unit(), buffers, 16), noErr);
    // 0.5 x 5: the gain scheduled during the bypassed block is still in force.
    EXPECT_EQ(buffers.samples(0)[0], 2.5f);
    EXPECT_EQ(self().shell.latency(), 99u);
    EXPECT_EQ(self().shell.tail(), 77u);
}

// The controls change after initialization, so the new values can only reach the shell through the
// render call.
TEST_F(Render, LatencyAndTailFollowEveryBlock) {
    Buffers buffers(2, 16);
    host.plugin().controls.latency = 3;
    host.plugin().controls.tail = 4;
    ASSERT_EQ(render(host.unit(), buffers, 16), noErr);
    EXPECT_EQ(self().shell.latency(), 3u);
    EXPECT_EQ(self().shell.tail(), 4u);
}

// Plays the host's side of the transport and tempo callbacks. Both fill their cells before
// returning their status, so a failing answer still leaves plausible values behind, which the
// render call must ignore.
struct Host {
    OSStatus transport_status = noErr;
    Boolean playing = 1;
    Float64 sample = 5000.0;
    OSStatus tempo_status = noErr;
    Float64 tempo = 120.0;
    Float64 beat = 17.5;

    static OSStatus transport(void* ref, Boolean* playing, Boolean* changed, Float64* sample,
                              Boolean* cycling, Float64* start, Float64* end) {
        auto& self = *static_cast<Host*>(ref);
        // Every cell starts at zero.
        if (*playing != 0 || *changed != 0 || *sample != 0.0 || *cycling != 0 || *start != 0.0 ||
            *end != 0.0)
            return -99;
        *playing = self.playing;
        *sample = self.sample;
        return self.transport_status;
    }
    static OSStatus beat_and_tempo(void* ref, Float64* beat, Float64* tempo) {
        auto& self = *static_cast<Host*>(ref);
        // Returning a failure here makes the tempo and beat go missing, so a cell that was not
        // cleared shows up as a failed case.
        if (*beat != 0.0 || *tempo != 0.0) return -99;
        *tempo = self.tempo;
        *beat = self.beat;
        return self.tempo_status;
    }
};

// The fields up to callbacks describe what the host offers; those from sample_time on are the
// expected transport, where nullopt means the value must be absent.
struct TransportCase {
    const char* what;
    bool stamp_valid;
    Host host;
    bool callbacks;
    std::optional<double> sample_time;
    bool playing;
    std::optional<double> tempo;
    std::optional<double> beat;
};

TEST_F(Render, TransportFromStampAndHostCallbacks) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The host's sample position wins over the stamp's: with both present, 5000 is expected and
    // not 256. If the transport callback fails, the position falls back to 256 and playing to
    // false, while tempo and beat stay. If the tempo callback fails, both of its values are
    // dropped.
    const TransportCase cases[] = {
        {"nothing", false, {}, false, std::nullopt, false, std::nullopt, std::nullopt},
        {"stamp only", true, {}, false, 256.0, false, std::nullopt, std::nullopt},
        {"callbacks answer", true, {}, true, 5000.0, true, 120.0, 17.5},
        {"stopped", false, {.playing = 0}, true, 5000.0, false, 120.0, 17.5},
        {"transport fails", true, {.transport_status = -1}, true, 256.0, false, 120.0, 17.5},
        {"tempo fails",
         false,
         {.tempo_status = -1},
         true,
         5000.0,
         true,
         std::nullopt,
         std::nullopt},
        // The beat is the host's position whatever it says of the tempo.
        {"tempo zero", false, {.tempo = 0.0}, true, 5000.0, true, std::nullopt, 17.5},
        {"tempo negative", false, {.tempo = -3.0}, true, 5000.0, true, std::nullopt, 17.5},
        {"tempo nan", false, {.tempo = nan}, true, 5000.0, true, std::nullopt, 17.5},
        // The first beat and a count-in before it are positions too; a NaN is none.
        {"beat zero", false, {.beat = 0.0}, true, 5000.0, true, 120.0, 0.0},
        {"beat negative", false, {.beat = -2.0}, true, 5000.0, true, 120.0, -2.0},
        {"beat nan", false, {.beat = nan}, true, 5000.0, true, 120.0, std::nullopt},
    };
    Buffers buffers(2, 16);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A mutable copy, because the callback table takes a plain void pointer. It dies with this
        // pass, so the table must be replaced before the next render, as the following pass and
        // the code after the loop do.
        Host answers = c.host;
        const HostCallbackInfo callbacks =
            c.callbacks ? HostCallbackInfo{&answers, &Host::beat_and_tempo, nullptr,
                                           &Host::transport, nullptr}
                        : HostCallbackInfo{};
        ASSERT_EQ(set_host_callbacks(host.unit(), callbacks), noErr);
        AudioTimeStamp stamp{};
        // The time is filled in for every case; only the flag below decides whether it counts.
        stamp.mSampleTime = 256.0;
        stamp.mFlags =
            c.stamp_valid ? kAudioTimeStampSampleTimeValid : kAudioTimeStampHostTimeValid;

        ASSERT_EQ(render(host.unit(), buffers, 16, nullptr, &stamp), noErr);
        const auto& t = record().transport;
        EXPECT_EQ(t.sample_time, c.sample_time);
        EXPECT_EQ(t.playing, c.playing);
        EXPECT_EQ(t.tempo, c.tempo);
        EXPECT_EQ(t.beat, c.beat);
        EXPECT_EQ(t.sample_rate, 44100.0f);
    }

    // Host callbacks being changed elsewhere are asked as last set; a table with neither
    // procedure counts as none.
    Host answers;
    ASSERT_EQ(set_host_callbacks(host.unit(), HostCallbackInfo{&answers, &Host::beat_and_tempo,
                                                               nullptr, &Host::transport, nullptr}),
              noErr);
    {
        HeldElsewhere busy(self().host_callbacks);
        ASSERT_EQ(render(host.unit(), buffers, 16), noErr);
        EXPECT_TRUE(record().transport.playing);
        EXPECT_EQ(record().transport.tempo, 120.0);
    }
    // The table keeps a non-null ref but loses its procedures, so it is the absence of procedures
    // that must count.
    self().host_callbacks.edit([&](auto& callbacks) {
        callbacks = HostCallbackInfo{&answers, nullptr, nullptr, nullptr, nullptr};
    });
    ASSERT_EQ(render(host.unit(), buffers, 16), noErr);
    // The block before this one recorded playing as true, so false shows that the transport is
    // built anew and not carried over.
    EXPECT_FALSE(record().transport.playing);
}

TEST_F(Render, FlushToZeroForTheCallOnly) {
    const auto before = qelt_core::FlushToZero::read();
    Buffers buffers(2, 16);
    ASSERT_EQ(render(host.unit(), buffers, 16), noErr);
#if defined(__x86_64__) || defined(__aarch64__)
    // Noted by the plug-in while it processes, so it shows the mode inside the call; the checks
    // after it show the caller's mode.
    EXPECT_TRUE(record().flushed_denormal);
#endif
    EXPECT_EQ(qelt_core::FlushToZero::read(), before);
    // Volatile keeps the product from being computed at compile time. 1e-30 x 1e-10 is 1e-40,
    // below the smallest normal float (about 1.2e-38) but still a denormal, so it is zero only if
    // flushing was left on.
    volatile float tiny = 1e-30f;
    EXPECT_NE(tiny * 1e-10f, 0.0f) << "the caller's denormals are its own again";
}

} // namespace
