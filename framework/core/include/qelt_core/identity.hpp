// What an effect is, as every format names it: declared once in the effect's folder as
// `static constexpr qelt_core::Identity identity`, and the source of every format's files
// (Info.plist, .aupreset, Turtle) and of the factory and entry points the build makes.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace qelt_core {

// A four-character code as hosts compare it: the first character in the high byte.
[[nodiscard]] constexpr std::uint32_t four_cc(std::string_view code) noexcept {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i)
        value = (value << 8) | static_cast<unsigned char>(i < code.size() ? code[i] : ' ');
    return value;
}

// One LV2 plug-in of the effect's bundle: the effect at one fixed channel count.
struct Lv2Variant {
    std::string_view uri;   // hosts store it in sessions: it must never change
    std::string_view name;  // doap:name, what a host lists
    std::uint32_t channels; // audio inputs = audio outputs, 1..64
};

struct Version {
    std::uint32_t major = 1;
    std::uint32_t minor = 0;
    std::uint32_t patch = 0;
    // Audio Unit hosts compare component versions as one integer.
    [[nodiscard]] constexpr std::uint32_t packed() const noexcept {
        return major << 16 | minor << 8 | patch;
    }
};

// Every name here is stored by hosts (sessions, presets, component caches): none may change
// once released.
struct Identity {
    std::string_view name;        // file names, and the factory "<name>Factory"
    std::string_view maker;       // "Qelt"
    std::string_view description; // one line, for the Turtle's rdfs:comment and listings
    std::string_view licence;     // a licence URI, e.g. "http://opensource.org/licenses/ISC"
    std::string_view bundle_id;   // CFBundleIdentifier, e.g. "com.qelt.<name>"
    Version version;
    // Audio Unit: type ("aufx" for an effect), subtype and manufacturer codes.
    std::string_view au_type = "aufx";
    std::string_view au_subtype;
    std::string_view au_manufacturer;
    // LV2: the project URI (groups and presets are named under it), its class in lv2core
    // ("FilterPlugin", "ModulatorPlugin", ...) and its plug-ins.
    std::string_view lv2_uri;
    std::string_view lv2_class;
    std::span<const Lv2Variant> lv2_variants;
};

// One parameter's value in a preset; a parameter a preset does not name is at its default,
// and a per-channel parameter takes the value on every channel.
struct Setting {
    std::string_view id; // a parameter's id, never a meter's
    float value;
};

// A factory preset, declared by the effect as `static constexpr std::array<Preset, N> presets`.
// The name is what users see and the .aupreset file's name; the key names its LV2 preset
// (<lv2_uri>:preset:<key>), which hosts store in sessions.
struct Preset {
    std::string_view name;
    std::string_view key;
    std::span<const Setting> settings;
};

} // namespace qelt_core
