/*
 * Turns an effect's identity and presets into the text of an Info.plist and of .aupreset files,
 * and writes them to disk. For each preset, write_component_files has preset_class_info register
 * the factory, open an instance, set the preset through Audio Unit calls and read back the class
 * info. aupreset_xml then lays those fields out as XML, so the data bytes in a file come from the
 * component itself and not from a second encoder here. Failures travel as exceptions up to
 * write_component_files, which turns them into an exit code. The Info.plist comes last, after the
 * preset files.
 */
#include "qelt_au/component_files.hpp"

#include <CoreFoundation/CoreFoundation.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string_view>
#include <system_error>

namespace qelt_au {
namespace {

namespace fs = std::filesystem;

// Leaves the plist element open; info_plist and aupreset_xml each end with the closing tag.
constexpr std::string_view plist_head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                        "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                                        "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                                        "<plist version=\"1.0\">\n";

// Goes through the input once and never rescans its output, so the ampersand of an inserted entity
// is not escaped again: "Bass & <Wah>" becomes "Bass &amp; &lt;Wah&gt;". Quotes pass unchanged,
// which is enough for text between tags but not for attribute values.
std::string escaped(std::string_view text) {
    std::string out;
    for (const char ch : text) {
        switch (ch) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        default:
            out += ch;
        }
    }
    return out;
}

// The key is escaped here but `value` goes in as it stands, so a caller must escape any free text
// first. Escaping here as well would double the entities.
std::string entry(std::string_view indent, std::string_view key, std::string_view element,
                  std::string_view value) {
    return std::string(indent) + "<key>" + escaped(key) + "</key>\n" + std::string(indent) + "<" +
           std::string(element) + ">" + std::string(value) + "</" + std::string(element) + ">\n";
}

// Base64 in lines of 68 characters, each indented by `indent`, as Apple's writer lays out data.
std::string base64_lines(std::span<const std::uint8_t> bytes, std::string_view indent) {
    static constexpr char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    // Three bytes become four characters. A last group of one or two bytes leaves the low bits of
    // `group` zero.
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
        std::uint32_t group = std::uint32_t{bytes[i]} << 16;
        if (n > 1) group |= std::uint32_t{bytes[i + 1]} << 8;
        if (n > 2) group |= bytes[i + 2];
        // A group of n bytes gives n + 1 letters, then padding. For the bytes 0 and 1, n is 2 and
        // the group is 0x000100: the 6-bit values 0, 0 and 4 give "AAE", and k = 3 gives "=".
        for (std::size_t k = 0; k < 4; ++k)
            text += k <= n ? alphabet[(group >> (18 - 6 * k)) & 63] : '=';
    }
    std::string out;
    // 68 characters are 17 whole groups, or 51 bytes, so a line break never splits a group. substr
    // shortens the last line by itself, and empty input gives no line at all.
    for (std::size_t i = 0; i < text.size(); i += 68)
        out += std::string(indent) + text.substr(i, 68) + "\n";
    return out;
}

// A four-character code as an identity writes it, checked: hosts compare all four bytes.
std::int32_t code(std::string_view text, std::string_view what) {
    // Counts bytes, so a letter outside ASCII counts as more than one. `what` names the identity's
    // field in the message.
    if (text.size() != 4) throw qelt_core::TableError(std::string(what) + ": not four characters");
    // The class info holds codes as signed 32-bit numbers; the cast keeps the bits, and
    // description_of casts them back.
    return static_cast<std::int32_t>(qelt_core::four_cc(text));
}

// Throws TableError for a malformed code, which is why info_plist calls it and drops the result.
// The two zeros are the component flags and their mask.
AudioComponentDescription description_of(const qelt_core::Identity& identity) {
    return {static_cast<OSType>(code(identity.au_type, "au_type")),
            static_cast<OSType>(code(identity.au_subtype, "au_subtype")),
            static_cast<OSType>(code(identity.au_manufacturer, "au_manufacturer")), 0, 0};
}

void require(OSStatus status, const std::string& call) {
    if (status != noErr)
        throw std::runtime_error(call + " refused with status " + std::to_string(status));
}

// Returns a new reference that the caller must release. Unlike the adapter's function of the same
// name and signature, it does not replace invalid UTF-8, for which CoreFoundation returns null.
CFStringRef cf_string(std::string_view text) {
    return CFStringCreateWithBytes(nullptr, reinterpret_cast<const UInt8*>(text.data()),
                                   static_cast<CFIndex>(text.size()), kCFStringEncodingUTF8, false);
}

