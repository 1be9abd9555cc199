// The adapter's own paths, on a small test plug-in driven through its LV2 descriptor as a host
// would: long runs in pieces, shared buffers, faults, unconnected ports, the state of old sessions.
#include "hosted.hpp"
#include "qelt_core/flush_to_zero.hpp"
#include "qelt_core/state.hpp"
#include "qelt_lv2/descriptor.hpp"
#include "qelt_lv2/ports.hpp"
#include "qelt_testing/urid_map.hpp"

#include <lv2/atom/atom.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>
#include <vector>

namespace {

using lv2_test::controls;
using lv2_test::descriptor;
using lv2_test::Host;
using lv2_test::no_features;
using lv2_test::record;
using qelt_testing::UridMap;

std::vector<float> ramp(std::size_t frames, float start) {
    std::vector<float> v(frames);
    std::iota(v.begin(), v.end(), start);
    return v;
}

TEST(Lv2Descriptor, OnePerVariantThenNull) {
    ASSERT_NE(descriptor(0), nullptr);
    ASSERT_NE(descriptor(1), nullptr);
    EXPECT_STREQ(descriptor(0)->URI, "urn:qelt:test:scale:mono");
    EXPECT_STREQ(descriptor(1)->URI, "urn:qelt:test:scale:stereo");
    EXPECT_EQ(descriptor(2), nullptr);
    EXPECT_NE(descriptor(0)->extension_data(LV2_STATE__interface), nullptr);
    EXPECT_EQ(descriptor(0)->extension_data("urn:qelt:test:unknown"), nullptr);
}

TEST(Lv2Descriptor, InstantiatePreparesAtTheHostsRate) {
    const LV2_Descriptor* d = descriptor(1);
    record = {};
    LV2_Handle handle = d->instantiate(d, 44100.0, "/nowhere/", no_features);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(record.prepares, 1);
    EXPECT_EQ(record.config.sample_rate, 44100.0f);
    EXPECT_EQ(record.config.channels, 2u);
    EXPECT_EQ(record.config.max_frames, qelt_lv2::chunk_frames);
    d->activate(handle);
    EXPECT_EQ(record.prepares, 2);
    d->deactivate(handle);
    d->cleanup(handle);
}

// A plug-in that takes no transport hears none, at the host's rate, however its run goes.
TEST(Lv2Run, APluginThatTakesNoTransportHearsNone) {
    for (const bool bypass_ramp : {false, true}) {
        SCOPED_TRACE(bypass_ramp ? "while the bypass ramps" : "processing");
        lv2_test::Instance instance(descriptor(0),
                                    qelt_lv2::Ports::of(qelt_testing::kProbeTable, 1, false),
                                    no_features, 44100.0);
        float enabled = 1.0f;
        std::vector<float> in(64, 1.0f), out(64);
        instance.connect(instance.ports.enabled(), &enabled);
        instance.connect(0, in.data(), out.data());
        instance.run(64);
        if (bypass_ramp) {
            enabled = 0.0f;
            instance.run(64);
        }
        const qelt_core::Transport& t = record.transport;
        EXPECT_FALSE(t.sample_time.has_value());
        EXPECT_FALSE(t.tempo.has_value());
        EXPECT_FALSE(t.beat.has_value());
        EXPECT_FALSE(t.playing);
        EXPECT_EQ(t.sample_rate, 44100.0f);
    }
}

// A host's block may be longer than anything announced: the plug-in never gets more than the
// max_frames it was prepared with, and every frame is processed once.
TEST(Lv2Run, LongRunsArriveInPiecesOfAtMostMaxFrames) {
    Host host(0);
    host.gain = 2.0f;
    const std::size_t frames = 2 * qelt_lv2::chunk_frames + 17;
    const std::vector<float> in = ramp(frames, 1.0f);
    std::vector<float> out(frames, 0.0f);
    host.connect(0, in.data(), out.data());
    host.d->activate(host.handle);
    host.d->run(host.handle, static_cast<std::uint32_t>(frames));
    EXPECT_EQ(record.blocks, 3u);
    EXPECT_EQ(record.total_frames, frames);
    EXPECT_LE(record.max_frames, record.config.max_frames);
    for (std::size_t n = 0; n < frames; ++n)
        ASSERT_EQ(out[n], 2.0f * in[n]) << n;
    EXPECT_EQ(in[0], 1.0f); // separate buffers: the input is left alone
}

// An output that is another channel's input, over several pieces: each channel must still
// see its own input.
TEST(Lv2Run, CrossedBuffersOverSeveralPieces) {
    Host host(1);
    host.gain = 3.0f;
    const std::size_t frames = qelt_lv2::chunk_frames + 100;
    std::vector<float> left = ramp(frames, 1.0f), right = ramp(frames, -5000.0f);
    const std::vector<float> left_in = left, right_in = right;
    // out_l writes the right input's buffer, out_r the left input's.
    host.connect(0, left.data(), right.data());
    host.connect(1, right.data(), left.data());
    host.d->activate(host.handle);
    host.d->run(host.handle, static_cast<std::uint32_t>(frames));
    for (std::size_t n = 0; n < frames; ++n) {
        ASSERT_EQ(right[n], 3.0f * left_in[n]) << n;
        ASSERT_EQ(left[n], 3.0f * right_in[n]) << n;
    }
}

// Buffers that share memory, placed in one pool: each output must still be its own input times
// the gain, whatever the host overlapped. Offsets are in frames; outputs never overlap each other,
// where no answer would be right.
TEST(Lv2Run, BuffersSharingMemory) {
    constexpr std::size_t f = 100;
    const struct {
        const char* name;
        std::size_t in_l, in_r, out_l, out_r;
    } layouts[] = {
        {"separate", 0, f, 2 * f, 3 * f},
        {"in place", 0, f, 0, f},
        {"crossed", 0, f, f, 0},
        {"left output is the right input", 0, f, f, 2 * f},
        {"one input for both, in place on the left", 0, 0, 0, f},
        {"left output a frame into the right input", 0, f, f + 1, 3 * f},
        {"left output a frame before the right input", 0, f, f - 1, 3 * f},
        {"right output over the left input's end", 0, f, 2 * f, f / 2},
        {"left output half way into the right input", 0, f, f / 2, 3 * f},
        {"left output a frame past its own input", 0, 2 * f, 1, 3 * f},
        {"left output a frame before its own input", 1, 2 * f, 0, 3 * f},
    };
    for (const auto& layout : layouts) {
        SCOPED_TRACE(layout.name);
        Host host(1);
        host.gain = 3.0f;
        const std::vector<float> fresh = ramp(5 * f, 1.0f);
        std::vector<float> pool = fresh;
        host.connect(0, pool.data() + layout.in_l, pool.data() + layout.out_l);
        host.connect(1, pool.data() + layout.in_r, pool.data() + layout.out_r);
        host.d->activate(host.handle);
        host.d->run(host.handle, static_cast<std::uint32_t>(f));
        for (std::size_t n = 0; n < f; ++n) {
            ASSERT_EQ(pool[layout.out_l + n], 3.0f * fresh[layout.in_l + n]) << n;
            ASSERT_EQ(pool[layout.out_r + n], 3.0f * fresh[layout.in_r + n]) << n;
        }
    }
}

// Separate buffers and buffers in place are processed where they lie, which is the reason for
// measuring at all; only shared memory goes through the adapter's own room.
TEST(Lv2Run, OutputsThatShareNothingAreProcessedWhereTheyLie) {
    constexpr std::size_t f = 64;
    const struct {
        const char* name;
        std::size_t in_l, in_r, out_l, out_r;
        bool direct;
    } layouts[] = {
        {"separate", 0, f, 2 * f, 3 * f, true},
        {"in place", 0, f, 0, f, true},
        {"in place, the right before the left", f, 0, f, 0, true},
        {"crossed", 0, f, f, 0, false},
        {"in place on the left, the right output over its input", 0, f, 0, f + 1, false},
    };
    for (const auto& layout : layouts) {
        SCOPED_TRACE(layout.name);
        Host host(1);
        std::vector<float> pool = ramp(5 * f, 1.0f);
        host.connect(0, pool.data() + layout.in_l, pool.data() + layout.out_l);
        host.connect(1, pool.data() + layout.in_r, pool.data() + layout.out_r);
        host.d->activate(host.handle);
        host.d->run(host.handle, static_cast<std::uint32_t>(f));
        EXPECT_EQ(record.slice_data[0] == pool.data() + layout.out_l, layout.direct);
        EXPECT_EQ(record.slice_data[1] == pool.data() + layout.out_r, layout.direct);
    }
}

// A host may move buffers between runs; what was safe to write directly may not be any more.
TEST(Lv2Run, BuffersMovedBetweenRuns) {
    Host host(1);
    host.gain = 2.0f;
    std::vector<float> left = ramp(64, 1.0f), right = ramp(64, 100.0f), out_l(64), out_r(64);
    host.connect(0, left.data(), out_l.data());
    host.connect(1, right.data(), out_r.data());
    host.d->activate(host.handle);
    host.d->run(host.handle, 64);
    ASSERT_EQ(out_r[0], 200.0f);
    // Now crossed.
    const std::vector<float> left_in = left, right_in = right;
    host.connect(0, left.data(), right.data());
    host.connect(1, right.data(), left.data());
    host.d->run(host.handle, 64);
    for (std::size_t n = 0; n < 64; ++n) {
        ASSERT_EQ(right[n], 2.0f * left_in[n]) << n;
        ASSERT_EQ(left[n], 2.0f * right_in[n]) << n;
    }
}

TEST(Lv2Run, ControlsAreSanitisedAndTheMeterWrittenEvenForZeroFrames) {
    Host host(0);
    std::vector<float> in(8, 1.0f), out(8, 9.0f);
    host.connect(0, in.data(), out.data());
    host.d->activate(host.handle);
    host.gain = std::numeric_limits<float>::quiet_NaN();
    host.mode = 0.7f;
    host.d->run(host.handle, 0);
    EXPECT_EQ(record.blocks, 1u);
    EXPECT_EQ(record.mode_seen, 1.0f);
    EXPECT_EQ(record.gain_seen, 1.0f); // NaN gain became the default 1
    EXPECT_EQ(host.level, 0.0f);       // no frames, no peak, but written
    EXPECT_EQ(out[0], 9.0f);
    host.gain = 5000.0f;
    host.d->run(host.handle, 8);
    EXPECT_EQ(record.gain_seen, 1000.0f);
    EXPECT_EQ(host.level, 1.0f); // the input's peak
    EXPECT_EQ(out[0], 1000.0f);
}

TEST(Lv2Run, FlushToZeroInsideAndRestoredAfter) {
    Host host(0);
    std::vector<float> buffer(16, 1.0f);
    host.connect(0, buffer.data(), buffer.data());
    host.d->activate(host.handle);
    const auto before = qelt_core::FlushToZero::read();
    host.d->run(host.handle, 16);
    EXPECT_EQ(qelt_core::FlushToZero::read(), before);
    if (qelt_core::FlushToZero::kBits != 0) {
        EXPECT_TRUE(record.flushed_denormal);
    }
}

TEST(Lv2Run, AFaultInThePluginGivesSilence) {
    Host host(1);
    std::vector<float> l(64, 1.0f), r(64, 1.0f), out_l(64, 5.0f), out_r(64, 5.0f);
    host.connect(0, l.data(), out_l.data());
    host.connect(1, r.data(), out_r.data());
    host.d->activate(host.handle);
    controls.throw_in_process = true;
    host.d->run(host.handle, 64);
    EXPECT_TRUE(std::all_of(out_l.begin(), out_l.end(), [](float x) { return x == 0.0f; }));
    EXPECT_TRUE(std::all_of(out_r.begin(), out_r.end(), [](float x) { return x == 0.0f; }));
}

TEST(Lv2Lifecycle, AFaultInPrepare) {
    // At instantiation: no instance.
    record = {};
    controls = {};
    controls.throw_in_prepare = true;
    EXPECT_EQ(descriptor(0)->instantiate(descriptor(0), 48000.0, "/nowhere/", no_features),
              nullptr);
    // At activation: silence until an activation succeeds.
    controls.throw_in_prepare = false;
    Host host(0);
    std::vector<float> in(16, 1.0f), out(16, 5.0f);
    host.connect(0, in.data(), out.data());
    controls.throw_in_prepare = true;
    host.d->activate(host.handle);
    host.d->run(host.handle, 16);
    EXPECT_EQ(record.blocks, 0u);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float x) { return x == 0.0f; }));
    host.d->deactivate(host.handle);
    controls.throw_in_prepare = false;
    host.d->activate(host.handle);
    host.d->run(host.handle, 16);
    EXPECT_EQ(out[0], 1.0f);
}

