// Immutable strings, held as UTF-8 (for C strings) and UTF-16 (for lengths and characters).
#include "object.hpp"
#include "unicode.hpp"

#include <bit>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <optional>

namespace cf {
namespace {

// Decodes incoming bytes or UTF-16 units to code points, stores them in two encodings at once, and
// encodes them again on request. Creation functions pass through decode or the unicode helpers and
// end in create; a decoding failure there gives null rather than a partial string. Lengths,
// indexes and ranges in the C calls count UTF-16 units, not characters or bytes. Both stored forms
// are written only in the constructor, so they always agree and pointers into them last as long as
// the object. Constant strings are immortal and shared through a locked table.
class String final : public Object {
public:
    static constexpr CFTypeID kType = kStringType;

    String(std::u32string_view cps, bool immortal) : Object(kType, immortal) {
        for (char32_t cp : cps) {
            unicode::append_utf8(utf8_, cp);
            unicode::append_utf16(utf16_, cp);
        }
    }

    const std::string& utf8() const { return utf8_; }
    const std::u16string& utf16() const { return utf16_; }

    bool equal(const Object& other) const override {
        return utf16_ == static_cast<const String&>(other).utf16_;
    }
    // Hashing UTF-8 while equal compares UTF-16 is consistent, because both come from the same
    // code points.
    CFHashCode hash() const override { return hash_bytes(utf8_.data(), utf8_.size()); }
    std::string describe() const override { return utf8_; }

private:
    std::string utf8_;
    std::u16string utf16_;
};

// The utf16 and utf32 forms without a suffix have no fixed byte order; the be and le forms do. An
// encoding with no form here maps to none, which callers treat as unsupported.
enum class Form { utf8, ascii, latin1, utf16, utf16be, utf16le, utf32, utf32be, utf32le, none };

Form form_of(CFStringEncoding encoding) {
    switch (encoding) {
    case kCFStringEncodingUTF8:
        return Form::utf8;
    case kCFStringEncodingASCII:
        return Form::ascii;
    case kCFStringEncodingISOLatin1:
        return Form::latin1;
    case kCFStringEncodingUTF16:
        return Form::utf16;
    case kCFStringEncodingUTF16BE:
        return Form::utf16be;
    case kCFStringEncodingUTF16LE:
        return Form::utf16le;
    case kCFStringEncodingUTF32:
        return Form::utf32;
    case kCFStringEncodingUTF32BE:
        return Form::utf32be;
    case kCFStringEncodingUTF32LE:
        return Form::utf32le;
    default:
        return Form::none;
    }
}

constexpr bool kLittleHost = std::endian::native == std::endian::little;

// Builds the value byte by byte, so neither alignment nor the host's order matters. Bytes FE FF
// read as 0xFEFF when big and as 0xFFFE when not. Width can be at most 4.
std::uint32_t read_unit(const UInt8* p, std::size_t width, bool big) {
    std::uint32_t v = 0;
    for (std::size_t k = 0; k < width; ++k) {
        std::size_t shift = big ? (width - 1 - k) * 8 : k * 8;
        v |= static_cast<std::uint32_t>(p[k]) << shift;
    }
    return v;
}

// The inverse of read_unit: 0x20AC in two bytes is 20 AC when big and AC 20 when not.
void write_unit(std::string& out, std::uint32_t v, std::size_t width, bool big) {
    for (std::size_t k = 0; k < width; ++k) {
        std::size_t shift = big ? (width - 1 - k) * 8 : k * 8;
        out.push_back(static_cast<char>((v >> shift) & 0xFF));
    }
}

// UTF-16 or UTF-32 bytes; a leading byte order mark decides the order for the generic encodings
// (without one: big-endian for an external representation, else the host's order).
std::optional<std::u32string> decode_wide(const UInt8* bytes, std::size_t size, Form form,
                                          bool external) {
    const std::size_t width =
        (form == Form::utf16 || form == Form::utf16be || form == Form::utf16le) ? 2 : 4;
    // A trailing partial unit fails the whole decode.
    if (size % width != 0) return std::nullopt;
    // With an explicit order, a leading mark isn't looked for and stays in the text as a
    // character.
    bool big = form == Form::utf16be || form == Form::utf32be;
    if (form == Form::utf16 || form == Form::utf32) {
        big = external || !kLittleHost;
        if (size >= width) {
            // The mark is tried in both orders and then skipped, so it doesn't become part of the
            // string. For FF FE 41 00 the second test matches, big becomes false, and the
            // remaining unit is 0x0041, "A".
            if (read_unit(bytes, width, true) == 0xFEFF) {
                big = true, bytes += width, size -= width;
            } else if (read_unit(bytes, width, false) == 0xFEFF) {
                big = false, bytes += width, size -= width;
            }
        }
    }
    if (width == 2) {
        std::u16string units;
        units.reserve(size / 2);
        for (std::size_t i = 0; i < size; i += 2)
            units.push_back(static_cast<char16_t>(read_unit(bytes + i, 2, big)));
        return unicode::decode_utf16(units.data(), units.size());
    }
    std::u32string cps;
    cps.reserve(size / 4);
    for (std::size_t i = 0; i < size; i += 4) {
        char32_t cp = read_unit(bytes + i, 4, big);
        // One bad value rejects the entire input; nothing is replaced or skipped.
        if (!unicode::is_scalar(cp)) return std::nullopt;
        cps.push_back(cp);
    }
    return cps;
}

std::optional<std::u32string> decode(const UInt8* bytes, std::size_t size,
                                     CFStringEncoding encoding, bool external) {
    const Form form = form_of(encoding);
    switch (form) {
    case Form::utf8:
        // The three-byte UTF-8 mark is dropped only for an external representation. Otherwise it
        // is passed on to be decoded as text.
        if (external && size >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF)
            bytes += 3, size -= 3;
        return unicode::decode_utf8(bytes, size);
    case Form::ascii:
    case Form::latin1: {
        std::u32string cps;
        cps.reserve(size);
        for (std::size_t i = 0; i < size; ++i) {
            // A Latin 1 byte is its own code point, so both forms share the loop, and ASCII only
            // adds the limit of 0x7F.
            if (form == Form::ascii && bytes[i] >= 0x80) return std::nullopt;
            cps.push_back(bytes[i]);
        }
        return cps;
    }
    case Form::none:
        return std::nullopt;
    default:
        return decode_wide(bytes, size, form, external);
    }
}

// Appends one code point in the encoding; false when the encoding cannot hold it.
bool encode(std::string& out, char32_t cp, Form form) {
    // Each check comes before the first write, so a false result leaves out as it was.
    switch (form) {
    case Form::utf8:
        if (!unicode::is_scalar(cp)) return false;
        unicode::append_utf8(out, cp);
        return true;
    case Form::ascii:
    case Form::latin1:
        if (cp >= (form == Form::ascii ? 0x80U : 0x100U)) return false;
        out.push_back(static_cast<char>(cp));
        return true;
    case Form::utf16:
    case Form::utf16be:
    case Form::utf16le: {
        // The generic form is written in the host's order, which is why CFStringGetBytes puts a
        // mark before it for external use.
        const bool big = form == Form::utf16be || (form == Form::utf16 && !kLittleHost);
        if (cp < 0x10000) {
            write_unit(out, cp, 2, big); // a lone surrogate from a split range passes as it is
        } else {
            if (cp > 0x10FFFF) return false;
            std::u16string pair;
            // Above 0xFFFF the code point takes two units: U+1F600 becomes D83D DE00, each written
            // in the chosen order.
            unicode::append_utf16(pair, cp);
            write_unit(out, pair[0], 2, big);
            write_unit(out, pair[1], 2, big);
        }
        return true;
    }
    case Form::utf32:
    case Form::utf32be:
    case Form::utf32le:
        if (!unicode::is_scalar(cp)) return false;
        write_unit(out, cp, 4, form == Form::utf32be || (form == Form::utf32 && !kLittleHost));
        return true;
    case Form::none:
        return false;
    }
    return false;
}

// Encodings usable for zero-terminated strings. In UTF-16, "A" already contains a zero byte, which
// strlen would take for the end.
bool is_c_form(Form form) {
    return form == Form::utf8 || form == Form::ascii || form == Form::latin1;
}

CFStringRef create(std::u32string_view cps, bool immortal = false) {
    // A new object starts with one reference, which belongs to the caller.
    return ref<CFStringRef>(new String(cps, immortal));
}

} // namespace

CFStringRef make_string(std::string utf8) {
    auto cps =
        unicode::decode_utf8(reinterpret_cast<const unsigned char*>(utf8.data()), utf8.size());
    // Invalid UTF-8 gives an empty string instead of null, so callers get a string either way.
    return cps ? create(*cps) : create(U"");
}

} // namespace cf

