// Stepping through UTF-8, repairing it, and cutting it where a character ends.
#include "qelt_core/utf8.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace {

namespace utf8 = qelt_core::utf8;

// Held as a std::string so that the expected texts below can be joined with +, which two plain
// literals do not allow.
const std::string kBad = "\xEF\xBF\xBD"; // U+FFFD

TEST(Utf8Next, GivesTheCodePointOrTheIllFormedSubpartsLength) {
    struct Case {
        std::string_view in;
        // Empty means ill-formed; size is then the number of bytes to step over as one unit, not a
        // character's length.
        std::optional<char32_t> code_point;
        std::size_t size;
    };
    const Case cases[] = {
        {"a", U'a', 1},
        {"\xC3\xA9x", U'\u00E9', 2},
        {"\xE2\x82\xAC", U'\u20AC', 3},
        {"\xF0\x9F\x8E\xB8", U'\U0001F3B8', 4},
        {"\xF4\x8F\xBF\xBF", U'\U0010FFFF', 4},
        {"\xC2\xA0", U'\u00A0', 2},
        {"\xC0\xA0", std::nullopt, 1},         // an overlong space is no space
        {"\xE2\x82z", std::nullopt, 2},        // cut short: the lead and its continuation
        {"\xF0\x9F\x8E", std::nullopt, 3},     // cut by the end
        {"\xED\xA0\x80", std::nullopt, 1},     // a surrogate
        {"\xF4\x90\x80\x80", std::nullopt, 1}, // above U+10FFFF
        {"\x80", std::nullopt, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.in)));
        const utf8::Step step = utf8::next(c.in);
        EXPECT_EQ(step.code_point, c.code_point);
        EXPECT_EQ(step.size, c.size);
    }
}

// The number of replacements follows the subpart lengths tested for next. ED A0 80 gives three,
// because A0 may not follow ED and so each byte stands alone, while the cut E2 82 is one subpart
// and gives one.
TEST(ValidUtf8, ReplacesEachMaximalIllFormedSubpart) {
    struct Case {
        const char* what;
        // Owning strings, since the U+0000 case needs an explicit length of 3: built from a bare
        // literal, it would end at the zero byte.
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"empty", "", ""},
        {"ASCII", "Min Freq", "Min Freq"},
        {"two-byte characters",
         "Gr\xC3\xBC\xC3\x9F"
         "e",
         "Gr\xC3\xBC\xC3\x9F"
         "e"},
        {"a four-byte character", "\xF0\x9F\x8E\xB8", "\xF0\x9F\x8E\xB8"},
        {"U+0000 is text", std::string("a\0b", 3), std::string("a\0b", 3)},
        {"a lone continuation byte", "\x80", kBad},
        {"a byte never used",
         "a\xFF"
         "b",
         "a" + kBad + "b"},
        {"an overlong slash", "\xC0\xAF", kBad + kBad},
        {"an overlong three-byte form", "\xE0\x80\xAF", kBad + kBad + kBad},
        {"a surrogate", "\xED\xA0\x80", kBad + kBad + kBad},
        {"above U+10FFFF", "\xF4\x90\x80\x80", kBad + kBad + kBad + kBad},
        {"a cut three-byte character", "a\xE2\x82z", "a" + kBad + "z"},
        {"a cut four-byte character at the end", "\xF0\x9F\x8E", kBad},
        {"a lead byte then a new character", "\xE2\xC3\xA9", kBad + "\xC3\xA9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(utf8::valid(c.in), c.out);
    }
}

TEST(Utf8CutAtBoundary, NeverSplitsACharacter) {
    struct Case {
        std::string_view text;
        std::size_t limit;
        std::size_t kept;
    };
    // Split before the e because a hex escape takes every hex digit after it, so \x9Fe would be
    // one escape. Characters start at bytes 0, 1, 2, 4 and 6.
    const std::string_view greeting = "Gr\xC3\xBC\xC3\x9F"
                                      "e"; // 7 bytes
    // A limit inside a character falls back to that character's start: 5 lies within bytes 4 and
    // 5, so 4 are kept. A limit past the end keeps the whole text, and a first character that does
    // not fit leaves 0.
    const Case cases[] = {
        {greeting, 7, 7}, {greeting, 100, 7}, {greeting, 6, 6}, {greeting, 5, 4},
        {greeting, 4, 4}, {greeting, 3, 2},   {greeting, 0, 0}, {"\xE2\x82\xAC", 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.limit);
        EXPECT_EQ(utf8::cut_at_boundary(c.text, c.limit), c.kept);
    }
}

} // namespace
