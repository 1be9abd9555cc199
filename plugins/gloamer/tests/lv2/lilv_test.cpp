// Gloamer.lv2 as LV2 hosts meet it, through lilv: discovery by path, the described ports and
// groups, the rendered audio against the effect run directly, the control ports' sanitising, the
// bypass, old sessions' state and presets.
#include "gloamer/gloamer.hpp"
#include "qelt_testing/lilv_host.hpp"
#include "qelt_testing/signal.hpp"

#include <qelt_core/state.hpp>
#include <qelt_lv2/turtle.hpp>

#include <lv2/port-groups/port-groups.h>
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

// Tests pick the variant by comparing these pointers (uri == mono), not the text behind them, so a
// case has to pass these very constants. lilv receives them as C strings, which relies on the
// identity's URIs ending in a null. Entry 0 has to stay the mono variant and entry 1 the stereo
// one.
const char* const mono = Gloamer::identity.lv2_variants[0].uri.data();
const char* const stereo = Gloamer::identity.lv2_variants[1].uri.data();
// Sessions saved by every release hold the state under this key: it must never change.
const char* const state_key = "urn:qelt:gloamer:state";

// Bursts of a tone with some noise, different per channel, loud enough to move the follower
// over its whole range and quiet enough in between for the release to show.
Channels test_signal(std::uint32_t channels, std::size_t frames, double rate) {
    Channels out(channels, std::vector<float>(frames));
    // Seeded once for the whole signal and not per channel, so the second channel continues the
    // sequence and gets different noise, while every call with the same arguments returns the same
    // samples.
    std::uint32_t noise = 12345;
    for (std::uint32_t c = 0; c < channels; ++c)
        for (std::size_t n = 0; n < frames; ++n) {
            // Unsigned arithmetic wraps modulo 2^32, so the overflow here is well defined and
            // repeatable.
            noise = noise * 1664525u + 1013904223u;
            const double t = static_cast<double>(n) / rate;
            // Six bursts a second, each loud for the first 40 % of its period. At 48000 Hz a
            // period is 8000 frames: 3200 at 0.8, then 4800 at 0.02. A signal shorter than 3200
            // frames at that rate therefore never reaches the quiet part.
            const double burst = std::fmod(t * 6.0, 1.0) < 0.4 ? 0.8 : 0.02;
            // Channel 0 carries 110 Hz and channel 1 165 Hz, so swapped or mixed channels show up
            // in a comparison.
            const double tone = std::sin(2.0 * 3.141592653589793 * (110.0 + 55.0 * c) * t);
            // The shift leaves 24 bits, which the division by 2^24 maps to 0 up to just below 1.
            // Centred and scaled, the noise lies within -0.05 to 0.05, so the sum with the 0.8
            // tone stays below 0.85 in size.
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
// Entries are found by id, so their order is free. The meter "env" is left out because the effect
// writes it.
constexpr Control settings[] = {{"sensitivity", 17.5f}, {"attack", 3.0f},      {"release", 90.0f},
                                {"min_freq", 250.0f},   {"max_freq", 3100.0f}, {"resonance", 6.5f},
                                {"direction", 1.0f},    {"mix", 0.75f}};

// Finds each id by walking the table. An id that no row has is passed over silently, and a
// repeated id is set again, so the later entry wins; the old-session test counts on that when it
// appends a second "mix".
void apply(Gloamer& effect, std::span<const Control> controls) {
    for (const Control& control : controls)
        for (std::size_t i = 0; i < Gloamer::table.size(); ++i)
            if (Gloamer::table[i].id == control.id) effect.params().at(i).set(control.value);
}

// The reference: the effect itself, in place, in the same blocks; the meter after every block.
Channels render_direct(std::span<const Control> controls, Channels audio, double rate,
                       std::size_t block, std::vector<float>* meters = nullptr) {
    // A new effect for each call, so no follower or filter history leaks from one render into the
    // next. The settings go in before prepare, as render_lv2 fills the ports before activate.
    Gloamer effect;
    apply(effect, controls);
    effect.prepare({.max_frames = block,
                    .sample_rate = static_cast<float>(rate),
                    .channels = static_cast<std::uint32_t>(audio.size())});
    // One meter value is pushed per block, so the list only matches that of render_lv2 when both
    // use the same block size. The audio parameter is a copy owned by this call, which is why it
    // can be overwritten and returned.
    qelt_testing::render(effect, audio, block, [meters](const Gloamer& done) {
        if (meters != nullptr) meters->push_back(done.params().at(Gloamer::env).get());
    });
    return audio;
}

// Builds the symbol the bundle uses: ("in", 0, 1) gives "in", ("in", 0, 2) gives "in_l" and ("in",
// 1, 2) gives "in_r". Every channel but the first becomes "_r", so it serves two channels at most.
std::string port_symbol(const char* stem, std::uint32_t c, std::uint32_t channels) {
    if (channels == 1) return stem;
    return std::string(stem) + (c == 0 ? "_l" : "_r");
}

// googletest builds a new fixture for each test, so each one loads the bundle into its own world
// and starts with its own URID map. Instances are locals of the tests and helpers and so are gone
// before the world they came from.
struct LilvFixture : ::testing::Test {
    lilv_host::World world{GLOAMER_LV2_BUNDLE};
    qelt_testing::UridMap urids;

    const LilvPlugin* plugin(const char* uri) {
        // ADD_FAILURE records the failure but does not leave the function, so a null pointer still
        // reaches the caller. Tests that go on to query the plug-in therefore assert on the result
        // first.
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
        // In place, the outputs are connected to the input buffers and this stays empty, so it may
        // only be indexed when in_place is false.
        Channels out = in_place ? Channels{} : Channels(channels, std::vector<float>(block));
        // Each buffer holds one block and is never resized, so the pointers connected once below
        // stay valid for all the runs.
        std::vector<std::vector<float>> in(channels, std::vector<float>(block));
        for (std::uint32_t c = 0; c < channels; ++c) {
            instance.connect(port_symbol("in", c, channels).c_str(), in[c].data());
            instance.connect(port_symbol("out", c, channels).c_str(),
                             in_place ? in[c].data() : out[c].data());
        }
        // The controls and audio ports are all in place before activation, so the first block
        // already runs with the requested settings.
        instance.activate();
        const std::size_t frames = audio[0].size();
        for (std::size_t start = 0; start < frames; start += block) {
            // The last block takes what is left: 9001 frames in blocks of 512 make 17 full runs
            // and one of 297.
            const std::size_t n = std::min(block, frames - start);
            // The inputs are filled again before every run, because an in-place run has
            // overwritten them with output. Each slice of audio is read here before the results
            // are copied back over it.
            for (std::uint32_t c = 0; c < channels; ++c)
                std::copy_n(audio[c].begin() + static_cast<std::ptrdiff_t>(start), n,
                            in[c].begin());
            instance.run(static_cast<std::uint32_t>(n));
            for (std::uint32_t c = 0; c < channels; ++c)
                std::copy_n(in_place ? in[c].begin() : out[c].begin(), n,
                            audio[c].begin() + static_cast<std::ptrdiff_t>(start));
            // Read after the run, when the plug-in has written the port for this block;
            // render_direct samples its meter at the same point.
            if (meters != nullptr) meters->push_back(instance.control("env"));
        }
        return audio;
    }
};

// Compares the bits rather than the values: 0.0 and -0.0 count as different, and a NaN matches the
// same NaN, which == would refuse. It stops at the first differing frame, so one early fault does
// not print thousands of lines. ASSERT and FAIL need a void function and leave only this one; the
// calling test carries on.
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
    // The list belongs to the world and is not freed here.
    const LilvPlugins* all = lilv_world_get_all_plugins(world.get());
    EXPECT_EQ(lilv_plugins_size(all), 2u);
    // Beyond the table's rows, the port count expected below adds two audio ports per channel and
    // the bypass: 3 more for mono, 5 more for stereo.
    for (const auto& variant : Gloamer::identity.lv2_variants) {
        const LilvPlugin* p = plugin(variant.uri.data());
        ASSERT_NE(p, nullptr);
        EXPECT_TRUE(lilv_plugin_verify(p)) << variant.uri;
        // The parameters, the audio, the bypass.
        EXPECT_EQ(lilv_plugin_get_num_ports(p), Gloamer::table.size() + 2 * variant.channels + 1);
        auto audio = world.uri(LV2_CORE__AudioPort);
        auto input = world.uri(LV2_CORE__InputPort);
        auto output = world.uri(LV2_CORE__OutputPort);
        // The classes form a list ended by nullptr, and a port counts only if it is in all of
        // them.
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
        // Port i is row i of the table: the parameters come first and in table order. Reordering
        // the rows would move the ports of hosts that store controls by index.
        const LilvPort* port = lilv_plugin_get_port_by_index(p, i);
        ASSERT_NE(port, nullptr);
        EXPECT_TRUE(lilv_port_is_a(p, port, control.get()));
        EXPECT_EQ(lilv_node_as_string(lilv_port_get_symbol(p, port)), row.id);
        // lilv hands over a new node for the name, to be freed here, while the symbol above
        // belongs to the port.
        LilvNode* name = lilv_port_get_name(p, port);
        EXPECT_EQ(lilv_node_as_string(name), row.name);
        lilv_node_free(name);
        LilvNode *def = nullptr, *min = nullptr, *max = nullptr;
        // Fills the three pointers with nodes that the caller owns, hence the three frees below.
        lilv_port_get_range(p, port, &def, &min, &max);
        // The comparison is exact, so the decimal text in the bundle has to read back as the very
        // same float as the table's.
        EXPECT_EQ(lilv_node_as_float(def), row.default_value);
        EXPECT_EQ(lilv_node_as_float(min), row.min);
        EXPECT_EQ(lilv_node_as_float(max), row.max);
        lilv_node_free(def);
        lilv_node_free(min);
        lilv_node_free(max);
        // Checked both ways: a meter must be an output, and a row of any other kind must not be
        // one.
        EXPECT_EQ(lilv_port_is_a(p, port, output.get()), row.kind == qelt_core::ParamKind::Meter);
        EXPECT_EQ(lilv_port_has_property(p, port, logarithmic.get()),
                  row.curve == qelt_core::Curve::Log);
        // A choice needs both properties, integer and enumeration, and a row of any other kind
        // must have neither.
        const bool choice = row.kind == qelt_core::ParamKind::Choice;
        EXPECT_EQ(lilv_port_has_property(p, port, integer.get()), choice);
        EXPECT_EQ(lilv_port_has_property(p, port, enumeration.get()), choice);

        LilvScalePoints* points = lilv_port_get_scale_points(p, port);
        // A port without scale points gives a null list, counted as zero so that it matches a row
        // without choices. The sizes are asserted equal before the points are walked.
        ASSERT_EQ(points == nullptr ? 0u : lilv_scale_points_size(points), row.choices.size());
        LILV_FOREACH(scale_points, it, points) {
            const LilvScalePoint* point = lilv_scale_points_get(points, it);
            const float value = lilv_node_as_float(lilv_scale_point_get_value(point));
            // The value becomes an index into the choices below, so both bounds are asserted
            // first. A point with value 1 must carry the label choices[1].
            ASSERT_GE(value, 0.0f);
            ASSERT_LT(value, static_cast<float>(row.choices.size()));
            EXPECT_EQ(lilv_node_as_string(lilv_scale_point_get_label(point)),
                      row.choices[static_cast<std::size_t>(value)]);
        }
        lilv_scale_points_free(points);

        LilvNodes* units = lilv_port_get_value(p, port, unit.get());
        // Any unit other than these three maps to the empty string and must then have no unit in
        // the bundle. A new unit in the table needs its own line here, or this check will expect
        // it to be undescribed.
        const std::string want = row.unit == "dB"   ? LV2_UNITS__db
                                 : row.unit == "ms" ? LV2_UNITS__ms
                                 : row.unit == "Hz" ? LV2_UNITS__hz
                                                    : "";
        if (want.empty()) {
            EXPECT_EQ(units, nullptr);
        } else {
            // Asserted, not expected, since the first node of the list is read next.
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
    // A comparison of pointers, which works because the suite below is instantiated with these
    // same constants.
    const std::uint32_t channels = uri == mono ? 1 : 2;
    // Not a multiple of any block: the last one is short.
    const Channels input = test_signal(channels, 9001, rate);
    std::vector<float> meters_lv2, meters_direct;
    const Channels got = render_lv2(uri, settings, input, rate, block, in_place, &meters_lv2);
    const Channels want = render_direct(settings, input, rate, block, &meters_direct);
    expect_identical(got, want);
    // Exact too, both in the number of blocks and in each value: a block of 4096 gives three
    // readings for 9001 frames.
    EXPECT_EQ(meters_lv2, meters_direct);
    // Two meters stuck at zero would pass the comparison above, so the follower must also be seen
    // to move.
    EXPECT_GT(*std::max_element(meters_lv2.begin(), meters_lv2.end()), 0.1f);
}

// googletest wants unique names made of letters, digits and underscores, so the rate is printed as
// an integer, without a decimal point. A typical name is "mono_44100Hz_64_in_place".
std::string render_case_name(const ::testing::TestParamInfo<RenderCase>& info) {
    const auto& [uri, rate, block, in_place] = info.param;
    return std::string(uri == mono ? "mono_" : "stereo_") + std::to_string(static_cast<int>(rate)) +
           "Hz_" + std::to_string(block) + (in_place ? "_in_place" : "_separate");
}

// Two variants, three rates, four block sizes and both buffer layouts make 48 cases, from one
// frame per run to 4096.
INSTANTIATE_TEST_SUITE_P(RatesAndBlocks, Renders,
                         ::testing::Combine(::testing::Values(mono, stereo),
                                            ::testing::Values(44100.0, 48000.0, 96000.0),
                                            ::testing::Values(std::size_t{1}, std::size_t{64},
                                                              std::size_t{512}, std::size_t{4096}),
                                            ::testing::Bool()),
                         render_case_name);

// One run far longer than any block a host announces, or than the adapter hands on at once.
TEST_F(LilvFixture, OneHugeBlockRendersAsTheEffectDoes) {
    // The block is as long as the signal, so the plug-in gets all 100003 frames in a single run.
    const Channels input = test_signal(2, 100003, 48000.0);
    expect_identical(render_lv2(stereo, settings, input, 48000.0, 100003, false),
                     render_direct(settings, input, 48000.0, 100003));
}

// A control port holding what no parameter may hold renders as the core's sanitised value.
TEST_F(LilvFixture, ControlPortsAreSanitisedAsTheCoreDoes) {
    const float inf = std::numeric_limits<float>::infinity();
    // What is written to the port, and the value the directly run effect is given to render the
    // same audio.
    struct Case {
        Control sent;
        Control stored;
    };
    // Out-of-range numbers and infinities end at a finite value, such as 2000 for a release of
    // 5000. NaN, which has no nearest bound, ends at 1 for the mix. The direction goes to the
    // nearer whole number: 0.6 to 1, 0.49 to 0.
    const Case cases[] = {
        {{"mix", std::numeric_limits<float>::quiet_NaN()}, {"mix", 1.0f}},
        {{"release", 5000.0f}, {"release", 2000.0f}},
        {{"sensitivity", -inf}, {"sensitivity", 0.0f}},
        {{"max_freq", inf}, {"max_freq", 8000.0f}},
        {{"direction", 0.6f}, {"direction", 1.0f}},
        {{"direction", 0.49f}, {"direction", 0.0f}},
        {{"attack", 0.0f}, {"attack", 0.1f}},
    };
    // 4000 frames at 48000 Hz hold a whole burst of 3200 and the first 800 quiet frames, so attack
    // and release both act on the audio.
    const Channels input = test_signal(1, 4000, 48000.0);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.sent.id) + " = " + std::to_string(c.sent.value));
        // Arrays of one, since the helpers take spans. The other parameters stay at their defaults
        // on both sides.
        const Control sent[] = {c.sent};
        const Control stored[] = {c.stored};
        expect_identical(render_lv2(mono, sent, input, 48000.0, 256, false),
                         render_direct(stored, input, 48000.0, 256));
    }
}

