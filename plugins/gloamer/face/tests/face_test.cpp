// Gloamer's face checked by numbers: the centre it shows for an envelope level is where the
// effect puts its filter, its response is the filter's own, and the curve it draws lies where
// that response puts it on the axes it declares, at 1x and 2x. Pictures are kept with the build.
#include "gloamer/face.hpp"

#include <qelt_ui/lv2_ui.hpp>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <complex>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using gloamer::Face;
using qelt_ui::Point;
using qelt_ui::Rect;
using qelt_ui::Size;

struct Recorder final : qelt_ui::Controller {
    std::vector<std::pair<std::uint32_t, float>> writes;
    int grabs = 0;
    int releases = 0;
    void write(const qelt_ui::Port& port, float value) override {
        writes.emplace_back(port.index, value);
    }
    void touch(const qelt_ui::Port&, bool grabbed) override { (grabbed ? grabs : releases)++; }
};

// The effect's literal frame step, taken apart: it is linear in the sample and the two
// memories, so three probes give its state-space form, and the transfer function at
// z = e^(j w) follows without any formula of the face's.
double filter_db(double fc, double resonance, double mix, double f, double fs) {
    const float g = std::tan(static_cast<float>(fc) * dsp::pi / static_cast<float>(fs));
    const float k = 1.0f / std::fmax(static_cast<float>(resonance), 0.1f);
    const float a1 = 1.0f / (g * (k + g) + 1.0f);
    const float a2 = g * a1;
    const float a3 = g * a2;
    struct Probe {
        float ic1, ic2, out;
    };
    const auto probe = [&](float x, float ic1, float ic2) {
        const float out = dsp::filter_step(x, ic1, ic2, a1, a2, a3, k, static_cast<float>(mix));
        return Probe{ic1, ic2, out};
    };
    const Probe px = probe(1.0f, 0.0f, 0.0f);
    const Probe p1 = probe(0.0f, 1.0f, 0.0f);
    const Probe p2 = probe(0.0f, 0.0f, 1.0f);
    using C = std::complex<double>;
    const C z = std::polar(1.0, 2.0 * std::numbers::pi * f / fs);
    // (zI - A) s = B x, with A's columns the memories' probes, B the sample's.
    const C m11 = z - static_cast<double>(p1.ic1), m12 = -static_cast<double>(p2.ic1);
    const C m21 = -static_cast<double>(p1.ic2), m22 = z - static_cast<double>(p2.ic2);
    const C det = m11 * m22 - m12 * m21;
    const C s1 = (m22 * static_cast<double>(px.ic1) - m12 * static_cast<double>(px.ic2)) / det;
    const C s2 = (m11 * static_cast<double>(px.ic2) - m21 * static_cast<double>(px.ic1)) / det;
    // s is the memories a frame starts with, which its output reads.
    const C h = static_cast<double>(px.out) + static_cast<double>(p1.out) * s1 +
                static_cast<double>(p2.out) * s2;
    return 20.0 * std::log10(std::abs(h));
}

// The centre the effect computes for an envelope level, written out from its algorithm.
double effect_centre(float sens, float min_f, float max_f, float direction, float env, float fs) {
    const float gain = std::pow(10.0f, sens / 20.0f);
    const float ratio = std::fmax(max_f, min_f * 1.01f) / min_f;
    const float u = std::fmin(std::fmax(gain * env, 0.0f), 1.0f);
    const float t = static_cast<unsigned>(direction) == 1u ? 1.0f - u : u;
    return static_cast<double>(std::fmin(min_f * std::pow(ratio, t), fs * 0.45f));
}

class GloamerFace : public ::testing::Test {
protected:
    void open(double zoom = 1.0, double rate = 48000.0) {
        face = std::make_unique<Face>(Gloamer::table, ports, recorder);
        face->set_sample_rate(rate);
        const Size n = face->natural_size();
        face->resize({n.w * zoom, n.h * zoom});
    }
    void set(Gloamer::Index i, float v) { face->port_event(static_cast<std::uint32_t>(i), v); }

