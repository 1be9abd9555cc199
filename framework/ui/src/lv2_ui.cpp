/*
 * Connects a face to an LV2 host as an X11 user interface. instantiate() matches the plug-in's URI
 * to a variant, whose channel count fixes the port numbers, and builds one instance holding the
 * ports, the face and its window. Edits leave the face through the Controller calls to the host's
 * functions, and host values come back through port_event(). The host drives the window by the
 * idle, show, hide and resize callbacks found through extension_data(), and ends with cleanup().
 * The entry points catch exceptions, because none may cross the C interface.
 */
#include "qelt_ui/lv2_ui.hpp"

#include "x11_window.hpp"

#include <qelt_lv2/ports.hpp>
#include <qelt_lv2/turtle.hpp>

#include <lv2/atom/atom.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/urid/urid.h>

#include <cmath>
#include <cstring>
#include <stdexcept>

namespace qelt_ui {

std::string ui_uri(const qelt_core::Identity& identity) {
    return qelt_lv2::ui_uri(identity);
}

// The index runs on over all parameters. If the first has one port and the second has two, the
// ports are 0, 1 and 2, with channels 0, 0 and 1. These are the numbers the host sees in write()
// and touch(), so the order must match the plug-in's own.
std::vector<Port> control_ports(std::span<const qelt_core::ParamInfo> params,
                                std::uint32_t channels) {
    // qelt_lv2's order: each parameter's ports in table order, a per-channel one channel 0 first.
    std::vector<Port> ports;
    std::uint32_t index = 0;
    for (std::uint32_t i = 0; i < params.size(); ++i) {
        const std::uint32_t count = qelt_lv2::control_ports(params[i], channels);
        for (std::uint32_t c = 0; c < count; ++c)
            ports.push_back(
                {.index = index++, .param = i, .channel = c, .per_channel = params[i].per_channel});
    }
    // The numbering's own count: a change there that this loop missed must not go unseen.
    if (index != qelt_lv2::Ports::of(params, channels, false).controls)
        throw std::logic_error("control ports out of step with qelt_lv2's numbering");
    return ports;
}

namespace {

// The feature list ends with a null pointer. A null result means either that the feature is absent
// or that it carries no data, and the callers treat both alike.
const void* feature(const LV2_Feature* const* features, const char* uri) noexcept {
    if (features == nullptr) return nullptr;
    for (const LV2_Feature* const* f = features; *f != nullptr; ++f)
        if (std::strcmp((*f)->URI, uri) == 0) return (*f)->data;
    return nullptr;
}

// What the host tells through its options: the scale factor and the sample rate.
struct Options {
    double scale = 0.0; // 0: the host said nothing
    // 0: no usable rate was given, and the face keeps the one it has.
    double sample_rate = 0.0;
};

// Option keys and types are numbers the host assigns, so without its URID map the list cannot be
// read and the defaults are returned.
Options read_options(const LV2_Feature* const* features) noexcept {
    Options out;
    const auto* map = static_cast<const LV2_URID_Map*>(feature(features, LV2_URID__map));
    const auto* options =
        static_cast<const LV2_Options_Option*>(feature(features, LV2_OPTIONS__options));
    if (map == nullptr || options == nullptr) return out;
    const LV2_URID scale_key = map->map(map->handle, LV2_UI__scaleFactor);
    const LV2_URID rate_key = map->map(map->handle, LV2_PARAMETERS__sampleRate);
    const LV2_URID float_type = map->map(map->handle, LV2_ATOM__Float);
    const LV2_URID double_type = map->map(map->handle, LV2_ATOM__Double);
    // The list ends at an entry with both a zero key and a null value; an entry with only a null
    // value is skipped.
    for (const LV2_Options_Option* o = options; o->key != 0 || o->value != nullptr; ++o) {
        if (o->value == nullptr) continue;
        double value = 0.0;
        // Type and size must both match before the value is read through a cast pointer. Integer
        // options are passed over.
        if (o->type == float_type && o->size == sizeof(float))
            value = static_cast<double>(*static_cast<const float*>(o->value));
        else if (o->type == double_type && o->size == sizeof(double))
            value = *static_cast<const double*>(o->value);
        else
            continue;
        if (!std::isfinite(value)) continue;
        // A value outside its range leaves the field as it was: a scale of 0.25 is ignored, so the
        // X server's scale is used. If a key is repeated, the last accepted value stands.
        if (o->key == scale_key && value >= 0.5 && value <= 8.0) out.scale = value;
        if (o->key == rate_key && value >= 1000.0 && value <= 1536000.0) out.sample_rate = value;
    }
    return out;
}

// One open user interface. It owns the face and the window, and is the Controller through which
// the face reaches the host.
class UiInstance final : public Controller {
public:
    UiInstance(const Binding& binding, std::uint32_t channels, LV2UI_Write_Function write_port,
               LV2UI_Controller controller, const LV2_Feature* const* features)
        : write_(write_port), host_(controller),
          touch_(static_cast<const LV2UI_Touch*>(feature(features, LV2_UI__touch))),
          ports_(control_ports(binding.params, channels)) {
        // The face receives *this before the constructor has finished. The host's write and touch
        // pointers and the ports are already set by then, so this call must stay after them.
        face_ = binding.make(binding.identity, binding.params, ports_, *this);
        const Options options = read_options(features);
        if (options.sample_rate > 0.0) face_->set_sample_rate(options.sample_rate);
        // The parent feature's data is an X11 window id carried in a pointer, not an address to
        // read. Without the feature it is 0.
        const auto parent = reinterpret_cast<std::uintptr_t>(feature(features, LV2_UI__parent));
        const Size natural = face_->natural_size();
        // Made at scale 1 first: without the host's word the scale comes from the X server.
        window_ = std::make_unique<X11Window>(
            *face_, static_cast<unsigned long>(parent), static_cast<int>(natural.w),
            static_cast<int>(natural.h), std::string(binding.identity.name));
        const double scale = options.scale > 0.0 ? options.scale : window_->server_scale();
        // The natural size is in unscaled units, and the window is sized in pixels: 744 wide at a
        // scale of 1.25 becomes 930. The host is then told the same size, if it offers a resize
        // function.
        width_ = static_cast<int>(std::lround(natural.w * scale));
        height_ = static_cast<int>(std::lround(natural.h * scale));
        window_->resize(width_, height_);
        const auto* resize = static_cast<const LV2UI_Resize*>(feature(features, LV2_UI__resize));
        if (resize != nullptr && resize->ui_resize != nullptr)
            resize->ui_resize(resize->handle, width_, height_);
    }

