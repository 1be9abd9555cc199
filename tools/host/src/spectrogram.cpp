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
constexpr double kFloorDb = -60.0;

// Layout in pixels.
constexpr int kWidth = 1280;
constexpr int kLeft = 64, kRight = 16, kTop = 40;
constexpr int kSpectrumHeight = 440, kGap = 18, kMeterHeight = 110, kBottom = 34;
constexpr int kHeight = kTop + kSpectrumHeight + kGap + kMeterHeight + kBottom;

constexpr Colour kBackground{16, 16, 20};
constexpr Colour kAxis{150, 150, 160};
constexpr Colour kCentre{80, 230, 255};
constexpr Colour kMeter{120, 230, 90};

// In-place iterative radix-2 FFT; the length is a power of two.
void fft(std::vector<std::complex<double>>& a) {
    const std::size_t n = a.size();
    for (std::size_t i = 1, j = 0; i < n; ++i) {
        std::size_t bit = n >> 1;
        for (; (j & bit) != 0; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j) std::swap(a[i], a[j]);
    }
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
    constexpr std::array<Colour, 5> stops{
        {{0, 0, 4}, {60, 15, 110}, {180, 55, 100}, {250, 150, 40}, {252, 250, 190}}};
    const double x = std::clamp(v, 0.0, 1.0) * (stops.size() - 1);
    const auto i = std::min(static_cast<std::size_t>(x), stops.size() - 2);
    const double f = x - static_cast<double>(i);
    const auto mix = [f](std::uint8_t a, std::uint8_t b) {
        return static_cast<std::uint8_t>(a + (b - a) * f);
    };
    return {mix(stops[i].r, stops[i + 1].r), mix(stops[i].g, stops[i + 1].g),
            mix(stops[i].b, stops[i + 1].b)};
}

double y_of_hz(double hz) {
    const double u = std::log(hz / kLowHz) / std::log(kHighHz / kLowHz);
    return kTop + kSpectrumHeight * (1.0 - u);
}

} // namespace

