/*
 * Builds parameter tables and checks what ParamSet makes of them, from construction to shared use.
 * Bad tables must throw a TableError with an exact message, and good ones must start with their
 * defaults in place. Values then go in through set or set_ch and come back through get or get_ch,
 * sanitised on the way and routed to one slot or to all of them. The last tests cover the channel
 * count, which is separate from the number of slots, and copies of a set, which share one block of
 * values, channel count and load callback.
 */
#include "qelt_core/param.hpp"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cctype>
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace {

using qelt_core::Curve;
using qelt_core::ParamInfo;
using qelt_core::ParamKind;
using qelt_core::ParamSet;
using qelt_core::TableError;

// Comparisons with NaN are false, which shapes the checks tested below: a NaN min is reported as
// "min must be below max" only if the check asks whether min < max fails. Asking whether min >=
// max would let NaN through.
constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

// The number of names fixes the only valid max of a choice: two names need max 1, three need max
// 2. The single name exists to break the rule that a choice has at least two.
constexpr std::array<std::string_view, 2> up_down{"Up", "Down"};
constexpr std::array<std::string_view, 3> three{"A", "B", "C"};
constexpr std::array<std::string_view, 1> one{"Only"};

// Sets neither curve nor kind, so cases that need a log curve or a per-channel parameter add it
// through with().
ParamInfo continuous(std::string_view id, float min, float max, float def) {
    return {.id = id, .name = id, .min = min, .max = max, .default_value = def};
}

const ParamInfo mix = continuous("mix", 0.0f, 1.0f, 1.0f);
// Min is 1, not 0, because a log curve is refused unless min is above zero.
const ParamInfo release = {.id = "release",
                           .unit = "ms",
                           .min = 1.0f,
                           .max = 2000.0f,
                           .default_value = 150.0f,
                           .curve = Curve::Log};
// Max 1 is the last index of the two names. Cases that swap the names without changing max
// therefore break the index rule on purpose.
const ParamInfo direction = {
    .id = "direction", .choices = up_down, .min = 0.0f, .max = 1.0f, .kind = ParamKind::Choice};
const ParamInfo bypass = {.id = "bypass", .max = 1.0f, .kind = ParamKind::Toggle};
// Gives no range of its own, so it relies on the defaults of ParamInfo. The sanitising cases
// expect 1.7 to be stored as 1.0, which holds only while the default max is 1.
const ParamInfo env = {.id = "env", .kind = ParamKind::Meter};

// Takes the record by value, so a case alters its own copy and the shared constants above stay as
// they are for the other tests.
ParamInfo with(ParamInfo info, auto change) {
    change(info);
    return info;
}

// gtest case names allow only letters, digits and '_'.
constexpr auto case_name = [](const auto& info) {
    std::string name = info.param.what;
    // Each other character becomes one '_', so "NaN min" turns into "NaN_min". Two descriptions in
    // one suite must not differ in punctuation alone: they would give the same name, and gtest
    // wants names to be unique. The cast is needed because isalnum is undefined for negative char
    // values.
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
};

// Turns the outcome of a construction into text, so that success and failure can be compared in
// the same way. Only TableError is caught; an exception of another type fails the test that called
// this.
std::string construction_error(std::vector<ParamInfo> table) {
    try {
        (void)ParamSet::with_channels(table, 1);
    } catch (const TableError& e) {
        // The return copies the message into a string before the exception, which owns the
        // characters, is destroyed.
        return e.what();
    }
    return "(no error)";
}

// One faulty record and the full text expected from e.what(), parameter id included.
struct BadRecord {
    const char* what;
    ParamInfo info;
    const char* message;
};

class BadRecordTest : public testing::TestWithParam<BadRecord> {};

TEST_P(BadRecordTest, StopsConstructionWithItsMessage) {
    EXPECT_EQ(construction_error({GetParam().info}), GetParam().message);
}

// Several records break more than one rule: the first failing check names the fault.
INSTANTIATE_TEST_SUITE_P(
    Checks, BadRecordTest,
    testing::Values(
        BadRecord{"min equals max", continuous("x", 1, 1, 1), "x: min must be below max"},
        BadRecord{"min above max, default outside too", continuous("x", 2, 1, 5),
                  "x: min must be below max"},
        BadRecord{"NaN min", continuous("x", nan, 1, 0), "x: min must be below max"},
        BadRecord{"NaN max", continuous("x", 0, nan, 0), "x: min must be below max"},
        BadRecord{"default above max", continuous("mix", 0, 1, 2), "mix: default outside range"},
        BadRecord{"default below min", continuous("x", 0, 1, -0.5f), "x: default outside range"},
        BadRecord{"NaN default", continuous("x", 0, 1, nan), "x: default outside range"},
        BadRecord{"log curve and min 0",
                  with(continuous("att", 0, 10, 1), [](auto& i) { i.curve = Curve::Log; }),
                  "att: a log curve needs min above zero"},
        BadRecord{"log curve, default checked first",
                  with(continuous("att", 0, 10, 20), [](auto& i) { i.curve = Curve::Log; }),
                  "att: default outside range"},
        BadRecord{
            "any non-zero curve byte is log",
            with(continuous("att", -1, 1, 0), [](auto& i) { i.curve = static_cast<Curve>(7); }),
            "att: a log curve needs min above zero"},
        BadRecord{"choice with one name", with(direction, [](auto& i) { i.choices = one; }),
                  "direction: a choice needs two or more names"},
        BadRecord{"choice with no names", with(direction, [](auto& i) { i.choices = {}; }),
                  "direction: a choice needs two or more names"},
        BadRecord{"three names and max 1", with(direction, [](auto& i) { i.choices = three; }),
                  "direction: a choice runs from 0 to its last index"},
        BadRecord{"choice from 1",
                  with(direction,
                       [](auto& i) {
                           // Range and default agree with each other here, so the earlier checks
                           // pass and only the rule that a choice starts at 0 is left to fail.
                           i.min = 1;
                           i.max = 2;
                           i.default_value = 1;
                       }),
                  "direction: a choice runs from 0 to its last index"},
        BadRecord{"toggle to 2", with(bypass, [](auto& i) { i.max = 2; }),
                  "bypass: a toggle runs from 0 to 1"}),
    case_name);

// The first table keeps its two equal ids apart, with mix between them, so comparing neighbours
// alone would not find the pair.
TEST(ParamSetConstruction, ReportsTheFirstDuplicatePairAfterAllRecordsPassed) {
    const ParamInfo attack = continuous("attack", 0.1f, 200, 5);
    EXPECT_EQ(construction_error({attack, mix, attack}), "duplicate parameter id attack");
    // A bad record after the duplicate wins: the id pass runs only once every record passed.
    EXPECT_EQ(construction_error({attack, attack, continuous("late", 0, 1, 2)}),
              "late: default outside range");
    // The pair found first is the earliest later parameter that repeats any earlier one.
    EXPECT_EQ(construction_error({continuous("a", 0, 1, 0), continuous("b", 0, 1, 0),
                                  continuous("b", 0, 1, 0), continuous("a", 0, 1, 0)}),
              "duplicate parameter id b");
    // Ids compare byte for byte.
    EXPECT_EQ(construction_error({mix, continuous("Mix", 0, 1, 0), continuous("mix ", 0, 1, 0)}),
              "(no error)");
}

TEST(ParamSetConstruction, FillsEverySlotWithTheDefaultAsGiven) {
    // A Choice default need not be whole; construction does not round it.
    const ParamInfo half = with(direction, [](auto& i) { i.default_value = 0.5f; });
    const ParamInfo gains =
        with(continuous("gain", -60, 12, -6), [](auto& i) { i.per_channel = true; });
    // Positions in the table are the indices for at(): 0 is mix, 1 the choice, 2 the per-channel
    // gain.
    const std::vector<ParamInfo> table{mix, half, gains};
    const ParamSet set = ParamSet::with_channels(table, 4);

    ASSERT_EQ(set.count(), 3u);
    EXPECT_EQ(set.channel_capacity(), 4u);
    // Room for four channels does not mean four are in use: the count starts at 1 until
    // set_channels is called.
    EXPECT_EQ(set.channels(), 1u);
    EXPECT_EQ(set.at(0).get(), 1.0f);
    EXPECT_EQ(set.at(1).get(), 0.5f);
    // Only the per-channel parameter gets a slot for each channel. The assertion stops the test
    // before the loop reads slots that might not exist.
    ASSERT_EQ(set.at(2).slot_count(), 4u);
    for (std::size_t ch = 0; ch < 4; ++ch)
        EXPECT_EQ(set.at(2).get_ch(ch), -6.0f);
    EXPECT_EQ(set.at(0).info().id, "mix");
    EXPECT_FALSE(set.shared().on_load);
}

// The value handed to the setter and the value that must be read back.
struct Write {
    const char* what;
    ParamInfo info;
    float value;
    float stored;
};

class SanitiseTest : public testing::TestWithParam<Write> {};

// Runs each write twice, on two fresh sets, so the set_ch result cannot be left over from set.
// With capacity 1 both calls reach the same single slot. Values are compared by their bits, which
// tells -0 from 0.
TEST_P(SanitiseTest, SetAndSetChStoreTheSanitisedValue) {
    const auto& [what, info, value, stored] = GetParam();
    const std::vector<ParamInfo> table{info};
    const ParamSet set = ParamSet::with_channels(table, 1);
    // The set is const, yet its values can be written: const covers the handle, not the values
    // behind it.
    set.at(0).set(value);
    EXPECT_EQ(std::bit_cast<std::uint32_t>(set.at(0).get()), std::bit_cast<std::uint32_t>(stored))
        << set.at(0).get();

    const ParamSet other = ParamSet::with_channels(table, 1);
    other.at(0).set_ch(0, value);
    EXPECT_EQ(std::bit_cast<std::uint32_t>(other.at(0).get()),
              std::bit_cast<std::uint32_t>(stored));
}

INSTANTIATE_TEST_SUITE_P(
    Writes, SanitiseTest,
    testing::Values(Write{"NaN gives the default", mix, nan, 1.0f},
                    Write{"plus infinity gives max", mix, inf, 1.0f},
                    Write{"minus infinity gives min", mix, -inf, 0.0f},
                    Write{"continuous is not rounded", mix, 0.3f, 0.3f},
                    Write{"above max", release, 5000.0f, 2000.0f},
                    Write{"below min", release, 0.0f, 1.0f},
                    Write{"choice half rounds up", direction, 0.5f, 1.0f},
                    Write{"choice below half", direction, 0.49f, 0.0f},
                    Write{"choice above range", direction, 7.0f, 1.0f},
                    Write{"choice below range", direction, -3.0f, 0.0f},
                    Write{"choice one and a half rounds away from zero",
                          with(direction,
                               [](auto& i) {
                                   // Three names need max 2. With the max of 1 left in place,
                                   // construction would throw before anything was written.
                                   i.choices = three;
                                   i.max = 2;
                               }),
                          1.5f, 2.0f},
                    Write{"choice NaN stores the default unrounded",
                          with(direction, [](auto& i) { i.default_value = 0.5f; }), nan, 0.5f},
                    Write{"toggle half is on", bypass, 0.5f, 1.0f},
                    Write{"toggle below half is off", bypass, 0.49f, 0.0f},
                    Write{"meter is not rounded", env, 0.3f, 0.3f},
                    Write{"meter clamps", env, 1.7f, 1.0f}),
    case_name);

// A per-channel parameter at index 0 and a single-slot one at index 1, with room for 64 channels.
// The members depend on their order: they are initialised as declared, so the gain record must
// come before the table, and the table before the set. gtest builds a new fixture for each test,
// so writes do not carry over.
class PerChannelTest : public testing::Test {
protected:
    const ParamInfo gain =
        with(continuous("gain", -60, 12, 0), [](auto& i) { i.per_channel = true; });
    const std::vector<ParamInfo> table{gain, mix};
    const ParamSet set = ParamSet::with_channels(table, 64);
};

TEST_F(PerChannelTest, ChannelsBeyondTheLastSlotUseTheLastSlot) {
    auto& per_channel = set.at(0);
    auto& global = set.at(1);
    ASSERT_EQ(per_channel.slot_count(), 64u);
    ASSERT_EQ(global.slot_count(), 1u);

    // The slot used is the smaller of the channel and the last index: channel 100 lands in slot
    // 63. Slot 62 keeps its default, and get() does not see the write either.
    per_channel.set_ch(100, -12.0f);
    EXPECT_EQ(per_channel.get_ch(63), -12.0f);
    EXPECT_EQ(per_channel.get_ch(100), -12.0f);
    EXPECT_EQ(per_channel.get_ch(62), 0.0f);
    EXPECT_EQ(per_channel.get(), 0.0f);

    // With one slot the same rule sends channel 5 to slot 0, so callers can pass a channel number
    // without asking whether the parameter is per channel.
    global.set_ch(5, 0.25f);
    EXPECT_EQ(global.get(), 0.25f);
    EXPECT_EQ(global.get_ch(5), 0.25f);
}

TEST_F(PerChannelTest, SetWritesEverySlotAndSetChOnlyOne) {
    auto& per_channel = set.at(0);
    // 100 is above the maximum, so the loop also shows that the clamped 12 reaches all 64 slots,
    // not the raw value.
    per_channel.set(100.0f);
    for (std::size_t ch = 0; ch < 64; ++ch)
        ASSERT_EQ(per_channel.get_ch(ch), 12.0f) << ch;

    per_channel.set_ch(3, -3.0f);
    for (std::size_t ch = 0; ch < 64; ++ch)
        ASSERT_EQ(per_channel.get_ch(ch), ch == 3 ? -3.0f : 12.0f) << ch;
    EXPECT_EQ(set.at(1).get(), 1.0f); // the neighbour keeps its value
}

// The count is held between 1 and the capacity: 0 becomes 1, and 65 becomes 64. It is never zero,
// even when asked for.
TEST_F(PerChannelTest, SetChannelsClampsToTheCapacity) {
    EXPECT_EQ(set.channels(), 1u);
    constexpr std::array<std::pair<std::size_t, std::size_t>, 6> cases{
        {{0, 1}, {1, 1}, {5, 5}, {64, 64}, {65, 64}, {1000, 64}}};
    for (const auto& [n, expected] : cases) {
        set.set_channels(n);
        EXPECT_EQ(set.channels(), expected) << n;
    }
    // The slot count does not follow the channel count.
    EXPECT_EQ(set.at(0).slot_count(), 64u);
}

// A request for 0 channels is raised to 1, so a per-channel parameter still has a slot to read.
// After that, set_channels(8) stays at 1 and a write to channel 8 falls back to the only slot.
TEST(ParamSetCapacity, ZeroOrOneGivesOneSlotPerParameter) {
    const ParamInfo gain =
        with(continuous("gain", -60, 12, 0), [](auto& i) { i.per_channel = true; });
    const std::vector<ParamInfo> table{gain};
    for (const std::size_t requested : {0u, 1u}) {
        const ParamSet set = ParamSet::with_channels(table, requested);
        EXPECT_EQ(set.channel_capacity(), 1u);
        EXPECT_EQ(set.at(0).slot_count(), 1u);
        set.set_channels(8);
        EXPECT_EQ(set.channels(), 1u);
        set.at(0).set_ch(8, 3.0f);
        EXPECT_EQ(set.at(0).get(), 3.0f);
    }
}

// Copying a set copies a handle, not the values. A write or a channel count set through one copy
// shows in the other, and use_count goes to 2. An independent set needs its own with_channels
// call.
TEST(ParamSetHandle, CopiesShareOneBlock) {
    const std::vector<ParamInfo> table{mix, release};
    const ParamSet effect = ParamSet::with_channels(table, 64);
    const ParamSet instance = effect;
    EXPECT_EQ(effect.use_count(), 2);

    instance.at(1).set(300.0f);
    instance.set_channels(2);
    EXPECT_EQ(effect.at(1).get(), 300.0f);
    EXPECT_EQ(effect.at(0).get(), 1.0f);
    EXPECT_EQ(effect.channels(), 2u);
    EXPECT_EQ(&effect.shared(), &instance.shared());
}

// A second set_on_load is ignored; it neither replaces the first callback nor adds to it. The test
// calls the callback by hand and passes the set, as no load takes place here.
TEST(ParamSetHandle, OnlyTheFirstLoadCallbackIsInstalled) {
    const std::vector<ParamInfo> table{mix};
    ParamSet set = ParamSet::with_channels(table, 1);
    int first = 0;
    int second = 0;
    set.set_on_load([&](ParamSet&) { ++first; });
    set.set_on_load([&](ParamSet&) { ++second; });
    ASSERT_TRUE(set.shared().on_load);
    set.shared().on_load(set);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 0);
}

} // namespace
