/*
 * Drives an audio unit with a known input signal and collects what it renders, with helpers that
 * build and compare signals and draw parameter values. The constructor sets formats, slice size
 * and input callback before it initialises the unit. After that, process loads the source and
 * calls render_call block by block, and the unit fetches its input through Source::pull. The read
 * position moves on with successful pulls and the sample time with successful renders, so
 * consecutive calls form one continuous stream.
 */
#include "rig.hpp"

#include "../status.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace qelt_host {

OSStatus Source::pull(void* ref, AudioUnitRenderActionFlags* flags, const AudioTimeStamp*, UInt32,
                      UInt32 frames, AudioBufferList* data) noexcept {
    auto& source = *static_cast<Source*>(ref);
    ++source.pulls;
    if (flags != nullptr) *flags |= source.raise_flags;
    // A forced failure still counts as a pull and still raises the flags, but writes no data and
    // leaves the position alone.
    if (source.fail_with != noErr) return source.fail_with;
    // The signal needs one channel per input buffer even when it holds no frames, or the pull is
    // refused.
    if (data == nullptr || data->mNumberBuffers != source.signal.size()) {
        source.sizes_ok = false;
        return kAudio_ParamError;
    }
    for (UInt32 c = 0; c < data->mNumberBuffers; ++c) {
        AudioBuffer& buffer = data->mBuffers[c];
        if (buffer.mData == nullptr || buffer.mDataByteSize != frames * sizeof(float)) {
            source.sizes_ok = false;
            return kAudio_ParamError;
        }
        auto* out = static_cast<float*>(buffer.mData);
        const auto& channel = source.signal[c];
        for (UInt32 i = 0; i < frames; ++i) {
            const std::size_t at = source.position + i;
            // With 300 frames of signal and pulls of 256, the second pull copies 44 samples and
            // writes 212 zeros.
            out[i] = at < channel.size() ? channel[at] : 0.0f;
        }
    }
    source.position += frames;
    return noErr;
}

Rig::Rig(AudioComponent component, double rate, UInt32 count, UInt32 frames, UInt32 in_channels,
         const std::function<void(const Unit&)>& first)
    : unit(component), channels(count), sample_rate(rate), max_frames(frames), list_(count) {
    // An empty std::function throws when called, so the default argument has to be skipped.
    if (first) first(unit);
    const UInt32 inputs = in_channels != 0 ? in_channels : count;
    check(unit.set_property(kAudioUnitProperty_StreamFormat, kAudioUnitScope_Input, 0,
                            float_format(rate, inputs)),
          "setting the input stream format");
    check(unit.set_property(kAudioUnitProperty_StreamFormat, kAudioUnitScope_Output, 0,
                            float_format(rate, count)),
          "setting the output stream format");
    check(unit.set_property(kAudioUnitProperty_MaximumFramesPerSlice, kAudioUnitScope_Global, 0,
                            frames),
          "setting MaximumFramesPerSlice");
    const AURenderCallbackStruct callback{&Source::pull, &source};
    check(
        unit.set_property(kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input, 0, callback),
        "setting the input callback");
    check(AudioUnitInitialize(unit.get()), "AudioUnitInitialize");
    // Empty channels, one per input, satisfy the channel count test in pull and give silence until
    // a signal is loaded.
    source.signal = silence(inputs, 0);
}

OSStatus Rig::render_call(UInt32 frames, float* const* out, AudioUnitRenderActionFlags* flags) {
    // The list is filled in anew for each call because the unit may have replaced the pointers and
    // sizes during the last one.
    for (UInt32 c = 0; c < channels; ++c) {
        AudioBuffer& buffer = list_[c];
        buffer.mNumberChannels = 1;
        buffer.mDataByteSize = frames * static_cast<UInt32>(sizeof(float));
        buffer.mData = out != nullptr && !null_data ? out[c] : nullptr;
    }
    AudioTimeStamp time{};
    time.mSampleTime = sample_time;
    time.mFlags = kAudioTimeStampSampleTimeValid;
    const OSStatus status = AudioUnitRender(unit.get(), flags, &time, 0, frames, list_.get());
    if (status == noErr) {
        sample_time += frames;
        // A unit rendering into its own buffers hands them back in the list.
        for (UInt32 c = 0; c < channels; ++c) {
            // An unchanged pointer means the samples are already in place. The null flag is never
            // cleared here, so one bad call stays visible after later good ones.
            if (list_[c].mData == nullptr)
                handed_back_null = true;
            else if (out != nullptr && list_[c].mData != out[c])
                std::memcpy(out[c], list_[c].mData, frames * sizeof(float));
        }
    }
    return status;
}