// Host buffers shared across channels: the right input is the left output's buffer.
TEST_F(LilvFixture, SharedBuffersAcrossChannelsRenderCorrectly) {
    const Channels input = test_signal(2, 1000, 48000.0);
    // Rendered from the untouched input, with the same block length as the single run below.
    const Channels want = render_direct(settings, input, 48000.0, 1000);
    lilv_host::Instance instance(world, plugin(stereo), 48000.0, urids);
    for (const Control& control : settings)
        instance.control(control.id) = control.value;
    // shared starts as the right input and ends as the left output. A plug-in that wrote the left
    // output before it had read the right input would process its own output on the right, and the
    // comparison would fail.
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
    // Copied out, because the port itself is overwritten below.
    const float level = instance.control("env");
    EXPECT_GT(level, 0.0f);
    // Both markers are values the plug-in would not leave by itself: 7 lies far above the signal's
    // level, and -1 differs from the level just asserted to be positive. An untouched 7 shows that
    // no audio was written, and the level's return shows that the meter was.
    std::fill(out.begin(), out.end(), 7.0f);
    instance.control("env") = -1.0f;
    instance.run(0);
    EXPECT_EQ(instance.control("env"), level);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float x) { return x == 7.0f; }));
}

// Renders through an instance that is set up already, in place, in blocks.
Channels run_through(lilv_host::Instance& instance, Channels audio, std::size_t block) {
    const auto channels = static_cast<std::uint32_t>(audio.size());
    instance.activate();
    for (std::size_t start = 0; start < audio[0].size(); start += block) {
        const auto n = static_cast<std::uint32_t>(std::min(block, audio[0].size() - start));
        for (std::uint32_t c = 0; c < channels; ++c) {
            // Input and output get the same address, which makes the run in place.
            instance.connect(port_symbol("in", c, channels).c_str(), audio[c].data() + start);
            instance.connect(port_symbol("out", c, channels).c_str(), audio[c].data() + start);
        }
        instance.run(n);
    }
    return audio;
}

