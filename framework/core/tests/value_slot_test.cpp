// ValueSlot: the exact bit pattern in, the same out.
#include "qelt_core/realtime/value_slot.hpp"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstdint>
#include <limits>

namespace {

using qelt_core::ValueSlot;

// Values that a conversion through anything but the bits would change: negative zero, a NaN
// with a payload, a subnormal.
TEST(ValueSlot, KeepsTheExactBits) {
    constexpr std::array<std::uint32_t, 5> patterns{0x80000000u, 0x7FC01234u, 0xFFFFFFFFu,
                                                    0x00000001u, 0x3F800000u};
    ValueSlot slot;
    EXPECT_EQ(slot.load_bits(), 0u);
    for (const std::uint32_t bits : patterns) {
        slot.store_bits(bits);
        EXPECT_EQ(slot.load_bits(), bits);
        EXPECT_EQ(std::bit_cast<std::uint32_t>(slot.load()), bits);
    }
    slot.store(-0.0f);
    EXPECT_EQ(slot.load_bits(), 0x80000000u);
    const ValueSlot made(std::numeric_limits<float>::infinity());
    EXPECT_EQ(made.load(), std::numeric_limits<float>::infinity());
}

} // namespace
