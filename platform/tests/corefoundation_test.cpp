// The CoreFoundation stand-in: reference counts, containers and their callbacks, number
// exactness, string encoding limits and deep equality. Leaks and double frees show under ASan.
#include <CoreFoundation/CoreFoundation.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Exercises strings, numbers, data, arrays and dictionaries through their public C calls, with
// small helpers that make objects for the tests. Ownership is checked by reading retain counts
// around each step, so the expected numbers depend on the exact order of the calls before them.
// Conversions and comparisons are driven by tables of cases, and custom callbacks show when a
// dictionary retains, releases, hashes or compares. Objects that a test makes are released by its
// end, which lets a leak checker treat anything left over as an error.
CFStringRef make(const char* text) {
    return CFStringCreateWithCString(nullptr, text, kCFStringEncodingUTF8);
}

// Returns a new reference, which the caller has to release; make and make_double do the same.
CFNumberRef make_int(SInt32 v) {
    return CFNumberCreate(nullptr, kCFNumberSInt32Type, &v);
}
CFNumberRef make_double(Float64 v) {
    return CFNumberCreate(nullptr, kCFNumberFloat64Type, &v);
}

// The text and its terminator must fit in 256 bytes, otherwise the marker text comes back and the
// caller's comparison fails. The result is a std::string, so it does not depend on the local
// buffer.
std::string text_of(CFStringRef s) {
    char buffer[256];
    return CFStringGetCString(s, buffer, sizeof buffer, kCFStringEncodingUTF8) ? buffer : "<fail>";
}

TEST(RefCount, RetainReleaseFreesAtZero) {
    CFStringRef s = make("counted");
    EXPECT_EQ(CFGetRetainCount(s), 1);
    // CFRetain returns its argument, so the pointer is the same and only the count moves.
    EXPECT_EQ(CFRetain(s), s);
    EXPECT_EQ(CFGetRetainCount(s), 2);
    CFRelease(s);
    EXPECT_EQ(CFGetRetainCount(s), 1);
    CFRelease(s); // freed; a leak or a second free would fail under ASan

    // Numbers and data start with one reference too, so a single release ends each of them.
    CFNumberRef n = make_int(3);
    CFDataRef d = CFDataCreate(nullptr, reinterpret_cast<const UInt8*>("ab"), 2);
    EXPECT_EQ(CFGetRetainCount(n), 1);
    EXPECT_EQ(CFGetRetainCount(d), 1);
    CFRelease(n);
    CFRelease(d);
}

TEST(RefCount, ConstantsAreNeverFreedAndInterned) {
    CFStringRef a = CFSTR("constant");
    EXPECT_EQ(a, CFSTR("constant"));
    // Compared with itself later, not with a fixed number: what matters is that the count does not
    // move.
    const CFIndex before = CFGetRetainCount(a);
    // Two releases with no retain would free an ordinary object whose count is one. Reading the
    // text afterwards shows the constant is still there.
    CFRelease(a);
    CFRelease(a);
    EXPECT_EQ(CFGetRetainCount(a), before);
    EXPECT_EQ(text_of(a), "constant");
    // The Boolean constants are shared by the whole process, so an unbalanced release must leave
    // them usable.
    CFRelease(kCFBooleanTrue);
    EXPECT_TRUE(CFBooleanGetValue(kCFBooleanTrue));
    EXPECT_FALSE(CFBooleanGetValue(kCFBooleanFalse));
}

TEST(TypeIds, DistinctPerTypeAndReported) {
    CFStringRef s = make("x");
    CFNumberRef n = make_int(1);
    // A null pointer is accepted here because the length is zero.
    CFDataRef d = CFDataCreate(nullptr, nullptr, 0);
    CFArrayRef a = CFArrayCreate(nullptr, nullptr, 0, &kCFTypeArrayCallBacks);
    CFMutableDictionaryRef m = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                         &kCFTypeDictionaryValueCallBacks);
    EXPECT_EQ(CFGetTypeID(s), CFStringGetTypeID());
    EXPECT_EQ(CFGetTypeID(n), CFNumberGetTypeID());
    EXPECT_EQ(CFGetTypeID(d), CFDataGetTypeID());
    EXPECT_EQ(CFGetTypeID(a), CFArrayGetTypeID());
    EXPECT_EQ(CFGetTypeID(m), CFDictionaryGetTypeID());
    EXPECT_EQ(CFGetTypeID(kCFBooleanTrue), CFBooleanGetTypeID());
    EXPECT_EQ(CFGetTypeID(kCFNull), CFNullGetTypeID());
    const std::vector<CFTypeID> ids = {
        CFStringGetTypeID(),     CFNumberGetTypeID(),  CFDataGetTypeID(), CFArrayGetTypeID(),
        CFDictionaryGetTypeID(), CFBooleanGetTypeID(), CFNullGetTypeID()};
    // Starting j at i + 1 compares each pair once: seven ids make 21 comparisons.
    for (std::size_t i = 0; i < ids.size(); ++i)
        for (std::size_t j = i + 1; j < ids.size(); ++j)
            EXPECT_NE(ids[i], ids[j]);
    // A wrong kind of object is answered, not crashed on.
    EXPECT_EQ(CFStringGetLength(reinterpret_cast<CFStringRef>(n)), 0);
    // Asking a string for data bytes gives null, while the empty data object below gives a
    // pointer, so null here means the wrong type and not an absence of bytes.
    EXPECT_EQ(CFDataGetBytePtr(reinterpret_cast<CFDataRef>(s)), nullptr);
    EXPECT_NE(CFDataGetBytePtr(d), nullptr); // empty data still has a readable pointer
    for (CFTypeRef obj : {CFTypeRef(s), CFTypeRef(n), CFTypeRef(d), CFTypeRef(a), CFTypeRef(m)})
        CFRelease(obj);
}

