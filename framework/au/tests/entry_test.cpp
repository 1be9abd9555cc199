// Component entry: the factory, the fresh instance, channel bounds, the selector table, close.
#include "hosted.hpp"
#include "qelt_testing/test_plugins.hpp"

#include "wrapper/wrapper.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>

namespace {

using namespace qelt_test;
using qelt_core::Bus;
using qelt_core::Fixed;
using qelt_core::Layout;
using qelt_core::MatchInput;
using qelt_core::Range;

// The counter is a running total, so the test compares it with its own starting value. A probe
// built and then thrown away inside the factory would raise it.
TEST(Factory, NullDescriptionBuildsNothing) {
    const int destroyed = probes_destroyed.load();
    EXPECT_EQ(qelt_au::factory<Probe>(nullptr), nullptr);
    EXPECT_EQ(probes_destroyed.load(), destroyed); // no effect was even constructed
}

TEST(Factory, FreshInstance) {
    Hosted<Probe> host;
    const qelt_au::Instance& self = host.instance();

    // The entry points receive the interface's address as a plain `void*`, so the interface has to
    // sit at offset zero for that address to be the instance's as well.
    EXPECT_EQ(reinterpret_cast<const void*>(&self), reinterpret_cast<const void*>(&self.interface));
    EXPECT_EQ(self.interface.Open, &qelt_au::au_open);
    EXPECT_EQ(self.interface.Close, &qelt_au::au_close);
    EXPECT_EQ(self.interface.Lookup, &qelt_au::au_lookup);
    EXPECT_EQ(self.interface.reserved, nullptr);
    EXPECT_EQ(self.component, host.unit());
    EXPECT_EQ(self.desc.componentType, kAudioUnitType_Effect);
    EXPECT_EQ(self.desc.componentManufacturer, 0x51746573u);

    EXPECT_EQ(self.sample_rate, 44100.0);
    EXPECT_EQ(self.max_frames, 1156u);
    // The bounds 1 to 64 checked below include stereo, so both sides start with 2 channels.
    EXPECT_EQ(self.input_channels, 2u);
    EXPECT_EQ(self.output_channels, 2u);
    EXPECT_EQ(self.params.channels(), 2u);
    EXPECT_EQ(self.min_channels, 1u);
    EXPECT_EQ(self.max_channels, 64u);
    EXPECT_FALSE(self.initialized.load());
    EXPECT_FALSE(self.bypass.load());
    EXPECT_FALSE(self.is_instrument);
    EXPECT_EQ(self.last_render_error.load(), 0);
    EXPECT_EQ(self.preset_number.load(), -1);
    EXPECT_EQ(*host.instance().preset_name.lock(), "Untitled");
    EXPECT_EQ(self.shell.latency(), 0u);
    EXPECT_EQ(self.shell.tail(), 12000u); // asked at creation, before any prepare
    EXPECT_TRUE(self.buffers.empty());
    EXPECT_TRUE(self.slices.empty());
    // The render call assigns one slice per channel and must not allocate, so the room is reserved
    // at creation even though the list is still empty.
    EXPECT_GE(self.slices.capacity(), 64u);
    EXPECT_GE(host.instance().midi_queue.lock()->capacity(), 1024u);
    // The instance's handle and the effect's share one block.
    EXPECT_EQ(&self.params.shared(), &host.plugin().params().shared());
}

// The answer is kept in the instance, where the render call reads it to choose between clearing
// the buffers and pulling input, and to decide whether to deliver MIDI.
TEST(Factory, InstrumentIsAskedOnce) {
    Hosted<Instrument> host;
    EXPECT_TRUE(host.instance().is_instrument);
    EXPECT_EQ(host.instance().min_channels, 1u);
    EXPECT_EQ(host.instance().max_channels, 8u);
}

struct BoundsCase {
    const char* what;
    Layout layout;
    std::uint32_t min, max;
};

// Both bounds are held within 1 to 64, so 3..200 becomes 3..64 and a fixed 0 becomes 1..1. A
// maximum below the minimum is raised to it: 4..2 gives 4..4. A bus that matches its input leaves
// the whole span open.
TEST(Bounds, FromTheFirstBusOfTheInputElseOutput) {
    const BoundsCase cases[] = {
        {"no buses", {}, 1, 64},
        {"fixed 0", {{{"in", Fixed{0}}}, {}}, 1, 1},
        {"fixed 100", {{{"in", Fixed{100}}}, {}}, 64, 64},
        {"range 0..0", {{{"in", Range{0, 0}}}, {}}, 1, 1},
        {"range 4..2", {{{"in", Range{4, 2}}}, {}}, 4, 4},
        {"range 3..200", {{{"in", Range{3, 200}}}, {}}, 3, 64},
        {"range 0..100", {{{"in", Range{0, 100}}}, {}}, 1, 64},
        {"input match", {{{"in", MatchInput{}}}, {}}, 1, 64},
        {"output only", {{}, {{"out", MatchInput{}}}}, 1, 64},
        {"output fixed", {{}, {{"out", Fixed{6}}}}, 6, 6},
        {"later buses ignored", {{{"a", Fixed{2}}, {"b", Fixed{8}}}, {{"o", Fixed{5}}}}, 2, 2},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(qelt_au::bounds(c.layout), std::make_pair(c.min, c.max)) << c.what;
    }
}

// Each row is minimum, maximum and expected count. With 3..64 stereo lies below the minimum, so 3
// is chosen; with 1..1 it lies above the maximum, so 1 is.
TEST(Bounds, InitialChannelCount) {
    const std::uint32_t cases[][3] = {{1, 64, 2}, {2, 2, 2}, {1, 2, 2}, {1, 1, 1}, {3, 64, 3}};
    for (const auto& c : cases) {
        EXPECT_EQ(qelt_au::initial_channels(c[0], c[1]), c[2]) << c[0] << ".." << c[1];
    }
}

TEST(Lookup, ServesExactlyTheTable) {
    const std::set<int> table{1, 2, 3, 4, 5, 6, 7, 9, 10, 11, 14, 15, 16, 17, 18, 0x0101, 0x0102};
    Hosted<Probe> host;
    // Every SInt16: a negative selector whose low bits name a table entry (0xFF01) is no entry.
    for (int selector = INT16_MIN; selector <= INT16_MAX; ++selector) {
        // The loop counts in an int because an SInt16 can never exceed INT16_MAX, so the condition
        // would never turn false. As an SInt16, 0xFF01 is -255.
        const auto s = static_cast<SInt16>(selector);
        EXPECT_EQ(qelt_au::au_lookup(s) != nullptr, table.count(selector) == 1) << selector;
        // The same question asked through the system's call, which has to agree with the direct
        // lookup.
        EXPECT_EQ(AudioComponentInstanceCanDo(host.unit(), s) != 0, table.count(selector) == 1)
            << selector;
    }
}

// C callbacks cannot capture, so the counts are globals. Close expects exactly 0 and nothing
// resets them, so another test that triggers these callbacks would upset it.
int notify_calls = 0;
OSStatus count_notify(void*, AudioUnitRenderActionFlags*, const AudioTimeStamp*, UInt32, UInt32,
                      AudioBufferList*) {
    ++notify_calls;
    return noErr;
}
int listener_calls = 0;
void count_listener(void*, AudioUnit, AudioUnitPropertyID, AudioUnitScope, AudioUnitElement) {
    ++listener_calls;
}

TEST(Close, DestroysTheEffectAndCallsNobody) {
    Hosted<Probe> host;
    ASSERT_EQ(AudioUnitAddRenderNotify(host.unit(), &count_notify, nullptr), noErr);
    host.instance().listeners.lock()->push_back({&count_listener, nullptr, 21});
    const int destroyed = probes_destroyed.load();
    // Disposed explicitly so the checks can follow while `host` is still in scope; they read only
    // globals, since the effect is gone by then.
    host.dispose();
    EXPECT_EQ(probes_destroyed.load(), destroyed + 1);
    EXPECT_EQ(notify_calls, 0);
    EXPECT_EQ(listener_calls, 0);
}

} // namespace
