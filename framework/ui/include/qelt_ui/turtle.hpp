// The Turtle that describes an effect's UI (the bundle's ui.ttl, which its manifest names), written
// from its identity and parameter table at build time.
#pragma once

#include <qelt_core/identity.hpp>
#include <qelt_core/param.hpp>

#include <span>
#include <string>
#include <string_view>

namespace qelt_ui {

// The UI: an X11 UI driven through the idle interface, resizable both ways, asking every
// plug-in of the bundle to notify its meters.
[[nodiscard]] std::string ui_ttl(const qelt_core::Identity& identity,
                                 std::span<const qelt_core::ParamInfo> params);

} // namespace qelt_ui
