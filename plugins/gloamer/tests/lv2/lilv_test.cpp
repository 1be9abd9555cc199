// Gloamer.lv2 as LV2 hosts meet it, through lilv: discovery by path, the described ports, the
// rendered audio against the effect run directly, the control ports' sanitising, state and
// presets.
#include "gloamer/gloamer.hpp"
#include "lilv_host.hpp"
#include "qelt_testing/signal.hpp"

#include <qelt_core/state.hpp>
#include <qelt_lv2/turtle.hpp>

#include <lv2/port-props/port-props.h>
#include <lv2/presets/presets.h>
#include <lv2/units/units.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace {

using qelt_testing::Channels;

const char* const mono = Gloamer::identity.lv2_variants[0].uri.data();
const char* const stereo = Gloamer::identity.lv2_variants[1].uri.data();
// Sessions saved by every release hold the state under this key: it must never change.
const char* const state_key = "urn:qelt:gloamer:state";

// Bursts of a tone with some noise, different per channel, loud enough to move the follower
// over its whole range and quiet enough in between for the release to show.
Channels test_signal(std::uint32_t channels, std::size_t frames, double rate) {
    Channels out(channels, std::vector<float>(frames));
    std::uint32_t noise = 12345;
    for (std::uint32_t c = 0; c < channels; ++c)
        for (std::size_t n = 0; n < frames; ++n) {
            noise = noise * 1664525u + 1013904223u;
            const double t = static_cast<double>(n) / rate;
            const double burst = std::fmod(t * 6.0, 1.0) < 0.4 ? 0.8 : 0.02;
            const double tone = std::sin(2.0 * 3.141592653589793 * (110.0 + 55.0 * c) * t);
            const double hiss = (static_cast<double>(noise >> 8) / 16777216.0 - 0.5) * 0.1;
            out[c][n] = static_cast<float>(burst * tone + hiss);
        }
    return out;
}

// Settings away from every default, so a port that is not read shows.
struct Control {
    const char* id;
    float value;
};
constexpr Control settings[] = {{"sensitivity", 17.5f}, {"attack", 3.0f},      {"release", 90.0f},
                                {"min_freq", 250.0f},   {"max_freq", 3100.0f}, {"resonance", 6.5f},
                                {"direction", 1.0f},    {"mix", 0.75f}};

void apply(Gloamer& effect, std::span<const Control> controls) {
    for (const Control& control : controls)
        for (std::size_t i = 0; i < Gloamer::table.size(); ++i)
            if (Gloamer::table[i].id == control.id) effect.params().at(i).set(control.value);
}

// The reference: the effect itself, in place, in the same blocks; the meter after every block.
Channels render_direct(std::span<const Control> controls, Channels audio, double rate,
                       std::size_t block, std::vector<float>* meters = nullptr) {
    Gloamer effect;
    apply(effect, controls);
    effect.prepare({.max_frames = block,
                    .sample_rate = static_cast<float>(rate),
                    .channels = static_cast<std::uint32_t>(audio.size())});
    qelt_testing::render(effect, audio, block, [meters](const Gloamer& done) {
        if (meters != nullptr) meters->push_back(done.params().at(Gloamer::env).get());
    });
    return audio;
}

std::string port_symbol(const char* stem, std::uint32_t c, std::uint32_t channels) {
    if (channels == 1) return stem;
    return std::string(stem) + (c == 0 ? "_l" : "_r");
}

struct LilvFixture : ::testing::Test {
    lilv_host::World world{GLOAMER_LV2_BUNDLE};
    qelt_testing::UridMap urids;

    const LilvPlugin* plugin(const char* uri) {
        const LilvPlugin* found = world.plugin(uri);
        if (found == nullptr) ADD_FAILURE() << uri << " not found in " << GLOAMER_LV2_BUNDLE;
        return found;
    }

