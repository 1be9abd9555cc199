// Quivra.lv2 as LV2 hosts meet it, through lilv: a phase port per channel, and the host's
// time:Position events on the atom input locking the cycle to the beat, across blocks in which
// the host says nothing and a relocation in the middle of a block. The bundle's generic checks
// (ports against the table, presets, rates) come with qelt_add_plugin.
#include "qelt_testing/lilv_host.hpp"
#include "quivra/quivra.hpp"

#include <lv2/atom/forge.h>
#include <lv2/time/time.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace {

const std::string stereo(Quivra::identity.lv2_variants[1].uri);
constexpr double kRate = 48000.0;
constexpr std::uint32_t kBlock = 256;

// The host's side of the atom input: a sequence written afresh before every run.
class Events {
public:
    explicit Events(qelt_testing::UridMap& map) : map_(map), buffer_(4096 / 8) {
        lv2_atom_forge_init(&forge_, map.map_data());
    }
    // The port's buffer: lilv's connect takes any port's data as floats.
    float* data() { return reinterpret_cast<float*>(buffer_.data()); }

    // The sequence for the next run: empty, or one position at `frame` of the block.
    struct Position {
        std::uint32_t frame;
        double beat, tempo, speed;
    };
    void write(std::optional<Position> position) {
        lv2_atom_forge_set_buffer(&forge_, reinterpret_cast<std::uint8_t*>(buffer_.data()),
                                  buffer_.size() * 8);
        LV2_Atom_Forge_Frame sequence;
        lv2_atom_forge_sequence_head(&forge_, &sequence, 0);
        if (position) {
            lv2_atom_forge_frame_time(&forge_, position->frame);
            LV2_Atom_Forge_Frame object;
            lv2_atom_forge_object(&forge_, &object, 0, map_.map(LV2_TIME__Position));
            // As JACK hosts send it: the bar and the beat in the bar, a float.
            const double bar = std::floor(position->beat / 4.0);
            lv2_atom_forge_key(&forge_, map_.map(LV2_TIME__bar));
            lv2_atom_forge_long(&forge_, static_cast<std::int64_t>(bar));
            lv2_atom_forge_key(&forge_, map_.map(LV2_TIME__barBeat));
            lv2_atom_forge_float(&forge_, static_cast<float>(position->beat - 4.0 * bar));
            lv2_atom_forge_key(&forge_, map_.map(LV2_TIME__beatsPerBar));
            lv2_atom_forge_float(&forge_, 4.0f);
            lv2_atom_forge_key(&forge_, map_.map(LV2_TIME__beatsPerMinute));
            lv2_atom_forge_float(&forge_, static_cast<float>(position->tempo));
            lv2_atom_forge_key(&forge_, map_.map(LV2_TIME__speed));
            lv2_atom_forge_float(&forge_, static_cast<float>(position->speed));
            lv2_atom_forge_pop(&forge_, &object);
        }
        lv2_atom_forge_pop(&forge_, &sequence);
    }

private:
    qelt_testing::UridMap& map_;
    LV2_Atom_Forge forge_{};
    std::vector<std::uint64_t> buffer_;
};

double model_gain(double beats_into_cycle) {
    return 0.5 + 0.5 * std::cos(2.0 * std::numbers::pi * beats_into_cycle);
}

struct QuivraLv2 : ::testing::Test {
    lilv_host::World world{QUIVRA_LV2_BUNDLE};
    qelt_testing::UridMap map;
};

