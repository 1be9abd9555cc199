// Reference counting, the generic calls every CF type answers, allocators and kCFNull.
#include "object.hpp"

#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstdlib>

namespace cf {
namespace {

// Gives CF objects of all types their common behaviour: a call turns the opaque reference into an
// Object and lets its virtual methods answer. CFRetain and CFRelease abort on null, while the
// comparing, hashing and describing calls accept it. The helpers hash_bytes and describe_value
// serve the concrete types. The allocator constants are only distinct addresses, and kCFNull is a
// single object built at program start.
class Null final : public Object {
public:
    static constexpr CFTypeID kType = kNullType;
    Null() : Object(kType, true) {}
    // CFEqual has already matched the types, so the other object is a Null as well and there is no
    // content left to compare.
    bool equal(const Object&) const override { return true; }
    CFHashCode hash() const override { return 0; }
    std::string describe() const override { return "<CFNull>"; }
};

// A memory management fault in the caller; the platform crashes here too, so make it loud.
[[noreturn]] void fatal(const char* what) {
    std::fprintf(stderr, "CoreFoundation: %s\n", what);
    std::abort();
}

// Stand-ins for the published allocator objects; every allocator means malloc.
struct AllocatorTag {
    int unused;
};
AllocatorTag system_allocator;
AllocatorTag malloc_allocator;

} // namespace

CFHashCode hash_bytes(const void* data, std::size_t size) {
    // FNV-1a: deterministic across runs, so descriptions and orders do not drift.
    std::uint64_t h = 1469598103934665603ULL;
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < size; ++i) {
        // FNV-1a mixes the byte in before multiplying; swapping the two steps would give different
        // hashes. Empty input returns the starting value.
        h ^= bytes[i];
        h *= 1099511628211ULL;
    }
    return static_cast<CFHashCode>(h);
}

// Uses the text from the callback, or the pointer's address if there is no callback or it returns
// null.
std::string describe_value(const void* value, CFStringRef (*copy_description)(const void*)) {
    if (copy_description != nullptr) {
        CFStringRef text = copy_description(value);
        if (text != nullptr) {
            const char* ptr = CFStringGetCStringPtr(text, kCFStringEncodingUTF8);
            // Copied before the release below, because ptr belongs to text. A string that offers
            // no direct UTF-8 pointer comes out empty.
            std::string out = ptr != nullptr ? ptr : "";
            CFRelease(text);
            return out;
        }
    }
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%p", value);
    return buffer;
}

} // namespace cf

using cf::object;

const CFAllocatorRef kCFAllocatorDefault = nullptr;
const CFAllocatorRef kCFAllocatorSystemDefault =
    reinterpret_cast<CFAllocatorRef>(&cf::system_allocator);
const CFAllocatorRef kCFAllocatorMalloc = reinterpret_cast<CFAllocatorRef>(&cf::malloc_allocator);

const CFNullRef kCFNull = cf::ref<CFNullRef>(new cf::Null());

CFTypeID CFNullGetTypeID(void) {
    return cf::kNullType;
}

// Returns its argument so that a retain can be written inside an assignment or a return, as the
// array's retain callback does.
CFTypeRef CFRetain(CFTypeRef ref) {
    if (ref == nullptr) cf::fatal("CFRetain called with NULL");
    object(ref)->retain();
    return ref;
}

void CFRelease(CFTypeRef ref) {
    if (ref == nullptr) cf::fatal("CFRelease called with NULL");
    cf::Object* obj = object(ref);
    // release() answers true when the last reference is gone. The delete goes through a virtual
    // destructor, so an array also releases its values here.
    if (obj->release()) delete obj;
}

CFIndex CFGetRetainCount(CFTypeRef ref) {
    if (ref == nullptr) return 0;
    cf::Object* obj = object(ref);
    // Immortal objects report LONG_MAX in place of a real count.
    return obj->immortal() ? LONG_MAX : obj->retain_count();
}

CFTypeID CFGetTypeID(CFTypeRef ref) {
    return ref == nullptr ? 0 : object(ref)->type();
}

Boolean CFEqual(CFTypeRef a, CFTypeRef b) {
    if (a == b) return true;
    if (a == nullptr || b == nullptr) return false;
    const cf::Object* oa = object(a);
    const cf::Object* ob = object(b);
    // The type test must come first: the equal overrides cast the other object to their own class
    // without checking.
    return oa->type() == ob->type() && oa->equal(*ob);
}

CFHashCode CFHash(CFTypeRef ref) {
    return ref == nullptr ? 0 : object(ref)->hash();
}

// The caller owns the returned string and must release it.
CFStringRef CFCopyDescription(CFTypeRef ref) {
    if (ref == nullptr) return nullptr;
    return cf::make_string(object(ref)->describe());
}

CFStringRef CFCopyTypeIDDescription(CFTypeID type_id) {
    switch (type_id) {
    case cf::kNullType:
        return CFSTR("CFNull");
    case cf::kBooleanType:
        return CFSTR("CFBoolean");
    case cf::kNumberType:
        return CFSTR("CFNumber");
    case cf::kStringType:
        return CFSTR("CFString");
    case cf::kDataType:
        return CFSTR("CFData");
    case cf::kArrayType:
        return CFSTR("CFArray");
    case cf::kDictionaryType:
        return CFSTR("CFDictionary");
    // An unknown type id gives null, so callers must check before using the result.
    default:
        return nullptr;
    }
}

void CFShow(CFTypeRef ref) {
    if (ref == nullptr) {
        std::fprintf(stderr, "(null)\n");
        return;
    }
    std::string text = object(ref)->describe();
    std::fprintf(stderr, "%s\n", text.c_str());
}
