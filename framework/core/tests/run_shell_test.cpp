// The run shell around an effect: prepare and whether it took, one block with flush-to-zero on
// and every exception caught, and the answers refreshed after a block.
#include "qelt_core/flush_to_zero.hpp"
#include "qelt_core/run_shell.hpp"
#include "qelt_testing/test_plugins.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using qelt_core::FlushToZero;
using qelt_core::RunShell;
using qelt_testing::Probe;

class Shell : public ::testing::Test {
protected:
    qelt_core::PluginInner<Probe> inner;
    Probe& probe = inner.plugin();
    RunShell shell{inner};
};

TEST_F(Shell, TakesTheEffectsFirstAnswersAndItsMeters) {
    EXPECT_FALSE(shell.prepared());
    EXPECT_EQ(shell.latency(), 0u);
    EXPECT_EQ(shell.tail(), 12000u);
    ASSERT_EQ(shell.meters().size(), 1u);
    EXPECT_EQ(shell.meters()[0], 2u); // "level", the probe's one meter
}

TEST_F(Shell, PrepareRemembersWhetherItTook) {
    probe.controls.latency = 5;
    probe.controls.tail = 7;
    probe.controls.throw_in_prepare = true;
    EXPECT_FALSE(shell.prepare({.max_frames = 64, .sample_rate = 48000.0f, .channels = 2}));
    EXPECT_FALSE(shell.prepared());
    EXPECT_EQ(shell.latency(), 0u); // a prepare that failed is not asked about
    EXPECT_EQ(shell.tail(), 12000u);

    probe.controls.throw_in_prepare = false;
    EXPECT_TRUE(shell.prepare({.max_frames = 64, .sample_rate = 48000.0f, .channels = 2}));
    EXPECT_TRUE(shell.prepared());
    EXPECT_EQ(probe.record.prepares, 1);
    EXPECT_EQ(probe.record.config.max_frames, 64u);
    EXPECT_EQ(shell.latency(), 5u);
    EXPECT_EQ(shell.tail(), 7u);

    // A later fault takes it back: the effect may be half prepared.
    probe.controls.throw_in_prepare = true;
    EXPECT_FALSE(shell.prepare({.max_frames = 64, .sample_rate = 48000.0f, .channels = 2}));
    EXPECT_FALSE(shell.prepared());
}

TEST_F(Shell, BlockRunsFlushedAndAnyExceptionBecomesTheFaultsAnswer) {
    const auto before = FlushToZero::read();
    bool flushed = false;
    EXPECT_EQ(shell.run(
                  [&] {
                      volatile float tiny = 1e-30f;
                      flushed = tiny * 1e-10f == 0.0f;
                      return 1;
                  },
                  []() noexcept { return -1; }),
              1);
    EXPECT_TRUE(flushed);
    EXPECT_EQ(FlushToZero::read(), before);

    int faults = 0;
    const auto on_fault = [&faults]() noexcept {
        // Still inside the block's flush-to-zero.
        volatile float tiny = 1e-30f;
        EXPECT_EQ(tiny * 1e-10f, 0.0f);
        ++faults;
        return -50;
    };
    EXPECT_EQ(shell.run([]() -> int { throw std::runtime_error("effect"); }, on_fault), -50);
    EXPECT_EQ(shell.run([]() -> int { throw 7; }, on_fault), -50); // not a std::exception
    EXPECT_EQ(faults, 2);
    EXPECT_EQ(FlushToZero::read(), before);
}

TEST_F(Shell, RefreshTakesTheEffectsLatestAnswers) {
    probe.controls.latency = 3;
    probe.controls.tail = 4;
    EXPECT_EQ(shell.latency(), 0u); // not until asked
    shell.refresh();
    EXPECT_EQ(shell.latency(), 3u);
    EXPECT_EQ(shell.tail(), 4u);
}

} // namespace
