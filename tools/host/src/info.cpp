/*
 * Gathers what a component is and offers into one ComponentInfo, then prints it as an aligned text
 * report or as a single JSON object. gather_info does the querying through two units: one that
 * only probes stream formats, and one set up for stereo at 48 kHz that answers for latency, tail
 * and parameters. Both printers work from the gathered struct alone, so they show the same facts
 * and differ only in form. ComponentInfo holds a reference to the LoadedComponent, which must
 * therefore outlive it.
 */
#include "info.hpp"

#include "json.hpp"
#include "param_args.hpp"
#include "text_format.hpp"
#include "unit.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace qelt_host {
namespace {

// The rate and size info reports latency and tail at.
constexpr double kInfoRate = 48000.0;

// Both printers show this word beside the four-character type code; a type without a case of its
// own still gets a usable word instead of an error.
std::string type_word(UInt32 type) {
    switch (type) {
    case kAudioUnitType_Effect:
        return "effect";
    case kAudioUnitType_MusicEffect:
        return "music effect";
    case kAudioUnitType_MusicDevice:
        return "instrument";
    case kAudioUnitType_Generator:
        return "generator";
    case kAudioUnitType_Mixer:
        return "mixer";
    default:
        return "component";
    }
}

// Negative counts are codes, not numbers: -1 reads as "any" and anything lower as an upper bound.
// {-8, 2} gives "up to 8 in, 2 out" and {1, 2} gives "1 in, 2 out".
std::string channel_entry(const AUChannelInfo& info) {
    const auto side = [](SInt16 n) {
        return n == -1  ? std::string("any")
               : n < -1 ? "up to " + std::to_string(-n)
                        : std::to_string(n);
    };
    // Tested before side(), which would turn the pair into "any in, any out" and lose the rule
    // that both counts must match.
    if (info.inChannels == -1 && info.outChannels == -1) return "any in, as many out";
    return side(info.inChannels) + " in, " + side(info.outChannels) + " out";
}

// The channel counts whose stream format a fresh unit accepts, as "1 to 64" or a list.
std::string accepted_counts(const LoadedComponent& component) {
    // A unit of its own, so the formats tried here leave no trace on the unit gather_info
    // measures. A refused format is an ordinary answer and just leaves that count out.
    const Unit probe(component.component);
    std::vector<UInt32> counts;
    for (UInt32 n = 1; n <= 64; ++n)
        if (probe.set_property(kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 0,
                               float_format(kInfoRate, n)) == noErr)
            counts.push_back(n);
    if (counts.empty()) return "none";
    // The counts were collected in rising order without repeats, so last - first + 1 equals the
    // size exactly when there is no gap. 1 to 64 gives 64 - 1 + 1 = 64, a range; {1, 2, 4} gives 4
    // against a size of 3 and is listed. The empty case has to return first, as front() and back()
    // need an element.
    if (counts.back() - counts.front() + 1 == counts.size())
        return std::to_string(counts.front()) + " to " + std::to_string(counts.back());
    std::vector<std::string> list;
    for (const UInt32 n : counts)
        list.push_back(std::to_string(n));
    return joined(list, ", ");
}

// Empty for a plain parameter, which leaves the last table cell blank.
std::string flags_text(const Parameter& p) {
    std::vector<std::string> words;
    if (p.is_meter()) words.emplace_back("read-only meter");
    if (p.is_log()) words.emplace_back("logarithmic");
    if (!p.choices.empty()) words.push_back("choices " + listed(p.choices));
    return joined(words, ", ");
}

} // namespace

ComponentInfo gather_info(const LoadedComponent& component) {
    // Filled by position, so these values must follow the order of ComponentInfo's fields.
    ComponentInfo info{component, {}, accepted_counts(component), 0.0, 0.0, kInfoRate, {}};
    const Unit unit(component.component);
    info.channel_infos = unit.channel_infos();
    // Latency and tail are asked after this call, so that they belong to the rate stored in
    // at_sample_rate.
    unit.configure(kInfoRate, 2, 512);
    info.latency_seconds = unit.global<Float64>(kAudioUnitProperty_Latency);
    info.tail_seconds = unit.global<Float64>(kAudioUnitProperty_TailTime);
    // Each parameter is asked for two texts: one for its default value, and one, with nullptr in
    // place of a value, for its current one. A text the unit does not give stays an empty
    // optional, and each printer picks its own substitute.
    for (const Parameter& p : unit.parameters())
        info.parameters.push_back(
            {p, unit.text_of_value(p.id, &p.default_value), unit.text_of_value(p.id, nullptr)});
    return info;
}

