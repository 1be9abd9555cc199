// Where a render stops fitting the 32-bit sizes of RIFF and AIFF chunks: 4 GiB less the 64 KiB
// kept for the header, counted in whole frames, without wrapping for counts near 2^64.
#include "../src/file_limits.hpp"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

using qelt_host::past_chunk_limit;

TEST(FileLimits, TheLastFrameThatFitsAndTheFirstThatDoesNot) {
    constexpr std::uint64_t room = 0xFFFFFFFFull - 65536; // bytes of samples that fit
    struct Case {
        std::uint64_t channels, bytes;
    };
    for (const Case c : {Case{1, 4}, Case{2, 3}, Case{6, 2}, Case{64, 8}}) {
        SCOPED_TRACE(testing::Message() << c.channels << " x " << c.bytes);
        const std::uint64_t last = room / (c.channels * c.bytes);
        EXPECT_FALSE(past_chunk_limit(last, c.channels, c.bytes));
        EXPECT_TRUE(past_chunk_limit(last + 1, c.channels, c.bytes));
        EXPECT_FALSE(past_chunk_limit(0, c.channels, c.bytes));
        EXPECT_TRUE(past_chunk_limit(UINT64_MAX, c.channels, c.bytes)); // no wrap into "small"
    }
    EXPECT_FALSE(past_chunk_limit(UINT64_MAX, 0, 4)); // no bytes per frame: nothing to hold
    EXPECT_EQ(qelt_host::sample_bytes(10, 2, 3), 60u);
}

} // namespace
