// LV2 lets a host save state while the audio thread runs: the save reads the parameters the
// run writes (the controls, the meter) at the same time. The tsan preset runs this.
#include "qelt_lv2/descriptor.hpp"
#include "qelt_lv2/ports.hpp"
#include "test_plugin.hpp"

#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

struct UridMap {
    std::map<std::string, LV2_URID> ids;
    static LV2_URID map(LV2_URID_Map_Handle self, const char* uri) {
        auto& ids = static_cast<UridMap*>(self)->ids;
        return ids.try_emplace(uri, static_cast<LV2_URID>(ids.size() + 1)).first->second;
    }
    LV2_URID_Map data{this, &map};
    LV2_Feature feature{LV2_URID__map, &data};
    const LV2_Feature* features[2] = {&feature, nullptr};
};

TEST(Lv2Threads, SaveWhileRunning) {
    UridMap urids;
    const LV2_Descriptor* d = qelt_lv2::descriptor<lv2_test::Scale, lv2_test::bundle>(1);
    LV2_Handle handle = d->instantiate(d, 48000.0, "", urids.features);
    ASSERT_NE(handle, nullptr);
    const qelt_lv2::Ports ports{.params = 3, .channels = 2};
    float gain = 1.0f, mode = 0.0f, level = 0.0f;
    std::vector<float> left(256, 0.5f), right(256, 0.25f);
    d->connect_port(handle, 0, &gain);
    d->connect_port(handle, 1, &mode);
    d->connect_port(handle, 2, &level);
    d->connect_port(handle, ports.input(0), left.data());
    d->connect_port(handle, ports.output(0), left.data());
    d->connect_port(handle, ports.input(1), right.data());
    d->connect_port(handle, ports.output(1), right.data());
    d->activate(handle);

    std::atomic<bool> started{false}, done{false};
    // Only the audio thread touches the control values and the buffers.
    std::thread audio([&] {
        while (!started)
            std::this_thread::yield();
        for (int block = 0; block < 4000; ++block) {
            gain = static_cast<float>(block % 4);
            d->run(handle, 256);
        }
        done = true;
    });

    const auto* state =
        static_cast<const LV2_State_Interface*>(d->extension_data(LV2_STATE__interface));
    const auto store = [](LV2_State_Handle h, std::uint32_t, const void*, std::size_t size,
                          std::uint32_t, std::uint32_t) -> LV2_State_Status {
        *static_cast<std::size_t*>(h) = size;
        return LV2_STATE_SUCCESS;
    };
    do {
        std::size_t size = 0;
        EXPECT_EQ(state->save(handle, store, &size, 0, urids.features), LV2_STATE_SUCCESS);
        EXPECT_EQ(size, 12u + 3u * 8u);
        started = true;
    } while (!done);
    audio.join();
    d->deactivate(handle);
    d->cleanup(handle);
}

} // namespace
