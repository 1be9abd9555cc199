#include "pcm.hpp"

#include <sndfile.h>

#include <cstdint>
#include <cstring>

namespace qelt_host {
namespace {

// 2^-31: every integer width is read as if it filled 32 bits, so one scale serves them all and
// each product is exact (16 and 24 bits) or rounded once (32 bits), as libsndfile does.
constexpr float kFromInt32 = 1.0f / 2147483648.0f;

// A float scaled to 32-bit full scale, rounded to nearest even and clipped, as libsndfile's
// clipping writer does before it keeps the top bits. The rounding adds and takes away 1.5 * 2^52
// in double: the same as lrintf in the default rounding mode, in a form that vectorises.
inline std::int32_t to_int32(float x) noexcept {
    const float scaled = x * 2147483648.0f;
    if (scaled >= 2147483647.0f) return INT32_MAX;
    if (scaled <= -2147483648.0f) return INT32_MIN;
    if (scaled != scaled) return 0;
    constexpr double kRound = 6755399441055744.0;
    return static_cast<std::int32_t>((static_cast<double>(scaled) + kRound) - kRound);
}

} // namespace

std::optional<PcmLayout> pcm_layout(int format, bool big_endian_file) {
    PcmLayout layout;
    switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_16:
        layout.kind = PcmLayout::kInt16;
        break;
    case SF_FORMAT_PCM_24:
        layout.kind = PcmLayout::kInt24;
        break;
    case SF_FORMAT_PCM_32:
        layout.kind = PcmLayout::kInt32;
        break;
    case SF_FORMAT_FLOAT:
        layout.kind = PcmLayout::kFloat32;
        break;
    default:
        return std::nullopt;
    }
    switch (format & SF_FORMAT_ENDMASK) {
    case SF_ENDIAN_LITTLE:
        layout.big_endian = false;
        break;
    case SF_ENDIAN_BIG:
        layout.big_endian = true;
        break;
    case SF_ENDIAN_FILE:
        layout.big_endian = big_endian_file;
        break;
    default:
        return std::nullopt; // the machine's own order: not worth a case
    }
    return layout;
}

void decode_pcm(const unsigned char* in, std::size_t samples, const PcmLayout& layout,
                float* out) noexcept {
    const bool big = layout.big_endian;
    switch (layout.kind) {
    case PcmLayout::kInt16:
        for (std::size_t i = 0; i < samples; ++i) {
            const std::uint32_t lo = in[2 * i + (big ? 1 : 0)], hi = in[2 * i + (big ? 0 : 1)];
            const auto v = static_cast<std::int32_t>((lo << 16) | (hi << 24));
            out[i] = static_cast<float>(v) * kFromInt32;
        }
        return;
    case PcmLayout::kInt24:
        for (std::size_t i = 0; i < samples; ++i) {
            const unsigned char* b = in + 3 * i;
            const std::uint32_t lo = b[big ? 2 : 0], mid = b[1], hi = b[big ? 0 : 2];
            const auto v = static_cast<std::int32_t>((lo << 8) | (mid << 16) | (hi << 24));
            out[i] = static_cast<float>(v) * kFromInt32;
        }
        return;
    case PcmLayout::kInt32:
    case PcmLayout::kFloat32:
        for (std::size_t i = 0; i < samples; ++i) {
            const unsigned char* b = in + 4 * i;
            const std::uint32_t bits =
                big ? (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) |
                          (std::uint32_t{b[2]} << 8) | b[3]
                    : (std::uint32_t{b[3]} << 24) | (std::uint32_t{b[2]} << 16) |
                          (std::uint32_t{b[1]} << 8) | b[0];
            if (layout.kind == PcmLayout::kFloat32) {
                std::memcpy(&out[i], &bits, sizeof bits);
            } else {
                out[i] = static_cast<float>(static_cast<std::int32_t>(bits)) * kFromInt32;
            }
        }
        return;
    }
}

void encode_pcm(const float* in, std::size_t samples, const PcmLayout& layout,
                unsigned char* out) noexcept {
    const bool big = layout.big_endian;
    switch (layout.kind) {
    case PcmLayout::kInt16:
        for (std::size_t i = 0; i < samples; ++i) {
            const auto v = static_cast<std::uint32_t>(to_int32(in[i])) >> 16;
            out[2 * i + (big ? 1 : 0)] = static_cast<unsigned char>(v & 0xFF);
            out[2 * i + (big ? 0 : 1)] = static_cast<unsigned char>(v >> 8);
        }
        return;
    case PcmLayout::kInt24:
        for (std::size_t i = 0; i < samples; ++i) {
            const auto v = static_cast<std::uint32_t>(to_int32(in[i])) >> 8;
            unsigned char* b = out + 3 * i;
            b[big ? 2 : 0] = static_cast<unsigned char>(v & 0xFF);
            b[1] = static_cast<unsigned char>((v >> 8) & 0xFF);
            b[big ? 0 : 2] = static_cast<unsigned char>(v >> 16);
        }
        return;
    case PcmLayout::kInt32:
    case PcmLayout::kFloat32:
        for (std::size_t i = 0; i < samples; ++i) {
            std::uint32_t bits = 0;
            if (layout.kind == PcmLayout::kFloat32)
                std::memcpy(&bits, &in[i], sizeof bits);
            else
                bits = static_cast<std::uint32_t>(to_int32(in[i]));
            unsigned char* b = out + 4 * i;
            for (int k = 0; k < 4; ++k)
                b[big ? 3 - k : k] = static_cast<unsigned char>((bits >> (8 * k)) & 0xFF);
        }
        return;
    }
}

} // namespace qelt_host
