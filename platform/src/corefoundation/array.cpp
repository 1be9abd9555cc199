// Arrays: values held as the callbacks say (retained with kCFTypeArrayCallBacks, plain pointers
// with none).
#include "object.hpp"

#include <vector>

namespace cf {
namespace {

// Implements CFArray as a vector of untyped pointers plus a copy of the callbacks that say how to
// retain, release, compare and describe them. The C functions check the handle, index or range and
// then work through the Array class, where values enter by take and leave by drop, so each retain
// is matched by a release. Calls that change an array go through mutable_array and silently do
// nothing on an immutable one. Reads hand out the stored pointers without retaining them.
const void* retain_type(CFAllocatorRef, const void* value) {
    return CFRetain(value);
}
void release_type(CFAllocatorRef, const void* value) {
    CFRelease(value);
}

class Array final : public Object {
public:
    static constexpr CFTypeID kType = kArrayType;

    // The callbacks are copied, so the caller's struct need not outlive the array. With null
    // callbacks the members stay zeroed, and values are held as bare pointers.
    Array(const CFArrayCallBacks* callbacks, bool is_mutable)
        : Object(kType), mutable_(is_mutable) {
        if (callbacks != nullptr) callbacks_ = *callbacks;
    }
    ~Array() override { clear(); }

    const CFArrayCallBacks& callbacks() const { return callbacks_; }
    const std::vector<const void*>& values() const { return values_; }
    bool is_mutable() const { return mutable_; }

    // The result is what gets stored, because a retain callback may return a different pointer
    // from the one it was given.
    const void* take(const void* value) const {
        return callbacks_.retain != nullptr ? callbacks_.retain(nullptr, value) : value;
    }
    void drop(const void* value) const {
        if (callbacks_.release != nullptr) callbacks_.release(nullptr, value);
    }
    // Identical pointers count as equal without asking the callback. With no equal callback,
    // identity is the only test.
    bool same(const void* a, const void* b) const {
        return a == b || (callbacks_.equal != nullptr && callbacks_.equal(a, b));
    }

    // The position may equal the count, which appends. Callers check the bound, not this method.
    void insert(std::size_t at, const void* value) {
        values_.insert(values_.begin() + static_cast<std::ptrdiff_t>(at), take(value));
    }
    void set(std::size_t at, const void* value) {
        const void* old = values_[at];
        values_[at] = take(value); // retain the new before releasing the old: they may be one
        drop(old);
    }
    void remove(std::size_t at) {
        const void* old = values_[at];
        // Taken out before it is released, so a release callback that looks at this array no
        // longer finds the value.
        values_.erase(values_.begin() + static_cast<std::ptrdiff_t>(at));
        drop(old);
    }
    void clear() {
        std::vector<const void*> old;
        // The array is already empty when the first release callback runs, so a callback that
        // reaches back into it sees no half-released values.
        old.swap(values_);
        for (const void* v : old)
            drop(v);
    }

    bool equal(const Object& other) const override {
        // The cast relies on CFEqual having compared the type ids first.
        const auto& o = static_cast<const Array&>(other);
        if (values_.size() != o.values_.size()) return false;
        // Order matters, and this array's equal callback decides, not the other's.
        for (std::size_t i = 0; i < values_.size(); ++i)
            if (!same(values_[i], o.values_[i])) return false;
        return true;
    }
    // Equal arrays have equal counts, so they hash alike as CFEqual needs. Different arrays of
    // three values all hash to 3, which is allowed but makes them collide as keys.
    CFHashCode hash() const override { return values_.size(); }
    // Puts each value on its own line, indented by four spaces, with a comma after all but the
    // last. An empty array gives "()".
    std::string describe() const override {
        std::string out = "(";
        for (std::size_t i = 0; i < values_.size(); ++i) {
            out += i == 0 ? "\n    " : ",\n    ";
            out += describe_value(values_[i], callbacks_.copyDescription);
        }
        return out + (values_.empty() ? ")" : "\n)");
    }

private:
    CFArrayCallBacks callbacks_{};
    std::vector<const void*> values_;
    bool mutable_;
};

bool valid_range(const Array& a, CFRange range) {
    return range.location >= 0 && range.length >= 0 &&
           static_cast<std::size_t>(range.location + range.length) <= a.values().size();
}

// Gives null for an immutable array, which the changing calls below take as nothing to do.
Array* mutable_array(CFMutableArrayRef ref) {
    Array* a = as<Array>(ref);
    return a != nullptr && a->is_mutable() ? a : nullptr;
}

} // namespace
} // namespace cf

using cf::Array;
using cf::as;

// The order follows the struct: version, retain, release, copyDescription, equal.
const CFArrayCallBacks kCFTypeArrayCallBacks = {0, cf::retain_type, cf::release_type,
                                                CFCopyDescription, CFEqual};

CFTypeID CFArrayGetTypeID(void) {
    return cf::kArrayType;
}

// A null values pointer is accepted only with a count of zero. Later changes to the caller's C
// array do not show, as the pointers are copied one by one.
CFArrayRef CFArrayCreate(CFAllocatorRef, const void** values, CFIndex numValues,
                         const CFArrayCallBacks* callBacks) {
    if (numValues < 0 || (values == nullptr && numValues > 0)) return nullptr;
    auto* a = new Array(callBacks, false);
    for (CFIndex i = 0; i < numValues; ++i)
        a->insert(static_cast<std::size_t>(i), values[i]);
    return cf::ref<CFArrayRef>(a);
}

