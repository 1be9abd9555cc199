// The fast kernel against the literal algorithm, on every instruction-set path this processor
// has: the same audio within 1e-5, the same follower and meter, the same memories, on a short
// signal. The benchmarks keep the long comparison over seconds of a riff.
#include "gloamer/dsp.hpp"
#include "gloamer/gloamer.hpp"
#include "gloamer/kernel.hpp"
#include "gloamer_testing/controls.hpp"
#include "qelt_testing/signal.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

using dsp::kernel::Isa;
using qelt_testing::bursts;
using qelt_testing::Channels;

constexpr float tolerance = 1e-5f;

std::vector<Isa> paths() {
    std::vector<Isa> out;
    for (const Isa isa : {Isa::baseline, Isa::avx2, Isa::avx512})
        if (dsp::kernel::supported(isa)) out.push_back(isa);
    return out;
}

// Both states start from the same memories in all 64 slots, so that a path which touched a
// channel it was not given would be seen.
void seed_state(dsp::State& state, std::uint32_t seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> memory(-0.5f, 0.5f);
    state.reset(48000.0f);
    for (std::size_t c = 0; c < dsp::max_channels; ++c) {
        state.ic1[c] = memory(random);
        state.ic2[c] = memory(random);
    }
    state.env = 0.25f;
}

bool agree(float got, float want) {
    if (std::isnan(want)) return std::isnan(got);
    return std::fabs(got - want) <= tolerance;
}

// The memories grow to about 2 / k times the input at the centre frequency: the same bound,
// relative to their size.
bool agree_memory(float got, float want) {
    if (std::isnan(want)) return std::isnan(got);
    return std::fabs(got - want) <= tolerance * std::max(1.0f, std::fabs(want));
}

std::vector<qelt_core::Slice> views(Channels& audio, std::size_t from, std::size_t n) {
    std::vector<qelt_core::Slice> out;
    for (auto& channel : audio)
        out.emplace_back(channel.data() + from, n);
    return out;
}

// Runs the reference and one path over `input` in blocks of varied sizes (odd ones, empty ones,
// several chunks), the controls of each block given by `controls`, and compares everything.
template <class ControlsOf>
void expect_agreement(Isa isa, const Channels& input, ControlsOf controls,
                      const std::string& what) {
    SCOPED_TRACE(what + " on " + dsp::kernel::name(isa) + ", " + std::to_string(input.size()) +
                 " channels");
    constexpr std::size_t sizes[] = {1, 31, 64, 0, 100, 257, 7, 512, 65};
    Channels want = input;
    Channels got = input;
    dsp::State reference;
    dsp::State fast;
    seed_state(reference, 7);
    seed_state(fast, 7);
    const std::size_t frames = input[0].size();
    std::size_t block = 0;
    for (std::size_t from = 0; from < frames; ++block) {
        const std::size_t n = std::min(sizes[block % std::size(sizes)], frames - from);
        const dsp::Controls c = controls(block);
        const auto want_slices = views(want, from, n);
        const auto got_slices = views(got, from, n);
        const float want_meter = dsp::process_reference(reference, want_slices, c);
        const float got_meter = dsp::kernel::process(isa, fast, got_slices, c);
        ASSERT_EQ(std::bit_cast<std::uint32_t>(fast.env),
                  std::bit_cast<std::uint32_t>(reference.env))
            << "follower after block " << block;
        ASSERT_EQ(got_meter, want_meter) << "meter after block " << block;
        for (std::size_t ch = 0; ch < dsp::max_channels; ++ch) {
            ASSERT_TRUE(agree_memory(fast.ic1[ch], reference.ic1[ch]))
                << "ic1 of channel " << ch << " after block " << block << ": " << fast.ic1[ch]
                << " vs " << reference.ic1[ch];
            ASSERT_TRUE(agree_memory(fast.ic2[ch], reference.ic2[ch]))
                << "ic2 of channel " << ch << " after block " << block << ": " << fast.ic2[ch]
                << " vs " << reference.ic2[ch];
        }
        from += n;
    }
    for (std::size_t ch = 0; ch < input.size(); ++ch)
        for (std::size_t i = 0; i < frames; ++i)
            ASSERT_TRUE(agree(got[ch][i], want[ch][i]))
                << "channel " << ch << ", frame " << i << ": " << got[ch][i] << " vs "
                << want[ch][i];
}

