// The Turtle that describes a bundle, written from the plug-in's constant parameter table, so
// the table stays the one source of ports, ranges, units and presets.
#pragma once

#include "qelt_core/param.hpp"
#include "qelt_lv2/descriptor.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qelt_lv2 {

struct Setting {
    std::string_view id; // a parameter's id
    float value;
};

// A preset applies to every variant; parameters it does not name are at their defaults.
struct Preset {
    std::string_view uri;
    std::string_view label;
    std::span<const Setting> settings;
};

struct Description {
    const Bundle& bundle;
    std::span<const qelt_core::ParamInfo> params;
    std::string_view project_uri; // doap project of every variant; group URIs are built on it
    std::string_view project_name;
    std::string_view maker;        // doap:maintainer's foaf:name
    std::string_view plugin_class; // an lv2core class, e.g. "FilterPlugin"
    std::string_view binary;       // file name of the binary inside the bundle
    std::uint32_t minor_version;   // lv2:minorVersion (even: a release)
    std::uint32_t micro_version;
    std::span<const Preset> presets;
    bool transport = false; // wants_transport<P>: the plug-in gets the time:Position atom input
};

// Names of the files inside the bundle besides manifest.ttl.
inline constexpr std::string_view plugins_file = "plugins.ttl";
inline constexpr std::string_view presets_file = "presets.ttl";

// [build time] Throw qelt_core::TableError for a preset that names no parameter or a meter, and
// for a port symbol that LV2 cannot take or that two ports of one plug-in would share.
[[nodiscard]] std::string manifest_ttl(const Description& description);
[[nodiscard]] std::string plugins_ttl(const Description& description);
[[nodiscard]] std::string presets_ttl(const Description& description);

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
