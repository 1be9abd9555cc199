// Numbers (stored as a 64-bit integer or a double, with the fixed-size type they were made as)
// and the two booleans.
#include "object.hpp"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

namespace cf {
namespace {

// Holds each number as either a 64-bit integer or a double and converts it to whatever type a
// caller asks for. CFNumberCreate reduces the requested type with canonical, reads the caller's
// bytes and widens them; CFNumberGetValue reduces again and narrows through get_integer or
// get_float, whose result says whether the value survived exactly. Equality and ordering share
// Number::compare, which never rounds an integer to compare it with a double. The booleans and the
// infinity and NaN constants are immortal, so retaining or releasing them changes nothing.
class Boolean_ final : public Object {
public:
    static constexpr CFTypeID kType = kBooleanType;
    explicit Boolean_(bool value) : Object(kType, true), value_(value) {}
    bool value() const { return value_; }
    bool equal(const Object& other) const override {
        return value_ == static_cast<const Boolean_&>(other).value_;
    }
    CFHashCode hash() const override { return value_ ? 1 : 0; }
    std::string describe() const override { return value_ ? "true" : "false"; }

private:
    bool value_;
};

// Exact comparison of an integer with a double (no rounding of either side).
int compare_int_double(std::int64_t i, double d) {
    // A separate code, because NaN is neither below nor above the integer; callers must handle -2
    // before using the sign.
    if (std::isnan(d)) return -2;
    // The bounds are 2^63 and -2^63, both exact as doubles. Past them, infinities included, the
    // answer is known, and the cast below would be undefined.
    if (d >= 9223372036854775808.0) return -1;
    if (d < -9223372036854775808.0) return 1;
    const double whole = std::trunc(d);
    const auto w = static_cast<std::int64_t>(whole);
    // Comparing as integers keeps what a double would lose: 9007199254740993 against
    // 9007199254740992.0 gives 1, while converting the integer first would round it to a tie.
    if (i != w) return i < w ? -1 : 1;
    if (d == whole) return 0;
    // Whole parts are equal, so the fraction decides. For 3 and 3.5 the result is -1; for -3 and
    // -3.5 truncation gives -3, d is below it, and the result is 1.
    return d > whole ? -1 : 1;
}

class Number final : public Object {
public:
    static constexpr CFTypeID kType = kNumberType;

    // The argument's type picks the constructor and with it is_float_, which says whether int_ or
    // float_ holds the value. The other field stays zero.
    Number(CFNumberType type, std::int64_t value) : Object(kType), type_(type), int_(value) {}
    Number(CFNumberType type, double value, bool immortal = false)
        : Object(kType, immortal), type_(type), is_float_(true), float_(value) {}

    CFNumberType type() const { return type_; }
    bool is_float() const { return is_float_; }
    std::int64_t int_value() const { return int_; }
    double float_value() const { return float_; }

    // -1, 0, 1; -2 when either is NaN and the other is not.
    int compare(const Number& o) const {
        if (!is_float_ && !o.is_float_) return int_ < o.int_ ? -1 : (int_ > o.int_ ? 1 : 0);
        if (is_float_ && o.is_float_) {
            const bool na = std::isnan(float_);
            const bool nb = std::isnan(o.float_);
            // Two NaNs count as equal here, unlike with ==, so a NaN number can be found again as
            // a dictionary key.
            if (na || nb) return na && nb ? 0 : -2;
            return float_ < o.float_ ? -1 : (float_ > o.float_ ? 1 : 0);
        }
        if (!is_float_) return compare_int_double(int_, o.float_);
        // The helper takes the integer first, so the operands are swapped and the sign is turned
        // back. The NaN code must not be negated, or callers would take 2 for "greater".
        const int r = compare_int_double(o.int_, float_);
        return r == -2 ? -2 : -r;
    }