// The input restarts at its first frame, but sample_time carries on from earlier renders. The
// block must be above zero, or the loop would not advance.
Signal Rig::process(const Signal& input, UInt32 block) {
    source.signal = input;
    source.position = 0;
    const std::size_t frames = input.empty() ? 0 : input.front().size();
    Signal output(channels, std::vector<float>(frames, 0.0f));
    std::vector<float*> out(channels);
    for (std::size_t start = 0; start < frames; start += block) {
        // The last call takes the remainder: 1000 frames in blocks of 256 give three full calls
        // and one of 232.
        const auto n = static_cast<UInt32>(std::min<std::size_t>(block, frames - start));
        for (UInt32 c = 0; c < channels; ++c)
            out[c] = output[c].data() + start;
        AudioUnitRenderActionFlags flags = 0;
        check(render_call(n, out.data(), &flags), "AudioUnitRender");
    }
    return output;
}

Signal silence(UInt32 channels, std::size_t frames) {
    return Signal(channels, std::vector<float>(frames, 0.0f));
}

Signal noise(UInt32 channels, std::size_t frames, float amplitude, std::uint32_t seed) {
    Signal s = silence(channels, frames);
    // One state runs through all channels, so they differ from each other while the same seed
    // repeats the whole signal.
    std::uint32_t state = seed * 2654435761u + 1;
    for (auto& channel : s)
        for (float& x : channel) {
            state = state * 1664525u + 1013904223u;
            // The top 24 bits fit a float exactly and map to [-1, 1): 12582912 / 8388608 - 1 =
            // 0.5, which an amplitude of 0.8 turns into 0.4.
            x = amplitude * (static_cast<float>(state >> 8) / 8388608.0f - 1.0f);
        }
    return s;
}

Signal constant(UInt32 channels, std::size_t frames, float value) {
    return Signal(channels, std::vector<float>(frames, value));
}

// The first impulse is at frame 0; 1000 frames with a spacing of 400 get them at 0, 400 and 800.
// The spacing must not be zero.
Signal impulses(UInt32 channels, std::size_t frames, std::size_t spacing) {
    Signal s = silence(channels, frames);
    for (auto& channel : s)
        for (std::size_t i = 0; i < frames; i += spacing)
            channel[i] = 1.0f;
    return s;
}

// The channel count comes from the first signal; surplus channels of the second are dropped.
Signal joined(const Signal& first, const Signal& second) {
    Signal s = first;
    for (std::size_t c = 0; c < s.size() && c < second.size(); ++c)
        s[c].insert(s[c].end(), second[c].begin(), second[c].end());
    return s;
}

double max_difference(const Signal& a, const Signal& b) {
    constexpr double kInf = std::numeric_limits<double>::infinity();
    if (a.size() != b.size()) return kInf;
    double worst = 0.0;
    for (std::size_t c = 0; c < a.size(); ++c) {
        if (a[c].size() != b[c].size()) return kInf;
        for (std::size_t i = 0; i < a[c].size(); ++i) {
            const double d = std::fabs(static_cast<double>(a[c][i]) - static_cast<double>(b[c][i]));
            // Tested before the maximum, since std::max would keep worst and hide the NaN. Two
            // equal infinities also subtract to NaN and end here.
            if (std::isnan(d)) return kInf;
            worst = std::max(worst, d);
        }
    }
    return worst;
}

bool all_finite(const Signal& s) {
    for (const auto& channel : s)
        for (const float x : channel)
            if (!std::isfinite(x)) return false;
    return true;
}

double peak(const Signal& s) {
    double p = 0.0;
    for (const auto& channel : s)
        for (const float x : channel)
            p = std::max(p, std::fabs(static_cast<double>(x)));
    // A NaN sample leaves the maximum unchanged, so it takes all_finite to find one.
    return p;
}

double Dice::uniform() {
    state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
    // The upper 53 bits divided by 2^53 fit a double exactly and stay below 1.
    return static_cast<double>(state_ >> 11) / 9007199254740992.0;
}

float Dice::value_in(const Parameter& p) {
    const double u = uniform();
    if (!p.choices.empty() || p.unit == kAudioUnitParameterUnit_Indexed ||
        p.unit == kAudioUnitParameterUnit_Boolean)
        return std::round(p.min + static_cast<float>(u) * (p.max - p.min));
    const double low = static_cast<double>(p.min);
    const double high = static_cast<double>(p.max);
    // Equal steps of u give equal ratios: from 20 to 20000, u = 0.5 yields about 632, where the
    // linear form yields 10010. A low end of zero or less has no such ratio and falls through.
    if (p.is_log() && low > 0.0) return static_cast<float>(low * std::pow(high / low, u));
    return static_cast<float>(low + u * (high - low));
}

std::vector<float> randomise(const Unit& unit, const std::vector<Parameter>& writable, Dice& dice) {
    std::vector<float> values;
    for (const Parameter& p : writable) {
        // One draw per parameter in list order, so the same seed and list repeat the same
        // settings.
        values.push_back(dice.value_in(p));
        unit.set_parameter(p.id, values.back());
    }
    return values;
}

} // namespace qelt_host
