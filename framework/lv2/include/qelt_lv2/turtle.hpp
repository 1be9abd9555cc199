// The Turtle that describes a bundle, written from the plug-in's constant parameter table, so
// the table and the identity stay the one source of ports, ranges, units, names and presets.
#pragma once

#include "qelt_core/identity.hpp"
#include "qelt_core/param.hpp"
#include "qelt_lv2/descriptor.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qelt_lv2 {

// A preset applies to every variant; parameters it does not name are at their defaults.
using qelt_core::Preset;
using qelt_core::Setting;

struct Description {
    const Bundle& bundle;                // the plug-ins, as the binary holds them
    const qelt_core::Identity& identity; // names, maker, licence, version, project and class
    std::span<const qelt_core::ParamInfo> params;
    std::string_view binary; // file name of the binary inside the bundle
    std::span<const Preset> presets;
    bool transport = false; // wants_transport<P>: the plug-in gets the time:Position atom input
    std::string_view ui_binary{}; // the UI's binary inside the bundle; empty: no UI
};

// Names of the files inside the bundle besides manifest.ttl (ui.ttl is written by the UI's
// build step).
inline constexpr std::string_view plugins_file = "plugins.ttl";
inline constexpr std::string_view presets_file = "presets.ttl";
inline constexpr std::string_view ui_file = "ui.ttl";

// "<project>:ui": the effect's one UI, for every plug-in of its bundle; hosts store it.
[[nodiscard]] inline std::string ui_uri(const qelt_core::Identity& identity) {
    return std::string(identity.lv2_uri) + ":ui";
}

// [build time] Throw qelt_core::TableError for a preset that names no parameter or a meter, and
// for a port symbol that LV2 cannot take or that two ports of one plug-in would share.
[[nodiscard]] std::string manifest_ttl(const Description& description);
[[nodiscard]] std::string plugins_ttl(const Description& description);
[[nodiscard]] std::string presets_ttl(const Description& description);

// "<project>:preset:<key>": hosts store it in sessions.
[[nodiscard]] std::string preset_uri(const qelt_core::Identity& identity, const Preset& preset);

// A float as a Turtle number that reads back as the same float (always with a decimal point).
[[nodiscard]] std::string turtle_number(float value);

// The preset's value for every parameter, in parameter order: the sanitised setting or the
// default. A per-channel parameter's value goes to each of its channels' ports.
[[nodiscard]] std::vector<float> preset_values(std::span<const qelt_core::ParamInfo> params,
                                               const Preset& preset);

// A port's symbol: the stem alone for one channel, "_l" and "_r" after it for two, "_1", "_2",
// ... for more. Audio ports are "in" and "out" by channel, a per-channel parameter's controls its
// id by channel.
[[nodiscard]] std::string channel_symbol(std::string_view stem, std::uint32_t channel,
                                         std::uint32_t channels);

} // namespace qelt_lv2