    // Renders through lilv in blocks; in place when asked, else into separate buffers.
    Channels render_lv2(const char* uri, std::span<const Control> controls, Channels audio,
                        double rate, std::size_t block, bool in_place,
                        std::vector<float>* meters = nullptr) {
        lilv_host::Instance instance(world, plugin(uri), rate, urids);
        for (const Control& control : controls)
            instance.control(control.id) = control.value;
        const auto channels = static_cast<std::uint32_t>(audio.size());
        Channels out = in_place ? Channels{} : Channels(channels, std::vector<float>(block));
        std::vector<std::vector<float>> in(channels, std::vector<float>(block));
        for (std::uint32_t c = 0; c < channels; ++c) {
            instance.connect(port_symbol("in", c, channels).c_str(), in[c].data());
            instance.connect(port_symbol("out", c, channels).c_str(),
                             in_place ? in[c].data() : out[c].data());
        }
        instance.activate();
        const std::size_t frames = audio[0].size();
        for (std::size_t start = 0; start < frames; start += block) {
            const std::size_t n = std::min(block, frames - start);
            for (std::uint32_t c = 0; c < channels; ++c)
                std::copy_n(audio[c].begin() + static_cast<std::ptrdiff_t>(start), n,
                            in[c].begin());
            instance.run(static_cast<std::uint32_t>(n));
            for (std::uint32_t c = 0; c < channels; ++c)
                std::copy_n(in_place ? in[c].begin() : out[c].begin(), n,
                            audio[c].begin() + static_cast<std::ptrdiff_t>(start));
            if (meters != nullptr) meters->push_back(instance.control("env"));
        }
        return audio;
    }
};

void expect_identical(const Channels& got, const Channels& want) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t c = 0; c < want.size(); ++c) {
        ASSERT_EQ(got[c].size(), want[c].size());
        for (std::size_t n = 0; n < want[c].size(); ++n)
            if (std::memcmp(&got[c][n], &want[c][n], sizeof(float)) != 0) {
                FAIL() << "channel " << c << " frame " << n << ": " << got[c][n] << " vs "
                       << want[c][n];
            }
    }
}

TEST_F(LilvFixture, BundleFoundByItsPathHoldsBothPlugins) {
    const LilvPlugins* all = lilv_world_get_all_plugins(world.get());
    EXPECT_EQ(lilv_plugins_size(all), 2u);
    for (const auto& variant : Gloamer::identity.lv2_variants) {
        const LilvPlugin* p = plugin(variant.uri.data());
        ASSERT_NE(p, nullptr);
        EXPECT_TRUE(lilv_plugin_verify(p)) << variant.uri;
        EXPECT_EQ(lilv_plugin_get_num_ports(p), Gloamer::table.size() + 2 * variant.channels);
        auto audio = world.uri(LV2_CORE__AudioPort);
        auto input = world.uri(LV2_CORE__InputPort);
        auto output = world.uri(LV2_CORE__OutputPort);
        EXPECT_EQ(lilv_plugin_get_num_ports_of_class(p, audio.get(), input.get(), nullptr),
                  variant.channels);
        EXPECT_EQ(lilv_plugin_get_num_ports_of_class(p, audio.get(), output.get(), nullptr),
                  variant.channels);
        // Nothing required, so every host can load it; real-time safe, with state.
        LilvNodes* required = lilv_plugin_get_required_features(p);
        EXPECT_EQ(lilv_nodes_size(required), 0u);
        lilv_nodes_free(required);
        auto hard_rt = world.uri(LV2_CORE__hardRTCapable);
        auto state = world.uri(LV2_STATE__interface);
        EXPECT_TRUE(lilv_plugin_has_feature(p, hard_rt.get()));
        EXPECT_TRUE(lilv_plugin_has_extension_data(p, state.get()));
    }
}

