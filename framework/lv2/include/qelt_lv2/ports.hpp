// Port numbering, shared by the binary and the Turtle that describes it. In index order: the
// parameters' controls in table order (an input, or an output for a meter; a per-channel
// parameter has one per channel of the variant, channel 0 first), the audio inputs, the audio
// outputs, the bypass switch, and the transport's atom input for a plug-in that takes the host's
// transport. Ports added later go at the end: some hosts store control values by port index.
#pragma once

#include "qelt_core/param.hpp"

#include <cstdint>
#include <span>

namespace qelt_lv2 {

// A plug-in asks for the host's transport (an atom input for time:Position events) with
// `static constexpr bool uses_transport = true;`.
template <class P>
inline constexpr bool wants_transport = requires {
    requires P::uses_transport;
};

// The control ports one parameter has in a variant of that many channels.
[[nodiscard]] constexpr std::uint32_t control_ports(const qelt_core::ParamInfo& param,
                                                    std::uint32_t channels) noexcept {
    return param.per_channel ? channels : 1;
}

struct Ports {
    std::uint32_t controls; // the parameters' control ports
    std::uint32_t channels; // audio inputs = audio outputs
    bool transport = false; // the plug-in takes the host's transport

    [[nodiscard]] static constexpr Ports of(std::span<const qelt_core::ParamInfo> params,
                                            std::uint32_t channels, bool transport) noexcept {
        std::uint32_t controls = 0;
        for (const qelt_core::ParamInfo& param : params)
            controls += control_ports(param, channels);
        return {.controls = controls, .channels = channels, .transport = transport};
    }

    [[nodiscard]] constexpr std::uint32_t input(std::uint32_t channel) const noexcept {
        return controls + channel;
    }
    [[nodiscard]] constexpr std::uint32_t output(std::uint32_t channel) const noexcept {
        return controls + channels + channel;
    }
    [[nodiscard]] constexpr std::uint32_t enabled() const noexcept {
        return controls + 2 * channels;
    }
    // Only when transport is true.
    [[nodiscard]] constexpr std::uint32_t time() const noexcept { return enabled() + 1; }
    [[nodiscard]] constexpr std::uint32_t count() const noexcept {
        return enabled() + 1 + (transport ? 1 : 0);
    }
};

} // namespace qelt_lv2