// Containers with the kCFType callbacks own a reference to each value; with none they do not.
TEST(Containers, ArrayRetainsWithTypeCallbacksOnly) {
    CFStringRef s = make("item");
    const void* values[] = {s, s};
    CFArrayRef owning = CFArrayCreate(nullptr, values, 2, &kCFTypeArrayCallBacks);
    // One reference from make and one for each of the two places: an array retains a value as
    // often as it holds it.
    EXPECT_EQ(CFGetRetainCount(s), 3);
    CFArrayRef plain = CFArrayCreate(nullptr, values, 2, nullptr);
    // Without callbacks the second array stores the bare pointers, so the count stays at 3 and the
    // string has to outlive the array.
    EXPECT_EQ(CFGetRetainCount(s), 3);
    EXPECT_EQ(CFArrayGetCount(plain), 2);
    // The plain array goes first: had it wrongly released its items, the final count below would
    // not be 1.
    CFRelease(plain);
    CFRelease(owning);
    EXPECT_EQ(CFGetRetainCount(s), 1);

    CFMutableArrayRef m = CFArrayCreateMutable(nullptr, 0, &kCFTypeArrayCallBacks);
    CFArrayAppendValue(m, s);
    CFArrayAppendValue(m, s);
    EXPECT_EQ(CFGetRetainCount(s), 3);
    EXPECT_EQ(CFArrayGetValueAtIndex(m, 1), s);
    // With two items the valid indexes are 0 and 1; an index past the end answers null.
    EXPECT_EQ(CFArrayGetValueAtIndex(m, 2), nullptr);
    CFArrayRemoveValueAtIndex(m, 0);
    // Only the reference for the removed place is given back, leaving the caller's and that of the
    // remaining item.
    EXPECT_EQ(CFGetRetainCount(s), 2);
    CFArrayRef copy = CFArrayCreateCopy(nullptr, m);
    // The copy takes a reference of its own for its single item, so it can be released
    // independently of the source.
    EXPECT_EQ(CFGetRetainCount(s), 3);
    CFRelease(copy);
    CFRelease(m);
    EXPECT_EQ(CFGetRetainCount(s), 1);
    CFRelease(s);
}

// One dictionary goes through set, replace, add, lookup, removal and destruction, with the counts
// of keys and values checked along the way. Each expected count builds on the steps before it.
TEST(Containers, DictionaryRetainsReplacesAndRemoves) {
    CFStringRef key = make("key");
    CFNumberRef first = make_int(1);
    CFNumberRef second = make_int(2);
    CFMutableDictionaryRef d = CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks,
                                                         &kCFTypeDictionaryValueCallBacks);

    CFDictionarySetValue(d, key, first);
    // One reference is the test's and one is the dictionary's, for the key and for the value
    // alike.
    EXPECT_EQ(CFGetRetainCount(key), 2);
    EXPECT_EQ(CFGetRetainCount(first), 2);

    // Replacing releases the old value and retains the new; the key is held once.
    CFDictionarySetValue(d, key, second);
    EXPECT_EQ(CFDictionaryGetCount(d), 1);
    EXPECT_EQ(CFGetRetainCount(first), 1);
    EXPECT_EQ(CFGetRetainCount(second), 2);
    EXPECT_EQ(CFGetRetainCount(key), 2);

    // Setting the value already held must not free it on the way.
    CFDictionarySetValue(d, key, second);
    EXPECT_EQ(CFGetRetainCount(second), 2);

    // Add leaves a present key alone; Replace does not add an absent one.
    CFDictionaryAddValue(d, key, first);
    EXPECT_EQ(CFDictionaryGetValue(d, key), second);
    CFStringRef other = make("other");
    CFDictionaryReplaceValue(d, other, first);
    EXPECT_FALSE(CFDictionaryContainsKey(d, other));
    EXPECT_EQ(CFGetRetainCount(first), 1);

    // An equal key made separately finds the entry.
    CFStringRef same = make("key");
    // If both calls gave the same pointer, the lookups below could succeed by address alone and
    // would not prove that the equal callback is used.
    ASSERT_NE(same, key);
    const void* found = nullptr;
    EXPECT_TRUE(CFDictionaryGetValueIfPresent(d, same, &found));
    EXPECT_EQ(found, second);
    // The output argument is reused here, so only the return value tells that the key is absent.
    EXPECT_FALSE(CFDictionaryGetValueIfPresent(d, other, &found));
    EXPECT_EQ(CFDictionaryGetValue(d, other), nullptr);

    CFDictionaryRemoveValue(d, other); // absent: nothing happens
    // Removal finds the entry through the equal key, yet the reference it gives back belongs to
    // the key object stored at insertion, so the count of key drops to 1.
    CFDictionaryRemoveValue(d, same);
    EXPECT_EQ(CFDictionaryGetCount(d), 0);
    EXPECT_EQ(CFGetRetainCount(key), 1);
    EXPECT_EQ(CFGetRetainCount(second), 1);

    // The emptied dictionary is filled again, so that its destruction has two entries to release.
    CFDictionarySetValue(d, key, first);
    CFDictionarySetValue(d, other, second);
    EXPECT_EQ(CFGetRetainCount(first), 2);
    CFRelease(d); // frees what it holds
    EXPECT_EQ(CFGetRetainCount(first), 1);
    EXPECT_EQ(CFGetRetainCount(key), 1);
    EXPECT_EQ(CFGetRetainCount(other), 1);
    for (CFTypeRef obj :
         {CFTypeRef(key), CFTypeRef(first), CFTypeRef(second), CFTypeRef(other), CFTypeRef(same)})
        CFRelease(obj);
}

// Keys that are plain integers behind pointers, hashed by `hash` (a poor one puts every key in
// one bucket): the index must still let equal decide, and survive removals and copies.
CFHashCode hash_by_value(const void* key) {
    return static_cast<CFHashCode>(*static_cast<const int*>(key));
}
// Gives all keys the same hash, so a lookup has to try the stored keys one after another with
// equal.
CFHashCode hash_constant(const void*) {
    return 7;
}
Boolean equal_values(const void* a, const void* b) {
    return *static_cast<const int*>(a) == *static_cast<const int*>(b);
}

