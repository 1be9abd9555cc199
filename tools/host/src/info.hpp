// The info command: what a component is and what it offers, gathered once and printed for a
// person or as JSON.
#pragma once

#include "component.hpp"
#include "unit.hpp"

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace qelt_host {

struct ParameterInfo {
    Parameter parameter;
    std::optional<std::string> default_text, current_text; // as the component writes them
};

struct ComponentInfo {
    const LoadedComponent& component;
    std::vector<AUChannelInfo> channel_infos;
    std::string accepted_counts; // channel counts whose format a fresh unit takes: "1 to 64"
    double latency_seconds = 0.0, tail_seconds = 0.0;
    double at_sample_rate = 0.0; // the rate latency and tail were asked at
    std::vector<ParameterInfo> parameters;
};

[[nodiscard]] ComponentInfo gather_info(const LoadedComponent& component);

void print_info(const ComponentInfo& info, std::ostream& out);
// The same as one JSON object.
void print_info_json(const ComponentInfo& info, std::ostream& out);

} // namespace qelt_host
