// Texts laid out for people: lists whose parts stay whole, and columns counted in characters.
#include "text_format.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using qelt_host::listed;
using qelt_host::padded;
using qelt_host::text_width;

TEST(Listed, TakesTheFirstSeparatorNoPartHolds) {
    const struct {
        std::vector<std::string> parts;
        std::string text;
    } cases[] = {
        {{"Up", "Down"}, "Up | Down"},
        {{"1/2", "1/4 dotted"}, "1/2 | 1/4 dotted"},
        {{"A|B", "C"}, "A|B | C"}, // a bar without the blanks is no separator
        {{"Fast | bright", "Slow"}, "Fast | bright, Slow"},
        {{"Fast | bright", "Slow, dark"}, "Fast | bright; Slow, dark"},
        {{"One"}, "One"},
        {{}, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(listed(c.parts), c.text);
}

TEST(TextWidth, CountsCodePointsNotBytes) {
    const struct {
        std::string text;
        std::size_t width;
    } cases[] = {
        {"", 0},           {"Hz", 2}, {"\u00B0", 1}, {"90.00 \u00B0", 7}, {"D\u00E9part", 6},
        {"\u20AC5", 2},    // three bytes
        {"\U0001D400", 1}, // four bytes
    };
    for (const auto& c : cases)
        EXPECT_EQ(text_width(c.text), c.width) << c.text;
}

TEST(Padded, FillsToTheWidthInCharactersAndNeverCuts) {
    EXPECT_EQ(padded("90.00 \u00B0", 9), "90.00 \u00B0  ");
    EXPECT_EQ(padded("\u00B0", 3, true), "  \u00B0");
    EXPECT_EQ(padded("Hz", 2), "Hz");
    EXPECT_EQ(padded("Hertz", 2), "Hertz");
    EXPECT_EQ(padded("", 2), "  ");
}

} // namespace
