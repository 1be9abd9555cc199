// The benchmarks' input: a riff of plucked, decaying notes at varied levels, with rests, so
// that the follower rises, falls and flushes the way it does under a player.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace bench {

using Channels = std::vector<std::vector<float>>;

// `channels` planar signals of `frames` samples at `rate`. Every channel hears the same note
// onsets and levels (one instrument, several microphones) but has its own string noise and
// tuning spread. Deterministic for a given seed on every platform.
[[nodiscard]] Channels plucked_notes(std::size_t channels, std::size_t frames, float rate,
                                     std::uint32_t seed = 1);

} // namespace bench
