// Parameter settings typed on the command line: NAME=VALUE, read by the component itself.
#pragma once

#include "unit.hpp"

#include <string>
#include <vector>

namespace qelt_host {

struct Setting {
    Parameter parameter;
    float value = 0.0f;
    std::string text; // as typed
};

// The key people type for a parameter: its name in lower case, blanks as underscores.
[[nodiscard]] std::string parameter_key(const std::string& name);

// Finds the parameter by name, key or numeric id (case and separators ignored) and reads the
// value with the component's ParameterValueFromString. Throws UsageError listing what would
// be accepted.
[[nodiscard]] Setting resolve_setting(const Unit& unit, const std::vector<Parameter>& parameters,
                                      const std::string& assignment);

// Resolves every assignment first, then applies them all: a bad one changes nothing.
void apply_settings(const Unit& unit, const std::vector<std::string>& assignments);

} // namespace qelt_host
