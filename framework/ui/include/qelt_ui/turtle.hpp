// The Turtle that describes an effect's UI (ui.ttl in the bundle), written from its identity
// and parameter table at build time.
#pragma once

#include <qelt_core/identity.hpp>
#include <qelt_core/param.hpp>

#include <span>
#include <string>
#include <string_view>

namespace qelt_ui {

inline constexpr std::string_view ui_file = "ui.ttl";

// The UI: an X11 UI driven through the idle interface, resizable both ways, asking every
// plug-in of the bundle to notify its meters.
[[nodiscard]] std::string ui_ttl(const qelt_core::Identity& identity,
                                 std::span<const qelt_core::ParamInfo> params);

} // namespace qelt_ui
