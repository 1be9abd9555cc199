// LV2 lets a host save state while the audio thread runs, which takes the controls and writes the
// meter. The ports carry every setting, so a save touches nothing the run does. The tsan preset
// runs this.
#include "hosted.hpp"
#include "qelt_testing/urid_map.hpp"

#include <lv2/state/state.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <thread>
#include <vector>

namespace {

TEST(Lv2Threads, SaveWhileRunning) {
    qelt_testing::UridMap urids;
    lv2_test::Host host(1, urids.features());
    ASSERT_NE(host.handle, nullptr);
    std::vector<float> left(256, 0.5f), right(256, 0.25f);
    host.connect(0, left.data(), left.data());
    host.connect(1, right.data(), right.data());
    host.d->activate(host.handle);

    std::atomic<bool> started{false}, done{false};
    // Only the audio thread touches the control values and the buffers.
    std::thread audio([&] {
        while (!started)
            std::this_thread::yield();
        for (int block = 0; block < 4000; ++block) {
            host.gain = static_cast<float>(block % 4);
            host.d->run(host.handle, 256);
        }
        done = true;
    });

    const auto* state =
        static_cast<const LV2_State_Interface*>(host.d->extension_data(LV2_STATE__interface));
    const auto store = [](LV2_State_Handle h, std::uint32_t, const void*, std::size_t,
                          std::uint32_t, std::uint32_t) -> LV2_State_Status {
        ++*static_cast<int*>(h);
        return LV2_STATE_SUCCESS;
    };
    int stored = 0;
    do {
        EXPECT_EQ(state->save(host.handle, store, &stored, 0, urids.features()), LV2_STATE_SUCCESS);
        started = true;
    } while (!done);
    EXPECT_EQ(stored, 0);
    audio.join();
}

} // namespace
