// How much audio a container can hold: the 32-bit sizes of RIFF and AIFF chunks. Decided from
// frame counts before any work, so that a long render is never written with wrapped sizes.
#pragma once

#include <cstdint>

namespace qelt_host {

// The largest size a 32-bit chunk field can state.
inline constexpr std::uint64_t kChunkSizeLimit = 0xFFFFFFFFull;
// Room kept for everything around the samples: the header, a channel mask, text tags, padding.
inline constexpr std::uint64_t kHeaderRoom = std::uint64_t{1} << 16;

// Bytes of sample data for `frames` frames.
[[nodiscard]] constexpr std::uint64_t sample_bytes(std::uint64_t frames, std::uint64_t channels,
                                                   std::uint64_t bytes_per_sample) noexcept {
    return frames * channels * bytes_per_sample;
}

// Whether a file of this length no longer fits sizes of 32 bits: a WAV must then be RF64, an
// AIFF cannot be written at all.
[[nodiscard]] constexpr bool past_chunk_limit(std::uint64_t frames, std::uint64_t channels,
                                              std::uint64_t bytes_per_sample) noexcept {
    // Divided rather than multiplied: a frame count near 2^64 must not wrap into "small".
    const std::uint64_t per_frame = channels * bytes_per_sample;
    return per_frame != 0 && frames > (kChunkSizeLimit - kHeaderRoom) / per_frame;
}

} // namespace qelt_host