// How many properties the plug-in stores through its state interface.
int stored_properties(lilv_host::Instance& instance) {
    int count = 0;
    // Captures nothing, so that it converts to the plain C function pointer LV2 wants; the counter
    // travels through the handle instead.
    const auto store = [](LV2_State_Handle handle, std::uint32_t, const void*, std::size_t,
                          std::uint32_t, std::uint32_t) -> LV2_State_Status {
        ++*static_cast<int*>(handle);
        return LV2_STATE_SUCCESS;
    };
    const LV2_State_Interface* state = instance.state_interface();
    if (state == nullptr) {
        ADD_FAILURE() << "no state interface";
        // A count that cannot occur, so a missing interface is not mistaken for a plug-in that
        // stores nothing.
        return -1;
    }
    EXPECT_EQ(state->save(lilv_instance_get_handle(instance.get()), store, &count,
                          LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, instance.urids().features()),
              LV2_STATE_SUCCESS);
    return count;
}

// Hands the plug-in one property under the state key, or none: the blob that sessions and
// presets saved before the ports carried the settings hold.
LV2_State_Status restore_blob(lilv_host::Instance& instance, const std::vector<std::uint8_t>* blob,
                              const char* type = LV2_ATOM__Chunk) {
    // What the callback needs, passed through the handle. Both names are mapped with the
    // instance's own URID map, so the numbers agree with those the plug-in compares against. The
    // type is a parameter so that a test can offer the right bytes under the wrong type.
    struct Source {
        LV2_URID key, type;
        const std::vector<std::uint8_t>* blob;
    } source{instance.urids().map(state_key), instance.urids().map(type), blob};
    const auto retrieve = [](LV2_State_Handle handle, std::uint32_t key, std::size_t* size,
                             std::uint32_t* type_out, std::uint32_t* flags) -> const void* {
        auto& s = *static_cast<Source*>(handle);
        // Null is how a host says that it has no such property, both for a key other than ours and
        // for the case without a blob.
        if (key != s.key || s.blob == nullptr) return nullptr;
        *size = s.blob->size();
        *type_out = s.type;
        *flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
        // Points into the caller's vector without a copy, so the vector has to outlive the restore
        // call.
        return s.blob->data();
    };
    const LV2_State_Interface* state = instance.state_interface();
    // No case expects this status, so a missing interface fails the caller's check.
    if (state == nullptr) return LV2_STATE_ERR_NO_FEATURE;
    return state->restore(lilv_instance_get_handle(instance.get()), retrieve, &source, 0,
                          instance.urids().features());
}

