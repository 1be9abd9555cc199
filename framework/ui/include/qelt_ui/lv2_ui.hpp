// The LV2 UI entry for any effect type: what a bundle's UI binary exports through
// lv2ui_descriptor. One ui:X11UI per effect serves every plug-in of its bundle; it binds its
// face to the plug-in's control ports as qelt_lv2 numbers them.
#pragma once

#include "qelt_ui/face.hpp"
#include "qelt_ui/generic_face.hpp"

#include <qelt_core/identity.hpp>
#include <qelt_core/param.hpp>

#include <lv2/ui/ui.h>

#include <concepts>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qelt_ui {

// The UI's URI, as the bundle's manifest names it: hosts store it, it must never change.
[[nodiscard]] std::string ui_uri(const qelt_core::Identity& identity);

// The control ports of a plug-in with this many channels, in port order, each with the
// parameter it carries: qelt_lv2's numbering, never a copy of it.
[[nodiscard]] std::vector<Port> control_ports(std::span<const qelt_core::ParamInfo> params,
                                              std::uint32_t channels);

// Makes the face of an effect for one plug-in's ports.
using MakeFace = std::unique_ptr<Face> (*)(const qelt_core::Identity& identity,
                                           std::span<const qelt_core::ParamInfo> params,
                                           std::span<const Port> ports, Controller& controller);

template <class F>
std::unique_ptr<Face> make_face(const qelt_core::Identity& identity,
                                std::span<const qelt_core::ParamInfo> params,
                                std::span<const Port> ports, Controller& controller) {
    if constexpr (std::is_constructible_v<F, std::string_view,
                                          std::span<const qelt_core::ParamInfo>,
                                          std::span<const Port>, Controller&>)
        return std::make_unique<F>(identity.name, params, ports, controller);
    else
        return std::make_unique<F>(params, ports, controller);
}

// What the UI needs of an effect type: its identity and its parameter table, both constant.
template <class P>
concept Described = requires {
    { P::identity } -> std::convertible_to<const qelt_core::Identity&>;
    {std::span<const qelt_core::ParamInfo>(P::table)};
};

struct Binding {
    const qelt_core::Identity& identity;
    std::span<const qelt_core::ParamInfo> params;
    MakeFace make;
};

namespace detail {

// [UI thread] Everything but the face's type, which make carries.
LV2UI_Handle instantiate(const Binding& binding, const char* plugin_uri, LV2UI_Write_Function write,
                         LV2UI_Controller controller, LV2UI_Widget* widget,
                         const LV2_Feature* const* features) noexcept;
void cleanup(LV2UI_Handle handle) noexcept;
void port_event(LV2UI_Handle handle, std::uint32_t port, std::uint32_t size, std::uint32_t format,
                const void* buffer) noexcept;
const void* extension_data(const char* uri) noexcept;

template <Described P, class F>
struct UiEntry {
    static const Binding& binding() noexcept {
        static const Binding b{P::identity, P::table, &make_face<F>};
        return b;
    }
    static LV2UI_Handle instantiate(const LV2UI_Descriptor*, const char* plugin_uri, const char*,
                                    LV2UI_Write_Function write, LV2UI_Controller controller,
                                    LV2UI_Widget* widget,
                                    const LV2_Feature* const* features) noexcept {
        return detail::instantiate(binding(), plugin_uri, write, controller, widget, features);
    }
    static const LV2UI_Descriptor& descriptor() noexcept {
        // The URI must outlive every host's use of the descriptor: a static string.
        static const std::string uri = ui_uri(P::identity);
        static const LV2UI_Descriptor d{uri.c_str(), &UiEntry::instantiate, &detail::cleanup,
                                        &detail::port_event, &detail::extension_data};
        return d;
    }
};

} // namespace detail

// [discovery, any thread] The bundle's one UI at index 0, null past it.
template <Described P, class F = GenericFace>
const LV2UI_Descriptor* descriptor(std::uint32_t index) noexcept {
    try {
        return index == 0 ? &detail::UiEntry<P, F>::descriptor() : nullptr;
    } catch (...) {
        return nullptr;
    }
}

} // namespace qelt_ui
