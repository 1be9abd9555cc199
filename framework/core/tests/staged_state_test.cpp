// A whole state at once: what a staged state leaves in the value slots, and when; what host
// reads and writes see meanwhile; and how stagings, writes and the load callback combine.
#include "qelt_core/staged_state.hpp"
#include "qelt_core/state.hpp"
#include "qelt_testing/blob.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <limits>
#include <string_view>
#include <vector>

namespace {

using qelt_core::ParamInfo;
using qelt_core::ParamKind;
using qelt_core::ParamSet;
using qelt_core::StagedState;
using qelt_testing::Blob;

constexpr std::array<std::string_view, 3> kShapes{"A", "B", "C"};
constexpr std::array<ParamInfo, 4> kTable{{
    {.id = "gain", .max = 10.0f, .default_value = 1.0f},
    {.id = "shape", .choices = kShapes, .max = 2.0f, .kind = ParamKind::Choice},
    {.id = "trim", .min = -1.0f, .max = 1.0f, .per_channel = true},
    {.id = "level", .kind = ParamKind::Meter},
}};
constexpr std::size_t kGain = 0, kShape = 1, kTrim = 2, kLevel = 3;

class Staged : public ::testing::Test {
protected:
    ParamSet set = ParamSet::with_channels(kTable, 4);
    StagedState state{set};
    // What the effect reads: its own slots.
    float slot(std::size_t index, std::size_t channel = 0) const {
        return set.at(index).get_ch(channel);
    }
};

Blob every_value(float gain, float shape, std::array<float, 4> trim, float level) {
    return Blob::header("QELT", 1, 4)
        .record({gain})
        .record({shape})
        .record({trim[0], trim[1], trim[2], trim[3]})
        .record({level});
}

TEST_F(Staged, ReachesTheSlotsAtTheBlockBoundaryWhileHostsSeeItAtOnce) {
    set.at(kLevel).set(0.25f); // the effect's meter
    ASSERT_TRUE(state.load(every_value(5.0f, 2.0f, {0.1f, 0.2f, 0.3f, 0.4f}, 0.7f).bytes));
    EXPECT_TRUE(state.staged());
    // The effect still hears the old state, whole.
    EXPECT_EQ(slot(kGain), 1.0f);
    EXPECT_EQ(slot(kShape), 0.0f);
    EXPECT_EQ(slot(kTrim, 2), 0.0f);
    // Hosts see the new one.
    EXPECT_EQ(state.get(kGain), 5.0f);
    EXPECT_EQ(state.get(kShape), 2.0f);
    EXPECT_EQ(state.get_ch(kTrim, 2), 0.3f);
    EXPECT_EQ(state.get_ch(kTrim, 9), 0.4f); // clamped to the last slot, as Param::get_ch
    EXPECT_EQ(state.get(kLevel), 0.25f);     // meters are never restored

    state.adopt();
    EXPECT_FALSE(state.staged());
    EXPECT_EQ(slot(kGain), 5.0f);
    EXPECT_EQ(slot(kShape), 2.0f);
    for (std::size_t c = 0; c < 4; ++c)
        EXPECT_EQ(slot(kTrim, c), 0.1f * static_cast<float>(c + 1));
    EXPECT_EQ(slot(kLevel), 0.25f);
    EXPECT_EQ(state.save(), qelt_core::save(set));
}

TEST_F(Staged, RefusedBlobStagesNothing) {
    const Blob truncated = Blob::header("QELT", 1, 2).record({5.0f});
    EXPECT_FALSE(state.load(truncated.bytes));
    EXPECT_FALSE(state.load(Blob::header("QELT", 2, 0).bytes));
    EXPECT_FALSE(state.staged());
    EXPECT_EQ(state.get(kGain), 1.0f);
}

// Slots a blob has no value for keep theirs, even one the render thread wrote after the state
// was staged (a scheduled change); the values a blob holds are sanitised.
TEST_F(Staged, KeepsWhatTheBlobDoesNotHoldAndSanitises) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    ASSERT_TRUE(
        state.load(Blob::header("QELT", 1, 3).record({nan}).record({1.6f}).record({5.0f}).bytes));
    set.at(kTrim).set_ch(3, -0.5f);
    EXPECT_EQ(state.get(kGain), 1.0f);  // NaN: the default
    EXPECT_EQ(state.get(kShape), 2.0f); // rounded
    state.adopt();
    EXPECT_EQ(slot(kTrim, 0), 1.0f); // clamped
    EXPECT_EQ(slot(kTrim, 1), 0.0f); // the record had one value only
    EXPECT_EQ(slot(kTrim, 3), -0.5f);
}

