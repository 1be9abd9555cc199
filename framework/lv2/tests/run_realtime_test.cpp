// run allocates and frees nothing and waits for no lock on the adapter's own paths that the
// shipped effects may not take: position events splitting the run, the bypass ramping, a
// restored state adopted, per-channel ports taken. This binary links the replaced allocator
// and the lock counter and counts what the audio thread asks for while it runs.
#include "hosted.hpp"
#include "qelt_core/state.hpp"
#include "qelt_testing/allocations.hpp"
#include "qelt_testing/locks.hpp"
#include "time_events.hpp"

#include <lv2/atom/atom.h>
#include <lv2/state/state.h>

#include <gtest/gtest.h>

#include <vector>

namespace {

namespace allocations = qelt_testing::allocations;

TEST(Lv2RunRealtime, CounterSeesAnAllocationAtInstantiation) {
    allocations::Counted counted;
    const LV2_Descriptor* d = lv2_test::descriptor(0);
    LV2_Handle handle = d->instantiate(d, 48000.0, "", lv2_test::no_features);
    d->cleanup(handle);
    EXPECT_GT(counted.stop().allocations, 0u);
}

TEST(Lv2RunRealtime, NoneAndNoLockOnTheAdaptersPaths) {
    qelt_testing::UridMap urids;
    const qelt_lv2::Ports ports = qelt_lv2::Ports::of(qelt_testing::kProbeTable, 1, true);
    lv2_test::Instance instance(
        qelt_lv2::descriptor<lv2_test::Clocked, lv2_test::clocked_bundle>(0), ports,
        urids.features());
    float gain = 2.0f, mode = 0.0f, level = 0.0f, enabled = 1.0f;
    instance.connect(0, &gain);
    instance.connect(1, &mode);
    instance.connect(2, &level);
    instance.connect(ports.enabled(), &enabled);
    std::vector<float> audio(10000, 0.5f);
    instance.connect(0, audio.data(), audio.data());
    lv2_test::Sequence events(urids);
    instance.connect(ports.time(), events.data());

    qelt_testing::Probe probe;
    probe.params().at(0).set(3.0f);
    const std::vector<std::uint8_t> blob = qelt_core::save(probe.params());
    lv2_test::SavedState source{urids.map("urn:qelt:test:clocked:state"),
                                urids.map(LV2_ATOM__Chunk), &blob};
    const auto* state =
        static_cast<const LV2_State_Interface*>(instance.d->extension_data(LV2_STATE__interface));
    instance.run(64);

    for (int round = 0; round < 4; ++round) {
        // The host's side between runs: its events and a restored state.
        events.clear();
        events.add(0, {.frame = 1000 * round, .speed = 1.0f, .bpm = 120.0f, .beat = 2.0});
        events.add(100, {.bpm = 90.0f});
        events.add(5000, {.frame = 0, .beats_per_bar = 4.0f, .bar = 3});
        events.add_int(200, 7);
        ASSERT_EQ(state->restore(instance.handle, &lv2_test::SavedState::retrieve, &source, 0,
                                 urids.features()),
                  LV2_STATE_SUCCESS);
        enabled = round % 2 == 0 ? 0.0f : 1.0f;
        gain = 1.0f + static_cast<float>(round);

        allocations::Counted counted;
        qelt_testing::locks::start();
        instance.run(10000); // past the adapter's piece, split at the events, ramping
        instance.run(0);
        instance.run(333);
        const std::size_t locks = qelt_testing::locks::stop();
        EXPECT_EQ(counted.stop(), allocations::Counts{});
        EXPECT_EQ(locks, 0u);
    }
    EXPECT_GT(lv2_test::block_count, 8u);
}

} // namespace