// A host rolling at 120 BPM from beat 2.5, its position sent once and then at a relocation to
// beat 9 at frame 100 of a block: every frame on the beat (a quarter-note cycle, the right
// channel a quarter cycle behind), save the 20 ms fade after the jump.
TEST_F(QuivraLv2, TimePositionEventsKeepTheCycleOnTheBeat) {
    const LilvPlugin* plugin = world.plugin(stereo);
    ASSERT_NE(plugin, nullptr);
    lilv_host::Instance instance(world, plugin, kRate, map);
    instance.control("tempo_sync") = 1.0f;
    instance.control("note") = 3.0f; // 1/4
    instance.control("depth") = 100.0f;
    instance.control("phase_r") = 90.0f;
    std::vector<float> in_l(kBlock, 1.0f), in_r(kBlock, 1.0f), out_l(kBlock), out_r(kBlock);
    instance.connect("in_l", in_l.data());
    instance.connect("in_r", in_r.data());
    instance.connect("out_l", out_l.data());
    instance.connect("out_r", out_r.data());
    Events events(map);
    instance.connect("control", events.data());
    instance.activate();

    const double tempo = 120.0, per_frame = tempo / 60.0 / kRate;
    const std::uint32_t jump_block = 40, jump_frame = 100, blocks = 120;
    const std::size_t jump_at = jump_block * kBlock + jump_frame;
    const auto beat_at = [&](std::size_t frame) {
        return frame < jump_at ? 2.5 + static_cast<double>(frame) * per_frame
                               : 9.0 + static_cast<double>(frame - jump_at) * per_frame;
    };
    std::vector<float> left, right;
    for (std::uint32_t block = 0; block < blocks; ++block) {
        if (block == 0)
            events.write(Events::Position{0, 2.5, tempo, 1.0});
        else if (block == jump_block)
            events.write(Events::Position{jump_frame, 9.0, tempo, 1.0});
        else
            events.write(std::nullopt);
        std::fill(in_l.begin(), in_l.end(), 1.0f);
        std::fill(in_r.begin(), in_r.end(), 1.0f);
        instance.run(kBlock);
        left.insert(left.end(), out_l.begin(), out_l.end());
        right.insert(right.end(), out_r.begin(), out_r.end());
    }
    double worst = 0.0;
    std::size_t where = 0;
    for (std::size_t i = 0; i < left.size(); ++i) {
        if (i >= jump_at && i < jump_at + 960) continue;
        for (const auto& [gains, behind] : {std::pair{&left, 0.0}, std::pair{&right, 0.25}}) {
            const double error =
                std::abs(static_cast<double>((*gains)[i]) - model_gain(beat_at(i) + behind));
            if (error > worst) worst = error, where = i;
        }
    }
    // The bar's beat arrives as a float: its rounding, a few millionths of a beat, is all the
    // difference there may be.
    EXPECT_LT(worst, 1e-4) << "frame " << where << ", beat " << beat_at(where);
    double step = 0.0;
    for (std::size_t i = 1; i < left.size(); ++i)
        step = std::max(step,
                        std::abs(static_cast<double>(left[i]) - static_cast<double>(left[i - 1])));
    EXPECT_LT(step, 0.01);
}

// Each channel's phase port writes its own slot: the stereo plug-in at 0 and 180 degrees gives
// the two halves of one cycle, the mono one has a single port.
TEST_F(QuivraLv2, EachChannelHasItsOwnPhasePort) {
    const LilvPlugin* mono = world.plugin(std::string(Quivra::identity.lv2_variants[0].uri));
    ASSERT_NE(mono, nullptr);
    lilv_host::Instance one(world, mono, kRate, map);
    EXPECT_NO_THROW((void)one.index("phase"));
    EXPECT_THROW((void)one.index("phase_l"), std::runtime_error);

    const LilvPlugin* plugin = world.plugin(stereo);
    ASSERT_NE(plugin, nullptr);
    lilv_host::Instance instance(world, plugin, kRate, map);
    EXPECT_THROW((void)instance.index("phase"), std::runtime_error);
    instance.control("depth") = 100.0f;
    instance.control("rate") = 3.0f;
    instance.control("phase_r") = 180.0f;
    std::vector<float> in_l(kBlock), in_r(kBlock), out_l(kBlock), out_r(kBlock);
    instance.connect("in_l", in_l.data());
    instance.connect("in_r", in_r.data());
    instance.connect("out_l", out_l.data());
    instance.connect("out_r", out_r.data());
    Events events(map);
    instance.connect("control", events.data());
    instance.activate();
    for (int block = 0; block < 100; ++block) {
        events.write(std::nullopt);
        std::fill(in_l.begin(), in_l.end(), 1.0f);
        std::fill(in_r.begin(), in_r.end(), 1.0f);
        instance.run(kBlock);
        for (std::uint32_t i = 0; i < kBlock; ++i) {
            const double t = static_cast<double>(block * kBlock + i) / kRate;
            ASSERT_NEAR(out_l[i], model_gain(3.0 * t), 1e-4) << block << ":" << i;
            ASSERT_NEAR(out_l[i] + out_r[i], 1.0f, 1e-5f) << block << ":" << i;
        }
    }
}

} // namespace