// The effect is never prepared, since only its parameters are saved. The bytes come from the
// core's present save function, so these tests follow the format it writes today.
std::vector<std::uint8_t> blob_of(std::span<const Control> controls) {
    Gloamer configured;
    apply(configured, controls);
    return qelt_core::save(configured.params());
}

// An old session: its blob sets every parameter while the ports stay at their defaults, and a
// port moved afterwards still counts.
TEST_F(LilvFixture, AnOldSessionsBlobRestoresAsAWhole) {
    const Channels input = test_signal(2, 3000, 48000.0);
    const std::vector<std::uint8_t> blob = blob_of(settings);
    {
        lilv_host::Instance instance(world, plugin(stereo), 48000.0, urids);
        // Restored before activation and with no port touched, so any setting away from its
        // default can only have come from the blob.
        ASSERT_EQ(restore_blob(instance, &blob), LV2_STATE_SUCCESS);
        expect_identical(run_through(instance, input, 256),
                         render_direct(settings, input, 48000.0, 256));
    }
    {
        // A second instance, because the first one has already processed audio and its history
        // would change the result.
        lilv_host::Instance instance(world, plugin(stereo), 48000.0, urids);
        ASSERT_EQ(restore_blob(instance, &blob), LV2_STATE_SUCCESS);
        // Differs from the blob's 0.75. Only the mix may follow its port; the other seven settings
        // must still be the blob's.
        instance.control("mix") = 0.25f;
        std::vector<Control> moved(std::begin(settings), std::end(settings));
        // Comes after the 0.75 already in the list, and apply lets the later entry win.
        moved.push_back({"mix", 0.25f});
        expect_identical(run_through(instance, input, 256),
                         render_direct(moved, input, 48000.0, 256));
    }
}

