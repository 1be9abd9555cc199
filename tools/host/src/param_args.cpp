#include "param_args.hpp"

#include "status.hpp"

#include <cctype>
#include <cmath>
#include <sstream>

namespace qelt_host {
namespace {

// Lower case without blanks, underscores or dashes: "Min Freq", "min_freq", "MIN-FREQ" agree.
std::string folded(const std::string& text) {
    std::string result;
    for (const unsigned char c : text)
        if (c != ' ' && c != '_' && c != '-') result += static_cast<char>(std::tolower(c));
    return result;
}

std::string number(float value) {
    std::ostringstream out;
    out << value;
    return out.str();
}

std::string accepted_names(const std::vector<Parameter>& parameters) {
    std::string list;
    for (const Parameter& p : parameters) {
        if (p.is_meter()) continue;
        if (!list.empty()) list += ", ";
        list += parameter_key(p.name) + " (" + std::to_string(p.id) + ")";
    }
    return list;
}

std::string accepted_values(const Parameter& p) {
    if (!p.choices.empty()) {
        std::string list;
        for (const auto& choice : p.choices)
            list += (list.empty() ? "" : ", ") + choice;
        return "one of " + list;
    }
    const std::string unit = unit_label(p.unit);
    return "a number from " + number(p.min) + " to " + number(p.max) +
           (unit.empty() ? "" : " " + unit) + ", e.g. " + number(p.default_value) + unit;
}

} // namespace

std::string parameter_key(const std::string& name) {
    std::string key;
    for (const unsigned char c : name)
        key += c == ' ' ? '_' : static_cast<char>(std::tolower(c));
    return key;
}

Setting resolve_setting(const Unit& unit, const std::vector<Parameter>& parameters,
                        const std::string& assignment) {
    const auto equals = assignment.find('=');
    if (equals == std::string::npos || equals == 0)
        throw UsageError("--set " + assignment + ": write NAME=VALUE, e.g. mix=0.5");
    const std::string name = assignment.substr(0, equals);
    const std::string text = assignment.substr(equals + 1);

    const Parameter* found = nullptr;
    for (const Parameter& p : parameters)
        if (folded(p.name) == folded(name) || std::to_string(p.id) == name) {
            found = &p;
            break;
        }
    if (found == nullptr)
        throw UsageError("--set " + assignment + ": no parameter " + name +
                         "; parameters: " + accepted_names(parameters));
    if (found->is_meter())
        throw UsageError("--set " + assignment + ": " + found->name +
                         " is a read-only meter; parameters: " + accepted_names(parameters));

    const auto value = unit.value_of_text(found->id, text);
    if (!value || !std::isfinite(*value))
        throw UsageError("--set " + assignment + ": " + found->name + " cannot be \"" + text +
                         "\"; give " + accepted_values(*found));
    return Setting{*found, *value, text};
}

void apply_settings(const Unit& unit, const std::vector<std::string>& assignments) {
    if (assignments.empty()) return;
    const auto parameters = unit.parameters();
    std::vector<Setting> settings;
    for (const auto& assignment : assignments)
        settings.push_back(resolve_setting(unit, parameters, assignment));
    for (const Setting& s : settings)
        unit.set_parameter(s.parameter.id, s.value);
}

} // namespace qelt_host
