// The effect as the adapter sees it: its table, layout and Plugin answers, prepare, and the
// allocation rule of the render path.
#include "gloamer/dsp.hpp"
#include "gloamer/gloamer.hpp"
#include "gloamer_testing/controls.hpp"
#include "qelt_testing/allocations.hpp"
#include "qelt_testing/signal.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace {

using qelt_core::Curve;
using qelt_core::ParamKind;

// Checked while compiling, so a mismatch with the interface stops the build before a test can run.
static_assert(qelt_core::Plugin<Gloamer>);

// Filled by position in the table below. The five texts share one type, so two of them swapped in
// a row would still compile and show up just as a failed comparison.
struct Row {
    std::string_view id, name, unit, group, description;
    ParamKind kind;
    Curve curve;
    float min, max, default_value;
};

// The expected values are written out rather than derived from the table, so a change to a text,
// range or default has to be made in both places. Order counts too: row i is compared with table
// entry i.
TEST(GloamerEffect, TableHasEveryTextRangeAndDefault) {
    const Row rows[] = {
        {"sensitivity", "Sensitivity", "dB", "Envelope",
         "How strongly the input level opens the filter.", ParamKind::Continuous, Curve::Linear,
         0.0f, 24.0f, 12.0f},
        {"attack", "Attack", "ms", "Envelope",
         "How fast the envelope follower rises with the input.", ParamKind::Continuous, Curve::Log,
         0.1f, 200.0f, 5.0f},
        {"release", "Release", "ms", "Envelope",
         "How fast the envelope follower falls after the input drops.", ParamKind::Continuous,
         Curve::Log, 1.0f, 2000.0f, 150.0f},
        {"min_freq", "Min Freq", "Hz", "Filter", "Filter frequency when the envelope is at zero.",
         ParamKind::Continuous, Curve::Log, 100.0f, 2000.0f, 300.0f},
        {"max_freq", "Max Freq", "Hz", "Filter",
         "Filter frequency when the envelope is at full scale.", ParamKind::Continuous, Curve::Log,
         500.0f, 8000.0f, 2500.0f},
        {"resonance", "Resonance", "", "Filter", "Peak sharpness of the band-pass filter.",
         ParamKind::Continuous, Curve::Linear, 0.5f, 12.0f, 4.0f},
        {"direction", "Direction", "", "Filter",
         "Whether louder playing sweeps the filter up or down.", ParamKind::Choice, Curve::Linear,
         0.0f, 1.0f, 0.0f},
        {"mix", "Mix", "", "Output", "Blend between the dry input and the wah.",
         ParamKind::Continuous, Curve::Linear, 0.0f, 1.0f, 1.0f},
        {"env", "Envelope", "", "Output", "The envelope follower's current level.",
         ParamKind::Meter, Curve::Linear, 0.0f, 1.0f, 0.0f},
    };
    // Fatal on purpose: the loop runs to the table's size and would read past the end of `rows` if
    // the table were longer.
    ASSERT_EQ(std::size(rows), Gloamer::table.size());
    for (std::size_t i = 0; i < Gloamer::table.size(); ++i) {
        const qelt_core::ParamInfo& got = Gloamer::table[i];
        const Row& want = rows[i];
        // Labelled by row number because the id itself is in doubt here; the later checks can name
        // the row by its expected id.
        EXPECT_EQ(got.id, want.id) << "row " << i;
        EXPECT_EQ(got.name, want.name) << want.id;
        EXPECT_EQ(got.unit, want.unit) << want.id;
        EXPECT_EQ(got.group, want.group) << want.id;
        EXPECT_EQ(got.description, want.description) << want.id;
        EXPECT_EQ(got.kind, want.kind) << want.id;
        EXPECT_EQ(got.curve, want.curve) << want.id;
        // The floats are compared exactly, so the table must hold the very value that the literal
        // here gives, such as 0.1f for the attack minimum.
        EXPECT_EQ(got.min, want.min) << want.id;
        EXPECT_EQ(got.max, want.max) << want.id;
        EXPECT_EQ(got.default_value, want.default_value) << want.id;
        EXPECT_FALSE(got.per_channel) << want.id;
        EXPECT_EQ(got.formatter, nullptr) << want.id;
        if (want.kind == ParamKind::Choice) {
            // Fatal, since the next two lines index the list. The positions are the parameter's
            // values: 0 is Up, the default, and 1 is Down, which is why the range is 0 to 1.
            ASSERT_EQ(got.choices.size(), 2u);
            EXPECT_EQ(got.choices[0], "Up");
            EXPECT_EQ(got.choices[1], "Down");
        } else {
            EXPECT_TRUE(got.choices.empty()) << want.id;
        }
    }
    // The row numbers the processing uses.
    EXPECT_EQ(Gloamer::table[Gloamer::direction].id, "direction");
    // These names index the table by position. A row moved without its index would make each
    // `at(Gloamer::env)` reach another parameter.
    EXPECT_EQ(Gloamer::table[Gloamer::env].id, "env");
}

