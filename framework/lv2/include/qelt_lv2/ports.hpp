// Port numbering, shared by the binary and the Turtle that describes it: one control port per
// parameter at the parameter's index (input, or output for a meter), then the audio inputs, then
// the audio outputs.
#pragma once

#include <cstdint>

namespace qelt_lv2 {

struct Ports {
    std::uint32_t params;   // parameter count
    std::uint32_t channels; // audio inputs = audio outputs

    [[nodiscard]] constexpr std::uint32_t input(std::uint32_t channel) const noexcept {
        return params + channel;
    }
    [[nodiscard]] constexpr std::uint32_t output(std::uint32_t channel) const noexcept {
        return params + channels + channel;
    }
    [[nodiscard]] constexpr std::uint32_t count() const noexcept { return params + 2 * channels; }
};

} // namespace qelt_lv2
