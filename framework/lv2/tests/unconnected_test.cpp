// Ports a host leaves unconnected one at a time: any one audio port missing runs nothing and
// writes nothing; a missing meter still lets the block run.
#include "hosted.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

using lv2_test::Host;
using lv2_test::record;

TEST(Lv2Unconnected, AnyOneAudioPortMissingRunsNothing) {
    for (int missing = 0; missing < 4; ++missing) { // in 0, out 0, in 1, out 1
        SCOPED_TRACE(missing);
        Host host(1);
        std::vector<float> in_l(16, 1.0f), in_r(16, 1.0f), out_l(16, 5.0f), out_r(16, 5.0f);
        host.connect(0, missing == 0 ? nullptr : in_l.data(),
                     missing == 1 ? nullptr : out_l.data());
        host.connect(1, missing == 2 ? nullptr : in_r.data(),
                     missing == 3 ? nullptr : out_r.data());
        host.d->activate(host.handle);
        host.d->run(host.handle, 16);
        EXPECT_EQ(lv2_test::record.blocks, 0u);
        EXPECT_EQ(out_l[0], 5.0f);
        EXPECT_EQ(out_r[0], 5.0f);
    }
}

TEST(Lv2Unconnected, AMissingMeterStillRunsTheBlock) {
    Host host(1);
    host.d->connect_port(host.handle, 2, nullptr); // the meter
    std::vector<float> in(16, 1.0f), out_l(16, 5.0f), out_r(16, 5.0f);
    host.connect(0, in.data(), out_l.data());
    host.connect(1, in.data(), out_r.data());
    host.gain = 2.0f;
    host.d->activate(host.handle);
    host.d->run(host.handle, 16);
    EXPECT_EQ(record.blocks, 1u);
    EXPECT_EQ(out_l[0], 2.0f);
    EXPECT_EQ(out_r[15], 2.0f);
    EXPECT_EQ(host.level, -1.0f); // the meter's old buffer is no longer written
}

} // namespace