using cf::as;
using cf::String;

CFTypeID CFStringGetTypeID(void) {
    return cf::kStringType;
}

CFStringRef CFStringCreateWithBytes(CFAllocatorRef, const UInt8* bytes, CFIndex numBytes,
                                    CFStringEncoding encoding, Boolean isExternalRepresentation) {
    // A null pointer is accepted when the count is zero.
    if (numBytes < 0 || (bytes == nullptr && numBytes > 0)) return nullptr;
    auto cps = cf::decode(bytes, static_cast<std::size_t>(numBytes), encoding,
                          isExternalRepresentation != 0);
    return cps ? cf::create(*cps) : nullptr;
}

CFStringRef CFStringCreateWithCString(CFAllocatorRef alloc, const char* cStr,
                                      CFStringEncoding encoding) {
    if (cStr == nullptr || !cf::is_c_form(cf::form_of(encoding))) return nullptr;
    // The false argument means that a leading UTF-8 mark isn't stripped here.
    return CFStringCreateWithBytes(alloc, reinterpret_cast<const UInt8*>(cStr),
                                   static_cast<CFIndex>(std::strlen(cStr)), encoding, false);
}

CFStringRef CFStringCreateWithCharacters(CFAllocatorRef, const UniChar* chars, CFIndex numChars) {
    if (numChars < 0 || (chars == nullptr && numChars > 0)) return nullptr;
    // Copied unit by unit, since UniChar need not be the same type as char16_t. The units are
    // taken in the host's order, and no byte order mark is interpreted.
    std::u16string units(static_cast<std::size_t>(numChars), u'\0');
    for (CFIndex i = 0; i < numChars; ++i)
        units[static_cast<std::size_t>(i)] = chars[i];
    auto cps = cf::unicode::decode_utf16(units.data(), units.size());
    return cps ? cf::create(*cps) : nullptr;
}

