// The object model behind every CF reference: a counted header and a small virtual interface for
// equality, hashing and description. Only this library creates or destroys objects.
#pragma once

#include <CoreFoundation/CoreFoundation.h>

#include <atomic>
#include <string>

namespace cf {

// Type ids are this library's own; only their distinctness matters.
enum TypeId : CFTypeID {
    kNullType = 1,
    kBooleanType,
    kNumberType,
    kStringType,
    kDataType,
    kArrayType,
    kDictionaryType,
};

class Object {
public:
    explicit Object(CFTypeID type, bool immortal = false) : type_(type), immortal_(immortal) {}
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;
    virtual ~Object() = default;

    CFTypeID type() const { return type_; }
    bool immortal() const { return immortal_; }

    void retain() {
        if (!immortal_) refs_.fetch_add(1, std::memory_order_relaxed);
    }
    // True when this was the last reference; the caller deletes.
    bool release() {
        if (immortal_) return false;
        return refs_.fetch_sub(1, std::memory_order_acq_rel) == 1;
    }
    CFIndex retain_count() const { return refs_.load(std::memory_order_relaxed); }

    // `other` has the same type id.
    virtual bool equal(const Object& other) const = 0;
    virtual CFHashCode hash() const = 0;
    virtual std::string describe() const = 0;

private:
    CFTypeID type_;
    bool immortal_;
    std::atomic<CFIndex> refs_{1};
};

inline Object* object(CFTypeRef ref) {
    return static_cast<Object*>(const_cast<void*>(ref));
}

// The object behind ref when it is of type T, else null (null refs included).
template <typename T>
T* as(CFTypeRef ref) {
    if (ref == nullptr) return nullptr;
    Object* obj = object(ref);
    return obj->type() == T::kType ? static_cast<T*>(obj) : nullptr;
}

template <typename Ref>
Ref ref(Object* obj) {
    return reinterpret_cast<Ref>(obj);
}

CFHashCode hash_bytes(const void* data, std::size_t size);
// Describes any value a collection holds, CF object or not.
std::string describe_value(const void* value, CFStringRef (*copy_description)(const void*));
CFStringRef make_string(std::string utf8);

} // namespace cf