TEST(GloamerEffect, ConstructsAtTheDefaultsWithSixtyFourChannelsOfCapacity) {
    EXPECT_NO_THROW(Gloamer{});
    const Gloamer effect;
    const qelt_core::ParamSet& params = effect.params();
    // Guards the loop below, which uses this count to index the table as well.
    ASSERT_EQ(params.count(), 9u);
    EXPECT_EQ(params.channel_capacity(), 64u);
    EXPECT_EQ(params.channels(), 1u);
    for (std::size_t i = 0; i < params.count(); ++i) {
        EXPECT_EQ(params.at(i).get(), Gloamer::table[i].default_value) << Gloamer::table[i].id;
        EXPECT_EQ(params.at(i).slot_count(), 1u) << Gloamer::table[i].id;
    }
}

TEST(GloamerEffect, AnswersThePluginInterface) {
    const qelt_core::Layout layout = Gloamer::layout();
    ASSERT_EQ(layout.inputs.size(), 1u);
    ASSERT_EQ(layout.outputs.size(), 1u);
    EXPECT_EQ(layout.inputs[0].name, "Main");
    const auto* range = std::get_if<qelt_core::Range>(&layout.inputs[0].channels);
    // `get_if` gives null when the variant holds another alternative, so this must stop the test
    // before `range` is dereferenced.
    ASSERT_NE(range, nullptr);
    EXPECT_EQ(range->lowest, 1u);
    EXPECT_EQ(range->highest, 64u);
    EXPECT_EQ(layout.outputs[0].name, "Main");
    EXPECT_TRUE(std::holds_alternative<qelt_core::MatchInput>(layout.outputs[0].channels));

    qelt_core::PluginInner<Gloamer> inner;
    EXPECT_EQ(inner.latency(), 0u);
    // A quarter of 48000. At the defaults (resonance 4, min_freq 300) the filter's own ring is
    // about 0.039 s, so the quarter-second floor decides.
    EXPECT_EQ(inner.tail(), 12000u); // before prepare: 48000 Hz
    EXPECT_FALSE(inner.is_instrument());
    // The adapter's handle shares the effect's values.
    const qelt_core::ParamSet handle = inner.params();
    // Set through a separate ParamSet object and read back through the plugin on the next line,
    // which works just because both refer to the same values.
    handle.at(Gloamer::mix).set(0.25f);
    EXPECT_EQ(inner.plugin().params().at(Gloamer::mix).get(), 0.25f);

    // MIDI is ignored: a note before a block changes nothing.
    Gloamer plain;
    // The handle above left `inner` at a mix of 0.25. Without the same value here the two outputs
    // could differ for a reason that has nothing to do with MIDI.
    plain.params().at(Gloamer::mix).set(0.25f);
    inner.prepare({.max_frames = 64, .sample_rate = 48000.0f, .channels = 1});
    plain.prepare({.max_frames = 64, .sample_rate = 48000.0f, .channels = 1});
    std::vector<float> a = qelt_testing::sine(1000.0, 48000.0, 0.5, 64);
    // Processing overwrites its buffers, so each effect needs its own copy of the input. The
    // slices below point into these vectors, which must not be resized while in use.
    std::vector<float> b = a;
    const qelt_core::Slice sa(a), sb(b);
    // Status 0x90 is a note-on, here note 60 at velocity 100. `plain` gets no such call, and the
    // blocks must still match exactly.
    inner.midi(0x90, 60, 100, 0);
    inner.process({&sa, 1}, qelt_core::Transport{});
    plain.process({&sb, 1}, qelt_core::Transport{});
    EXPECT_EQ(a, b);
}