    bool equal(const Object& other) const override {
        return compare(static_cast<const Number&>(other)) == 0;
    }
    CFHashCode hash() const override {
        // Equal numbers hash equal: integral doubles hash as the integer they equal.
        if (!is_float_) return static_cast<CFHashCode>(int_);
        // One value for every NaN, whatever its bits, because compare treats them all as equal.
        if (std::isnan(float_)) return 0x7FF8;
        // The range test comes first to keep the cast defined. 5.0 hashes as 5, and -0.0 as 0 like
        // 0.0, although their bytes differ.
        if (float_ >= -9223372036854775808.0 && float_ < 9223372036854775808.0 &&
            float_ == std::trunc(float_))
            return static_cast<CFHashCode>(static_cast<std::int64_t>(float_));
        return hash_bytes(&float_, sizeof float_);
    }
    std::string describe() const override {
        char buffer[40];
        // 17 significant digits are enough to read the same double back, so 0.1 prints as
        // 0.10000000000000001. The longest result of either format fits the buffer with room to
        // spare.
        if (is_float_)
            std::snprintf(buffer, sizeof buffer, "%.17g", float_);
        else
            std::snprintf(buffer, sizeof buffer, "%lld", static_cast<long long>(int_));
        return buffer;
    }

private:
    CFNumberType type_;
    bool is_float_ = false;
    std::int64_t int_ = 0;
    double float_ = 0.0;
};

// The fixed-size type each published type is stored as on a 64-bit system.
CFNumberType canonical(CFNumberType type) {
    switch (type) {
    case kCFNumberSInt8Type:
    case kCFNumberCharType:
        return kCFNumberSInt8Type;
    case kCFNumberSInt16Type:
    case kCFNumberShortType:
        return kCFNumberSInt16Type;
    case kCFNumberSInt32Type:
    case kCFNumberIntType:
        return kCFNumberSInt32Type;
    case kCFNumberSInt64Type:
    case kCFNumberLongLongType:
        return kCFNumberSInt64Type;
    case kCFNumberLongType:
    case kCFNumberCFIndexType:
    case kCFNumberNSIntegerType:
        return sizeof(long) == 8 ? kCFNumberSInt64Type : kCFNumberSInt32Type;
    case kCFNumberFloat32Type:
    case kCFNumberFloatType:
        return kCFNumberFloat32Type;
    case kCFNumberFloat64Type:
    case kCFNumberDoubleType:
        return kCFNumberFloat64Type;
    case kCFNumberCGFloatType:
        return sizeof(void*) == 8 ? kCFNumberFloat64Type : kCFNumberFloat32Type;
    default:
        return static_cast<CFNumberType>(0);
    }
}

// Expects a result of canonical. An alias such as kCFNumberCharType would fall to the default and
// give 8 instead of 1.
std::size_t byte_size(CFNumberType canonical_type) {
    switch (canonical_type) {
    case kCFNumberSInt8Type:
        return 1;
    case kCFNumberSInt16Type:
        return 2;
    case kCFNumberSInt32Type:
    case kCFNumberFloat32Type:
        return 4;
    default:
        return 8;
    }
}

template <typename T>
T load(const void* p) {
    T v;
    // A byte copy, because the caller's pointer need not be aligned for T.
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <typename T>
void store(void* p, T v) {
    std::memcpy(p, &v, sizeof v);
}

template <typename T>
bool get_integer(const Number& n, void* out) {
    using Lim = std::numeric_limits<T>;
    if (!n.is_float()) {
        const std::int64_t v = n.int_value();
        // Asking for 8 bits of 300 (0x12C) stores 0x2C, which is 44, and returns false.
        store(out, static_cast<T>(v)); // out of range: the low bits, and false
        return v >= static_cast<std::int64_t>(Lim::min()) &&
               v <= static_cast<std::int64_t>(Lim::max());
    }
    const double d = n.float_value();
    if (std::isnan(d)) {
        // The output is written even on failure, so the caller doesn't read an uninitialised
        // value.
        store(out, T{0});
        return false;
    }
    // min is a power of two and max + 1 is one: both exact as doubles.
    const double lo = static_cast<double>(Lim::min());
    // Used instead of max because the largest 64-bit integer rounds up to 2^63 as a double, and a
    // test against it would let 2^63 through to the cast.
    const double hi_excl = -lo;
    if (d < lo || d >= hi_excl) {
        // Doubles clamp, where integers keep their low bits: 300.0 as 8 bits stores 127.
        store(out, d < 0 ? Lim::min() : Lim::max());
        return false;
    }
    const double whole = std::trunc(d);
    store(out, static_cast<T>(whole));
    // Dropping a fraction counts as loss: -2.7 stores -2 and returns false.
    return whole == d;
}

template <typename T>
bool get_float(const Number& n, void* out) {
    if (!n.is_float()) {
        const std::int64_t v = n.int_value();
        const T t = static_cast<T>(v);
        store(out, t);
        const auto back = static_cast<double>(t);
        // Checks exactness by converting back. 16777217 becomes 16777216 as a float, so the result
        // is false. The bound guards the cast, since values near the 64-bit maximum round up to
        // 2^63.
        return back < 9223372036854775808.0 && static_cast<std::int64_t>(back) == v;
    }
    const double d = n.float_value();
    if constexpr (sizeof(T) == sizeof(double)) {
        store(out, d);
        return true;
    } else {
        // NaN and infinity exist in both widths, so they count as exact and must skip the overflow
        // test below.
        if (std::isnan(d) || std::isinf(d)) {
            store(out, static_cast<T>(d));
            return true;
        }
        // Too large for a float: 1e39 stores infinity, -1e39 negative infinity, and both return
        // false.
        if (std::fabs(d) > static_cast<double>(std::numeric_limits<T>::max())) {
            store(out, std::copysign(std::numeric_limits<T>::infinity(), static_cast<T>(d)));
            return false;
        }
        const T t = static_cast<T>(d);
        store(out, t);
        // False when narrowing rounded the value, as it does for the double 0.1.
        return static_cast<double>(t) == d;
    }
}

} // namespace
} // namespace cf

using cf::as;
using cf::Number;

const CFBooleanRef kCFBooleanTrue = cf::ref<CFBooleanRef>(new cf::Boolean_(true));
const CFBooleanRef kCFBooleanFalse = cf::ref<CFBooleanRef>(new cf::Boolean_(false));

CFTypeID CFBooleanGetTypeID(void) {
    return cf::kBooleanType;
}

Boolean CFBooleanGetValue(CFBooleanRef boolean) {
    const cf::Boolean_* b = as<cf::Boolean_>(boolean);
    // Null and objects that aren't booleans read as false.
    return b != nullptr && b->value();
}

const CFNumberRef kCFNumberPositiveInfinity = cf::ref<CFNumberRef>(
    new Number(kCFNumberFloat64Type, std::numeric_limits<double>::infinity(), true));
const CFNumberRef kCFNumberNegativeInfinity = cf::ref<CFNumberRef>(
    new Number(kCFNumberFloat64Type, -std::numeric_limits<double>::infinity(), true));
const CFNumberRef kCFNumberNaN = cf::ref<CFNumberRef>(
    new Number(kCFNumberFloat64Type, std::numeric_limits<double>::quiet_NaN(), true));

CFTypeID CFNumberGetTypeID(void) {
    return cf::kNumberType;
}

CFNumberRef CFNumberCreate(CFAllocatorRef, CFNumberType theType, const void* valuePtr) {
    const CFNumberType type = cf::canonical(theType);
    if (valuePtr == nullptr || type == 0) return nullptr;
    Number* n = nullptr;
    // Only canonical types reach the switch, and 0 is already excluded, so the default is the
    // 64-bit float.
    switch (type) {
    case kCFNumberSInt8Type:
        // Widened explicitly to 64 bits: a bare 8-bit argument would be ambiguous between the
        // integer and double constructors.
        n = new Number(type, std::int64_t{cf::load<std::int8_t>(valuePtr)});
        break;
    case kCFNumberSInt16Type:
        n = new Number(type, std::int64_t{cf::load<std::int16_t>(valuePtr)});
        break;
    case kCFNumberSInt32Type:
        n = new Number(type, std::int64_t{cf::load<std::int32_t>(valuePtr)});
        break;
    case kCFNumberSInt64Type:
        n = new Number(type, cf::load<std::int64_t>(valuePtr));
        break;
    case kCFNumberFloat32Type:
        // Every float is exact as a double, so reading it back as a float returns the same value.
        n = new Number(type, static_cast<double>(cf::load<float>(valuePtr)));
        break;
    default:
        n = new Number(type, cf::load<double>(valuePtr));
        break;
    }
    return cf::ref<CFNumberRef>(n);
}

CFNumberType CFNumberGetType(CFNumberRef number) {
    const Number* n = as<Number>(number);
    return n != nullptr ? n->type() : static_cast<CFNumberType>(0);
}

CFIndex CFNumberGetByteSize(CFNumberRef number) {
    const Number* n = as<Number>(number);
    return n != nullptr ? static_cast<CFIndex>(cf::byte_size(n->type())) : 0;
}

Boolean CFNumberIsFloatType(CFNumberRef number) {
    const Number* n = as<Number>(number);
    return n != nullptr && n->is_float();
}

// False has two meanings: a null or unknown argument leaves the buffer untouched, while a lossy
// conversion has still written its nearest result or low bits.
Boolean CFNumberGetValue(CFNumberRef number, CFNumberType theType, void* valuePtr) {
    const Number* n = as<Number>(number);
    const CFNumberType type = cf::canonical(theType);
    if (n == nullptr || valuePtr == nullptr || type == 0) return false;
    switch (type) {
    case kCFNumberSInt8Type:
        return cf::get_integer<std::int8_t>(*n, valuePtr);
    case kCFNumberSInt16Type:
        return cf::get_integer<std::int16_t>(*n, valuePtr);
    case kCFNumberSInt32Type:
        return cf::get_integer<std::int32_t>(*n, valuePtr);
    case kCFNumberSInt64Type:
        return cf::get_integer<std::int64_t>(*n, valuePtr);
    case kCFNumberFloat32Type:
        return cf::get_float<float>(*n, valuePtr);
    default:
        return cf::get_float<double>(*n, valuePtr);
    }
}

CFComparisonResult CFNumberCompare(CFNumberRef number, CFNumberRef otherNumber, void*) {
    const Number* a = as<Number>(number);
    const Number* b = as<Number>(otherNumber);
    if (a == nullptr || b == nullptr) return kCFCompareEqualTo;
    int r = a->compare(*b);
    // compare gives -2 when exactly one side is NaN, so it is enough to test the first. An integer
    // can't be NaN, and 0.0 stands in for it.
    if (r == -2) r = std::isnan(a->is_float() ? a->float_value() : 0.0) ? 1 : -1; // NaN last
    return r < 0 ? kCFCompareLessThan : (r > 0 ? kCFCompareGreaterThan : kCFCompareEqualTo);
}
