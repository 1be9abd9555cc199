// The ports the Turtle describes for paths the shipped effects may not take, read back through
// lilv as hosts read them: per-channel controls for one, two and three channels, their presets,
// the transport's atom input, and the symbols no two ports may share. The binary is not needed
// to read a bundle's ports, so the bundles here are Turtle alone.
#include "hosted.hpp"
#include "qelt_lv2/turtle.hpp"
#include "qelt_testing/urid_map.hpp"

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/port-groups/port-groups.h>
#include <lv2/presets/presets.h>
#include <lv2/time/time.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The identity lists no variants here; the mono, stereo and three-channel plug-ins these tests
// look up come from the bundle in the description.
inline constexpr std::array<qelt_core::Lv2Variant, 0> no_variants{};
constexpr qelt_core::Identity test_identity{.name = "Trim",
                                            .maker = "Qelt",
                                            .description = "Offsets each channel",
                                            .licence = "http://opensource.org/licenses/ISC",
                                            .bundle_id = "com.qelt.test.Trim",
                                            .version = {},
                                            .au_type = "aufx",
                                            .au_subtype = "Trim",
                                            .au_manufacturer = "Qelt",
                                            .lv2_uri = "urn:qelt:test:trim",
                                            .lv2_class = "UtilityPlugin",
                                            .lv2_variants = no_variants};

// The preset names the per-channel parameter once, as "trim", and leaves "a" out, so the preset
// test can see both the spreading over channels and the value of a parameter left unnamed.
constexpr std::array<qelt_core::Setting, 2> up_settings{{{"trim", 0.5f}, {"b", 0.25f}}};
// The second text ends the preset's URI: "up" is found again as urn:qelt:test:trim:preset:up.
constexpr std::array<qelt_core::Preset, 1> presets{{{"Up", "up", up_settings}}};

// A bundle of Turtle only, in a folder of its own, loaded into a lilv world.
class TurtleBundle {
public:
    // All three files must be on disk before the world loads the bundle. The process id keeps test
    // programs running at once apart, and the counter keeps apart the bundles of one process, such
    // as the two alive together in the transport test.
    explicit TurtleBundle(const qelt_lv2::Description& d)
        : dir_(fs::temp_directory_path() /
               ("qelt-lv2-turtle-" + std::to_string(::getpid()) + "-" + std::to_string(next_++))) {
        fs::create_directories(dir_);
        write("manifest.ttl", qelt_lv2::manifest_ttl(d));
        write(std::string(qelt_lv2::plugins_file), qelt_lv2::plugins_ttl(d));
        write(std::string(qelt_lv2::presets_file), qelt_lv2::presets_ttl(d));
        // The world is given this one bundle and never told to load all, so plug-ins installed on
        // the machine cannot change what the tests find.
        world_ = lilv_world_new();
        // LV2 bundle URIs end in a slash: without it, relative names such as the manifest's would
        // resolve against the parent folder.
        LilvNode* bundle = lilv_new_file_uri(world_, nullptr, (dir_.string() + "/").c_str());
        lilv_world_load_bundle(world_, bundle);
        lilv_node_free(bundle);
    }
    // The folder has to last as long as the world, because lilv reads a plug-in's data files only
    // when something asks for them. So the world goes first and the files after it.
    ~TurtleBundle() {
        lilv_world_free(world_);
        // The overload that takes an error code keeps a failed removal from throwing out of the
        // destructor.
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }
    // A copy would free the same world and delete the same folder a second time.
    TurtleBundle(const TurtleBundle&) = delete;
    TurtleBundle& operator=(const TurtleBundle&) = delete;

