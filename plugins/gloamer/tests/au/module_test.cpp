// The loadable module as a host meets it: what it exports, the Info.plist that describes it,
// and audio rendered through it against the effect run directly.
#include "gloamer/gloamer.hpp"
#include "gloamer_module.hpp"
#include "qelt_core/flush_to_zero.hpp"
#include "qelt_testing/component.hpp"
#include "qelt_testing/host.hpp"

#include <AudioToolbox/AudioToolbox.h>
#include <CoreFoundation/CoreFoundation.h>
#include <gtest/gtest.h>
#if QELT_HAVE_PLIST
#include <plist/plist.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

namespace {

// name -> nm's type letter, for every defined dynamic symbol.
std::map<std::string, char> exported_symbols() {
#if defined(__APPLE__)
    // The flags keep external symbols and drop undefined ones. The quotes let the module path
    // contain spaces.
    const std::string command = std::string(QELT_NM) + " -gU '" + GLOAMER_MODULE + "'";
#else
    // This reads the dynamic symbol table, which is what a loader sees, and leaves out symbols
    // that the module only imports.
    const std::string command =
        std::string(QELT_NM) + " -D --defined-only '" + GLOAMER_MODULE + "'";
#endif
    std::map<std::string, char> symbols;
    FILE* pipe = popen(command.c_str(), "r");
    // If the tool cannot be started the map stays empty, and the caller's check for exactly one
    // symbol fails.
    if (pipe == nullptr) return symbols;
    char line[1024];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        std::istringstream fields(line);
        std::string address, type, name;
        // Only lines with an address, a type and a name are kept. A line such as "0000000000001120
        // T GloamerFactory" is stored as GloamerFactory with the letter T.
        if (fields >> address >> type >> name) symbols[name] = type[0];
    }
    // The exit status is known only once the pipe is closed, so a tool that failed part way is
    // still reported.
    EXPECT_EQ(pclose(pipe), 0) << command;
    return symbols;
}

TEST(Module, ExportsTheFactoryAndNothingElse) {
    const auto symbols = exported_symbols();
#if defined(__APPLE__)
    // Mach-O puts an underscore before C symbol names, ELF does not.
    const std::string factory = "_GloamerFactory";
#else
    const std::string factory = "GloamerFactory";
#endif
    // The lambda lists every name found, so a failure shows which extra symbol got out.
    ASSERT_EQ(symbols.size(), 1u) << [&] {
        std::string all;
        for (const auto& [name, type] : symbols)
            all += name + " ";
        return all;
    }();
    ASSERT_EQ(symbols.count(factory), 1u);
    EXPECT_EQ(symbols.at(factory), 'T'); // a function in the text section
}

#if QELT_HAVE_PLIST
// An owned libplist node.
struct Plist {
    plist_t root = nullptr;
    ~Plist() {
        if (root != nullptr) plist_free(root);
    }
};

// A missing node or one of another type gives a marker text, so the comparison fails with a
// readable message instead of reading a null pointer. The library hands out an allocated copy of
// the string, which has to be freed here.
std::string string_of(plist_t node) {
    if (node == nullptr || plist_get_node_type(node) != PLIST_STRING) return "<not a string>";
    char* text = nullptr;
    plist_get_string_val(node, &text);
    std::string value = text;
    std::free(text);
    return value;
}

