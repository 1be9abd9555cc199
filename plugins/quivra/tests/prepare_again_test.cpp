// A second prepare starts the cycle over: whatever the clock went through before (a change of
// rate moves where it is anchored), the audio after it is a fresh instance's.
#include "gains.hpp"
#include "quivra/quivra.hpp"

#include <gtest/gtest.h>

#include <cstddef>

namespace {

using quivra_test::Gains;
using quivra_test::render_gains;

constexpr qelt_core::Config config{.max_frames = 4096, .sample_rate = 48000.0f, .channels = 1};

TEST(QuivraPrepareAgain, StartsTheCycleOverAfterTheRateMovedIt) {
    Quivra used;
    used.prepare(config);
    used.params().at(Quivra::depth).set(100.0f);
    used.params().at(Quivra::rate).set(2.0f);
    render_gains(used, 1, 7000, 512);
    used.params().at(Quivra::rate).set(5.0f); // re-anchors the cycle mid-run
    render_gains(used, 1, 3333, 512);
    used.prepare(config);

    Quivra fresh;
    fresh.prepare(config);
    fresh.params().at(Quivra::depth).set(100.0f);
    fresh.params().at(Quivra::rate).set(5.0f);

    const Gains heard = render_gains(used, 1, 9600, 512);
    const Gains expected = render_gains(fresh, 1, 9600, 512);
    for (std::size_t i = 0; i < expected[0].size(); ++i)
        ASSERT_EQ(heard[0][i], expected[0][i]) << "frame " << i;
}

} // namespace
