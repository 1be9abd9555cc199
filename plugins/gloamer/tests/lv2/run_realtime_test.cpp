// run() allocates and frees nothing and waits for no lock. This binary links the replaced
// allocator and the lock counter, which the loaded bundle binary binds to as well, and counts
// what the audio thread asks for while it runs.
#include "gloamer/identity.hpp"
#include "qelt_testing/allocations.hpp"
#include "qelt_testing/lilv_host.hpp"
#include "qelt_testing/locks.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace {

namespace allocations = qelt_testing::allocations;

// Without this the test below would prove nothing: the counter must see the bundle's own
// allocations.
TEST(RunRealtime, CounterSeesAnAllocationAtInstantiation) {
    lilv_host::World world{GLOAMER_LV2_BUNDLE};
    qelt_testing::UridMap urids;
    const LilvPlugin* plugin = world.plugin(gloamer_identity::identity.lv2_variants[1].uri.data());
    ASSERT_NE(plugin, nullptr);
    // Keeps the binary loaded while a second instance is made by hand.
    lilv_host::Instance loaded(world, plugin, 48000.0, urids);
    const LV2_Descriptor* descriptor = lilv_instance_get_descriptor(loaded.get());
    allocations::Counted counted;
    LV2_Handle handle = descriptor->instantiate(descriptor, 48000.0, "", urids.features());
    descriptor->cleanup(handle);
    const allocations::Counts counts = counted.stop();
    EXPECT_GT(counts.allocations, 0u);
    EXPECT_EQ(counts.frees, counts.allocations);
}

TEST(RunRealtime, NoneAndNoLockWhileRunning) {
    lilv_host::World world{GLOAMER_LV2_BUNDLE};
    qelt_testing::UridMap urids;
    for (const auto& variant : gloamer_identity::identity.lv2_variants) {
        SCOPED_TRACE(variant.uri);
        lilv_host::Instance instance(world, world.plugin(variant.uri.data()), 48000.0, urids);
        const std::size_t longest = 20000; // several of the adapter's pieces
        std::vector<std::vector<float>> in(variant.channels, std::vector<float>(longest, 0.5f));
        std::vector<std::vector<float>> out(variant.channels, std::vector<float>(longest));
        const auto symbol = [&](const char* stem, std::uint32_t c) {
            return variant.channels == 1 ? std::string(stem)
                                         : std::string(stem) + (c == 0 ? "_l" : "_r");
        };
        for (std::uint32_t c = 0; c < variant.channels; ++c) {
            instance.connect(symbol("in", c).c_str(), in[c].data());
            instance.connect(symbol("out", c).c_str(), out[c].data());
        }
        instance.activate();
        // Everything the host side needs is looked up before counting starts.
        float& mix = instance.control("mix");
        float& release = instance.control("release");
        float& enabled = instance.control("enabled");
        std::vector<std::uint32_t> outputs;
        for (std::uint32_t c = 0; c < variant.channels; ++c)
            outputs.push_back(instance.index(symbol("out", c).c_str()));

        allocations::Counted counted;
        qelt_testing::locks::start();
        for (const std::uint32_t frames : {0u, 1u, 64u, 512u, 4096u, 20000u}) {
            mix = std::numeric_limits<float>::quiet_NaN();
            release = 1e9f;
            instance.run(frames);
            mix = 0.5f;
            instance.run(frames);
        }
        // In place, and with one channel's output on the other's input (the adapter's own
        // room), still nothing.
        for (std::uint32_t c = 0; c < variant.channels; ++c)
            lilv_instance_connect_port(instance.get(), outputs[c],
                                       in[(c + 1) % variant.channels].data());
        instance.run(20000);
        // The bypass ramping out and in, and fully bypassed: the adapter's copy of the input.
        for (const float on : {0.0f, 0.0f, 1.0f, 0.0f}) {
            enabled = on;
            instance.run(300);
        }
        const std::size_t locks = qelt_testing::locks::stop();
        const allocations::Counts counts = counted.stop();
        EXPECT_EQ(counts, allocations::Counts{});
        EXPECT_EQ(locks, 0u);
    }
}

} // namespace
