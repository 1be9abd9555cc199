// The effect as the adapter and the build see it: its table, identity and presets, its Plugin
// answers, its value texts both ways, and the allocation rule of the render path.
#include "gains.hpp"
#include "qelt_testing/allocations.hpp"
#include "quivra/quivra.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace {

using qelt_core::Curve;
using qelt_core::ParamKind;

// Checked at compile time: if Quivra stops satisfying Plugin, this file does not build and none of
// its tests run.
static_assert(qelt_core::Plugin<Quivra>);

// The expected rows are written out by hand and matched to the table by position, so a moved,
// added or renamed parameter fails here. The order matters to hosts too: the module test takes an
// Audio Unit id as row * 128, which puts depth, row 1, at 128 and note, row 5, at 640.
TEST(QuivraEffect, TableHasEveryTextRangeAndDefault) {
    struct Row {
        std::string_view id, name, unit, group;
        ParamKind kind;
        Curve curve;
        float min, max, default_value;
        bool per_channel;
    };
    const Row rows[] = {
        {"rate", "Rate", "Hz", "Modulation", ParamKind::Continuous, Curve::Log, 0.1f, 20.0f, 5.0f,
         false},
        {"depth", "Depth", "%", "Modulation", ParamKind::Continuous, Curve::Linear, 0.0f, 100.0f,
         50.0f, false},
        {"shape", "Shape", "", "Modulation", ParamKind::Choice, Curve::Linear, 0.0f, 2.0f, 0.0f,
         false},
        {"phase", "Phase", "°", "Stereo", ParamKind::Continuous, Curve::Linear, 0.0f, 360.0f, 0.0f,
         true},
        {"tempo_sync", "Tempo Sync", "", "Sync", ParamKind::Toggle, Curve::Linear, 0.0f, 1.0f, 0.0f,
         false},
        {"note", "Note", "", "Sync", ParamKind::Choice, Curve::Linear, 0.0f, 14.0f, 6.0f, false},
    };
    // Fatal on a mismatch, because the loop below runs to the table's size and would read past the
    // end of rows if the table had grown.
    ASSERT_EQ(std::size(rows), Quivra::table.size());
    for (std::size_t i = 0; i < Quivra::table.size(); ++i) {
        const qelt_core::ParamInfo& got = Quivra::table[i];
        const Row& want = rows[i];
        EXPECT_EQ(got.id, want.id) << "row " << i;
        EXPECT_EQ(got.name, want.name) << want.id;
        EXPECT_EQ(got.unit, want.unit) << want.id;
        EXPECT_EQ(got.group, want.group) << want.id;
        EXPECT_FALSE(got.description.empty()) << want.id;
        EXPECT_EQ(got.kind, want.kind) << want.id;
        EXPECT_EQ(got.curve, want.curve) << want.id;
        EXPECT_EQ(got.min, want.min) << want.id;
        EXPECT_EQ(got.max, want.max) << want.id;
        EXPECT_EQ(got.default_value, want.default_value) << want.id;
        EXPECT_EQ(got.per_channel, want.per_channel) << want.id;
        // Depth alone carries a formatter of its own. Giving one to another row means changing
        // this line and the texts expected of that row further down.
        EXPECT_EQ(got.formatter != nullptr, want.id == "depth") << want.id;
    }
    // Choices are indexed from 0, so a row's max is one less than its number of choices: 2 for
    // three shapes, 14 for fifteen notes. The notes run in threes of plain, dotted and triplet: 6
    // = 2 * 3 + 0 is the plain 1/8, 10 = 3 * 3 + 1 the dotted 1/16, 14 = 4 * 3 + 2 the triplet
    // 1/32.
    EXPECT_EQ(Quivra::table[Quivra::shape].choices.size(), 3u);
    EXPECT_EQ(Quivra::table[Quivra::note].choices.size(), 15u);
    EXPECT_EQ(Quivra::table[Quivra::note].choices[6], "1/8");
    EXPECT_EQ(Quivra::table[Quivra::note].choices[10], "1/16 dotted");
    EXPECT_EQ(Quivra::table[Quivra::note].choices[14], "1/32 triplet");
}