// Runs the same checks with a hash that spreads the keys and with one that makes them all collide.
// Lookups use separate integers with equal values, so a match by address cannot hide a broken
// index.
TEST(Containers, DictionaryFindsEveryKeyThroughRemovalsCopiesAndCollisions) {
    constexpr int kKeys = 20000;
    for (const auto hash : {&hash_by_value, &hash_constant}) {
        SCOPED_TRACE(hash == &hash_constant ? "one bucket" : "a bucket each");
        // With a constant hash, each insertion first compares the key with those already there:
        // 300 keys take about 45,000 comparisons, while 20,000 would take about 200 million.
        const int count = hash == &hash_constant ? 300 : kKeys;
        std::vector<int> keys(static_cast<std::size_t>(count));
        std::vector<int> probes(static_cast<std::size_t>(count)); // equal keys, other addresses
        // The keys are multiples of three, which leaves 1 free to serve as the absent key below.
        for (int i = 0; i < count; ++i)
            keys[static_cast<std::size_t>(i)] = probes[static_cast<std::size_t>(i)] = i * 3;
        // Without retain or release the dictionary borrows the addresses of the vector's elements,
        // so keys must not be resized while d or its copy is in use.
        const CFDictionaryKeyCallBacks callbacks{0, nullptr, nullptr, nullptr, equal_values, hash};
        CFMutableDictionaryRef d = CFDictionaryCreateMutable(nullptr, 0, &callbacks, nullptr);
        // Taken by reference, because the address of a loop copy would be the same object each
        // time and would not point into keys.
        for (int& k : keys)
            CFDictionarySetValue(d, &k, &k);
        ASSERT_EQ(CFDictionaryGetCount(d), count);
        // Returns -1 for an absent key, which cannot be mistaken for a value because the stored
        // ones are zero or more.
        const auto value_of = [](CFDictionaryRef dict, const int& probe) {
            const void* v = CFDictionaryGetValue(dict, &probe);
            return v != nullptr ? *static_cast<const int*>(v) : -1;
        };
        for (const int& p : probes)
            ASSERT_EQ(value_of(d, p), p);
        const int absent = 1;
        EXPECT_EQ(CFDictionaryGetValue(d, &absent), nullptr);

        // Removing the first and a middle entry moves every later one; all are still found.
        CFDictionaryRemoveValue(d, &probes[0]);
        // For 300 keys this removes place 150. The first removal already moved that entry to 149,
        // so it is found only if the index was rebuilt.
        CFDictionaryRemoveValue(d, &probes[static_cast<std::size_t>(count / 2)]);
        EXPECT_EQ(CFDictionaryGetCount(d), count - 2);
        for (int i = 0; i < count; ++i) {
            const bool gone = i == 0 || i == count / 2;
            // Looks up each original key, so a position that is off by one would show as a wrong
            // value, and a leftover index pair as a removed key still found.
            ASSERT_EQ(value_of(d, probes[static_cast<std::size_t>(i)]),
                      gone ? -1 : probes[static_cast<std::size_t>(i)])
                << i;
        }
        // Insertion order is kept: keys come back as they were added, less the removed.
        std::vector<const void*> in_order(static_cast<std::size_t>(count - 2));
        CFDictionaryGetKeysAndValues(d, in_order.data(), nullptr);
        // Compares addresses in keys, not values: the dictionary returns the key objects it was
        // given, and lookups through probes have not replaced them. Place 0 was removed, so the
        // second key is now first.
        EXPECT_EQ(in_order.front(), &keys[1]);
        EXPECT_EQ(in_order.back(), &keys.back());

        // A copy has its own index; setting an existing key replaces, never adds.
        CFMutableDictionaryRef copy = CFDictionaryCreateMutableCopy(nullptr, 0, d);
        CFDictionarySetValue(copy, &probes[1], &probes[2]);
        EXPECT_EQ(CFDictionaryGetCount(copy), count - 2);
        // The copy now maps 3 to 6, while the original still maps 3 to 3 on the next line: entries
        // are not shared between the two.
        EXPECT_EQ(value_of(copy, probes[1]), probes[2]);
        EXPECT_EQ(value_of(d, probes[1]), probes[1]);
        CFDictionaryRemoveAllValues(copy);
        // After clearing, an index pair left behind would point past the end of the empty vector.
        // The insertion that follows shows the copy can be used again.
        EXPECT_EQ(CFDictionaryGetValue(copy, &probes[3]), nullptr);
        CFDictionarySetValue(copy, &probes[3], &probes[3]);
        EXPECT_EQ(value_of(copy, probes[3]), probes[3]);
        CFRelease(copy);
        CFRelease(d);
    }
}

// With null callback tables a dictionary neither owns nor inspects its contents, so equality means
// the same address and pointers to plain data are allowed.
TEST(Containers, DictionaryWithoutCallbacksHoldsPlainPointers) {
    CFStringRef key = make("k");
    CFStringRef equal_key = make("k");
    CFNumberRef value = make_int(5);
    CFMutableDictionaryRef d = CFDictionaryCreateMutable(nullptr, 0, nullptr, nullptr);
    CFDictionarySetValue(d, key, value);
    EXPECT_EQ(CFGetRetainCount(key), 1);
    EXPECT_EQ(CFGetRetainCount(value), 1);
    EXPECT_EQ(CFDictionaryGetValue(d, key), value);
    EXPECT_EQ(CFDictionaryGetValue(d, equal_key), nullptr); // compared by address
    static int raw = 7;                                     // not a CF object at all
    // This would fail with the CF callbacks, which treat each key and value as a CF object; here
    // the address alone is used.
    CFDictionarySetValue(d, &raw, &raw);
    EXPECT_EQ(CFDictionaryGetValue(d, &raw), &raw);
    // Destroying the dictionary must leave the counts at 1, since it took no references.
    CFRelease(d);
    EXPECT_EQ(CFGetRetainCount(key), 1);
    CFRelease(key);
    CFRelease(equal_key);
    CFRelease(value);
}

