// Control ports as the parameters: taken only when they change, one per channel for a
// per-channel parameter.
#include "hosted.hpp"
#include "qelt_core/state.hpp"
#include "qelt_testing/urid_map.hpp"

#include <lv2/atom/atom.h>
#include <lv2/state/state.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace {

using lv2_test::Host;
using lv2_test::record;

// Sets the probe's gain behind the ports' back, as a restored old session does.
void restore_gain(const Host& host, qelt_testing::UridMap& urids, float gain) {
    qelt_testing::Probe probe;
    probe.params().at(0).set(gain);
    const std::vector<std::uint8_t> blob = qelt_core::save(probe.params());
    lv2_test::SavedState source{urids.map("urn:qelt:test:state"), urids.map(LV2_ATOM__Chunk),
                                &blob};
    const auto* state =
        static_cast<const LV2_State_Interface*>(host.d->extension_data(LV2_STATE__interface));
    ASSERT_EQ(
        state->restore(host.handle, &lv2_test::SavedState::retrieve, &source, 0, urids.features()),
        LV2_STATE_SUCCESS);
}

// A port whose value is the one last taken is not taken again: what the parameter got in
// between stands. NaN, which equals nothing, counts as unchanged too.
TEST(Lv2Controls, TakenOnlyWhenTheyChange) {
    qelt_testing::UridMap urids;
    Host host(0, urids.features());
    std::vector<float> in(8, 1.0f), out(8);
    host.connect(0, in.data(), out.data());
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        const char* step;
        float port;
        float restored; // NaN: no restore before the run
        float seen;
    } steps[] = {
        {"a new value is taken", 2.0f, nan, 2.0f},
        {"the same value again leaves a restored one", 2.0f, 5.0f, 5.0f},
        {"a new value again", 3.0f, nan, 3.0f},
        {"NaN is taken, as the default", nan, nan, 1.0f},
        {"NaN again leaves a restored value", nan, 7.0f, 7.0f},
        {"out of range is taken, clamped", 5000.0f, nan, 1000.0f},
        {"the same out of range value leaves a restored one", 5000.0f, 4.0f, 4.0f},
        {"back to a value taken before", 2.0f, nan, 2.0f},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.step);
        host.gain = step.port;
        if (!std::isnan(step.restored)) restore_gain(host, urids, step.restored);
        host.run(8);
        EXPECT_EQ(record.gain_seen, step.seen);
    }
}

// At first the last value taken is the parameter's own: a port at the default needs nothing,
// and a port elsewhere is taken in the first run, also before activate.
TEST(Lv2Controls, TheFirstRunTakesWhatDiffersFromTheParameter) {
    Host host(0);
    host.gain = 4.0f;
    host.mode = 1.0f;
    std::vector<float> in(8, 1.0f), out(8);
    host.connect(0, in.data(), out.data());
    host.run(8);
    EXPECT_EQ(record.gain_seen, 4.0f);
    EXPECT_EQ(record.mode_seen, 1.0f);
    EXPECT_EQ(out[0], 4.0f);
}

// The per-channel test plug-in offsets each channel by its own trim; the trim has a port per
// channel, after the global controls a and b.
const LV2_Descriptor* trim_descriptor(std::uint32_t variant) {
    return qelt_lv2::descriptor<qelt_testing::PerChannel, lv2_test::trim_bundle>(variant);
}

TEST(Lv2Controls, APerChannelParameterHasAPortPerChannel) {
    for (std::uint32_t v = 0; v < lv2_test::trim_variants.size(); ++v) {
        const std::uint32_t channels = lv2_test::trim_variants[v].channels;
        SCOPED_TRACE(channels);
        const qelt_lv2::Ports ports =
            qelt_lv2::Ports::of(qelt_testing::kPerChannelTable, channels, false);
        ASSERT_EQ(ports.controls, 2 + channels);
        lv2_test::Instance instance(trim_descriptor(v), ports);
        ASSERT_NE(instance.handle, nullptr);
        float a = 0.0f, b = 0.0f;
        std::vector<float> trim(channels);
        std::vector<std::vector<float>> in(channels, std::vector<float>(16, 0.0f));
        std::vector<std::vector<float>> out(channels, std::vector<float>(16, 9.0f));
        instance.connect(0, &a);
        instance.connect(1, &b);
        for (std::uint32_t c = 0; c < channels; ++c) {
            trim[c] = 0.25f * static_cast<float>(c + 1) - 0.5f;
            instance.connect(2 + c, &trim[c]);
            instance.connect(c, in[c].data(), out[c].data());
        }
        instance.run(16);
        for (std::uint32_t c = 0; c < channels; ++c)
            EXPECT_EQ(out[c][15], trim[c]) << "channel " << c;

        // One channel's port moves that channel's slot only; a value past the range is the
        // core's clamped one.
        trim[0] = 5.0f;
        instance.run(16);
        EXPECT_EQ(out[0][0], 1.0f);
        for (std::uint32_t c = 1; c < channels; ++c)
            EXPECT_EQ(out[c][0], 0.25f * static_cast<float>(c + 1) - 0.5f) << "channel " << c;
    }
}

} // namespace
