/*
 * Drawing calls go to a Cairo context bound to an in-memory RGB surface, and the finished surface
 * is encoded as PNG into a replacing file. The context keeps its state between calls, so each
 * drawing method sets the colour it needs, and those that change dashes or the transform put them
 * back. Picture owns both Cairo handles, and moving one transfers them. The font caches are
 * outside any Picture and are released separately, after the last one is gone.
 */
#include "picture.hpp"

#include "safe_file.hpp"
#include "status.hpp"

#include <cairo.h>
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <string>
#include <utility>

namespace qelt_host {
namespace {

// Debian's fonts-dejavu-core; fontconfig finds it by name.
constexpr const char* kFont = "DejaVu Sans";

void source(cairo_t* cr, Colour c, double alpha) {
    cairo_set_source_rgba(cr, c.r, c.g, c.b, alpha);
}

// Cairo's writer cannot throw: the first failure is kept and thrown once Cairo returns.
struct PngSink {
    ReplacingFile& file;
    // Set only inside the callback; write_png looks at it after Cairo returns.
    std::exception_ptr failure;
};

// The closure is the PngSink that write_png passes in. An exception must not unwind through
// Cairo's C frames, so it becomes a status here and an exception again in write_png.
cairo_status_t write_to_file(void* closure, const unsigned char* data, unsigned int length) {
    auto& sink = *static_cast<PngSink*>(closure);
    try {
        sink.file.write(data, length);
        return CAIRO_STATUS_SUCCESS;
    } catch (...) {
        sink.failure = std::current_exception();
        return CAIRO_STATUS_WRITE_ERROR;
    }
}

} // namespace

// surface_ is declared before cr_, so it is already set when cairo_create reads it.
Picture::Picture(int width, int height, Colour background)
    : width_(width), height_(height),
      surface_(cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height)),
      cr_(cairo_create(surface_)) {
    source(cr_, background, 1.0);
    cairo_paint(cr_);
}

// The source is left with null handles, which the destructor skips, so nothing is released twice.
Picture::Picture(Picture&& other) noexcept
    : width_(other.width_), height_(other.height_),
      surface_(std::exchange(other.surface_, nullptr)), cr_(std::exchange(other.cr_, nullptr)) {}

// Swapping hands this picture's old handles to the other one, whose destructor releases them.
Picture& Picture::operator=(Picture&& other) noexcept {
    if (this != &other) {
        std::swap(width_, other.width_);
        std::swap(height_, other.height_);
        std::swap(surface_, other.surface_);
        std::swap(cr_, other.cr_);
    }
    return *this;
}

Picture::~Picture() {
    if (cr_ != nullptr) cairo_destroy(cr_);
    if (surface_ != nullptr) cairo_surface_destroy(surface_);
}

void Picture::fill(double x, double y, double w, double h, Colour c, double alpha) {
    source(cr_, c, alpha);
    cairo_rectangle(cr_, x, y, w, h);
    cairo_fill(cr_);
}

void Picture::line(const std::vector<double>& x, const std::vector<double>& y, Colour c,
                   double width, double alpha) {
    // Surplus values in the longer vector are ignored, and fewer than two points draw nothing.
    const std::size_t n = std::min(x.size(), y.size());
    if (n < 2) return;
    source(cr_, c, alpha);
    cairo_set_line_width(cr_, width);
    // Round joins keep sharp peaks in a curve from growing long mitred spikes.
    cairo_set_line_join(cr_, CAIRO_LINE_JOIN_ROUND);
    cairo_set_line_cap(cr_, CAIRO_LINE_CAP_ROUND);
    cairo_move_to(cr_, x[0], y[0]);
    for (std::size_t i = 1; i < n; ++i)
        cairo_line_to(cr_, x[i], y[i]);
    cairo_stroke(cr_);
}

