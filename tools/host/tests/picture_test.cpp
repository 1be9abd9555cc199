// Where Picture puts what it draws, found by the pixels of the PNG it writes.
#include "picture.hpp"

#include <cairo.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>

using qelt_host::Align;
using qelt_host::Colour;
using qelt_host::Picture;

namespace {

// Text is drawn black on white at a known anchor, saved as a PNG and read back to find which
// columns hold dark pixels. PictureText repeats this for each alignment and compares those columns
// with the place worked out from the anchor and the width that text() returned. An Ink still at -1
// means nothing dark was found.
struct Ink {
    int first = -1, last = -1; // the leftmost and rightmost columns with a dark pixel
};

Ink ink_of(const std::filesystem::path& png) {
    const std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> image(
        cairo_image_surface_create_from_png(png.c_str()), &cairo_surface_destroy);
    EXPECT_EQ(cairo_surface_status(image.get()), CAIRO_STATUS_SUCCESS);
    cairo_surface_flush(image.get());
    const unsigned char* data = cairo_image_surface_get_data(image.get());
    const int stride = cairo_image_surface_get_stride(image.get());
    Ink ink;
    for (int y = 0; y < cairo_image_surface_get_height(image.get()); ++y)
        for (int x = 0; x < cairo_image_surface_get_width(image.get()); ++x) {
            // Rows are stride bytes apart and pixels 4 bytes: at a stride of 1600, x = 10 in row 2
            // is byte 3241. The text is black on white, so one colour channel is enough, and the
            // threshold leaves out faint antialiased edges.
            const unsigned char green = data[y * stride + 4 * x + 1];
            if (green > 128) continue;
            // Rows are scanned from the top, so a later row may start further left than the first
            // one with ink.
            if (ink.first < 0 || x < ink.first) ink.first = x;
            ink.last = std::max(ink.last, x);
        }
    return ink;
}

struct AlignCase {
    Align align;
    const char* name;
};

// GoogleTest finds this by argument lookup and prints the name in place of the raw bytes.
void PrintTo(const AlignCase& c, std::ostream* os) {
    *os << c.name;
}

class PictureText : public ::testing::TestWithParam<AlignCase> {};

// Text anchored at x = 200: starting there, centred on it, or ending there.
TEST_P(PictureText, SitsWhereItsAlignmentAnchorsIt) {
    const std::filesystem::path png = std::filesystem::path(::testing::TempDir()) /
                                      (std::string("qelt_picture_") + GetParam().name + ".png");
    constexpr double kAnchor = 200.0;
    double width = 0.0;
    {
        // The inner scope destroys the Picture before the font caches are released.
        Picture picture(400, 60, Colour{1, 1, 1});
        width = picture.text(kAnchor, 40, "MMMMMM", 24, Colour{0, 0, 0}, GetParam().align);
        picture.write_png(png);
    }
    qelt_host::release_font_caches();
    // Guards the test's meaning: at width 0 all three alignments would expect the same place.
    // Above 60, their starts lie more than 30 pixels apart, well past the tolerance of 6.
    ASSERT_GT(width, 60.0);
    const Ink ink = ink_of(png);
    std::filesystem::remove(png);
    ASSERT_GE(ink.first, 0);
    // For a width of 120 the text starts at 200, 140 or 80 and ends at 320, 260 or 200, within the
    // 400 pixels of the picture.
    const double start = GetParam().align == Align::left     ? kAnchor
                         : GetParam().align == Align::centre ? kAnchor - width / 2.0
                                                             : kAnchor - width;
    // Glyphs sit a few pixels inside their advance.
    EXPECT_NEAR(ink.first, start, 6.0);
    EXPECT_NEAR(ink.last, start + width, 6.0);
}

INSTANTIATE_TEST_SUITE_P(Alignments, PictureText,
                         ::testing::Values(AlignCase{Align::left, "left"},
                                           AlignCase{Align::centre, "centre"},
                                           AlignCase{Align::right, "right"}),
                         [](const auto& p) { return std::string(p.param.name); });

} // namespace