CFStringRef CFStringCreateCopy(CFAllocatorRef, CFStringRef theString) {
    if (as<String>(theString) == nullptr) return nullptr;
    return static_cast<CFStringRef>(CFRetain(theString)); // immutable: a copy is the same string
}

CFIndex CFStringGetLength(CFStringRef theString) {
    const String* s = as<String>(theString);
    // Counts UTF-16 units, so U+1F600 adds 2.
    return s != nullptr ? static_cast<CFIndex>(s->utf16().size()) : 0;
}

UniChar CFStringGetCharacterAtIndex(CFStringRef theString, CFIndex idx) {
    const String* s = as<String>(theString);
    // An index out of range gives 0, the same as a stored U+0000. A valid index may also land on
    // half of a surrogate pair.
    if (s == nullptr || idx < 0 || static_cast<std::size_t>(idx) >= s->utf16().size()) return 0;
    return s->utf16()[static_cast<std::size_t>(idx)];
}

void CFStringGetCharacters(CFStringRef theString, CFRange range, UniChar* buffer) {
    const String* s = as<String>(theString);
    // On a bad range the buffer is left untouched. Otherwise it must hold range.length units, and
    // no terminator is added.
    if (s == nullptr || buffer == nullptr || range.location < 0 || range.length < 0 ||
        static_cast<std::size_t>(range.location + range.length) > s->utf16().size())
        return;
    for (CFIndex i = 0; i < range.length; ++i)
        buffer[i] = s->utf16()[static_cast<std::size_t>(range.location + i)];
}