// The dictionary's value under `key`, borrowed; null when it is missing.
const void* lookup(CFDictionaryRef dictionary, std::string_view key) {
    const CFStringRef name = cf_string(key);
    const void* value = CFDictionaryGetValue(dictionary, name);
    // Only the key is released. The value belongs to the dictionary and must be used or copied
    // before the dictionary goes.
    CFRelease(name);
    return value;
}

// The null test must come first, since CFGetTypeID may not be given null. CFNumberGetValue reports
// false when the number does not fit, so a value is never silently cut to 32 bits.
std::int32_t number_at(CFDictionaryRef dictionary, std::string_view key) {
    const void* value = lookup(dictionary, key);
    SInt32 number = 0;
    if (value == nullptr || CFGetTypeID(value) != CFNumberGetTypeID() ||
        !CFNumberGetValue(static_cast<CFNumberRef>(value), kCFNumberSInt32Type, &number))
        throw std::runtime_error("class info: no 32-bit number under " + std::string(key));
    return number;
}

std::string string_at(CFDictionaryRef dictionary, std::string_view key) {
    const void* value = lookup(dictionary, key);
    if (value == nullptr || CFGetTypeID(value) != CFStringGetTypeID())
        throw std::runtime_error("class info: no string under " + std::string(key));
    const auto text = static_cast<CFStringRef>(value);
    // CFStringGetLength counts UTF-16 units, and one unit takes at most three bytes in UTF-8, so
    // four per unit plus the terminator is enough: "Half" gets 17 bytes.
    std::vector<char> buffer(static_cast<std::size_t>(CFStringGetLength(text)) * 4 + 1);
    if (!CFStringGetCString(text, buffer.data(), static_cast<CFIndex>(buffer.size()),
                            kCFStringEncodingUTF8))
        throw std::runtime_error("class info: " + std::string(key) + " is not UTF-8");
    return buffer.data();
}

std::vector<std::uint8_t> data_at(CFDictionaryRef dictionary, std::string_view key) {
    const void* value = lookup(dictionary, key);
    if (value == nullptr || CFGetTypeID(value) != CFDataGetTypeID())
        throw std::runtime_error("class info: no data under " + std::string(key));
    const auto data = static_cast<CFDataRef>(value);
    const UInt8* bytes = CFDataGetBytePtr(data);
    // Copies the bytes, so the result outlives the dictionary.
    return {bytes, bytes + CFDataGetLength(data)};
}

// One open instance, disposed with the object.
class Unit {
public:
    explicit Unit(AudioComponent component) {
        // When this throws, the destructor does not run, so an instance that was never opened is
        // not disposed.
        require(AudioComponentInstanceNew(component, &unit_), "AudioComponentInstanceNew");
    }
    // A copy would dispose the same instance twice.
    Unit(const Unit&) = delete;
    Unit& operator=(const Unit&) = delete;
    ~Unit() { AudioComponentInstanceDispose(unit_); }
    // Lets a Unit be passed straight to the AudioUnit calls.
    operator AudioUnit() const { return unit_; }

private:
    AudioUnit unit_ = nullptr;
};

// The component's parameter id of row `index` on channel `channel`: the row in the high bits.
constexpr AudioUnitParameterID parameter_id(std::size_t index, std::uint32_t channel) {
    // The low seven bits hold the channel, so it must stay below 128 or it would run into the row.
    // Row 2 on channel 1 is 2 * 128 + 1 = 257.
    return static_cast<AudioUnitParameterID>(index << 7) | channel;
}

void write_file(const fs::path& path, const std::string& text) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << text;
    // Closing before the test flushes the buffer, so a write that fails only at that point, as on
    // a full disk, is still reported.
    file.close();
    if (!file) throw std::runtime_error("cannot write " + path.string());
}

} // namespace

// Not escaped: AudioComponentRegister gets it as plain text, and info_plist escapes it for XML.
std::string component_name(const qelt_core::Identity& identity) {
    return std::string(identity.maker) + ": " + std::string(identity.name);
}