    void write(const Port& port, float value) override {
        // Format 0 is a plain float for a control port. The host gets the address of a local,
        // which is valid only during the call.
        write_(host_, port.index, sizeof value, 0, &value);
    }
    void touch(const Port& port, bool grabbed) override {
        if (touch_ != nullptr && touch_->touch != nullptr)
            touch_->touch(touch_->handle, port.index, grabbed);
    }

    [[nodiscard]] LV2UI_Widget widget() const noexcept {
        // For an X11 interface the LV2 widget is the window id itself, cast to a pointer type.
        return reinterpret_cast<LV2UI_Widget>(static_cast<std::uintptr_t>(window_->id()));
    }
    Face& face() noexcept { return *face_; }
    X11Window& window() noexcept { return *window_; }

private:
    LV2UI_Write_Function write_;
    LV2UI_Controller host_;
    const LV2UI_Touch* touch_;
    std::vector<Port> ports_;
    std::unique_ptr<Face> face_;
    // Declared after the face so that it is destroyed first: the window was built on a reference
    // to the face.
    std::unique_ptr<X11Window> window_;
    int width_ = 0;
    int height_ = 0;
};

int idle(LV2UI_Handle handle) noexcept {
    try {
        // A nonzero result tells the host that the interface has closed. An exception gives the
        // same answer.
        return static_cast<UiInstance*>(handle)->window().idle() ? 0 : 1;
    } catch (...) {
        return 1;
    }
}

int show(LV2UI_Handle handle) noexcept {
    try {
        static_cast<UiInstance*>(handle)->window().show();
        return 0;
    } catch (...) {
        return 1;
    }
}

int hide(LV2UI_Handle handle) noexcept {
    try {
        static_cast<UiInstance*>(handle)->window().hide();
        return 0;
    } catch (...) {
        return 1;
    }
}

// The handle is the UI instance, which the host passes in place of the null handle in
// resize_interface.
int resize(LV2UI_Feature_Handle handle, int width, int height) noexcept {
    try {
        static_cast<UiInstance*>(handle)->window().resize(width, height);
        return 0;
    } catch (...) {
        return 1;
    }
}

} // namespace

namespace detail {

LV2UI_Handle instantiate(const Binding& binding, const char* plugin_uri, LV2UI_Write_Function write,
                         LV2UI_Controller controller, LV2UI_Widget* widget,
                         const LV2_Feature* const* features) noexcept {
    try {
        if (plugin_uri == nullptr || write == nullptr) return nullptr;
        const qelt_core::Lv2Variant* variant = nullptr;
        for (const qelt_core::Lv2Variant& v : binding.identity.lv2_variants)
            if (v.uri == plugin_uri) variant = &v;
        // Another plug-in's ports are numbered otherwise: refused.
        if (variant == nullptr) return nullptr;
        auto ui =
            std::make_unique<UiInstance>(binding, variant->channels, write, controller, features);
        if (widget != nullptr) *widget = ui->widget();
        // Ownership passes to the host until cleanup(). Until this point an exception frees the
        // instance, and the host gets null.
        return ui.release();
    } catch (...) {
        return nullptr;
    }
}

void cleanup(LV2UI_Handle handle) noexcept {
    try {
        delete static_cast<UiInstance*>(handle);
    } catch (...) {
    }
}

void port_event(LV2UI_Handle handle, std::uint32_t port, std::uint32_t size, std::uint32_t format,
                const void* buffer) noexcept {
    // Only control values, in the float protocol (format 0).
    if (handle == nullptr || buffer == nullptr || format != 0 || size != sizeof(float)) return;
    try {
        float value;
        // Copying the bytes avoids relying on the alignment of the host's buffer.
        std::memcpy(&value, buffer, sizeof value);
        static_cast<UiInstance*>(handle)->face().port_event(port, value);
    } catch (...) {
    }
}

const void* extension_data(const char* uri) noexcept {
    // Static, because the host keeps using the returned pointers after the call.
    static const LV2UI_Idle_Interface idle_interface{&idle};
    static const LV2UI_Resize resize_interface{nullptr, &resize};
    static const LV2UI_Show_Interface show_interface{&show, &hide};
    if (uri == nullptr) return nullptr;
    if (std::strcmp(uri, LV2_UI__idleInterface) == 0) return &idle_interface;
    if (std::strcmp(uri, LV2_UI__resize) == 0) return &resize_interface;
    if (std::strcmp(uri, LV2_UI__showInterface) == 0) return &show_interface;
    return nullptr;
}

} // namespace detail

} // namespace qelt_ui
