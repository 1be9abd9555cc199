#include "qelt_core/state.hpp"
#include "qelt_testing/blob.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cctype>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace {

using qelt_core::Curve;
using qelt_core::load;
using qelt_core::ParamInfo;
using qelt_core::ParamKind;
using qelt_core::ParamSet;
using qelt_core::reset_to_defaults;
using qelt_core::save;
using qelt_testing::Blob;
using Bytes = std::vector<std::uint8_t>;

constexpr std::array<std::string_view, 2> up_down{"Up", "Down"};

// The effect's nine rows as far as the blob is concerned: order, ranges, defaults and kinds.
constexpr std::array<ParamInfo, 9> effect_table{{
    {.id = "sensitivity", .unit = "dB", .min = 0, .max = 24, .default_value = 12},
    {.id = "attack",
     .unit = "ms",
     .min = 0.1f,
     .max = 200,
     .default_value = 5,
     .curve = Curve::Log},
    {.id = "release",
     .unit = "ms",
     .min = 1,
     .max = 2000,
     .default_value = 150,
     .curve = Curve::Log},
    {.id = "min_freq",
     .unit = "Hz",
     .min = 100,
     .max = 2000,
     .default_value = 300,
     .curve = Curve::Log},
    {.id = "max_freq",
     .unit = "Hz",
     .min = 500,
     .max = 8000,
     .default_value = 2500,
     .curve = Curve::Log},
    {.id = "resonance", .min = 0.5f, .max = 12, .default_value = 4},
    {.id = "direction",
     .choices = up_down,
     .min = 0,
     .max = 1,
     .default_value = 0,
     .kind = ParamKind::Choice},
    {.id = "mix", .min = 0, .max = 1, .default_value = 1},
    {.id = "env", .min = 0, .max = 1, .default_value = 0, .kind = ParamKind::Meter},
}};
enum Index : std::size_t {
    sensitivity,
    attack,
    release,
    min_freq,
    max_freq,
    resonance,
    direction,
    mix,
    env
};

const Bytes fresh_blob(qelt_testing::kFreshBlob.begin(), qelt_testing::kFreshBlob.end());

class StateTest : public testing::Test {
protected:
    const ParamSet set = ParamSet::with_channels(effect_table, 64);

    // Moves every parameter away from its default so a restore is visible.
    void change_all() {
        const std::array<float, 9> changed{3, 50, 900, 150, 6000, 8, 1, 0.25f, 0.6f};
        for (std::size_t i = 0; i < changed.size(); ++i)
            set.at(i).set(changed[i]);
    }
    float value(std::size_t index) const { return set.at(index).get(); }
};

TEST_F(StateTest, SaveOfAFreshSetIsTheDocumentedBlob) {
    EXPECT_EQ(save(set), fresh_blob);
}

TEST_F(StateTest, SaveWritesEverySlotOfAPerChannelParameter) {
    const std::array<ParamInfo, 2> table{{
        {.id = "gain", .min = -60, .max = 12, .default_value = 0, .per_channel = true},
        {.id = "mix", .min = 0, .max = 1, .default_value = 1},
    }};
    const ParamSet per_channel = ParamSet::with_channels(table, 3);
    per_channel.at(0).set_ch(1, -6.0f);
    per_channel.set_channels(1); // the current channel count does not limit what is saved
    const Bytes expected = Blob::header("QELT", 1, 2).record({0.0f, -6.0f, 0.0f}).record({1}).bytes;
    EXPECT_EQ(save(per_channel), expected);
    ASSERT_EQ(expected.size(), 12u + (4 + 12) + (4 + 4));

    per_channel.at(0).set(5.0f);
    ASSERT_TRUE(load(per_channel, Blob::header("QELT", 1, 1).record({-1, -100}).bytes));
    EXPECT_EQ(per_channel.at(0).get_ch(0), -1.0f);
    EXPECT_EQ(per_channel.at(0).get_ch(1), -60.0f); // sanitised per slot
    EXPECT_EQ(per_channel.at(0).get_ch(2), 5.0f);   // no value in the record: kept
}

TEST_F(StateTest, LoadRestoresEveryParameterButTheMeter) {
    for (const std::string_view magic : {"QELT", "VORP"}) {
        change_all();
        Bytes blob = fresh_blob;
        std::copy(magic.begin(), magic.end(), blob.begin());
        ASSERT_TRUE(load(set, blob)) << magic;
        for (std::size_t i = 0; i < env; ++i)
            EXPECT_EQ(value(i), effect_table[i].default_value) << magic << " " << i;
        EXPECT_EQ(value(env), 0.6f) << magic;
    }
}

// gtest case names allow only letters, digits and '_'.
constexpr auto case_name = [](const auto& info) {
    std::string name = info.param.what;
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name;
};

struct Refused {
    const char* what;
    Bytes bytes;
};

