// What one block does to its slices and to the state: the dry path, the channel limit, empty
// blocks, the end-of-block flush and recovery from non-finite input.
#include "gloamer/gloamer.hpp"
#include "gloamer_testing/controls.hpp"
#include "qelt_testing/signal.hpp"

#include "gloamer/dsp.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace {

using qelt_testing::Channels;
using qelt_testing::noise;

// Tests that run blocks and compare the results exactly, mostly by pairing two effects or by
// keeping a copy of the input. Slices are views on the channel vectors and processing writes in
// place, so copies have to be taken before a block runs, and vectors resized before their slices
// are made. Most tests drive the effect through prepare and then process or the render helper,
// reading the follower's level from the env parameter. One calls the DSP function directly on a
// hand-filled state, to reach the filter memories.
std::vector<qelt_core::Slice> slices_of(Channels& channels) {
    return {channels.begin(), channels.end()};
}

// Compares bit patterns, not values, so 0 and -0 differ and a NaN matches only the same NaN. The
// assertions stop at the first mismatch, but they leave only this helper: the calling test goes on
// with its next channel.
void expect_bits_equal(const std::vector<float>& got, const std::vector<float>& want,
                       const char* what, std::size_t channel) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i)
        ASSERT_EQ(std::bit_cast<std::uint32_t>(got[i]), std::bit_cast<std::uint32_t>(want[i]))
            << what << ": channel " << channel << ", frame " << i << ": " << got[i] << " vs "
            << want[i];
}

TEST(GloamerBlock, MixZeroReturnsTheInputBitForBit) {
    Gloamer effect;
    const auto& p = effect.params();
    // Only mix is neutral. The other three controls are set so that any trace of the filtered
    // signal would alter the output.
    p.at(Gloamer::mix).set(0.0f);
    p.at(Gloamer::sensitivity).set(24.0f);
    p.at(Gloamer::resonance).set(12.0f);
    p.at(Gloamer::direction).set(1.0f);
    // 4000 frames are not a multiple of 300, so blocks of that size leave a shorter last one of
    // 100 frames.
    effect.prepare({.max_frames = 300, .sample_rate = 44100.0f, .channels = 3});
    Channels audio = noise(3, 4000, 1);
    // A sample of 1e-30 would be lost to rounding if it were added to a value of ordinary size and
    // that value subtracted again, so the dry path has to pass it through without such arithmetic.
    audio[1][17] = 1e-30f; // tiny and huge samples too
    audio[2][99] = 3e5f;
    const Channels input = audio;
    qelt_testing::render(effect, audio, 300);
    for (std::size_t c = 0; c < audio.size(); ++c)
        expect_bits_equal(audio[c], input[c], "mix 0", c);
}

TEST(GloamerBlock, SlicesBeyondTheSixtyFourthAreNeitherTouchedNorHeard) {
    Channels wide = noise(70, 512, 2);
    for (std::size_t c = 0; c < 64; ++c)
        for (float& x : wide[c])
            x *= 0.01f; // quiet, so loud extra slices would move the follower
    // Copied after the scaling, so both effects get identical samples in their first 64 channels.
    Channels first64(wide.begin(), wide.begin() + 64);
    const Channels input = wide;

    Gloamer a, b;
    // Both effects are prepared for 64 channels, and this one is then handed 70 slices. The
    // surplus must be ignored, not merely left unprepared for.
    a.prepare({.max_frames = 512, .sample_rate = 48000.0f, .channels = 64});
    b.prepare({.max_frames = 512, .sample_rate = 48000.0f, .channels = 64});
    auto wide_slices = slices_of(wide);
    auto narrow_slices = slices_of(first64);
    a.process(wide_slices, qelt_core::Transport{});
    b.process(narrow_slices, qelt_core::Transport{});

    for (std::size_t c = 0; c < 64; ++c)
        expect_bits_equal(wide[c], first64[c], "first 64 of 70 vs 64 alone", c);
    for (std::size_t c = 64; c < 70; ++c)
        expect_bits_equal(wide[c], input[c], "beyond 64", c);
    // The follower's level is compared as well, since loud extra slices could change it while
    // leaving their own samples untouched.
    EXPECT_EQ(a.params().at(Gloamer::env).get(), b.params().at(Gloamer::env).get());
}

TEST(GloamerBlock, AShorterSliceLimitsTheBlockToTheFramesEverySliceHas) {
    Channels ragged = noise(2, 100, 3);
    ragged[1].resize(60);
    // The reference holds the same samples with both channels cut to 60 frames, which is what the
    // ragged block of 100 and 60 should amount to.
    Channels even = ragged;
    even[0].resize(60);
    const Channels input = ragged;

    Gloamer a, b;
    a.prepare({.max_frames = 100, .sample_rate = 48000.0f, .channels = 2});
    b.prepare({.max_frames = 100, .sample_rate = 48000.0f, .channels = 2});
    auto ragged_slices = slices_of(ragged);
    auto even_slices = slices_of(even);
    a.process(ragged_slices, qelt_core::Transport{});
    b.process(even_slices, qelt_core::Transport{});

    expect_bits_equal(ragged[1], even[1], "short slice", 1);
    // The long channel is split at frame 60: the first 60 frames must match the reference, and the
    // remaining 40 must still be the input.
    const std::vector<float> head(ragged[0].begin(), ragged[0].begin() + 60);
    const std::vector<float> tail(ragged[0].begin() + 60, ragged[0].end());
    expect_bits_equal(head, even[0], "long slice, common frames", 0);
    expect_bits_equal(tail, std::vector<float>(input[0].begin() + 60, input[0].end()),
                      "long slice, frames past the short one", 0);
}

