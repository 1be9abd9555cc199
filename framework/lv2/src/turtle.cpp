/*
 * Builds the bundle's three Turtle documents by appending text to a string, with no state between
 * calls. The manifest names the plug-ins, the UI and the presets and points to the other files;
 * the plug-ins' text walks each variant's ports in index order; the presets' text gives port
 * values by symbol. What one document refers to in another comes from the same helper on both
 * sides: channel_symbol for ports, and the URI functions for groups and presets. Bad tables end in
 * a TableError, so a caller gets a whole text or none.
 */
#include "qelt_lv2/turtle.hpp"
#include "qelt_lv2/ports.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <string>

namespace qelt_lv2 {
namespace {

using qelt_core::Curve;
using qelt_core::ParamInfo;
using qelt_core::ParamKind;

// Heads all three documents, whether or not each uses every prefix. A term from another vocabulary
// needs its prefix added here, or the file will not parse.
constexpr std::string_view prefixes =
    "@prefix atom: <http://lv2plug.in/ns/ext/atom#> .\n"
    "@prefix doap: <http://usefulinc.com/ns/doap#> .\n"
    "@prefix foaf: <http://xmlns.com/foaf/0.1/> .\n"
    "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
    "@prefix pg: <http://lv2plug.in/ns/ext/port-groups#> .\n"
    "@prefix pprops: <http://lv2plug.in/ns/ext/port-props#> .\n"
    "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
    "@prefix rdf: <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n"
    "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
    "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n"
    "@prefix time: <http://lv2plug.in/ns/ext/time#> .\n"
    "@prefix ui: <http://lv2plug.in/ns/extensions/ui#> .\n"
    "@prefix units: <http://lv2plug.in/ns/extensions/units#> .\n"
    "@prefix urid: <http://lv2plug.in/ns/ext/urid#> .\n\n";

// A Turtle string in double quotes, which may hold no bare quote, backslash or line break. Other
// bytes pass through unchanged, so UTF-8 text stays intact.
std::string quoted(std::string_view text) {
    std::string out = "\"";
    for (const char ch : text) {
        switch (ch) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            out += ch;
        }
    }
    return out + "\"";
}

// Nothing is escaped, so the text must already be fit to stand between angle brackets. A bare file
// name is a relative reference, which resolves against the file that holds it.
std::string uri(std::string_view text) {
    return "<" + std::string(text) + ">";
}

// The units vocabulary's name for a unit text, or empty when it has none.
std::string_view unit_term(std::string_view unit) {
    struct Row {
        std::string_view text, term;
    };
    // Matched exactly, case included: "hz" is not found, and control_port then describes it as a
    // unit of its own.
    static constexpr Row rows[] = {
        {"dB", "units:db"},   {"ms", "units:ms"},      {"s", "units:s"},
        {"Hz", "units:hz"},   {"kHz", "units:khz"},    {"%", "units:pc"},
        {"bpm", "units:bpm"}, {"cents", "units:cent"}, {"st", "units:semitone12TET"},
        {"oct", "units:oct"}, {"°", "units:degree"},
    };
    for (const Row& row : rows)
        if (row.text == unit) return row.term;
    return {};
}

// A group's symbol: the name in lower case, anything but letters and digits as '_'.
std::string group_symbol(std::string_view name) {
    // "Low Cut" becomes "low_cut". The walk is by byte, so a letter of two bytes in UTF-8 becomes
    // two underscores.
    std::string symbol;
    for (const char ch : name) {
        const bool alnum = (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9');
        if (ch >= 'A' && ch <= 'Z')
            symbol += static_cast<char>(ch - 'A' + 'a');
        else
            symbol += alnum ? ch : '_';
    }
    // A symbol may not be empty or start with a digit: "2nd" becomes "g2nd".
    if (symbol.empty() || (symbol[0] >= '0' && symbol[0] <= '9')) symbol.insert(0, "g");
    return symbol;
}

// Hangs from the project rather than a variant, so the ports of every variant share one group,
// written once. The definition and the ports' references both come through here.
std::string group_uri(const Description& d, std::string_view group) {
    return std::string(d.identity.lv2_uri) + ":group:" + group_symbol(group);
}

// The name people read, with the same three cases as channel_symbol. Channels count from 0 in the
// code and from 1 in the text: channel 2 of 4 for "Gain" is "Gain 3".
std::string channel_name(std::string_view stem, std::uint32_t channel, std::uint32_t channels) {
    if (channels == 1) return std::string(stem);
    if (channels == 2) return std::string(stem) + (channel == 0 ? " L" : " R");
    return std::string(stem) + " " + std::to_string(channel + 1);
}

bool is_symbol(std::string_view text) {
    // Plain ASCII ranges, so the locale has no say in what counts as a letter.
    const auto letter = [](char ch) {
        return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || ch == '_';
    };
    if (text.empty() || !letter(text[0])) return false;
    return std::all_of(text.begin(), text.end(),
                       [&](char ch) { return letter(ch) || (ch >= '0' && ch <= '9'); });
}

// Hosts find ports and groups by symbol: each must be an LV2 symbol, and no two of one kind in
// one plug-in may share one.
void check_symbols(const std::vector<std::string>& symbols, std::string_view what) {
    // Each symbol is compared with those before it, so the second of a pair is the one reported.
    // The work grows with the square of the count, which a build step can afford for a plug-in's
    // ports.
    for (std::size_t i = 0; i < symbols.size(); ++i) {
        if (!is_symbol(symbols[i])) throw qelt_core::TableError(symbols[i] + ": not an LV2 symbol");
        for (std::size_t j = 0; j < i; ++j)
            if (symbols[j] == symbols[i])
                throw qelt_core::TableError(symbols[i] + ": two " + std::string(what) +
                                            " of one plug-in have this symbol");
    }
}

// The audio ports' group by channel count, with each channel's designation; none beyond two.
struct AudioGroup {
    std::string_view type;
    // Indexed by channel; a mono group uses only the first.
    std::array<std::string_view, 2> designations;
};
// The result points to a static table and stays valid. Null tells the callers to leave out the
// group, the designations and the plug-in's main input and output groups.
const AudioGroup* audio_group(std::uint32_t channels) {
    static constexpr AudioGroup mono{"pg:MonoGroup", {"pg:center", ""}};
    static constexpr AudioGroup stereo{"pg:StereoGroup", {"pg:left", "pg:right"}};
    return channels == 1 ? &mono : channels == 2 ? &stereo : nullptr;
}

// Hangs from the variant, unlike a parameter's group: the mono and stereo variants' groups are of
// different types and cannot share one URI.
std::string audio_group_uri(const Variant& v, bool input) {
    return std::string(v.uri) + (input ? ":in" : ":out");
}

// Writes the inside of one port's brackets; plugins_ttl writes the brackets and what separates
// them. index finds the parameter in the table, while port is the number the host connects, and
// the two part ways once a parameter has several ports.
void control_port(std::string& out, const Description& d, std::uint32_t index, std::uint32_t port,
                  std::uint32_t channel, std::uint32_t channels) {
    const ParamInfo& p = d.params[index];
    const bool meter = p.kind == ParamKind::Meter;
    // Named by the parameter's own port count, not the variant's channels: a parameter with one
    // port keeps its plain id in a stereo variant. port_symbols and presets_ttl count the same
    // way, and must, or presets would name ports that do not exist.
    const std::uint32_t count = control_ports(p, channels);
    out +=
        "\t\ta lv2:" + std::string(meter ? "OutputPort" : "InputPort") + " , lv2:ControlPort ;\n";
    out += "\t\tlv2:index " + std::to_string(port) + " ;\n";
    out += "\t\tlv2:symbol " + quoted(channel_symbol(p.id, channel, count)) + " ;\n";
    out += "\t\tlv2:name " + quoted(channel_name(p.name, channel, count)) + " ;\n";
    if (!p.description.empty()) out += "\t\trdfs:comment " + quoted(p.description) + " ;\n";
    if (!p.group.empty()) out += "\t\tpg:group " + uri(group_uri(d, p.group)) + " ;\n";
    const std::string_view unit = unit_term(p.unit);
    if (!unit.empty()) {
        out += "\t\tunits:unit " + std::string(unit) + " ;\n";
    } else if (!p.unit.empty()) {
        // A unit outside the vocabulary is described in place. The host puts the value where %f
        // stands, so a unit "x" shows as a number followed by x.
        out += "\t\tunits:unit [\n\t\t\ta units:Unit ;\n\t\t\trdfs:label " + quoted(p.unit) +
               " ;\n\t\t\tunits:symbol " + quoted(p.unit) + " ;\n\t\t\tunits:render " +
               quoted("%f " + std::string(p.unit)) + "\n\t\t] ;\n";
    }
    // Gathered before writing, since a port may have no property at all, and several share one
    // statement with commas. A choice on a logarithmic curve lists three.
    std::string properties;
    const auto add = [&](std::string_view property) {
        properties += (properties.empty() ? "" : " , ") + std::string(property);
    };
    if (p.curve == Curve::Log) add("pprops:logarithmic");
    if (p.kind == ParamKind::Choice) {
        add("lv2:integer");
        add("lv2:enumeration");
    }
    if (p.kind == ParamKind::Toggle) add("lv2:toggled");
    if (!properties.empty()) out += "\t\tlv2:portProperty " + properties + " ;\n";
    // A choice's value is its position in the table counted from 0, so the third label stands at
    // 2.0.
    for (std::size_t i = 0; i < p.choices.size(); ++i) {
        out += "\t\tlv2:scalePoint [\n\t\t\trdfs:label " + quoted(p.choices[i]) +
               " ;\n\t\t\trdf:value " + turtle_number(static_cast<float>(i)) + "\n\t\t] ;\n";
    }
    out += "\t\tlv2:default " + turtle_number(p.default_value) + " ;\n";
    out += "\t\tlv2:minimum " + turtle_number(p.min) + " ;\n";
    // The last property has no semicolon, as the bracket follows. One added after it needs a
    // semicolon here first.
    out += "\t\tlv2:maximum " + turtle_number(p.max) + "\n";
}

void audio_port(std::string& out, const Variant& v, bool input, std::uint32_t port,
                std::uint32_t channel) {
    out += "\t\ta lv2:" + std::string(input ? "InputPort" : "OutputPort") + " , lv2:AudioPort ;\n";
    out += "\t\tlv2:index " + std::to_string(port) + " ;\n";
    out += "\t\tlv2:symbol " + quoted(channel_symbol(input ? "in" : "out", channel, v.channels)) +
           " ;\n";
    // With more than two channels a port is told apart by symbol and name alone. In a stereo
    // variant, input channel 1 is "in_r", designated pg:right.
    if (const AudioGroup* group = audio_group(v.channels); group != nullptr) {
        out += "\t\tpg:group " + uri(audio_group_uri(v, input)) + " ;\n";
        out += "\t\tlv2:designation " + std::string(group->designations[channel]) + " ;\n";
    }
    out += "\t\tlv2:name " + quoted(channel_name(input ? "In" : "Out", channel, v.channels)) + "\n";
}

// The host's own bypass switch: processing while on.
void enabled_port(std::string& out, std::uint32_t port) {
    // Every variant has this port, and its symbol is fixed, so no parameter may have "enabled" as
    // a port symbol; check_symbols refuses one that does.
    out += "\t\ta lv2:InputPort , lv2:ControlPort ;\n";
    out += "\t\tlv2:index " + std::to_string(port) + " ;\n";
    out += "\t\tlv2:symbol \"enabled\" ;\n";
    out += "\t\tlv2:name \"Enabled\" ;\n";
    out += "\t\tlv2:designation lv2:enabled ;\n";
    out += "\t\tlv2:portProperty lv2:toggled ;\n";
    // On by default, so the plug-in processes under a host that leaves the port at its default.
    out += "\t\tlv2:default 1.0 ;\n\t\tlv2:minimum 0.0 ;\n\t\tlv2:maximum 1.0\n";
}

// Written only for a plug-in that wants the transport, and so "control" is taken as a symbol only
// there. The buffer is the sequence that Instance::run_block reads its position events from.
void time_port(std::string& out, std::uint32_t port) {
    out += "\t\ta lv2:InputPort , atom:AtomPort ;\n";
    out += "\t\tatom:bufferType atom:Sequence ;\n";
    out += "\t\tatom:supports time:Position ;\n";
    out += "\t\tlv2:designation lv2:control ;\n";
    // Without it the plug-in runs free, so a host that has no atom ports may leave it out.
    out += "\t\tlv2:portProperty lv2:connectionOptional ;\n";
    out += "\t\tlv2:index " + std::to_string(port) + " ;\n";
    out += "\t\tlv2:symbol \"control\" ;\n";
    out += "\t\tlv2:name \"Control\"\n";
}

// Every port's symbol in a variant, in index order.
std::vector<std::string> port_symbols(const Description& d, const Variant& v) {
    // Has to list exactly the symbols the port writers use, as a clash is found only among those
    // listed. A stereo variant with one per-channel parameter "gain" gives gain_l, gain_r, in_l,
    // in_r, out_l, out_r and enabled.
    std::vector<std::string> symbols;
    for (const ParamInfo& p : d.params) {
        const std::uint32_t count = control_ports(p, v.channels);
        for (std::uint32_t c = 0; c < count; ++c)
            symbols.push_back(channel_symbol(p.id, c, count));
    }
    for (const std::string_view stem : {"in", "out"})
        for (std::uint32_t c = 0; c < v.channels; ++c)
            symbols.push_back(channel_symbol(stem, c, v.channels));
    symbols.emplace_back("enabled");
    if (d.transport) symbols.emplace_back("control");
    return symbols;
}

// The variants' URIs as one comma-separated list. The manifest and the presets' file both take it
// from here, so they agree on where a preset applies.
std::string applies_to(const Description& d) {
    std::string list;
    for (const Variant& v : d.bundle.variants)
        list += (list.empty() ? "" : " , ") + uri(v.uri);
    return list;
}

} // namespace

std::string turtle_number(float value) {
    char buffer[64];
    // With no precision given, to_chars writes the shortest text that reads back as the same
    // float, whatever the locale. 20 comes out as "20" and gets its ".0" below; 0.5 and 1e+06 are
    // left as they are.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text(buffer, result.ptr);
    // Without a point or an exponent Turtle reads an integer.
    if (text.find_first_of(".e") == std::string::npos) text += ".0";
    return text;
}

// Made from the key and not the name, so a preset can be renamed without changing its URI.
std::string preset_uri(const qelt_core::Identity& identity, const Preset& preset) {
    return std::string(identity.lv2_uri) + ":preset:" + std::string(preset.key);
}

std::vector<float> preset_values(std::span<const ParamInfo> params, const Preset& preset) {
    std::vector<float> values;
    // Meters get an entry too, so that values[i] belongs to params[i] throughout; presets_ttl
    // relies on it.
    for (const ParamInfo& p : params)
        values.push_back(p.default_value);
    for (const Setting& s : preset.settings) {
        std::size_t i = 0;
        // Stops at the parameter or at the end of the table, and the end means that the preset
        // names something unknown.
        while (i < params.size() && params[i].id != s.id)
            ++i;
        if (i == params.size())
            throw qelt_core::TableError(std::string(preset.name) + ": no parameter " +
                                        std::string(s.id));
        if (params[i].kind == ParamKind::Meter)
            throw qelt_core::TableError(std::string(preset.name) + ": " + std::string(s.id) +
                                        " is a meter");
        // A parameter set twice in one preset takes the later value.
        values[i] = params[i].sanitize(s.value);
    }
    return values;
}

// The part a host reads first to learn what the bundle holds, kept short because the rest is
// loaded through rdfs:seeAlso. Settings are not looked at here: a preset with an unknown parameter
// passes, and presets_ttl is what throws.
std::string manifest_ttl(const Description& d) {
    std::string out(prefixes);
    for (const Variant& v : d.bundle.variants) {
        out += uri(v.uri) + "\n\ta lv2:Plugin ;\n\tlv2:binary " + uri(d.binary) +
               " ;\n\trdfs:seeAlso " + uri(plugins_file) + " .\n\n";
    }
    // Without a UI nothing may point to its file, which the bundle then need not have.
    if (!d.ui_binary.empty()) {
        out += uri(ui_uri(d.identity)) + "\n\ta ui:X11UI ;\n\tlv2:binary " + uri(d.ui_binary) +
               " ;\n\trdfs:seeAlso " + uri(ui_file) + " .\n\n";
    }
    // Named here so that hosts can list the presets by label without opening the file that holds
    // their values.
    for (const Preset& p : d.presets) {
        out += uri(preset_uri(d.identity, p)) + "\n\ta pset:Preset ;\n\tlv2:appliesTo " +
               applies_to(d) + " ;\n\trdfs:label " + quoted(p.name) + " ;\n\trdfs:seeAlso " +
               uri(presets_file) + " .\n\n";
    }
    return out;
}

std::string plugins_ttl(const Description& d) {
    const qelt_core::Identity& id = d.identity;
    std::string out(prefixes);

    // Each group once, in the order the parameters first name it. The views point into the
    // parameter table, so nothing is copied.
    std::vector<std::string_view> groups;
    for (const ParamInfo& p : d.params)
        if (!p.group.empty() && std::find(groups.begin(), groups.end(), p.group) == groups.end())
            groups.push_back(p.group);
    for (const std::string_view group : groups) {
        out += uri(group_uri(d, group)) + "\n\ta pg:Group ;\n\tlv2:symbol " +
               quoted(group_symbol(group)) + " ;\n\tlv2:name " + quoted(group) + " .\n\n";
    }

    for (const Variant& v : d.bundle.variants) {
        // Gives the numbers of the ports after the controls, by the same Ports type that
        // Instance::connect sorts its ports with.
        const Ports ports = Ports::of(d.params, v.channels, d.transport);
        check_symbols(port_symbols(d, v), "ports");
        const AudioGroup* audio = audio_group(v.channels);
        // Two different names can fold into one symbol, as "A B" and "A-B" both give "a_b", and
        // the check below then throws. It runs for each variant because "in" and "out" are taken
        // only where there are audio groups: a parameter group "In" clashes in a stereo variant
        // but not in one of four channels.
        std::vector<std::string> group_symbols;
        for (const std::string_view group : groups)
            group_symbols.push_back(group_symbol(group));
        if (audio != nullptr) {
            group_symbols.emplace_back("in");
            group_symbols.emplace_back("out");
            out += uri(audio_group_uri(v, true)) + "\n\ta " + std::string(audio->type) +
                   " , pg:InputGroup ;\n\tlv2:symbol \"in\" ;\n\tlv2:name \"Input\" .\n\n";
            // pg:source ties the output group to the input group it is made from, so a host can
            // pair them.
            out += uri(audio_group_uri(v, false)) + "\n\ta " + std::string(audio->type) +
                   " , pg:OutputGroup ;\n\tlv2:symbol \"out\" ;\n\tlv2:name \"Output\" ;\n"
                   "\tpg:source " +
                   uri(audio_group_uri(v, true)) + " .\n\n";
        }
        check_symbols(group_symbols, "groups");

        // The class is a bare name from the LV2 core vocabulary, written beside the general type
        // that hosts look for.
        out += uri(v.uri) + "\n\ta lv2:Plugin , lv2:" + std::string(id.lv2_class) + " ;\n";
        out += "\tdoap:name " + quoted(v.name) + " ;\n";
        if (!id.description.empty()) out += "\trdfs:comment " + quoted(id.description) + " ;\n";
        if (!id.licence.empty()) out += "\tdoap:license " + uri(id.licence) + " ;\n";
        out += "\tlv2:project " + uri(id.lv2_uri) + " ;\n";
        // LV2 has a minor and a micro number only: version 1.4.2 is written as 4 and 2, and the
        // major number does not appear.
        out += "\tlv2:minorVersion " + std::to_string(id.version.minor) + " ;\n";
        out += "\tlv2:microVersion " + std::to_string(id.version.patch) + " ;\n";
        // The URID map is optional because the plug-in still runs without it: the timeline then
        // recognises no event, and restore answers that a feature is lacking.
        out += "\tlv2:optionalFeature lv2:hardRTCapable , urid:map ;\n";
        // Must stay in step with extension_data, which hands out the state interface under this
        // URI.
        out += "\tlv2:extensionData state:interface ;\n";
        if (audio != nullptr) {
            out += "\tpg:mainInput " + uri(audio_group_uri(v, true)) + " ;\n";
            out += "\tpg:mainOutput " + uri(audio_group_uri(v, false)) + " ;\n";
        }
        if (!d.ui_binary.empty()) out += "\tui:ui " + uri(ui_uri(d.identity)) + " ;\n";
        out += "\tlv2:port [\n";
        // Closes one port's brackets and opens the next. The first pair is opened above and the
        // last is closed after the loops, so the separator goes before every port but the first.
        const std::string separator = "\t] , [\n";
        std::uint32_t port = 0;
        // Parameter by parameter and channel by channel, the order in which Instance's constructor
        // fills its control table. A different order here would have the host's values reach other
        // parameters.
        for (std::uint32_t i = 0; i < d.params.size(); ++i) {
            const std::uint32_t count = control_ports(d.params[i], v.channels);
            for (std::uint32_t c = 0; c < count; ++c) {
                if (port > 0) out += separator;
                control_port(out, d, i, port++, c, v.channels);
            }
        }
        // Audio follows the controls: with three control ports in a stereo variant the inputs are
        // 3 and 4, the outputs 5 and 6, and the enabled port is 7.
        for (std::uint32_t c = 0; c < v.channels; ++c) {
            out += separator;
            audio_port(out, v, true, ports.input(c), c);
        }
        for (std::uint32_t c = 0; c < v.channels; ++c) {
            out += separator;
            audio_port(out, v, false, ports.output(c), c);
        }
        out += separator;
        enabled_port(out, ports.enabled());
        if (ports.transport) {
            out += separator;
            time_port(out, ports.time());
        }
        out += "\t] .\n\n";
    }

    // Written once for the bundle, under the URI that each variant names as its lv2:project.
    out += uri(id.lv2_uri) + "\n\ta doap:Project ;\n\tdoap:name " + quoted(id.name) + " ;\n";
    if (!id.description.empty()) out += "\tdoap:shortdesc " + quoted(id.description) + " ;\n";
    if (!id.licence.empty()) out += "\tdoap:license " + uri(id.licence) + " ;\n";
    out +=
        "\tdoap:maintainer [\n\t\ta foaf:Person ;\n\t\tfoaf:name " + quoted(id.maker) + "\n\t] .\n";
    return out;
}

std::string presets_ttl(const Description& d) {
    // One preset serves every variant. A per-channel parameter's ports differ between them: the
    // preset names each variant's ports, and a host sets those its plug-in has.
    std::vector<std::uint32_t> channel_counts;
    // Variants with equal channel counts have the same control ports, so each count is gone
    // through once.
    for (const Variant& v : d.bundle.variants)
        if (std::find(channel_counts.begin(), channel_counts.end(), v.channels) ==
            channel_counts.end())
            channel_counts.push_back(v.channels);
    std::string out(prefixes);
    for (const Preset& preset : d.presets) {
        // Throws for a setting that names no parameter or a meter, before this preset adds any
        // text.
        const std::vector<float> values = preset_values(d.params, preset);
        out += uri(preset_uri(d.identity, preset)) + "\n\ta pset:Preset ;\n\tlv2:appliesTo " +
               applies_to(d) + " ;\n\trdfs:label " + quoted(preset.name) + " ;\n\tlv2:port [\n";
        std::vector<std::string> written;
        const auto port_value = [&](const std::string& symbol, float value) {
            // A parameter with one port has the same symbol at every channel count, and must be
            // listed once. With mono and stereo variants, "mix" appears once, while a per-channel
            // "gain" appears as gain, gain_l and gain_r with one value.
            if (std::find(written.begin(), written.end(), symbol) != written.end()) return;
            if (!written.empty()) out += "\t] , [\n";
            written.push_back(symbol);
            out += "\t\tlv2:symbol " + quoted(symbol) + " ;\n\t\tpset:value " +
                   turtle_number(value) + "\n";
        };
        // Outputs carry no setting, and a preset never bypasses the plug-in.
        for (std::size_t i = 0; i < d.params.size(); ++i) {
            const ParamInfo& p = d.params[i];
            if (p.kind == ParamKind::Meter) continue;
            for (const std::uint32_t channels : channel_counts) {
                const std::uint32_t count = control_ports(p, channels);
                for (std::uint32_t c = 0; c < count; ++c)
                    port_value(channel_symbol(p.id, c, count), values[i]);
            }
        }
        out += "\t] .\n\n";
    }
    return out;
}

// The channel counts from 0 and must be below channels: "in" at channel 2 of 4 is "in_3". A suffix
// can run into another parameter's id, as a stereo "gain" does with one called "gain_l";
// plugins_ttl checks for that.
std::string channel_symbol(std::string_view stem, std::uint32_t channel, std::uint32_t channels) {
    if (channels == 1) return std::string(stem);
    if (channels == 2) return std::string(stem) + (channel == 0 ? "_l" : "_r");
    return std::string(stem) + "_" + std::to_string(channel + 1);
}

} // namespace qelt_lv2
