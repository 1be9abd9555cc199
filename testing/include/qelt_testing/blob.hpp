// The state blob as tests write it: the golden bytes of the documented nine-row table at its
// defaults, and a builder that writes blobs field by field, little-endian.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <vector>

namespace qelt_testing {

// The documented nine-row table (the core's state tests hold a copy, the envelope filter ships
// it) at its defaults, in the blob's own layout: magic, version 1, nine records.
inline constexpr std::array<std::uint8_t, 84> kFreshBlob = {
    0x51, 0x45, 0x4C, 0x54, 0x01, 0x00, 0x00, 0x00, 0x09, 0x00, 0x00, 0x00, // header
    0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x40, 0x41,                         // sensitivity 12
    0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0xA0, 0x40,                         // attack 5
    0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x16, 0x43,                         // release 150
    0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x96, 0x43,                         // min_freq 300
    0x01, 0x00, 0x00, 0x00, 0x00, 0x40, 0x1C, 0x45,                         // max_freq 2500
    0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x40,                         // resonance 4
    0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,                         // direction 0
    0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x3F,                         // mix 1
    0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,                         // env 0
};

struct Blob {
    std::vector<std::uint8_t> bytes;

    static Blob header(std::string_view magic, std::uint32_t version, std::uint32_t records) {
        Blob blob;
        blob.bytes.assign(magic.begin(), magic.end());
        return blob.u32(version).u32(records);
    }
    Blob& u32(std::uint32_t word) {
        for (int shift = 0; shift < 32; shift += 8)
            bytes.push_back(static_cast<std::uint8_t>(word >> shift));
        return *this;
    }
    Blob& f32(float value) { return u32(std::bit_cast<std::uint32_t>(value)); }
    Blob& record(std::initializer_list<float> values) {
        u32(static_cast<std::uint32_t>(values.size()));
        for (const float value : values)
            f32(value);
        return *this;
    }
};

} // namespace qelt_testing
