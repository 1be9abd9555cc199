// An effect's factory presets as its module ships them: each .aupreset beside the module, read
// as a host reads a saved preset and set as the class info of a fresh instance, gives exactly
// the preset's settings, its name, and the class info it was written from. Built once per
// effect by qelt_add_plugin, which names the effect's header, type, module and presets folder.
#include QELT_PLUGIN_HEADER

#include "qelt_testing/component.hpp"
#include "qelt_testing/host.hpp"

#include <qelt_core/identity.hpp>
#include <qelt_core/param.hpp>

#include <AudioToolbox/AudioToolbox.h>
#include <CoreFoundation/CoreFoundation.h>
#include <gtest/gtest.h>
#include <plist/plist.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Effect = QELT_PLUGIN_CLASS;
constexpr const qelt_core::Identity& identity = Effect::identity;

AudioComponent component() {
    static const AudioComponent registered =
        qelt_testing::register_module(QELT_AU_MODULE, identity);
    return registered;
}

// The property list a host reads from the file, as CoreFoundation objects; null for a kind of
// node a class info never holds.
CFTypeRef cf_of(plist_t node) {
    switch (plist_get_node_type(node)) {
    case PLIST_DICT: {
        CFMutableDictionaryRef dictionary = CFDictionaryCreateMutable(
            nullptr, 0, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
        plist_dict_iter it = nullptr;
        plist_dict_new_iter(node, &it);
        for (;;) {
            char* key = nullptr;
            plist_t value = nullptr;
            plist_dict_next_item(node, it, &key, &value);
            if (key == nullptr) break;
            const CFStringRef cf_key =
                CFStringCreateWithCString(nullptr, key, kCFStringEncodingUTF8);
            const CFTypeRef cf_value = cf_of(value);
            if (cf_value != nullptr) {
                CFDictionarySetValue(dictionary, cf_key, cf_value);
                CFRelease(cf_value);
            }
            CFRelease(cf_key);
            std::free(key);
        }
        std::free(it);
        return dictionary;
    }
    case PLIST_UINT: {
        std::uint64_t value = 0;
        plist_get_uint_val(node, &value);
        const auto number = static_cast<std::int64_t>(value);
        return CFNumberCreate(nullptr, kCFNumberSInt64Type, &number);
    }
    case PLIST_STRING: {
        char* text = nullptr;
        plist_get_string_val(node, &text);
        const CFStringRef string = CFStringCreateWithCString(nullptr, text, kCFStringEncodingUTF8);
        std::free(text);
        return string;
    }
    case PLIST_DATA: {
        std::uint64_t length = 0;
        const char* bytes = plist_get_data_ptr(node, &length);
        return CFDataCreate(nullptr, reinterpret_cast<const UInt8*>(bytes),
                            static_cast<CFIndex>(length));
    }
    default:
        return nullptr;
    }
}

// The file's property list, and its "data" bytes; null when it does not parse.
struct PresetFile {
    CFTypeRef cf = nullptr;
    std::vector<std::uint8_t> data;
    explicit PresetFile(const fs::path& path) {
        std::ifstream file(path, std::ios::binary);
        std::ostringstream text;
        text << file.rdbuf();
        const std::string xml = text.str();
        plist_t root = nullptr;
        plist_from_xml(xml.data(), static_cast<std::uint32_t>(xml.size()), &root);
        if (root == nullptr) return;
        if (plist_t node = plist_dict_get_item(root, "data"); node != nullptr) {
            std::uint64_t length = 0;
            const char* bytes = plist_get_data_ptr(node, &length);
            data.assign(bytes, bytes + length);
        }
        cf = cf_of(root);
        plist_free(root);
    }
    ~PresetFile() {
        if (cf != nullptr) CFRelease(cf);
    }
    PresetFile(const PresetFile&) = delete;
    PresetFile& operator=(const PresetFile&) = delete;
};

fs::path file_of(const qelt_core::Preset& preset) {
    return fs::path(QELT_AU_PRESETS) / (std::string(preset.name) + ".aupreset");
}

// What the preset gives row `index`: its setting, sanitised as every value is, or the default.
float wanted(std::size_t index, const qelt_core::Preset& preset) {
    const qelt_core::ParamInfo& p = Effect::table[index];
    for (const qelt_core::Setting& s : preset.settings)
        if (s.id == p.id) return p.sanitize(s.value);
    return p.default_value;
}

constexpr AudioUnitParameterID parameter_id(std::size_t index, std::uint32_t channel) {
    return static_cast<AudioUnitParameterID>(index * 128 + channel);
}

std::string name_of(AudioUnit unit) {
    const auto present = qelt_testing::get<AUPreset>(unit, kAudioUnitProperty_PresentPreset);
    EXPECT_EQ(present.status, noErr);
    if (present.value.presetName == nullptr) return "<null>";
    char text[1024] = {};
    CFStringGetCString(present.value.presetName, text, sizeof text, kCFStringEncodingUTF8);
    CFRelease(present.value.presetName);
    return text;
}

std::vector<std::uint8_t> class_info_data(AudioUnit unit) {
    const auto info = qelt_testing::get<CFPropertyListRef>(unit, kAudioUnitProperty_ClassInfo);
    EXPECT_EQ(info.status, noErr);
    if (info.value == nullptr) return {};
    const CFStringRef key = CFStringCreateWithCString(nullptr, "data", kCFStringEncodingUTF8);
    const auto data =
        static_cast<CFDataRef>(CFDictionaryGetValue(static_cast<CFDictionaryRef>(info.value), key));
    CFRelease(key);
    std::vector<std::uint8_t> bytes;
    if (data != nullptr)
        bytes.assign(CFDataGetBytePtr(data), CFDataGetBytePtr(data) + CFDataGetLength(data));
    CFRelease(info.value);
    return bytes;
}

TEST(FactoryPresets, OneFilePerPresetAndNoOther) {
    std::set<std::string> want, found;
    for (const qelt_core::Preset& preset : Effect::presets)
        want.insert(std::string(preset.name) + ".aupreset");
    for (const auto& entry : fs::directory_iterator(QELT_AU_PRESETS))
        found.insert(entry.path().filename().string());
    EXPECT_EQ(found, want);
}

TEST(FactoryPresets, EachLoadsThroughClassInfoToItsSettings) {
    ASSERT_NE(component(), nullptr);
    for (const qelt_core::Preset& preset : Effect::presets) {
        SCOPED_TRACE(std::string(preset.name));
        const PresetFile file(file_of(preset));
        ASSERT_NE(file.cf, nullptr) << file_of(preset) << " does not parse";

        const qelt_testing::Unit unit(component());
        // Every row away from what the preset gives it, so that a row the file leaves out shows.
        for (std::size_t i = 0; i < Effect::table.size(); ++i) {
            const qelt_core::ParamInfo& p = Effect::table[i];
            if (p.kind == qelt_core::ParamKind::Meter) continue;
            const float away = wanted(i, preset) == p.max ? p.min : p.max;
            ASSERT_EQ(
                AudioUnitSetParameter(unit, parameter_id(i, 0), kAudioUnitScope_Global, 0, away, 0),
                noErr)
                << p.id;
        }
        ASSERT_EQ(qelt_testing::set(unit, kAudioUnitProperty_ClassInfo, kAudioUnitScope_Global, 0,
                                    file.cf),
                  noErr);

        for (std::size_t i = 0; i < Effect::table.size(); ++i) {
            const qelt_core::ParamInfo& p = Effect::table[i];
            if (p.kind == qelt_core::ParamKind::Meter) continue;
            // A per-channel row on every channel the instance has.
            for (std::uint32_t c = 0; c == 0 || (p.per_channel && c < 128); ++c) {
                AudioUnitParameterValue value = 0.0f;
                if (AudioUnitGetParameter(unit, parameter_id(i, c), kAudioUnitScope_Global, 0,
                                          &value) != noErr) {
                    EXPECT_GT(c, 0u) << p.id;
                    break;
                }
                EXPECT_EQ(value, wanted(i, preset)) << p.id << " on channel " << c;
            }
        }
        EXPECT_EQ(name_of(unit), preset.name);
        // The file is the class info an instance holding the preset gives.
        EXPECT_EQ(class_info_data(unit), file.data);
    }
}

} // namespace
