/*
 * Converts property lists both ways between libplist nodes and CoreFoundation objects, and handles
 * their bytes. On the way in, bytes from read_file go to plist_from_bytes, which has plist_refusal
 * measure them before libplist parses them, and cf_from_plist then walks the nodes through the
 * recursive convert. On the way out, plist_from_cf builds nodes and plist_to_xml_text writes them
 * as text. CfRef and Plist own the pieces as they are built, so a throw halfway releases them.
 * Error texts are phrases that a caller can put after words such as "it holds".
 */
#include "plist_cf.hpp"

#include "plist_scan.hpp"

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <vector>

namespace qelt_host {
namespace {

// Takes over the one reference that a Create call or CFRetain hands back. An object from a Get
// call must be retained first, or it would be released once too often.
CfRef<CFPropertyListRef> adopt(CFTypeRef object) {
    return CfRef<CFPropertyListRef>(object);
}

CfRef<CFPropertyListRef> cf_integer(std::int64_t value) {
    // 32-bit when it fits: four-char codes in class info are compared as SInt32.
    if (value >= INT32_MIN && value <= INT32_MAX) {
        const auto narrow = static_cast<std::int32_t>(value);
        return adopt(CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt32Type, &narrow));
    }
    // 2147483647 still goes out as SInt32 above; 2147483648 is past INT32_MAX and takes this
    // 64-bit path.
    return adopt(CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt64Type, &value));
}

std::string take_string(char* text) {
    std::string result = text != nullptr ? text : "";
    std::free(text);
    return result;
}

// Deeper than any preset or Info.plist is nested; a hostile file stops here, not in the stack.
constexpr int kMaxDepth = 128;

CfRef<CFPropertyListRef> cf_text(const std::string& text) {
    auto string = cf_string(text);
    if (!string) throw std::runtime_error("a string that is not valid UTF-8");
    return CfRef<CFPropertyListRef>(string.release());
}

// Lets a unique_ptr free the dictionary iterator, so that a throw inside the loop over a
// dictionary does not leak it.
struct FreeIter {
    void operator()(plist_dict_iter iter) const noexcept { std::free(iter); }
};

