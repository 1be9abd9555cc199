// The demo's picture: spectrograms of the dry and the wet signal, with the follower's level and
// the filter's centre frequency drawn over the wet one, so the sweep is seen at a glance.
#pragma once

#include "picture.hpp"

#include <string>
#include <vector>

namespace qelt_host {

// The control path over time, one point per rendered block.
struct Sweep {
    std::vector<double> seconds;   // time of each point
    std::vector<float> meter;      // the follower's level, 0..1
    std::vector<double> centre_hz; // empty when the component's parameters are not known
};

// Dry and wet side by side on one dB colour scale, the sweep over the wet one, the meter below
// it and the settings along the bottom.
[[nodiscard]] Picture draw_spectrogram(const std::vector<float>& dry, const std::vector<float>& wet,
                                       double sample_rate, const Sweep& sweep,
                                       const std::vector<std::string>& settings);

} // namespace qelt_host