// The note names and the cycle lengths they give are one table read two ways: a name's cycle
// is its fraction of a whole note (4 beats), 3/2 of that dotted, 2/3 of it triplet.
TEST(QuivraEffect, EveryNoteNameLastsItsBeats) {
    const auto& names = Quivra::note_choices;
    // The loop uses one index for both arrays, so unequal sizes have to stop the test first.
    ASSERT_EQ(names.size(), quivra::dsp::note_beats.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string_view name = names[i];
        // Dropping the first two characters removes the "1/", and stod stops at the first
        // character that is no part of a number, so "1/16 dotted" gives 16.
        const double denominator = std::stod(std::string(name.substr(2)));
        double beats = 4.0 / denominator;
        // Worked through: "1/16 dotted" is 4 / 16 = 0.25 beats, times 1.5 = 0.375; "1/8 triplet"
        // is 0.5 beats, times 2/3 = 0.333.
        if (name.ends_with(" dotted")) beats *= 1.5;
        if (name.ends_with(" triplet")) beats *= 2.0 / 3.0;
        // Equal to within a few units in the last place, since thirds have no exact double and the
        // two sides may round differently.
        EXPECT_DOUBLE_EQ(quivra::dsp::note_beats[i], beats) << name;
    }
}

TEST(QuivraEffect, IdentityNamesTheComponentAndBothBundles) {
    constexpr const qelt_core::Identity& id = Quivra::identity;
    EXPECT_EQ(id.name, "Quivra");
    EXPECT_EQ(id.maker, "Qelt");
    EXPECT_EQ(id.bundle_id, "com.qelt.Quivra");
    EXPECT_EQ(qelt_core::four_cc(id.au_type), qelt_core::four_cc("aufx"));
    // The module test registers the component under these same two codes, so a change here has to
    // be made there as well.
    EXPECT_EQ(qelt_core::four_cc(id.au_subtype), 0x51767261u);      // 'Qvra'
    EXPECT_EQ(qelt_core::four_cc(id.au_manufacturer), 0x51656c74u); // 'Qelt'
    EXPECT_EQ(id.version.packed(), 0x10000u);
    EXPECT_EQ(id.lv2_uri, "urn:qelt:quivra");
    EXPECT_EQ(id.lv2_class, "ModulatorPlugin");
    EXPECT_FALSE(id.description.empty());
    EXPECT_FALSE(id.licence.empty());
    // The LV2 tests pick their plug-in by position in this list, 0 for mono and 1 for stereo, so
    // the order is fixed along with the size.
    ASSERT_EQ(id.lv2_variants.size(), 2u);
    EXPECT_EQ(id.lv2_variants[0].uri, "urn:qelt:quivra:mono");
    EXPECT_EQ(id.lv2_variants[0].name, "Quivra Mono");
    EXPECT_EQ(id.lv2_variants[0].channels, 1u);
    EXPECT_EQ(id.lv2_variants[1].uri, "urn:qelt:quivra:stereo");
    EXPECT_EQ(id.lv2_variants[1].name, "Quivra Stereo");
    EXPECT_EQ(id.lv2_variants[1].channels, 2u);
}