// The root is at depth 0 and containers pass depth + 1 to their children, so a node at depth 128
// still converts and one at 129 throws.
CfRef<CFPropertyListRef> convert(plist_t node, int depth) {
    if (depth > kMaxDepth)
        throw std::runtime_error("containers nested deeper than " + std::to_string(kMaxDepth) +
                                 " levels");
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        std::uint8_t value = 0;
        plist_get_bool_val(node, &value);
        // The boolean constants are shared objects that no Create call handed over, so a retain
        // gives the wrapper a reference it can release.
        return adopt(CFRetain(value != 0 ? kCFBooleanTrue : kCFBooleanFalse));
    }
    case PLIST_UINT: {
        std::uint64_t bits = 0;
        plist_get_uint_val(node, &bits);
        // libplist keeps signed integers as their two's-complement bits.
        return cf_integer(static_cast<std::int64_t>(bits));
    }
    case PLIST_REAL: {
        double value = 0.0;
        plist_get_real_val(node, &value);
        return adopt(CFNumberCreate(kCFAllocatorDefault, kCFNumberFloat64Type, &value));
    }
    case PLIST_STRING:
        return cf_text(string_value(node));
    case PLIST_DATA: {
        char* bytes = nullptr;
        std::uint64_t length = 0;
        plist_get_data_val(node, &bytes, &length);
        auto data = adopt(CFDataCreate(kCFAllocatorDefault, reinterpret_cast<UInt8*>(bytes),
                                       static_cast<CFIndex>(length)));
        std::free(bytes);
        return data;
    }
    case PLIST_ARRAY: {
        // items owns the converted children, while values holds bare pointers to the same objects
        // because CFArrayCreate wants a plain C array. The new array retains its members through
        // its callbacks, so items may let go on return; if a child throws, items releases those
        // already converted.
        std::vector<CfRef<CFPropertyListRef>> items;
        std::vector<const void*> values;
        const std::uint32_t count = plist_array_get_size(node);
        for (std::uint32_t i = 0; i < count; ++i) {
            items.push_back(convert(plist_array_get_item(node, i), depth + 1));
            values.push_back(items.back().get());
        }
        return adopt(CFArrayCreate(kCFAllocatorDefault, values.data(),
                                   static_cast<CFIndex>(values.size()), &kCFTypeArrayCallBacks));
    }
    case PLIST_DICT: {
        CFMutableDictionaryRef dict =
            CFDictionaryCreateMutable(kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks,
                                      &kCFTypeDictionaryValueCallBacks);
        auto result = adopt(dict);
        plist_dict_iter raw = nullptr;
        plist_dict_new_iter(node, &raw);
        const std::unique_ptr<void, FreeIter> iter(raw);
        for (;;) {
            char* key = nullptr;
            plist_t value = nullptr;
            plist_dict_next_item(node, iter.get(), &key, &value);
            // A null value marks the end of the iteration. The key is freed here because
            // take_string does not run on this path.
            if (value == nullptr) {
                std::free(key);
                break;
            }
            const std::string key_text = take_string(key);
            auto key_ref = cf_string(key_text);
            if (!key_ref) throw std::runtime_error("a key that is not valid UTF-8");
            // Which of two entries is meant cannot be known: a binary list can hold both.
            if (CFDictionaryGetValue(dict, key_ref.get()) != nullptr)
                throw std::runtime_error("the key \"" + key_text.substr(0, 64) + "\" twice");
            const auto value_ref = convert(value, depth + 1);
            CFDictionarySetValue(dict, key_ref.get(), value_ref.get());
        }
        return result;
    }
    case PLIST_DATE:
        throw std::runtime_error("a date, which the component cannot take");
    default:
        throw std::runtime_error("an entry of a kind property lists of components do not hold");
    }
}

} // namespace

CfRef<CFPropertyListRef> cf_from_plist(plist_t node) {
    return convert(node, 0);
}

// Picks the node kind by the object's run-time type and recurses into arrays and dictionaries. The
// input is borrowed and the caller owns the returned tree; an object of another type, such as a
// CFDate, throws.
Plist plist_from_cf(CFPropertyListRef object) {
    if (object == nullptr) throw std::runtime_error("a missing value");
    const CFTypeID type = CFGetTypeID(object);
    if (type == CFBooleanGetTypeID())
        return Plist(plist_new_bool(CFBooleanGetValue(static_cast<CFBooleanRef>(object)) ? 1 : 0));
    if (type == CFNumberGetTypeID()) {
        const auto number = static_cast<CFNumberRef>(object);
        if (CFNumberIsFloatType(number)) {
            double value = 0.0;
            CFNumberGetValue(number, kCFNumberFloat64Type, &value);
            return Plist(plist_new_real(value));
        }
        std::int64_t value = 0;
        CFNumberGetValue(number, kCFNumberSInt64Type, &value);
        // The sign survives as bits: -1 is stored as 18446744073709551615, and convert casts that
        // back to -1.
        return Plist(plist_new_uint(static_cast<std::uint64_t>(value)));
    }
    if (type == CFStringGetTypeID()) {
        const auto text = text_of(object);
        if (!text) throw std::runtime_error("a string that is not valid text");
        return Plist(plist_new_string(text->c_str()));
    }
    if (type == CFDataGetTypeID()) {
        const auto data = static_cast<CFDataRef>(object);
        return Plist(plist_new_data(reinterpret_cast<const char*>(CFDataGetBytePtr(data)),
                                    static_cast<std::uint64_t>(CFDataGetLength(data))));
    }
    if (type == CFArrayGetTypeID()) {
        const auto array = static_cast<CFArrayRef>(object);
        Plist result(plist_new_array());
        const CFIndex count = CFArrayGetCount(array);
        // The array node takes ownership of the item, so the child is released from its wrapper as
        // it is handed over; otherwise it would be freed twice. If a child throws, result frees
        // the partial array.
        for (CFIndex i = 0; i < count; ++i)
            plist_array_append_item(result.get(),
                                    plist_from_cf(CFArrayGetValueAtIndex(array, i)).release());
        return result;
    }
    if (type == CFDictionaryGetTypeID()) {
        const auto dict = static_cast<CFDictionaryRef>(object);
        const auto count = static_cast<std::size_t>(CFDictionaryGetCount(dict));
        // The two vectors run in parallel, so keys[i] belongs to values[i], and both need room for
        // count entries before the call. The pointers are borrowed from dict.
        std::vector<const void*> keys(count);
        std::vector<const void*> values(count);
        CFDictionaryGetKeysAndValues(dict, keys.data(), values.data());
        Plist result(plist_new_dict());
        for (std::size_t i = 0; i < count; ++i) {
            const auto key = text_of(keys[i]);
            if (!key) throw std::runtime_error("a dictionary key that is not a string");
            plist_dict_set_item(result.get(), key->c_str(), plist_from_cf(values[i]).release());
        }
        return result;
    }
    throw std::runtime_error("an object that is not a property list");
}

