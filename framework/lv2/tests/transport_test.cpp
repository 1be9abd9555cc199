// The host's transport through the atom input: time:Position events as hosts forge them, the
// blocks split where they fall, and the position carried exactly from block to block.
#include "hosted.hpp"
#include "qelt_testing/urid_map.hpp"
#include "time_events.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

namespace {

using lv2_test::block_count;
using lv2_test::blocks;
using lv2_test::Position;
using lv2_test::Sequence;

constexpr double rate = 48000.0;

const LV2_Descriptor* clocked() {
    return qelt_lv2::descriptor<lv2_test::Clocked, lv2_test::clocked_bundle>(0);
}

// One instance of the clocked probe with its controls, its audio and its time port.
struct Clock {
    qelt_testing::UridMap urids;
    lv2_test::Instance instance{clocked(), qelt_lv2::Ports::of(qelt_testing::kProbeTable, 1, true),
                                urids.features(), rate};
    Sequence events{urids};
    float gain = 1.0f, mode = 0.0f, level = 0.0f;
    std::vector<float> audio = std::vector<float>(48000, 0.0f); // the longest run

    Clock() {
        instance.connect(0, &gain);
        instance.connect(1, &mode);
        instance.connect(2, &level);
        instance.connect(0, audio.data(), audio.data());
        instance.connect(instance.ports.time(), events.data());
    }
    // One run; the events are cleared after it, as a host fills the port afresh for each.
    void run(std::uint32_t frames) {
        instance.run(frames);
        events.clear();
    }
};

double beats(double frames, double bpm) {
    return frames * bpm / (60.0 * rate);
}

TEST(Lv2Transport, APositionAtTheStartOfARun) {
    Clock clock;
    clock.events.add(0, {.frame = 96000,
                         .speed = 1.0f,
                         .bpm = 120.0f,
                         .bar_beat = 1.5f,
                         .beats_per_bar = 4.0f,
                         .bar = 2});
    clock.run(256);
    ASSERT_EQ(block_count, 1u);
    const qelt_core::Transport& t = blocks[0].transport;
    EXPECT_EQ(t.sample_time, 96000.0);
    EXPECT_EQ(t.tempo, 120.0);
    EXPECT_EQ(t.beat, 2 * 4 + 1.5); // time:bar counts from 0
    EXPECT_TRUE(t.playing);
    EXPECT_EQ(t.sample_rate, 48000.0f);
    // The next run, without an event, goes on from there.
    clock.run(256);
    ASSERT_EQ(block_count, 2u);
    EXPECT_EQ(blocks[1].transport.sample_time, 96256.0);
    EXPECT_DOUBLE_EQ(*blocks[1].transport.beat, 9.5 + beats(256, 120.0));
}

// Events inside a run split it there: the frames before hear the transport as it was.
TEST(Lv2Transport, EventsSplitTheRunWhereTheyFall) {
    Clock clock;
    clock.events.add(0, {.frame = 0, .speed = 1.0f, .bpm = 120.0f, .beat = 0.0});
    clock.run(64);
    // A tempo change at frame 100, a relocation at 200, a stop at 300.
    clock.events.add(100, {.bpm = 60.0f});
    clock.events.add(200, {.frame = 48000, .beat = 16.0});
    clock.events.add(300, {.speed = 0.0f});
    clock.run(512);
    ASSERT_EQ(block_count, 5u);
    const struct {
        std::size_t frames;
        double sample_time, beat, tempo;
        bool playing;
    } want[] = {
        {64, 0.0, 0.0, 120.0, true},
        {100, 64.0, beats(64, 120.0), 120.0, true},
        {100, 164.0, beats(164, 120.0), 60.0, true},
        {100, 48000.0, 16.0, 60.0, true},
        {212, 48100.0, 16.0 + beats(100, 60.0), 60.0, false},
    };
    for (std::size_t i = 0; i < block_count; ++i) {
        SCOPED_TRACE(i);
        const lv2_test::Block& b = blocks[i];
        EXPECT_EQ(b.frames, want[i].frames);
        EXPECT_EQ(b.transport.sample_time, want[i].sample_time);
        ASSERT_TRUE(b.transport.beat.has_value());
        EXPECT_DOUBLE_EQ(*b.transport.beat, want[i].beat);
        EXPECT_EQ(b.transport.tempo, want[i].tempo);
        EXPECT_EQ(b.transport.playing, want[i].playing);
    }
    // Stopped, the position stays.
    clock.run(64);
    EXPECT_EQ(blocks[5].transport.sample_time, 48100.0);
    EXPECT_DOUBLE_EQ(*blocks[5].transport.beat, 16.0 + beats(100, 60.0));
}

// The beat of a frame is the same however the host divides its blocks.
TEST(Lv2Transport, TheBeatIsExactAcrossBlocks) {
    const Position start{.frame = 0, .speed = 1.0f, .bpm = 123.4567f, .beat = 3.25};
    const auto beat_after = [&start](std::uint32_t block) {
        Clock clock;
        clock.events.add(0, start);
        for (std::uint32_t done = 0; done < 48000; done += block)
            clock.run(block);
        block_count = 0; // more blocks than the record keeps: the last one is what counts
        clock.run(1);
        return *blocks[0].transport.beat;
    };
    const double whole = beat_after(48000);
    EXPECT_DOUBLE_EQ(whole, 3.25 + beats(48000, static_cast<double>(123.4567f)));
    for (const std::uint32_t block : {1000u, 64u, 3u}) {
        SCOPED_TRACE(block);
        EXPECT_EQ(beat_after(block), whole);
    }
}

// A port with nothing for the transport, or nothing connected, or a host without the map:
// the transport is empty, as for a host that says nothing.
TEST(Lv2Transport, WithoutEventsTheTransportIsEmpty) {
    const auto expect_empty = [](const qelt_core::Transport& t) {
        EXPECT_FALSE(t.sample_time.has_value());
        EXPECT_FALSE(t.tempo.has_value());
        EXPECT_FALSE(t.beat.has_value());
        EXPECT_FALSE(t.playing);
    };
    {
        Clock clock;
        clock.events.add_int(10, 7); // not a position: no split either
        clock.run(128);
        ASSERT_EQ(block_count, 1u);
        expect_empty(blocks[0].transport);
        clock.instance.connect(clock.instance.ports.time(), nullptr);
        clock.run(128);
        expect_empty(blocks[1].transport);
    }
    {
        qelt_testing::UridMap urids;
        lv2_test::Instance instance(clocked(),
                                    qelt_lv2::Ports::of(qelt_testing::kProbeTable, 1, true));
        Sequence events(urids);
        events.add(0, {.frame = 0, .speed = 1.0f, .bpm = 120.0f, .beat = 0.0});
        std::vector<float> audio(64);
        instance.connect(0, audio.data(), audio.data());
        instance.connect(instance.ports.time(), events.data());
        instance.run(64);
        ASSERT_EQ(block_count, 1u);
        expect_empty(blocks[0].transport);
    }
}

// A host's damaged sequence is read as far as it fits and no further.
TEST(Lv2Transport, WhatDoesNotFitTheSequenceIsNotRead) {
    Clock clock;
    clock.events.add(0, {.frame = 1000, .speed = 1.0f, .bpm = 120.0f, .beat = 4.0});
    clock.events.add(32, {.frame = 5000});
    LV2_Atom_Sequence* sequence = clock.events.data();
    // The second event's object claims more than the sequence holds.
    const std::uint32_t full = sequence->atom.size;
    auto* first = lv2_atom_sequence_begin(&sequence->body);
    auto* second = lv2_atom_sequence_next(first);
    second->body.size = full;
    clock.run(64);
    ASSERT_EQ(block_count, 1u);
    EXPECT_EQ(blocks[0].transport.sample_time, 1000.0);
    // A sequence size that runs past its own events ends the reading at the first that does
    // not fit; one too small for a sequence body is no sequence.
    clock.events.add(0, {.frame = 7000});
    clock.events.data()->atom.size = 4;
    clock.run(64);
    EXPECT_EQ(blocks[1].transport.sample_time, 1064.0);
}

} // namespace