std::string info_plist(const qelt_core::Identity& identity) {
    (void)description_of(identity); // the codes checked before anything is written
    const qelt_core::Version& v = identity.version;
    const std::string version =
        std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.patch);
    // Escaped once for its three uses: the executable, the bundle name and the prefix of the
    // factory function. "Probe" gives "ProbeFactory", and the module must export its factory under
    // that name.
    const std::string name = escaped(identity.name);
    std::string out(plist_head);
    out += "<dict>\n";
    out += entry("\t", "CFBundleDevelopmentRegion", "string", "English");
    out += entry("\t", "CFBundleExecutable", "string", name);
    out += entry("\t", "CFBundleIdentifier", "string", escaped(identity.bundle_id));
    out += entry("\t", "CFBundleInfoDictionaryVersion", "string", "6.0");
    out += entry("\t", "CFBundleName", "string", name);
    out += entry("\t", "CFBundlePackageType", "string", "BNDL");
    out += entry("\t", "CFBundleShortVersionString", "string", version);
    out += entry("\t", "CFBundleSignature", "string", "????");
    out += entry("\t", "CFBundleVersion", "string", version);
    out += "\t<key>AudioComponents</key>\n\t<array>\n\t\t<dict>\n";
    out += entry("\t\t\t", "type", "string", escaped(identity.au_type));
    out += entry("\t\t\t", "subtype", "string", escaped(identity.au_subtype));
    out += entry("\t\t\t", "manufacturer", "string", escaped(identity.au_manufacturer));
    out += entry("\t\t\t", "name", "string", escaped(component_name(identity)));
    // The same packed number that preset_class_info registers the component with; 1.2.3 gives
    // 66051.
    out += entry("\t\t\t", "version", "integer", std::to_string(v.packed()));
    out += entry("\t\t\t", "factoryFunction", "string", name + "Factory");
    out += "\t\t\t<key>sandboxSafe</key>\n\t\t\t<true/>\n";
    out += "\t\t</dict>\n\t</array>\n</dict>\n</plist>\n";
    return out;
}

std::string aupreset_xml(const ClassInfoFields& fields) {
    std::string out(plist_head);
    out += "<dict>\n";
    out += entry("\t", "version", "integer", std::to_string(fields.version));
    out += entry("\t", "type", "integer", std::to_string(fields.type));
    out += entry("\t", "subtype", "integer", std::to_string(fields.subtype));
    out += entry("\t", "manufacturer", "integer", std::to_string(fields.manufacturer));
    out += entry("\t", "name", "string", escaped(fields.name));
    // The indent of the data lines matches the tags around them. Empty data leaves the two tags on
    // adjacent lines.
    out += "\t<key>data</key>\n\t<data>\n" + base64_lines(fields.data, "\t") + "\t</data>\n";
    out += "</dict>\n</plist>\n";
    return out;
}