TEST_F(LilvFixture, DamagedOrForeignStateChangesNothing) {
    const std::vector<std::uint8_t> good = blob_of(settings);
    // Each variant damages one thing in an otherwise good blob, so a refusal can be traced to its
    // cause. Here only the last byte is missing.
    std::vector<std::uint8_t> truncated(good.begin(), good.end() - 1);
    std::vector<std::uint8_t> foreign = good;
    // The first four bytes are the magic; the rest stays valid.
    std::memcpy(foreign.data(), "JUCE", 4);
    std::vector<std::uint8_t> version_two = good;
    // The byte right after the magic holds the version.
    version_two[4] = 2;
    // Shorter than the magic itself, so the length has to be checked before the magic is compared.
    std::vector<std::uint8_t> short_magic(good.begin(), good.begin() + 3);
    const struct {
        const char* name;
        const std::vector<std::uint8_t>* blob;
        const char* type;
        LV2_State_Status status;
    } cases[] = {
        {"truncated", &truncated, LV2_ATOM__Chunk, LV2_STATE_ERR_UNKNOWN},
        {"another magic", &foreign, LV2_ATOM__Chunk, LV2_STATE_ERR_UNKNOWN},
        {"version 2", &version_two, LV2_ATOM__Chunk, LV2_STATE_ERR_UNKNOWN},
        {"three bytes", &short_magic, LV2_ATOM__Chunk, LV2_STATE_ERR_UNKNOWN},
        {"the right bytes as another type", &good, LV2_ATOM__String, LV2_STATE_ERR_BAD_TYPE},
        // The ports carry the settings: no blob is nothing to restore.
        {"no blob", nullptr, LV2_ATOM__Chunk, LV2_STATE_SUCCESS},
    };
    const Channels input = test_signal(2, 2000, 48000.0);
    const Channels want = render_direct(settings, input, 48000.0, 256);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        lilv_host::Instance instance(world, plugin(stereo), 48000.0, urids);
        // A good blob goes in first, so that "changes nothing" can be heard: a refused blob that
        // had reset the parameters, or applied some of them, would render differently from the
        // settings.
        ASSERT_EQ(restore_blob(instance, &good), LV2_STATE_SUCCESS);
        // Expected, not asserted, so the audio is still compared when the status is wrong.
        EXPECT_EQ(restore_blob(instance, c.blob, c.type), c.status);
        expect_identical(run_through(instance, input, 256), want);
    }
}