// A host must connect every port; one that leaves an audio port out gets nothing written
// anywhere (the plug-in does not run), one that leaves the meter out gets its audio.
TEST(Lv2Run, EachPortLeftUnconnected) {
    enum Port { in_l, in_r, out_l, out_r, meter };
    const struct {
        const char* name;
        Port left_out;
        bool runs;
    } cases[] = {
        {"left input", in_l, false},    {"right input", in_r, false}, {"left output", out_l, false},
        {"right output", out_r, false}, {"meter", meter, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Host host(1);
        host.gain = 2.0f;
        std::vector<float> l(32, 1.0f), r(32, -1.0f), o_l(32, 5.0f), o_r(32, 5.0f);
        host.connect(0, l.data(), o_l.data());
        host.connect(1, r.data(), o_r.data());
        host.level = -1.0f;
        const std::uint32_t port[] = {host.ports.input(0), host.ports.input(1),
                                      host.ports.output(0), host.ports.output(1), 2};
        host.connect(port[c.left_out], nullptr);
        host.run(32);
        EXPECT_EQ(record.blocks, c.runs ? 1u : 0u);
        EXPECT_EQ(host.level, -1.0f); // the meter is written only where it is connected
        EXPECT_EQ(l[0], 1.0f);
        EXPECT_EQ(r[0], -1.0f);
        if (c.runs) {
            EXPECT_EQ(o_l[0], 2.0f);
            EXPECT_EQ(o_r[31], -2.0f);
        } else {
            EXPECT_TRUE(std::all_of(o_l.begin(), o_l.end(), [](float x) { return x == 5.0f; }));
            EXPECT_TRUE(std::all_of(o_r.begin(), o_r.end(), [](float x) { return x == 5.0f; }));
        }
    }
}

TEST(Lv2Run, AnUnconnectedControlKeepsItsParameter) {
    Host host(0);
    std::vector<float> in(32, 1.0f), out(32, 0.0f);
    host.connect(0, in.data(), out.data());
    host.gain = 2.0f;
    host.run(32);
    host.connect(0, nullptr);
    host.gain = 9.0f;
    host.run(32);
    EXPECT_EQ(out[0], 2.0f);
    // Past the last port: ignored.
    host.connect(host.ports.count(), &host.gain);
}

// The state that a host saves and restores, through the plug-in's state interface.
struct State {
    const LV2_State_Interface* api;
    LV2_Handle handle;

    explicit State(const lv2_test::Instance& instance)
        : api(static_cast<const LV2_State_Interface*>(
              instance.d->extension_data(LV2_STATE__interface))),
          handle(instance.handle) {}

    // What save stored, key by key.
    struct Stored {
        int calls = 0;
    };
    LV2_State_Status save(Stored& stored, const LV2_Feature* const* features) const {
        const auto store = [](LV2_State_Handle h, std::uint32_t, const void*, std::size_t,
                              std::uint32_t, std::uint32_t) -> LV2_State_Status {
            ++static_cast<Stored*>(h)->calls;
            return LV2_STATE_SUCCESS;
        };
        return api->save(handle, store, &stored, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE,
                         features);
    }

    using Source = lv2_test::SavedState;
    LV2_State_Status restore(const Source& source, const LV2_Feature* const* features) const {
        return api->restore(handle, &Source::retrieve, const_cast<Source*>(&source), 0, features);
    }
};

// The probe's blob with gain at a value.
std::vector<std::uint8_t> gain_blob(float gain) {
    qelt_testing::Probe probe;
    probe.params().at(0).set(gain);
    return qelt_core::save(probe.params());
}

// The ports carry every setting: saving stores nothing, with the host's map or without.
TEST(Lv2State, SavesNothing) {
    UridMap urids;
    for (const LV2_Feature* const* features : {no_features, urids.features()}) {
        Host host(0, features);
        State::Stored stored;
        EXPECT_EQ(State(host).save(stored, features), LV2_STATE_SUCCESS);
        EXPECT_EQ(stored.calls, 0);
    }
}

// Sessions and presets saved while the blob was the state still load: the blob as a whole, and
// a later port change still counts.
TEST(Lv2State, AnOldBlobRestoresAsAWhole) {
    UridMap urids;
    Host host(0, urids.features());
    std::vector<float> in(8, 1.0f), out(8);
    host.connect(0, in.data(), out.data());
    host.gain = 2.0f;
    host.run(8);
    const std::vector<std::uint8_t> blob = gain_blob(5.0f);
    const State state(host);
    EXPECT_EQ(state.restore({urids.map("urn:qelt:test:state"), urids.map(LV2_ATOM__Chunk), &blob},
                            urids.features()),
              LV2_STATE_SUCCESS);
    host.run(8);
    EXPECT_EQ(record.gain_seen, 5.0f);
    host.gain = 3.0f;
    host.run(8);
    EXPECT_EQ(record.gain_seen, 3.0f);
}

TEST(Lv2State, WhatIsNotTheBlobChangesNothing) {
    UridMap urids;
    Host host(0, urids.features());
    std::vector<float> in(8, 1.0f), out(8);
    host.connect(0, in.data(), out.data());
    host.gain = 2.0f;
    host.run(8);
    const State state(host);
    const LV2_URID key = urids.map("urn:qelt:test:state");
    const LV2_URID chunk = urids.map(LV2_ATOM__Chunk);
    const std::vector<std::uint8_t> good = gain_blob(5.0f);
    std::vector<std::uint8_t> truncated(good.begin(), good.end() - 1), foreign = good;
    std::memcpy(foreign.data(), "JUCE", 4);
    const struct {
        const char* name;
        State::Source source;
        LV2_State_Status status;
    } cases[] = {
        {"no blob: the ports carry the settings", {key, chunk, nullptr}, LV2_STATE_SUCCESS},
        {"another key", {urids.map("urn:qelt:test:other"), chunk, &good}, LV2_STATE_SUCCESS},
        {"another type", {key, urids.map(LV2_ATOM__String), &good}, LV2_STATE_ERR_BAD_TYPE},
        {"truncated", {key, chunk, &truncated}, LV2_STATE_ERR_UNKNOWN},
        {"another magic", {key, chunk, &foreign}, LV2_STATE_ERR_UNKNOWN},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(state.restore(c.source, urids.features()), c.status);
        host.run(8);
        EXPECT_EQ(record.gain_seen, 2.0f);
    }
    // Without the host's map no key can be known.
    Host unmapped(0);
    EXPECT_EQ(State(unmapped).restore({key, chunk, &good}, no_features), LV2_STATE_ERR_NO_FEATURE);
}

} // namespace
