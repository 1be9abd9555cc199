// Dictionaries: entries in insertion order, keys found through a hash index then the key
// callbacks' equal, so a lookup costs the same however many entries there are; keys and values
// held as their callbacks say.
#include "object.hpp"

#include <unordered_map>
#include <vector>

namespace cf {
namespace {

// Implements the dictionary object and the CFDictionary calls that work on it. A call first turns
// its reference into a Dictionary through as, or through mutable_dictionary when it changes
// something; a null reference, another type or an immutable target then makes it do nothing or
// answer zero, false or null. Entries sit in a vector in insertion order, and a multimap from key
// hash to vector position has to be kept in step with it by add, remove and clear. Retain and
// release callbacks run as entries come and go, so destroying a dictionary gives back the
// references it still holds.
const void* retain_type(CFAllocatorRef, const void* value) {
    return CFRetain(value);
}
void release_type(CFAllocatorRef, const void* value) {
    CFRelease(value);
}

// Strings are immutable here, so copying a string key is retaining it.
const void* copy_string_key(CFAllocatorRef, const void* value) {
    if (CFGetTypeID(value) == CFStringGetTypeID())
        return CFStringCreateCopy(nullptr, static_cast<CFStringRef>(value));
    // A key that is not a string is retained as it is, so this table also accepts other CF objects
    // as keys.
    return CFRetain(value);
}

CFHashCode pointer_hash(const void* p) {
    // 0x1000 and 0x1008 both give 0x100 here; find then tells them apart by address. A key type
    // whose equal looks past the address needs its own hash callback as well.
    return reinterpret_cast<CFHashCode>(p) >> 4;
}

// Invariant: index_ holds one pair for each entry, its hash and its place in entries_. find uses
// those places without a range check, so a change to entries_ that skips index_ would read the
// wrong entry or past the end.
class Dictionary final : public Object {
public:
    static constexpr CFTypeID kType = kDictionaryType;

    Dictionary(const CFDictionaryKeyCallBacks* keys, const CFDictionaryValueCallBacks* values,
               bool is_mutable)
        : Object(kType), mutable_(is_mutable) {
        // The tables are copied, so the caller's structs need not outlive the constructor. A null
        // table leaves the zeroed members: no retain, no release, and comparison by address.
        if (keys != nullptr) keys_ = *keys;
        if (values != nullptr) values_ = *values;
    }
    // The vector alone would drop only the pointers; clear also runs the release callbacks.
    ~Dictionary() override { clear(); }

    struct Entry {
        const void* key;
        const void* value;
        // Stored so that remove can rebuild the index without calling the hash callback again.
        CFHashCode hash;
    };

    const CFDictionaryKeyCallBacks& key_callbacks() const { return keys_; }
    const CFDictionaryValueCallBacks& value_callbacks() const { return values_; }
    const std::vector<Entry>& entries() const { return entries_; }
    bool is_mutable() const { return mutable_; }

    CFHashCode hash_key(const void* key) const {
        return keys_.hash != nullptr ? keys_.hash(key) : pointer_hash(key);
    }
    // Compares only entries whose whole hash matches, trying the address before the equal
    // callback. The result points into entries_, so it is good only until the next add, remove or
    // clear.
    const Entry* find(const void* key) const {
        const CFHashCode h = hash_key(key);
        const auto [first, last] = index_.equal_range(h);
        for (auto it = first; it != last; ++it) {
            const Entry& e = entries_[it->second];
            if (e.key == key || (keys_.equal != nullptr && keys_.equal(e.key, key))) return &e;
        }
        return nullptr;
    }
    Entry* find(const void* key) {
        return const_cast<Entry*>(static_cast<const Dictionary*>(this)->find(key));
    }
    bool same_value(const void* a, const void* b) const {
        return a == b || (values_.equal != nullptr && values_.equal(a, b));
    }

    // Appends without looking for the key: callers must know it is absent, or a duplicate entry
    // results.
    void add(const void* key, const void* value) {
        // A retain callback may hand back a different pointer, and it is that one which is stored,
        // hashed and later released.
        const void* k = keys_.retain != nullptr ? keys_.retain(nullptr, key) : key;
        const void* v = values_.retain != nullptr ? values_.retain(nullptr, value) : value;
        entries_.push_back({k, v, hash_key(k)});
        index_.emplace(entries_.back().hash, entries_.size() - 1);
    }
    void replace(Entry& e, const void* value) {
        const void* old = e.value;
        // Retain comes before release because both values may be the same object held by this
        // dictionary alone: its count goes 1, 2, 1, where the other order would reach 0 and free
        // it. The key is left as it was.
        e.value = values_.retain != nullptr ? values_.retain(nullptr, value) : value;
        if (values_.release != nullptr) values_.release(nullptr, old);
    }
    void remove(const Entry& e) {
        // The argument refers into entries_, so it is copied before the erase moves later entries
        // over it.
        const Entry gone = e;
        entries_.erase(entries_.begin() + (&e - entries_.data()));
        // The entries after it moved down by one: as costly as the erase itself.
        index_.clear();
        for (std::size_t i = 0; i < entries_.size(); ++i)
            index_.emplace(entries_[i].hash, i);
        // Released last, when entries_ and index_ agree again, so a callback that looks into this
        // dictionary sees a consistent state.
        drop(gone);
    }
    void clear() {
        std::vector<Entry> old;
        // Emptied before the callbacks run, for the same reason as in remove.
        old.swap(entries_);
        index_.clear();
        for (const Entry& e : old)
            drop(e);
    }