    // Renders at the face's size and returns, per device column, where the warm curve is.
    struct Picture {
        Picture(int width, int height)
            : surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height)), w(width),
              h(height) {}
        ~Picture() { cairo_surface_destroy(surface); }
        Picture(const Picture&) = delete;
        Picture& operator=(const Picture&) = delete;
        cairo_surface_t* surface;
        int w, h;
        // The mean row of the curve's own colour in a column, if any pixel of it is there.
        [[nodiscard]] std::optional<double> curve_row(int x, int top, int bottom) const {
            const unsigned char* data = cairo_image_surface_get_data(surface);
            const int stride = cairo_image_surface_get_stride(surface);
            double sum = 0.0, weight = 0.0;
            for (int y = std::max(0, top); y < std::min(h, bottom); ++y) {
                const auto* px = reinterpret_cast<const std::uint32_t*>(data + y * stride) + x;
                const double r = ((*px >> 16) & 0xFFu) / 255.0;
                const double g = ((*px >> 8) & 0xFFu) / 255.0;
                const double b = (*px & 0xFFu) / 255.0;
                // Near the accent (0.98, 0.64, 0.24): nothing else on the plot is this warm
                // and this bright.
                const double d = std::abs(r - 0.98) + std::abs(g - 0.64) + std::abs(b - 0.24);
                if (d < 0.18) {
                    sum += (0.18 - d) * y;
                    weight += 0.18 - d;
                }
            }
            if (weight == 0.0) return std::nullopt;
            return sum / weight + 0.5; // the pixel's middle
        }
    };
    std::unique_ptr<Picture> render(const char* name = nullptr) {
        const int w = static_cast<int>(std::lround(face->logical_size().w * face->zoom()));
        const int h = static_cast<int>(std::lround(face->logical_size().h * face->zoom()));
        auto p = std::make_unique<Picture>(w, h);
        cairo_t* cr = cairo_create(p->surface);
        face->draw(cr);
        EXPECT_EQ(cairo_status(cr), CAIRO_STATUS_SUCCESS);
        cairo_destroy(cr);
        cairo_surface_flush(p->surface);
        if (name != nullptr) {
            std::filesystem::create_directories(QELT_UI_SCREENSHOTS);
            const std::string path = std::string(QELT_UI_SCREENSHOTS) + "/" + name + ".png";
            EXPECT_EQ(cairo_surface_write_to_png(p->surface, path.c_str()), CAIRO_STATUS_SUCCESS);
        }
        return p;
    }
    // The axes the face declares, computed here: log frequency across, dB down.
    [[nodiscard]] double device_x(double f) const {
        const Rect p = face->plot();
        return face->zoom() *
               (p.x + p.w * std::log(f / Face::f_low) / std::log(Face::f_high / Face::f_low));
    }
    [[nodiscard]] double device_y(double db) const {
        const Rect p = face->plot();
        return face->zoom() * (p.y + p.h * (Face::db_high - db) / (Face::db_high - Face::db_low));
    }

    std::vector<qelt_ui::Port> ports = qelt_ui::control_ports(Gloamer::table, 2);
    Recorder recorder;
    std::unique_ptr<Face> face;
};

TEST_F(GloamerFace, TheCentreIsWhereTheEffectPutsItsFilter) {
    open();
    struct Case {
        float sens, min_f, max_f, direction, env, fs;
    };
    const Case cases[] = {
        {12.0f, 300.0f, 2500.0f, 0.0f, 0.0f, 48000.0f},  // at rest: min_freq
        {12.0f, 300.0f, 2500.0f, 0.0f, 0.1f, 48000.0f},  // part way, on the exponential path
        {12.0f, 300.0f, 2500.0f, 0.0f, 0.9f, 48000.0f},  // past full: the top
        {12.0f, 300.0f, 2500.0f, 1.0f, 0.0f, 48000.0f},  // Down at rest: the top
        {18.0f, 350.0f, 2200.0f, 1.0f, 0.05f, 48000.0f}, // Down part way
        {12.0f, 2000.0f, 500.0f, 0.0f, 1.0f, 48000.0f},  // max below min: 1 % above
        {24.0f, 1000.0f, 8000.0f, 0.0f, 1.0f, 8000.0f},  // the limit below Nyquist
    };
    for (const Case& c : cases) {
        open(1.0, static_cast<double>(c.fs));
        set(Gloamer::sensitivity, c.sens);
        set(Gloamer::min_freq, c.min_f);
        set(Gloamer::max_freq, c.max_f);
        set(Gloamer::direction, c.direction);
        set(Gloamer::env, c.env);
        const double expected = effect_centre(c.sens, c.min_f, c.max_f, c.direction, c.env, c.fs);
        EXPECT_NEAR(face->now().centre, expected, expected * 1e-5)
            << "env " << c.env << " min " << c.min_f << " max " << c.max_f;
    }
}