TEST(GloamerKernel, MatchesTheReferenceAtDefaultExtremeAndRandomSettings) {
    dsp::Controls fast_and_sharp = gloamer_testing::default_controls();
    fast_and_sharp.attack = Gloamer::table[Gloamer::attack].min;
    fast_and_sharp.release = Gloamer::table[Gloamer::release].min;
    fast_and_sharp.sensitivity = 24.0f;
    fast_and_sharp.min_freq = 100.0f;
    fast_and_sharp.max_freq = 8000.0f;
    fast_and_sharp.resonance = 12.0f;
    dsp::Controls slow_crossed_down = gloamer_testing::default_controls();
    slow_crossed_down.attack = 200.0f;
    slow_crossed_down.release = 2000.0f;
    slow_crossed_down.sensitivity = 0.0f;
    slow_crossed_down.min_freq = 2000.0f;
    slow_crossed_down.max_freq = 500.0f;
    slow_crossed_down.resonance = 0.5f;
    slow_crossed_down.direction = 1.0f;
    slow_crossed_down.mix = 0.5f;

    // 1 to 4 channels fill part of one tile, 13 several tiles, 37 and 64 several groups.
    for (const std::size_t channels : {1u, 2u, 3u, 8u, 13u, 37u, 64u}) {
        const Channels input = bursts(channels, 4800, static_cast<std::uint32_t>(channels));
        for (const Isa isa : paths()) {
            expect_agreement(
                isa, input, [&](std::size_t) { return gloamer_testing::default_controls(); },
                "defaults");
            expect_agreement(
                isa, input, [&](std::size_t) { return fast_and_sharp; }, "fast and sharp");
            expect_agreement(
                isa, input, [&](std::size_t) { return slow_crossed_down; }, "slow, crossed, down");
            std::mt19937 random(static_cast<std::uint32_t>(channels) + 99);
            expect_agreement(
                isa, input, [&](std::size_t) { return gloamer_testing::random_controls(random); },
                "random settings in every block");
        }
    }
}

// The first difference between a path's block and the reference's, or nothing.
std::string first_difference(const Channels& got, const Channels& want, const dsp::State& fast,
                             const dsp::State& reference, float got_meter, float want_meter) {
    if (std::bit_cast<std::uint32_t>(fast.env) != std::bit_cast<std::uint32_t>(reference.env))
        return "follower " + std::to_string(fast.env) + " vs " + std::to_string(reference.env);
    if (got_meter != want_meter) return "meter";
    for (std::size_t ch = 0; ch < dsp::max_channels; ++ch)
        if (!agree_memory(fast.ic1[ch], reference.ic1[ch]) ||
            !agree_memory(fast.ic2[ch], reference.ic2[ch]))
            return "memories of channel " + std::to_string(ch);
    for (std::size_t ch = 0; ch < want.size(); ++ch)
        for (std::size_t i = 0; i < want[ch].size(); ++i)
            if (!agree(got[ch][i], want[ch][i]))
                return "channel " + std::to_string(ch) + ", frame " + std::to_string(i) + ": " +
                       std::to_string(got[ch][i]) + " vs " + std::to_string(want[ch][i]);
    return {};
}

// One NaN or infinity anywhere in a block: at every frame, on every channel up to the last, in
// blocks whose lengths no vector width divides (one shorter than a chunk, one past it). Every
// path gives the reference's audio, follower, meter and memories, and the block after it is
// finite again on every channel.
TEST(GloamerKernel, ANonFiniteSampleAnywhereGoesTheReferencesWay) {
    constexpr float bad_values[] = {std::numeric_limits<float>::quiet_NaN(),
                                    std::numeric_limits<float>::infinity()};
    constexpr std::size_t after = 21;
    for (const std::size_t channels : {1u, 2u, 3u, 9u, 64u})
        for (const std::size_t frames : {23u, 77u}) {
            const Channels clean = bursts(channels, frames + after, 11);
            for (const float bad : bad_values)
                for (std::size_t c = 0; c < channels; ++c)
                    for (std::size_t i = 0; i < frames; ++i) {
                        SCOPED_TRACE(std::to_string(bad) + " at channel " + std::to_string(c) +
                                     " of " + std::to_string(channels) + ", frame " +
                                     std::to_string(i) + " of " + std::to_string(frames));
                        Channels input = clean;
                        input[c][i] = bad;
                        // The reference after the block, and after the clean one that follows.
                        Channels want_first = input;
                        dsp::State reference;
                        seed_state(reference, 5);
                        const float want_meter_first =
                            dsp::process_reference(reference, views(want_first, 0, frames),
                                                   gloamer_testing::default_controls());
                        const dsp::State reference_first = reference;
                        Channels want = want_first;
                        const float want_meter =
                            dsp::process_reference(reference, views(want, frames, after),
                                                   gloamer_testing::default_controls());
                        for (const auto& channel : want)
                            for (std::size_t k = frames; k < frames + after; ++k)
                                ASSERT_TRUE(std::isfinite(channel[k])) << "the block after";

                        for (const Isa isa : paths()) {
                            SCOPED_TRACE(dsp::kernel::name(isa));
                            Channels got = input;
                            dsp::State fast;
                            seed_state(fast, 5);
                            const float got_meter_first =
                                dsp::kernel::process(isa, fast, views(got, 0, frames),
                                                     gloamer_testing::default_controls());
                            ASSERT_EQ(first_difference(got, want_first, fast, reference_first,
                                                       got_meter_first, want_meter_first),
                                      "");
                            const float got_meter =
                                dsp::kernel::process(isa, fast, views(got, frames, after),
                                                     gloamer_testing::default_controls());
                            ASSERT_EQ(
                                first_difference(got, want, fast, reference, got_meter, want_meter),
                                "");
                        }
                    }
        }
}

