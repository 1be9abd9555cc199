// The bypass switch (the port designated lv2:enabled): a crossfade between the processed signal
// and the input, never a step; fully bypassed, the input exactly and the plug-in at rest.
#include "hosted.hpp"
#include "qelt_lv2/bypass.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

namespace {

using lv2_test::Host;
using lv2_test::record;

constexpr double rate = 48000.0;
// The crossfade's length at the test's rate.
constexpr auto ramp = static_cast<std::size_t>(qelt_lv2::Bypass::ramp_seconds * rate + 0.5);

std::vector<float> sine(std::size_t frames, double hz) {
    std::vector<float> v(frames);
    for (std::size_t n = 0; n < frames; ++n)
        v[n] = static_cast<float>(std::sin(2.0 * 3.141592653589793 * hz * n / rate));
    return v;
}

float largest_step(const std::vector<float>& v, std::size_t from, std::size_t to) {
    float step = 0.0f;
    for (std::size_t n = std::max<std::size_t>(from, 1); n < to; ++n)
        step = std::max(step, std::fabs(v[n] - v[n - 1]));
    return step;
}

// The probe in blocks of 64 frames with the switch set per block, in place; the output.
struct Switched {
    Host host{0};
    float enabled = 1.0f;
    Switched() { host.connect(host.ports.enabled(), &enabled); }

    std::vector<float> render(const std::vector<float>& input,
                              const std::vector<std::pair<std::size_t, float>>& switches) {
        std::vector<float> audio = input;
        std::size_t next = 0;
        for (std::size_t at = 0; at < audio.size(); at += 64) {
            while (next < switches.size() && switches[next].first <= at)
                enabled = switches[next++].second;
            const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(64, audio.size() - at));
            host.connect(0, audio.data() + at, audio.data() + at);
            host.run(n);
        }
        return audio;
    }
};

// A full-scale 100 Hz sine, slow enough that a ramp much shorter than the crossfade's would
// step; the plug-in's own output is silence (gain 0), the side that differs most from its
// input. Off at one block, on again at a later one.
TEST(Lv2Bypass, SwitchingRampsWithoutAStepAndThenIsTheInputExactly) {
    const std::vector<float> input = sine(48000, 100.0);
    const float slope = largest_step(input, 0, input.size());
    const std::size_t off = 64 * 100, on = 64 * 400;
    Switched s;
    s.host.gain = 0.0f;
    const std::vector<float> out = s.render(input, {{off, 0.0f}, {on, 1.0f}});

    // Before: processed. Switching off: no step larger than the signal's own (a straight
    // crossfade adds at most 1/ramp of the difference per frame: 1.3 % more here).
    EXPECT_EQ(out[off - 1], 0.0f);
    EXPECT_LE(largest_step(out, off - 1, on), slope * 1.05f);
    // Once the ramp has passed, exactly the input, and the plug-in is not run.
    for (std::size_t n = off + ramp; n < on; ++n)
        ASSERT_EQ(out[n], input[n]) << n;
    // Still ramping before that.
    EXPECT_NE(out[off + ramp - 2], input[off + ramp - 2]);
    // Switching on again: the same, back to the processed signal.
    EXPECT_LE(largest_step(out, on - 1, out.size()), slope * 1.05f);
    for (std::size_t n = on + ramp; n < out.size(); ++n)
        ASSERT_EQ(out[n], 0.0f) << n;
}

TEST(Lv2Bypass, FullyBypassedThePluginIsNotRun) {
    Switched s;
    s.host.gain = 2.0f;
    const std::vector<float> input = sine(64 * 40, 440.0);
    s.render(input, {{0, 1.0f}, {64, 0.0f}});
    const std::size_t blocks = (64 + ramp + 63) / 64;
    EXPECT_EQ(record.blocks, blocks);
}

// A switch back before the ramp has ended turns it round where it is: still no step.
TEST(Lv2Bypass, ASwitchDuringTheRampTurnsItRound) {
    const std::vector<float> input = sine(48000, 440.0);
    Switched s;
    s.host.gain = 0.0f;
    const std::vector<float> out = s.render(input, {{6400, 0.0f}, {6400 + 128, 1.0f}});
    EXPECT_LE(largest_step(out, 6399, out.size()), largest_step(input, 0, input.size()) * 1.01f);
    // It had gone two blocks' worth towards the input, and comes back in as many frames.
    EXPECT_EQ(out[6400 + 256 + 64], 0.0f);
}

// A plug-in bypassed when the host starts it has no earlier output to join: the input from
// the first frame. NaN in the switch is its default, processing.
TEST(Lv2Bypass, TheFirstRunTakesTheSwitchAtOnceAndNaNProcesses) {
    const std::vector<float> input = sine(1024, 440.0);
    {
        Switched s;
        s.host.gain = 0.0f;
        s.host.d->activate(s.host.handle);
        const std::vector<float> out = s.render(input, {{0, 0.0f}});
        EXPECT_EQ(out, input);
        EXPECT_EQ(record.blocks, 0u);
    }
    {
        Switched s;
        s.host.gain = 3.0f;
        const std::vector<float> out =
            s.render(input, {{0, std::numeric_limits<float>::quiet_NaN()}});
        for (std::size_t n = 0; n < out.size(); ++n)
            ASSERT_EQ(out[n], 3.0f * input[n]) << n;
    }
}

// The crossfade reads the input from the adapter's own copy: with the output on another
// channel's input (the adapter's room) or in place it is the same.
TEST(Lv2Bypass, RampsOverSharedBuffersToo) {
    const std::vector<float> left = sine(2048, 440.0), right = sine(2048, 660.0);
    std::vector<float> want_l, want_r;
    for (const bool crossed : {false, true}) {
        SCOPED_TRACE(crossed ? "crossed" : "separate");
        Host host(1);
        host.gain = 2.0f;
        float enabled = 1.0f;
        host.connect(host.ports.enabled(), &enabled);
        std::vector<float> l = left, r = right, o_l(2048), o_r(2048);
        std::vector<float> got_l(2048), got_r(2048);
        for (std::size_t at = 0; at < 2048; at += 256) {
            if (at == 512) enabled = 0.0f;
            std::copy_n(left.begin() + static_cast<std::ptrdiff_t>(at), 256, l.begin());
            std::copy_n(right.begin() + static_cast<std::ptrdiff_t>(at), 256, r.begin());
            if (crossed) {
                host.connect(0, l.data(), r.data());
                host.connect(1, r.data(), l.data());
            } else {
                host.connect(0, l.data(), o_l.data());
                host.connect(1, r.data(), o_r.data());
            }
            host.run(256);
            std::copy_n(crossed ? r.begin() : o_l.begin(), 256,
                        got_l.begin() + static_cast<std::ptrdiff_t>(at));
            std::copy_n(crossed ? l.begin() : o_r.begin(), 256,
                        got_r.begin() + static_cast<std::ptrdiff_t>(at));
        }
        if (!crossed) {
            want_l = got_l;
            want_r = got_r;
            EXPECT_EQ(got_l[2047], left[2047]);
            EXPECT_EQ(got_l[100], 2.0f * left[100]);
        } else {
            EXPECT_EQ(got_l, want_l);
            EXPECT_EQ(got_r, want_r);
        }
    }
}

} // namespace
