/*
 * Turns a dry and a wet signal, plus a control track, into one fixed-size picture.
 * draw_spectrogram computes both sets of spectra before it draws a panel, because the colours in
 * either one depend on the louder of the two peaks. draw_panel then paints the spectra with axes
 * and curve, and draw_strip adds a level track underneath. What keeps the parts aligned is
 * arithmetic on the layout constants: y_of_hz must stay the inverse of the row-to-frequency
 * formula in spectra, and the panel width doubles as the number of spectra.
 */
#include "spectrogram.hpp"

#include "text_format.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <string>

namespace qelt_host {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kWindow = 4096; // about 85 ms at 48 kHz: resolves the bass's low partials
constexpr double kLowHz = 30.0;
constexpr double kHighHz = 12000.0;
// Level, relative to the loudest point, that gets the darkest colour. It must be negative:
// draw_panel divides by its negation and the scale labels count down to it.
constexpr double kFloorDb = -60.0;

// Layout in pixels: two panels side by side, the meter strip under the wet one, the colour
// scale at the right, the settings along the bottom.
constexpr int kWidth = 1600;
constexpr int kLeft = 70, kPanelGap = 60, kScaleWidth = 90, kRight = 16;
// (1600 - 70 - 60 - 90 - 16) / 2 = 682 pixels. One more pixel here also means one more FFT per
// signal.
constexpr int kPanelWidth = (kWidth - kLeft - kPanelGap - kScaleWidth - kRight) / 2;
constexpr int kTop = 74, kSpectrumHeight = 420, kGap = 16, kMeterHeight = 90;
constexpr int kAxisHeight = 40, kSettingsHeight = 56;
constexpr int kHeight =
    kTop + kSpectrumHeight + kGap + kMeterHeight + kAxisHeight + kSettingsHeight;
constexpr int kStripTop = kTop + kSpectrumHeight + kGap; // the level strips under the panels

constexpr Colour kBackground{0.063, 0.063, 0.078};
constexpr Colour kText{0.90, 0.90, 0.92};
constexpr Colour kAxis{0.60, 0.60, 0.64};
constexpr Colour kCentre{0.31, 0.90, 1.0};
constexpr Colour kMeter{0.47, 0.90, 0.35};

// In-place iterative radix-2 FFT; the length is a power of two.
void fft(std::vector<std::complex<double>>& a) {
    const std::size_t n = a.size();
    // Bit-reversal reordering, which lets the passes below work in place. j is i with its bits
    // reversed, advanced by carrying from the top bit downwards: for n = 8, i = 1, 2, 3 gives j =
    // 4, 2, 6. Swapping only when i < j exchanges a pair once instead of undoing it later.
    for (std::size_t i = 1, j = 0; i < n; ++i) {
        std::size_t bit = n >> 1;
        for (; (j & bit) != 0; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j) std::swap(a[i], a[j]);
    }
    // Each pass joins neighbouring transforms of len / 2 points into one of len points. The
    // twiddle factor w is advanced by multiplication to save a sine and cosine per step, and
    // restarts at 1 for each block so that rounding errors do not build up across blocks.
    for (std::size_t len = 2; len <= n; len <<= 1) {
        const std::complex<double> step = std::polar(1.0, -2.0 * kPi / static_cast<double>(len));
        for (std::size_t i = 0; i < n; i += len) {
            std::complex<double> w = 1.0;
            for (std::size_t k = 0; k < len / 2; ++k) {
                const std::complex<double> u = a[i + k];
                const std::complex<double> v = a[i + k + len / 2] * w;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
                w *= step;
            }
        }
    }
}

// A dark-to-bright map (black, purple, orange, pale yellow) for 0..1.
Colour heat(double v) {
    constexpr std::array<Colour, 5> stops{{{0.0, 0.0, 0.016},
                                           {0.235, 0.059, 0.431},
                                           {0.706, 0.216, 0.392},
                                           {0.980, 0.588, 0.157},
                                           {0.988, 0.980, 0.745}}};
    const double x = std::clamp(v, 0.0, 1.0) * (stops.size() - 1);
    // The cap keeps stops[i + 1] inside the table: v = 1 gives x = 4, so i = 3 and f = 1, which is
    // exactly the last stop. In between, v = 0.6 gives x = 2.4, a blend 40% of the way from stop 2
    // to stop 3.
    const auto i = std::min(static_cast<std::size_t>(x), stops.size() - 2);
    const double f = x - static_cast<double>(i);
    const auto mix = [f](double a, double b) { return a + (b - a) * f; };
    return {mix(stops[i].r, stops[i + 1].r), mix(stops[i].g, stops[i + 1].g),
            mix(stops[i].b, stops[i + 1].b)};
}

// Logarithmic, so equal musical intervals are equally tall: 12000 Hz lands at 74, 30 Hz at 494 and
// their geometric mean, 600 Hz, halfway at 284. Frequencies outside that range fall outside the
// panel, and zero has no finite position.
double y_of_hz(double hz) {
    const double u = std::log(hz / kLowHz) / std::log(kHighHz / kLowHz);
    return kTop + kSpectrumHeight * (1.0 - u);
}

// Power spectra, one per column, on a log-frequency grid of `rows` from the top.
struct Spectra {
    std::vector<double> power; // rows x columns, row-major
    // Starts just above zero so that two silent signals still give a reference that can be divided
    // by.
    double loudest = 1e-30;
};

Spectra spectra(const std::vector<float>& signal, double rate, int columns, int rows) {
    Spectra out;
    out.power.assign(static_cast<std::size_t>(columns) * static_cast<std::size_t>(rows), 0.0);
    // A Hann window: 0 at the first sample, 1 at index 2048, then down again. Without it the cut
    // edges of a frame would smear strong partials over the quiet ones. The gain it costs needs no
    // correction, since only ratios of powers are shown.
    std::vector<double> window(kWindow);
    for (int i = 0; i < kWindow; ++i)
        window[static_cast<std::size_t>(i)] = 0.5 - 0.5 * std::cos(2.0 * kPi * i / kWindow);
    std::vector<std::complex<double>> frame(kWindow);
    for (int x = 0; x < columns; ++x) {
        // The frame is centred on the middle of its column. For 240000 samples, columns are about
        // 352 samples apart, so neighbouring frames overlap heavily.
        const auto centre =
            static_cast<long>((x + 0.5) / columns * static_cast<double>(signal.size()));
        for (int i = 0; i < kWindow; ++i) {
            // Near both ends the frame reaches outside the signal, and at is signed so that this
            // can be tested. Such samples count as silence, which also makes an empty signal yield
            // zero power throughout.
            const long at = centre - kWindow / 2 + i;
            const double s = at >= 0 && at < static_cast<long>(signal.size())
                                 ? static_cast<double>(signal[static_cast<std::size_t>(at)])
                                 : 0.0;
            frame[static_cast<std::size_t>(i)] = s * window[static_cast<std::size_t>(i)];
        }
        fft(frame);
        for (int y = 0; y < rows; ++y) {
            const double u = 1.0 - (y + 0.5) / rows;
            // The row's centre frequency as a fractional bin number. At 48 kHz, 600 Hz gives 600 *
            // 4096 / 48000 = 51.2, so bins 51 and 52 are weighted 0.8 and 0.2.
            const double bin = kLowHz * std::pow(kHighHz / kLowHz, u) * kWindow / rate;
            const auto k = static_cast<std::size_t>(bin);
            // Bins from half the window upwards mirror the lower ones. At low sample rates the top
            // rows would reach them, so those rows keep their initial zero and come out in the
            // darkest colour.
            if (k + 1 >= static_cast<std::size_t>(kWindow / 2)) continue;
            const double f = bin - static_cast<double>(k);
            // Blending matters most in the bass: near 30 Hz a row covers about 0.4 Hz, so many
            // rows share a pair of bins and would otherwise form flat blocks.
            const double p = std::norm(frame[k]) * (1.0 - f) + std::norm(frame[k + 1]) * f;
            out.power[static_cast<std::size_t>(y) * static_cast<std::size_t>(columns) +
                      static_cast<std::size_t>(x)] = p;
            out.loudest = std::max(out.loudest, p);
        }
    }
    return out;
}

// The image goes down first, then the grid, the curve and the time axis. Pass a null sweep for a
// panel without a curve.
void draw_panel(Picture& picture, double left, const Spectra& spectra, double reference,
                const char* title, double duration, const Sweep* sweep) {
    const int columns = kPanelWidth;
    std::vector<Colour> pixels(spectra.power.size());
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        // The values are squared magnitudes, hence 10 and not 20 times the logarithm. The lower
        // limit keeps log10 away from zero.
        const double db = 10.0 * std::log10(std::max(spectra.power[i] / reference, 1e-30));
        // Maps -60..0 dB to 0..1, so -15 dB becomes 0.75; heat clamps whatever is quieter than the
        // floor.
        pixels[i] = heat((db - kFloorDb) / -kFloorDb);
    }
    picture.raster(left, kTop, kPanelWidth, kSpectrumHeight, pixels, columns, kSpectrumHeight);
    picture.text(left, kTop - 14, title, 17, kText, Align::left, true);

