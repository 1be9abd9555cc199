// qelt-host's preset reader on arbitrary bytes: libplist reads them (XML or binary), the reader
// turns the property list into CoreFoundation objects, and the result is restored into an
// instance as ClassInfo, as `qelt-host render --preset` does. Properties checked:
// - bytes nested too deep or too large once their shared references are expanded are refused
//   before libplist sees them, and quickly: nothing recurses per level, nothing grows past
//   the file's own size, whatever the nesting or sharing;
// - the reader either refuses with std::runtime_error (nesting, dates, text that is not UTF-8,
//   ...) or gives an object; nothing else escapes, nothing crashes however deep the nesting;
// - an object it gives turns back into the same property list (same kinds, same values, the
//   same keys), so nothing is lost on the way to the component;
// - the ClassInfo set answers 0 or -10851, and leaves every parameter finite and in range;
// - LeakSanitizer finds nothing left behind, a refused entry included.
#include "check.hpp"
#include "host.hpp"

#include "../tools/host/src/plist_cf.hpp"

#include <AudioToolbox/AudioToolbox.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

namespace {

// Up to the first U+0000: a CoreFoundation string holds one, but an XML or binary string
// written back cannot, so the comparison stops there.
std::string string_of(plist_t node) {
    const std::string text = qelt_host::string_value(node);
    return text.substr(0, text.find('\0'));
}

// The same property list, whatever the order of a dictionary's keys.
bool same(plist_t a, plist_t b) {
    const plist_type type = plist_get_node_type(a);
    if (type != plist_get_node_type(b)) return false;
    switch (type) {
    case PLIST_BOOLEAN: {
        std::uint8_t x = 0, y = 0;
        plist_get_bool_val(a, &x);
        plist_get_bool_val(b, &y);
        return (x != 0) == (y != 0);
    }
    case PLIST_UINT: {
        std::uint64_t x = 0, y = 0;
        plist_get_uint_val(a, &x);
        plist_get_uint_val(b, &y);
        return x == y;
    }
    case PLIST_REAL: {
        double x = 0, y = 0;
        plist_get_real_val(a, &x);
        plist_get_real_val(b, &y);
        return std::memcmp(&x, &y, sizeof x) == 0 || x == y;
    }
    case PLIST_STRING:
        return string_of(a) == string_of(b);
    case PLIST_DATA: {
        char* x = nullptr;
        char* y = nullptr;
        std::uint64_t nx = 0, ny = 0;
        plist_get_data_val(a, &x, &nx);
        plist_get_data_val(b, &y, &ny);
        const bool equal = nx == ny && (nx == 0 || std::memcmp(x, y, nx) == 0);
        std::free(x);
        std::free(y);
        return equal;
    }
    case PLIST_ARRAY: {
        const std::uint32_t n = plist_array_get_size(a);
        if (n != plist_array_get_size(b)) return false;
        for (std::uint32_t i = 0; i < n; ++i)
            if (!same(plist_array_get_item(a, i), plist_array_get_item(b, i))) return false;
        return true;
    }
    case PLIST_DICT: {
        if (plist_dict_get_size(a) != plist_dict_get_size(b)) return false;
        plist_dict_iter iter = nullptr;
        plist_dict_new_iter(a, &iter);
        bool equal = true;
        for (;;) {
            char* key = nullptr;
            plist_t value = nullptr;
            plist_dict_next_item(a, iter, &key, &value);
            if (value == nullptr) {
                std::free(key);
                break;
            }
            plist_t other = plist_dict_get_item(b, key);
            std::free(key);
            if (other == nullptr || !same(value, other)) {
                equal = false;
                break;
            }
        }
        std::free(iter);
        return equal;
    }
    default:
        return false;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    qelt_host::Plist plist;
    try {
        plist = qelt_host::plist_from_bytes(std::string(reinterpret_cast<const char*>(data), size));
    } catch (const qelt_host::PlistRefused& refused) {
        const std::string why = refused.what();
        FUZZ_CHECK(why.find("nested deeper than") != std::string::npos ||
                   why.find("values once expanded") != std::string::npos ||
                   why.find("inside itself") != std::string::npos);
        return 0;
    }
    if (!plist) return 0;
    qelt_host::CfRef<CFPropertyListRef> object;
    try {
        object = qelt_host::cf_from_plist(plist.get());
    } catch (const std::runtime_error&) {
        return 0; // refused with its one line
    }
    FUZZ_CHECK(object);

    const qelt_host::Plist back = qelt_host::plist_from_cf(object.get());
    FUZZ_CHECK(back && same(plist.get(), back.get()));

    const fuzz::Unit unit;
    const CFPropertyListRef list = object.get();
    const OSStatus status = AudioUnitSetProperty(unit, kAudioUnitProperty_ClassInfo,
                                                 kAudioUnitScope_Global, 0, &list, sizeof list);
    FUZZ_CHECK(status == noErr || status == kAudioUnitErr_InvalidPropertyValue);
    const auto values = fuzz::parameter_values(unit);
    for (std::size_t i = 0; i < values.size(); ++i) {
        const auto& info = Gloamer::table[i];
        FUZZ_CHECK(std::isfinite(values[i]) && values[i] >= info.min && values[i] <= info.max);
    }
    return 0;
}
