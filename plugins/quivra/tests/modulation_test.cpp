// What one hears without a transport: the gain each shape, depth and rate gives, held against
// the tremolo as written down; per-channel phase; the input passed through untouched at depth
// 0; and what a block may and may not touch.
#include "gains.hpp"
#include "quivra/quivra.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

using quivra_test::Gains;
using quivra_test::model_gain;
using quivra_test::render_gains;
using quivra_test::wide;

constexpr double fs = 48000.0;

Quivra prepared(std::size_t channels, float rate = 48000.0f) {
    Quivra effect;
    effect.prepare({.max_frames = 4096,
                    .sample_rate = rate,
                    .channels = static_cast<std::uint32_t>(channels)});
    return effect;
}

void set(Quivra& effect, Quivra::Index index, float value) {
    effect.params().at(index).set(value);
}

// From the first frame the cycle starts on its peak and runs at the rate; every shape, depth
// and rate the table allows, against the model at each frame.
TEST(QuivraModulation, EachShapeDepthAndRateGivesTheWrittenGain) {
    const struct {
        int shape;
        float depth, rate;
    } cases[] = {
        {0, 100.0f, 5.0f}, {0, 50.0f, 0.1f},  {0, 25.0f, 20.0f}, {1, 100.0f, 3.0f},
        {1, 70.0f, 20.0f}, {2, 100.0f, 2.0f}, {2, 60.0f, 20.0f}, {2, 100.0f, 0.1f},
    };
    for (const auto& c : cases) {
        Quivra effect = prepared(1);
        set(effect, Quivra::shape, static_cast<float>(c.shape));
        set(effect, Quivra::depth, c.depth);
        set(effect, Quivra::rate, c.rate);
        const std::size_t frames = 96000;
        const Gains g = render_gains(effect, 1, frames, 512);
        const double edge = std::min(0.005 * wide(c.rate), 0.25);
        double worst = 0.0;
        std::size_t where = 0;
        float lowest = 1.0f, highest = 0.0f;
        for (std::size_t i = 0; i < frames; ++i) {
            const double want = model_gain(wide(c.depth), c.shape,
                                           wide(c.rate) * static_cast<double>(i) / fs, edge);
            const double error = std::abs(wide(g[0][i]) - want);
            if (error > worst) worst = error, where = i;
            lowest = std::min(lowest, g[0][i]);
            highest = std::max(highest, g[0][i]);
        }
        const std::string what = "shape " + std::to_string(c.shape) + ", depth " +
                                 std::to_string(c.depth) + ", rate " + std::to_string(c.rate);
        EXPECT_LT(worst, 2e-5) << what << ": frame " << where;
        // The depth is how far it dips; the peak is the input's own level.
        EXPECT_EQ(highest, 1.0f) << what;
        if (c.rate >= 1.0f) {
            EXPECT_NEAR(lowest, 1.0f - c.depth / 100.0f, 1e-4) << what;
        }
    }
}

TEST(QuivraModulation, DepthZeroReturnsTheInputBitForBit) {
    Quivra effect = prepared(2);
    set(effect, Quivra::depth, 0.0f);
    set(effect, Quivra::shape, 2.0f);
    set(effect, Quivra::rate, 20.0f);
    std::mt19937 random(5);
    std::uniform_real_distribution<float> uniform(-2.0f, 2.0f);
    std::vector<std::vector<float>> audio(2, std::vector<float>(5000));
    for (auto& channel : audio)
        for (float& x : channel)
            x = uniform(random);
    audio[0][7] = 1e-40f; // a denormal, a huge value and a NaN pass unchanged
    audio[1][8] = 3e38f;
    audio[1][9] = std::numeric_limits<float>::quiet_NaN();
    const auto input = audio;
    std::vector<qelt_core::Slice> slices(2);
    for (std::size_t start = 0; start < 5000; start += 300) {
        const std::size_t n = std::min<std::size_t>(300, 5000 - start);
        for (std::size_t c = 0; c < 2; ++c)
            slices[c] = qelt_core::Slice(audio[c].data() + start, n);
        effect.process(slices, qelt_core::Transport{});
    }
    for (std::size_t c = 0; c < 2; ++c)
        for (std::size_t i = 0; i < 5000; ++i)
            ASSERT_EQ(std::bit_cast<std::uint32_t>(audio[c][i]),
                      std::bit_cast<std::uint32_t>(input[c][i]))
                << "channel " << c << ", frame " << i;
}

// The gain multiplies the input: a tone comes out as the tone times the gain a constant input
// gets, and a NaN in one frame spoils that frame alone.
TEST(QuivraModulation, TheGainMultipliesTheInputAndKeepsNoMemoryOfIt) {
    Quivra a = prepared(1), b = prepared(1);
    for (Quivra* e : {&a, &b}) {
        set(*e, Quivra::depth, 80.0f);
        set(*e, Quivra::rate, 9.0f);
    }
    std::vector<std::vector<float>> tone(1, std::vector<float>(20000));
    for (std::size_t i = 0; i < tone[0].size(); ++i)
        tone[0][i] = static_cast<float>(0.7 * std::sin(2.0 * 3.14159265358979 * 440.0 * i / fs));
    tone[0][5000] = std::numeric_limits<float>::quiet_NaN();
    tone[0][6000] = std::numeric_limits<float>::infinity();
    const auto input = tone;
    std::vector<qelt_core::Slice> slices(1);
    for (std::size_t start = 0; start < 20000; start += 256) {
        slices[0] =
            qelt_core::Slice(tone[0].data() + start, std::min<std::size_t>(256, 20000 - start));
        a.process(slices, qelt_core::Transport{});
    }
    const Gains g = render_gains(b, 1, 20000, 256);
    for (std::size_t i = 0; i < 20000; ++i) {
        if (i == 5000) {
            EXPECT_TRUE(std::isnan(tone[0][i]));
        } else if (i == 6000) {
            EXPECT_EQ(tone[0][i], std::numeric_limits<float>::infinity());
        } else {
            ASSERT_EQ(tone[0][i], input[0][i] * g[0][i]) << "frame " << i;
        }
    }
}

