#include "param_args.hpp"

#include "status.hpp"
#include "text_format.hpp"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <optional>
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
    if (!p.choices.empty()) return "one of " + joined(p.choices, ", ");
    const std::string unit = unit_label(p.unit);
    return "a number from " + number(p.min) + " to " + number(p.max) +
           (unit.empty() ? "" : " " + unit) + ", e.g. " + number(p.default_value) + unit;
}

// A number at the start of `text` (sign, digits, fraction, exponent) and what follows it, the
// blanks between them dropped. Nothing when the text does not start with a number.
struct Quantity {
    double number = 0.0;
    std::string suffix;
};

std::optional<Quantity> split_quantity(const std::string& text) {
    std::size_t i = 0;
    const auto digits = [&] {
        const std::size_t from = i;
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])) != 0)
            ++i;
        return i - from;
    };
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t count = digits();
    if (i < text.size() && text[i] == '.') {
        ++i;
        count += digits();
    }
    if (count == 0) return std::nullopt;
    // An exponent only when digits follow the e: "1e" is no number with an exponent.
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        std::size_t j = i + 1;
        if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
        if (j < text.size() && std::isdigit(static_cast<unsigned char>(text[j])) != 0) {
            i = j;
            digits();
        }
    }
    Quantity q;
    q.number = std::strtod(text.substr(0, i).c_str(), nullptr);
    std::size_t rest = i;
    while (rest < text.size() && std::isspace(static_cast<unsigned char>(text[rest])) != 0)
        ++rest;
    q.suffix = text.substr(rest);
    while (!q.suffix.empty() && std::isspace(static_cast<unsigned char>(q.suffix.back())) != 0)
        q.suffix.pop_back();
    return q;
}

// The units a parameter takes: what people type, and the factor to the parameter's own unit.
struct UnitWord {
    const char* word;
    double factor;
};

std::vector<UnitWord> units_of(const Parameter& p) {
    switch (p.unit) {
    case kAudioUnitParameterUnit_Hertz:
        return {{"Hz", 1.0}, {"kHz", 1e3}, {"k", 1e3}};
    case kAudioUnitParameterUnit_Milliseconds:
        return {{"ms", 1.0}, {"s", 1e3}};
    case kAudioUnitParameterUnit_Seconds:
        return {{"s", 1.0}, {"ms", 1e-3}};
    case kAudioUnitParameterUnit_Decibels:
        return {{"dB", 1.0}};
    case kAudioUnitParameterUnit_Percent:
        return {{"%", 1.0}};
    case kAudioUnitParameterUnit_Degrees:
        return {{"°", 1.0}, {"deg", 1.0}};
    case kAudioUnitParameterUnit_Generic:
        // A plain fraction (a mix, a depth) is also said in per cent.
        if (p.min >= 0.0f && p.max <= 1.0f) return {{"%", 0.01}};
        return {};
    default:
        return {};
    }
}

std::string unit_list(const std::vector<UnitWord>& units) {
    std::string list;
    for (std::size_t i = 0; i < units.size(); ++i)
        list += std::string(i == 0 ? "" : i + 1 == units.size() ? " or " : ", ") + units[i].word;
    return list;
}

// Units are matched without regard to case: "khz" and "MS" are read as meant.
std::optional<double> factor_of(const std::vector<UnitWord>& units, const std::string& suffix) {
    for (const UnitWord& u : units)
        if (lower(u.word) == lower(suffix)) return u.factor;
    return std::nullopt;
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
        throw ArgumentError("--set " + assignment + ": write NAME=VALUE, e.g. mix=0.5");
    const std::string name = assignment.substr(0, equals);
    const std::string text = assignment.substr(equals + 1);

    const Parameter* found = nullptr;
    for (const Parameter& p : parameters)
        if (folded(p.name) == folded(name) || std::to_string(p.id) == name) {
            found = &p;
            break;
        }
    if (found == nullptr)
        throw ArgumentError("--set " + assignment + ": no parameter " + name +
                            "; parameters: " + accepted_names(parameters));
    if (found->is_meter())
        throw ArgumentError("--set " + assignment + ": " + found->name +
                            " is a read-only meter; parameters: " + accepted_names(parameters));

    const auto refuse = [&](const std::string& why) {
        return ArgumentError("--set " + assignment + ": " + why);
    };
    std::optional<float> value;
    const auto quantity = split_quantity(text);
    if (quantity && !quantity->suffix.empty() && found->choices.empty()) {
        // A unit or an SI prefix: converted here, since the component's own reading drops the
        // letters and would take 2.5kHz for 2.5 Hz.
        const auto units = units_of(*found);
        const auto factor = factor_of(units, quantity->suffix);
        if (!factor)
            throw refuse(found->name + " does not take \"" + quantity->suffix + "\"; " +
                         (units.empty() ? "give a plain number"
                                        : "give a plain number or one in " + unit_list(units)));
        value = static_cast<float>(quantity->number * *factor);
    } else {
        // Plain numbers and choice names: the component reads them itself.
        value = unit.value_of_text(found->id, text);
    }
    if (!value || !std::isfinite(*value))
        throw refuse(found->name + " cannot be \"" + text + "\"; give " + accepted_values(*found));
    if (*value < found->min || *value > found->max)
        throw refuse(found->name + " must lie in " + number(found->min) + " .. " +
                     number(found->max) +
                     (unit_label(found->unit).empty() ? "" : " " + unit_label(found->unit)) +
                     (found->choices.empty() ? "" : " (" + accepted_values(*found) + ")"));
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