TEST_F(GloamerFace, TheResponseIsTheFiltersOwn) {
    const double fs = 48000.0;
    for (const double resonance : {0.5, 4.0, 12.0}) {
        for (const double mix : {1.0, 0.5, 0.0}) {
            const gloamer::Sweep s{.low = 300.0,
                                   .high = 2500.0,
                                   .centre = 800.0,
                                   .k = 1.0 / resonance,
                                   .mix = mix,
                                   .down = false,
                                   .gain = 4.0};
            for (const double f : {30.0, 200.0, 790.0, 800.0, 2000.0, 12000.0, 23000.0}) {
                EXPECT_NEAR(gloamer::response_db(s, 800.0, f, fs),
                            filter_db(800.0, resonance, mix, f, fs), 0.01)
                    << "resonance " << resonance << " mix " << mix << " at " << f << " Hz";
            }
        }
    }
}

TEST_F(GloamerFace, TheDrawnCurveLiesWhereTheResponsePutsIt) {
    struct Setting {
        double resonance, mix;
        float env, direction;
    };
    const Setting settings[] = {
        {4.0, 1.0, 0.0f, 0.0f}, {8.0, 0.7, 0.1f, 0.0f}, {1.0, 1.0, 0.03f, 1.0f}};
    for (const double zoom : {1.0, 2.0}) {
        for (const Setting& st : settings) {
            open(zoom);
            set(Gloamer::resonance, static_cast<float>(st.resonance));
            set(Gloamer::mix, static_cast<float>(st.mix));
            set(Gloamer::env, st.env);
            set(Gloamer::direction, st.direction);
            const double fc = face->now().centre;
            const auto picture = render();
            const Rect p = face->plot();
            const int top = static_cast<int>(face->zoom() * p.y);
            const int bottom = static_cast<int>(face->zoom() * (p.y + p.h));
            int checked = 0;
            for (const double f : {40.0, 90.0, 150.0, 400.0, 1200.0, 3000.0, 6000.0, 14000.0}) {
                // Away from the centre's marker, where the curve is a line of its own.
                if (std::abs(std::log(f / fc)) < 0.08) continue;
                const double db = filter_db(fc, st.resonance, st.mix, f, 48000.0);
                if (db < Face::db_low + 1.0 || db > Face::db_high - 1.0) continue;
                const int x = static_cast<int>(device_x(f));
                const auto row = picture->curve_row(x, top, bottom);
                ASSERT_TRUE(row) << "no curve at " << f << " Hz, zoom " << zoom;
                // The curve's middle within a pixel and a half of where the response at
                // this column's own frequency puts it.
                const double at_column = device_y(
                    filter_db(fc, st.resonance, st.mix,
                              Face::f_low * std::pow(Face::f_high / Face::f_low,
                                                     ((x + 0.5) / face->zoom() - p.x) / p.w),
                              48000.0));
                EXPECT_NEAR(*row, at_column, 1.5 * face->zoom())
                    << f << " Hz at zoom " << zoom << ", resonance " << st.resonance << ", mix "
                    << st.mix << ", centre " << fc;
                ++checked;
            }
            EXPECT_GE(checked, 5);
        }
    }
}