// Each channel runs its own offset from the one cycle: half a cycle apart, two sine gains at
// full depth sum to 1; a quarter apart they are the sine shifted by a quarter.
TEST(QuivraModulation, EachChannelRunsAtItsOwnPhaseOffset) {
    Quivra effect = prepared(4);
    set(effect, Quivra::depth, 100.0f);
    set(effect, Quivra::rate, 4.0f);
    const float offsets[] = {0.0f, 180.0f, 90.0f, 360.0f};
    for (std::size_t c = 0; c < 4; ++c)
        effect.params().at(Quivra::phase).set_ch(c, offsets[c]);
    const Gains g = render_gains(effect, 4, 24000, 480);
    for (std::size_t i = 0; i < 24000; ++i) {
        const double cycles = 4.0 * i / fs;
        for (std::size_t c = 0; c < 4; ++c)
            ASSERT_NEAR(g[c][i], model_gain(100.0, 0, cycles + wide(offsets[c]) / 360.0, 0.0), 2e-5)
                << "channel " << c << ", frame " << i;
        ASSERT_NEAR(g[0][i] + g[1][i], 1.0, 4e-5) << "frame " << i;
        ASSERT_NEAR(g[3][i], g[0][i], 2e-5) << "frame " << i; // 360 degrees is no offset
    }
}

// Free-running, the cycle is the same signal however the host cuts it into blocks; the gain
// is computed from the start of the cycle, never summed frame by frame.
TEST(QuivraModulation, BlockSizesDoNotChangeAFreeRunningCycle) {
    Gains want;
    for (const std::size_t block : {4096u, 1u, 7u, 64u, 1000u, 4095u}) {
        Quivra effect = prepared(2);
        set(effect, Quivra::depth, 90.0f);
        set(effect, Quivra::shape, 2.0f);
        set(effect, Quivra::rate, 13.0f);
        effect.params().at(Quivra::phase).set_ch(1, 45.0f);
        const Gains g = render_gains(effect, 2, 40000, block);
        if (want.empty())
            want = g;
        else
            ASSERT_EQ(g, want) << "block " << block;
    }
}

// A cycle runs on without drifting: after ten minutes at 48 kHz the phase is where the rate puts
// it (a phase summed frame by frame in float drifts by much of a cycle in that time).
TEST(QuivraModulation, ALongRunStaysOnTheRate) {
    Quivra effect = prepared(1);
    set(effect, Quivra::depth, 100.0f);
    set(effect, Quivra::rate, 0.3f);
    const std::size_t minutes = 10 * 60 * 48000;
    const std::size_t block = 65536;
    std::vector<float> skip(block, 1.0f);
    std::vector<qelt_core::Slice> slices(1);
    for (std::size_t done = 0; done < minutes; done += block) {
        slices[0] = qelt_core::Slice(skip.data(), std::min(block, minutes - done));
        effect.process(slices, qelt_core::Transport{});
    }
    const Gains g = render_gains(effect, 1, 1000, 100);
    for (std::size_t i = 0; i < 1000; ++i)
        ASSERT_NEAR(g[0][i],
                    model_gain(100.0, 0, static_cast<double>(0.3f) * (minutes + i) / fs, 0.0), 1e-4)
            << "frame " << i;
}

TEST(QuivraModulation, SlicesBeyondTheSixtyFourthAreNotTouched) {
    Quivra wide = prepared(64), narrow = prepared(64);
    for (Quivra* e : {&wide, &narrow}) {
        set(*e, Quivra::depth, 100.0f);
        e->params().at(Quivra::phase).set(30.0f);
    }
    const Gains a = render_gains(wide, 70, 3000, 500);
    const Gains b = render_gains(narrow, 64, 3000, 500);
    for (std::size_t c = 0; c < 64; ++c)
        EXPECT_EQ(a[c], b[c]) << "channel " << c;
    for (std::size_t c = 64; c < 70; ++c)
        EXPECT_EQ(a[c], std::vector<float>(3000, 1.0f)) << "channel " << c;
}

TEST(QuivraModulation, AShorterSliceLimitsTheBlockToTheFramesEverySliceHas) {
    Quivra effect = prepared(2);
    set(effect, Quivra::depth, 100.0f);
    std::vector<float> left(100, 1.0f), right(60, 1.0f);
    const qelt_core::Slice slices[] = {left, right};
    effect.process(slices, qelt_core::Transport{});
    for (std::size_t i = 60; i < 100; ++i)
        EXPECT_EQ(left[i], 1.0f) << i;
    EXPECT_LT(right[59], 1.0f);
    EXPECT_EQ(std::vector<float>(left.begin(), left.begin() + 60), right);
}

// A sample rate that arrives as nothing usable leaves a clock that still gives numbers.
TEST(QuivraModulation, AnyPreparedRateGivesFiniteGains) {
    for (const float rate :
         {0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN(), 1e-30f, 1.0f, 1e30f}) {
        Quivra effect = prepared(1, rate);
        set(effect, Quivra::depth, 100.0f);
        set(effect, Quivra::shape, 2.0f);
        const Gains g = render_gains(effect, 1, 2000, 128);
        for (const float x : g[0])
            ASSERT_TRUE(x >= 0.0f && x <= 1.0f) << rate << ": " << x;
    }
}

} // namespace
