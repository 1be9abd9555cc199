// Host strings to text and back: what is taken, what is refused, how bad bytes are repaired.
#include "sys/sys.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using qelt_au::cf_string;
using qelt_au::string_from_cf;

const std::string kBad = "\xEF\xBF\xBD"; // U+FFFD

// The caller owns the returned reference and must release it. The length comes from the string's
// size, so a zero byte inside the text is passed on, and bytes that are not valid UTF-8 give null.
CFStringRef make(const std::string& bytes) {
    return CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(bytes.data()),
                                   static_cast<CFIndex>(bytes.size()), kCFStringEncodingUTF8,
                                   false);
}

TEST(StringFromCf, TakesTextsUpTo1023BytesAndBorrowsThem) {
    struct Case {
        const char* what;
        std::string text;
        std::optional<std::string> taken;
    };
    // 341 euro signs of three bytes each make exactly 1023 bytes, which shows that the limit
    // counts UTF-8 bytes and not characters.
    const std::string euros_1023 = [] {
        std::string s;
        for (int i = 0; i < 341; ++i)
            s += "\xE2\x82\xAC";
        return s;
    }();
    // A text over the limit is refused whole, never shortened: one more euro sign makes 1026 bytes
    // and yields no value. An empty text is still a text, distinct from nullopt. The explicit
    // length 5 keeps "cd" behind the zero byte, so the cut happens in string_from_cf.
    const Case cases[] = {
        {"empty", "", ""},
        {"a name", "Warm pad", "Warm pad"},
        {"1023 ASCII bytes", std::string(1023, 'x'), std::string(1023, 'x')},
        {"1024 ASCII bytes", std::string(1024, 'x'), std::nullopt},
        {"1023 bytes of euro signs", euros_1023, euros_1023},
        {"1026 bytes of euro signs", euros_1023 + "\xE2\x82\xAC", std::nullopt},
        {"cut at U+0000", std::string("ab\0cd", 5), "ab"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const CFStringRef string = make(c.text);
        ASSERT_NE(string, nullptr);
        EXPECT_EQ(string_from_cf(string), c.taken);
        EXPECT_EQ(CFGetRetainCount(string), 1);
        CFRelease(string);
    }
}

TEST(StringFromCf, NullAndOtherKindsOfObjectAreNoText) {
    EXPECT_EQ(string_from_cf(nullptr), std::nullopt);
    const SInt32 five = 5;
    const CFNumberRef number = CFNumberCreate(nullptr, kCFNumberSInt32Type, &five);
    // A number is not turned into text: the result is absent, not "5".
    EXPECT_EQ(string_from_cf(number), std::nullopt);
    EXPECT_EQ(CFGetRetainCount(number), 1);
    CFRelease(number);
    // These bytes would read as "ab", so the refusal must rest on the kind of object and not on
    // its content.
    const UInt8 bytes[] = {'a', 'b'};
    const CFDataRef data = CFDataCreate(nullptr, bytes, 2);
    EXPECT_EQ(string_from_cf(data), std::nullopt);
    CFRelease(data);
}

TEST(CfString, GivesOneReferenceAndNeverNullForBadBytes) {
    // The last literal is split because a hex escape takes every hex digit that follows, and the
    // "e" would become part of \x9F.
    for (const std::string& text : {std::string("Envelope"), std::string(""),
                                    std::string("Gr\xC3\xBC\xC3\x9F"
                                                "e")}) {
        const CFStringRef string = cf_string(text);
        ASSERT_NE(string, nullptr);
        EXPECT_EQ(CFGetRetainCount(string), 1);
        EXPECT_EQ(string_from_cf(string), text);
        CFRelease(string);
    }
    // 0xFF can never occur in UTF-8. That one byte becomes one U+FFFD while its neighbours stay,
    // so three bytes in come back as five.
    const CFStringRef repaired = cf_string("a\xFF"
                                           "b");
    ASSERT_NE(repaired, nullptr);
    EXPECT_EQ(string_from_cf(repaired), "a" + kBad + "b");
    CFRelease(repaired);
}

} // namespace
