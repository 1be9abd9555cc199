// Reads a fuzz input front to back as the small numbers and byte runs a target's encoding is
// made of. Past the end every read gives zeros, so any input is a complete program.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace fuzz {

class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    [[nodiscard]] bool empty() const noexcept { return at_ >= bytes_.size(); }

    std::uint8_t u8() { return take<std::uint8_t>(); }
    std::uint16_t u16() { return take<std::uint16_t>(); }
    std::uint32_t u32() { return take<std::uint32_t>(); }
    std::uint64_t u64() { return take<std::uint64_t>(); }
    float f32() { return take<float>(); }
    double f64() { return take<double>(); }

    // Up to `count` bytes; fewer when the input ends first.
    std::span<const std::uint8_t> bytes(std::size_t count) {
        const std::size_t n = std::min(count, bytes_.size() - std::min(at_, bytes_.size()));
        const auto run = bytes_.subspan(std::min(at_, bytes_.size()), n);
        at_ += n;
        return run;
    }

private:
    template <class T>
    T take() {
        unsigned char raw[sizeof(T)] = {};
        const auto run = bytes(sizeof(T));
        if (!run.empty()) std::memcpy(raw, run.data(), run.size());
        T value;
        std::memcpy(&value, raw, sizeof(T));
        return value;
    }

    std::span<const std::uint8_t> bytes_;
    std::size_t at_ = 0;
};

} // namespace fuzz