    for (const double hz : {50.0, 100.0, 200.0, 500.0, 1000.0, 2000.0, 5000.0, 10000.0}) {
        const double y = y_of_hz(hz);
        picture.dashed(left, y, left + kPanelWidth, y, kAxis, 0.6, 0.45);
        const std::string label = hz >= 1000.0
                                      ? std::to_string(static_cast<int>(hz / 1000.0)) + " kHz"
                                      : std::to_string(static_cast<int>(hz)) + " Hz";
        picture.text(left - 8, y + 4, label, 11, kAxis, Align::right);
    }
    const auto x_of_time = [&](double t) { return left + kPanelWidth * t / duration; };
    // An empty centre_hz means there is no curve to draw. Otherwise seconds needs at least as many
    // entries, as both are read with the same index.
    if (sweep != nullptr && !sweep->centre_hz.empty()) {
        std::vector<double> xs, ys;
        for (std::size_t i = 0; i < sweep->centre_hz.size(); ++i) {
            xs.push_back(x_of_time(sweep->seconds[i]));
            // The clamp holds the curve inside the panel and keeps zero or negative frequencies
            // out of the logarithm.
            ys.push_back(y_of_hz(std::clamp(sweep->centre_hz[i], kLowHz, kHighHz)));
        }
        picture.line(xs, ys, kCentre, 2.0, 0.9);
    }

