// Tempo sync through a synthetic transport: the cycle on the beat across blocks, tempo changes
// and relocations; running on while the transport stands; free at the rate without a tempo.
#include "gains.hpp"
#include "quivra/quivra.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace {

using quivra_test::Gains;
using quivra_test::largest_step;
using quivra_test::model_gain;
using quivra_test::render_gains;
using quivra_test::steady;
using quivra_test::TransportAt;
using quivra_test::wide;

constexpr double fs = 48000.0;
// A fade takes 20 ms: after it the cycle must sit exactly on the beat again.
constexpr std::size_t fade = 960;

Quivra synced(float note, float shape = 0.0f) {
    Quivra effect;
    effect.prepare({.max_frames = 4096, .sample_rate = 48000.0f, .channels = 2});
    effect.params().at(Quivra::tempo_sync).set(1.0f);
    effect.params().at(Quivra::note).set(note);
    effect.params().at(Quivra::shape).set(shape);
    effect.params().at(Quivra::depth).set(100.0f);
    return effect;
}

// The gain the beat position of each frame gives, held against what was rendered, from
// `from` on; `beat_at` is the host's beat at any frame.
template <class BeatAt>
void expect_on_the_beat(const std::vector<float>& gains, BeatAt&& beat_at, double cycle_beats,
                        int shape, double edge, std::size_t from, const std::string& what) {
    double worst = 0.0;
    std::size_t where = 0;
    for (std::size_t i = from; i < gains.size(); ++i) {
        const double want = model_gain(100.0, shape, beat_at(i) / cycle_beats, edge);
        const double error = std::abs(wide(gains[i]) - want);
        if (error > worst) worst = error, where = i;
    }
    EXPECT_LT(worst, 1e-4) << what << ": frame " << where << " (beat " << beat_at(where) << ")";
}

// At 120 BPM a quarter-note cycle lasts half a second: full level on every beat, silence
// between; every note choice is as long as its beats, whatever the block size.
TEST(QuivraSync, EveryNoteLastsItsBeatsOnTheBeat) {
    for (std::size_t note = 0; note < quivra::dsp::note_beats.size(); ++note) {
        for (const std::size_t block : {64u, 999u}) {
            Quivra effect = synced(static_cast<float>(note));
            const double tempo = 120.0, beat0 = 3.25;
            const Gains g = render_gains(effect, 1, 48000, block, steady(tempo, beat0));
            expect_on_the_beat(
                g[0], [&](std::size_t i) { return beat0 + i / fs * tempo / 60.0; },
                quivra::dsp::note_beats[note], 0, 0.0, 0,
                std::string(Quivra::note_choices[note]) + ", block " + std::to_string(block));
        }
    }
    // The quarter note, read off directly: a peak on each beat, a trough half-way.
    Quivra effect = synced(3.0f);
    const Gains g = render_gains(effect, 1, 96000, 512, steady(120.0));
    for (std::size_t beat = 0; beat < 4; ++beat) {
        EXPECT_NEAR(g[0][beat * 24000], 1.0f, 1e-6) << beat;
        EXPECT_NEAR(g[0][beat * 24000 + 12000], 0.0f, 1e-6) << beat;
    }
}

// A tempo that changes at block boundaries, with the beat position integrated as a host does:
// the phase is the beat over the cycle's beats throughout, with no fade at any change.
TEST(QuivraSync, TempoChangesKeepTheCycleOnTheBeat) {
    const std::size_t block = 480, frames = 96000;
    // The host's beat at each block start, and its tempo during the block.
    std::vector<double> beats, tempos;
    double beat = 0.5;
    for (std::size_t start = 0; start < frames; start += block) {
        const double tempo = 90.0 + 60.0 * std::sin(start / 9000.0); // 30..150 BPM
        beats.push_back(beat);
        tempos.push_back(tempo);
        beat += block / fs * tempo / 60.0;
    }
    const auto beat_at = [&](std::size_t frame) {
        const std::size_t b = frame / block;
        return beats[b] + (frame - b * block) / fs * tempos[b] / 60.0;
    };
    const TransportAt transport = [&](std::size_t frame) {
        qelt_core::Transport t;
        t.tempo = tempos[frame / block];
        t.beat = beat_at(frame);
        t.playing = true;
        return t;
    };
    for (const float shape : {0.0f, 2.0f}) {
        Quivra effect = synced(6.0f, shape); // 1/8
        const Gains g = render_gains(effect, 1, frames, block, transport);
        // The square's edges are 5 ms wide at the tempo of their block: where a block starts
        // inside one, the edge changes its slope and the difference fades out; elsewhere every
        // frame is on the beat.
        const auto edge_at = [&](std::size_t i) {
            return std::min(0.005 * tempos[i / block] / 60.0 / 0.5, 0.25);
        };
        std::size_t fading_until = 0, checked = 0;
        double worst = 0.0;
        for (std::size_t i = 0; i < frames; ++i) {
            const double phase = beat_at(i) / 0.5 - std::floor(beat_at(i) / 0.5);
            const double from_edge = std::min({phase, std::abs(phase - 0.5), 1.0 - phase});
            if (shape == 2.0f && i % block == 0 && i > 0 && from_edge < edge_at(i) / 2.0)
                fading_until = i + fade;
            if (i < fading_until) continue;
            ++checked;
            worst =
                std::max(worst, std::abs(wide(g[0][i]) - model_gain(100.0, static_cast<int>(shape),
                                                                    beat_at(i) / 0.5, edge_at(i))));
        }
        EXPECT_LT(worst, 1e-4) << "shape " << shape;
        EXPECT_GT(checked, frames / 2) << "shape " << shape;
        EXPECT_LT(largest_step(g[0]).size, 0.01) << "shape " << shape;
    }
}

