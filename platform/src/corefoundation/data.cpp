// Byte buffers.
#include "object.hpp"

#include <cstdio>
#include <cstring>
#include <vector>

namespace cf {
namespace {

// Implements CFData as a byte vector with a flag that says whether it may change. Every create
// call copies the bytes it is given, so no two objects share a buffer. Calls that modify test the
// flag first and return without effect, or with null, on immutable data. Pointers handed out lead
// straight into the vector, so they hold only until the data is resized or freed.
class Data final : public Object {
public:
    static constexpr CFTypeID kType = kDataType;
    Data(const UInt8* bytes, std::size_t size, bool is_mutable)
        : Object(kType), bytes_(bytes, bytes + size), mutable_(is_mutable) {}

    // Gives write access whatever the flag says, so a caller must check is_mutable() before
    // changing existing data.
    std::vector<UInt8>& bytes() { return bytes_; }
    const std::vector<UInt8>& bytes() const { return bytes_; }
    bool is_mutable() const { return mutable_; }

    // Compares only the bytes, so mutable and immutable data with the same content are equal, and
    // hash() agrees with that.
    bool equal(const Object& other) const override {
        return bytes_ == static_cast<const Data&>(other).bytes_;
    }
    CFHashCode hash() const override { return hash_bytes(bytes_.data(), bytes_.size()); }
    std::string describe() const override {
        std::string out = "<";
        // Two hex digits and the terminating zero. The bytes 0x0a and 0xff come out as <0aff>.
        char hex[3];
        for (UInt8 b : bytes_) {
            std::snprintf(hex, sizeof hex, "%02x", b);
            out += hex;
        }
        return out + ">";
    }

private:
    std::vector<UInt8> bytes_;
    bool mutable_;
};

// Empty data still answers a readable pointer.
const UInt8 kEmpty[1] = {0};

} // namespace
} // namespace cf

using cf::as;
using cf::Data;

CFTypeID CFDataGetTypeID(void) {
    return cf::kDataType;
}

CFDataRef CFDataCreate(CFAllocatorRef, const UInt8* bytes, CFIndex length) {
    // A null pointer is accepted only with length zero, which makes empty data.
    if (length < 0 || (bytes == nullptr && length > 0)) return nullptr;
    return cf::ref<CFDataRef>(new Data(bytes, static_cast<std::size_t>(length), false));
}

CFDataRef CFDataCreateCopy(CFAllocatorRef, CFDataRef theData) {
    const Data* d = as<Data>(theData);
    if (d == nullptr) return nullptr;
    // Copies even an immutable source, so the result has its own buffer and reference count.
    return cf::ref<CFDataRef>(new Data(d->bytes().data(), d->bytes().size(), false));
}

CFMutableDataRef CFDataCreateMutable(CFAllocatorRef, CFIndex capacity) {
    if (capacity < 0) return nullptr;
    auto* d = new Data(nullptr, 0, true);
    // The capacity is a hint that reserves room, not a limit: the length starts at zero and may
    // grow past it.
    d->bytes().reserve(static_cast<std::size_t>(capacity));
    return cf::ref<CFMutableDataRef>(d);
}

CFMutableDataRef CFDataCreateMutableCopy(CFAllocatorRef, CFIndex capacity, CFDataRef theData) {
    const Data* d = as<Data>(theData);
    if (d == nullptr || capacity < 0) return nullptr;
    return cf::ref<CFMutableDataRef>(new Data(d->bytes().data(), d->bytes().size(), true));
}

CFIndex CFDataGetLength(CFDataRef theData) {
    const Data* d = as<Data>(theData);
    return d != nullptr ? static_cast<CFIndex>(d->bytes().size()) : 0;
}

const UInt8* CFDataGetBytePtr(CFDataRef theData) {
    const Data* d = as<Data>(theData);
    if (d == nullptr) return nullptr;
    return d->bytes().empty() ? cf::kEmpty : d->bytes().data();
}

// Answers null for empty data, unlike CFDataGetBytePtr: there is no byte to write, and the shared
// placeholder is constant.
UInt8* CFDataGetMutableBytePtr(CFMutableDataRef theData) {
    Data* d = as<Data>(theData);
    if (d == nullptr || !d->is_mutable() || d->bytes().empty()) return nullptr;
    return d->bytes().data();
}

void CFDataGetBytes(CFDataRef theData, CFRange range, UInt8* buffer) {
    const Data* d = as<Data>(theData);
    if (d == nullptr || buffer == nullptr || range.location < 0 || range.length < 0 ||
        static_cast<std::size_t>(range.location + range.length) > d->bytes().size())
        return;
    // An empty vector may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (range.length > 0)
        std::memcpy(buffer, d->bytes().data() + range.location,
                    static_cast<std::size_t>(range.length));
}

void CFDataSetLength(CFMutableDataRef theData, CFIndex length) {
    Data* d = as<Data>(theData);
    if (d == nullptr || !d->is_mutable() || length < 0) return;
    // Growing fills with zeros and shrinking keeps the front: going from 3 to 5 bytes adds two
    // zeros, and going back to 2 keeps the first two.
    d->bytes().resize(static_cast<std::size_t>(length), 0);
}

// Adds to the current length, not at the reserved capacity. Growth can move the buffer, so fetch
// byte pointers again afterwards.
void CFDataAppendBytes(CFMutableDataRef theData, const UInt8* bytes, CFIndex length) {
    Data* d = as<Data>(theData);
    if (d == nullptr || !d->is_mutable() || length <= 0 || bytes == nullptr) return;
    d->bytes().insert(d->bytes().end(), bytes, bytes + length);
}