// Every control port says what its row of the table says, with the numbers exactly.
TEST_F(LilvFixture, ControlPortsDescribeTheParameterTable) {
    const LilvPlugin* p = plugin(stereo);
    ASSERT_NE(p, nullptr);
    auto control = world.uri(LV2_CORE__ControlPort);
    auto output = world.uri(LV2_CORE__OutputPort);
    auto logarithmic = world.uri(LV2_PORT_PROPS__logarithmic);
    auto integer = world.uri(LV2_CORE__integer);
    auto enumeration = world.uri(LV2_CORE__enumeration);
    auto unit = world.uri(LV2_UNITS__unit);
    for (std::uint32_t i = 0; i < Gloamer::table.size(); ++i) {
        const qelt_core::ParamInfo& row = Gloamer::table[i];
        SCOPED_TRACE(std::string(row.id));
        const LilvPort* port = lilv_plugin_get_port_by_index(p, i);
        ASSERT_NE(port, nullptr);
        EXPECT_TRUE(lilv_port_is_a(p, port, control.get()));
        EXPECT_EQ(lilv_node_as_string(lilv_port_get_symbol(p, port)), row.id);
        LilvNode* name = lilv_port_get_name(p, port);
        EXPECT_EQ(lilv_node_as_string(name), row.name);
        lilv_node_free(name);
        LilvNode *def = nullptr, *min = nullptr, *max = nullptr;
        lilv_port_get_range(p, port, &def, &min, &max);
        EXPECT_EQ(lilv_node_as_float(def), row.default_value);
        EXPECT_EQ(lilv_node_as_float(min), row.min);
        EXPECT_EQ(lilv_node_as_float(max), row.max);
        lilv_node_free(def);
        lilv_node_free(min);
        lilv_node_free(max);
        EXPECT_EQ(lilv_port_is_a(p, port, output.get()), row.kind == qelt_core::ParamKind::Meter);
        EXPECT_EQ(lilv_port_has_property(p, port, logarithmic.get()),
                  row.curve == qelt_core::Curve::Log);
        const bool choice = row.kind == qelt_core::ParamKind::Choice;
        EXPECT_EQ(lilv_port_has_property(p, port, integer.get()), choice);
        EXPECT_EQ(lilv_port_has_property(p, port, enumeration.get()), choice);

        LilvScalePoints* points = lilv_port_get_scale_points(p, port);
        ASSERT_EQ(points == nullptr ? 0u : lilv_scale_points_size(points), row.choices.size());
        LILV_FOREACH(scale_points, it, points) {
            const LilvScalePoint* point = lilv_scale_points_get(points, it);
            const float value = lilv_node_as_float(lilv_scale_point_get_value(point));
            ASSERT_GE(value, 0.0f);
            ASSERT_LT(value, static_cast<float>(row.choices.size()));
            EXPECT_EQ(lilv_node_as_string(lilv_scale_point_get_label(point)),
                      row.choices[static_cast<std::size_t>(value)]);
        }
        lilv_scale_points_free(points);

        LilvNodes* units = lilv_port_get_value(p, port, unit.get());
        const std::string want = row.unit == "dB"   ? LV2_UNITS__db
                                 : row.unit == "ms" ? LV2_UNITS__ms
                                 : row.unit == "Hz" ? LV2_UNITS__hz
                                                    : "";
        if (want.empty()) {
            EXPECT_EQ(units, nullptr);
        } else {
            ASSERT_NE(units, nullptr);
            EXPECT_EQ(lilv_node_as_uri(lilv_nodes_get_first(units)), want);
        }
        lilv_nodes_free(units);
    }
}

// variant, sample rate, block, in place
using RenderCase = std::tuple<const char*, double, std::size_t, bool>;
struct Renders : LilvFixture, ::testing::WithParamInterface<RenderCase> {};

TEST_P(Renders, BitIdenticalToTheEffectRunDirectly) {
    const auto [uri, rate, block, in_place] = GetParam();
    const std::uint32_t channels = uri == mono ? 1 : 2;
    // Not a multiple of any block: the last one is short.
    const Channels input = test_signal(channels, 9001, rate);
    std::vector<float> meters_lv2, meters_direct;
    const Channels got = render_lv2(uri, settings, input, rate, block, in_place, &meters_lv2);
    const Channels want = render_direct(settings, input, rate, block, &meters_direct);
    expect_identical(got, want);
    EXPECT_EQ(meters_lv2, meters_direct);
    EXPECT_GT(*std::max_element(meters_lv2.begin(), meters_lv2.end()), 0.1f);
}

std::string render_case_name(const ::testing::TestParamInfo<RenderCase>& info) {
    const auto& [uri, rate, block, in_place] = info.param;
    return std::string(uri == mono ? "mono_" : "stereo_") + std::to_string(static_cast<int>(rate)) +
           "Hz_" + std::to_string(block) + (in_place ? "_in_place" : "_separate");
}