    const double axis_y = kStripTop + kMeterHeight + 8;
    // Ticks fall on whole seconds within the duration: 4.8 s gets marks from 0 to 4.
    for (int s = 0; s <= static_cast<int>(duration); ++s) {
        const double x = x_of_time(s);
        picture.fill(x, axis_y, 1, 5, kAxis);
        picture.text(x, axis_y + 18, std::to_string(s) + " s", 11, kAxis, Align::centre);
    }
}

// A strip under a panel for a level from 0 to 1 over time, with its scale.
void draw_strip(Picture& picture, double left, const std::vector<double>& xs,
                const std::vector<double>& levels, Colour colour, double width) {
    picture.fill(left, kStripTop, kPanelWidth, kMeterHeight, Colour{0.11, 0.11, 0.13});
    // Pixel rows grow downwards, so the level is flipped: 1 lies at 510, 0 at 600 and 0.25 at
    // 577.5. Levels beyond full scale are held at the edge of the strip.
    std::vector<double> ys;
    for (const double v : levels)
        ys.push_back(kStripTop + kMeterHeight * (1.0 - std::clamp(v, 0.0, 1.0)));
    picture.line(xs, ys, colour, width);
    picture.text(left - 8, kStripTop + 10, "1", 11, kAxis, Align::right);
    picture.text(left - 8, kStripTop + kMeterHeight, "0", 11, kAxis, Align::right);
}

} // namespace