TEST(GloamerBlock, EmptyBlockFlushesTinyMemoriesOfItsChannelsAndReturnsTheMeter) {
    // Magnitudes below 1e-20 are flushed to 0, whatever their sign: -9.9e-21 goes, while 1e-20
    // itself and -3e-20 stay. Channel 3 holds a value small enough to flush, so its survival shows
    // that the flush stops at the number of slices passed.
    dsp::State state;
    state.reset(48000.0f);
    state.env = 9e-21f;
    state.ic1[0] = 5e-21f;
    state.ic2[0] = -9.9e-21f;
    state.ic1[1] = 1e-20f;  // at the threshold: kept
    state.ic2[2] = -3e-20f; // kept
    state.ic1[3] = 1e-21f;  // beyond the three slices: untouched
    float data[1] = {0.5f};
    // Three slices of length 0 over one real sample: they count as channels but give no frames, so
    // the sample must stay at 0.5.
    const qelt_core::Slice empty[3] = {{data, 0}, {data, 0}, {data, 0}};

    const float meter = dsp::process(state, empty, gloamer_testing::default_controls());
    // Exactly 0 and not 9e-21, so the meter returned is the level after the flush.
    EXPECT_EQ(meter, 0.0f);
    EXPECT_EQ(state.env, 0.0f);
    EXPECT_EQ(state.ic1[0], 0.0f);
    EXPECT_EQ(state.ic2[0], 0.0f);
    EXPECT_EQ(state.ic1[1], 1e-20f);
    EXPECT_EQ(state.ic2[2], -3e-20f);
    EXPECT_EQ(state.ic1[3], 1e-21f);
    EXPECT_EQ(data[0], 0.5f);

    // No slice at all: env is still flushed, no filter memory is.
    state.env = -2e-21f;
    // With no slices, env is flushed from -2e-21 to 0, which shows that its flush does not depend
    // on the channel count.
    EXPECT_EQ(dsp::process(state, {}, gloamer_testing::default_controls()), 0.0f);
    EXPECT_EQ(state.env, 0.0f);
    EXPECT_EQ(state.ic1[3], 1e-21f);
}

TEST(GloamerBlock, EmptyBlockStillWritesTheMeter) {
    Gloamer effect;
    effect.prepare({.max_frames = 512, .sample_rate = 48000.0f, .channels = 1});
    Channels audio{qelt_testing::sine(200.0, 48000.0, 0.3, 2048)};
    qelt_testing::render(effect, audio, 512);
    auto& meter = effect.params().at(Gloamer::env);
    const float level = meter.get();
    ASSERT_GT(level, 0.0f);

    // First one slice without frames, then no slices at all. No time passes in either block, so
    // the level must come back exactly, without any decay.
    for (const std::size_t slices : {std::size_t{1}, std::size_t{0}}) {
        meter.set(0.99f); // someone else's write is replaced by the follower's level
        float unused = 0.0f;
        const qelt_core::Slice empty(&unused, 0);
        effect.process({&empty, slices}, qelt_core::Transport{});
        EXPECT_EQ(meter.get(), level) << slices << " slices";
    }
}

// One effect gets a block with a bad sample and the other gets nothing. If their next blocks agree
// bit for bit, the first has returned to the state of a newly prepared effect.
TEST(GloamerBlock, NonFiniteInputDoesNotOutliveItsBlock) {
    const float bad_values[] = {std::numeric_limits<float>::quiet_NaN(),
                                std::numeric_limits<float>::infinity(),
                                -std::numeric_limits<float>::infinity()};
    for (const float bad : bad_values) {
        Gloamer hit, fresh;
        hit.prepare({.max_frames = 256, .sample_rate = 48000.0f, .channels = 1});
        fresh.prepare({.max_frames = 256, .sample_rate = 48000.0f, .channels = 1});
        // Silence around the bad sample leaves nothing else in the block that could move the state
        // away from its starting values.
        Channels poisoned{std::vector<float>(256, 0.0f)};
        poisoned[0][100] = bad;
        qelt_testing::render(hit, poisoned);

        Channels after = noise(1, 256, 4);
        // The copy is taken before rendering overwrites the noise, so both effects start from the
        // same input.
        Channels reference = after;
        qelt_testing::render(hit, after);
        qelt_testing::render(fresh, reference);
        expect_bits_equal(after[0], reference[0], "the block after a non-finite sample", 0);
        // Equal audio alone could hide a follower that still differs, so its level is compared
        // too.
        EXPECT_EQ(hit.params().at(Gloamer::env).get(), fresh.params().at(Gloamer::env).get())
            << bad;
    }
}

} // namespace