class RefusedBlobTest : public StateTest, public testing::WithParamInterface<Refused> {};

TEST_P(RefusedBlobTest, ChangesNothing) {
    change_all();
    const Bytes before = save(set);
    EXPECT_FALSE(load(set, GetParam().bytes));
    EXPECT_EQ(save(set), before);
}

Bytes truncated(std::size_t size) {
    return Bytes(fresh_blob.begin(), fresh_blob.begin() + size);
}

Blob nine_records(std::uint32_t announced) {
    Blob blob = Blob::header("QELT", 1, announced);
    for (int i = 0; i < 9; ++i)
        blob.record({0.5f});
    return blob;
}

INSTANTIATE_TEST_SUITE_P(
    Blobs, RefusedBlobTest,
    testing::Values(
        Refused{"empty", {}}, Refused{"three bytes", truncated(3)},
        Refused{"magic only", truncated(4)}, Refused{"eleven bytes", truncated(11)},
        Refused{"other magic", Blob::header("QELX", 1, 0).bytes},
        Refused{"lower case magic", Blob::header("qelt", 1, 0).bytes},
        Refused{"other magic, too short", {'A', 'B', 'C', 'D', 1}},
        Refused{"version 0", Blob::header("QELT", 0, 0).bytes},
        Refused{"version 2", Blob::header("VORP", 2, 0).bytes},
        Refused{"ten announced, nine present", nine_records(10).bytes},
        Refused{"last value cut short", truncated(fresh_blob.size() - 1)},
        Refused{"slot count cut short", Blob::header("QELT", 1, 1).u32(1).bytes},
        Refused{"slot count past the end", Blob::header("QELT", 1, 1).u32(0xFFFFFFFF).f32(1).bytes},
        Refused{"record count far past the end", Blob::header("QELT", 1, 0xFFFFFFFF).bytes}),
    case_name);

// Every prefix of one blob, read where the rest of that blob follows in memory: a read past
// the given length finds the bytes that would make the prefix whole, so it shows as a prefix
// accepted or applied that the format refuses.
TEST(StateTruncation, EveryPrefixIsRefusedUntilTheLastRecordIsWhole) {
    Blob blob = Blob::header("QELT", 1, 10);
    blob.record({3})
        .record({}) // attack: no value
        .record({900, 1})
        .record({150})
        .record({6000})
        .record({8})
        .record({1})
        .record({0.25f})
        .record({0.6f}) // the meter: never restored
        .record({7});   // one past the set: ignored
    const std::size_t whole = blob.bytes.size();
    blob.bytes.insert(blob.bytes.end(), {0xDE, 0xAD, 0xBE}); // trailing bytes are ignored

    for (std::size_t size = 0; size <= blob.bytes.size(); ++size) {
        SCOPED_TRACE(testing::Message() << size << " of " << blob.bytes.size() << " bytes");
        const ParamSet set = ParamSet::with_channels(effect_table, 64);
        const bool accepted = load(set, std::span(blob.bytes.data(), size));
        ASSERT_EQ(accepted, size >= whole);
        if (!accepted) {
            ASSERT_EQ(save(set), fresh_blob);
            continue;
        }
        const std::array<float, 9> expected{3, 5, 900, 150, 6000, 8, 1, 0.25f, 0};
        for (std::size_t i = 0; i < expected.size(); ++i)
            EXPECT_EQ(set.at(i).get(), expected[i]) << effect_table[i].id;
    }
}

// A per-channel record with one value more than the parameter has slots: the extra value has
// no slot and must not land in the last one.
TEST(StateRecords, AValueForTheSlotOnePastTheLastIsIgnored) {
    const std::array<ParamInfo, 1> table{{
        {.id = "gain", .min = -60, .max = 12, .default_value = 0, .per_channel = true},
    }};
    const ParamSet set = ParamSet::with_channels(table, 3);
    ASSERT_TRUE(load(set, Blob::header("QELT", 1, 1).record({-1, -2, -3, -4}).bytes));
    EXPECT_EQ(set.at(0).get_ch(0), -1.0f);
    EXPECT_EQ(set.at(0).get_ch(1), -2.0f);
    EXPECT_EQ(set.at(0).get_ch(2), -3.0f);
}

TEST_F(StateTest, RecordCountsThatDoNotMatchTheSetAreAbsorbed) {
    change_all();
    ASSERT_TRUE(load(set, Blob::header("QELT", 1, 3).record({1}).record({2}).record({3}).bytes));
    EXPECT_EQ(value(sensitivity), 1.0f);
    EXPECT_EQ(value(attack), 2.0f);
    EXPECT_EQ(value(release), 3.0f);
    EXPECT_EQ(value(min_freq), 150.0f);
    EXPECT_EQ(value(mix), 0.25f);

    // Ten records: the tenth has no parameter and is ignored.
    Blob ten = nine_records(10);
    ASSERT_TRUE(load(set, ten.record({7}).bytes));
    EXPECT_EQ(value(sensitivity), 0.5f);
    EXPECT_EQ(value(mix), 0.5f);

    // No records at all.
    const Bytes before = save(set);
    ASSERT_TRUE(load(set, Blob::header("QELT", 1, 0).bytes));
    EXPECT_EQ(save(set), before);
}

