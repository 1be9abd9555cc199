// The reference the tool's output is checked against: the build's component loaded into the
// test process and driven directly through the published calls.
#pragma once

#include "run_host.hpp"

#include <string>
#include <utility>
#include <vector>

namespace host_test {

struct ApiSettings {
    std::vector<std::pair<std::string, float>> values; // parameter name, value
    bool bypass = false;
    unsigned block = 512;
};

// Renders `input` at `rate` through a fresh instance, block by block from an input callback.
[[nodiscard]] Planar render_through_api(const Planar& input, double rate,
                                        const ApiSettings& settings);

} // namespace host_test
