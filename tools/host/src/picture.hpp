// An RGB picture to draw into, a small bitmap font for its labels, and PNG output.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

namespace qelt_host {

struct Colour {
    std::uint8_t r = 0, g = 0, b = 0;
};

class Picture {
public:
    Picture(int width, int height, Colour background);
    [[nodiscard]] int width() const noexcept { return width_; }
    [[nodiscard]] int height() const noexcept { return height_; }

    void set(int x, int y, Colour c) noexcept; // outside the picture: nothing
    // Blends `c` over the pixel; `alpha` 0..1.
    void blend(int x, int y, Colour c, double alpha) noexcept;
    void fill(int x0, int y0, int x1, int y1, Colour c) noexcept; // [x0, x1) x [y0, y1)
    void line(double x0, double y0, double x1, double y1, Colour c, double thickness) noexcept;
    // Upper-case letters, digits and " .-:/" in a 5x7 font scaled by `scale`; returns the width.
    int text(int x, int y, std::string_view text, Colour c, int scale = 1) noexcept;

    // Throws UsageError when the file cannot be written.
    void write_png(const std::filesystem::path& file) const;

private:
    int width_, height_;
    std::vector<std::uint8_t> rgb_;
};

} // namespace qelt_host