INSTANTIATE_TEST_SUITE_P(RatesAndBlocks, Renders,
                         ::testing::Combine(::testing::Values(mono, stereo),
                                            ::testing::Values(44100.0, 48000.0, 96000.0),
                                            ::testing::Values(std::size_t{1}, std::size_t{64},
                                                              std::size_t{512}, std::size_t{4096}),
                                            ::testing::Bool()),
                         render_case_name);

// One run far longer than any block a host announces, or than the adapter hands on at once.
TEST_F(LilvFixture, OneHugeBlockRendersAsTheEffectDoes) {
    const Channels input = test_signal(2, 100003, 48000.0);
    expect_identical(render_lv2(stereo, settings, input, 48000.0, 100003, false),
                     render_direct(settings, input, 48000.0, 100003));
}

// A control port holding what no parameter may hold renders as the core's sanitised value.
TEST_F(LilvFixture, ControlPortsAreSanitisedAsTheCoreDoes) {
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        Control sent;
        Control stored;
    };
    const Case cases[] = {
        {{"mix", std::numeric_limits<float>::quiet_NaN()}, {"mix", 1.0f}},
        {{"release", 5000.0f}, {"release", 2000.0f}},
        {{"sensitivity", -inf}, {"sensitivity", 0.0f}},
        {{"max_freq", inf}, {"max_freq", 8000.0f}},
        {{"direction", 0.6f}, {"direction", 1.0f}},
        {{"direction", 0.49f}, {"direction", 0.0f}},
        {{"attack", 0.0f}, {"attack", 0.1f}},
    };
    const Channels input = test_signal(1, 4000, 48000.0);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.sent.id) + " = " + std::to_string(c.sent.value));
        const Control sent[] = {c.sent};
        const Control stored[] = {c.stored};
        expect_identical(render_lv2(mono, sent, input, 48000.0, 256, false),
                         render_direct(stored, input, 48000.0, 256));
    }
}

// Host buffers shared across channels: the right input is the left output's buffer.
TEST_F(LilvFixture, SharedBuffersAcrossChannelsRenderCorrectly) {
    const Channels input = test_signal(2, 1000, 48000.0);
    const Channels want = render_direct(settings, input, 48000.0, 1000);
    lilv_host::Instance instance(world, plugin(stereo), 48000.0, urids);
    for (const Control& control : settings)
        instance.control(control.id) = control.value;
    std::vector<float> in_l = input[0], shared = input[1], out_r(1000);
    instance.connect("in_l", in_l.data());
    instance.connect("in_r", shared.data());
    instance.connect("out_l", shared.data());
    instance.connect("out_r", out_r.data());
    instance.activate();
    instance.run(1000);
    expect_identical({shared, out_r}, want);
}

// run(0) changes no audio but still publishes the meter.
TEST_F(LilvFixture, ZeroFramesTouchNoAudioAndWriteTheMeter) {
    lilv_host::Instance instance(world, plugin(mono), 48000.0, urids);
    const Channels input = test_signal(1, 512, 48000.0);
    std::vector<float> in = input[0], out(512);
    instance.connect("in", in.data());
    instance.connect("out", out.data());
    instance.activate();
    instance.run(512);
    const float level = instance.control("env");
    EXPECT_GT(level, 0.0f);
    std::fill(out.begin(), out.end(), 7.0f);
    instance.control("env") = -1.0f;
    instance.run(0);
    EXPECT_EQ(instance.control("env"), level);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float x) { return x == 7.0f; }));
}

