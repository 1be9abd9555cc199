// No audible steps: a control that moves glides or is bridged, the square's edges are rounded
// and band-limited, and a setting reached after its ramp is exactly the setting.
#include "gains.hpp"
#include "quivra/quivra.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numbers>
#include <random>
#include <string>
#include <vector>

namespace {

using quivra_test::Gains;
using quivra_test::largest_step;
using quivra_test::model_gain;
using quivra_test::render_gains;
using quivra_test::wide;

constexpr double fs = 48000.0;
constexpr std::size_t fade = 960; // 20 ms

// The steepest a gain may change from one frame to the next at 48 kHz: the square's 5 ms
// half-cosine edge at full depth moves it by pi / 480 = 0.0065 per frame, a 20 ms fade or
// glide by 1/960 more each. A raw square, or a jump left unbridged, moves it by up to 1.
constexpr double steepest = 0.01;

Quivra prepared(std::size_t channels) {
    Quivra effect;
    effect.prepare({.max_frames = 4096,
                    .sample_rate = 48000.0f,
                    .channels = static_cast<std::uint32_t>(channels)});
    return effect;
}

// A user (or automation) moving every control at random block boundaries, tiny blocks among
// them, in both modes and with the transport jumping about: no step anywhere.
TEST(QuivraSmoothness, NoStepWhereverTheControlsMove) {
    for (const std::uint32_t seed : {1u, 2u, 3u, 4u}) {
        std::mt19937 random(seed);
        Quivra effect = prepared(2);
        const auto& p = effect.params();
        std::vector<std::size_t> blocks;
        for (std::size_t done = 0; done < 200000;) {
            const std::size_t n = std::uniform_int_distribution<std::size_t>(1, 700)(random);
            blocks.push_back(n);
            done += n;
        }
        double beat = 0.0;
        Gains g(2);
        std::vector<float> left, right;
        for (const std::size_t n : blocks) {
            std::uniform_real_distribution<float> unit(0.0f, 1.0f);
            if (unit(random) < 0.2f) p.at(Quivra::depth).set(100.0f * unit(random));
            if (unit(random) < 0.1f) p.at(Quivra::shape).set(std::floor(3.0f * unit(random)));
            if (unit(random) < 0.2f) p.at(Quivra::rate).set(0.1f * std::pow(200.0f, unit(random)));
            if (unit(random) < 0.1f) p.at(Quivra::phase).set_ch(1, 360.0f * unit(random));
            if (unit(random) < 0.05f)
                p.at(Quivra::tempo_sync).set(unit(random) < 0.5f ? 0.0f : 1.0f);
            if (unit(random) < 0.1f) p.at(Quivra::note).set(std::floor(15.0f * unit(random)));
            if (unit(random) < 0.03f) beat = 64.0 * wide(unit(random)); // a relocation
            const double tempo = 60.0 + 180.0 * wide(unit(random) * unit(random));
            qelt_core::Transport t;
            t.tempo = tempo;
            t.beat = beat;
            t.playing = unit(random) < 0.9f;
            beat += n / fs * tempo / 60.0;

            left.assign(n, 1.0f);
            right.assign(n, 1.0f);
            const qelt_core::Slice slices[] = {left, right};
            effect.process(slices, t);
            g[0].insert(g[0].end(), left.begin(), left.end());
            g[1].insert(g[1].end(), right.begin(), right.end());
        }
        for (std::size_t c = 0; c < 2; ++c) {
            const auto step = largest_step(g[c]);
            EXPECT_LT(step.size, steepest)
                << "seed " << seed << ", channel " << c << ": frame " << step.frame;
        }
    }
}

// Each control moved once, in one block of a single frame (the shortest a host may send):
// the gain glides or fades, and after the ramp it is the new setting's gain exactly.
TEST(QuivraSmoothness, EachMoveGlidesThenLandsOnTheNewSetting) {
    const struct {
        Quivra::Index index;
        float from, to;
        int shape;
    } moves[] = {
        {Quivra::depth, 0.0f, 100.0f, 0}, {Quivra::depth, 100.0f, 10.0f, 2},
        {Quivra::shape, 0.0f, 2.0f, -1},  {Quivra::shape, 2.0f, 1.0f, -1},
        {Quivra::phase, 0.0f, 180.0f, 2}, {Quivra::phase, 350.0f, 10.0f, 0},
    };
    for (const auto& m : moves) {
        Quivra effect = prepared(1);
        const auto& p = effect.params();
        p.at(Quivra::rate).set(1.3f);
        p.at(Quivra::depth).set(100.0f);
        if (m.shape >= 0) p.at(Quivra::shape).set(static_cast<float>(m.shape));
        p.at(m.index).set(m.from);
        // At 0.7 of a cycle: the level is low, so a move of depth is heard.
        const std::size_t move_at = 25846;
        const Gains g = render_gains(effect, 1, 40000, 1, {}, [&](std::size_t frame) {
            if (frame == move_at) p.at(m.index).set(m.to);
        });
        const std::string what = std::string(Quivra::table[m.index].id) + " " +
                                 std::to_string(m.from) + " to " + std::to_string(m.to);
        const auto step = largest_step(g[0]);
        EXPECT_LT(step.size, steepest) << what << ": frame " << step.frame;
        // Settled: the model with the new setting.
        const float depth = p.at(Quivra::depth).get();
        const int shape = static_cast<int>(p.at(Quivra::shape).get());
        const double offset = wide(p.at(Quivra::phase).get()) / 360.0;
        const double rate = wide(1.3f), edge = 0.005 * rate;
        double worst = 0.0;
        for (std::size_t i = move_at + fade; i < g[0].size(); ++i)
            worst = std::max(
                worst, std::abs(wide(g[0][i]) -
                                model_gain(wide(depth), shape,
                                           rate * static_cast<double>(i) / fs + offset, edge)));
        EXPECT_LT(worst, 2e-5) << what;
        // The move was heard: right after it the gain is not yet the new setting's.
        EXPECT_GT(
            std::abs(wide(g[0][move_at + 100]) -
                     model_gain(wide(depth), shape,
                                rate * static_cast<double>(move_at + 100) / fs + offset, edge)),
            1e-3)
            << what;
    }
}

// A channel whose phase is moved away and back within a fade is still fading when its phase
// is its neighbour's again: it goes on fading, with no step, and only then joins it.
TEST(QuivraSmoothness, AChannelMovedAwayAndBackFadesBeforeItJoinsItsNeighbour) {
    Quivra effect = prepared(3);
    const auto& p = effect.params();
    p.at(Quivra::depth).set(100.0f);
    p.at(Quivra::shape).set(2.0f);
    p.at(Quivra::rate).set(1.0f);
    const Gains g = render_gains(effect, 3, 12000, 32, {}, [&](std::size_t frame) {
        if (frame == 320) p.at(Quivra::phase).set_ch(1, 180.0f);
        if (frame == 640) p.at(Quivra::phase).set_ch(1, 0.0f);
    });
    for (std::size_t c = 0; c < 3; ++c) {
        const auto step = largest_step(g[c]);
        EXPECT_LT(step.size, steepest) << "channel " << c << ": frame " << step.frame;
    }
    EXPECT_NE(g[1][700], g[0][700]); // still fading
    for (std::size_t i = 640 + fade; i < 12000; ++i)
        ASSERT_EQ(g[1][i], g[0][i]) << i;
    EXPECT_EQ(g[2], g[0]);
}

// The depth glides in a straight line over 20 ms from where it stood.
TEST(QuivraSmoothness, DepthGlidesInAStraightLine) {
    Quivra effect = prepared(1);
    effect.params().at(Quivra::rate).set(0.1f);
    effect.params().at(Quivra::phase).set(180.0f); // near the trough
    effect.params().at(Quivra::depth).set(20.0f);
    const Gains g = render_gains(effect, 1, 4000, 64, {}, [&](std::size_t frame) {
        if (frame == 1024) effect.params().at(Quivra::depth).set(80.0f);
    });
    const auto want = [](double depth, std::size_t i) {
        return model_gain(depth, 0, wide(0.1f) * static_cast<double>(i) / fs + 0.5, 0.0);
    };
    for (std::size_t i = 0; i < 4000; ++i) {
        const std::size_t k = i < 1024 ? 0 : i - 1024 + 1;
        const double depth = k >= fade ? 80.0 : 20.0 + 60.0 * static_cast<double>(k) / fade;
        ASSERT_NEAR(g[0][i], want(depth, i), 1e-5) << i;
    }
}

// The square's edges keep its sound inside the band of a tremolo: at full depth on a constant
// input, no harmonic from 2 to 6 kHz comes within 80 dB of the square's fundamental, at a slow
// rate and at the fastest. A square with 1-frame edges fails this by 40 dB.
TEST(QuivraSmoothness, TheSquareIsBandLimited) {
    for (const float rate : {0.5f, 20.0f}) {
        Quivra effect = prepared(1);
        effect.params().at(Quivra::shape).set(2.0f);
        effect.params().at(Quivra::depth).set(100.0f);
        effect.params().at(Quivra::rate).set(rate);
        // Whole cycles, so that each harmonic falls on a bin with no seam.
        const auto frames = static_cast<std::size_t>(fs * std::max(1.0, 1.0 / wide(rate)));
        const Gains g = render_gains(effect, 1, frames, 512);
        // The power at a frequency that is a whole number of cycles in the frames (Goertzel).
        const auto power = [&](double hz) {
            const double w = 2.0 * std::numbers::pi * hz / fs;
            const double coefficient = 2.0 * std::cos(w);
            double s1 = 0.0, s2 = 0.0;
            for (std::size_t i = 0; i < frames; ++i) {
                const double s0 = wide(g[0][i]) + coefficient * s1 - s2;
                s2 = s1;
                s1 = s0;
            }
            return s1 * s1 + s2 * s2 - coefficient * s1 * s2;
        };
        const double fundamental = power(wide(rate));
        // The odd harmonics (a square has no even ones), a hundred of them spread over the band.
        const double f0 = wide(rate);
        const auto first = static_cast<long>(2000.0 / f0) | 1;
        const auto last = static_cast<long>(6000.0 / f0);
        const long stride = std::max(2L, ((last - first) / 100) & ~1L);
        double loudest = 0.0, at = 0.0;
        for (long n = first; n <= last; n += stride)
            if (const double p = power(static_cast<double>(n) * f0); p > loudest)
                loudest = p, at = static_cast<double>(n) * f0;
        EXPECT_LT(10.0 * std::log10(loudest / fundamental), -80.0)
            << rate << " Hz, loudest at " << at << " Hz";
    }
}

} // namespace