Boolean CFStringGetCString(CFStringRef theString, char* buffer, CFIndex bufferSize,
                           CFStringEncoding encoding) {
    const String* s = as<String>(theString);
    const cf::Form form = cf::form_of(encoding);
    if (s == nullptr || buffer == nullptr || bufferSize <= 0 || !cf::is_c_form(form)) return false;
    std::string encoded;
    if (form == cf::Form::utf8) {
        encoded = s->utf8();
    } else {
        auto cps = cf::unicode::decode_utf16(s->utf16().data(), s->utf16().size());
        // A character outside the encoding fails the call; there is no substitute byte as in
        // CFStringGetBytes.
        for (char32_t cp : *cps)
            if (!cf::encode(encoded, cp, form)) return false;
    }
    // One more byte for the terminator: "é" in UTF-8 needs a buffer of 3. Nothing has been written
    // to the buffer before this test, so a false result leaves it unchanged.
    if (encoded.size() + 1 > static_cast<std::size_t>(bufferSize)) return false;
    std::memcpy(buffer, encoded.data(), encoded.size());
    buffer[encoded.size()] = '\0';
    return true;
}

const char* CFStringGetCStringPtr(CFStringRef theString, CFStringEncoding encoding) {
    const String* s = as<String>(theString);
    if (s == nullptr) return nullptr;
    // Points into the string object, so it must not be freed or used after the string is gone.
    if (encoding == kCFStringEncodingUTF8) return s->utf8().c_str();
    if (encoding == kCFStringEncodingASCII) {
        // Pure ASCII has the same bytes in UTF-8, so the stored form can be lent out. One higher
        // byte rules that out.
        for (char c : s->utf8())
            if (static_cast<unsigned char>(c) >= 0x80) return nullptr;
        return s->utf8().c_str();
    }
    return nullptr;
}

CFIndex CFStringGetBytes(CFStringRef theString, CFRange range, CFStringEncoding encoding,
                         UInt8 lossByte, Boolean isExternalRepresentation, UInt8* buffer,
                         CFIndex maxBufLen, CFIndex* usedBufLen) {
    const String* s = as<String>(theString);
    const cf::Form form = cf::form_of(encoding);
    CFIndex used = 0;
    CFIndex converted = 0;
    // Every exit goes through here, so usedBufLen is filled in on failure too. The return value
    // counts UTF-16 units consumed, while used counts bytes produced.
    auto finish = [&] {
        if (usedBufLen != nullptr) *usedBufLen = used;
        return converted;
    };
    if (s == nullptr || form == cf::Form::none || range.location < 0 || range.length < 0 ||
        static_cast<std::size_t>(range.location + range.length) > s->utf16().size())
        return finish();
    const std::u16string& units = s->utf16();
    auto emit = [&](const std::string& bytes) {
        // With no buffer, bytes are only counted and maxBufLen is ignored, which lets a caller
        // measure first and allocate afterwards.
        if (buffer != nullptr) {
            if (used + static_cast<CFIndex>(bytes.size()) > maxBufLen) return false;
            std::memcpy(buffer + used, bytes.data(), bytes.size());
        }
        used += static_cast<CFIndex>(bytes.size());
        return true;
    };
    // The mark adds to the bytes used but not to the units converted, as it isn't part of the
    // string.
    if (isExternalRepresentation && (form == cf::Form::utf16 || form == cf::Form::utf32)) {
        std::string bom;
        cf::encode(bom, 0xFEFF, form);
        if (!emit(bom)) return finish();
    }
    const std::size_t end = static_cast<std::size_t>(range.location + range.length);
    for (std::size_t i = static_cast<std::size_t>(range.location); i < end;) {
        char32_t cp = units[i];
        std::size_t step = 1;
        // The low half must also lie inside the range. A pair cut by the range's end is handled as
        // a lone surrogate, which the UTF-16 forms pass on and UTF-8 and UTF-32 refuse.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < end && units[i + 1] >= 0xDC00 &&
            units[i + 1] <= 0xDFFF) {
            // For D83D DE00: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (units[i + 1] - 0xDC00U);
            step = 2;
        }
        std::string bytes;
        if (!cf::encode(bytes, cp, form)) {
            // A loss byte of 0 means no substitution, so conversion stops before this character.
            // Otherwise one byte replaces it, even when it took two units.
            if (lossByte == 0) break;
            bytes.assign(1, static_cast<char>(lossByte));
        }
        // A character is emitted whole or not at all. With "aé€" in UTF-8 and room for 4 bytes,
        // "a" and "é" use 3, "€" would need 3 more, and the call returns 2. The caller can resume
        // from that count.
        if (!emit(bytes)) break;
        converted += static_cast<CFIndex>(step);
        i += step;
    }
    return finish();
}

