// An effect's LV2 bundle as hosts find it through lilv, against what the effect declares: every
// plug-in of its identity with its name, project, licence and description, a control port for
// every parameter (one per channel for a per-channel one) with the table's range, audio ports
// for its channels, every preset applying
// to every plug-in and setting the controls to its values, and each plug-in running at common
// rates. Built once per effect by qelt_add_plugin, which names the effect's header, type and
// bundle.
#include QELT_PLUGIN_HEADER

#include "qelt_testing/lilv_host.hpp"

#include <qelt_core/identity.hpp>
#include <qelt_core/param.hpp>
#include <qelt_lv2/ports.hpp>
#include <qelt_lv2/turtle.hpp>

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/core/lv2.h>
#include <lv2/presets/presets.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using Effect = QELT_PLUGIN_CLASS;
constexpr const qelt_core::Identity& identity = Effect::identity;

constexpr const char* doap_license = "http://usefulinc.com/ns/doap#license";
constexpr const char* rdf_type = "http://www.w3.org/1999/02/22-rdf-syntax-ns#type";
constexpr const char* rdfs_comment = "http://www.w3.org/2000/01/rdf-schema#comment";

struct Bundle : ::testing::Test {
    lilv_host::World world{QELT_LV2_BUNDLE};
    qelt_testing::UridMap urids;

    const LilvPlugin* plugin(const qelt_core::Lv2Variant& variant) {
        const LilvPlugin* found = world.plugin(std::string(variant.uri));
        if (found == nullptr) ADD_FAILURE() << variant.uri << " not in " << QELT_LV2_BUNDLE;
        return found;
    }

    // The one value of `property` on the plug-in, as text; empty when it has none.
    std::string value_of(const LilvPlugin* p, const char* property) {
        auto predicate = world.uri(property);
        LilvNodes* values = lilv_plugin_get_value(p, predicate.get());
        std::string text;
        if (values != nullptr && lilv_nodes_size(values) == 1)
            text = lilv_node_as_string(lilv_nodes_get_first(values));
        lilv_nodes_free(values);
        return text;
    }

    std::uint32_t count_ports(const LilvPlugin* p, const char* kind, const char* direction) {
        auto a = world.uri(kind);
        auto b = world.uri(direction);
        return lilv_plugin_get_num_ports_of_class(p, a.get(), b.get(), nullptr);
    }
};

TEST_F(Bundle, HoldsEveryPluginOfTheIdentity) {
    EXPECT_EQ(lilv_plugins_size(lilv_world_get_all_plugins(world.get())),
              identity.lv2_variants.size());
    for (const qelt_core::Lv2Variant& variant : identity.lv2_variants) {
        SCOPED_TRACE(std::string(variant.uri));
        const LilvPlugin* p = plugin(variant);
        ASSERT_NE(p, nullptr);
        EXPECT_TRUE(lilv_plugin_verify(p));
        LilvNode* name = lilv_plugin_get_name(p);
        EXPECT_EQ(std::string(lilv_node_as_string(name)), variant.name);
        lilv_node_free(name);
        LilvNode* project = lilv_plugin_get_project(p);
        ASSERT_NE(project, nullptr);
        EXPECT_EQ(std::string(lilv_node_as_uri(project)), identity.lv2_uri);
        lilv_node_free(project);
        // Asked of the bundle's own statements: the world knows no class hierarchy.
        auto type = world.uri(rdf_type);
        auto kind = world.uri((LV2_CORE_PREFIX + std::string(identity.lv2_class)).c_str());
        EXPECT_TRUE(lilv_world_ask(world.get(), lilv_plugin_get_uri(p), type.get(), kind.get()))
            << "not an lv2:" << identity.lv2_class;
        EXPECT_EQ(value_of(p, doap_license), identity.licence);
        EXPECT_EQ(value_of(p, rdfs_comment), identity.description);
        EXPECT_EQ(count_ports(p, LV2_CORE__AudioPort, LV2_CORE__InputPort), variant.channels);
        EXPECT_EQ(count_ports(p, LV2_CORE__AudioPort, LV2_CORE__OutputPort), variant.channels);
    }
}

TEST_F(Bundle, ControlPortsAreTheParameterTable) {
    for (const qelt_core::Lv2Variant& variant : identity.lv2_variants) {
        SCOPED_TRACE(std::string(variant.uri));
        const LilvPlugin* p = plugin(variant);
        ASSERT_NE(p, nullptr);
        auto input = world.uri(LV2_CORE__InputPort);
        auto control = world.uri(LV2_CORE__ControlPort);
        for (const qelt_core::ParamInfo& info : Effect::table) {
            // A per-channel parameter has a port for each channel of the plug-in.
            const std::uint32_t count = qelt_lv2::control_ports(info, variant.channels);
            for (std::uint32_t c = 0; c < count; ++c) {
                const std::string name = qelt_lv2::channel_symbol(info.id, c, count);
                SCOPED_TRACE(name);
                LilvNode* symbol = lilv_new_string(world.get(), name.c_str());
                const LilvPort* port = lilv_plugin_get_port_by_symbol(p, symbol);
                lilv_node_free(symbol);
                ASSERT_NE(port, nullptr);
                EXPECT_TRUE(lilv_port_is_a(p, port, control.get()));
                // A meter is an output; everything the host sets is an input.
                EXPECT_EQ(lilv_port_is_a(p, port, input.get()),
                          info.kind != qelt_core::ParamKind::Meter);
                LilvNode *def = nullptr, *min = nullptr, *max = nullptr;
                lilv_port_get_range(p, port, &def, &min, &max);
                ASSERT_TRUE(def != nullptr && min != nullptr && max != nullptr);
                EXPECT_EQ(lilv_node_as_float(def), info.default_value);
                EXPECT_EQ(lilv_node_as_float(min), info.min);
                EXPECT_EQ(lilv_node_as_float(max), info.max);
                lilv_node_free(def);
                lilv_node_free(min);
                lilv_node_free(max);
            }
        }
    }
}