TEST(Module, InfoPlistDescribesTheComponent) {
    std::ifstream file(GLOAMER_INFO_PLIST, std::ios::binary);
    ASSERT_TRUE(file) << GLOAMER_INFO_PLIST;
    std::ostringstream contents;
    contents << file.rdbuf();
    const std::string xml = contents.str();
    // The root starts as null and stays so if parsing fails, which is what the next assertion
    // looks at.
    Plist info;
    plist_from_xml(xml.data(), static_cast<uint32_t>(xml.size()), &info.root);
    ASSERT_NE(info.root, nullptr) << "the Info.plist does not parse";
    ASSERT_EQ(plist_get_node_type(info.root), PLIST_DICT);

    EXPECT_EQ(string_of(plist_dict_get_item(info.root, "CFBundleExecutable")), "Gloamer");
    EXPECT_EQ(string_of(plist_dict_get_item(info.root, "CFBundlePackageType")), "BNDL");
    // The expected version is built from the effect's own identity, so raising it in the code
    // without the plist fails here.
    const qelt_core::Version& v = Gloamer::identity.version;
    EXPECT_EQ(string_of(plist_dict_get_item(info.root, "CFBundleVersion")),
              std::to_string(v.major) + "." + std::to_string(v.minor) + "." +
                  std::to_string(v.patch));
    EXPECT_EQ(string_of(plist_dict_get_item(info.root, "CFBundleIdentifier")), "com.qelt.Gloamer");

    plist_t components = plist_dict_get_item(info.root, "AudioComponents");
    ASSERT_NE(components, nullptr);
    ASSERT_EQ(plist_get_node_type(components), PLIST_ARRAY);
    ASSERT_EQ(plist_array_get_size(components), 1u);
    plist_t entry = plist_array_get_item(components, 0);
    ASSERT_EQ(plist_get_node_type(entry), PLIST_DICT);

    EXPECT_EQ(string_of(plist_dict_get_item(entry, "type")), "aufx");
    EXPECT_EQ(string_of(plist_dict_get_item(entry, "subtype")), "Glmr");
    EXPECT_EQ(string_of(plist_dict_get_item(entry, "manufacturer")), "Qelt");
    EXPECT_EQ(string_of(plist_dict_get_item(entry, "name")), "Qelt: Gloamer");
    EXPECT_EQ(string_of(plist_dict_get_item(entry, "factoryFunction")), "GloamerFactory");

    // Unlike CFBundleVersion this is an integer, with the major version in the upper 16 bits and a
    // byte each for minor and patch: 1.0.0 is 1 * 65536.
    plist_t version = plist_dict_get_item(entry, "version");
    ASSERT_NE(version, nullptr);
    ASSERT_EQ(plist_get_node_type(version), PLIST_UINT);
    uint64_t number = 0;
    plist_get_uint_val(version, &number);
    EXPECT_EQ(number, std::uint64_t{0x00010000}); // 1.0.0, as hosts compare it

    plist_t sandbox = plist_dict_get_item(entry, "sandboxSafe");
    ASSERT_NE(sandbox, nullptr);
    ASSERT_EQ(plist_get_node_type(sandbox), PLIST_BOOLEAN);
    uint8_t safe = 0;
    plist_get_bool_val(sandbox, &safe);
    EXPECT_TRUE(safe);
}
#else
// The same test name exists in both builds, so a build without the library reports the check as
// skipped instead of dropping it silently.
TEST(Module, InfoPlistDescribesTheComponent) {
    GTEST_SKIP() << "built without libplist";
}
#endif

using Channels = std::vector<std::vector<float>>;

// Two channels that make the follower and the filter move: a swept tone under a burst
// envelope on the left, a quieter tone that starts late on the right.
Channels test_signal(std::size_t frames, double fs) {
    Channels signal(2, std::vector<float>(frames));
    double phase = 0.0;
    for (std::size_t n = 0; n < frames; ++n) {
        const double t = static_cast<double>(n) / fs;
        // The phase is summed step by step, so the tone stays continuous while its frequency
        // rises.
        phase += 2.0 * std::numbers::pi * (110.0 + 900.0 * t) / fs;
        // The level switches every 2048 frames: 0.9 for frames 0 to 2047, 0.05 for 2048 to 4095,
        // and so on.
        const double burst = (n / 2048) % 2 == 0 ? 0.9 : 0.05;
        signal[0][n] = static_cast<float>(burst * std::sin(phase));
        // Silent for the first third, so for a while the two channels carry very different levels.
        signal[1][n] = n < frames / 3 ? 0.0f : static_cast<float>(0.3 * std::sin(0.37 * phase));
    }
    return signal;
}

// A change the host makes before a given block, one way or the other.
struct Change {
    std::size_t before_block;
    AudioUnitParameterID id;
    float value;
    bool scheduled;
};

