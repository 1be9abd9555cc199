// Edges of the Audio Unit adapter the other tests leave open: every bit of a MIDI status byte.
#include "hosted.hpp"
#include "qelt_testing/test_plugins.hpp"

#include <gtest/gtest.h>

namespace {

using namespace qelt_test;

TEST(AuEdges, EveryBitOfAStatusByteReachesTheInstrument) {
    Hosted<Instrument> host;
    Input input;
    attach_directly(input, host.instance());
    ASSERT_EQ(AudioUnitInitialize(host.unit()), noErr);
    Buffers buffers{2, 64};
    for (const UInt32 status : {0x91u, 0x8Fu, 0xB1u, 0xE3u}) {
        SCOPED_TRACE(status);
        host.plugin().record.midi_count = 0;
        ASSERT_EQ(MusicDeviceMIDIEvent(host.unit(), status, 61, 101, 0), noErr);
        ASSERT_EQ(render(host.unit(), buffers, 64), noErr);
        ASSERT_EQ(host.plugin().record.midi_count, 1u);
        EXPECT_EQ(UInt32{host.plugin().record.midi[0].status}, status);
        EXPECT_EQ(host.plugin().record.midi[0].data1, 61);
        EXPECT_EQ(host.plugin().record.midi[0].data2, 101);
    }
}

} // namespace