    // Returns null when no variant has this URI, so callers assert before they use it. The plug-in
    // belongs to the world and must not be freed or kept after the bundle; the node serves the
    // lookup alone.
    [[nodiscard]] const LilvPlugin* plugin(const char* uri) const {
        LilvNode* node = lilv_new_uri(world_, uri);
        const LilvPlugin* found = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world_), node);
        lilv_node_free(node);
        return found;
    }
    [[nodiscard]] LilvWorld* world() const { return world_; }
    // Makes a new node, which the caller frees while the bundle, and so its world, is still alive.
    [[nodiscard]] LilvNode* uri(const char* text) const { return lilv_new_uri(world_, text); }

    // Each port's symbol and name, in index order.
    [[nodiscard]] std::vector<std::string> symbols(const LilvPlugin* p) const {
        // A port's symbol is a node that the port keeps, so it is copied into a string and not
        // freed, unlike the name in the method below.
        std::vector<std::string> out;
        for (std::uint32_t i = 0; i < lilv_plugin_get_num_ports(p); ++i)
            out.emplace_back(
                lilv_node_as_string(lilv_port_get_symbol(p, lilv_plugin_get_port_by_index(p, i))));
        return out;
    }
    [[nodiscard]] std::vector<std::string> names(const LilvPlugin* p) const {
        std::vector<std::string> out;
        for (std::uint32_t i = 0; i < lilv_plugin_get_num_ports(p); ++i) {
            // lilv hands out a port's name as a new node, so each one is freed once its text is
            // copied.
            LilvNode* name = lilv_port_get_name(p, lilv_plugin_get_port_by_index(p, i));
            out.emplace_back(lilv_node_as_string(name));
            lilv_node_free(name);
        }
        return out;
    }

private:
    void write(const std::string& name, const std::string& text) const {
        // The temporary stream closes at the end of the statement, so the text is on disk when
        // write() returns and lilv can read it. Binary mode keeps the line ends as the writer made
        // them.
        std::ofstream(dir_ / name, std::ios::binary) << text;
    }

    static inline int next_ = 0;
    fs::path dir_;
    LilvWorld* world_ = nullptr;
};

// Returns a fresh description each time, so a test can change its own, as the transport test does,
// without touching the others.
qelt_lv2::Description trim_description() {
    return {.bundle = lv2_test::trim_bundle,
            .identity = test_identity,
            .params = qelt_testing::kPerChannelTable,
            .binary = "Trim.so",
            .presets = presets};
}

TEST(Lv2TurtlePorts, APerChannelParameterHasAPortPerChannelOfEachVariant) {
    const TurtleBundle bundle(trim_description());
    // The lists are in port index order: controls, audio inputs, audio outputs, then the bypass.
    // Only the per-channel parameter and the audio multiply. One channel takes no suffix, two take
    // _l and _r, and three are numbered from 1, with the names following suit.
    const struct {
        const char* uri;
        std::uint32_t channels;
        std::vector<std::string> symbols, names;
    } variants[] = {
        {"urn:qelt:test:trim:mono",
         1,
         {"a", "b", "trim", "in", "out", "enabled"},
         {"A", "B", "Trim", "In", "Out", "Enabled"}},
        {"urn:qelt:test:trim:stereo",
         2,
         {"a", "b", "trim_l", "trim_r", "in_l", "in_r", "out_l", "out_r", "enabled"},
         {"A", "B", "Trim L", "Trim R", "In L", "In R", "Out L", "Out R", "Enabled"}},
        {"urn:qelt:test:trim:three",
         3,
         {"a", "b", "trim_1", "trim_2", "trim_3", "in_1", "in_2", "in_3", "out_1", "out_2", "out_3",
          "enabled"},
         {"A", "B", "Trim 1", "Trim 2", "Trim 3", "In 1", "In 2", "In 3", "Out 1", "Out 2", "Out 3",
          "Enabled"}},
    };
    LilvNode* main_input = bundle.uri(LV2_PORT_GROUPS__mainInput);
    for (const auto& v : variants) {
        SCOPED_TRACE(v.uri);
        const LilvPlugin* p = bundle.plugin(v.uri);
        ASSERT_NE(p, nullptr);
        EXPECT_TRUE(lilv_plugin_verify(p));
        EXPECT_EQ(bundle.symbols(p), v.symbols);
        EXPECT_EQ(bundle.names(p), v.names);
        // Every channel's control has the parameter's range and default.
        for (std::uint32_t i = 2; i < 2 + v.channels; ++i) {
            // The ports of "a" and "b" are 0 and 1, so the channels' controls begin at 2: for
            // three channels, i runs through 2, 3 and 4. The three nodes filled in below are new
            // and are the caller's to free.
            LilvNode *def = nullptr, *min = nullptr, *max = nullptr;
            lilv_port_get_range(p, lilv_plugin_get_port_by_index(p, i), &def, &min, &max);
            EXPECT_EQ(lilv_node_as_float(min), -1.0f);
            EXPECT_EQ(lilv_node_as_float(max), 1.0f);
            EXPECT_EQ(lilv_node_as_float(def), 0.0f);
            lilv_node_free(def);
            lilv_node_free(min);
            lilv_node_free(max);
        }
        // Beyond two channels there is no standard group to put the audio in.
        LilvNodes* mains = lilv_plugin_get_value(p, main_input);
        // lilv may give null instead of an empty collection when there is no value, so null counts
        // as zero groups.
        EXPECT_EQ(mains == nullptr ? 0u : lilv_nodes_size(mains), v.channels <= 2 ? 1u : 0u);
        lilv_nodes_free(mains);
    }
    lilv_node_free(main_input);
}