TEST(GloamerEffect, TailIsAQuarterSecondOfFramesTruncated) {
    const struct {
        float fs;
        std::uint32_t frames;
    } cases[] = {
        {44100.0f, 11025u},   {48000.0f, 12000u},
        {22050.0f, 5512u}, // 5512.5 truncated
        {96000.0f, 24000u},   {1.0f, 0u},
        {1e30f, 0xFFFFFFFFu}, // beyond any 32-bit count: saturated, not undefined
    };
    for (const auto& c : cases) {
        // A fresh effect keeps the default settings, whose ring is shorter than a quarter second,
        // so these cases test the floor alone. At 1 Hz, for instance, 0.25 frames truncates to 0.
        Gloamer effect;
        effect.prepare({.max_frames = 512, .sample_rate = c.fs, .channels = 2});
        EXPECT_EQ(effect.tail(), c.frames) << c.fs << " Hz";
    }
}

// The quarter second is a floor: at the most resonant low settings the filter rings longer,
// and the tail must cover what a host would otherwise cut off.
TEST(GloamerEffect, TailCoversTheRingAtTheMostResonantLowSettings) {
    // By ln(1e4) Q / (pi fc) the first case rings for about 0.352 s, or 16886 frames, past the
    // floor of 12000. The second and third share the ratio 0.08 and last about 0.235 s, and the
    // fourth about 0.039 s, so the floor covers those three.
    const struct {
        float resonance;
        float min_freq;
    } cases[] = {{12.0f, 100.0f}, {12.0f, 150.0f}, {8.0f, 100.0f}, {4.0f, 300.0f}};
    for (const auto& c : cases) {
        Gloamer effect;
        effect.params().at(Gloamer::resonance).set(c.resonance);
        effect.params().at(Gloamer::min_freq).set(c.min_freq);
        effect.prepare({.max_frames = 256, .sample_rate = 48000.0f, .channels = 1});
        // A tiny impulse keeps the follower near zero, so the filter sits at min_freq.
        qelt_testing::Channels ring(1, std::vector<float>(48000, 0.0f));
        // The impulse sits at frame 0, so an index into the output is also the number of frames
        // since the input ended and can be compared with the tail directly.
        ring[0][0] = 1e-6f;
        qelt_testing::render(effect, ring);
        float peak = 0.0f;
        for (float x : ring[0])
            peak = std::max(peak, std::abs(x));
        // If the output were wholly silent, the peak and the threshold would be 0, each frame
        // would count as loud, and the last index, 47999, would fail the check below instead of
        // passing unnoticed.
        std::size_t last_loud = 0; // the last frame within 80 dB of the peak
        for (std::size_t i = 0; i < ring[0].size(); ++i)
            if (std::abs(ring[0][i]) >= peak * 1e-4f) last_loud = i;
        EXPECT_GE(effect.tail(), last_loud)
            << "resonance " << c.resonance << ", min_freq " << c.min_freq;
        EXPECT_GE(effect.tail(), 12000u);
    }
}