// A host's write while a state is staged goes into it: the block boundary does not undo it.
// Once nothing is staged, writes reach the slots at once again.
TEST_F(Staged, WriteWhileStagedIsFoldedInNeverLost) {
    ASSERT_TRUE(state.load(Blob::header("QELT", 1, 2).record({5.0f}).record({1.0f}).bytes));
    state.set(kGain, 7.0f);
    state.set_ch(kTrim, 1, 0.5f);
    state.set(kShape, 1.4f);
    EXPECT_EQ(state.get(kGain), 7.0f);
    EXPECT_EQ(slot(kGain), 1.0f);
    EXPECT_EQ(state.get(kShape), 1.0f); // sanitised on the way in
    state.adopt();
    EXPECT_EQ(slot(kGain), 7.0f);
    EXPECT_EQ(slot(kTrim, 1), 0.5f);
    EXPECT_EQ(slot(kTrim, 0), 0.0f);
    state.set(kGain, 3.0f);
    EXPECT_EQ(slot(kGain), 3.0f);
    state.adopt();
    EXPECT_EQ(slot(kGain), 3.0f);
}

TEST_F(Staged, LaterStagingsBuildOnOneStillStaged) {
    ASSERT_TRUE(state.load(Blob::header("QELT", 1, 2).record({5.0f}).record({2.0f}).bytes));
    ASSERT_TRUE(state.load(Blob::header("QELT", 1, 1).record({6.0f}).bytes));
    {
        auto staging = state.stage();
        staging.set_ch(kTrim, 2, 0.75f);
        staging.set(kLevel, 0.5f); // the effect's: not staged
    }
    state.adopt();
    EXPECT_EQ(slot(kGain), 6.0f);
    EXPECT_EQ(slot(kShape), 2.0f);
    EXPECT_EQ(slot(kTrim, 2), 0.75f);
    EXPECT_EQ(slot(kLevel), 0.0f);
}

TEST_F(Staged, DefaultsAndSettleWhileNoBlockRuns) {
    set.at(kGain).set(4.0f);
    set.at(kTrim).set(0.5f);
    set.at(kLevel).set(0.5f);
    state.reset_to_defaults();
    EXPECT_EQ(state.get(kGain), 1.0f);
    EXPECT_EQ(slot(kGain), 4.0f);
    state.settle();
    EXPECT_FALSE(state.staged());
    EXPECT_EQ(slot(kGain), 1.0f);
    EXPECT_EQ(slot(kTrim, 3), 0.0f);
    EXPECT_EQ(slot(kLevel), 0.5f);
}

// An effect that asks to be told of a load finds the loaded values in its slots when it is,
// and what it changes there is what the render thread installs.
TEST_F(Staged, LoadCallbackSeesTheValuesAndItsChangesStay) {
    float seen = 0.0f;
    set.set_on_load([&seen](ParamSet& loaded) {
        seen = loaded.at(kGain).get();
        loaded.at(kShape).set(1.0f);
    });
    ASSERT_TRUE(state.load(Blob::header("QELT", 1, 2).record({5.0f}).record({2.0f}).bytes));
    EXPECT_EQ(seen, 5.0f);
    state.adopt();
    EXPECT_EQ(slot(kGain), 5.0f);
    EXPECT_EQ(slot(kShape), 1.0f);
    state.reset_to_defaults();
    EXPECT_EQ(seen, 1.0f);
}

} // namespace
