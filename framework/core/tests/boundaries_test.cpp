// Edges the other core tests leave open: the last byte a range admits, a table whose first two
// records collide, a meter as the first parameter, and the control-word bits the flush-to-zero
// guard sets, named by the processor's published bit positions rather than the guard's own
// constant.
#include "qelt_core/flush_to_zero.hpp"
#include "qelt_core/identity.hpp"
#include "qelt_core/param.hpp"
#include "qelt_core/plugin.hpp"
#include "qelt_core/run_shell.hpp"
#include "qelt_core/utf8.hpp"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace utf8 = qelt_core::utf8;
using qelt_core::FlushToZero;
using qelt_core::ParamInfo;
using qelt_core::ParamSet;
using qelt_core::TableError;

TEST(Utf8Edges, ASecondByteJustOutsideItsRangeEndsTheSubpart) {
    struct Case {
        std::string_view in;
        std::optional<char32_t> code_point;
        std::size_t size;
    };
    const Case cases[] = {
        {"\xC2\xBF", U'\u00BF', 2},
        {"\xC2\xC0", std::nullopt, 1},
        {"\xE1\xBF\xBF", U'\u1FFF', 3},
        {"\xE1\xC0\x80", std::nullopt, 1},
        {"\xE1\x80\xC0", std::nullopt, 2},
        {"\xF1\xBF\xBF\xBF", U'\U0007FFFF', 4},
        {"\xF1\xC0\x80\x80", std::nullopt, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.in)));
        const utf8::Step step = utf8::next(c.in);
        EXPECT_EQ(step.code_point, c.code_point);
        EXPECT_EQ(step.size, c.size);
    }
}

TEST(Utf8Edges, ATextExactlyAtTheLimitIsKeptWhole) {
    // The view ends inside a character; the bytes past its end are no part of it.
    const std::string backing = "a\xC3\xA9";
    EXPECT_EQ(utf8::cut_at_boundary(std::string_view(backing.data(), 2), 2), 2u);
    EXPECT_EQ(utf8::cut_at_boundary(std::string_view(backing.data(), 1), 1), 1u);
}

TEST(ParamTableEdges, TheFirstTwoRecordsSharingAnIdAreADuplicate) {
    const ParamInfo a = {.id = "a", .name = "a", .min = 0, .max = 1, .default_value = 0};
    const ParamInfo b = {.id = "b", .name = "b", .min = 0, .max = 1, .default_value = 0};
    for (const std::vector<ParamInfo>& table :
         {std::vector{a, a}, std::vector{b, a, a}, std::vector{a, b, b}}) {
        try {
            (void)ParamSet::with_channels(table, 1);
            ADD_FAILURE() << "no error for " << table.size() << " records";
        } catch (const TableError& e) {
            EXPECT_STREQ(e.what(), table.back().id == "a" ? "duplicate parameter id a"
                                                          : "duplicate parameter id b");
        }
    }
}

// Out of line, so the multiplication cannot be moved across the guard's register writes.
[[gnu::noinline]] float product(float a, float b) {
    volatile float x = a;
    return x * b;
}

TEST(FlushToZeroBits, SetsExactlyThePublishedFlushBits) {
#if defined(__x86_64__)
    constexpr FlushToZero::Word published = 0x8000u | 0x0040u; // MXCSR FTZ (bit 15), DAZ (bit 6)
#elif defined(__aarch64__)
    constexpr FlushToZero::Word published = FlushToZero::Word{1} << 24; // FPCR FZ
#else
    GTEST_SKIP() << "no known floating-point control register";
    constexpr FlushToZero::Word published = 0;
#endif
    const auto before = FlushToZero::read();
    ASSERT_EQ(before & published, 0u) << "the test runner already flushes";
    {
        const FlushToZero guard;
        EXPECT_EQ(FlushToZero::read(), before | published);
        // A denormal operand counts as zero, even where the product would be normal.
        EXPECT_EQ(product(1e-40f, 1e20f), 0.0f);
    }
    EXPECT_EQ(FlushToZero::read(), before);
    EXPECT_NE(product(1e-40f, 1e20f), 0.0f);
}

// Meters first and last, a control between them.
constexpr std::array<ParamInfo, 3> kMetersAround{{
    {.id = "in", .name = "In", .kind = qelt_core::ParamKind::Meter},
    {.id = "gain", .name = "Gain", .min = 0, .max = 1, .default_value = 1},
    {.id = "out", .name = "Out", .kind = qelt_core::ParamKind::Meter},
}};

struct MetersAround {
    ParamSet set = ParamSet::with_channels(kMetersAround, 1);
    static qelt_core::Layout layout() { return {}; }
    ParamSet params() const { return set; }
    void prepare(const qelt_core::Config&) {}
    void process(qelt_core::Slices, const qelt_core::Transport&) {}
};

TEST(RunShellEdges, AMeterFirstIsAmongTheMetersAndWhatIsNotSaidIsNone) {
    qelt_core::PluginInner<MetersAround> inner;
    const qelt_core::RunShell shell(inner);
    EXPECT_EQ(std::vector<std::uint32_t>(shell.meters().begin(), shell.meters().end()),
              (std::vector<std::uint32_t>{0, 2}));
    // An effect that says nothing of latency, tail or instruments has none of them.
    EXPECT_EQ(inner.latency(), 0u);
    EXPECT_EQ(inner.tail(), 0u);
    EXPECT_FALSE(inner.is_instrument());
}

TEST(IdentityCodes, FourCharactersHighByteFirstAndVersionsAsOneInteger) {
    EXPECT_EQ(qelt_core::four_cc("Abcd"), 0x41626364u);
    EXPECT_EQ(qelt_core::four_cc("ab"), 0x61622020u); // padded with spaces, as hosts show it
    EXPECT_EQ(qelt_core::four_cc("abcdef"), 0x61626364u);
    EXPECT_EQ((qelt_core::Version{2, 3, 4}.packed()), 0x00020304u);
    EXPECT_EQ(qelt_core::Version{}.packed(), 0x00010000u); // an effect that names none is 1.0.0
}

} // namespace
