// Control sets for driving the effect's processing directly: its defaults, and random settings
// anywhere in every range. Test and benchmark support; the effect itself never needs them.
#pragma once

#include <gloamer/dsp.hpp>
#include <gloamer/gloamer.hpp>

#include <qelt_core/param.hpp>

#include <cmath>
#include <random>

namespace gloamer_testing {

// [any thread] Every control at its table default: what a fresh effect processes with.
[[nodiscard]] constexpr dsp::Controls default_controls() noexcept {
    return Gloamer::controls_of(
        [](Gloamer::Index index) { return Gloamer::table[index].default_value; });
}

// [any thread] Every control anywhere in its range, log-uniform where the row's curve is, a
// choice at any of its indices. Deterministic for a given engine.
template <class Random>
[[nodiscard]] dsp::Controls random_controls(Random& random) {
    return Gloamer::controls_of([&random](Gloamer::Index index) {
        const qelt_core::ParamInfo& p = Gloamer::table[index];
        if (p.kind == qelt_core::ParamKind::Choice)
            return static_cast<float>(random() % p.choices.size());
        const float u = std::uniform_real_distribution<float>(0.0f, 1.0f)(random);
        if (p.curve == qelt_core::Curve::Log) return p.min * std::pow(p.max / p.min, u);
        return p.min + (p.max - p.min) * u;
    });
}

} // namespace gloamer_testing