// One preset serves every variant: it gives each channel's port of each the setting, and never
// the meter or the bypass.
TEST(Lv2TurtlePorts, APresetSetsEveryChannelsPort) {
    const TurtleBundle bundle(trim_description());
    LilvNode* preset = bundle.uri("urn:qelt:test:trim:preset:up");
    // Loading the bundle reads only its manifest. The preset's own data has to be loaded as well
    // before a state can be made from it.
    lilv_world_load_resource(bundle.world(), preset);
    qelt_testing::UridMap urids;
    // The state keeps its values with their types as mapped numbers, which is why it needs a map.
    LilvState* state = lilv_state_new_from_world(bundle.world(), urids.map_data(), preset);
    lilv_node_free(preset);
    ASSERT_NE(state, nullptr);
    std::vector<std::pair<std::string, float>> values;
    // The callback is a plain function pointer and can capture nothing, so the vector travels
    // through the user pointer.
    lilv_state_emit_port_values(
        state,
        [](const char* symbol, void* user, const void* value, std::uint32_t size, std::uint32_t) {
            float v = 0.0f;
            // A value that is not the size of a float stays 0, which shows up as a mismatch for
            // every port expected to hold something else.
            if (size == sizeof v) std::memcpy(&v, value, sizeof v);
            static_cast<std::vector<std::pair<std::string, float>>*>(user)->emplace_back(symbol, v);
        },
        &values);
    lilv_state_free(state);
    // Sorted so that the comparison does not depend on the order in which lilv gives the values.
    std::sort(values.begin(), values.end());
    // These are the symbols of all variants together: trim for mono, trim_l and trim_r for stereo,
    // trim_1 to trim_3 for three channels. "a" is there with 0 although the preset does not name
    // it.
    const std::vector<std::pair<std::string, float>> want = {
        {"a", 0.0f},      {"b", 0.25f},     {"trim", 0.5f},   {"trim_1", 0.5f},
        {"trim_2", 0.5f}, {"trim_3", 0.5f}, {"trim_l", 0.5f}, {"trim_r", 0.5f},
    };
    EXPECT_EQ(values, want);
}