// Builds a separate object even from an immutable source. The values are shared, not cloned, and
// each is retained once more through the source's callbacks.
CFArrayRef CFArrayCreateCopy(CFAllocatorRef, CFArrayRef theArray) {
    const Array* src = as<Array>(theArray);
    if (src == nullptr) return nullptr;
    auto* a = new Array(&src->callbacks(), false);
    for (const void* v : src->values())
        a->insert(a->values().size(), v);
    return cf::ref<CFArrayRef>(a);
}

// The capacity is only checked for being negative; it neither reserves room nor limits growth.
CFMutableArrayRef CFArrayCreateMutable(CFAllocatorRef, CFIndex capacity,
                                       const CFArrayCallBacks* callBacks) {
    if (capacity < 0) return nullptr;
    return cf::ref<CFMutableArrayRef>(new Array(callBacks, true));
}

CFMutableArrayRef CFArrayCreateMutableCopy(CFAllocatorRef, CFIndex capacity, CFArrayRef theArray) {
    const Array* src = as<Array>(theArray);
    if (src == nullptr || capacity < 0) return nullptr;
    auto* a = new Array(&src->callbacks(), true);
    for (const void* v : src->values())
        a->insert(a->values().size(), v);
    return cf::ref<CFMutableArrayRef>(a);
}

CFIndex CFArrayGetCount(CFArrayRef theArray) {
    const Array* a = as<Array>(theArray);
    return a != nullptr ? static_cast<CFIndex>(a->values().size()) : 0;
}

// The pointer is borrowed: a caller that needs it after the array drops the value must retain it.
// Null can mean a bad index or a stored null.
const void* CFArrayGetValueAtIndex(CFArrayRef theArray, CFIndex idx) {
    const Array* a = as<Array>(theArray);
    if (a == nullptr || idx < 0 || static_cast<std::size_t>(idx) >= a->values().size())
        return nullptr;
    return a->values()[static_cast<std::size_t>(idx)];
}

// Output starts at slot 0 whatever the range's location: {2, 3} writes elements 2, 3 and 4 to
// values[0] to values[2]. On a bad range nothing is written.
void CFArrayGetValues(CFArrayRef theArray, CFRange range, const void** values) {
    const Array* a = as<Array>(theArray);
    if (a == nullptr || values == nullptr || !cf::valid_range(*a, range)) return;
    for (CFIndex i = 0; i < range.length; ++i)
        values[i] = a->values()[static_cast<std::size_t>(range.location + i)];
}

// The index counts from the start of the array, not of the range: with range {2, 3}, a match in
// the last place searched returns 4.
CFIndex CFArrayGetFirstIndexOfValue(CFArrayRef theArray, CFRange range, const void* value) {
    const Array* a = as<Array>(theArray);
    if (a == nullptr || !cf::valid_range(*a, range)) return kCFNotFound;
    for (CFIndex i = range.location; i < range.location + range.length; ++i)
        if (a->same(a->values()[static_cast<std::size_t>(i)], value)) return i;
    return kCFNotFound;
}

Boolean CFArrayContainsValue(CFArrayRef theArray, CFRange range, const void* value) {
    return CFArrayGetFirstIndexOfValue(theArray, range, value) != kCFNotFound;
}

// The range is checked once, before the first call, so the applier must not remove values from
// this array.
void CFArrayApplyFunction(CFArrayRef theArray, CFRange range, CFArrayApplierFunction applier,
                          void* context) {
    const Array* a = as<Array>(theArray);
    if (a == nullptr || applier == nullptr || !cf::valid_range(*a, range)) return;
    for (CFIndex i = range.location; i < range.location + range.length; ++i)
        applier(a->values()[static_cast<std::size_t>(i)], context);
}

void CFArrayAppendValue(CFMutableArrayRef theArray, const void* value) {
    if (Array* a = cf::mutable_array(theArray)) a->insert(a->values().size(), value);
}

// An index equal to the count is accepted and appends; anything beyond it is ignored.
void CFArrayInsertValueAtIndex(CFMutableArrayRef theArray, CFIndex idx, const void* value) {
    Array* a = cf::mutable_array(theArray);
    if (a == nullptr || idx < 0 || static_cast<std::size_t>(idx) > a->values().size()) return;
    a->insert(static_cast<std::size_t>(idx), value);
}

void CFArraySetValueAtIndex(CFMutableArrayRef theArray, CFIndex idx, const void* value) {
    Array* a = cf::mutable_array(theArray);
    if (a == nullptr || idx < 0 || static_cast<std::size_t>(idx) > a->values().size()) return;
    if (static_cast<std::size_t>(idx) == a->values().size())
        a->insert(static_cast<std::size_t>(idx), value); // one past the end appends
    else
        a->set(static_cast<std::size_t>(idx), value);
}

// Unlike insertion, the index must name an existing value, so the count itself is refused.
void CFArrayRemoveValueAtIndex(CFMutableArrayRef theArray, CFIndex idx) {
    Array* a = cf::mutable_array(theArray);
    if (a == nullptr || idx < 0 || static_cast<std::size_t>(idx) >= a->values().size()) return;
    a->remove(static_cast<std::size_t>(idx));
}

void CFArrayRemoveAllValues(CFMutableArrayRef theArray) {
    if (Array* a = cf::mutable_array(theArray)) a->clear();
}