CFIndex CFStringGetMaximumSizeForEncoding(CFIndex length, CFStringEncoding encoding) {
    CFIndex per_unit = 0;
    switch (cf::form_of(encoding)) {
    case cf::Form::utf8:
        per_unit = 3;
        break; // a BMP unit takes up to 3 bytes, a pair 4 for 2
    case cf::Form::ascii:
    case cf::Form::latin1:
        per_unit = 1;
        break;
    case cf::Form::utf16:
    case cf::Form::utf16be:
    case cf::Form::utf16le:
        per_unit = 2;
        break;
    case cf::Form::utf32:
    case cf::Form::utf32be:
    case cf::Form::utf32le:
        per_unit = 4;
        break;
    case cf::Form::none:
        return kCFNotFound;
    }
    // Dividing the maximum avoids overflow in the product below. per_unit can't be zero here,
    // because the none case has already returned.
    if (length < 0 || length > std::numeric_limits<CFIndex>::max() / per_unit) return kCFNotFound;
    return length * per_unit;
}

CFComparisonResult CFStringCompare(CFStringRef theString1, CFStringRef theString2,
                                   CFStringCompareFlags compareOptions) {
    const String* a = as<String>(theString1);
    const String* b = as<String>(theString2);
    if (a == nullptr || b == nullptr) return kCFCompareEqualTo;
    // The only option read; other flags have no effect on the result.
    const bool fold = (compareOptions & kCFCompareCaseInsensitive) != 0;
    auto key = [fold](char16_t c) -> char16_t {
        // Folds only the ASCII letters A to Z. "Z" sorts before "a" without folding and after it
        // with folding; accented letters compare as they are.
        return fold && c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c;
    };
    const std::u16string& x = a->utf16();
    const std::u16string& y = b->utf16();
    for (std::size_t i = 0; i < x.size() && i < y.size(); ++i) {
        char16_t cx = key(x[i]);
        char16_t cy = key(y[i]);
        // Order follows UTF-16 units, not code points: U+FF5E sorts after U+1F600, whose first
        // unit is D83D.
        if (cx != cy) return cx < cy ? kCFCompareLessThan : kCFCompareGreaterThan;
    }
    // One string is a prefix of the other, so the shorter comes first: "ab" before "abc".
    if (x.size() == y.size()) return kCFCompareEqualTo;
    return x.size() < y.size() ? kCFCompareLessThan : kCFCompareGreaterThan;
}

CFStringRef __CFStringMakeConstantString(const char* cStr) {
    if (cStr == nullptr) cStr = "";
    // Never destroyed: constant strings outlive every static destructor that might use them.
    static auto* mutex = new std::mutex;
    // The transparent comparator lets find take a string_view without building a std::string for
    // each lookup.
    static auto* table = new std::map<std::string, CFStringRef, std::less<>>;
    // Held across both lookup and insertion, so two threads asking for the same text get the same
    // pointer.
    std::lock_guard lock(*mutex);
    auto it = table->find(std::string_view(cStr));
    if (it != table->end()) return it->second;
    const auto* bytes = reinterpret_cast<const unsigned char*>(cStr);
    const std::size_t size = std::strlen(cStr);
    auto cps = cf::unicode::decode_utf8(bytes, size);
    if (!cps) cps = std::u32string(bytes, bytes + size); // not UTF-8: read as Latin 1
    // Immortal, so a caller's release can't destroy a string that the table still hands out.
    CFStringRef made = cf::create(*cps, true);
    table->emplace(cStr, made);
    return made;
}