void Picture::dashed(double x0, double y0, double x1, double y1, Colour c, double width,
                     double alpha) {
    const double dash[] = {3.0, 3.0};
    // Round caps apply to each dash, so at width 1 a 3-unit dash looks about 4 long and the gap
    // about 2.
    cairo_set_dash(cr_, dash, 2, 0.0);
    line({x0, x1}, {y0, y1}, c, width, alpha);
    // The dash pattern stays in the context, so without this reset later solid lines would be
    // dashed too.
    cairo_set_dash(cr_, nullptr, 0, 0.0);
}

double Picture::text(double x, double y, std::string_view text, double size, Colour c, Align align,
                     bool bold) {
    // A string_view need not end in a null byte, which Cairo's text calls require.
    const std::string s(text);
    cairo_select_font_face(cr_, kFont, CAIRO_FONT_SLANT_NORMAL,
                           bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr_, size);
    cairo_text_extents_t extents{};
    cairo_text_extents(cr_, s.c_str(), &extents);
    // With x = 100 and an advance of 40, text starts at 100 for left, 80 for centre and 60 for
    // right.
    const double at = align == Align::left     ? x
                      : align == Align::centre ? x - extents.x_advance / 2.0
                                               : x - extents.x_advance;
    source(cr_, c, 1.0);
    cairo_move_to(cr_, at, y);
    cairo_show_text(cr_, s.c_str());
    return extents.x_advance;
}

// The pixels go into a temporary image of w by h, which is then painted scaled. The caller
// supplies at least w * h colours, and w and h are above zero.
void Picture::raster(double x, double y, double dw, double dh, const std::vector<Colour>& pixels,
                     int w, int h) {
    cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
    cairo_surface_flush(image);
    unsigned char* data = cairo_image_surface_get_data(image);
    // Cairo may pad rows, so each row is found by the stride in bytes and not by w * 4.
    const int stride = cairo_image_surface_get_stride(image);
    const auto byte = [](double v) {
        return static_cast<std::uint32_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255.0));
    };
    for (int row = 0; row < h; ++row) {
        auto* out = reinterpret_cast<std::uint32_t*>(data + row * stride);
        for (int col = 0; col < w; ++col) {
            const Colour& c = pixels[static_cast<std::size_t>(row) * static_cast<std::size_t>(w) +
                                     static_cast<std::size_t>(col)];
            // RGB24 holds a pixel as a native 32-bit word with red above green above blue: (1.0,
            // 0.5, 0.0) gives 255, 128, 0, or 0xFF8000.
            out[col] = (byte(c.r) << 16) | (byte(c.g) << 8) | byte(c.b);
        }
    }
    // Cairo has to be told that the pixels were changed behind its back.
    cairo_surface_mark_dirty(image);
    cairo_save(cr_);
    cairo_translate(cr_, x, y);
    // One image pixel becomes dw / w units wide: 100 columns over 400 units scale by 4. The
    // rectangle below is therefore given in image pixels.
    cairo_scale(cr_, dw / w, dh / h);
    cairo_set_source_surface(cr_, image, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr_), CAIRO_FILTER_BILINEAR);
    cairo_rectangle(cr_, 0, 0, w, h);
    cairo_fill(cr_);
    cairo_restore(cr_);
    cairo_surface_destroy(image);
}

void Picture::write_png(const std::filesystem::path& file) const {
    cairo_surface_flush(surface_);
    ReplacingFile out(file);
    PngSink sink{out, nullptr};
    const cairo_status_t status = cairo_surface_write_to_png_stream(surface_, write_to_file, &sink);
    // This comes before the status check because the status would only say that writing failed,
    // while the kept exception holds the cause.
    if (sink.failure) std::rethrow_exception(sink.failure);
    if (status != CAIRO_STATUS_SUCCESS)
        throw UsageError(file.string() + ": cannot write the picture (" +
                         cairo_status_to_string(status) + ")");
    out.commit();
}

void release_font_caches() {
    // Cairo's cached fonts refer to fontconfig objects, so they go before fontconfig is shut down.
    cairo_debug_reset_static_data();
    FcFini();
}

} // namespace qelt_host
