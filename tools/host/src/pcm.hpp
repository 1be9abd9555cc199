// Plain PCM samples between file bytes and 32-bit float, for the encodings that are most of
// what people render: 16, 24 and 32-bit integers and 32-bit float, either byte order. Bit for
// bit what libsndfile makes of them (its clipping writer included), in loops that vectorise,
// and without its per-call buffering.
#pragma once

#include <cstddef>
#include <optional>

namespace qelt_host {

struct PcmLayout {
    enum Kind { kInt16, kInt24, kInt32, kFloat32 } kind = kInt16;
    bool big_endian = false;
    [[nodiscard]] std::size_t bytes() const noexcept {
        return kind == kInt16 ? 2 : kind == kInt24 ? 3 : 4;
    }
};

// The layout of libsndfile's `format` when its samples are stored as they are here; nothing
// for any other encoding. `big_endian_file` is the container's own order (AIFF, not AIFF-C's).
[[nodiscard]] std::optional<PcmLayout> pcm_layout(int format, bool big_endian_file);

// `samples` samples from `in` into `out`, as libsndfile's float reading gives them.
void decode_pcm(const unsigned char* in, std::size_t samples, const PcmLayout& layout,
                float* out) noexcept;

// `samples` samples from `in` into `out`; integers clip at full scale as libsndfile's clipping
// writer does (NaN becomes 0, not a full-scale click).
void encode_pcm(const float* in, std::size_t samples, const PcmLayout& layout,
                unsigned char* out) noexcept;

} // namespace qelt_host
