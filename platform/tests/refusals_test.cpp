// What the CoreFoundation stand-in answers for a null object, an object of another type, a
// negative size or capacity, and containers that differ in their first element only.
#include <CoreFoundation/CoreFoundation.h>

#include <gtest/gtest.h>

namespace {

TEST(CfRefusals, NullObjectsAnswerZeroOrNothing) {
    EXPECT_EQ(CFGetRetainCount(nullptr), 0);
    EXPECT_EQ(CFHash(nullptr), 0u);
    EXPECT_EQ(CFGetTypeID(nullptr), 0u);
    EXPECT_FALSE(CFEqual(nullptr, CFSTR("a")));
    const void* keys[1] = {CFSTR("unset")};
    const void* values[1] = {CFSTR("unset")};
    CFDictionaryGetKeysAndValues(nullptr, keys, values);
    EXPECT_EQ(keys[0], CFSTR("unset"));
    EXPECT_EQ(values[0], CFSTR("unset"));
}

TEST(CfRefusals, AnObjectOfAnotherTypeIsNoDictionary) {
    const void* one[] = {CFSTR("k")};
    CFArrayRef array = CFArrayCreate(nullptr, one, 1, &kCFTypeArrayCallBacks);
    const void* keys[1] = {CFSTR("unset")};
    const void* values[1] = {CFSTR("unset")};
    CFDictionaryGetKeysAndValues(reinterpret_cast<CFDictionaryRef>(array), keys, values);
    EXPECT_EQ(keys[0], CFSTR("unset"));
    EXPECT_EQ(values[0], CFSTR("unset"));
    CFRelease(array);
}

TEST(CfRefusals, NegativeSizesAndMissingBytesCreateNothing) {
    const UInt8 byte = 7;
    EXPECT_EQ(CFDataCreate(nullptr, nullptr, 1), nullptr);
    EXPECT_EQ(CFDataCreate(nullptr, &byte, -1), nullptr);
    EXPECT_EQ(CFDataCreateMutable(nullptr, -1), nullptr);
    EXPECT_EQ(CFArrayCreateMutable(nullptr, -1, &kCFTypeArrayCallBacks), nullptr);
    EXPECT_EQ(CFArrayCreate(nullptr, nullptr, 1, &kCFTypeArrayCallBacks), nullptr);
    // No bytes and no length is an empty data; one byte is that byte.
    CFDataRef empty = CFDataCreate(nullptr, nullptr, 0);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(CFDataGetLength(empty), 0);
    CFRelease(empty);
    CFDataRef one = CFDataCreate(nullptr, &byte, 1);
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(CFDataGetBytePtr(one)[0], 7);
    CFRelease(one);
}

TEST(CfRefusals, ArraysDifferingInOneElementAnywhereAreUnequal) {
    const void* abc[] = {CFSTR("a"), CFSTR("b"), CFSTR("c")};
    CFArrayRef reference = CFArrayCreate(nullptr, abc, 3, &kCFTypeArrayCallBacks);
    for (int at = 0; at < 3; ++at) {
        SCOPED_TRACE(at);
        const void* changed[] = {abc[0], abc[1], abc[2]};
        changed[at] = CFSTR("x");
        CFArrayRef other = CFArrayCreate(nullptr, changed, 3, &kCFTypeArrayCallBacks);
        EXPECT_FALSE(CFEqual(reference, other));
        EXPECT_FALSE(CFEqual(other, reference));
        CFRelease(other);
    }
    CFArrayRef same = CFArrayCreate(nullptr, abc, 3, &kCFTypeArrayCallBacks);
    EXPECT_TRUE(CFEqual(reference, same));
    CFRelease(same);
    CFRelease(reference);
}

} // namespace

namespace {

TEST(CfNumberOrder, NotANumberSortsAfterEveryNumberInEitherOrder) {
    const double nan = __builtin_nan("");
    const double one = 1.0;
    const SInt32 two = 2;
    CFNumberRef n = CFNumberCreate(nullptr, kCFNumberFloat64Type, &nan);
    CFNumberRef a = CFNumberCreate(nullptr, kCFNumberFloat64Type, &one);
    CFNumberRef b = CFNumberCreate(nullptr, kCFNumberSInt32Type, &two);
    EXPECT_EQ(CFNumberCompare(n, a, nullptr), kCFCompareGreaterThan);
    EXPECT_EQ(CFNumberCompare(a, n, nullptr), kCFCompareLessThan);
    EXPECT_EQ(CFNumberCompare(n, b, nullptr), kCFCompareGreaterThan);
    EXPECT_EQ(CFNumberCompare(b, n, nullptr), kCFCompareLessThan);
    EXPECT_EQ(CFNumberCompare(a, b, nullptr), kCFCompareLessThan);
    for (CFNumberRef x : {n, a, b})
        CFRelease(x);
}

} // namespace

namespace {

TEST(CfDescription, AnArrayListsEveryValueOnALineOfItsOwn) {
    const void* values[] = {CFSTR("a"), CFSTR("b")};
    CFArrayRef array = CFArrayCreate(nullptr, values, 2, &kCFTypeArrayCallBacks);
    CFStringRef text = CFCopyDescription(array);
    char buffer[64] = {};
    ASSERT_TRUE(CFStringGetCString(text, buffer, sizeof buffer, kCFStringEncodingUTF8));
    EXPECT_STREQ(buffer, "(\n    a,\n    b\n)");
    CFRelease(text);
    CFRelease(array);
}

} // namespace
