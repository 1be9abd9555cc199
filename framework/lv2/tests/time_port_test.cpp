// What the time port's sequence says beyond its positions: an event that is not an object is no
// position, even when its bytes are a position's (only the object types say what the bytes
// mean); and events timed in beats, which give no frame, all count from the run's start.
#include "hosted.hpp"
#include "qelt_testing/urid_map.hpp"
#include "time_events.hpp"

#include <lv2/atom/util.h>

#include <gtest/gtest.h>

namespace {

using lv2_test::blocks;

const LV2_Descriptor* clocked() {
    return qelt_lv2::descriptor<lv2_test::Clocked, lv2_test::clocked_bundle>(0);
}

TEST(Lv2TimePort, APositionsBytesUnderAnotherTypeSayNothing) {
    const struct {
        const char* type; // the event's atom type; null leaves the object as it is
        bool heard;
    } cases[] = {{nullptr, true}, {LV2_ATOM__Chunk, false}, {LV2_ATOM__Tuple, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type ? c.type : "object");
        qelt_testing::UridMap urids;
        lv2_test::Instance instance(clocked(),
                                    qelt_lv2::Ports::of(qelt_testing::kProbeTable, 1, true),
                                    urids.features(), 48000.0);
        float gain = 1.0f, mode = 0.0f, level = 0.0f;
        std::vector<float> audio(256, 0.0f);
        instance.connect(0, &gain);
        instance.connect(1, &mode);
        instance.connect(2, &level);
        instance.connect(0, audio.data(), audio.data());
        lv2_test::Sequence events(urids);
        events.add(0, {.speed = 1.0f, .bpm = 140.0f, .beat = 2.0});
        if (c.type != nullptr) {
            LV2_Atom_Event* event = lv2_atom_sequence_begin(&events.data()->body);
            event->body.type = urids.map(c.type);
        }
        instance.connect(instance.ports.time(), events.data());
        instance.run(256);
        ASSERT_GE(lv2_test::block_count, 1u);
        const qelt_core::Transport& t = blocks[lv2_test::block_count - 1].transport;
        EXPECT_EQ(t.tempo.has_value(), c.heard);
        EXPECT_EQ(t.beat.has_value(), c.heard);
        EXPECT_EQ(t.playing, c.heard);
    }
}

// A sequence timed in beats: the event, whatever its time, holds from the first frame, so the
// run is one block that hears it.
TEST(Lv2TimePort, EventsTimedInBeatsHoldFromTheFirstFrame) {
    qelt_testing::UridMap urids;
    lv2_test::Instance instance(clocked(), qelt_lv2::Ports::of(qelt_testing::kProbeTable, 1, true),
                                urids.features(), 48000.0);
    float gain = 1.0f, mode = 0.0f, level = 0.0f;
    std::vector<float> audio(256, 0.0f);
    instance.connect(0, &gain);
    instance.connect(1, &mode);
    instance.connect(2, &level);
    instance.connect(0, audio.data(), audio.data());
    lv2_test::Sequence events(urids);
    events.add(0, {.speed = 1.0f, .bpm = 140.0f, .beat = 2.0});
    events.data()->body.unit = urids.map(LV2_ATOM__beatTime);
    lv2_atom_sequence_begin(&events.data()->body)->time.beats = 3.0;
    instance.connect(instance.ports.time(), events.data());
    instance.run(256);
    ASSERT_EQ(lv2_test::block_count, 1u);
    EXPECT_EQ(blocks[0].frames, 256u);
    EXPECT_EQ(blocks[0].transport.tempo, 140.0);
}

} // namespace
