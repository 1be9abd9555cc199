// The envelope follower as the meter shows it: its time constants, its level, and its decay to
// an exact zero in silence.
#include "gloamer/gloamer.hpp"
#include "qelt_testing/signal.hpp"

#include "gloamer/dsp.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <vector>

namespace {

// One frame per block, so the meter shows env after every frame.
float step(Gloamer& effect, float x) {
    const qelt_core::Slice slice(&x, 1);
    effect.process({&slice, 1}, qelt_core::Transport{});
    return effect.params().at(Gloamer::env).get();
}

// Frames (counted from 1) until `reached` holds for the meter while `x` is held.
template <class Reached>
std::size_t frames_until(Gloamer& effect, float x, Reached reached, std::size_t limit) {
    for (std::size_t n = 1; n <= limit; ++n)
        if (reached(step(effect, x))) return n;
    return 0;
}

// The time constant, in frames, that a follower of `frames` frames really has: its coefficient
// exp(-1 / frames) held in a 32-bit float. Near 1 the float's step is 6e-8, which moves a
// two-second constant by a hundred frames.
double effective_frames(double frames) {
    const auto a = static_cast<float>(std::exp(-1.0 / frames));
    return -1.0 / std::log(static_cast<double>(a));
}

struct TimeCase {
    double attack_ms;
    double release_ms;
    double fs;
};

TEST(GloamerFollower, CoversOneMinusOneOverEOfAStepInTheAttackTimeAndFallsToOneOverEInTheRelease) {
    const TimeCase cases[] = {
        {5.0, 150.0, 48000.0}, // the defaults
        {0.1, 1.0, 48000.0},   // the shortest settings: 4.8 and 48 frames
        {200.0, 2000.0, 44100.0},
        {1.0, 20.0, 96000.0},
    };
    constexpr float level = 0.5f;
    const double held_level = static_cast<double>(level);
    const double one_over_e = 1.0 / std::numbers::e;
    for (const TimeCase& c : cases) {
        Gloamer effect;
        effect.params().at(Gloamer::attack).set(static_cast<float>(c.attack_ms));
        effect.params().at(Gloamer::release).set(static_cast<float>(c.release_ms));
        effect.prepare({.max_frames = 1, .sample_rate = static_cast<float>(c.fs), .channels = 1});

        // env after n frames of a held level is level * (1 - a^n), a = exp(-1 / (fs T)).
        const double attack_frames = c.fs * c.attack_ms * 0.001;
        const std::size_t rise = frames_until(
            effect, level,
            [&](float m) { return static_cast<double>(m) >= held_level * (1.0 - one_over_e); },
            static_cast<std::size_t>(attack_frames * 10.0) + 10);
        EXPECT_NEAR(static_cast<double>(rise), std::ceil(effective_frames(attack_frames)), 2.0)
            << "attack " << c.attack_ms << " ms at " << c.fs << " Hz";

        // Held for 40 time constants env settles next to the level (in float the last steps
        // stall once they fall below half an ulp), then falls from there.
        std::vector<float> held(static_cast<std::size_t>(attack_frames * 40.0) + 1, level);
        qelt_testing::Channels audio{held};
        qelt_testing::render(effect, audio);
        const double top = static_cast<double>(effect.params().at(Gloamer::env).get());
        ASSERT_NEAR(top, held_level, held_level * 1e-3);

        const double release_frames = c.fs * c.release_ms * 0.001;
        const std::size_t fall = frames_until(
            effect, 0.0f, [&](float m) { return static_cast<double>(m) <= top * one_over_e; },
            static_cast<std::size_t>(release_frames * 10.0) + 10);
        EXPECT_NEAR(static_cast<double>(fall), std::ceil(effective_frames(release_frames)), 2.0)
            << "release " << c.release_ms << " ms at " << c.fs << " Hz";
    }
}

TEST(GloamerFollower, SilenceDecaysEnvTheMeterAndTheOutputToExactZero) {
    Gloamer effect;
    effect.prepare({.max_frames = 512, .sample_rate = 48000.0f, .channels = 2});
    qelt_testing::Channels loud{qelt_testing::sine(440.0, 48000.0, 0.9, 4800),
                                qelt_testing::sine(97.0, 48000.0, 0.5, 4800)};
    qelt_testing::render(effect, loud, 512);
    float meter = effect.params().at(Gloamer::env).get();
    ASSERT_GT(meter, 0.5f);

    // From 0.9 at 150 ms the level needs about 7 s to fall below 1e-20; allow 10 s.
    std::vector<float> left(512), right(512);
    const qelt_core::Slice slices[] = {left, right};
    bool silent = false;
    for (int block = 0; block < 1000 && !silent; ++block) {
        std::fill(left.begin(), left.end(), 0.0f);
        std::fill(right.begin(), right.end(), 0.0f);
        effect.process(slices, qelt_core::Transport{});
        const float now = effect.params().at(Gloamer::env).get();
        ASSERT_LE(now, meter) << "block " << block;
        // Nothing between 0 and the flush threshold is ever left behind.
        ASSERT_TRUE(now == 0.0f || now >= 1e-20f) << "block " << block << ": " << now;
        meter = now;
        silent = meter == 0.0f;
    }
    ASSERT_TRUE(silent) << "meter still " << meter;
    // The filter memories went too: one more silent block is silent to the last bit.
    effect.process(slices, qelt_core::Transport{});
    for (std::size_t i = 0; i < left.size(); ++i) {
        ASSERT_EQ(std::bit_cast<std::uint32_t>(left[i]), 0u) << "left frame " << i;
        ASSERT_EQ(std::bit_cast<std::uint32_t>(right[i]), 0u) << "right frame " << i;
    }
}

TEST(GloamerFollower, EnvIsNotLimitedOnlyTheMeterIs) {
    dsp::State state;
    state.reset(48000.0f);
    std::vector<float> x(48000, 2.0f);
    const qelt_core::Slice slice(x);
    const dsp::Controls controls{.attack = 5.0f,
                                 .release = 150.0f,
                                 .sensitivity = 12.0f,
                                 .min_freq = 300.0f,
                                 .max_freq = 2500.0f,
                                 .resonance = 4.0f,
                                 .direction = 0.0f,
                                 .mix = 1.0f};
    const float meter = dsp::process(state, {&slice, 1}, controls);
    EXPECT_NEAR(state.env, 2.0f, 1e-4f);
    EXPECT_EQ(meter, 1.0f);
}

} // namespace
