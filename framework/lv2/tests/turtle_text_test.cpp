// Texts and group names at the edges of what Turtle takes as they are: quotes and backslashes
// in a literal are escaped once each, and a group's symbol keeps every letter and digit, the
// first and last of each range included, while the characters just outside them become '_'.
#include "qelt_lv2/turtle.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace {

// The same variant appears in both types the writer takes, one in the identity and one in the
// bundle, so a change to one row belongs in the other too.
constexpr std::array<qelt_core::Lv2Variant, 1> kVariants{{{"urn:qelt:t:mono", "T Mono", 1}}};
constexpr std::array<qelt_lv2::Variant, 1> kBundleVariants{{{"urn:qelt:t:mono", "T Mono", 1}}};
constexpr qelt_lv2::Bundle kBundle{.variants = kBundleVariants, .state_key = "urn:qelt:t:state"};

// Builds the plug-in text around fixed values, so that only the description and the group's name
// differ from case to case.
std::string turtle(std::string_view description, std::string_view group) {
    const qelt_core::Identity identity{.name = "T",
                                       .maker = "Qelt",
                                       .description = description,
                                       .licence = "http://opensource.org/licenses/ISC",
                                       .bundle_id = "com.qelt.T",
                                       .version = {},
                                       .au_subtype = "Tttt",
                                       .au_manufacturer = "Qelt",
                                       .lv2_uri = "urn:qelt:t",
                                       .lv2_class = "UtilityPlugin",
                                       .lv2_variants = kVariants};
    // One parameter is enough: its group is the only place the tested name enters the input.
    const std::array<qelt_core::ParamInfo, 1> params{
        {{.id = "p", .name = "P", .group = group, .min = 0, .max = 1, .default_value = 0}}};
    return qelt_lv2::plugins_ttl({.bundle = kBundle,
                                  .identity = identity,
                                  .params = params,
                                  .binary = "T.so",
                                  .presets = {}});
}

TEST(Lv2TurtleText, QuotesAndBackslashesAreEscapedOnceEach) {
    // The written form includes the enclosing quotes. In the last case the three characters quote,
    // backslash, quote become six between those quotes, each with one backslash before it;
    // escaping backslashes after quotes would double the ones just added.
    const struct {
        const char* text;
        const char* written;
    } cases[] = {
        {"say \"hi\"", R"("say \"hi\"")"},
        {R"(a\b)", R"("a\\b")"},
        {"\"\\\"", R"("\"\\\"")"},
    };
    for (const auto& c : cases) {
        const std::string ttl = turtle(c.text, "G");
        EXPECT_NE(ttl.find(std::string("doap:shortdesc ") + c.written), std::string::npos)
            << c.text << "\n"
            << ttl;
    }
}

TEST(Lv2TurtleText, GroupSymbolsKeepEveryLetterAndDigitAndNothingNextToThem) {
    // Slash and colon border the digits, @ and [ the capitals, the backtick and { the small
    // letters: six characters, six underscores. Capitals come out small, and a leading digit gets
    // a g before it, since an LV2 symbol can't start with a digit.
    const struct {
        const char* name;
        const char* symbol;
    } cases[] = {
        {"az", "az"},   {"AZ", "az"},         {"a09", "a09"},
        {"z9Z", "z9z"}, {"/:@[`{", "______"}, {"0a", "g0a"},
    };
    for (const auto& c : cases) {
        const std::string ttl = turtle("", c.name);
        // The closing bracket here and the closing quote below make the match whole: a symbol with
        // extra characters at its end would fail.
        EXPECT_NE(ttl.find(std::string("<urn:qelt:t:group:") + c.symbol + ">"), std::string::npos)
            << c.name << "\n"
            << ttl;
        EXPECT_NE(ttl.find(std::string("lv2:symbol \"") + c.symbol + "\""), std::string::npos)
            << c.name << "\n"
            << ttl;
    }
}

} // namespace