    // Order does not count. Keys within a dictionary are distinct, so with the same callbacks on
    // both sides equal sizes and a match for each entry here are enough.
    bool equal(const Object& other) const override {
        const auto& o = static_cast<const Dictionary&>(other);
        if (entries_.size() != o.entries_.size()) return false;
        for (const Entry& e : entries_) {
            const Entry* match = o.find(e.key);
            if (match == nullptr || !same_value(e.value, match->value)) return false;
        }
        return true;
    }
    // Equal dictionaries have equal sizes, so the size meets the rule that equal objects hash
    // alike, whatever the order or callbacks. Same-sized dictionaries collide and are left to
    // equal.
    CFHashCode hash() const override { return entries_.size(); }
    std::string describe() const override {
        std::string out = "{";
        for (const Entry& e : entries_) {
            out += "\n    " + describe_value(e.key, keys_.copyDescription) + " = " +
                   describe_value(e.value, values_.copyDescription) + ";";
        }
        return out + (entries_.empty() ? "}" : "\n}");
    }

private:
    void drop(const Entry& e) const {
        if (keys_.release != nullptr) keys_.release(nullptr, e.key);
        if (values_.release != nullptr) values_.release(nullptr, e.value);
    }

    CFDictionaryKeyCallBacks keys_{};
    CFDictionaryValueCallBacks values_{};
    std::vector<Entry> entries_;
    // A multimap, because unequal keys may share a hash.
    std::unordered_multimap<CFHashCode, std::size_t> index_; // hash -> place in entries_
    bool mutable_;
};

// The reference type proves nothing after a cast, so mutability is checked at run time.
Dictionary* mutable_dictionary(CFMutableDictionaryRef ref) {
    Dictionary* d = as<Dictionary>(ref);
    return d != nullptr && d->is_mutable() ? d : nullptr;
}

// Skips find because the source's keys are already distinct. The copy takes its own references to
// the same keys and values; it does not clone them.
Dictionary* copy_of(const Dictionary& src, bool is_mutable) {
    auto* d = new Dictionary(&src.key_callbacks(), &src.value_callbacks(), is_mutable);
    for (const auto& e : src.entries())
        d->add(e.key, e.value);
    return d;
}

} // namespace
} // namespace cf

using cf::as;
using cf::Dictionary;

const CFDictionaryKeyCallBacks kCFTypeDictionaryKeyCallBacks = {
    0, cf::retain_type, cf::release_type, CFCopyDescription, CFEqual, CFHash};
const CFDictionaryKeyCallBacks kCFCopyStringDictionaryKeyCallBacks = {
    0, cf::copy_string_key, cf::release_type, CFCopyDescription, CFEqual, CFHash};
const CFDictionaryValueCallBacks kCFTypeDictionaryValueCallBacks = {
    0, cf::retain_type, cf::release_type, CFCopyDescription, CFEqual};

CFTypeID CFDictionaryGetTypeID(void) {
    return cf::kDictionaryType;
}

CFDictionaryRef CFDictionaryCreate(CFAllocatorRef, const void** keys, const void** values,
                                   CFIndex numValues, const CFDictionaryKeyCallBacks* keyCallBacks,
                                   const CFDictionaryValueCallBacks* valueCallBacks) {
    if (numValues < 0 || (numValues > 0 && (keys == nullptr || values == nullptr))) return nullptr;
    auto* d = new Dictionary(keyCallBacks, valueCallBacks, false);
    // Keys a, b, a with values 1, 2, 3 give a = 3, then b = 2: replace keeps the first key object
    // and its place.
    for (CFIndex i = 0; i < numValues; ++i) {
        if (Dictionary::Entry* e = d->find(keys[i]))
            d->replace(*e, values[i]); // a repeated key: the last value wins
        else
            d->add(keys[i], values[i]);
    }
    return cf::ref<CFDictionaryRef>(d);
}

CFDictionaryRef CFDictionaryCreateCopy(CFAllocatorRef, CFDictionaryRef theDict) {
    const Dictionary* src = as<Dictionary>(theDict);
    return src != nullptr ? cf::ref<CFDictionaryRef>(cf::copy_of(*src, false)) : nullptr;
}