TEST_F(StateTest, SlotCountsThatDoNotMatchTheParameterAreAbsorbed) {
    auto blob_for_mix = [](std::initializer_list<float> values) {
        Blob blob = Blob::header("QELT", 1, 8);
        for (int i = 0; i < 7; ++i)
            blob.record({}); // nothing for the first seven
        return blob.record(values).bytes;
    };
    change_all();
    ASSERT_TRUE(load(set, blob_for_mix({})));
    EXPECT_EQ(value(mix), 0.25f);
    EXPECT_EQ(value(sensitivity), 3.0f);

    ASSERT_TRUE(load(set, blob_for_mix({0.75f, 0.1f})));
    EXPECT_EQ(value(mix), 0.75f); // the second value has no slot
}

TEST_F(StateTest, LoadedValuesAreSanitised) {
    change_all();
    Blob blob = Blob::header("QELT", 1, 9);
    blob.record({-7})                                      // sensitivity below min
        .record({std::numeric_limits<float>::infinity()})  // attack
        .record({5000})                                    // release above max
        .record({-std::numeric_limits<float>::infinity()}) // min_freq
        .record({std::numeric_limits<float>::quiet_NaN()}) // max_freq: default
        .record({4.5f})                                    // resonance: not rounded
        .record({0.6f})                                    // direction: rounded
        .record({std::numeric_limits<float>::quiet_NaN()}) // mix: default
        .record({0.7f});                                   // env: never restored
    ASSERT_TRUE(load(set, blob.bytes));
    EXPECT_EQ(value(sensitivity), 0.0f);
    EXPECT_EQ(value(attack), 200.0f);
    EXPECT_EQ(value(release), 2000.0f);
    EXPECT_EQ(value(min_freq), 100.0f);
    EXPECT_EQ(value(max_freq), 2500.0f);
    EXPECT_EQ(value(resonance), 4.5f);
    EXPECT_EQ(value(direction), 1.0f);
    EXPECT_EQ(value(mix), 1.0f);
    EXPECT_EQ(value(env), 0.6f);
}

TEST_F(StateTest, TrailingBytesAreIgnored) {
    change_all();
    Bytes blob = fresh_blob;
    blob.insert(blob.end(), {0xDE, 0xAD, 0xBE});
    ASSERT_TRUE(load(set, blob));
    EXPECT_EQ(value(release), 150.0f);
}

TEST_F(StateTest, LoadCallsTheLoadCallbackOnlyWhenItApplied) {
    int calls = 0;
    const qelt_core::Shared* seen = nullptr;
    set.set_on_load([&](ParamSet& loaded) {
        ++calls;
        seen = &loaded.shared();
        EXPECT_EQ(loaded.at(release).get(), 150.0f); // called after the values are in
    });
    change_all();
    EXPECT_FALSE(load(set, truncated(11)));
    EXPECT_EQ(calls, 0);
    ASSERT_TRUE(load(set, fresh_blob));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(seen, &set.shared());
}

// A restore with no blob: every slot of every parameter back to its default, the meter as it was.
TEST(StateReset, EverySlotButTheMetersGoesBackToItsDefault) {
    const std::array<ParamInfo, 3> table{{
        {.id = "gain", .min = -60, .max = 12, .default_value = -3, .per_channel = true},
        {.id = "mix", .min = 0, .max = 1, .default_value = 1},
        {.id = "level", .min = 0, .max = 1, .default_value = 0, .kind = ParamKind::Meter},
    }};
    const ParamSet set = ParamSet::with_channels(table, 3);
    set.set_channels(2); // a slot past the current channel count is reset too
    for (std::size_t slot = 0; slot < 3; ++slot)
        set.at(0).set_ch(slot, -10.0f * static_cast<float>(slot + 1));
    set.at(1).set(0.25f);
    set.at(2).set(0.6f);
    int calls = 0;
    set.set_on_load([&](ParamSet& loaded) {
        ++calls;
        EXPECT_EQ(loaded.at(1).get(), 1.0f); // called after the values are in
    });
    reset_to_defaults(set);
    for (std::size_t slot = 0; slot < 3; ++slot)
        EXPECT_EQ(set.at(0).get_ch(slot), -3.0f) << slot;
    EXPECT_EQ(set.at(1).get(), 1.0f);
    EXPECT_EQ(set.at(2).get(), 0.6f);
    EXPECT_EQ(calls, 1);
}

} // namespace
