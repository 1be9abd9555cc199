// Stream formats and channel capabilities through the published calls, on the test plug-ins:
// per-channel ids following the output channels, element counts, and the channel
// configurations for the layouts plug-ins declare.
#include "hosted.hpp"
#include "qelt_testing/test_plugins.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <vector>

namespace {

using namespace qelt_testing;

// Index 2 of the per-channel plug-in has one id per output channel.
TEST(StreamFormat, TheParameterListFollowsTheOutputChannelCount) {
    // With no format set yet, the unit already lists two ids for index 2. An id is the table index
    // times 128 plus the channel, so index 2 starts at 256 and two output channels give 256 and
    // 257.
    Unit unit(qelt_test::component_of<qelt_test::PerChannel>());
    EXPECT_EQ(get_list<AudioUnitParameterID>(unit, kAudioUnitProperty_ParameterList),
              (std::vector<AudioUnitParameterID>{0, 128, 256, 257}));
    Recorder recorder;
    // Listening starts after the first read, so the recorder holds just what the format changes
    // below cause.
    recorder.listen(unit, kAudioUnitProperty_ParameterList);
    ASSERT_EQ(set(unit, kAudioUnitProperty_StreamFormat, Out, 0, float_format(4, 44100.0)), noErr);
    EXPECT_EQ(get_list<AudioUnitParameterID>(unit, kAudioUnitProperty_ParameterList),
              (std::vector<AudioUnitParameterID>{0, 128, 256, 257, 258, 259}));
    ASSERT_EQ(set(unit, kAudioUnitProperty_StreamFormat, Out, 0, float_format(1, 44100.0)), noErr);
    EXPECT_EQ(get_list<AudioUnitParameterID>(unit, kAudioUnitProperty_ParameterList),
              (std::vector<AudioUnitParameterID>{0, 128, 256}));
    // Id 257 was valid while the output had two or four channels. With one channel left it must be
    // refused as well as missing from the list.
    EXPECT_EQ(
        AudioUnitGetPropertyInfo(unit, kAudioUnitProperty_ParameterInfo, G, 257, nullptr, nullptr),
        kAudioUnitErr_InvalidParameter);
    // An input change leaves the list alone.
    ASSERT_EQ(set(unit, kAudioUnitProperty_StreamFormat, In, 0, float_format(8, 44100.0)), noErr);
    // Exactly two notices, for the output going from 2 to 4 channels and then from 4 to 1. A third
    // would mean that the input change to 8 channels was announced too.
    EXPECT_EQ(recorder.heard, (std::vector<Heard>{{unit, kAudioUnitProperty_ParameterList, G, 0},
                                                  {unit, kAudioUnitProperty_ParameterList, G, 0}}));
}

// ---- Element counts and channel configurations -----------------------------------------------

TEST(ElementCount, AnInstrumentHasNoInputElement) {
    Unit instrument(qelt_test::component_of<qelt_test::Instrument>());
    for (const AudioUnitScope scope : {G, In, Out}) {
        SCOPED_TRACE(scope);
        EXPECT_EQ(get<UInt32>(instrument, kAudioUnitProperty_ElementCount, scope).value,
                  scope == In ? 0u : 1u);
    }
}

// A plug-in whose input and output both accept Lo to Hi channels; with Instrument set it declares
// no input at all. It processes nothing, since the tests here read only what the unit derives from
// layout().
template <std::uint32_t Lo, std::uint32_t Hi, bool Instrument>
class Bounded {
public:
    static constexpr std::array<qelt_core::ParamInfo, 1> kTable{{{.id = "gain", .name = "Gain"}}};
    Bounded() : params_(qelt_core::ParamSet::with_channels(kTable, 64)) {}
    static qelt_core::Layout layout() {
        qelt_core::Layout layout;
        if (!Instrument) layout.inputs.push_back({"In", qelt_core::Range{Lo, Hi}});
        layout.outputs.push_back({"Out", qelt_core::Range{Lo, Hi}});
        return layout;
    }
    // The copy is another handle to the same shared block, so the caller sees the live values of
    // this plug-in.
    qelt_core::ParamSet params() const { return params_; }
    bool is_instrument() const { return Instrument; }
    void prepare(const qelt_core::Config&) {}
    void process(qelt_core::Slices, const qelt_core::Transport&) {}

private:
    qelt_core::ParamSet params_;
};

using Infos = std::vector<std::pair<int, int>>;

// Makes a fresh unit for P and returns its pairs in the order reported, so the comparisons below
// check order and duplicates as well as content.
template <class P>
Infos channel_infos() {
    Unit unit(qelt_test::component_of<P>());
    Infos infos;
    for (const AUChannelInfo& info :
         get_list<AUChannelInfo>(unit, kAudioUnitProperty_SupportedNumChannels))
        infos.emplace_back(info.inChannels, info.outChannels);
    return infos;
}

// The expected list with one pair per channel count, both ends included: ladder(3, 5) is {3,3},
// {4,4}, {5,5}, and for an instrument {0,3}, {0,4}, {0,5}.
Infos ladder(int from, int to, bool instrument = false) {
    Infos infos;
    for (int n = from; n <= to; ++n)
        infos.emplace_back(instrument ? 0 : n, n);
    return infos;
}

TEST(SupportedNumChannels, ListsTheConfigurationsOfTheLayout) {
    // In an AUChannelInfo, -1 on both sides means any count as long as input and output match, so
    // one pair covers the full range of 1 to 64.
    EXPECT_EQ((channel_infos<Bounded<1, 64, false>>()), (Infos{{-1, -1}}));
    EXPECT_EQ((channel_infos<Bounded<2, 2, false>>()), (Infos{{2, 2}}));
    EXPECT_EQ((channel_infos<Bounded<1, 8, false>>()), ladder(1, 8));
    // Starting at 2 rules out the wildcard pair, which would also admit mono, so all 63 counts are
    // listed one by one.
    EXPECT_EQ((channel_infos<Bounded<2, 64, false>>()), ladder(2, 64));
    // An instrument gets no wildcard even for the full range: its list stops at 16 outputs, each
    // paired with 0 inputs.
    EXPECT_EQ((channel_infos<Bounded<1, 64, true>>()), ladder(1, 16, true));
    EXPECT_EQ((channel_infos<Bounded<3, 5, true>>()), ladder(3, 5, true));
    EXPECT_EQ((channel_infos<Bounded<20, 30, true>>()), Infos{}); // nothing up to 16
}

TEST(SupportedNumChannels, AnEmptyListIsAZeroSizedAnswer) {
    Unit unit(qelt_test::component_of<Bounded<20, 30, true>>());
    // 99 and the sevens are markers: the size leaves ample room for an entry, so a result of 0 has
    // to come from the call, and an entry written by mistake would show.
    UInt32 size = 99;
    AUChannelInfo info{7, 7};
    EXPECT_EQ(
        AudioUnitGetProperty(unit, kAudioUnitProperty_SupportedNumChannels, G, 0, &info, &size),
        noErr);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(info.inChannels, 7); // nothing written
}

} // namespace