// A relocation (a loop back, a jump forward) moves the cycle to the new beat: bridged by a
// fade with no step, then exactly on the beat again.
TEST(QuivraSync, RelocationsLandOnTheNewBeatWithoutAStep) {
    const double tempo = 128.0;
    const std::size_t block = 256, jump_at = 40 * block, frames = 80 * block;
    for (const double jump_to : {17.0, 0.0, 1000.375, -2.5}) {
        for (const float shape : {0.0f, 1.0f, 2.0f}) {
            const auto beat_at = [&](std::size_t i) {
                const double from = i < jump_at ? 0.6 : jump_to;
                const std::size_t since = i < jump_at ? i : i - jump_at;
                return from + since / fs * tempo / 60.0;
            };
            const TransportAt transport = [&](std::size_t frame) {
                qelt_core::Transport t;
                t.tempo = tempo;
                t.beat = beat_at(frame);
                t.playing = true;
                return t;
            };
            Quivra effect = synced(3.0f, shape); // a quarter: one beat
            const Gains g = render_gains(effect, 1, frames, block, transport);
            const std::string what =
                "to beat " + std::to_string(jump_to) + ", shape " + std::to_string(shape);
            const double edge = std::min(0.005 * tempo / 60.0, 0.25);
            expect_on_the_beat(g[0], beat_at, 1.0, static_cast<int>(shape), edge, jump_at + fade,
                               what);
            const std::vector<float> before(g[0].begin(), g[0].begin() + jump_at);
            expect_on_the_beat(before, beat_at, 1.0, static_cast<int>(shape), edge, 0, what);
            EXPECT_LT(largest_step(g[0]).size, 0.01) << what;
        }
    }
}

// While the transport stands (a host passes audio with its transport stopped, its beat
// frozen), the cycle runs on at the tempo from where it was; rolling again from where it
// stopped, it returns to the beat.
TEST(QuivraSync, AStoppedTransportRunsOnAtTheTempo) {
    const double tempo = 100.0;
    const std::size_t block = 500, stop_at = 20 * block, play_at = 61 * block, frames = 100 * block;
    const auto host_beat = [&](std::size_t frame) {
        const std::size_t rolled =
            frame < stop_at ? frame : (frame < play_at ? stop_at : stop_at + frame - play_at);
        return rolled / fs * tempo / 60.0;
    };
    const TransportAt transport = [&](std::size_t frame) {
        qelt_core::Transport t;
        t.tempo = tempo;
        t.playing = frame < stop_at || frame >= play_at;
        t.beat = host_beat(frame);
        return t;
    };
    Quivra effect = synced(3.0f);
    const Gains g = render_gains(effect, 1, frames, block, transport);
    // Stopped: the cycle goes on as if the transport still rolled.
    expect_on_the_beat(
        std::vector<float>(g[0].begin(), g[0].begin() + play_at),
        [&](std::size_t i) { return i / fs * tempo / 60.0; }, 1.0, 0, 0.0, 0, "while stopped");
    // Rolling again: back on the host's beat after a fade.
    expect_on_the_beat(g[0], host_beat, 1.0, 0, 0.0, play_at + fade, "rolling again");
    EXPECT_LT(largest_step(g[0]).size, 0.01);
}