Picture draw_spectrogram(const std::vector<float>& signal, double rate, const Sweep& sweep) {
    Picture picture(kWidth, kHeight, kBackground);
    const int plot_width = kWidth - kLeft - kRight;
    const double duration = static_cast<double>(signal.size()) / rate;
    const auto x_of_time = [&](double t) { return kLeft + plot_width * t / duration; };

    // One spectrum per pixel column, centred on the column's time.
    std::vector<std::vector<double>> columns(static_cast<std::size_t>(plot_width));
    std::vector<double> window(kWindow);
    for (int i = 0; i < kWindow; ++i)
        window[i] = 0.5 - 0.5 * std::cos(2.0 * kPi * i / kWindow);
    double loudest = 1e-12;
    std::vector<std::complex<double>> frame(kWindow);
    for (int x = 0; x < plot_width; ++x) {
        const auto centre = static_cast<long>((x + 0.5) / plot_width * signal.size());
        for (int i = 0; i < kWindow; ++i) {
            const long at = centre - kWindow / 2 + i;
            const double s = at >= 0 && at < static_cast<long>(signal.size())
                                 ? static_cast<double>(signal[static_cast<std::size_t>(at)])
                                 : 0.0;
            frame[static_cast<std::size_t>(i)] = s * window[static_cast<std::size_t>(i)];
        }
        fft(frame);
        auto& power = columns[static_cast<std::size_t>(x)];
        power.resize(kWindow / 2);
        for (int k = 0; k < kWindow / 2; ++k) {
            power[static_cast<std::size_t>(k)] = std::norm(frame[static_cast<std::size_t>(k)]);
            loudest = std::max(loudest, power[static_cast<std::size_t>(k)]);
        }
    }
    for (int y = kTop; y < kTop + kSpectrumHeight; ++y) {
        const double u = 1.0 - (y + 0.5 - kTop) / kSpectrumHeight;
        const double hz = kLowHz * std::pow(kHighHz / kLowHz, u);
        const double bin = hz * kWindow / rate;
        const auto k = static_cast<std::size_t>(bin);
        const double f = bin - static_cast<double>(k);
        for (int x = 0; x < plot_width; ++x) {
            const auto& power = columns[static_cast<std::size_t>(x)];
            if (k + 1 >= power.size()) continue;
            const double p = power[k] * (1.0 - f) + power[k + 1] * f;
            const double db = 10.0 * std::log10(std::max(p / loudest, 1e-30));
            picture.set(kLeft + x, y, heat((db - kFloorDb) / -kFloorDb));
        }
    }

    // Frequency grid and labels.
    for (const double hz : {50.0, 100.0, 200.0, 500.0, 1000.0, 2000.0, 5000.0, 10000.0}) {
        const int y = static_cast<int>(y_of_hz(hz));
        for (int x = kLeft; x < kWidth - kRight; x += 4)
            picture.blend(x, y, kAxis, 0.35);
        const std::string label = hz >= 1000.0 ? std::to_string(static_cast<int>(hz / 1000.0)) + "K"
                                               : std::to_string(static_cast<int>(hz));
        picture.text(kLeft - 8 - 6 * static_cast<int>(label.size()), y - 3, label, kAxis);
    }
    picture.text(8, kTop - 4, "HZ", kAxis);

    // The centre frequency, over the spectrum.
    for (std::size_t i = 1; i < sweep.centre_hz.size(); ++i)
        picture.line(x_of_time(sweep.seconds[i - 1]),
                     y_of_hz(std::clamp(sweep.centre_hz[i - 1], kLowHz, kHighHz)),
                     x_of_time(sweep.seconds[i]),
                     y_of_hz(std::clamp(sweep.centre_hz[i], kLowHz, kHighHz)), kCentre, 2.5);

    // The meter in its own strip below, filled from zero.
    const int meter_top = kTop + kSpectrumHeight + kGap;
    picture.fill(kLeft, meter_top, kWidth - kRight, meter_top + kMeterHeight, Colour{28, 28, 34});
    const auto y_of_level = [&](double v) {
        return meter_top + kMeterHeight * (1.0 - std::clamp(v, 0.0, 1.0));
    };
    for (std::size_t i = 0; i < sweep.meter.size(); ++i) {
        const int x0 = static_cast<int>(x_of_time(i > 0 ? sweep.seconds[i - 1] : 0.0));
        const int x1 = std::max(x0 + 1, static_cast<int>(x_of_time(sweep.seconds[i])));
        picture.fill(x0, static_cast<int>(y_of_level(sweep.meter[i])), x1, meter_top + kMeterHeight,
                     Colour{50, 110, 45});
    }
    for (std::size_t i = 1; i < sweep.meter.size(); ++i)
        picture.line(x_of_time(sweep.seconds[i - 1]), y_of_level(sweep.meter[i - 1]),
                     x_of_time(sweep.seconds[i]), y_of_level(sweep.meter[i]), kMeter, 1.5);
    picture.text(kLeft - 14, meter_top - 3, "1", kAxis);
    picture.text(kLeft - 14, meter_top + kMeterHeight - 7, "0", kAxis);

    // Time axis.
    const int axis_y = meter_top + kMeterHeight + 6;
    for (int s = 0; s <= static_cast<int>(duration); ++s) {
        const int x = static_cast<int>(x_of_time(s));
        picture.fill(x, axis_y, x + 1, axis_y + 5, kAxis);
        picture.text(x - 3, axis_y + 9, std::to_string(s) + "S", kAxis);
    }

    // Legend.
    int x = kLeft;
    picture.text(x, 12, "WET SPECTROGRAM", Colour{230, 230, 235}, 2);
    x += 16 * 12 + 24;
    picture.fill(x, 18, x + 24, 21, kCentre);
    x += 32;
    x += picture.text(x, 13, "FILTER CENTRE FREQUENCY", kCentre, 1) + 24;
    picture.fill(x, 18, x + 24, 21, kMeter);
    x += 32;
    picture.text(x, 13, "ENVELOPE METER (STRIP BELOW)", kMeter, 1);
    return picture;
}

} // namespace qelt_host