// The blob as the plug-in stores it, through its state interface.
std::vector<std::uint8_t> saved_blob(lilv_host::Instance& instance) {
    struct Sink {
        LV2_URID key;
        std::vector<std::uint8_t> bytes;
    } sink{instance.urids().map(state_key), {}};
    const auto store = [](LV2_State_Handle handle, std::uint32_t key, const void* value,
                          std::size_t size, std::uint32_t, std::uint32_t) -> LV2_State_Status {
        auto& s = *static_cast<Sink*>(handle);
        if (key == s.key)
            s.bytes.assign(static_cast<const std::uint8_t*>(value),
                           static_cast<const std::uint8_t*>(value) + size);
        return LV2_STATE_SUCCESS;
    };
    const LV2_State_Interface* state = instance.state_interface();
    if (state == nullptr) {
        ADD_FAILURE() << "no state interface";
        return {};
    }
    EXPECT_EQ(state->save(lilv_instance_get_handle(instance.get()), store, &sink,
                          LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, instance.urids().features()),
              LV2_STATE_SUCCESS);
    return sink.bytes;
}

// Hands the plug-in one property under the state key, or none.
LV2_State_Status restore_blob(lilv_host::Instance& instance, const std::vector<std::uint8_t>* blob,
                              const char* type = LV2_ATOM__Chunk) {
    struct Source {
        LV2_URID key, type;
        const std::vector<std::uint8_t>* blob;
    } source{instance.urids().map(state_key), instance.urids().map(type), blob};
    const auto retrieve = [](LV2_State_Handle handle, std::uint32_t key, std::size_t* size,
                             std::uint32_t* type_out, std::uint32_t* flags) -> const void* {
        auto& s = *static_cast<Source*>(handle);
        if (key != s.key || s.blob == nullptr) return nullptr;
        *size = s.blob->size();
        *type_out = s.type;
        *flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
        return s.blob->data();
    };
    const LV2_State_Interface* state = instance.state_interface();
    if (state == nullptr) return LV2_STATE_ERR_NO_FEATURE;
    return state->restore(lilv_instance_get_handle(instance.get()), retrieve, &source, 0,
                          instance.urids().features());
}

// The same bytes the Audio Unit's class info carries.
TEST_F(LilvFixture, StateIsTheCoreBlob) {
    lilv_host::Instance instance(world, plugin(mono), 48000.0, urids);
    Gloamer reference;
    EXPECT_EQ(saved_blob(instance), qelt_core::save(reference.params()));
    ASSERT_EQ(saved_blob(instance).size(), 84u);

    apply(reference, settings);
    const std::vector<std::uint8_t> blob = qelt_core::save(reference.params());
    EXPECT_EQ(restore_blob(instance, &blob), LV2_STATE_SUCCESS);
    EXPECT_EQ(saved_blob(instance), blob);
}

TEST_F(LilvFixture, DamagedOrForeignStateChangesNothing) {
    lilv_host::Instance instance(world, plugin(stereo), 48000.0, urids);
    Gloamer configured;
    apply(configured, settings);
    const std::vector<std::uint8_t> good = qelt_core::save(configured.params());
    ASSERT_EQ(restore_blob(instance, &good), LV2_STATE_SUCCESS);

    std::vector<std::uint8_t> truncated(good.begin(), good.end() - 1);
    std::vector<std::uint8_t> foreign = good;
    std::memcpy(foreign.data(), "JUCE", 4);
    std::vector<std::uint8_t> version_two = good;
    version_two[4] = 2;
    std::vector<std::uint8_t> short_magic(good.begin(), good.begin() + 3);
    for (const std::vector<std::uint8_t>* bad :
         {&truncated, &foreign, &version_two, &short_magic}) {
        EXPECT_NE(restore_blob(instance, bad), LV2_STATE_SUCCESS);
        EXPECT_EQ(saved_blob(instance), good);
    }
    // The right bytes under another type are not ours either.
    EXPECT_EQ(restore_blob(instance, &good, LV2_ATOM__String), LV2_STATE_ERR_BAD_TYPE);
    EXPECT_EQ(saved_blob(instance), good);
}

// An empty state is a host's reset.
TEST_F(LilvFixture, EmptyStateRestoresTheDefaults) {
    lilv_host::Instance instance(world, plugin(mono), 48000.0, urids);
    Gloamer configured, fresh;
    apply(configured, settings);
    const std::vector<std::uint8_t> blob = qelt_core::save(configured.params());
    ASSERT_EQ(restore_blob(instance, &blob), LV2_STATE_SUCCESS);
    EXPECT_EQ(restore_blob(instance, nullptr), LV2_STATE_SUCCESS);
    EXPECT_EQ(saved_blob(instance), qelt_core::save(fresh.params()));
}