// Custom callbacks are called exactly as a container's contents change.
struct Counts {
    // Keys and values go through the same two callbacks, so these totals cover both.
    int retains = 0;
    int releases = 0;
};
// Global because the callbacks receive no context pointer. A test that uses it has to reset it
// first.
Counts counts;
const void* count_retain(CFAllocatorRef, const void* v) {
    ++counts.retains;
    return v;
}
void count_release(CFAllocatorRef, const void*) {
    ++counts.releases;
}
// Has to agree with int_hash: integers equal here give the same hash, or an equal key would not be
// found.
Boolean int_equal(const void* a, const void* b) {
    return *static_cast<const int*>(a) == *static_cast<const int*>(b);
}
CFHashCode int_hash(const void* a) {
    return static_cast<CFHashCode>(*static_cast<const int*>(a));
}

TEST(Containers, CustomCallbacksHonoured) {
    counts = {};
    const CFDictionaryKeyCallBacks keys = {0,       count_retain, count_release,
                                           nullptr, int_equal,    int_hash};
    const CFDictionaryValueCallBacks values = {0, count_retain, count_release, nullptr, nullptr};
    int k1 = 1, k1b = 1, v1 = 10, v2 = 20;
    CFMutableDictionaryRef d = CFDictionaryCreateMutable(nullptr, 0, &keys, &values);
    CFDictionarySetValue(d, &k1, &v1);
    // One retain for the key and one for the value.
    EXPECT_EQ(counts.retains, 2);
    CFDictionarySetValue(d, &k1b, &v2); // equal key by the callback: replaces the value only
    EXPECT_EQ(CFDictionaryGetCount(d), 1);
    // Only the new value is retained, 2 + 1 = 3. The dictionary keeps the key object it already
    // has and takes no reference to the equal one.
    EXPECT_EQ(counts.retains, 3);
    EXPECT_EQ(counts.releases, 1);
    EXPECT_EQ(CFDictionaryGetValue(d, &k1b), &v2);
    CFRelease(d);
    // One release came from the replaced value; destruction adds one for the key and one for the
    // current value.
    EXPECT_EQ(counts.releases, 3);
}

// A value that tells when it was retained after its last release: set as its own
// replacement, a dictionary that releases before it retains would revive a freed object.
struct Tracked {
    // Starts at 1 for the reference held by the test itself.
    int refs = 1;
    bool revived = false;
};
const void* tracked_retain(CFAllocatorRef, const void* v) {
    auto* t = static_cast<Tracked*>(const_cast<void*>(v));
    // Looked at before the increment, since afterwards a revived object has the same count as a
    // healthy one.
    if (t->refs == 0) t->revived = true;
    ++t->refs;
    return v;
}
// Only counts and frees nothing, so the test can still read the object after its last release.
void tracked_release(CFAllocatorRef, const void* v) {
    --static_cast<Tracked*>(const_cast<void*>(v))->refs;
}