// A host that gives its beat but never says whether it plays (an Audio Unit host without a
// transport-state callback) is heard playing while its beat moves: from the second block on,
// after a fade, the cycle is on its beat.
TEST(QuivraSync, ABeatThatMovesIsHeardAsATransportPlaying) {
    const double tempo = 111.0, beat0 = 5.3;
    const std::size_t block = 300;
    const auto rolling = steady(tempo, beat0);
    Quivra effect = synced(6.0f); // 1/8
    const Gains g = render_gains(effect, 1, 48000, block, [&](std::size_t frame) {
        qelt_core::Transport t = rolling(frame);
        t.playing = false;
        return t;
    });
    expect_on_the_beat(
        g[0], [&](std::size_t i) { return beat0 + static_cast<double>(i) / fs * tempo / 60.0; },
        0.5, 0, 0.0, block + fade, "a moving beat");
    EXPECT_LT(largest_step(g[0]).size, 0.01);
}

// Without a tempo, or with one no host means, a synced cycle runs free at the rate; with sync
// off the transport is not heard at all.
TEST(QuivraSync, WithoutAUsableTempoTheCycleRunsFreeAtTheRate) {
    Quivra free_running;
    free_running.prepare({.max_frames = 4096, .sample_rate = 48000.0f, .channels = 1});
    free_running.params().at(Quivra::depth).set(100.0f);
    free_running.params().at(Quivra::rate).set(3.0f);
    const Gains want = render_gains(free_running, 1, 20000, 400);

    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        float sync;
        std::optional<double> tempo, beat;
        const char* what;
    } cases[] = {
        {1.0f, std::nullopt, std::nullopt, "no transport"},
        {1.0f, std::nullopt, 4.0, "a beat without a tempo"},
        {1.0f, nan, 4.0, "a NaN tempo"},
        {1.0f, inf, 4.0, "an infinite tempo"},
        {1.0f, 0.0, 4.0, "a zero tempo"},
        {1.0f, -120.0, 4.0, "a negative tempo"},
        {0.0f, 120.0, 4.0, "sync off"},
    };
    for (const auto& c : cases) {
        Quivra effect = synced(3.0f);
        effect.params().at(Quivra::tempo_sync).set(c.sync);
        effect.params().at(Quivra::rate).set(3.0f);
        const Gains g = render_gains(effect, 1, 20000, 400, [&](std::size_t) {
            qelt_core::Transport t;
            t.tempo = c.tempo;
            t.beat = c.beat;
            t.playing = true;
            return t;
        });
        EXPECT_EQ(g, want) << c.what;
    }
    // A beat that is no number: the cycle runs at the tempo's speed from where it is.
    Quivra effect = synced(3.0f);
    const Gains g = render_gains(effect, 1, 48000, 400, [&](std::size_t) {
        qelt_core::Transport t;
        t.tempo = 120.0;
        t.beat = nan;
        t.playing = true;
        return t;
    });
    expect_on_the_beat(
        g[0], [](std::size_t i) { return i / fs * 2.0; }, 1.0, 0, 0.0, 0, "a NaN beat");
}

// Per-channel offsets hold under sync: the right channel a quarter cycle after the left.
TEST(QuivraSync, PhaseOffsetsShiftEachChannelFromTheBeat) {
    Quivra effect = synced(6.0f); // 1/8
    effect.params().at(Quivra::phase).set_ch(1, 90.0f);
    const double tempo = 140.0;
    const Gains g = render_gains(effect, 2, 30000, 300, steady(tempo));
    const auto beat_at = [&](std::size_t i) { return i / fs * tempo / 60.0; };
    expect_on_the_beat(g[0], beat_at, 0.5, 0, 0.0, 0, "left");
    expect_on_the_beat(
        g[1], [&](std::size_t i) { return beat_at(i) + 0.25 * 0.5; }, 0.5, 0, 0.0, 0, "right");
}

// Switching sync on jumps the cycle to the beat, off lets it run on from there at the rate:
// neither is heard as a step.
TEST(QuivraSync, SwitchingSyncIsBridged) {
    for (const float shape : {0.0f, 2.0f}) {
        Quivra effect = synced(6.0f, shape);
        effect.params().at(Quivra::tempo_sync).set(0.0f);
        effect.params().at(Quivra::rate).set(0.7f);
        const Gains g = render_gains(effect, 1, 60000, 128, steady(97.0, 2.2), [&](std::size_t at) {
            if (at == 128 * 100) effect.params().at(Quivra::tempo_sync).set(1.0f);
            if (at == 128 * 300) effect.params().at(Quivra::tempo_sync).set(0.0f);
        });
        const auto step = largest_step(g[0]);
        EXPECT_LT(step.size, 0.01) << "shape " << shape << ": frame " << step.frame;
    }
}

} // namespace