TEST(Lv2TurtlePorts, APluginThatTakesTheTransportHasATimeInput) {
    qelt_lv2::Description d = trim_description();
    d.transport = true;
    const TurtleBundle bundle(d);
    const LilvPlugin* p = bundle.plugin("urn:qelt:test:trim:stereo");
    ASSERT_NE(p, nullptr);
    // The layout computed in code must agree with the Turtle, since a host connects ports by the
    // index it read there.
    const qelt_lv2::Ports ports = qelt_lv2::Ports::of(qelt_testing::kPerChannelTable, 2, true);
    ASSERT_EQ(lilv_plugin_get_num_ports(p), ports.count());
    LilvNode* input = bundle.uri(LV2_CORE__InputPort);
    LilvNode* control = bundle.uri(LV2_CORE__control);
    // Looks the port up by its class and designation, as a host can without knowing its symbol.
    // The port found belongs to the plug-in and is not freed.
    const LilvPort* port = lilv_plugin_get_port_by_designation(p, input, control);
    ASSERT_NE(port, nullptr);
    EXPECT_EQ(lilv_port_get_index(p, port), ports.time());
    EXPECT_STREQ(lilv_node_as_string(lilv_port_get_symbol(p, port)), "control");
    LilvNode* atom_port = bundle.uri(LV2_ATOM__AtomPort);
    LilvNode* sequence = bundle.uri(LV2_ATOM__Sequence);
    LilvNode* buffer_type = bundle.uri(LV2_ATOM__bufferType);
    LilvNode* position = bundle.uri(LV2_TIME__Position);
    EXPECT_TRUE(lilv_port_is_a(p, port, atom_port));
    EXPECT_TRUE(lilv_port_supports_event(p, port, position));
    // A host that connects no atom port (lv2apply) still runs the plug-in, without transport.
    LilvNode* optional = bundle.uri(LV2_CORE__connectionOptional);
    EXPECT_TRUE(lilv_port_has_property(p, port, optional));
    lilv_node_free(optional);
    LilvNodes* types = lilv_port_get_value(p, port, buffer_type);
    ASSERT_NE(types, nullptr);
    EXPECT_TRUE(lilv_node_equals(lilv_nodes_get_first(types), sequence));
    lilv_nodes_free(types);
    for (LilvNode* node : {input, control, atom_port, sequence, buffer_type, position})
        lilv_node_free(node);
    // Without it, no atom port at all.
    const TurtleBundle plain(trim_description());
    // The stereo variant has nine ports without the transport, as listed in the first test, and
    // ten with it.
    EXPECT_EQ(lilv_plugin_get_num_ports(plain.plugin("urn:qelt:test:trim:stereo")),
              ports.count() - 1);
}

// Hosts find ports by symbol: a table whose ids would give two ports one symbol, or a symbol
// LV2 cannot take, is an error in the table, found when the Turtle is written.
TEST(Lv2TurtlePorts, SymbolsThatClashOrAreNoSymbolsAreTableErrors) {
    // Gives the table error's text, or an empty string when the table is accepted. Any other
    // exception passes through and fails the test.
    const auto message = [](std::span<const qelt_core::ParamInfo> table) -> std::string {
        const qelt_lv2::Description d{.bundle = lv2_test::trim_bundle,
                                      .identity = test_identity,
                                      .params = table,
                                      .binary = "Trim.so",
                                      .presets = {}};
        try {
            (void)qelt_lv2::plugins_ttl(d);
        } catch (const qelt_core::TableError& error) {
            return error.what();
        }
        return "";
    };
    // In the stereo variant this makes gain_l and gain_r, and the second meets the global
    // parameter of the first case.
    const qelt_core::ParamInfo per_channel_gain{.id = "gain", .name = "Gain", .per_channel = true};
    // LV2 symbols hold letters, digits and underscores and do not begin with a digit. The last
    // case must pass: gain_level begins like gain_l but equals no channel's symbol, and only whole
    // symbols clash.
    const struct {
        const char* name;
        std::vector<qelt_core::ParamInfo> table;
        const char* message;
    } cases[] = {
        {"a per-channel port on a global one",
         {per_channel_gain, {.id = "gain_r", .name = "Gain R"}},
         "gain_r: two ports of one plug-in have this symbol"},
        {"the bypass",
         {{.id = "enabled", .name = "Enabled"}},
         "enabled: two ports of one plug-in have this symbol"},
        {"an audio port",
         {{.id = "out", .name = "Out"}},
         "out: two ports of one plug-in have this symbol"},
        {"a dash", {{.id = "dry-wet", .name = "Dry/Wet"}}, "dry-wet: not an LV2 symbol"},
        {"a digit first", {{.id = "2nd", .name = "Second"}}, "2nd: not an LV2 symbol"},
        {"none shared", {per_channel_gain, {.id = "gain_level", .name = "Gain Level"}}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(message(c.table), c.message);
    }
}

} // namespace