TEST(Containers, SettingTheValueOnlyTheDictionaryHoldsKeepsItAlive) {
    const CFDictionaryValueCallBacks tracked = {0, tracked_retain, tracked_release, nullptr,
                                                nullptr};
    CFMutableDictionaryRef d =
        CFDictionaryCreateMutable(nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &tracked);
    Tracked value;
    // The count is 2 after this: the test's reference and the dictionary's.
    CFDictionarySetValue(d, CFSTR("key"), &value);
    --value.refs; // the caller lets go: the dictionary alone holds it
    // Retaining first takes the count 1, 2, 1. Releasing first would take it 1, 0, 1, which ends
    // at the same number, so the revived flag is what tells the two orders apart.
    CFDictionarySetValue(d, CFSTR("key"), &value);
    CFDictionaryReplaceValue(d, CFSTR("key"), &value);
    EXPECT_FALSE(value.revived);
    EXPECT_EQ(value.refs, 1);
    CFRelease(d);
    // The dictionary gave up exactly one reference, although the value was set three times.
    EXPECT_EQ(value.refs, 0);

    // The same with CF objects and the type callbacks; AddressSanitizer sees a use after free.
    CFMutableDictionaryRef typed = CFDictionaryCreateMutable(
        nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    CFStringRef text = make("held by the dictionary alone");
    CFDictionarySetValue(typed, CFSTR("key"), text);
    // From here on the dictionary holds the only reference, and the pointer in text is usable only
    // for as long as the entry exists.
    CFRelease(text);
    CFDictionarySetValue(typed, CFSTR("key"), text);
    const auto held = static_cast<CFStringRef>(CFDictionaryGetValue(typed, CFSTR("key")));
    ASSERT_EQ(held, text);
    // Set again over itself, the string still has one reference, so none was leaked by the extra
    // retain.
    EXPECT_EQ(CFGetRetainCount(held), 1);
    EXPECT_EQ(text_of(held), "held by the dictionary alone");
    // Frees the string as well; a separate release of text here would be a second one.
    CFRelease(typed);
}

// One conversion: value is stored as type make and read back as type ask. exact is the expected
// return of CFNumberGetValue, and expect is what it must write, even when it returns false.
struct NumberCase {
    const char* name;
    CFNumberType make;
    long double value;
    CFNumberType ask;
    bool exact;
    long double expect;
};

class NumberExactness : public testing::TestWithParam<NumberCase> {};

// CFNumberCreate reads raw memory according to the type, so the value is first converted to a
// variable of just that type. The value must fit the type it is made as.
CFNumberRef create_number(CFNumberType type, long double v) {
    switch (type) {
    case kCFNumberSInt8Type: {
        auto x = static_cast<SInt8>(v);
        return CFNumberCreate(nullptr, type, &x);
    }
    case kCFNumberSInt16Type: {
        auto x = static_cast<SInt16>(v);
        return CFNumberCreate(nullptr, type, &x);
    }
    case kCFNumberSInt32Type:
    // The int type shares this branch because an int here has the same size as SInt32.
    case kCFNumberIntType: {
        auto x = static_cast<SInt32>(v);
        return CFNumberCreate(nullptr, type, &x);
    }
    case kCFNumberSInt64Type: {
        auto x = static_cast<SInt64>(v);
        return CFNumberCreate(nullptr, type, &x);
    }
    case kCFNumberFloat32Type: {
        auto x = static_cast<Float32>(v);
        return CFNumberCreate(nullptr, type, &x);
    }
    // The remaining types are passed as a Float64, so a table row with a type of another size
    // needs its own case.
    default: {
        auto x = static_cast<Float64>(v);
        return CFNumberCreate(nullptr, type, &x);
    }
    }
}

// Reads the number into a variable of the requested type, since CFNumberGetValue writes through an
// untyped pointer, then widens the result to long double so that one comparison serves all rows.
TEST_P(NumberExactness, GetValue) {
    const NumberCase& c = GetParam();
    CFNumberRef n = create_number(c.make, c.value);
    // A failed creation stops the test here, before the null reference is read.
    ASSERT_NE(n, nullptr);
    long double got = 0;
    bool exact = false;
    switch (c.ask) {
    case kCFNumberSInt8Type: {
        SInt8 x = 0;
        exact = CFNumberGetValue(n, c.ask, &x);
        got = x;
        break;
    }
    case kCFNumberSInt16Type: {
        SInt16 x = 0;
        exact = CFNumberGetValue(n, c.ask, &x);
        got = x;
        break;
    }
    case kCFNumberSInt32Type: {
        SInt32 x = 0;
        exact = CFNumberGetValue(n, c.ask, &x);
        got = x;
        break;
    }
    case kCFNumberSInt64Type: {
        SInt64 x = 0;
        exact = CFNumberGetValue(n, c.ask, &x);
        got = static_cast<long double>(x);
        break;
    }
    case kCFNumberFloat32Type: {
        Float32 x = 0;
        exact = CFNumberGetValue(n, c.ask, &x);
        got = static_cast<long double>(x);
        break;
    }
    default: {
        Float64 x = 0;
        exact = CFNumberGetValue(n, c.ask, &x);
        got = static_cast<long double>(x);
        break;
    }
    }
    // The flag and the value are checked apart: a conversion that loses something returns false
    // and still writes its nearest or wrapped result.
    EXPECT_EQ(exact, c.exact);
    // NaN compares unequal to itself, so it needs its own check.
    if (std::isnan(c.expect)) {
        EXPECT_TRUE(std::isnan(got));
    } else {
        EXPECT_EQ(got, c.expect);
    }
    CFRelease(n);
}

constexpr long double kTwo31 = 2147483648.0L;
// From here up a double can no longer hold all integers: 2^53 + 1 falls between two doubles and
// rounds to 2^53.
constexpr long double kTwo53 = 9007199254740992.0L;
constexpr long double kTwo63 = 9223372036854775808.0L;
// This needs a long double with at least 63 bits of precision; with 53 bits the literal would
// round up to 2^63.
constexpr long double kInt64Max = 9223372036854775807.0L;
const long double kNaN = std::numeric_limits<long double>::quiet_NaN();
const long double kInf = std::numeric_limits<long double>::infinity();
constexpr long double kFloatMax = static_cast<long double>(std::numeric_limits<float>::max());
// The smallest positive float. Half of it lies midway between zero and this value, and rounding to
// even gives zero.
constexpr long double kFloatTrueMin =
    static_cast<long double>(std::numeric_limits<float>::denorm_min());

// Integers that do not fit keep their low bits: 300 as SInt8 is 300 - 256 = 44, and 2^31 as SInt32
// is -2^31. Doubles are cut toward zero and clamped instead: -1.5 gives -1, 1e10 gives 2^31 - 1,
// and NaN gives 0. As a float, 16777217 rounds to 16777216 and 1e300 becomes infinity, both
// reported as inexact, while infinity and NaN themselves carry over exactly. The row names become
// test names, so they must be distinct and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Table, NumberExactness,
    testing::Values(
        NumberCase{"HalfDropsFraction", kCFNumberFloat64Type, 1.5L, kCFNumberSInt32Type, false, 1},
        NumberCase{"NegativeHalfTowardZero", kCFNumberFloat64Type, -1.5L, kCFNumberSInt32Type,
                   false, -1},
        NumberCase{"WholeDouble", kCFNumberFloat64Type, 2.0L, kCFNumberSInt32Type, true, 2},
        NumberCase{"IntToDouble", kCFNumberSInt32Type, 7, kCFNumberFloat64Type, true, 7},
        NumberCase{"IntTypeAsSInt32", kCFNumberIntType, -12, kCFNumberSInt32Type, true, -12},
        NumberCase{"Int64AboveInt32", kCFNumberSInt64Type, kTwo31, kCFNumberSInt32Type, false,
                   -kTwo31},
        NumberCase{"Int32Minimum", kCFNumberSInt64Type, -kTwo31, kCFNumberSInt32Type, true,
                   -kTwo31},
        NumberCase{"Int32ToInt8Overflow", kCFNumberSInt32Type, 300, kCFNumberSInt8Type, false, 44},
        NumberCase{"Int8Minimum", kCFNumberSInt32Type, -128, kCFNumberSInt8Type, true, -128},
        NumberCase{"Int16Maximum", kCFNumberSInt32Type, 32767, kCFNumberSInt16Type, true, 32767},
        NumberCase{"Int64LosesPrecisionInDouble", kCFNumberSInt64Type, kTwo53 + 1,
                   kCFNumberFloat64Type, false, kTwo53},
        NumberCase{"Int64MaxToDouble", kCFNumberSInt64Type, kInt64Max, kCFNumberFloat64Type, false,
                   kTwo63},
        NumberCase{"IntExactInFloat", kCFNumberSInt32Type, 16777216, kCFNumberFloat32Type, true,
                   16777216},
        NumberCase{"IntInexactInFloat", kCFNumberSInt32Type, 16777217, kCFNumberFloat32Type, false,
                   16777216},
        NumberCase{"TenthToFloat", kCFNumberFloat64Type, 0.1L, kCFNumberFloat32Type, false,
                   static_cast<long double>(0.1f)},
        NumberCase{"HalfToFloat", kCFNumberFloat64Type, 0.5L, kCFNumberFloat32Type, true, 0.5L},
        NumberCase{"FloatToDouble", kCFNumberFloat32Type, 0.1L, kCFNumberFloat64Type, true,
                   static_cast<long double>(0.1f)},
        NumberCase{"FloatMaxToFloat", kCFNumberFloat64Type, kFloatMax, kCFNumberFloat32Type, true,
                   kFloatMax},
        NumberCase{"MinusFloatMaxToFloat", kCFNumberFloat64Type, -kFloatMax, kCFNumberFloat32Type,
                   true, -kFloatMax},
        NumberCase{"SmallestSubnormalToFloat", kCFNumberFloat64Type, kFloatTrueMin,
                   kCFNumberFloat32Type, true, kFloatTrueMin},
        NumberCase{"HalfTheSmallestSubnormalToFloat", kCFNumberFloat64Type, kFloatTrueMin / 2,
                   kCFNumberFloat32Type, false, 0},
        NumberCase{"HugeToFloat", kCFNumberFloat64Type, 1e300L, kCFNumberFloat32Type, false, kInf},
        NumberCase{"InfinityToFloat", kCFNumberFloat64Type, kInf, kCFNumberFloat32Type, true, kInf},
        NumberCase{"NaNToFloat", kCFNumberFloat64Type, kNaN, kCFNumberFloat32Type, true, kNaN},
        NumberCase{"NaNToInt", kCFNumberFloat64Type, kNaN, kCFNumberSInt32Type, false, 0},
        NumberCase{"LargeDoubleToInt32", kCFNumberFloat64Type, 1e10L, kCFNumberSInt32Type, false,
                   kTwo31 - 1},
        NumberCase{"NegativeInfinityToInt32", kCFNumberFloat64Type, -kInf, kCFNumberSInt32Type,
                   false, -kTwo31},
        NumberCase{"TwoTo63ToInt64", kCFNumberFloat64Type, kTwo63, kCFNumberSInt64Type, false,
                   kInt64Max},
        NumberCase{"MinusTwoTo63ToInt64", kCFNumberFloat64Type, -kTwo63, kCFNumberSInt64Type, true,
                   -kTwo63}),
    [](const testing::TestParamInfo<NumberCase>& p) { return std::string(p.param.name); });

