// Index and range arguments at and just past the end of an array or data, and the mutating
// calls on objects created immutable: a valid range that ends exactly at the end works, one
// element more is refused and writes nothing.
#include <CoreFoundation/CoreFoundation.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const void* const kA = CFSTR("a");
const void* const kB = CFSTR("b");
const void* const kC = CFSTR("c");
const void* const kUnset = CFSTR("unset");

struct RangeCase {
    CFIndex location, length;
    bool valid;
};
const RangeCase kRangesOfThree[] = {
    {0, 3, true},  {1, 2, true},  {2, 1, true},  {3, 0, true},   {0, 0, true},
    {1, 3, false}, {3, 1, false}, {4, 0, false}, {-1, 1, false}, {0, -1, false},
};

class ArrayOfThree : public testing::Test {
protected:
    void SetUp() override {
        const void* values[] = {kA, kB, kC};
        array = CFArrayCreate(nullptr, values, 3, &kCFTypeArrayCallBacks);
        ASSERT_NE(array, nullptr);
    }
    void TearDown() override { CFRelease(array); }
    CFArrayRef array = nullptr;
};

void count_call(const void*, void* context) {
    ++*static_cast<int*>(context);
}

TEST_F(ArrayOfThree, RangesEndingAtTheEndAreReadAndLongerOnesRefused) {
    const void* all[] = {kA, kB, kC};
    for (const RangeCase& r : kRangesOfThree) {
        SCOPED_TRACE(testing::Message() << "{" << r.location << ", " << r.length << "}");
        const CFRange range = CFRangeMake(r.location, r.length);

        std::vector<const void*> got(4, kUnset);
        CFArrayGetValues(array, range, got.data());
        for (CFIndex i = 0; i < 4; ++i) {
            const bool written = r.valid && i < r.length;
            EXPECT_EQ(got[static_cast<std::size_t>(i)], written ? all[r.location + i] : kUnset)
                << i;
        }

        int calls = 0;
        CFArrayApplyFunction(array, range, count_call, &calls);
        EXPECT_EQ(calls, r.valid ? r.length : 0);

        // The last value is found exactly when the range is valid and reaches it.
        const bool reaches_last = r.valid && r.location + r.length == 3 && r.length > 0;
        EXPECT_EQ(CFArrayGetFirstIndexOfValue(array, range, kC),
                  reaches_last ? CFIndex{2} : CFIndex{kCFNotFound});
        EXPECT_EQ(CFArrayContainsValue(array, range, kC), reaches_last);
    }
}

TEST_F(ArrayOfThree, IndexesAtTheEndAndAnImmutableArray) {
    EXPECT_EQ(CFArrayGetValueAtIndex(array, 2), kC);
    EXPECT_EQ(CFArrayGetValueAtIndex(array, 3), nullptr);
    EXPECT_EQ(CFArrayGetValueAtIndex(array, -1), nullptr);

    // Created immutable: every mutating call leaves it as it was.
    auto* as_mutable = const_cast<CFMutableArrayRef>(array);
    CFArrayAppendValue(as_mutable, kUnset);
    CFArrayInsertValueAtIndex(as_mutable, 0, kUnset);
    CFArraySetValueAtIndex(as_mutable, 0, kUnset);
    CFArrayRemoveValueAtIndex(as_mutable, 0);
    CFArrayRemoveAllValues(as_mutable);
    ASSERT_EQ(CFArrayGetCount(array), 3);
    EXPECT_EQ(CFArrayGetValueAtIndex(array, 0), kA);
    EXPECT_EQ(CFArrayGetValueAtIndex(array, 2), kC);
}

TEST(MutableArrayEdges, OnePastTheEndAppendsAndTwoPastIsRefused) {
    CFMutableArrayRef m = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    const auto values = [&] {
        std::string out;
        for (CFIndex i = 0; i < CFArrayGetCount(m); ++i) {
            const auto* s = static_cast<CFStringRef>(CFArrayGetValueAtIndex(m, i));
            char buffer[8];
            CFStringGetCString(s, buffer, sizeof buffer, kCFStringEncodingUTF8);
            out += buffer;
        }
        return out;
    };
    CFArrayInsertValueAtIndex(m, 0, kA);
    CFArrayInsertValueAtIndex(m, 1, kB);  // at the count: appends
    CFArrayInsertValueAtIndex(m, 3, kC);  // past it: refused
    CFArrayInsertValueAtIndex(m, -1, kC); // refused
    EXPECT_EQ(values(), "ab");
    CFArraySetValueAtIndex(m, 2, kC); // at the count: appends
    CFArraySetValueAtIndex(m, 4, kA); // past it: refused
    CFArraySetValueAtIndex(m, 0, kB); // replaces
    EXPECT_EQ(values(), "bbc");
    CFArrayRemoveValueAtIndex(m, 3); // at the count: nothing there
    CFArrayRemoveValueAtIndex(m, -1);
    EXPECT_EQ(values(), "bbc");
    CFArrayRemoveValueAtIndex(m, 2); // the last
    EXPECT_EQ(values(), "bb");
    CFRelease(m);
}

TEST(DataEdges, RangesEndingAtTheEndAreReadAndLongerOnesRefused) {
    const UInt8 bytes[] = {'x', 'y', 'z'};
    CFDataRef data = CFDataCreate(nullptr, bytes, 3);
    for (const RangeCase& r : kRangesOfThree) {
        SCOPED_TRACE(testing::Message() << "{" << r.location << ", " << r.length << "}");
        std::string got(4, '-');
        CFDataGetBytes(data, CFRangeMake(r.location, r.length),
                       reinterpret_cast<UInt8*>(got.data()));
        std::string want(4, '-');
        if (r.valid)
            want.replace(0, static_cast<std::size_t>(r.length), "xyz", r.location, r.length);
        EXPECT_EQ(got, want);
    }
    CFRelease(data);
}

TEST(DataEdges, AnImmutableDataRefusesEveryChange) {
    const UInt8 bytes[] = {'x', 'y', 'z'};
    CFDataRef data = CFDataCreate(nullptr, bytes, 3);
    auto* as_mutable = const_cast<CFMutableDataRef>(data);
    EXPECT_EQ(CFDataGetMutableBytePtr(as_mutable), nullptr);
    CFDataSetLength(as_mutable, 1);
    CFDataAppendBytes(as_mutable, bytes, 3);
    ASSERT_EQ(CFDataGetLength(data), 3);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(CFDataGetBytePtr(data)), 3), "xyz");
    CFRelease(data);

    // A mutable one takes the same calls, and one byte appended.
    CFMutableDataRef m = CFDataCreateMutable(nullptr, 0);
    EXPECT_EQ(CFDataGetMutableBytePtr(m), nullptr); // empty: no bytes to point at
    CFDataAppendBytes(m, bytes, 1);
    CFDataAppendBytes(m, bytes, 0);
    ASSERT_EQ(CFDataGetLength(m), 1);
    ASSERT_NE(CFDataGetMutableBytePtr(m), nullptr);
    EXPECT_EQ(*CFDataGetMutableBytePtr(m), 'x');
    CFDataSetLength(m, 3);
    EXPECT_EQ(CFDataGetLength(m), 3);
    EXPECT_EQ(CFDataGetBytePtr(m)[2], 0);
    CFRelease(m);
}

} // namespace