// Each factory preset, loaded as hosts load it, sets every control to the preset's value and
// applies to every plug-in of the bundle.
TEST_F(Bundle, PresetsApplyToEveryPluginAndLoadTheirSettings) {
    auto preset_class = world.uri(LV2_PRESETS__Preset);
    for (const qelt_core::Lv2Variant& variant : identity.lv2_variants) {
        SCOPED_TRACE(std::string(variant.uri));
        const LilvPlugin* p = plugin(variant);
        ASSERT_NE(p, nullptr);
        LilvNodes* related = lilv_plugin_get_related(p, preset_class.get());
        ASSERT_EQ(lilv_nodes_size(related), Effect::presets.size());
        for (const qelt_core::Preset& preset : Effect::presets) {
            SCOPED_TRACE(std::string(preset.name));
            auto node = world.uri(qelt_lv2::preset_uri(identity, preset).c_str());
            EXPECT_TRUE(lilv_nodes_contains(related, node.get()));
            lilv_world_load_resource(world.get(), node.get());
            LilvState* state = lilv_state_new_from_world(world.get(), urids.map_data(), node.get());
            ASSERT_NE(state, nullptr);
            EXPECT_EQ(std::string(lilv_state_get_label(state)), preset.name);
            lilv_host::Instance instance(world, p, 48000.0, urids);
            instance.restore_state(state);
            lilv_state_free(state);
            const std::vector<float> want = qelt_lv2::preset_values(Effect::table, preset);
            for (std::size_t i = 0; i < Effect::table.size(); ++i) {
                const qelt_core::ParamInfo& info = Effect::table[i];
                if (info.kind == qelt_core::ParamKind::Meter) continue;
                // A per-channel parameter's value on every channel's port.
                const std::uint32_t count = qelt_lv2::control_ports(info, variant.channels);
                for (std::uint32_t c = 0; c < count; ++c) {
                    const std::string name = qelt_lv2::channel_symbol(info.id, c, count);
                    EXPECT_EQ(instance.control(name.c_str()), want[i]) << name;
                }
            }
        }
        lilv_nodes_free(related);
    }
}

// Every plug-in instantiates at the rates hosts use and renders finite audio from a tone, its
// audio ports connected by index and any atom input given an empty sequence.
TEST_F(Bundle, EveryPluginRunsAtCommonRates) {
    auto audio = world.uri(LV2_CORE__AudioPort);
    auto atom = world.uri(LV2_ATOM__AtomPort);
    auto input = world.uri(LV2_CORE__InputPort);
    for (const qelt_core::Lv2Variant& variant : identity.lv2_variants) {
        const LilvPlugin* p = plugin(variant);
        ASSERT_NE(p, nullptr);
        for (const double rate : {22050.0, 44100.0, 48000.0, 96000.0, 192000.0}) {
            SCOPED_TRACE(std::string(variant.uri) + " at " + std::to_string(rate));
            constexpr std::uint32_t block = 256;
            lilv_host::Instance instance(world, p, rate, urids);
            const std::uint32_t ports = lilv_plugin_get_num_ports(p);
            std::vector<std::vector<float>> buffers;
            buffers.reserve(ports);
            struct {
                LV2_Atom_Sequence head;
                std::uint8_t room[64];
            } sequence{};
            std::vector<std::size_t> outputs;
            for (std::uint32_t i = 0; i < ports; ++i) {
                const LilvPort* port = lilv_plugin_get_port_by_index(p, i);
                if (lilv_port_is_a(p, port, audio.get())) {
                    buffers.emplace_back(block, 0.0f);
                    if (lilv_port_is_a(p, port, input.get())) {
                        for (std::uint32_t n = 0; n < block; ++n)
                            buffers.back()[n] = 0.5f * std::sin(0.05f * static_cast<float>(n));
                    } else {
                        outputs.push_back(buffers.size() - 1);
                    }
                    lilv_instance_connect_port(instance.get(), i, buffers.back().data());
                } else if (lilv_port_is_a(p, port, atom.get()) &&
                           lilv_port_is_a(p, port, input.get())) {
                    sequence.head.atom = {sizeof(LV2_Atom_Sequence_Body),
                                          urids.map(LV2_ATOM__Sequence)};
                    lilv_instance_connect_port(instance.get(), i, &sequence);
                }
            }
            EXPECT_EQ(outputs.size(), variant.channels);
            instance.activate();
            for (int run = 0; run < 4; ++run) {
                instance.run(block);
                for (const std::size_t o : outputs)
                    for (const float sample : buffers[o])
                        ASSERT_TRUE(std::isfinite(sample));
            }
        }
    }
}

} // namespace