// One input goes through two paths, the loaded module and a Gloamer object in this process. Both
// get the same changes before the same blocks, and samples and meter have to match exactly, so a
// difference points to the layer around the effect.
TEST(Module, RendersExactlyWhatTheEffectRendersDirectly) {
    std::string error;
    const auto factory = qelt_testing::load_factory(GLOAMER_MODULE, "GloamerFactory", &error);
    ASSERT_NE(factory, nullptr) << error;
    // A null description has to be answered with null, without a crash.
    EXPECT_EQ(factory(nullptr), nullptr);

    const AudioComponent component = qelt_testing::register_factory(
        kGloamerDesc, factory, "Qelt: Gloamer", Gloamer::identity.version.packed());
    ASSERT_NE(component, nullptr);
    AudioUnit unit = nullptr;
    ASSERT_EQ(AudioComponentInstanceNew(component, &unit), noErr);

    constexpr double fs = 48000.0;
    constexpr UInt32 max_frames = 512;
    const Channels signal = test_signal(48000, fs);
    qelt_testing::Playback input{&signal};
    input.attach(unit);
    // The rate and the maximum slice size are set before initialising and match what the direct
    // effect is prepared with below. Otherwise the two would not be comparable.
    ASSERT_EQ(AudioUnitSetProperty(unit, kAudioUnitProperty_SampleRate, kAudioUnitScope_Output, 0,
                                   &fs, sizeof fs),
              noErr);
    ASSERT_EQ(AudioUnitSetProperty(unit, kAudioUnitProperty_MaximumFramesPerSlice,
                                   kAudioUnitScope_Global, 0, &max_frames, sizeof max_frames),
              noErr);
    ASSERT_EQ(AudioUnitInitialize(unit), noErr);

    Gloamer direct;
    direct.prepare(
        {.max_frames = max_frames, .sample_rate = static_cast<float>(fs), .channels = 2});

    // The changes alternate between the immediate and the scheduled call, so both routes are
    // compared with the same direct set. The last value is far out of range, so both sides have to
    // limit it alike.
    const Change changes[] = {
        {10, 5 * 128, 9.0f, false}, // resonance
        {20, 6 * 128, 1.0f, true},  // direction down
        {30, 0, 20.0f, false},      // sensitivity
        {40, 7 * 128, 0.4f, true},  // mix
        {50, 1 * 128, 0.2f, false}, // attack
        {60, 3 * 128, 1e9f, false}, // min_freq, clamped
    };

    Channels output(2, std::vector<float>(max_frames));
    std::vector<float> heard[2], expected[2];
    std::size_t position = 0;
    // Sizes follow from the block number: block 0 has 1 frame, block 1 has 98, and block 95 has
    // 9215 % 512 + 1 = 512. Blocks 3, 10, 17 and so on are empty; they leave the position alone
    // but still raise the block number, so the loop goes on. The change before block 10 thus comes
    // ahead of an empty slice.
    for (std::size_t block = 0; position < signal[0].size(); ++block) {
        for (const Change& change : changes) {
            if (change.before_block != block) continue;
            if (change.scheduled) {
                AudioUnitParameterEvent event{};
                event.scope = kAudioUnitScope_Global;
                event.parameter = change.id;
                event.eventType = kParameterEvent_Immediate;
                event.eventValues.immediate.value = change.value;
                ASSERT_EQ(AudioUnitScheduleParameters(unit, &event, 1), noErr);
            } else {
                ASSERT_EQ(AudioUnitSetParameter(unit, change.id, kAudioUnitScope_Global, 0,
                                                change.value, 0),
                          noErr);
            }
            // The direct effect takes the value before the block in either case, so a scheduled
            // change has to be in force from the first frame of its slice.
            direct.params().at(change.id / 128).set(change.value);
        }

        // Uneven block sizes, 0 and the maximum among them.
        const auto frames = static_cast<UInt32>(std::min<std::size_t>(
            block % 7 == 3 ? 0 : (block * 97) % max_frames + 1, signal[0].size() - position));
        // AudioBufferList already contains one AudioBuffer, so adding one more makes room for two.
        // The alignment has to be asked for, since a plain byte array promises none.
        alignas(
            AudioBufferList) unsigned char storage[sizeof(AudioBufferList) + sizeof(AudioBuffer)];
        auto* list = reinterpret_cast<AudioBufferList*>(storage);
        list->mNumberBuffers = 2;
        for (UInt32 c = 0; c < 2; ++c)
            list->mBuffers[c] = AudioBuffer{1, frames * 4, output[c].data()};
        AudioUnitRenderActionFlags flags = 0;
        // The time stamp is null, and an empty slice has to succeed like any other.
        ASSERT_EQ(AudioUnitRender(unit, &flags, nullptr, 0, frames, list), noErr);

        // The direct effect works in place, so it gets a copy of this block's input. The original
        // has to stay intact for the playback and for the last comparison.
        Channels block_in(2);
        std::vector<qelt_core::Slice> slices;
        for (std::size_t c = 0; c < 2; ++c) {
            block_in[c].assign(signal[c].begin() + static_cast<std::ptrdiff_t>(position),
                               signal[c].begin() + static_cast<std::ptrdiff_t>(position + frames));
            slices.emplace_back(block_in[c]);
        }
        {
            // The component renders with flush-to-zero on; so must the reference.
            const qelt_core::FlushToZero flush_to_zero;
            direct.process(slices, qelt_core::Transport{});
        }
        for (std::size_t c = 0; c < 2; ++c) {
            // The output buffers always have the maximum length, and only the first frames of them
            // belong to this block.
            heard[c].insert(heard[c].end(), output[c].begin(), output[c].begin() + frames);
            expected[c].insert(expected[c].end(), block_in[c].begin(), block_in[c].end());
        }
        AudioUnitParameterValue meter = -1.0f;
        ASSERT_EQ(AudioUnitGetParameter(unit, 8 * 128, kAudioUnitScope_Global, 0, &meter), noErr);
        // The meter is compared exactly after every block, so a drift in the follower is caught at
        // the block where it begins.
        ASSERT_EQ(meter, direct.params().at(Gloamer::env).get()) << "block " << block;
        position += frames;
    }

    for (std::size_t c = 0; c < 2; ++c) {
        // Both paths have to have covered the whole signal before the samples are compared one by
        // one.
        ASSERT_EQ(heard[c].size(), signal[c].size());
        std::size_t differing = 0;
        // Differing samples are counted by their bytes, so the failure tells how far the outputs
        // diverge, not just that they do.
        for (std::size_t n = 0; n < heard[c].size(); ++n)
            if (std::memcmp(&heard[c][n], &expected[c][n], sizeof(float)) != 0) ++differing;
        EXPECT_EQ(differing, 0u) << "channel " << c;
        // Without this, two paths that both passed the input through untouched would also agree.
        EXPECT_NE(heard[c], signal[c]) << "the effect did something";
    }
    EXPECT_EQ(AudioComponentInstanceDispose(unit), noErr);
}

} // namespace
