#include "pcm.hpp"

#include <sndfile.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

namespace qelt_host {
namespace {

// 2^-31: every integer width is read as if it filled 32 bits, so one scale serves them all and
// each product is exact (16 and 24 bits) or rounded once (32 bits), as libsndfile does.
constexpr float kFromInt32 = 1.0f / 2147483648.0f;

// A float scaled to 32-bit full scale, rounded to nearest even and clipped, as libsndfile's
// clipping writer does before it keeps the top bits (it holds NaN at the bottom; here it is 0).
// In double, where every step is exact and branch-free, so that the loops vectorise; adding and
// taking away 1.5 * 2^52 rounds as lrintf does in the default rounding mode.
inline std::int32_t to_int32(float x) noexcept {
    double d = static_cast<double>(x) * 2147483648.0;
    d = d == d ? d : 0.0;
    d = d > 2147483647.0 ? 2147483647.0 : d;
    d = d < -2147483648.0 ? -2147483648.0 : d;
    constexpr double kRound = 6755399441055744.0;
    return static_cast<std::int32_t>((d + kRound) - kRound);
}

// The same for the widths that keep at most the top 24 bits, in float so that four go in one
// vector: the top is held at the largest float below 2^31 (whose top 24 bits are INT32_MAX's),
// and adding and taking away 2^23 with the sample's sign rounds to nearest even where floats
// still have fractions, below 2^23.
inline std::int32_t to_int32_top24(float x) noexcept {
    float s = x * 2147483648.0f;
    s = s == s ? s : 0.0f;
    s = s < -2147483648.0f ? -2147483648.0f : s;
    s = s > 2147483520.0f ? 2147483520.0f : s;
    const float shift = s < 0.0f ? -8388608.0f : 8388608.0f;
    const float rounded = (s + shift) - shift;
    const float magnitude = s < 0.0f ? -s : s;
    return static_cast<std::int32_t>(magnitude < 8388608.0f ? rounded : s);
}

std::uint32_t load32(const unsigned char* b) noexcept {
    std::uint32_t w = 0;
    std::memcpy(&w, b, sizeof w);
    return w;
}

void store32(unsigned char* b, std::uint32_t w) noexcept {
    std::memcpy(b, &w, sizeof w);
}

// Little-endian 24-bit samples four at a time, as three words: what most files hold, and on a
// little-endian machine no byte is handled alone.
void decode_int24_le(const unsigned char* in, std::size_t samples, float* out) noexcept {
    std::size_t i = 0;
    for (; i + 4 <= samples; i += 4) {
        const std::uint32_t w0 = load32(in + 3 * i), w1 = load32(in + 3 * i + 4),
                            w2 = load32(in + 3 * i + 8);
        out[i] = static_cast<float>(static_cast<std::int32_t>(w0 << 8)) * kFromInt32;
        out[i + 1] =
            static_cast<float>(static_cast<std::int32_t>(((w0 >> 16) & 0xFF00u) | (w1 << 16))) *
            kFromInt32;
        out[i + 2] =
            static_cast<float>(static_cast<std::int32_t>(((w1 >> 8) & 0xFFFF00u) | (w2 << 24))) *
            kFromInt32;
        out[i + 3] = static_cast<float>(static_cast<std::int32_t>(w2 & 0xFFFFFF00u)) * kFromInt32;
    }
    for (; i < samples; ++i) {
        const unsigned char* b = in + 3 * i;
        const auto v = static_cast<std::int32_t>(
            (std::uint32_t{b[0]} << 8) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 24));
        out[i] = static_cast<float>(v) * kFromInt32;
    }
}

constexpr std::size_t kPiece = 1024; // samples made integers at a time, then packed

// Integers in one loop that vectorises, then their top bytes.
void to_words(const float* in, std::size_t n, std::uint32_t* word) noexcept {
    for (std::size_t i = 0; i < n; ++i)
        word[i] = static_cast<std::uint32_t>(to_int32_top24(in[i]));
}

void encode_int24_le(const float* in, std::size_t samples, unsigned char* out) noexcept {
    std::uint32_t word[kPiece];
    for (std::size_t start = 0; start < samples; start += kPiece) {
        const std::size_t n = std::min(kPiece, samples - start);
        to_words(in + start, n, word);
        unsigned char* b = out + 3 * start;
        std::size_t i = 0;
        for (; i + 4 <= n; i += 4) {
            const std::uint32_t t0 = word[i] >> 8, t1 = word[i + 1] >> 8, t2 = word[i + 2] >> 8,
                                t3 = word[i + 3] >> 8;
            store32(b + 3 * i, t0 | (t1 << 24));
            store32(b + 3 * i + 4, (t1 >> 8) | (t2 << 16));
            store32(b + 3 * i + 8, (t2 >> 16) | (t3 << 8));
        }
        for (; i < n; ++i) {
            const std::uint32_t v = word[i] >> 8;
            b[3 * i] = static_cast<unsigned char>(v & 0xFF);
            b[3 * i + 1] = static_cast<unsigned char>((v >> 8) & 0xFF);
            b[3 * i + 2] = static_cast<unsigned char>(v >> 16);
        }
    }
}

void encode_int16(const float* in, std::size_t samples, bool big, unsigned char* out) noexcept {
    std::uint32_t word[kPiece];
    for (std::size_t start = 0; start < samples; start += kPiece) {
        const std::size_t n = std::min(kPiece, samples - start);
        to_words(in + start, n, word);
        unsigned char* b = out + 2 * start;
        for (std::size_t i = 0; i < n; ++i) {
            b[2 * i + (big ? 1 : 0)] = static_cast<unsigned char>((word[i] >> 16) & 0xFF);
            b[2 * i + (big ? 0 : 1)] = static_cast<unsigned char>(word[i] >> 24);
        }
    }
}

constexpr bool kLittleMachine = std::endian::native == std::endian::little;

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
        if (kLittleMachine && !big) {
            decode_int24_le(in, samples, out);
            return;
        }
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
        encode_int16(in, samples, big, out);
        return;
    case PcmLayout::kInt24:
        if (kLittleMachine && !big) {
            encode_int24_le(in, samples, out);
            return;
        }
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
