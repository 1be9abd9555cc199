// A picture drawn with Cairo: anti-aliased lines, real text in a Debian font, rasters of
// pixels, and PNG output written safely.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

struct _cairo;
struct _cairo_surface;

namespace qelt_host {

struct Colour {
    double r = 0, g = 0, b = 0; // 0..1
};

enum class Align { left, centre, right };

class Picture {
public:
    Picture(int width, int height, Colour background);
    Picture(const Picture&) = delete;
    Picture& operator=(const Picture&) = delete;
    Picture(Picture&&) noexcept;
    Picture& operator=(Picture&&) noexcept;
    ~Picture();

    [[nodiscard]] int width() const noexcept { return width_; }
    [[nodiscard]] int height() const noexcept { return height_; }

    void fill(double x, double y, double w, double h, Colour c, double alpha = 1.0);
    // A polyline through (x[i], y[i]).
    void line(const std::vector<double>& x, const std::vector<double>& y, Colour c, double width,
              double alpha = 1.0);
    void dashed(double x0, double y0, double x1, double y1, Colour c, double width, double alpha);
    // Text with its baseline at y; returns its width.
    double text(double x, double y, std::string_view text, double size, Colour c,
                Align align = Align::left, bool bold = false);
    // Pixels (row-major, width w) placed at (x, y) and scaled to (dw, dh).
    void raster(double x, double y, double dw, double dh, const std::vector<Colour>& pixels, int w,
                int h);

    // Written beside the file and renamed into place. Throws UsageError.
    void write_png(const std::filesystem::path& file) const;

private:
    int width_, height_;
    _cairo_surface* surface_ = nullptr;
    _cairo* cr_ = nullptr;
};

// Frees Cairo's and fontconfig's caches, which would otherwise live until the process ends
// (and be reported as leaks). Call only when no Picture is left.
void release_font_caches();

} // namespace qelt_host
