// The bundle's Turtle as the build writes it, from an identified plug-in's table, identity and
// presets: the main of the build-time program qelt_add_plugin makes per effect.
#pragma once

#include "qelt_lv2/descriptor.hpp"
#include "qelt_lv2/turtle.hpp"

namespace qelt_lv2 {

// Writes DIR/manifest.ttl and the files it names. Usage: PROGRAM DIR BINARY_FILE_NAME
// [UI_BINARY_FILE_NAME] (with a UI, the manifest declares it and every plug-in names it).
// 0 on success; a message and 1 when a file cannot be written or a preset is malformed.
int write_bundle_files(int argc, char** argv, const Bundle& bundle,
                       const qelt_core::Identity& identity,
                       std::span<const qelt_core::ParamInfo> params,
                       std::span<const Preset> presets, bool transport);

template <qelt_core::Plugin P>
requires Identified<P>
int write_bundle_files(int argc, char** argv) {
    return write_bundle_files(argc, argv, detail::BundleOf<P>::bundle, P::identity, P::table,
                              P::presets, wants_transport<P>);
}

} // namespace qelt_lv2
