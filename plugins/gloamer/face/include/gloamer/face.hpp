// Gloamer's own face: what the filter does to the sound at the current settings and where the
// playing moves it. A band-pass response on a log frequency axis with a dB scale, the sweep
// range between the two frequencies (with handles to drag them), the live centre following the
// envelope meter, a scrolling trace of the envelope, and the controls in their groups.
#pragma once

#include "gloamer/gloamer.hpp"

#include <qelt_ui/face.hpp>
#include <qelt_ui/generic_face.hpp>

#include <array>
#include <cstddef>
#include <string_view>
#include <vector>

namespace gloamer {

// Where the filter is for the present controls and envelope level, by the effect's own
// block coefficients.
struct Sweep {
    double low;    // centre at no envelope (Up) or full envelope (Down)
    double high;   // the other end, at most the effect's frequency limit
    double centre; // now
    double k;      // damping: 1 / resonance, floored as the effect floors it
    double mix;
    bool down;
    double gain; // sensitivity as a factor
};

[[nodiscard]] Sweep sweep(const dsp::Controls& controls, double envelope, double sample_rate);

// The level of the effect's output over its input at frequency f for a filter centred at fc:
// the dry signal blended with the unity-gain band-pass, in dB.
[[nodiscard]] double response_db(const Sweep& s, double fc, double f, double sample_rate);

class Face final : public qelt_ui::Face {
public:
    Face(std::span<const qelt_core::ParamInfo> params, std::span<const qelt_ui::Port> ports,
         qelt_ui::Controller& controller);

    [[nodiscard]] qelt_ui::Size natural_size() const override { return {780.0, 470.0}; }
    void set_sample_rate(double rate) override;

    // The graph's axes, for a reader of the picture: a log frequency axis across the plot
    // from f_low to f_high, and a dB axis from db_low (bottom) to db_high (top).
    static constexpr double f_low = 20.0;
    static constexpr double f_high = 20000.0;
    static constexpr double db_low = -42.0;
    static constexpr double db_high = 9.0;
    [[nodiscard]] qelt_ui::Rect plot() const noexcept { return plot_; }
    [[nodiscard]] qelt_ui::Rect trace_area() const noexcept { return trace_; }
    [[nodiscard]] Sweep now() const;
    [[nodiscard]] double sample_rate() const noexcept { return rate_; }

    // Seconds of envelope the trace shows, and its samples per second.
    static constexpr double trace_seconds = 4.0;
    static constexpr double trace_rate = 30.0;

protected:
    void layout(qelt_ui::Size room) override;
    void paint(cairo_t* cr, qelt_ui::Size room) override;
    void paint_over(cairo_t* cr, qelt_ui::Size room) override;
    void changed(const qelt_ui::Widget& w) override;
    void on_tick(double now) override;
    bool own_press(qelt_ui::Point at, const qelt_ui::Press& press) override;
    void own_motion(qelt_ui::Point at, unsigned mods) override;
    void own_release(qelt_ui::Point at, unsigned mods) override;
    bool own_scroll(qelt_ui::Point at, double notches, unsigned mods) override;

private:
    [[nodiscard]] double x_of(double f) const noexcept;
    [[nodiscard]] double f_of(double x) const noexcept;
    [[nodiscard]] double y_of(double db) const noexcept;
    [[nodiscard]] float value(Gloamer::Index i) const;
    void paint_graph(cairo_t* cr);
    void paint_trace(cairo_t* cr);
    [[nodiscard]] qelt_ui::Widget* handle_at(qelt_ui::Point at);

    std::vector<qelt_ui::Panel> panels_;
    qelt_ui::Rect plot_{};
    qelt_ui::Rect trace_{};
    double title_y_ = 0.0;
    double rate_ = 48000.0;

    // The trace: one envelope level per 1/trace_rate s, the newest last.
    std::array<float, static_cast<std::size_t>(trace_seconds* trace_rate)> trace_levels_{};
    double trace_clock_ = -1.0;
    float envelope_ = 0.0f;

    qelt_ui::Widget* dragging_handle_ = nullptr;
    double handle_grab_ = 0.0; // pointer x minus the handle's x at the press
};

} // namespace gloamer