// Quiet noise that swells and fades and never falls silent: the level moves the centre at every
// frame, where a sweep held at its end would hide a difference in the power, and no memory
// nears the flush at a block's end, which a block boundary may change.
Channels swelling_noise(std::size_t channels, std::size_t frames, std::uint32_t seed) {
    Channels out = qelt_testing::noise(channels, frames, seed);
    for (std::size_t c = 0; c < channels; ++c)
        for (std::size_t i = 0; i < frames; ++i)
            out[c][i] *= 0.06f + 0.058f * std::sin(static_cast<float>(i) * (0.004f + 0.0003f * c));
    return out;
}

// A frame's output must not depend on where the host's blocks begin and end: a host that
// renders a project again with another buffer size gets the same file. On every path, every
// block length (single frames, odd ones, several chunks, empty ones) gives the bits that one long
// block gives, for the audio, the follower and the memories.
TEST(GloamerKernel, TheSameBitsWhateverTheBlockLengths) {
    dsp::Controls sharp = gloamer_testing::default_controls();
    sharp.attack = Gloamer::table[Gloamer::attack].min;
    sharp.sensitivity = 24.0f;
    sharp.resonance = 12.0f;
    constexpr std::size_t frames = 3000;
    constexpr std::size_t sizes[] = {1, 31, 64, 0, 100, 257, 7, 512, 65, 16, 17, 33};
    for (const std::size_t channels : {1u, 2u, 3u, 13u, 64u}) {
        const Channels input =
            swelling_noise(channels, frames, static_cast<std::uint32_t>(channels) + 3);
        for (const Isa isa : paths())
            for (const dsp::Controls& controls : {gloamer_testing::default_controls(), sharp}) {
                SCOPED_TRACE(std::string(dsp::kernel::name(isa)) + ", " + std::to_string(channels) +
                             " channels");
                Channels whole = input;
                dsp::State one;
                seed_state(one, 3);
                dsp::kernel::process(isa, one, views(whole, 0, frames), controls);

                Channels split = input;
                dsp::State many;
                seed_state(many, 3);
                for (std::size_t from = 0, block = 0; from < frames; ++block) {
                    const std::size_t n = std::min(sizes[block % std::size(sizes)], frames - from);
                    dsp::kernel::process(isa, many, views(split, from, n), controls);
                    from += n;
                }
                ASSERT_EQ(std::bit_cast<std::uint32_t>(many.env),
                          std::bit_cast<std::uint32_t>(one.env));
                for (std::size_t ch = 0; ch < channels; ++ch) {
                    ASSERT_EQ(std::bit_cast<std::uint32_t>(many.ic1[ch]),
                              std::bit_cast<std::uint32_t>(one.ic1[ch]))
                        << "ic1 of channel " << ch;
                    ASSERT_EQ(std::bit_cast<std::uint32_t>(many.ic2[ch]),
                              std::bit_cast<std::uint32_t>(one.ic2[ch]))
                        << "ic2 of channel " << ch;
                    for (std::size_t i = 0; i < frames; ++i)
                        ASSERT_EQ(std::bit_cast<std::uint32_t>(split[ch][i]),
                                  std::bit_cast<std::uint32_t>(whole[ch][i]))
                            << "channel " << ch << ", frame " << i;
                }
            }
    }
}

TEST(GloamerKernel, MixZeroLeavesEverySampleAsItWas) {
    dsp::Controls dry = gloamer_testing::default_controls();
    dry.mix = 0.0f;
    for (const Isa isa : paths()) {
        Channels audio = bursts(6, 700, 5);
        audio[1][3] = -0.0f;
        audio[2][40] = std::numeric_limits<float>::denorm_min();
        audio[4][90] = -std::numeric_limits<float>::infinity();
        const Channels input = audio;
        dsp::State state;
        state.reset(48000.0f);
        dsp::kernel::process(isa, state, views(audio, 0, 700), dry);
        for (std::size_t ch = 0; ch < audio.size(); ++ch)
            for (std::size_t i = 0; i < 700; ++i)
                ASSERT_EQ(std::bit_cast<std::uint32_t>(audio[ch][i]),
                          std::bit_cast<std::uint32_t>(input[ch][i]))
                    << dsp::kernel::name(isa) << ": channel " << ch << ", frame " << i;
    }
}

} // namespace
