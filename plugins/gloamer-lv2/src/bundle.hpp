// What Gloamer.lv2 holds: its plug-ins, their URIs, the state key and the presets. The binary
// and the generated Turtle both read it, so they cannot disagree.
#pragma once

#include <qelt_lv2/descriptor.hpp>

#include <array>

namespace gloamer_lv2 {

// Hosts store these URIs in their sessions: they must never change.
inline constexpr const char* project_uri = "urn:qelt:gloamer";
inline constexpr std::array<qelt_lv2::Variant, 2> variants{{
    {.uri = "urn:qelt:gloamer:mono", .name = "Gloamer Mono", .channels = 1},
    {.uri = "urn:qelt:gloamer:stereo", .name = "Gloamer Stereo", .channels = 2},
}};
// One key for both: the blob holds the same parameters, so a mono state restores in stereo.
inline constexpr qelt_lv2::Bundle bundle{.variants = variants,
                                         .state_key = "urn:qelt:gloamer:state"};

} // namespace gloamer_lv2