Picture draw_spectrogram(const std::vector<float>& dry, const std::vector<float>& wet, double rate,
                         const Sweep& sweep, const std::vector<std::string>& settings) {
    Picture picture(kWidth, kHeight, kBackground);
    const double duration = static_cast<double>(std::max(dry.size(), wet.size())) / rate;
    const Spectra dry_spectra = spectra(dry, rate, kPanelWidth, kSpectrumHeight);
    const Spectra wet_spectra = spectra(wet, rate, kPanelWidth, kSpectrumHeight);
    // One reference for both panels, so that their colours compare.
    const double reference = std::max(dry_spectra.loudest, wet_spectra.loudest);
    const double dry_left = kLeft;
    const double wet_left = kLeft + kPanelWidth + kPanelGap;
    draw_panel(picture, dry_left, dry_spectra, reference, "Dry: the input", duration, nullptr);
    draw_panel(picture, wet_left, wet_spectra, reference, "Wet: through the component", duration,
               &sweep);
    picture.text(kLeft, 28, "Envelope filter sweep", 22, kText, Align::left, true);
    // x moves along the legend. The advance returned by text is added to it, so the second key
    // follows the first label without a hand-measured width.
    double x = kLeft + 290;
    picture.fill(x, 20, 26, 3, kCentre);
    x += 34;
    x += picture.text(x, 26, "filter centre frequency", 13, kCentre) + 26;
    picture.fill(x, 20, 26, 3, kMeter);
    x += 34;
    picture.text(x, 26, "envelope meter (strip below the wet panel)", 13, kMeter);

    // The meter under the wet panel, from zero at the start.
    std::vector<double> xs{wet_left}, levels{0.0};
    // Uses the same time-to-pixel formula as draw_panel, so the meter lines up with the curve
    // above and the ticks below.
    for (std::size_t i = 0; i < sweep.meter.size(); ++i) {
        xs.push_back(wet_left + kPanelWidth * sweep.seconds[i] / duration);
        levels.push_back(static_cast<double>(sweep.meter[i]));
    }
    draw_strip(picture, wet_left, xs, levels, kMeter, 1.5);
    // Under the dry panel, the input's peak per column: what the follower follows.
    xs.clear();
    levels.clear();
    // Columns span the longer signal, as the panels do: the wet one has the tail.
    const std::size_t span = std::max(dry.size(), wet.size());
    for (int c = 0; c < kPanelWidth; ++c) {
        // Multiplying before dividing makes one column end where the next begins, so no sample is
        // missed: with a span of 240000, column 0 takes 0..350 and column 1 starts at 351. Once
        // the dry signal has ended, both limits equal its size, the range is empty and the level
        // is 0.
        const std::size_t from =
            std::min(dry.size(), span * static_cast<std::size_t>(c) / kPanelWidth);
        const std::size_t to =
            std::min(dry.size(), span * static_cast<std::size_t>(c + 1) / kPanelWidth);
        float level = 0.0f;
        for (std::size_t i = from; i < to; ++i)
            level = std::max(level, std::fabs(dry[i]));
        xs.push_back(dry_left + c + 0.5);
        levels.push_back(static_cast<double>(level));
    }
    draw_strip(picture, dry_left, xs, levels, kAxis, 1.0);
    picture.text(dry_left + kPanelWidth - 6, kStripTop + 16, "input peak", 12, kAxis, Align::right);

    // The colour scale, in dB below the loudest point of either panel.
    const double scale_left = wet_left + kPanelWidth + 24;
    std::vector<Colour> bar;
    for (int y = 0; y < kSpectrumHeight; ++y)
        bar.push_back(heat(1.0 - (y + 0.5) / kSpectrumHeight));
    // The bar is a single column of pixels, stretched to a width of 16. It uses the same heat
    // function as the panels, so its colours can be read against them.
    picture.raster(scale_left, kTop, 16, kSpectrumHeight, bar, 1, kSpectrumHeight);
    for (int db = 0; db >= static_cast<int>(kFloorDb); db -= 10) {
        // Both operands are negative, so the quotient runs from 0 at the top to 1 at the bottom;
        // -30 dB sits halfway.
        const double y = kTop + kSpectrumHeight * (db / kFloorDb);
        picture.fill(scale_left + 16, y, 4, 1, kAxis);
        picture.text(scale_left + 24, y + 4, std::to_string(db) + " dB", 11, kAxis);
    }

    // The settings the wet signal was rendered with.
    picture.text(kLeft, kHeight - 22, "Settings:  " + joined(settings, "   "), 13, kText);
    return picture;
}

} // namespace qelt_host
