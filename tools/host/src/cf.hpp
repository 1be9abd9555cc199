// Ownership of CoreFoundation objects and the few conversions the host needs.
#pragma once

#include <CoreFoundation/CoreFoundation.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace qelt_host {

// Holds one reference to a CF object and releases it on destruction.
template <class Ref>
class CfRef {
public:
    CfRef() = default;
    // Takes over the reference the caller holds (a Create or Copy result).
    explicit CfRef(Ref ref) noexcept : ref_(ref) {}
    CfRef(const CfRef&) = delete;
    CfRef& operator=(const CfRef&) = delete;
    CfRef(CfRef&& other) noexcept : ref_(std::exchange(other.ref_, nullptr)) {}
    CfRef& operator=(CfRef&& other) noexcept {
        if (this != &other) {
            reset();
            ref_ = std::exchange(other.ref_, nullptr);
        }
        return *this;
    }
    ~CfRef() { reset(); }

    [[nodiscard]] Ref get() const noexcept { return ref_; }
    [[nodiscard]] explicit operator bool() const noexcept { return ref_ != nullptr; }
    // Hands the reference to the caller.
    [[nodiscard]] Ref release() noexcept { return std::exchange(ref_, nullptr); }
    void reset() noexcept {
        if (ref_ != nullptr) CFRelease(std::exchange(ref_, nullptr));
    }

private:
    Ref ref_ = nullptr;
};

[[nodiscard]] CfRef<CFStringRef> cf_string(std::string_view text);

// The UTF-8 text of a CF string; nothing for null or another kind of object.
[[nodiscard]] std::optional<std::string> text_of(CFTypeRef object);

[[nodiscard]] bool is_type(CFTypeRef object, CFTypeID type) noexcept;

} // namespace qelt_host
