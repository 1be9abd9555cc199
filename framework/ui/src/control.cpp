#include "qelt_ui/control.hpp"

#include <algorithm>
#include <cmath>

namespace qelt_ui {

using qelt_core::Curve;
using qelt_core::ParamKind;

Control::Control(const qelt_core::ParamInfo& info, Port port) noexcept
    : info_(&info), port_(port), value_(info.sanitize(info.default_value)) {}

bool Control::stepped() const noexcept {
    return info_->kind == ParamKind::Choice || info_->kind == ParamKind::Toggle;
}

bool Control::read_only() const noexcept {
    return info_->kind == ParamKind::Meter;
}

std::string Control::label() const {
    std::string name(info_->name);
    if (!port_.per_channel) return name;
    // The LV2 symbols say _l/_r for two channels; a person reads L and R.
    if (port_.channel < 2) return name + (port_.channel == 0 ? " L" : " R");
    return name + " " + std::to_string(port_.channel + 1);
}

double Control::position_of(float value) const noexcept {
    const double lo = static_cast<double>(info_->min);
    const double hi = static_cast<double>(info_->max);
    const double v = std::clamp(static_cast<double>(value), lo, hi);
    double position = (v - lo) / (hi - lo);
    // The table's check guarantees min > 0 for a Log curve.
    if (info_->curve == Curve::Log && !stepped()) position = std::log(v / lo) / std::log(hi / lo);
    return std::isnan(position) ? 0.0 : std::clamp(position, 0.0, 1.0);
}

float Control::value_at(double position) const noexcept {
    const double p = std::clamp(std::isnan(position) ? 0.0 : position, 0.0, 1.0);
    const double lo = static_cast<double>(info_->min);
    const double hi = static_cast<double>(info_->max);
    double v = lo + p * (hi - lo);
    if (info_->curve == Curve::Log && !stepped()) v = lo * std::pow(hi / lo, p);
    return info_->sanitize(static_cast<float>(v));
}

void Control::begin_drag(Point at, unsigned mods) noexcept {
    origin_ = at;
    origin_position_ = position();
    fine_ = (mods & (shift | control)) != 0u;
}

float Control::drag_to(Point at, unsigned mods) noexcept {
    const bool fine = (mods & (shift | control)) != 0u;
    if (fine != fine_) {
        // A new leg from here, so that switching speed never makes the value jump.
        begin_drag(at, mods);
        return value_;
    }
    const double travel = (at.x - origin_.x) - (at.y - origin_.y);
    double span = drag_travel * (fine ? fine_divisor : 1.0);
    // A choice of a few names needs less travel per step than a knob's whole range.
    if (stepped()) span = std::min(span, 40.0 * static_cast<double>(info_->max - info_->min));
    return value_at(origin_position_ + travel / span);
}

float Control::wheel(double notches, unsigned mods) const noexcept {
    if (stepped()) {
        // One notch, one step, whatever the wheel's resolution.
        const double step = notches > 0.0 ? 1.0 : (notches < 0.0 ? -1.0 : 0.0);
        return info_->sanitize(static_cast<float>(static_cast<double>(value_) + step));
    }
    const bool fine = (mods & (shift | control)) != 0u;
    return value_at(position() + notches * wheel_step / (fine ? fine_divisor : 1.0));
}

std::optional<float> Control::typed(std::string_view text) const {
    const std::optional<float> value = qelt_core::parse_value(*info_, text);
    if (!value || std::isnan(*value)) return std::nullopt;
    return info_->sanitize(*value);
}

} // namespace qelt_ui