// Above the quarter-second floor the tail is the ring's length, ln(1e4) Q / (pi fc): on both
// sides of the floor, a float step apart, and over the whole range of both settings.
TEST(GloamerEffect, TailIsTheRingWhereItOutlastsTheQuarterSecond) {
    constexpr float ln_1e4 = 9.21034037f;
    constexpr float pi = 3.14159274f;
    // The result is compared for equality with the tail, so float precision and the order of
    // operations matter here. Resonance 12 at 100 Hz and 44100 Hz gives 0.3518 s, truncated to
    // 15514 frames. The cast does not saturate, so the rates used below must keep the product
    // within 32 bits.
    const auto ring_frames = [&](float q, float fc, float fs) {
        const float ring = ln_1e4 * q / (pi * fc);
        return static_cast<std::uint32_t>(fs * (ring > 0.25f ? ring : 0.25f));
    };
    std::vector<std::pair<float, float>> settings; // resonance, min_freq
    // The crossover lies at about 11.73 times the resonance: 140.7, 117.3 and 100.9 Hz. Below a
    // resonance of about 8.53 it would drop under min_freq's minimum of 100 Hz, so 8.6 is close to
    // the lowest that can reach it.
    for (const float q : {12.0f, 10.0f, 8.6f}) {
        // The min_freq at which the ring lasts a quarter second, and a thousand floats around.
        float fc = ln_1e4 * q / (pi * 0.25f);
        // Steps down first, so that the 2000 steps upward have the crossover in their middle. A
        // thousand floats here span less than 0.02 Hz, which keeps the values above 100 Hz.
        for (int i = 0; i < 1000; ++i)
            fc = std::nextafter(fc, 0.0f);
        for (int i = 0; i < 2000; ++i, fc = std::nextafter(fc, 1e9f))
            settings.emplace_back(q, fc);
    }
    // Steps of 0.25 are exact in binary, so resonance reaches 12 itself. The frequencies grow by 5
    // % and end near 1961 Hz.
    for (float q = 0.5f; q <= 12.0f; q += 0.25f)
        for (float fc = 100.0f; fc <= 2000.0f; fc *= 1.05f)
            settings.emplace_back(q, fc);
    std::size_t longer = 0;
    // A rate far above any real one turns a millionth of a second into a hundred frames.
    for (const float fs : {44100.0f, 192000.0f, 1e8f}) {
        Gloamer effect;
        effect.prepare({.max_frames = 64, .sample_rate = fs, .channels = 1});
        for (const auto& [q, fc] : settings) {
            // The settings change after `prepare` and the tail is read straight away, so it has to
            // follow the current values without another `prepare`.
            effect.params().at(Gloamer::resonance).set(q);
            effect.params().at(Gloamer::min_freq).set(fc);
            ASSERT_EQ(effect.tail(), ring_frames(q, fc, fs))
                << "resonance " << q << ", min_freq " << fc << ", " << fs << " Hz";
            // At 1e9 Hz the ring is practically nil, so this call yields the bare floor for the
            // rate, and the sum counts the settings whose tail exceeds it.
            longer += effect.tail() > ring_frames(q, 1e9f, fs) ? 1 : 0;
        }
    }
    EXPECT_GT(longer, 1000u); // the floor does not hide the ring
}

TEST(GloamerEffect, PrepareClearsTheStateAndKeepsTheParameters) {
    Gloamer effect;
    // Away from the default of 4, so that a `prepare` which restored defaults would be noticed.
    effect.params().at(Gloamer::resonance).set(9.0f);
    effect.prepare({.max_frames = 256, .sample_rate = 48000.0f, .channels = 2});
    qelt_testing::Channels loud{qelt_testing::sine(300.0, 48000.0, 1.0, 1000),
                                qelt_testing::sine(310.0, 48000.0, 1.0, 1000)};
    qelt_testing::render(effect, loud);
    // Shows that there is state to clear; without it the zeros checked at the end would prove
    // little.
    ASSERT_GT(effect.params().at(Gloamer::env).get(), 0.5f);

    // The new rate must take effect as well: a quarter of 44100 is 11025, and resonance 9 at 300
    // Hz rings for just 0.088 s.
    effect.prepare({.max_frames = 256, .sample_rate = 44100.0f, .channels = 2});
    EXPECT_EQ(effect.tail(), 11025u);
    EXPECT_EQ(effect.params().at(Gloamer::resonance).get(), 9.0f);
    // With silent input, anything left in the filter memories or the follower would show in the
    // output or the meter.
    qelt_testing::Channels silence(2, std::vector<float>(256, 0.0f));
    qelt_testing::render(effect, silence);
    EXPECT_EQ(silence, qelt_testing::Channels(2, std::vector<float>(256, 0.0f)));
    EXPECT_EQ(effect.params().at(Gloamer::env).get(), 0.0f);
}

