// The Turtle a small description writes: the plug-in's class, one-line texts where given and
// none where not, port symbols, group symbols made from names of every kind of character, and
// units.
#include "qelt_lv2/turtle.hpp"

#include <gtest/gtest.h>

#include <array>
#include <span>
#include <string>

namespace {

// The same single variant is written twice because the identity and the bundle each take their own
// type; keep the two alike. With one variant, each port is written once, so the tests can count
// exact occurrences.
constexpr std::array<qelt_core::Lv2Variant, 1> kVariants{{{"urn:qelt:t:mono", "T Mono", 1}}};
constexpr std::array<qelt_lv2::Variant, 1> kBundleVariants{{{"urn:qelt:t:mono", "T Mono", 1}}};
constexpr qelt_lv2::Bundle kBundle{.variants = kBundleVariants, .state_key = "urn:qelt:t:state"};

// "Stage 2b" tries capitals and a space, and "9 Lives" a leading digit, which a symbol may not
// have. The last parameter has neither group nor description, so it shows what is left out.
const std::array<qelt_core::ParamInfo, 3> kParams{{
    {.id = "drive",
     .name = "Drive",
     .description = "How hard the input is pushed",
     .group = "Stage 2b",
     .min = 0,
     .max = 1,
     .default_value = 0},
    {.id = "tone", .name = "Tone", .group = "9 Lives", .min = 0, .max = 1, .default_value = 0},
    {.id = "bare", .name = "Bare", .min = 0, .max = 1, .default_value = 0},
}};

// An empty description stands for one not given. The identity is local, which is enough because
// the Turtle comes back as a string of its own.
std::string turtle(std::string_view description,
                   std::span<const qelt_core::ParamInfo> params = kParams) {
    const qelt_core::Identity identity{.name = "T",
                                       .maker = "Qelt",
                                       .description = description,
                                       .licence = "http://opensource.org/licenses/ISC",
                                       .bundle_id = "com.qelt.T",
                                       .version = {},
                                       .au_subtype = "Tttt",
                                       .au_manufacturer = "Qelt",
                                       .lv2_uri = "urn:qelt:t",
                                       .lv2_class = "DistortionPlugin",
                                       .lv2_variants = kVariants};
    return qelt_lv2::plugins_ttl({.bundle = kBundle,
                                  .identity = identity,
                                  .params = params,
                                  .binary = "T.so",
                                  .presets = {}});
}

// Each search resumes one character after the last match, so overlapping matches count too: "aa"
// occurs twice in "aaa".
std::size_t count(const std::string& text, const std::string& piece) {
    std::size_t n = 0;
    for (auto at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1))
        ++n;
    return n;
}

TEST(Lv2TurtleTerms, ClassTextsSymbolsAndGroups) {
    const std::string ttl = turtle("Pushes things");
    for (const std::string piece :
         {"lv2:DistortionPlugin", "doap:shortdesc \"Pushes things\"",
          "rdfs:comment \"How hard the input is pushed\"", "lv2:symbol \"drive\"",
          "lv2:symbol \"tone\"", "lv2:symbol \"bare\"", "<urn:qelt:t:group:stage_2b>",
          "lv2:symbol \"stage_2b\"", "<urn:qelt:t:group:g9_lives>", "lv2:symbol \"g9_lives\""}) {
        // On failure the whole Turtle is printed, since the missing piece alone would not show
        // what was written instead.
        EXPECT_NE(ttl.find(piece), std::string::npos) << piece << "\n" << ttl;
    }
    // Texts only where given: one parameter has a comment.
    EXPECT_EQ(count(ttl, "\t\trdfs:comment "), 1u) << ttl;
    // One tab also matches inside a parameter's two, so it is the text that tells this comment
    // from the others.
    EXPECT_EQ(count(ttl, "\trdfs:comment \"Pushes things\""), 1u) << ttl; // the plug-in's
    const std::string bare = turtle("");
    EXPECT_EQ(bare.find("doap:shortdesc"), std::string::npos) << bare;
    // Searched without tabs, to catch a comment at either depth: with the plug-in's text gone,
    // only that of "drive" remains.
    EXPECT_EQ(count(bare, "rdfs:comment"), 1u) << bare; // the parameter's alone
}

// A unit text the units vocabulary names gets its term, compared exactly; any other gets a
// unit of its own that shows the text as it is.
TEST(Lv2TurtleTerms, UnitsByTheirTermsOrAsTheirOwn) {
    // "deg" is close to the vocabulary's degree but is not the text that stands for it, so it must
    // not be turned into the term.
    const std::array<qelt_core::ParamInfo, 5> params{{
        {.id = "phase", .name = "Phase", .unit = "°", .max = 360},
        {.id = "gain", .name = "Gain", .unit = "dB", .max = 1},
        {.id = "span", .name = "Span", .unit = "deg", .max = 360},
        {.id = "pull", .name = "Pull", .unit = "N", .max = 1},
        {.id = "bare", .name = "Bare", .max = 1},
    }};
    const std::string ttl = turtle("", params);
    // The tabs and the line end pin the whole line, so a longer term that merely begins the same
    // would not count.
    EXPECT_EQ(count(ttl, "\t\tunits:unit units:degree ;\n"), 1u) << ttl;
    EXPECT_EQ(count(ttl, "\t\tunits:unit units:db ;\n"), 1u) << ttl;
    for (const std::string_view own : {"deg", "N"}) {
        const std::string symbol = "units:symbol \"" + std::string(own) + "\" ;";
        // The render text is a printf format: a value of 90 in "deg" shows as the number, a space
        // and deg.
        const std::string render = "units:render \"%f " + std::string(own) + "\"";
        EXPECT_EQ(count(ttl, symbol), 1u) << own << "\n" << ttl;
        EXPECT_EQ(count(ttl, render), 1u) << own << "\n" << ttl;
    }
    // Two terms and two units of their own make four for five parameters.
    EXPECT_EQ(count(ttl, "units:unit"), 4u) << ttl; // none for the parameter without a unit
    // A text that has a term must not also be written out as a symbol of its own.
    EXPECT_EQ(ttl.find("\"°\""), std::string::npos) << ttl;
}

} // namespace