ClassInfoFields preset_class_info(AudioComponentFactoryFunction factory,
                                  const qelt_core::Identity& identity,
                                  std::span<const qelt_core::ParamInfo> table,
                                  const qelt_core::Preset& preset) {
    const AudioComponentDescription desc = description_of(identity);
    const CFStringRef name = cf_string(component_name(identity));
    // Registers the factory within this process only, so presets can be made without an installed
    // module.
    const AudioComponent component =
        AudioComponentRegister(&desc, name, identity.version.packed(), factory);
    CFRelease(name);
    if (component == nullptr) throw std::runtime_error("AudioComponentRegister refused");
    // Declared before the settings are applied, so every throw below still disposes the instance.
    const Unit unit(component);

    const std::string what = std::string(preset.name) + ": ";
    for (const qelt_core::Setting& setting : preset.settings) {
        std::size_t index = 0;
        // The position found is also the row in the parameter id, so `table` must be in the order
        // of the component's own table.
        while (index < table.size() && table[index].id != setting.id)
            ++index;
        if (index == table.size())
            throw qelt_core::TableError(what + "no parameter " + std::string(setting.id));
        if (table[index].kind == qelt_core::ParamKind::Meter)
            throw qelt_core::TableError(what + std::string(setting.id) + " is a meter");
        // Channel 0 must accept the value. A refusal here is an error, while in the loop below it
        // only marks the end of the channels.
        require(AudioUnitSetParameter(unit, parameter_id(index, 0), kAudioUnitScope_Global, 0,
                                      setting.value, 0),
                what + "AudioUnitSetParameter " + std::string(setting.id));
        // Every further channel the component has, until it refuses the next one.
        if (table[index].per_channel)
            for (std::uint32_t channel = 1; channel < 128; ++channel)
                if (AudioUnitSetParameter(unit, parameter_id(index, channel),
                                          kAudioUnitScope_Global, 0, setting.value, 0) != noErr)
                    break;
    }

    // The number -1 marks a user preset rather than a factory one. The component shown keeps the
    // name and returns it in its class info.
    AUPreset present{.presetNumber = -1, .presetName = cf_string(preset.name)};
    // The status is kept and checked only after the name is released, since require may throw.
    const OSStatus named =
        AudioUnitSetProperty(unit, kAudioUnitProperty_PresentPreset, kAudioUnitScope_Global, 0,
                             &present, sizeof present);
    CFRelease(present.presetName);
    require(named, what + "PresentPreset set");

    // The get hands over one reference, so each path from here on must release `info` exactly
    // once.
    CFPropertyListRef info = nullptr;
    UInt32 size = sizeof info;
    require(AudioUnitGetProperty(unit, kAudioUnitProperty_ClassInfo, kAudioUnitScope_Global, 0,
                                 &info, &size),
            what + "ClassInfo get");
    if (info == nullptr || CFGetTypeID(info) != CFDictionaryGetTypeID()) {
        if (info != nullptr) CFRelease(info);
        throw std::runtime_error(what + "ClassInfo is not a dictionary");
    }
    const auto dictionary = static_cast<CFDictionaryRef>(info);
    ClassInfoFields fields;
    try {
        // Six entries and no more: a key this writer does not know would be lost from the file.
        if (CFDictionaryGetCount(dictionary) != 6)
            throw std::runtime_error("class info: not the six entries this writer knows");
        // Each reader copies its value out, so `fields` holds nothing borrowed when the dictionary
        // is released.
        fields = {.version = number_at(dictionary, "version"),
                  .type = number_at(dictionary, "type"),
                  .subtype = number_at(dictionary, "subtype"),
                  .manufacturer = number_at(dictionary, "manufacturer"),
                  .name = string_at(dictionary, "name"),
                  .data = data_at(dictionary, "data")};
    } catch (...) {
        CFRelease(info);
        throw;
    }
    CFRelease(info);
    return fields;
}

// Returns 2 for a wrong number of arguments, before any folder is touched, and 1 when an exception
// stops the work.
int write_component_files(int argc, char** argv, AudioComponentFactoryFunction factory,
                          const qelt_core::Identity& identity,
                          std::span<const qelt_core::ParamInfo> table,
                          std::span<const qelt_core::Preset> presets) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s PLIST_DIR PRESETS_DIR USER_PRESETS_DIR\n",
                     argc > 0 ? argv[0] : "component-files");
        return 2;
    }
    try {
        const fs::path plist_dir = argv[1];
        const fs::path preset_dir = argv[2];
        // Where a user's presets go on macOS: <maker>/<name>/ in the presets folder.
        const fs::path user_dir =
            fs::path(argv[3]) / std::string(identity.maker) / std::string(identity.name);
        // A preset renamed or dropped leaves no stale file behind.
        fs::remove_all(preset_dir);
        // Removes this effect's folder only; other effects of the same maker keep theirs. A folder
        // that does not exist is no error.
        fs::remove_all(user_dir);
        fs::create_directories(plist_dir);
        fs::create_directories(preset_dir);
        fs::create_directories(user_dir);
        for (const qelt_core::Preset& preset : presets) {
            // The preset's name becomes a file name: a slash would lead into another folder, a
            // leading dot would hide the file, and an empty name would leave only the extension.
            // Names must differ within an effect, or the later file replaces the earlier.
            const std::string file_name = std::string(preset.name) + ".aupreset";
            if (preset.name.empty() || preset.name.starts_with('.') ||
                file_name.find('/') != std::string::npos)
                throw qelt_core::TableError(std::string(preset.name) +
                                            ": not a file name for a preset");
            // Made once per preset in a fresh instance, so no setting carries over from the preset
            // before, and both folders get identical text.
            const std::string text =
                aupreset_xml(preset_class_info(factory, identity, table, preset));
            write_file(preset_dir / file_name, text);
            write_file(user_dir / file_name, text);
        }
        // Last: the build takes the Info.plist for a sign that everything was written.
        write_file(plist_dir / "Info.plist", info_plist(identity));
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s: %s\n", argv[0], error.what());
        return 1;
    }
}

} // namespace qelt_au
