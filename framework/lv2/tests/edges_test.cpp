// Edges of the LV2 adapter: an output lowest in memory overlapping an input read after it, and
// variants with no channels or more than the 64 the adapter holds.
#include "hosted.hpp"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace {

using lv2_test::Host;
using lv2_test::no_features;

TEST(Lv2Edges, AnOutputLowestInMemoryOverAnInputReadLater) {
    constexpr std::size_t f = 100;
    // Offsets into one pool, in floats. In the first layout the left output fills 0 to 99 and the
    // right input is 50 to 149, so writing the left channel first would destroy the right input's
    // first 50 frames. The second layout swaps the channels' roles, so no fixed channel order can
    // pass both by luck.
    const struct {
        const char* name;
        std::size_t in_l, in_r, out_l, out_r;
    } layouts[] = {
        {"left output below the right input, overlapping it", 2 * f, f / 2, 0, 3 * f},
        {"right output below the left input, overlapping it", f / 2, 2 * f, 3 * f, 0},
    };
    for (const auto& layout : layouts) {
        SCOPED_TRACE(layout.name);
        Host host(1);
        host.gain = 3.0f;
        std::vector<float> fresh(5 * f);
        // The values run from 1 to 500, each different, so a sample taken from a wrong place
        // shows. Three times each is exact in a float, which allows the exact comparison below.
        std::iota(fresh.begin(), fresh.end(), 1.0f);
        // The run overwrites part of an input in the pool, so the expected values come from fresh,
        // which stays untouched.
        std::vector<float> pool = fresh;
        host.connect(0, pool.data() + layout.in_l, pool.data() + layout.out_l);
        host.connect(1, pool.data() + layout.in_r, pool.data() + layout.out_r);
        host.d->activate(host.handle);
        host.d->run(host.handle, static_cast<std::uint32_t>(f));
        for (std::size_t n = 0; n < f; ++n) {
            ASSERT_EQ(pool[layout.out_l + n], 3.0f * fresh[layout.in_l + n]) << n;
            ASSERT_EQ(pool[layout.out_r + n], 3.0f * fresh[layout.in_r + n]) << n;
        }
    }
}

constexpr std::array<qelt_lv2::Variant, 3> kWide{{
    {.uri = "urn:qelt:test:none", .name = "None", .channels = 0},
    {.uri = "urn:qelt:test:most", .name = "Most", .channels = 64},
    {.uri = "urn:qelt:test:too-many", .name = "Too many", .channels = 65},
}};
constexpr qelt_lv2::Bundle kWideBundle{.variants = kWide, .state_key = "urn:qelt:test:state"};

TEST(Lv2Edges, AVariantWithNoChannelsOrMoreThanTheAdapterHoldsIsNotInstantiated) {
    // In the order of kWide, since one index reads both: 0 channels, 64, 65.
    const bool instantiates[] = {false, true, false};
    for (std::uint32_t i = 0; i < kWide.size(); ++i) {
        SCOPED_TRACE(kWide[i].uri);
        const LV2_Descriptor* d = qelt_lv2::descriptor<lv2_test::Probe, kWideBundle>(i);
        // The descriptor exists even for a variant that cannot be made; the refusal shows only as
        // a null handle from instantiate.
        ASSERT_NE(d, nullptr);
        LV2_Handle handle = d->instantiate(d, 48000.0, "/nowhere/", no_features);
        EXPECT_EQ(handle != nullptr, instantiates[i]);
        if (handle != nullptr) d->cleanup(handle);
    }
}

} // namespace
