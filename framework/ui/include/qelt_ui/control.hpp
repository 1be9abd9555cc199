// One control port bound to one parameter: where its value sits on the parameter's display
// curve, and what drags, wheel turns, a double click and typed text make of it. No drawing
// and no window system: every widget and every face shares this one set of rules.
#pragma once

#include "qelt_ui/events.hpp"

#include <qelt_core/param.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qelt_ui {

// A control port of the plug-in and the parameter (and channel, for a per-channel parameter)
// whose value it carries.
struct Port {
    std::uint32_t index = 0;   // the port's index, as the host numbers it
    std::uint32_t param = 0;   // row of the effect's parameter table
    std::uint32_t channel = 0; // 0 for a global parameter
    bool per_channel = false;  // one port of several for this parameter
};

// Travel of a full-range drag, in logical pixels; fine mode divides the speed by fine_divisor.
inline constexpr double drag_travel = 200.0;
inline constexpr double fine_divisor = 10.0;
// One wheel notch: a fiftieth of the range, a tenth of that in fine mode; one step for a
// Choice or Toggle.
inline constexpr double wheel_step = 0.02;

class Control {
public:
    Control(const qelt_core::ParamInfo& info, Port port) noexcept;

    [[nodiscard]] const qelt_core::ParamInfo& info() const noexcept { return *info_; }
    [[nodiscard]] const Port& port() const noexcept { return port_; }
    [[nodiscard]] float value() const noexcept { return value_; }
    [[nodiscard]] bool stepped() const noexcept;   // Choice or Toggle
    [[nodiscard]] bool read_only() const noexcept; // a meter
    // The parameter's name, with " L"/" R" (or the channel's number) for a per-channel port.
    [[nodiscard]] std::string label() const;
    [[nodiscard]] std::string text() const { return info_->display(value_); }

    // The value the host reports; sanitised, as the plug-in stores it.
    void take(float value) noexcept { value_ = info_->sanitize(value); }

    // 0..1 along the display curve (logarithmic for a Log curve) and back, sanitised.
    [[nodiscard]] double position() const noexcept { return position_of(value_); }
    [[nodiscard]] double position_of(float value) const noexcept;
    [[nodiscard]] float value_at(double position) const noexcept;

    // A drag: the pointer's travel since the drag began (or since fine mode was switched, which
    // starts a new leg from where the value is), upwards or rightwards positive. Returns the
    // new value; the caller writes it when it changed.
    void begin_drag(Point at, unsigned mods) noexcept;
    [[nodiscard]] float drag_to(Point at, unsigned mods) noexcept;

    // The value one wheel movement gives: notches up positive (fractions from smooth wheels).
    [[nodiscard]] float wheel(double notches, unsigned mods) const noexcept;
    [[nodiscard]] float default_value() const noexcept { return info_->default_value; }
    // The value a typed text gives: the framework's own text reading (units and all), then
    // sanitised; absent for a text that gives no value, or gives NaN.
    [[nodiscard]] std::optional<float> typed(std::string_view text) const;

private:
    const qelt_core::ParamInfo* info_;
    Port port_;
    float value_;
    // The drag's leg: where the pointer and the value were when it began.
    Point origin_{};
    double origin_position_ = 0.0;
    bool fine_ = false;
};

} // namespace qelt_ui
