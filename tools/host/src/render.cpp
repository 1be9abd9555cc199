#include "render.hpp"

#include "status.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

namespace qelt_host {

void Feed::attach(const Unit& unit) {
    AURenderCallbackStruct callback{&Feed::pull, this};
    check(
        unit.set_property(kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input, 0, callback),
        "setting the input callback");
}

OSStatus Feed::pull(void* ref, AudioUnitRenderActionFlags*, const AudioTimeStamp*, UInt32,
                    UInt32 frames, AudioBufferList* data) noexcept {
    auto& feed = *static_cast<Feed*>(ref);
    if (data == nullptr || data->mNumberBuffers != feed.source.size()) return kAudio_ParamError;
    for (UInt32 c = 0; c < data->mNumberBuffers; ++c) {
        AudioBuffer& buffer = data->mBuffers[c];
        if (buffer.mData == nullptr || buffer.mDataByteSize < frames * sizeof(float))
            return kAudio_ParamError;
        std::memcpy(buffer.mData, feed.source[c] + feed.position, frames * sizeof(float));
    }
    return noErr;
}

BufferList::BufferList(std::size_t channels)
    : storage_(offsetof(AudioBufferList, mBuffers) +
               std::max<std::size_t>(channels, 1) * sizeof(AudioBuffer)) {
    get()->mNumberBuffers = static_cast<UInt32>(channels);
}

void BufferList::point(const std::vector<float*>& channel, std::size_t offset, UInt32 frames) {
    for (std::size_t c = 0; c < channel.size(); ++c) {
        AudioBuffer& buffer = (*this)[c];
        buffer.mNumberChannels = 1;
        buffer.mDataByteSize = frames * static_cast<UInt32>(sizeof(float));
        buffer.mData = channel[c] != nullptr ? channel[c] + offset : nullptr;
    }
}

AudioBufferList* BufferList::get() noexcept {
    return reinterpret_cast<AudioBufferList*>(storage_.data());
}

AudioBuffer& BufferList::operator[](std::size_t c) noexcept {
    return get()->mBuffers[c];
}

Levels measure(const Audio& audio) {
    Levels levels;
    double sum = 0.0;
    std::size_t count = 0;
    for (const auto& channel : audio.channels) {
        for (const float x : channel) {
            const double v = std::fabs(static_cast<double>(x));
            levels.peak = std::max(levels.peak, v);
            sum += v * v;
        }
        count += channel.size();
    }
    levels.rms = count > 0 ? std::sqrt(sum / static_cast<double>(count)) : 0.0;
    return levels;
}

RenderResult render_audio(const Unit& unit, const Audio& input, const RenderOptions& options) {
    const auto channels = static_cast<UInt32>(input.channels.size());
    const UInt32 block = std::max<UInt32>(options.block, 1);
    unit.configure(input.sample_rate, channels, block);
    const UInt32 bypass = options.bypass ? 1 : 0;
    check(unit.set_property(kAudioUnitProperty_BypassEffect, kAudioUnitScope_Global, 0, bypass),
          "setting BypassEffect");

    RenderResult result;
    for (const Parameter& p : unit.parameters())
        if (p.is_meter()) {
            result.meter = p;
            break;
        }

    Feed feed;
    for (const auto& channel : input.channels)
        feed.source.push_back(channel.data());
    feed.attach(unit);

    result.output.sample_rate = input.sample_rate;
    result.output.format = input.format;
    result.output.channels.assign(channels, std::vector<float>(input.frames(), 0.0f));
    std::vector<float*> out;
    for (auto& channel : result.output.channels)
        out.push_back(channel.data());
    BufferList list(channels);

    AudioTimeStamp time{};
    time.mFlags = kAudioTimeStampSampleTimeValid;
    bool first_meter = true;
    const auto started = std::chrono::steady_clock::now();
    for (std::size_t start = 0; start < input.frames(); start += block) {
        const auto frames =
            static_cast<UInt32>(std::min<std::size_t>(block, input.frames() - start));
        feed.position = start;
        list.point(out, start, frames);
        time.mSampleTime = static_cast<Float64>(start);
        AudioUnitRenderActionFlags flags = 0;
        check(AudioUnitRender(unit.get(), &flags, &time, 0, frames, list.get()), "AudioUnitRender");
        // A unit may hand back its own buffers in place of ours.
        for (UInt32 c = 0; c < channels; ++c)
            if (list[c].mData != out[c] + start)
                std::memcpy(out[c] + start, list[c].mData, frames * sizeof(float));
        if (result.meter) {
            const float level = unit.parameter(result.meter->id);
            result.meter_min = first_meter ? level : std::min(result.meter_min, level);
            result.meter_max = first_meter ? level : std::max(result.meter_max, level);
            first_meter = false;
        }
        if (options.after_block) options.after_block(start, frames);
    }
    result.wall_seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return result;
}

} // namespace qelt_host