// Every setting names a parameter a host may set, once, with a value the parameter stores as
// it is: a preset that clamped or rounded on load would not be what its name promises.
TEST(QuivraEffect, PresetsAreDistinctAndSetOnlyWhatTheyCanHold) {
    std::set<std::string_view> names, keys;
    for (const qelt_core::Preset& preset : Quivra::presets) {
        // insert reports false in second when the value is already in the set, which is how a
        // repeated name or key shows up.
        EXPECT_TRUE(names.insert(preset.name).second) << preset.name;
        EXPECT_TRUE(keys.insert(preset.key).second) << preset.key;
        EXPECT_FALSE(preset.settings.empty()) << preset.name;
        for (char ch : preset.key)
            EXPECT_TRUE((ch >= 'a' && ch <= 'z') || ch == '-') << preset.key;
        // Made anew for each preset: two presets may set the same parameter, but one preset may
        // not set it twice.
        std::set<std::string_view> ids;
        for (const qelt_core::Setting& setting : preset.settings) {
            EXPECT_TRUE(ids.insert(setting.id).second) << preset.name << ": " << setting.id;
            // Stays null when no row has the setting's id; the fatal check after the search keeps
            // the lines below it from dereferencing that.
            const qelt_core::ParamInfo* info = nullptr;
            for (const auto& row : Quivra::table)
                if (row.id == setting.id) info = &row;
            ASSERT_NE(info, nullptr) << preset.name << ": " << setting.id;
            EXPECT_NE(info->kind, ParamKind::Meter) << preset.name << ": " << setting.id;
            EXPECT_EQ(info->sanitize(setting.value), setting.value)
                << preset.name << ": " << setting.id;
        }
    }
    EXPECT_GE(Quivra::presets.size(), 3u);
}

TEST(QuivraEffect, AnswersThePluginInterface) {
    const qelt_core::Layout layout = Quivra::layout();
    ASSERT_EQ(layout.inputs.size(), 1u);
    ASSERT_EQ(layout.outputs.size(), 1u);
    EXPECT_EQ(layout.inputs[0].name, "Main");
    // get_if gives null when the variant holds another alternative, so the pointer is checked
    // before the range is read.
    const auto* range = std::get_if<qelt_core::Range>(&layout.inputs[0].channels);
    ASSERT_NE(range, nullptr);
    EXPECT_EQ(range->lowest, 1u);
    EXPECT_EQ(range->highest, 64u);
    EXPECT_TRUE(std::holds_alternative<qelt_core::MatchInput>(layout.outputs[0].channels));

    qelt_core::PluginInner<Quivra> inner;
    EXPECT_EQ(inner.latency(), 0u);
    EXPECT_EQ(inner.tail(), 0u);
    EXPECT_FALSE(inner.is_instrument());
    const qelt_core::ParamSet handle = inner.params();
    EXPECT_EQ(handle.count(), Quivra::table.size());
    EXPECT_EQ(handle.channel_capacity(), 64u);
    // The per-channel phase has a slot for every channel; the rest one each.
    for (std::size_t i = 0; i < handle.count(); ++i)
        EXPECT_EQ(handle.at(i).slot_count(), i == Quivra::phase ? 64u : 1u) << Quivra::table[i].id;
    // Set through the handle and read back through the plugin's own parameters: both must reach
    // the same storage, which a handle holding a copy would not.
    handle.at(Quivra::depth).set(25.0f);
    EXPECT_EQ(inner.plugin().params().at(Quivra::depth).get(), 25.0f);
}