// A regular file is asked for before opening, since opening a named pipe could block. A file of
// exactly limit bytes is accepted, and an empty one gives an empty string, not nothing.
std::optional<std::string> read_file(const std::filesystem::path& file, std::size_t limit) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(file, error)) return std::nullopt;
    // Opening at the end makes tellg report the size, so the limit is applied before memory is
    // allocated; seekg(0) then goes back for the read.
    std::ifstream in(file, std::ios::binary | std::ios::ate);
    if (!in) return std::nullopt;
    const std::streamoff size = in.tellg();
    if (size < 0 || static_cast<std::uintmax_t>(size) > limit) return std::nullopt;
    std::string bytes(static_cast<std::size_t>(size), '\0');
    in.seekg(0);
    // The read fails when fewer than size bytes arrive, so a file that shrank meanwhile gives
    // nothing instead of text padded with zeros.
    if (!in.read(bytes.data(), size)) return std::nullopt;
    return bytes;
}

// The pointer belongs to the node and is not freed here. The length sets the end of the copy,
// since a terminator would stop it at the first U+0000.
std::string string_value(plist_t node) {
    std::uint64_t length = 0;
    const char* text = plist_get_string_ptr(node, &length);
    return text != nullptr ? std::string(text, static_cast<std::size_t>(length)) : std::string();
}

std::string plist_to_xml_text(plist_t node) {
    char* xml = nullptr;
    std::uint32_t length = 0;
    plist_to_xml(node, &xml, &length);
    std::string text(xml != nullptr ? xml : "", length);
    std::free(xml);
    return text;
}

Plist plist_from_bytes(const std::string& bytes) {
    plist_t node = nullptr;
    // libplist takes lengths as 32-bit numbers, so a size the casts below would cut is turned away
    // first.
    if (bytes.empty() || bytes.size() >= UINT32_MAX) return Plist();
    if (const auto why = plist_refusal(bytes)) throw PlistRefused(*why);
    plist_from_memory(bytes.data(), static_cast<std::uint32_t>(bytes.size()), &node);
    Plist parsed(node);
    if (!parsed || bytes.rfind("bplist00", 0) != 0) return parsed;
    // A binary list can hold keys with U+0000 in them, which libplist's own key getter aborts
    // on; its XML writer does not, and what it writes reads back with keys cut at U+0000.
    const std::string xml = plist_to_xml_text(parsed.get());
    plist_t clean = nullptr;
    if (!xml.empty() && xml.size() < UINT32_MAX)
        plist_from_xml(xml.data(), static_cast<std::uint32_t>(xml.size()), &clean);
    return Plist(clean);
}

} // namespace qelt_host