CFMutableDictionaryRef CFDictionaryCreateMutable(CFAllocatorRef, CFIndex capacity,
                                                 const CFDictionaryKeyCallBacks* keyCallBacks,
                                                 const CFDictionaryValueCallBacks* valueCallBacks) {
    // The capacity is only checked for sign; it neither reserves room nor limits growth.
    if (capacity < 0) return nullptr;
    return cf::ref<CFMutableDictionaryRef>(new Dictionary(keyCallBacks, valueCallBacks, true));
}

CFMutableDictionaryRef CFDictionaryCreateMutableCopy(CFAllocatorRef, CFIndex capacity,
                                                     CFDictionaryRef theDict) {
    const Dictionary* src = as<Dictionary>(theDict);
    if (src == nullptr || capacity < 0) return nullptr;
    return cf::ref<CFMutableDictionaryRef>(cf::copy_of(*src, true));
}

CFIndex CFDictionaryGetCount(CFDictionaryRef theDict) {
    const Dictionary* d = as<Dictionary>(theDict);
    return d != nullptr ? static_cast<CFIndex>(d->entries().size()) : 0;
}

CFIndex CFDictionaryGetCountOfKey(CFDictionaryRef theDict, const void* key) {
    return CFDictionaryContainsKey(theDict, key) ? 1 : 0;
}

CFIndex CFDictionaryGetCountOfValue(CFDictionaryRef theDict, const void* value) {
    const Dictionary* d = as<Dictionary>(theDict);
    if (d == nullptr) return 0;
    CFIndex count = 0;
    for (const auto& e : d->entries())
        if (d->same_value(e.value, value)) ++count;
    return count;
}

Boolean CFDictionaryContainsKey(CFDictionaryRef theDict, const void* key) {
    const Dictionary* d = as<Dictionary>(theDict);
    return d != nullptr && d->find(key) != nullptr;
}

Boolean CFDictionaryContainsValue(CFDictionaryRef theDict, const void* value) {
    return CFDictionaryGetCountOfValue(theDict, value) > 0;
}

// The value is borrowed: no reference is added for the caller. Null means an absent key or a
// stored null, which CFDictionaryGetValueIfPresent tells apart.
const void* CFDictionaryGetValue(CFDictionaryRef theDict, const void* key) {
    const Dictionary* d = as<Dictionary>(theDict);
    const Dictionary::Entry* e = d != nullptr ? d->find(key) : nullptr;
    return e != nullptr ? e->value : nullptr;
}

Boolean CFDictionaryGetValueIfPresent(CFDictionaryRef theDict, const void* key,
                                      const void** value) {
    const Dictionary* d = as<Dictionary>(theDict);
    const Dictionary::Entry* e = d != nullptr ? d->find(key) : nullptr;
    if (e == nullptr) return false;
    if (value != nullptr) *value = e->value;
    return true;
}

// Each array that is given needs room for CFDictionaryGetCount pointers; either may be null to
// skip it.
void CFDictionaryGetKeysAndValues(CFDictionaryRef theDict, const void** keys, const void** values) {
    const Dictionary* d = as<Dictionary>(theDict);
    if (d == nullptr) return;
    std::size_t i = 0;
    for (const auto& e : d->entries()) {
        if (keys != nullptr) keys[i] = e.key;
        if (values != nullptr) values[i] = e.value;
        ++i;
    }
}

void CFDictionaryApplyFunction(CFDictionaryRef theDict, CFDictionaryApplierFunction applier,
                               void* context) {
    const Dictionary* d = as<Dictionary>(theDict);
    if (d == nullptr || applier == nullptr) return;
    // The applier must not add to or remove from this dictionary, since that would invalidate the
    // loop's position in the vector.
    for (const auto& e : d->entries())
        applier(e.key, e.value, context);
}

void CFDictionaryAddValue(CFMutableDictionaryRef theDict, const void* key, const void* value) {
    Dictionary* d = cf::mutable_dictionary(theDict);
    // A present key leaves the entry as it is, and neither argument is retained.
    if (d != nullptr && d->find(key) == nullptr) d->add(key, value);
}

void CFDictionarySetValue(CFMutableDictionaryRef theDict, const void* key, const void* value) {
    Dictionary* d = cf::mutable_dictionary(theDict);
    if (d == nullptr) return;
    if (Dictionary::Entry* e = d->find(key))
        d->replace(*e, value);
    else
        d->add(key, value);
}

void CFDictionaryReplaceValue(CFMutableDictionaryRef theDict, const void* key, const void* value) {
    Dictionary* d = cf::mutable_dictionary(theDict);
    if (d == nullptr) return;
    if (Dictionary::Entry* e = d->find(key)) d->replace(*e, value);
}

void CFDictionaryRemoveValue(CFMutableDictionaryRef theDict, const void* key) {
    Dictionary* d = cf::mutable_dictionary(theDict);
    if (d == nullptr) return;
    if (const Dictionary::Entry* e = d->find(key)) d->remove(*e);
}

void CFDictionaryRemoveAllValues(CFMutableDictionaryRef theDict) {
    if (Dictionary* d = cf::mutable_dictionary(theDict)) d->clear();
}