// The depth's own text: a whole percent, halves away from zero, no sign on a zero, and what
// parse_value reads back as the value it shows.
TEST(QuivraValueText, DepthShowsAWholePercentThatReadsBack) {
    // The parsed column holds the number shown, not the value put in: 33.3 shows "33%" and reads
    // back as 33. The rows at 0.5 and 2.5 tell halves away from zero from halves to even, which
    // would show 0 and 2. Values outside 0 to 100 are neither clamped on display nor on parsing,
    // and the last row needs room for 39 digits and the sign.
    const qelt_core::ParamInfo& info = Quivra::table[Quivra::depth];
    const struct {
        float value;
        std::string_view text;
        float parsed;
    } cases[] = {
        {0.0f, "0%", 0.0f},
        {50.0f, "50%", 50.0f},
        {100.0f, "100%", 100.0f},
        {33.3f, "33%", 33.0f},
        {66.6f, "67%", 67.0f},
        {0.5f, "1%", 1.0f},
        {2.5f, "3%", 3.0f},
        {99.49f, "99%", 99.0f},
        {-0.0f, "0%", 0.0f},
        {-0.4f, "0%", 0.0f},
        {-0.6f, "-1%", -1.0f},
        {1e7f, "10000000%", 1e7f},
        {3.4e38f, "339999995214436424907732413799364296704%", 3.4e38f},
    };
    for (const auto& c : cases) {
        const std::string text = info.display(c.value);
        EXPECT_EQ(text, c.text) << c.value;
        const std::optional<float> back = qelt_core::parse_value(info, text);
        ASSERT_TRUE(back.has_value()) << text;
        EXPECT_EQ(*back, c.parsed) << text;
        // -0.0f compares equal to 0.0f, so the check above cannot tell them apart; only the sign
        // bit shows whether a text such as "-0%" slipped through.
        EXPECT_FALSE(std::signbit(*back) && *back == 0.0f) << text;
    }
    // Every whole percent of the range, and the values around it, read back as shown.
    for (int percent = 0; percent <= 100; ++percent) {
        // An offset of 0.49 stays short of the half, so all three values show the same percent:
        // 36.51, 37 and 37.49 each give "37%". At the ends, -0.49 must show "0%" and 100.49 must
        // show "100%".
        for (const float v : {static_cast<float>(percent) - 0.49f, static_cast<float>(percent),
                              static_cast<float>(percent) + 0.49f}) {
            const std::optional<float> back = qelt_core::parse_value(info, info.display(v));
            ASSERT_TRUE(back.has_value()) << v;
            EXPECT_EQ(*back, static_cast<float>(percent)) << v;
        }
    }
    // Typed as users type it.
    EXPECT_EQ(qelt_core::parse_value(info, " 75 % "), 75.0f);
    // Parsing does not round to what the display can show: a typed 12.5 is kept, although its own
    // text would be "13%".
    EXPECT_EQ(qelt_core::parse_value(info, "12.5%"), 12.5f);
    EXPECT_EQ(qelt_core::parse_value(info, "%50"), std::nullopt);
    // Total over every float: the texts a value without a number gets.
    EXPECT_EQ(info.display(std::numeric_limits<float>::quiet_NaN()), "NaN%");
    EXPECT_EQ(info.display(std::numeric_limits<float>::infinity()), "inf%");
    EXPECT_EQ(info.display(-std::numeric_limits<float>::infinity()), "-inf%");
}

// The framework's own texts for the rest of the table, each read back to what it shows.
TEST(QuivraValueText, ChoicesToggleAndUnitsReadBack) {
    const auto& t = Quivra::table;
    // Continuous values show two decimals and read back as shown, so 0.125 returns as 0.12. That
    // tie goes to the even digit, unlike the depth's halves. 359.999 rounds up to 360, which is
    // still within the phase's range.
    const struct {
        Quivra::Index index;
        float value;
        std::string_view text;
        float parsed;
    } cases[] = {
        {Quivra::rate, 5.0f, "5.00 Hz", 5.0f},        {Quivra::rate, 0.125f, "0.12 Hz", 0.12f},
        {Quivra::phase, 90.0f, "90.00 °", 90.0f},     {Quivra::phase, 359.999f, "360.00 °", 360.0f},
        {Quivra::shape, 0.0f, "Sine", 0.0f},          {Quivra::shape, 1.0f, "Triangle", 1.0f},
        {Quivra::shape, 2.0f, "Square", 2.0f},        {Quivra::tempo_sync, 0.0f, "Off", 0.0f},
        {Quivra::tempo_sync, 1.0f, "On", 1.0f},       {Quivra::note, 0.0f, "1/2", 0.0f},
        {Quivra::note, 4.0f, "1/4 dotted", 4.0f},     {Quivra::note, 8.0f, "1/8 triplet", 8.0f},
        {Quivra::note, 14.0f, "1/32 triplet", 14.0f},
    };
    for (const auto& c : cases) {
        const std::string text = t[c.index].display(c.value);
        EXPECT_EQ(text, c.text) << t[c.index].id << " " << c.value;
        // An empty optional equals no float, so a failed parse fails this comparison without a
        // separate check.
        EXPECT_EQ(qelt_core::parse_value(t[c.index], text), c.parsed) << text;
    }
    // Every note name reads back to its own index: no name is a prefix match of another.
    for (std::size_t i = 0; i < Quivra::note_choices.size(); ++i)
        EXPECT_EQ(qelt_core::parse_value(t[Quivra::note], Quivra::note_choices[i]),
                  static_cast<float>(i))
            << Quivra::note_choices[i];
    // Choice names match whatever their case, and a number may come without its unit.
    EXPECT_EQ(qelt_core::parse_value(t[Quivra::shape], "square"), 2.0f);
    EXPECT_EQ(qelt_core::parse_value(t[Quivra::phase], "180"), 180.0f);
}