TEST(Numbers, StoredTypeAndRefusals) {
    int i = 4;
    CFNumberRef n = CFNumberCreate(nullptr, kCFNumberIntType, &i);
    // The type reported is the fixed-size one, not the int type the number was created with.
    EXPECT_EQ(CFNumberGetType(n), kCFNumberSInt32Type);
    EXPECT_FALSE(CFNumberIsFloatType(n));
    EXPECT_EQ(CFNumberGetByteSize(n), 4);
    // Nowhere to write, an unknown type, or nothing to read from is refused through the return
    // value, false or null, without a crash.
    EXPECT_FALSE(CFNumberGetValue(n, kCFNumberSInt32Type, nullptr));
    EXPECT_FALSE(CFNumberGetValue(n, static_cast<CFNumberType>(99), &i));
    EXPECT_EQ(CFNumberCreate(nullptr, static_cast<CFNumberType>(0), &i), nullptr);
    EXPECT_EQ(CFNumberCreate(nullptr, kCFNumberSInt32Type, nullptr), nullptr);
    CFNumberRef f = make_double(0.25);
    EXPECT_TRUE(CFNumberIsFloatType(f));
    EXPECT_EQ(CFNumberGetType(f), kCFNumberFloat64Type);
    // Compares by value across an integer and a double: 4 is greater than 0.25.
    EXPECT_EQ(CFNumberCompare(n, f, nullptr), kCFCompareGreaterThan);
    CFRelease(n);
    CFRelease(f);
}

// Guards against comparing after cutting off the fraction: -1.5 would become -1 and look equal to
// the integer -1, although -1 is the greater.
TEST(Numbers, IntegerAgainstFractionalDoubleInBothOrders) {
    struct Case {
        SInt32 integer;
        Float64 fractional;
        CFComparisonResult integer_first;
    };
    // The same whole part on both sides, and either sign: the fraction alone decides.
    const Case cases[] = {
        {1, 1.5, kCFCompareLessThan},      {1, 0.5, kCFCompareGreaterThan},
        {-1, -1.5, kCFCompareGreaterThan}, {-1, -0.5, kCFCompareLessThan},
        {0, 0.25, kCFCompareLessThan},     {0, -0.25, kCFCompareGreaterThan},
        {2, 2.0, kCFCompareEqualTo},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.integer << " against " << c.fractional);
        CFNumberRef i = make_int(c.integer);
        CFNumberRef d = make_double(c.fractional);
        EXPECT_EQ(CFNumberCompare(i, d, nullptr), c.integer_first);
        // Swapping the operands must reverse the answer. Negation does that because less, equal
        // and greater are -1, 0 and 1.
        EXPECT_EQ(CFNumberCompare(d, i, nullptr),
                  static_cast<CFComparisonResult>(-c.integer_first));
        CFRelease(i);
        CFRelease(d);
    }
}