// Saved through lilv's state API from one instance, restored into another: the ports carry
// everything, the plug-in stores nothing, and the second renders as one set up by hand.
TEST_F(LilvFixture, StateSavedAndRestoredRendersIdentically) {
    const Channels input = test_signal(2, 6000, 48000.0);
    // Declared outside the block because the state outlives the instance it was saved from, which
    // is destroyed at the closing brace.
    LilvState* state = nullptr;
    {
        lilv_host::Instance first(world, plugin(stereo), 48000.0, urids);
        for (const Control& control : settings)
            first.control(control.id) = control.value;
        (void)run_through(first, input, 6000);
        // Counted after a run with every setting moved, so there was something to store if the
        // plug-in meant to.
        EXPECT_EQ(stored_properties(first), 0);
        state = first.save_state();
    }
    ASSERT_NE(state, nullptr);
    // Through text, as a host's session file carries it.
    char* text = lilv_state_to_string(world.get(), urids.map_data(), urids.unmap_data(), state,
                                      "urn:test:session", nullptr);
    // From here on the text is all that is left of the first instance.
    lilv_state_free(state);
    ASSERT_NE(text, nullptr);
    // The old key must not appear: a blob in a new session would be a second copy of what the
    // ports already carry.
    EXPECT_EQ(std::string(text).find(state_key), std::string::npos);
    state = lilv_state_new_from_string(world.get(), urids.map_data(), text);
    // The string was allocated by lilv and goes back through its own free function.
    lilv_free(text);
    ASSERT_NE(state, nullptr);

    lilv_host::Instance second(world, plugin(stereo), 48000.0, urids);
    second.restore_state(state);
    lilv_state_free(state);
    // The ports are checked before the audio, so that a failure names the setting that was lost.
    for (const Control& control : settings)
        EXPECT_EQ(second.control(control.id), control.value) << control.id;
    // The block size differs from the 6000 of the first instance; only the reference has to use
    // the same 512.
    expect_identical(run_through(second, input, 512), render_direct(settings, input, 48000.0, 512));
}

// Hosts that connect by symbol (and sessions that store ports by symbol) see these; the audio
// ports sit in the main groups, left and right designated in stereo.
TEST_F(LilvFixture, AudioPortsBySymbolInTheirGroups) {
    auto group = world.uri(LV2_PORT_GROUPS__group);
    auto designation = world.uri(LV2_CORE__designation);
    auto main_input = world.uri(LV2_PORT_GROUPS__mainInput);
    auto main_output = world.uri(LV2_PORT_GROUPS__mainOutput);
    auto rdf_type = world.uri("http://www.w3.org/1999/02/22-rdf-syntax-ns#type");
    auto audio = world.uri(LV2_CORE__AudioPort);
    auto input = world.uri(LV2_CORE__InputPort);
    auto output = world.uri(LV2_CORE__OutputPort);
    const struct {
        const char* uri;
        const char* group_type;
        // A null symbol ends the list, so mono has one entry per direction and stereo two. The
        // designations use the same channel index.
        const char* symbols[2][2]; // inputs, outputs
        const char* designations[2];
    } variants[] = {
        {mono,
         LV2_PORT_GROUPS__MonoGroup,
         {{"in", nullptr}, {"out", nullptr}},
         {LV2_PORT_GROUPS__center, nullptr}},
        {stereo,
         LV2_PORT_GROUPS__StereoGroup,
         {{"in_l", "in_r"}, {"out_l", "out_r"}},
         {LV2_PORT_GROUPS__left, LV2_PORT_GROUPS__right}},
    };
    for (const auto& v : variants) {
        SCOPED_TRACE(v.uri);
        const LilvPlugin* p = plugin(v.uri);
        ASSERT_NE(p, nullptr);
        for (const bool is_input : {true, false}) {
            LilvNodes* mains =
                lilv_plugin_get_value(p, is_input ? main_input.get() : main_output.get());
            // Exactly one main group per direction, since only the first node is looked at.
            ASSERT_EQ(lilv_nodes_size(mains), 1u);
            const LilvNode* main = lilv_nodes_get_first(mains);
            auto type = world.uri(v.group_type);
            // Asks the world whether the group is declared with this type; the port's own
            // description does not say so.
            EXPECT_TRUE(lilv_world_ask(world.get(), main, rdf_type.get(), type.get()));
            for (std::size_t c = 0; c < 2 && v.symbols[is_input ? 0 : 1][c] != nullptr; ++c) {
                const char* symbol = v.symbols[is_input ? 0 : 1][c];
                SCOPED_TRACE(symbol);
                LilvNode* name = lilv_new_string(world.get(), symbol);
                const LilvPort* port = lilv_plugin_get_port_by_symbol(p, name);
                lilv_node_free(name);
                ASSERT_NE(port, nullptr);
                EXPECT_TRUE(lilv_port_is_a(p, port, audio.get()));
                EXPECT_TRUE(lilv_port_is_a(p, port, is_input ? input.get() : output.get()));
                // A new node that belongs to the caller, unlike the port it was asked about.
                LilvNode* in_group = lilv_port_get(p, port, group.get());
                ASSERT_NE(in_group, nullptr);
                // The port must point at the very group that the plug-in names as its main one,
                // not just at some group of the right type.
                EXPECT_TRUE(lilv_node_equals(in_group, main));
                lilv_node_free(in_group);
                LilvNode* designated = lilv_port_get(p, port, designation.get());
                ASSERT_NE(designated, nullptr);
                EXPECT_STREQ(lilv_node_as_uri(designated), v.designations[c]);
                lilv_node_free(designated);
            }
            // Freed only after the loop over the ports, because main points into this list.
            lilv_nodes_free(mains);
        }
    }
}