// Saved through lilv's state API from one instance, restored into another: the second renders
// as an instance set up by hand.
TEST_F(LilvFixture, StateSavedAndRestoredRendersIdentically) {
    const Channels input = test_signal(2, 6000, 48000.0);
    LilvState* state = nullptr;
    {
        lilv_host::Instance first(world, plugin(stereo), 48000.0, urids);
        for (const Control& control : settings)
            first.control(control.id) = control.value;
        std::vector<float> l = input[0], r = input[1];
        first.connect("in_l", l.data());
        first.connect("out_l", l.data());
        first.connect("in_r", r.data());
        first.connect("out_r", r.data());
        first.activate();
        first.run(6000);
        state = first.save_state();
    }
    ASSERT_NE(state, nullptr);
    // Through text, as a host's session file carries it.
    char* text = lilv_state_to_string(world.get(), urids.map_data(), urids.unmap_data(), state,
                                      "urn:test:session", nullptr);
    lilv_state_free(state);
    ASSERT_NE(text, nullptr);
    EXPECT_NE(std::string(text).find(state_key), std::string::npos);
    state = lilv_state_new_from_string(world.get(), urids.map_data(), text);
    lilv_free(text);
    ASSERT_NE(state, nullptr);

    lilv_host::Instance second(world, plugin(stereo), 48000.0, urids);
    second.restore_state(state);
    lilv_state_free(state);
    Gloamer configured;
    apply(configured, settings);
    EXPECT_EQ(saved_blob(second), qelt_core::save(configured.params()));

    std::vector<float> l = input[0], r = input[1];
    second.connect("in_l", l.data());
    second.connect("out_l", l.data());
    second.connect("in_r", r.data());
    second.connect("out_r", r.data());
    second.activate();
    for (std::size_t start = 0; start < 6000; start += 512) {
        const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(512, 6000 - start));
        second.connect("in_l", l.data() + start);
        second.connect("out_l", l.data() + start);
        second.connect("in_r", r.data() + start);
        second.connect("out_r", r.data() + start);
        second.run(n);
    }
    expect_identical({l, r}, render_direct(settings, input, 48000.0, 512));
}

// Each factory preset, loaded as hosts load it, sets every control to the preset's value.
TEST_F(LilvFixture, PresetsLoadTheirSettings) {
    const LilvPlugin* p = plugin(mono);
    ASSERT_NE(p, nullptr);
    auto preset_class = world.uri(LV2_PRESETS__Preset);
    LilvNodes* related = lilv_plugin_get_related(p, preset_class.get());
    ASSERT_EQ(lilv_nodes_size(related), Gloamer::presets.size());
    lilv_nodes_free(related);
    for (const qelt_core::Preset& preset : Gloamer::presets) {
        SCOPED_TRACE(std::string(preset.name));
        auto node = world.uri(qelt_lv2::preset_uri(Gloamer::identity, preset).c_str());
        lilv_world_load_resource(world.get(), node.get());
        LilvState* state = lilv_state_new_from_world(world.get(), urids.map_data(), node.get());
        ASSERT_NE(state, nullptr);
        EXPECT_EQ(std::string(lilv_state_get_label(state)), preset.name);
        lilv_host::Instance instance(world, p, 48000.0, urids);
        instance.restore_state(state);
        lilv_state_free(state);
        const std::vector<float> want = qelt_lv2::preset_values(Gloamer::table, preset);
        for (std::size_t i = 0; i < Gloamer::table.size(); ++i) {
            if (Gloamer::table[i].kind == qelt_core::ParamKind::Meter) continue;
            EXPECT_EQ(instance.control(std::string(Gloamer::table[i].id).c_str()), want[i])
                << Gloamer::table[i].id;
        }
    }
}

TEST_F(LilvFixture, RefusesASampleRateNoFloatHolds) {
    for (const double rate : {0.0, -48000.0, std::numeric_limits<double>::quiet_NaN(), 1e300})
        EXPECT_EQ(lilv_plugin_instantiate(plugin(mono), rate, urids.features()), nullptr) << rate;
}

} // namespace
