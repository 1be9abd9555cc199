// The kernel's peak stage, which the stage benchmarks time on its own: per frame, the largest
// magnitude over the channels, from any offset, whatever the scratch held before.
#include "gloamer/kernel.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

TEST(GloamerKernelPeaks, TheLargestMagnitudeOverTheChannelsPerFrame) {
    for (const std::size_t n : {1u, 7u, 8u, 16u, 17u, 100u}) {
        SCOPED_TRACE(n);
        std::vector<std::vector<float>> audio(3, std::vector<float>(n + 5));
        for (std::size_t c = 0; c < audio.size(); ++c)
            for (std::size_t i = 0; i < audio[c].size(); ++i)
                audio[c][i] = std::sin(static_cast<float>(i * (c + 2))) * (c == 1 ? -2.0f : 1.0f);
        const std::vector<qelt_core::Slice> slices(audio.begin(), audio.end());
        for (const std::size_t channels : {1u, 3u}) {
            std::vector<float> peak(n, 1e9f); // stale scratch
            dsp::kernel::peaks(slices, channels, 5, n, peak.data());
            for (std::size_t i = 0; i < n; ++i) {
                float want = 0.0f;
                for (std::size_t c = 0; c < channels; ++c)
                    want = std::max(want, std::fabs(audio[c][5 + i]));
                ASSERT_EQ(peak[i], want) << "frame " << i << " of " << channels << " channels";
            }
        }
    }
}

} // namespace