// Each plug-in's bypass is a toggled input designated lv2:enabled, on by default, after every
// port a plug-in had before it (hosts that store controls by index find them where they were).
TEST_F(LilvFixture, TheBypassIsTheHostsEnabledPort) {
    auto input = world.uri(LV2_CORE__InputPort);
    auto enabled = world.uri(LV2_CORE__enabled);
    auto toggled = world.uri(LV2_CORE__toggled);
    for (const auto& variant : Gloamer::identity.lv2_variants) {
        SCOPED_TRACE(variant.uri);
        const LilvPlugin* p = plugin(variant.uri.data());
        ASSERT_NE(p, nullptr);
        // Looked up as a host would, by designation among the input ports; the symbol is checked
        // separately.
        const LilvPort* port = lilv_plugin_get_port_by_designation(p, input.get(), enabled.get());
        ASSERT_NE(port, nullptr);
        EXPECT_STREQ(lilv_node_as_string(lilv_port_get_symbol(p, port)), "enabled");
        // The last index of all: the parameters and audio ports fill those before it. In stereo
        // that is the table's size plus 4.
        EXPECT_EQ(lilv_port_get_index(p, port), Gloamer::table.size() + 2 * variant.channels);
        EXPECT_TRUE(lilv_port_has_property(p, port, toggled.get()));
        LilvNode *def = nullptr, *min = nullptr, *max = nullptr;
        lilv_port_get_range(p, port, &def, &min, &max);
        EXPECT_EQ(lilv_node_as_float(def), 1.0f);
        EXPECT_EQ(lilv_node_as_float(min), 0.0f);
        EXPECT_EQ(lilv_node_as_float(max), 1.0f);
        lilv_node_free(def);
        lilv_node_free(min);
        lilv_node_free(max);
    }
}