TEST(Strings, CStringNeedsRoomForTerminator) {
    struct Case {
        const char* utf8;
        // Counted in UTF-16 units, not characters: the four-byte character takes a surrogate pair,
        // so with the exclamation mark the length is 3.
        CFIndex utf16_length;
    };
    // ASCII, two-byte, three-byte and four-byte (surrogate pair) characters.
    for (const Case& c : {Case{"hello", 5}, Case{"h\xC3\xA9llo", 5}, Case{"\xE2\x82\xAC", 1},
                          Case{"\xF0\x9D\x84\x9E!", 3}}) {
        SCOPED_TRACE(c.utf8);
        const auto bytes = static_cast<CFIndex>(std::strlen(c.utf8));
        CFStringRef s = CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(c.utf8),
                                                bytes, kCFStringEncodingUTF8, false);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(CFStringGetLength(s), c.utf16_length);
        // The maximum is computed from the UTF-16 length alone, so it may exceed the real size but
        // must not fall below it.
        EXPECT_GE(CFStringGetMaximumSizeForEncoding(CFStringGetLength(s), kCFStringEncodingUTF8),
                  bytes);
        // Filled with x and longer than needed, so that a missing terminator makes the string
        // comparison below fail.
        std::vector<char> buffer(static_cast<std::size_t>(bytes) + 8, 'x');
        // Room for the text alone is too little: hello has 5 bytes, so a size of 5 fails and 6
        // succeeds.
        EXPECT_FALSE(CFStringGetCString(s, buffer.data(), bytes, kCFStringEncodingUTF8));
        ASSERT_TRUE(CFStringGetCString(s, buffer.data(), bytes + 1, kCFStringEncodingUTF8));
        EXPECT_STREQ(buffer.data(), c.utf8);
        // The direct pointer is optional, so null is accepted, but a pointer that is returned must
        // lead to the same text.
        if (const char* ptr = CFStringGetCStringPtr(s, kCFStringEncodingUTF8)) {
            EXPECT_STREQ(ptr, c.utf8);
        }
        CFRelease(s);
    }
}

// Each sequence breaks a different rule of UTF-8, and the whole string has to be refused: valid
// bytes before the bad ones, as in the second row, do not yield a shortened string.
TEST(Strings, InvalidUtf8IsRefused) {
    const std::vector<std::vector<UInt8>> invalid = {
        {0xC3},                   // truncated
        {0x61, 0xE2, 0x82},       // truncated at the end
        {0x80},                   // lone continuation byte
        {0xC0, 0x80},             // overlong NUL
        {0xE0, 0x80, 0xAF},       // overlong '/'
        {0xED, 0xA0, 0x80},       // surrogate code point
        {0xF4, 0x90, 0x80, 0x80}, // past U+10FFFF
        {0xFF},
        {0xC3, 0x28}, // lead without continuation
    };
    for (const auto& bytes : invalid) {
        EXPECT_EQ(CFStringCreateWithBytes(nullptr, bytes.data(), static_cast<CFIndex>(bytes.size()),
                                          kCFStringEncodingUTF8, false),
                  nullptr)
            << "first byte " << int(bytes[0]);
    }
    // No bytes at all is valid input and gives an empty string, even from a null pointer.
    CFStringRef empty = CFStringCreateWithBytes(nullptr, nullptr, 0, kCFStringEncodingUTF8, false);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(CFStringGetLength(empty), 0);
    char one[1] = {'x'};
    // An empty string needs one byte for its terminator, which replaces the x. With a size of
    // zero, even that does not fit and the call fails.
    EXPECT_TRUE(CFStringGetCString(empty, one, 1, kCFStringEncodingUTF8));
    EXPECT_EQ(one[0], '\0');
    EXPECT_FALSE(CFStringGetCString(empty, one, 0, kCFStringEncodingUTF8));
    CFRelease(empty);
}

// The accented letter is chosen because it takes two bytes in UTF-8 and one in Latin 1, and does
// not exist in ASCII.
TEST(Strings, OtherEncodings) {
    CFStringRef s = make("caf\xC3\xA9");
    char buffer[16];
    EXPECT_FALSE(CFStringGetCString(s, buffer, sizeof buffer, kCFStringEncodingASCII));
    ASSERT_TRUE(CFStringGetCString(s, buffer, sizeof buffer, kCFStringEncodingISOLatin1));
    EXPECT_STREQ(buffer, "caf\xE9");
    CFStringRef latin = CFStringCreateWithCString(nullptr, "caf\xE9", kCFStringEncodingISOLatin1);
    // Strings made from different encodings are equal when their characters are, since the source
    // encoding is no part of the value.
    EXPECT_TRUE(CFEqual(s, latin));
    // ASCII ends at 0x7F, so the byte 0xE9 makes creation fail; it is not replaced.
    EXPECT_EQ(CFStringCreateWithCString(nullptr, "caf\xE9", kCFStringEncodingASCII), nullptr);
    const UInt8 utf16[] = {0xFF, 0xFE, 'c', 0, 'a', 0, 'f', 0, 0xE9, 0}; // BOM, little-endian
    CFStringRef wide =
        CFStringCreateWithBytes(nullptr, utf16, sizeof utf16, kCFStringEncodingUTF16, true);
    // Equality also shows that the byte order mark was used and dropped, as keeping it would add a
    // fifth character.
    EXPECT_TRUE(CFEqual(s, wide));
    UniChar chars[4] = {};
    CFStringGetCharacters(s, CFRangeMake(0, 4), chars);
    EXPECT_EQ(chars[3], 0xE9);
    CFIndex used = 0;
    // A null buffer only measures. The return value counts the UTF-16 units converted, 4, while
    // used counts bytes: three ASCII letters plus two for the accented one make 5.
    EXPECT_EQ(
        CFStringGetBytes(s, CFRangeMake(0, 4), kCFStringEncodingUTF8, 0, false, nullptr, 0, &used),
        4);
    EXPECT_EQ(used, 5);
    CFRelease(s);
    CFRelease(latin);
    CFRelease(wide);
}

