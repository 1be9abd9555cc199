// The sample rates an instance is made at: any positive rate a float holds, however small or
// large; none, a negative one, or one past the largest float is refused.
#include "hosted.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

TEST(Lv2SampleRates, AnyPositiveRateAFloatHoldsAndNoOther) {
    const double largest = static_cast<double>(std::numeric_limits<float>::max());
    const struct {
        double rate;
        bool made;
    } cases[] = {
        {0.5, true},
        {1.0, true},
        {48000.0, true},
        {largest, true},
        {0.0, false},
        {-48000.0, false},
        {std::nan(""), false},
        {largest * 2.0, false},
        {std::numeric_limits<double>::infinity(), false},
    };
    const LV2_Descriptor* d = lv2_test::descriptor(0);
    ASSERT_NE(d, nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        LV2_Handle handle = d->instantiate(d, c.rate, "/nowhere/", lv2_test::no_features);
        EXPECT_EQ(handle != nullptr, c.made);
        if (handle != nullptr) d->cleanup(handle);
    }
}

} // namespace