TEST(QuivraEffect, PrepareRestartsTheCycleAndKeepsTheParameters) {
    Quivra effect;
    effect.params().at(Quivra::depth).set(100.0f);
    effect.params().at(Quivra::rate).set(7.0f);
    effect.prepare({.max_frames = 256, .sample_rate = 48000.0f, .channels = 1});
    const quivra_test::Gains first = quivra_test::render_gains(effect, 1, 3000, 256);
    (void)quivra_test::render_gains(effect, 1, 1234, 256);
    // By now 3000 + 1234 = 4234 frames have run, and a cycle at 7 Hz lasts about 6857, so the
    // effect stands some 0.62 of the way through one. Only a restart in prepare can make the next
    // render equal the first, sample for sample.
    effect.prepare({.max_frames = 256, .sample_rate = 48000.0f, .channels = 1});
    EXPECT_EQ(effect.params().at(Quivra::rate).get(), 7.0f);
    EXPECT_EQ(quivra_test::render_gains(effect, 1, 3000, 256), first);
}

TEST(QuivraEffect, ProcessAllocatesNothing) {
    Quivra effect;
    effect.params().at(Quivra::tempo_sync).set(1.0f);
    // The extremes of what the effect accepts here: 64 channels is the top of its layout's range,
    // and the blocks below are as long as max_frames allows.
    effect.prepare({.max_frames = 1024, .sample_rate = 48000.0f, .channels = 64});
    std::vector<std::vector<float>> audio(64, std::vector<float>(1024, 0.5f));
    // The slices point into the audio vectors, which therefore must not be resized while the
    // slices are in use.
    std::vector<qelt_core::Slice> slices(audio.begin(), audio.end());
    const auto at = quivra_test::steady(120.0);

    // Counting starts once the buffers, the slices and the transport function exist, since
    // building those allocates. Everything up to stop() is held to the rule, including the
    // parameter writes and the calls to at.
    qelt_testing::allocations::start();
    for (std::size_t block = 0; block < 8; ++block) {
        // The shape moves on every block, 0, 1, 2 and round again, while the transport is there on
        // even blocks and absent on odd ones, so shape changes and both gaining and losing the
        // host's beat fall inside the count.
        effect.params().at(Quivra::shape).set(static_cast<float>(block % 3));
        effect.process(slices, block % 2 == 0 ? at(block * 1024) : qelt_core::Transport{});
        (void)effect.tail();
        (void)effect.latency();
    }
    // A call with no channels at all must also be accepted and allocate nothing.
    effect.process({}, qelt_core::Transport{});
    EXPECT_EQ(qelt_testing::allocations::stop(), qelt_testing::allocations::Counts{});
}

} // namespace