// A saved state: {"name": "x", "list": [1, 2.5, <data>], "inner": {"on": true}}.
CFDictionaryRef build_state(double second, bool on) {
    CFMutableDictionaryRef inner = CFDictionaryCreateMutable(
        nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    CFStringRef on_key = make("on");
    CFDictionarySetValue(inner, on_key, on ? kCFBooleanTrue : kCFBooleanFalse);
    CFNumberRef one = make_int(1);
    CFNumberRef two = make_double(second);
    CFDataRef data = CFDataCreate(nullptr, reinterpret_cast<const UInt8*>("QELT"), 4);
    const void* items[] = {one, two, data};
    CFArrayRef list = CFArrayCreate(nullptr, items, 3, &kCFTypeArrayCallBacks);
    CFStringRef keys[] = {make("name"), make("list"), make("inner")};
    CFStringRef name = make("x");
    const void* values[] = {name, list, inner};
    CFDictionaryRef state =
        CFDictionaryCreate(nullptr, reinterpret_cast<const void**>(keys), values, 3,
                           &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
    // Each container has retained its contents by now, so dropping the local references leaves
    // state as the owner of the whole tree.
    for (CFTypeRef obj : {CFTypeRef(inner), CFTypeRef(on_key), CFTypeRef(one), CFTypeRef(two),
                          CFTypeRef(data), CFTypeRef(list), CFTypeRef(keys[0]), CFTypeRef(keys[1]),
                          CFTypeRef(keys[2]), CFTypeRef(name)})
        CFRelease(obj);
    return state;
}

TEST(Equality, DeepOnNestedContainers) {
    CFDictionaryRef a = build_state(2.5, true);
    CFDictionaryRef b = build_state(2.5, true);
    // Differs only in a Boolean inside the inner dictionary, so the comparison has to go down a
    // level to notice.
    CFDictionaryRef deep_change = build_state(2.5, false);
    // Differs only in the second number of the list, which tests the way through an array.
    CFDictionaryRef number_change = build_state(2.75, true);
    EXPECT_TRUE(CFEqual(a, b));
    // Equal objects must have equal hashes, or a container used as a key could not be found again.
    EXPECT_EQ(CFHash(a), CFHash(b));
    EXPECT_FALSE(CFEqual(a, deep_change));
    EXPECT_FALSE(CFEqual(a, number_change));
    CFMutableDictionaryRef copy = CFDictionaryCreateMutableCopy(nullptr, 0, a);
    // Being mutable is no part of the value, so a mutable copy equals its immutable source.
    EXPECT_TRUE(CFEqual(copy, a));
    // The constant string is another object than the stored key and matches it by content.
    CFDictionaryRemoveValue(copy, CFSTR("name"));
    EXPECT_FALSE(CFEqual(copy, a));
    for (CFTypeRef obj : {CFTypeRef(a), CFTypeRef(b), CFTypeRef(deep_change),
                          CFTypeRef(number_change), CFTypeRef(copy)})
        CFRelease(obj);
}

TEST(Equality, AcrossTypesNeverEqualInEitherOrder) {
    CFStringRef empty = make("");
    CFStringRef null_text = make("<CFNull>");
    CFNumberRef one = make_int(1);
    CFNumberRef zero = make_int(0);
    // The pairs are close in meaning, such as 1 and true, 0 and false, or null and an empty
    // string, where a loose comparison might say yes.
    const CFTypeRef pairs[][2] = {
        {kCFNull, empty},        {kCFNull, null_text}, {one, kCFBooleanTrue},
        {zero, kCFBooleanFalse}, {one, empty},         {kCFNull, zero},
    };
    for (const auto& pair : pairs) {
        SCOPED_TRACE(testing::Message()
                     << "types " << CFGetTypeID(pair[0]) << " and " << CFGetTypeID(pair[1]));
        // Both orders are asked, because a comparison led by its first argument could answer one
        // way and not the other.
        EXPECT_FALSE(CFEqual(pair[0], pair[1]));
        EXPECT_FALSE(CFEqual(pair[1], pair[0]));
    }
    EXPECT_TRUE(CFEqual(kCFNull, kCFNull));
    for (CFTypeRef obj : {CFTypeRef(empty), CFTypeRef(null_text), CFTypeRef(one), CFTypeRef(zero)})
        CFRelease(obj);
}

TEST(Equality, ScalarsByValue) {
    CFNumberRef i = make_int(1);
    CFNumberRef d = make_double(1.0);
    CFNumberRef h = make_double(1.5);
    CFStringRef s = make("1");
    EXPECT_TRUE(CFEqual(i, d)); // numbers compare by value across types
    // Since 1 and 1.0 are equal, the hash must not depend on the type in which the number is
    // stored.
    EXPECT_EQ(CFHash(i), CFHash(d));
    EXPECT_FALSE(CFEqual(i, h));
    // The number 1 and the text 1 have different types, so they are unequal however they print.
    EXPECT_FALSE(CFEqual(i, s));
    EXPECT_TRUE(CFEqual(s, CFSTR("1")));
    EXPECT_FALSE(CFEqual(kCFBooleanTrue, kCFBooleanFalse));
    // The two arrays hold the same objects in reverse, so only their positions can make them
    // differ.
    const void* forward[] = {i, s};
    const void* backward[] = {s, i};
    CFArrayRef f = CFArrayCreate(nullptr, forward, 2, &kCFTypeArrayCallBacks);
    CFArrayRef r = CFArrayCreate(nullptr, backward, 2, &kCFTypeArrayCallBacks);
    EXPECT_FALSE(CFEqual(f, r)); // order matters
    CFDataRef d1 = CFDataCreate(nullptr, reinterpret_cast<const UInt8*>("ab"), 2);
    CFDataRef d2 = CFDataCreate(nullptr, reinterpret_cast<const UInt8*>("ab"), 2);
    // A prefix of the other data, so comparing only the bytes both have in common would wrongly
    // call them equal.
    CFDataRef d3 = CFDataCreate(nullptr, reinterpret_cast<const UInt8*>("a"), 1);
    EXPECT_TRUE(CFEqual(d1, d2));
    EXPECT_FALSE(CFEqual(d1, d3));
    for (CFTypeRef obj : {CFTypeRef(i), CFTypeRef(d), CFTypeRef(h), CFTypeRef(s), CFTypeRef(f),
                          CFTypeRef(r), CFTypeRef(d1), CFTypeRef(d2), CFTypeRef(d3)})
        CFRelease(obj);
}

} // namespace