// Switching the bypass through the host's port crossfades: no step larger than the signals'
// own, then the input exactly.
TEST_F(LilvFixture, SwitchingTheBypassIsClickFree) {
    // The switch falls at frame 4096, which is 16 blocks of 256. It has to be a multiple of the
    // block, or the comparison with start in the loop would never be true and the bypass would
    // stay on its default.
    const std::size_t frames = 24000, off = 4096;
    Channels input(2, std::vector<float>(frames));
    // A smooth 100 Hz sine at half scale moves by at most about 0.0065 per frame, so a click
    // stands out clearly. The right channel is the left one inverted, which tells the two apart.
    for (std::size_t n = 0; n < frames; ++n) {
        input[0][n] =
            static_cast<float>(0.5 * std::sin(2.0 * 3.141592653589793 * 100.0 * n / 48000.0));
        input[1][n] = -input[0][n];
    }
    // The effect as it would sound without any switch: the reference up to the switch, and a
    // measure of the wet signal's own steps after it.
    const Channels wet = render_direct(settings, input, 48000.0, 256);
    lilv_host::Instance instance(world, plugin(stereo), 48000.0, urids);
    for (const Control& control : settings)
        instance.control(control.id) = control.value;
    Channels out = input;
    instance.activate();
    for (std::size_t start = 0; start < frames; start += 256) {
        if (start == off) instance.control("enabled") = 0.0f;
        for (std::uint32_t c = 0; c < 2; ++c) {
            instance.connect(c == 0 ? "in_l" : "in_r", out[c].data() + start);
            instance.connect(c == 0 ? "out_l" : "out_r", out[c].data() + start);
        }
        instance.run(256);
    }
    // The largest change between neighbouring samples within [from, to), or 0 when there are fewer
    // than two.
    const auto largest_step = [](const std::vector<float>& v, std::size_t from, std::size_t to) {
        float step = 0.0f;
        for (std::size_t n = from + 1; n < to; ++n)
            step = std::max(step, std::fabs(v[n] - v[n - 1]));
        return step;
    };
    const std::size_t ramp = 480; // 10 ms
    for (std::uint32_t c = 0; c < 2; ++c) {
        SCOPED_TRACE(c);
        for (std::size_t n = 0; n < off; ++n)
            ASSERT_EQ(out[c][n], wet[c][n]) << n;
        // Starting at off - 1 takes in the step from frame 4095 to 4096, where an abrupt switch
        // would click. The larger of the dry and the wet signal's steps over the same frames is
        // the yardstick.
        const float own = std::max(largest_step(input[c], off - 1, off + ramp),
                                   largest_step(wet[c], off - 1, off + ramp));
        // The 5 % leaves room for the fade itself, which adds a small part of the difference
        // between wet and dry to every step.
        EXPECT_LE(largest_step(out[c], off - 1, off + ramp), own * 1.05f);
        // Exact equality, so the fade has to arrive at the input completely within the ramp, not
        // just come close to it.
        for (std::size_t n = off + ramp; n < frames; ++n)
            ASSERT_EQ(out[c][n], input[c][n]) << n;
    }
}

// A preset sets inputs only: never a meter, never the bypass.
TEST_F(LilvFixture, PresetsCarryNoValueForAnOutputPortNorTheBypass) {
    const LilvPlugin* p = plugin(stereo);
    ASSERT_NE(p, nullptr);
    auto input = world.uri(LV2_CORE__InputPort);
    auto control = world.uri(LV2_CORE__ControlPort);
    for (const qelt_core::Preset& preset : Gloamer::presets) {
        SCOPED_TRACE(std::string(preset.name));
        auto node = world.uri(qelt_lv2::preset_uri(Gloamer::identity, preset).c_str());
        // Loads the preset's own data into the world; the state below is built from what the world
        // holds.
        lilv_world_load_resource(world.get(), node.get());
        LilvState* state = lilv_state_new_from_world(world.get(), urids.map_data(), node.get());
        ASSERT_NE(state, nullptr);
        struct Seen {
            lilv_host::World& world;
            const LilvPlugin* plugin;
            std::vector<std::string> symbols;
        } seen{world, p, {}};
        // The callback captures nothing, so that it can pass as a C function pointer, and collects
        // through the user pointer. The symbols are copied into strings because the state is freed
        // before they are examined.
        lilv_state_emit_port_values(
            state,
            [](const char* symbol, void* user, const void*, std::uint32_t, std::uint32_t) {
                static_cast<Seen*>(user)->symbols.emplace_back(symbol);
            },
            &seen);
        lilv_state_free(state);
        // Counts the rows that are not meters. The bypass has no row in the table, so a preset
        // that carried it on top of the parameters would exceed this number.
        std::size_t inputs = 0;
        for (const qelt_core::ParamInfo& row : Gloamer::table)
            inputs += row.kind == qelt_core::ParamKind::Meter ? 0 : 1;
        EXPECT_EQ(seen.symbols.size(), inputs);
        for (const std::string& symbol : seen.symbols) {
            SCOPED_TRACE(symbol);
            LilvNode* name = lilv_new_string(world.get(), symbol.c_str());
            const LilvPort* port = lilv_plugin_get_port_by_symbol(p, name);
            lilv_node_free(name);
            ASSERT_NE(port, nullptr);
            EXPECT_TRUE(lilv_port_is_a(p, port, input.get()));
            EXPECT_TRUE(lilv_port_is_a(p, port, control.get()));
            // Checked by name because the bypass is itself an input control port and would pass
            // both checks above.
            EXPECT_NE(symbol, "enabled");
        }
    }
}

TEST_F(LilvFixture, RefusesASampleRateNoFloatHolds) {
    // Zero, a negative rate and NaN are no sample rates, and 1e300 is a finite double far beyond
    // the largest float, about 3.4e38, while the effect takes its rate as a float. lilv is called
    // directly here because a null instance is the expected result.
    for (const double rate : {0.0, -48000.0, std::numeric_limits<double>::quiet_NaN(), 1e300})
        EXPECT_EQ(lilv_plugin_instantiate(plugin(mono), rate, urids.features()), nullptr) << rate;
}

} // namespace
