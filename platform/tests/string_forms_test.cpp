// Strings written out in the UTF-16 and UTF-32 forms, a character beyond the first plane and a
// lone surrogate among them, and comparison with and without case folding.
#include <CoreFoundation/CoreFoundation.h>

#include <gtest/gtest.h>

#include <vector>

namespace {

// Encodes part of a string and returns the bytes written. A negative length takes the whole
// string, and a loss of 0 makes the conversion stop at the first character the encoding can't
// hold. converted, if given, receives the count of UTF-16 units consumed, not bytes. Results must
// fit in 64 bytes, or the tail is left out.
std::vector<UInt8> bytes_of(CFStringRef s, CFStringEncoding encoding, UInt8 loss = 0,
                            CFIndex* converted = nullptr, CFIndex length = -1) {
    std::vector<UInt8> out(64, 0xEE);
    CFIndex used = 0;
    const CFIndex n =
        CFStringGetBytes(s, CFRangeMake(0, length < 0 ? CFStringGetLength(s) : length), encoding,
                         loss, false, out.data(), static_cast<CFIndex>(out.size()), &used);
    if (converted != nullptr) *converted = n;
    // used is the byte count actually written, so the 0xEE filler behind it never reaches a
    // comparison.
    out.resize(static_cast<std::size_t>(used));
    return out;
}

TEST(StringForms, ACharacterBeyondTheFirstPlaneInEachWideForm) {
    const UniChar units[] = {u'a', 0xD83D, 0xDE00}; // "a" U+1F600
    CFStringRef s = CFStringCreateWithCharacters(nullptr, units, 3);
    // U+1F600 less 0x10000 is 0xF600: its top ten bits, 0x3D, give 0xD83D and its low ten, 0x200,
    // give 0xDE00. bytes_of asks for no external representation, so no byte-order mark comes
    // first.
    EXPECT_EQ(bytes_of(s, kCFStringEncodingUTF16BE),
              (std::vector<UInt8>{0x00, 0x61, 0xD8, 0x3D, 0xDE, 0x00}));
    EXPECT_EQ(bytes_of(s, kCFStringEncodingUTF16LE),
              (std::vector<UInt8>{0x61, 0x00, 0x3D, 0xD8, 0x00, 0xDE}));
    // In UTF-32 the pair joins into one four-byte value, so three units give eight bytes.
    EXPECT_EQ(bytes_of(s, kCFStringEncodingUTF32BE),
              (std::vector<UInt8>{0, 0, 0, 0x61, 0x00, 0x01, 0xF6, 0x00}));
    EXPECT_EQ(bytes_of(s, kCFStringEncodingUTF32LE),
              (std::vector<UInt8>{0x61, 0, 0, 0, 0x00, 0xF6, 0x01, 0x00}));
    CFRelease(s);
}

TEST(StringForms, ALoneSurrogateHasNoUtf32FormAndTakesTheLossByte) {
    // A range that splits the pair leaves its first half alone.
    const UniChar units[] = {u'a', 0xD83D, 0xDE00};
    CFStringRef s = CFStringCreateWithCharacters(nullptr, units, 3);
    CFIndex converted = 0;
    EXPECT_EQ(bytes_of(s, kCFStringEncodingUTF32LE, 0, &converted, 2),
              (std::vector<UInt8>{0x61, 0, 0, 0}));
    EXPECT_EQ(converted, 1);
    // The loss byte goes in as a single byte, not widened to a four-byte unit: five bytes in all,
    // and both units count as converted.
    EXPECT_EQ(bytes_of(s, kCFStringEncodingUTF32LE, '?', &converted, 2),
              (std::vector<UInt8>{0x61, 0, 0, 0, '?'}));
    EXPECT_EQ(converted, 2);
    // UTF-16 passes it as it is.
    EXPECT_EQ(bytes_of(s, kCFStringEncodingUTF16LE, 0, &converted, 2),
              (std::vector<UInt8>{0x61, 0x00, 0x3D, 0xD8}));
    CFRelease(s);
}

TEST(StringForms, ComparisonFoldsCaseOnlyWhenAsked) {
    struct Case {
        const char *a, *b;
        CFStringCompareFlags flags;
        CFComparisonResult result;
    };
    const Case cases[] = {
        {"abc", "ABC", 0, kCFCompareGreaterThan},
        {"abc", "ABC", kCFCompareCaseInsensitive, kCFCompareEqualTo},
        {"abc", "ABD", kCFCompareCaseInsensitive, kCFCompareLessThan},
        {"ABD", "abc", kCFCompareCaseInsensitive, kCFCompareGreaterThan},
        {"ab", "abc", 0, kCFCompareLessThan},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.a << " " << c.b << " " << c.flags);
        CFStringRef a = CFStringCreateWithCString(nullptr, c.a, kCFStringEncodingUTF8);
        CFStringRef b = CFStringCreateWithCString(nullptr, c.b, kCFStringEncodingUTF8);
        EXPECT_EQ(CFStringCompare(a, b, c.flags), c.result);
        CFRelease(a);
        CFRelease(b);
    }
}

} // namespace

namespace {

TEST(StringForms, APairReadFromUtf16BytesIsWrittenAsItsUtf8) {
    // "a" U+1F601, little-endian, with a byte-order mark.
    const UInt8 wide[] = {0xFF, 0xFE, 0x61, 0x00, 0x3D, 0xD8, 0x01, 0xDE};
    CFStringRef s =
        CFStringCreateWithBytes(nullptr, wide, sizeof wide, kCFStringEncodingUTF16, true);
    // Stops here on null, before the calls below use the string.
    ASSERT_NE(s, nullptr);
    // The mark is consumed, not kept: eight bytes less two leave three units.
    EXPECT_EQ(CFStringGetLength(s), 3);
    char narrow[8] = {};
    ASSERT_TRUE(CFStringGetCString(s, narrow, sizeof narrow, kCFStringEncodingUTF8));
    EXPECT_STREQ(narrow, "a\xF0\x9F\x98\x81");
    CFRelease(s);
}

} // namespace