// Inner objects and arrays are written to strings first and joined with add_raw, since add would
// quote them as text.
void print_info_json(const ComponentInfo& info, std::ostream& out) {
    const ComponentEntry& entry = info.component.entry;
    std::vector<std::string> channels;
    for (const AUChannelInfo& c : info.channel_infos)
        channels.push_back(JsonObject().add("in", c.inChannels).add("out", c.outChannels).str());
    std::vector<std::string> parameters;
    for (const ParameterInfo& facts : info.parameters) {
        const Parameter& p = facts.parameter;
        std::vector<std::string> choices;
        for (const auto& c : p.choices)
            choices.push_back(json_string(c));
        JsonObject o;
        o.add("id", static_cast<long long>(p.id)).add("name", p.name);
        // A meter cannot be set, so its key is null; the member itself is still there, and every
        // parameter object has the same shape.
        if (p.is_meter())
            o.add_null("key");
        else
            o.add("key", parameter_key(p.name));
        o.add("unit", unit_label(p.unit))
            .add("min", static_cast<double>(p.min))
            .add("max", static_cast<double>(p.max))
            .add("default", static_cast<double>(p.default_value))
            .add("default_text", facts.default_text.value_or(""))
            .add("current_text", facts.current_text.value_or(""))
            .add("meter", p.is_meter())
            .add("logarithmic", p.is_log())
            .add_raw("choices", json_array(choices));
        parameters.push_back(o.str());
    }
    out << JsonObject()
               .add("name", entry.name)
               .add("file", info.component.path.string())
               .add("type", four_char_code(entry.desc.componentType))
               .add("subtype", four_char_code(entry.desc.componentSubType))
               .add("manufacturer", four_char_code(entry.desc.componentManufacturer))
               .add("kind", type_word(entry.desc.componentType))
               .add("version", version_text(entry.version))
               .add_raw("channel_configurations", json_array(channels))
               .add("formats_accepted", info.accepted_counts)
               .add("latency_seconds", info.latency_seconds)
               .add("tail_seconds", info.tail_seconds)
               .add("at_sample_rate", info.at_sample_rate)
               .add_raw("parameters", json_array(parameters))
               .str()
        << "\n";
}

void print_info(const ComponentInfo& info, std::ostream& out) {
    const ComponentEntry& entry = info.component.entry;
    const AudioComponentDescription& desc = entry.desc;
    out << entry.name << "\n"
        << "  file          " << info.component.path.string() << "\n"
        << "  identity      " << four_char_code(desc.componentType) << " "
        << four_char_code(desc.componentSubType) << " "
        << four_char_code(desc.componentManufacturer) << " (" << type_word(desc.componentType)
        << ")\n"
        << "  version       " << version_text(entry.version) << "\n";

    std::vector<std::string> channels;
    for (const AUChannelInfo& c : info.channel_infos)
        channels.push_back(channel_entry(c));
    // Two separate findings on one line: what the component declares, and what the probe saw it
    // accept. The first may be missing while the second is known.
    out << "  channels      " << (channels.empty() ? "not stated" : joined(channels, "; "))
        << " (formats accepted: " << info.accepted_counts << " channels)\n";

    out << "  latency       " << fixed(info.latency_seconds * 1000.0, 2) << " ms\n"
        << "  tail          " << fixed(info.tail_seconds * 1000.0, 2) << " ms (at "
        << fixed(info.at_sample_rate / 1000.0, 0) << " kHz)\n";
    out << "  parameters    " << info.parameters.size() << "\n\n";

    struct Row {
        std::string id, key, name, unit, range, def, current, flags;
    };
    // The headings are an ordinary row, so the width pass makes room for them too.
    std::vector<Row> rows{{"id", "set as", "name", "unit", "range", "default", "current", "flags"}};
    for (const ParameterInfo& facts : info.parameters) {
        const Parameter& p = facts.parameter;
        const std::string unit_text = unit_label(p.unit);
        std::string range = short_number(p.min) + " .. " + short_number(p.max);
        rows.push_back({std::to_string(p.id), p.is_meter() ? "-" : parameter_key(p.name), p.name,
                        unit_text.empty() ? "-" : unit_text, range,
                        facts.default_text.value_or("?"), facts.current_text.value_or("?"),
                        flags_text(p)});
    }
    // One width per column: the 8 must match the number of cells() pointers, which index this
    // vector below.
    std::vector<std::size_t> width(8, 0);
    // Returns pointers into the row, valid only while that row stays in place; rows is complete
    // before the first call.
    const auto cells = [](const Row& r) {
        return std::vector<const std::string*>{&r.id,    &r.key, &r.name,    &r.unit,
                                               &r.range, &r.def, &r.current, &r.flags};
    };
    // Widths in columns, not bytes: units and value texts such as "90.00 °" are not ASCII.
    for (const Row& r : rows) {
        const auto c = cells(r);
        for (std::size_t i = 0; i < c.size(); ++i)
            width[i] = std::max(width[i], text_width(*c[i]));
    }
    for (const Row& r : rows) {
        const auto c = cells(r);
        std::string text = "  " + padded(*c[0], width[0], true);
        for (std::size_t i = 1; i < c.size(); ++i)
            text += "  " + padded(*c[i], width[i]);
        // Drops the blanks that padding leaves at the end of a row without flags.
        text.erase(text.find_last_not_of(' ') + 1);
        out << text << "\n";
    }
}

} // namespace qelt_host
