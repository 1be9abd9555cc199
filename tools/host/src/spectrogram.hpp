// The demo's picture: a spectrogram of the wet signal with the follower's level and the filter's
// centre frequency drawn over it, so the sweep is seen at a glance.
#pragma once

#include "picture.hpp"

#include <vector>

namespace qelt_host {

// The control path over time, one point per rendered block.
struct Sweep {
    std::vector<double> seconds;   // time of each point
    std::vector<float> meter;      // the follower's level, 0..1
    std::vector<double> centre_hz; // empty when the component's parameters are not known
};

[[nodiscard]] Picture draw_spectrogram(const std::vector<float>& signal, double sample_rate,
                                       const Sweep& sweep);

} // namespace qelt_host
