// Stream formats and channel capabilities: the one sample format the instance carries, the
// channel counts it negotiates, and the parameter set's channel count following the output.
#include "property_rows.hpp"
#include "wrapper/wrapper.hpp"

#include <algorithm>
#include <cmath>

namespace qelt_au {
namespace {

// 32-bit float, one channel per buffer.
constexpr AudioFormatFlags kRequiredFlags =
    kAudioFormatFlagIsFloat | kAudioFormatFlagIsPacked | kAudioFormatFlagIsNonInterleaved;
constexpr UInt32 kSampleBytes = sizeof(float);

// Every size here describes one channel's buffer, because the format is non-interleaved: with two
// channels mBytesPerFrame is still 4 and only mChannelsPerFrame becomes 2.
AudioStreamBasicDescription format_of(const Instance& self, std::uint32_t channels) {
    AudioStreamBasicDescription format{};
    format.mSampleRate = self.sample_rate;
    format.mFormatID = kAudioFormatLinearPCM;
    format.mFormatFlags = kRequiredFlags;
    format.mBytesPerPacket = kSampleBytes;
    format.mFramesPerPacket = 1;
    format.mBytesPerFrame = kSampleBytes;
    format.mChannelsPerFrame = channels;
    format.mBitsPerChannel = 8 * kSampleBytes;
    format.mReserved = 0;
    return format;
}

} // namespace

std::optional<AcceptedFormat> accept_format(const Instance& self,
                                            const AudioStreamBasicDescription& f) {
    // The channel bounds are inclusive. The finiteness test is needed beside the sign test, since
    // an infinite rate would pass `> 0.0`.
    const bool accepted = f.mFormatID == kAudioFormatLinearPCM &&
                          (f.mFormatFlags & kRequiredFlags) == kRequiredFlags &&
                          f.mBitsPerChannel == 8 * kSampleBytes &&
                          f.mBytesPerFrame == kSampleBytes && f.mBytesPerPacket == kSampleBytes &&
                          f.mFramesPerPacket == 1 && f.mChannelsPerFrame >= self.min_channels &&
                          f.mChannelsPerFrame <= self.max_channels &&
                          std::isfinite(f.mSampleRate) && f.mSampleRate > 0.0;
    if (!accepted) return std::nullopt;
    return AcceptedFormat{f.mChannelsPerFrame, f.mSampleRate};
}

std::vector<AUChannelInfo> channel_infos(const Instance& self) {
    const std::uint32_t lo = self.min_channels;
    const std::uint32_t hi = self.max_channels;
    std::vector<AUChannelInfo> infos;
    // No inputs, n outputs: a range of 1 to 2 gives {0, 1} and {0, 2}. A minimum above 16 leaves
    // the list empty.
    if (self.is_instrument) {
        // Hosts offer instruments as a short menu of output counts.
        for (std::uint32_t n = lo; n <= std::min<std::uint32_t>(hi, 16); ++n)
            infos.push_back({0, static_cast<SInt16>(n)});
    } else if (lo == 1 && hi > 63) {
        infos.push_back({-1, -1}); // any count, as many outputs as inputs
    } else {
        // Counts are paired because processing is in place, with the input pulled straight into
        // the output buffers. A range of 1 to 2 gives {1, 1} and {2, 2}.
        for (std::uint32_t n = lo; n <= hi; ++n)
            infos.push_back({static_cast<SInt16>(n), static_cast<SInt16>(n)});
    }
    return infos;
}

OSStatus get_stream_format(Instance& self, const Address& at, void* data, UInt32&) {
    // Any scope other than input reads the output side's count.
    const auto channels =
        at.scope == kAudioUnitScope_Input ? self.input_channels : self.output_channels;
    to_bytes(data, format_of(self, channels));
    return noErr;
}

// The two sides are set one after the other in either order; only initialising pairs them.
SetOutcome set_stream_format(Instance& self, const Address& at, const void* data) {
    // The render call reads the channel count and sample rate without a lock once it sees this
    // flag, so neither may change while it is set.
    if (self.initialized.load(std::memory_order_acquire)) return {kAudioUnitErr_Initialized};
    const auto accepted = accept_format(self, from_bytes<AudioStreamBasicDescription>(data));
    if (!accepted) return {kAudioUnitErr_FormatNotSupported};
    // Both refusals come before this first write, so a refused format leaves the instance as it
    // was.
    if (at.scope == kAudioUnitScope_Input)
        self.input_channels = accepted->channels;
    else
        self.output_channels = accepted->channels;
    // One rate serves both sides: setting 48000 on the input changes what the output reports too.
    self.sample_rate = accepted->sample_rate;
    SetOutcome outcome;
    // The parameter set follows the output count alone. Setting the same count again reports no
    // list change; after a real change, queued ids that no longer decode are dropped by the render
    // call.
    if (at.scope == kAudioUnitScope_Output && accepted->channels != self.params.channels()) {
        self.params.set_channels(accepted->channels);
        outcome.parameter_list_changed = true;
    }
    return outcome;
}

OSStatus get_element_count(Instance& self, const Address& at, void* data, UInt32&) {
    const bool no_input = self.is_instrument && at.scope == kAudioUnitScope_Input;
    to_bytes<UInt32>(data, no_input ? 0 : 1);
    return noErr;
}

UInt32 supported_channels_size(const Instance& self, AudioUnitScope) {
    // Built from the same list the getter copies, so the two agree: two pairs of 4 bytes give 8.
    return static_cast<UInt32>(sizeof(AUChannelInfo) * channel_infos(self).size());
}

OSStatus get_supported_channels(Instance& self, const Address&, void* data, UInt32& size) {
    const auto infos = channel_infos(self);
    const auto bytes = std::min<std::size_t>(size, sizeof(AUChannelInfo) * infos.size());
    // An empty vector's data() may be null, which memcpy must not be given even for zero bytes.
    if (bytes > 0) std::memcpy(data, infos.data(), bytes);
    size = static_cast<UInt32>(bytes);
    return noErr;
}

} // namespace qelt_au