TEST_F(GloamerFace, ThePeakMovesWithTheEnvelopeMeter) {
    open();
    set(Gloamer::mix, 1.0f);
    for (const float env : {0.0f, 0.05f, 0.12f, 0.25f}) {
        set(Gloamer::env, env);
        const double fc = face->now().centre;
        const auto picture = render();
        const Rect p = face->plot();
        // The centre's marker sits on the curve's peak: its bright pixels' middle is in the
        // centre's column, at the peak's row (0 dB at mix 1).
        const unsigned char* data = cairo_image_surface_get_data(picture->surface);
        const int stride = cairo_image_surface_get_stride(picture->surface);
        double sx = 0.0, sy = 0.0, n = 0.0;
        for (int y = static_cast<int>(p.y) + 20; y < static_cast<int>(p.y + p.h); ++y) {
            for (int x = static_cast<int>(p.x); x < static_cast<int>(p.x + p.w); ++x) {
                const auto px = reinterpret_cast<const std::uint32_t*>(data + y * stride)[x];
                if (((px >> 16) & 0xFFu) > 215u && ((px >> 8) & 0xFFu) > 215u &&
                    (px & 0xFFu) > 215u) {
                    sx += x + 0.5;
                    sy += y + 0.5;
                    n += 1.0;
                }
            }
        }
        ASSERT_GT(n, 10.0) << "no marker at env " << env;
        EXPECT_NEAR(sy / n, device_y(0.0), 1.0) << "env " << env;
        EXPECT_NEAR(sx / n, device_x(fc), 1.0) << "env " << env << ", centre " << fc;
    }
}

TEST_F(GloamerFace, DraggingTheRangesHandlesWritesTheFrequencies) {
    open(2.0);
    const Rect p = face->plot();
    const double z = face->zoom();
    const auto logical_x = [&](double f) {
        return p.x + p.w * std::log(f / Face::f_low) / std::log(Face::f_high / Face::f_low);
    };
    const double y = p.y + p.h * 0.6;
    face->press({.at = {logical_x(300.0) * z, y * z}, .button = 1, .clicks = 1, .mods = 0u});
    face->motion({logical_x(450.0) * z, y * z}, 0u);
    face->release({logical_x(450.0) * z, y * z}, 0u);
    ASSERT_FALSE(recorder.writes.empty());
    EXPECT_EQ(recorder.writes.back().first, static_cast<std::uint32_t>(Gloamer::min_freq));
    EXPECT_NEAR(recorder.writes.back().second, 450.0f, 450.0f * 0.01f);
    EXPECT_EQ(recorder.grabs, 1);
    EXPECT_EQ(recorder.releases, 1);

    recorder.writes.clear();
    face->press({.at = {logical_x(2500.0) * z, y * z}, .button = 1, .clicks = 1, .mods = 0u});
    face->motion({logical_x(20000.0) * z, y * z}, 0u); // far past the range's end
    face->release({logical_x(20000.0) * z, y * z}, 0u);
    ASSERT_FALSE(recorder.writes.empty());
    EXPECT_EQ(recorder.writes.back().first, static_cast<std::uint32_t>(Gloamer::max_freq));
    EXPECT_EQ(recorder.writes.back().second, 8000.0f); // sanitised to its maximum

    // Away from either handle the graph takes no drag.
    recorder.writes.clear();
    face->press({.at = {logical_x(1000.0) * z, y * z}, .button = 1, .clicks = 1, .mods = 0u});
    face->motion({logical_x(1500.0) * z, y * z}, 0u);
    face->release({logical_x(1500.0) * z, y * z}, 0u);
    EXPECT_TRUE(recorder.writes.empty());
}

TEST_F(GloamerFace, TheTraceScrollsAndThePicturesAreKept) {
    open();
    set(Gloamer::resonance, 6.0f);
    // Four seconds of playing, as the host's idle calls see it: notes that rise and decay.
    double t = 100.0;
    for (int frame = 0; frame < 120; ++frame, t += 1.0 / 30.0) {
        const double phase = std::fmod(t, 0.75) / 0.75;
        set(Gloamer::env, static_cast<float>(0.3 * std::exp(-5.0 * phase)));
        face->tick(t);
    }
    EXPECT_TRUE(face->take_dirty());
    render("gloamer-1x");
    open(2.0);
    set(Gloamer::env, 0.04f);
    set(Gloamer::direction, 1.0f);
    face->tick(t);
    render("gloamer-2x");
    open();
    face->resize({1200.0, 420.0});
    set(Gloamer::env, 0.02f);
    render("gloamer-wide");
    face->resize({520.0, 360.0});
    render("gloamer-small");
}

} // namespace