// The default set is what a fresh effect processes with: the same audio and meter, bit for bit.
TEST(GloamerControlSets, DefaultsProcessLikeAFreshEffect) {
    Gloamer effect;
    effect.prepare({.max_frames = 512, .sample_rate = 48000.0f, .channels = 2});
    dsp::State state;
    // Must be the rate given to `prepare` above, because the follower's time constants are counted
    // in frames.
    state.reset(48000.0f);
    const qelt_testing::Channels input = qelt_testing::noise(2, 512, 7);
    qelt_testing::Channels through_effect = input, direct = input;
    std::vector<qelt_core::Slice> a(through_effect.begin(), through_effect.end());
    std::vector<qelt_core::Slice> b(direct.begin(), direct.end());
    effect.process(a, qelt_core::Transport{});
    // Returns the meter value directly, whereas the effect publishes it through its `env`
    // parameter; the last check compares the two.
    const float meter = dsp::process(state, b, gloamer_testing::default_controls());
    EXPECT_EQ(through_effect, direct);
    EXPECT_EQ(effect.params().at(Gloamer::env).get(), meter);
}

// Random sets reach across every range and stay inside it; a choice is one of its indices.
TEST(GloamerControlSets, RandomSetsStayInTheirRanges) {
    std::mt19937 random(11);
    const auto& t = Gloamer::table;
    // Each starts at the opposite end of the range, so the draws pull them apart.
    float lowest_attack = t[Gloamer::attack].max, highest_attack = t[Gloamer::attack].min;
    int down = 0;
    for (int i = 0; i < 2000; ++i) {
        const dsp::Controls c = gloamer_testing::random_controls(random);
        // Direction is left out because lying within 0 to 1 is not enough for it; it is checked
        // below for being exactly one or the other.
        const std::pair<float, Gloamer::Index> drawn[] = {
            {c.attack, Gloamer::attack},
            {c.release, Gloamer::release},
            {c.sensitivity, Gloamer::sensitivity},
            {c.min_freq, Gloamer::min_freq},
            {c.max_freq, Gloamer::max_freq},
            {c.resonance, Gloamer::resonance},
            {c.mix, Gloamer::mix},
        };
        for (const auto& [value, index] : drawn) {
            ASSERT_GE(value, t[index].min) << t[index].id;
            ASSERT_LE(value, t[index].max) << t[index].id;
        }
        ASSERT_TRUE(c.direction == 0.0f || c.direction == 1.0f) << c.direction;
        down += c.direction == 1.0f;
        lowest_attack = std::min(lowest_attack, c.attack);
        highest_attack = std::max(highest_attack, c.attack);
    }
    // An even choice gives about 1000 of 2000 with a standard deviation near 22, so these bounds
    // catch a biased draw and leave ample room for chance.
    EXPECT_GT(down, 800);
    EXPECT_LT(down, 1200);
    // Log-uniform over 0.1..200 ms: a tenth of the draws fall below 0.2 ms.
    EXPECT_LT(lowest_attack, 0.2f);
    // On the log scale ln(200/150) / ln(2000) is about 3.8 %, so some 76 of the 2000 draws should
    // land above 150 ms.
    EXPECT_GT(highest_attack, 150.0f);
}

TEST(GloamerEffect, ProcessAllocatesNothing) {
    Gloamer effect;
    // Preparing the effect and building the buffers and slices may allocate, so all of it has to
    // come before counting starts. The 64 channels are the most the layout accepts.
    effect.prepare({.max_frames = 1024, .sample_rate = 48000.0f, .channels = 64});
    qelt_testing::Channels audio(64, qelt_testing::sine(440.0, 48000.0, 0.7, 1024));
    std::vector<qelt_core::Slice> slices(audio.begin(), audio.end());
    const qelt_core::Transport transport{};

    qelt_testing::allocations::start();
    for (int block = 0; block < 8; ++block) {
        effect.process(slices, transport);
        effect.midi(0x90, 60, 100, 0);
        (void)effect.tail();
        (void)effect.latency();
    }
    // A block with no channels must be accepted too, and is still inside the counted stretch.
    effect.process({}, transport);
    EXPECT_EQ(qelt_testing::allocations::stop(), qelt_testing::allocations::Counts{});
}

} // namespace
