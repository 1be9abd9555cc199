/*
 * Audio is pulled through a unit block by block, and signals are measured and scaled.
 * Renderer::render places the block's input pointers in the feed and its output pointers in the
 * buffer list, then calls AudioUnitRender, during which the unit calls back into Feed::pull for
 * input and into HostTime for position and tempo. These callbacks answer from members of the
 * Renderer, so they must be set before the call. render_audio drives that over a signal held in
 * memory. Levels and apply_gain stand apart and need no unit.
 */
#include "render.hpp"

#include "status.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace qelt_host {

// The unit is given the bare address of this feed, so the feed must stay where it is for as long
// as the unit may render.
void Feed::attach(const Unit& unit) {
    AURenderCallbackStruct callback{&Feed::pull, this};
    check(
        unit.set_property(kAudioUnitProperty_SetRenderCallback, kAudioUnitScope_Input, 0, callback),
        "setting the input callback");
}

OSStatus Feed::pull(void* ref, AudioUnitRenderActionFlags*, const AudioTimeStamp*, UInt32,
                    UInt32 frames, AudioBufferList* data) noexcept {
    auto& feed = *static_cast<Feed*>(ref);
    // One buffer per source channel is expected, as the samples are not interleaved. Another count
    // is refused before a source is indexed by it.
    if (data == nullptr || data->mNumberBuffers != feed.source.size()) return kAudio_ParamError;
    for (UInt32 c = 0; c < data->mNumberBuffers; ++c) {
        AudioBuffer& buffer = data->mBuffers[c];
        // The size is in bytes: 512 frames of float need at least 2048.
        if (buffer.mData == nullptr || buffer.mDataByteSize < frames * sizeof(float))
            return kAudio_ParamError;
        // In place: the unit may hand the host's own output buffer, which already holds it.
        if (buffer.mData != feed.source[c])
            std::memmove(buffer.mData, feed.source[c], frames * sizeof(float));
    }
    return noErr;
}

// AudioBufferList declares room for a single AudioBuffer at its end, so the storage is sized by
// hand for the real count. With 8-byte pointers, two channels take 8 + 2 * 16 = 40 bytes. Zero
// channels still get room for one buffer, so that the storage covers the whole declared struct.
BufferList::BufferList(std::size_t channels)
    : storage_(offsetof(AudioBufferList, mBuffers) +
               std::max<std::size_t>(channels, 1) * sizeof(AudioBuffer)) {
    get()->mNumberBuffers = static_cast<UInt32>(channels);
}

// Needed before each render call, because a unit may have changed the pointers in the list during
// the last one. `channel` must not be longer than the count the list was built with.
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

// An index past 0 goes beyond the declared array into the extra storage; it is not checked here.
AudioBuffer& BufferList::operator[](std::size_t c) noexcept {
    return get()->mBuffers[c];
}

namespace {

// Independent lanes, so that the sums vectorise; a piece's partial sums stay in float over a
// few hundred samples each, which keeps them exact to far below what a level shows, and each
// piece is added in double.
constexpr std::size_t kLanes = 16;
// 4096 samples, or 256 for each lane. Being a multiple of the lane count, it leaves a remainder
// only in the last piece of a channel.
constexpr std::size_t kPiece = 256 * kLanes;

struct PieceSums {
    double sum = 0.0;
    float peak = 0.0f;
    std::size_t over = 0;
};

// The 32-byte alignment is required by the aligned stores in sum_piece_avx2.
struct Lanes {
    alignas(32) float sum[kLanes] = {};
    alignas(32) float peak[kLanes] = {};
    alignas(32) std::uint32_t over[kLanes] = {};
};

// From sample `i` on, into lanes that may hold a wider path's sums of the samples before it.
PieceSums finish_piece(const float* x, std::size_t i, std::size_t n, Lanes& lanes) noexcept {
    float* sum = lanes.sum;
    float* peak = lanes.peak;
    std::uint32_t* over = lanes.over;
    for (; i + kLanes <= n; i += kLanes)
        for (std::size_t k = 0; k < kLanes; ++k) {
            const float v = x[i + k];
            const float a = std::fabs(v);
            sum[k] += v * v;
            // A NaN is no level: it neither raises the peak nor counts as clipped.
            peak[k] = a > peak[k] ? a : peak[k];
            // The comparison is strict: a sample at exactly 1.0 or -1.0 does not count.
            over[k] += a > 1.0f ? 1u : 0u;
        }
    // Fewer than sixteen samples remain, so `k` stays within the lanes. For n = 100, the loop
    // above takes 96 and the last four go to lanes 0 to 3.
    for (std::size_t k = 0; i < n; ++i, ++k) {
        const float a = std::fabs(x[i]);
        sum[k] += x[i] * x[i];
        peak[k] = a > peak[k] ? a : peak[k];
        over[k] += a > 1.0f ? 1u : 0u;
    }
    PieceSums result;
    for (std::size_t k = 0; k < kLanes; ++k) {
        // Each lane is widened before it is added, so the lanes are joined without float rounding.
        result.sum += static_cast<double>(sum[k]);
        result.peak = std::max(result.peak, peak[k]);
        result.over += over[k];
    }
    return result;
}

PieceSums sum_piece_baseline(const float* x, std::size_t n) noexcept {
    Lanes lanes;
    return finish_piece(x, 0, n, lanes);
}

#if defined(__x86_64__) || defined(__i386__)
// The same sixteen lanes as two registers, each operation as the loop above does it (a square,
// then a sum: no fused multiply-add), so that both paths give the same bits.
__attribute__((target("avx2"))) PieceSums sum_piece_avx2(const float* x, std::size_t n) noexcept {
    // Masking off the sign bit gives the absolute value: -0.5 is 0xBF000000 and becomes
    // 0x3F000000, which is 0.5.
    const __m256 magnitude = _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF));
    const __m256 one = _mm256_set1_ps(1.0f);
    __m256 sum0 = _mm256_setzero_ps(), sum1 = sum0, peak0 = sum0, peak1 = sum0;
    __m256i over0 = _mm256_setzero_si256(), over1 = over0;
    std::size_t i = 0;
    for (; i + kLanes <= n; i += kLanes) {
        // Unaligned loads, since a piece may start at any float in the caller's memory.
        const __m256 v0 = _mm256_loadu_ps(x + i), v1 = _mm256_loadu_ps(x + i + 8);
        const __m256 a0 = _mm256_and_ps(v0, magnitude), a1 = _mm256_and_ps(v1, magnitude);
        sum0 = _mm256_add_ps(sum0, _mm256_mul_ps(v0, v0));
        sum1 = _mm256_add_ps(sum1, _mm256_mul_ps(v1, v1));
        // max returns its second operand when the first is NaN, as the comparison above does.
        peak0 = _mm256_max_ps(a0, peak0);
        peak1 = _mm256_max_ps(a1, peak1);
        // A true comparison sets all bits of its lane, which is -1 as an integer, so subtracting
        // it counts one up. The ordered comparison is false for a NaN.
        over0 = _mm256_sub_epi32(over0, _mm256_castps_si256(_mm256_cmp_ps(a0, one, _CMP_GT_OQ)));
        over1 = _mm256_sub_epi32(over1, _mm256_castps_si256(_mm256_cmp_ps(a1, one, _CMP_GT_OQ)));
    }
    // Register 0 goes to lanes 0 to 7 and register 1 to lanes 8 to 15, the places the scalar loop
    // uses. finish_piece then adds the remainder to the same lanes as on the baseline path.
    Lanes lanes;
    _mm256_store_ps(lanes.sum, sum0);
    _mm256_store_ps(lanes.sum + 8, sum1);
    _mm256_store_ps(lanes.peak, peak0);
    _mm256_store_ps(lanes.peak + 8, peak1);
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes.over), over0);
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes.over + 8), over1);
    return finish_piece(x, i, n, lanes);
}

// Read when the program starts, before any thread exists.
const auto sum_piece = [] {
    // The processor data must be set up before it is queried, and this initialiser may run before
    // the runtime has done so.
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0 ? &sum_piece_avx2 : &sum_piece_baseline;
}();
#else
constexpr auto sum_piece = &sum_piece_baseline;
#endif

} // namespace

// Pieces never span channels: 10000 frames are taken as 4096, 4096 and 1808, then the next channel
// starts a new piece.
void Levels::add(const float* const* channels, std::size_t count, std::size_t frames) noexcept {
    for (std::size_t c = 0; c < count; ++c)
        for (std::size_t start = 0; start < frames; start += kPiece) {
            const PieceSums piece =
                sum_piece(channels[c] + start, std::min(kPiece, frames - start));
            sum_ += piece.sum;
            peak_ = std::max(peak_, static_cast<double>(piece.peak));
            over_ += piece.over;
        }
    // Samples are counted over the channels together, to match what went into the sum.
    samples_ += count * frames;
}

// Works in place and does not clip: a product over 1 stays as it is.
void apply_gain(float* const* channels, std::size_t count, std::size_t frames,
                float gain) noexcept {
    for (std::size_t c = 0; c < count; ++c) {
        float* x = channels[c];
        for (std::size_t i = 0; i < frames; ++i)
            x[i] *= gain;
    }
}

// With nothing added the result is 0, not the NaN of 0 / 0. Samples 0.5 and -0.5 sum to 0.5 in
// squares, and the root of 0.5 / 2 is 0.5.
double Levels::rms() const noexcept {
    return samples_ > 0 ? std::sqrt(sum_ / static_cast<double>(samples_)) : 0.0;
}

// Gives the beat at the start of the block. At 120 BPM and 48000 Hz, sample 36000 is 0.75 s, so
// beat 1.5. A caller passes null for an answer it does not want.
OSStatus HostTime::beat_and_tempo(void* self, Float64* beat, Float64* tempo) noexcept {
    const auto& time = *static_cast<const HostTime*>(self);
    if (beat != nullptr) *beat = time.beat();
    if (tempo != nullptr) *tempo = time.tempo;
    return noErr;
}

OSStatus HostTime::musical_time(void* self, UInt32* to_next_beat, Float32* numerator,
                                UInt32* denominator, Float64* downbeat) noexcept {
    const auto& time = *static_cast<const HostTime*>(self);
    const double beat = time.beat();
    if (to_next_beat != nullptr) {
        // At 120 BPM and 48000 Hz a beat lasts 24000 frames, so beat 1.5 has 12000 left. Exactly
        // on a beat the answer is 0. The bound below keeps a huge distance within what UInt32 can
        // hold.
        const double frames_per_beat = time.sample_rate * 60.0 / time.tempo;
        const double rest = (std::ceil(beat) - beat) * frames_per_beat;
        *to_next_beat = static_cast<UInt32>(std::min(std::round(rest), 4294967295.0));
    }
    if (numerator != nullptr) *numerator = 4.0f;
    if (denominator != nullptr) *denominator = 4;
    // The beat at which the current bar began: 5.5 / 4 floors to 1, giving beat 4.
    if (downbeat != nullptr) *downbeat = std::floor(beat / 4.0) * 4.0;
    return noErr;
}

// The older callback has no recording answer; the rest comes from transport2, so the two cannot
// disagree.
OSStatus HostTime::transport(void* self, Boolean* playing, Boolean* changed, Float64* sample,
                             Boolean* cycling, Float64* cycle_start, Float64* cycle_end) noexcept {
    return transport2(self, playing, nullptr, changed, sample, cycling, cycle_start, cycle_end);
}

OSStatus HostTime::transport2(void* self, Boolean* playing, Boolean* recording, Boolean* changed,
                              Float64* sample, Boolean* cycling, Float64* cycle_start,
                              Float64* cycle_end) noexcept {
    const auto& time = *static_cast<const HostTime*>(self);
    if (playing != nullptr) *playing = 1;
    if (recording != nullptr) *recording = 0;
    // Reports a change throughout the first block, since render sets `started` after the unit
    // returns.
    if (changed != nullptr) *changed = time.started ? 0 : 1;
    if (sample != nullptr) *sample = time.sample_time;
    if (cycling != nullptr) *cycling = 0;
    if (cycle_start != nullptr) *cycle_start = 0.0;
    if (cycle_end != nullptr) *cycle_end = 0.0;
    return noErr;
}

// The first reading replaces both starting zeros. Otherwise a meter that reads -12 and then -20
// would show a high of 0 instead of -12.
void MeterRange::add(float level) noexcept {
    low = seen ? std::min(low, level) : level;
    high = seen ? std::max(high, level) : level;
    seen = true;
}

// A block of 0 is raised to 1, because render_audio advances by the block and would never end.
Renderer::Renderer(const Unit& unit, double sample_rate, UInt32 channels,
                   const RenderOptions& options)
    : unit_(unit), channels_(channels), block_(std::max<UInt32>(options.block, 1)), list_(channels),
      out_(channels, nullptr) {
    unit.configure(sample_rate, channels, block_);
    const UInt32 bypass = options.bypass ? 1 : 0;
    check(unit.set_property(kAudioUnitProperty_BypassEffect, kAudioUnitScope_Global, 0, bypass),
          "setting BypassEffect");
    for (const Parameter& p : unit.parameters())
        if (p.is_meter()) {
            meter_ = MeterRange{p};
            break;
        }
    // The feed gets its channel count before it is attached, since pull compares that count with
    // the unit's buffers.
    feed_.source.assign(channels, nullptr);
    feed_.attach(unit);
    if (options.tempo) {
        // The object must exist before its address is handed over below; the callbacks receive it
        // as `self`.
        host_time_.emplace();
        host_time_->sample_rate = sample_rate;
        host_time_->tempo = *options.tempo;
        const HostCallbackInfo callbacks{&*host_time_, &HostTime::beat_and_tempo,
                                         &HostTime::musical_time, &HostTime::transport,
                                         &HostTime::transport2};
        check(unit.set_property(kAudioUnitProperty_HostCallbacks, kAudioUnitScope_Global, 0,
                                callbacks),
              "setting the host callbacks");
    }
    // The sample position is the one field of the time stamp marked as valid. It starts at 0.
    time_.mFlags = kAudioTimeStampSampleTimeValid;
}

// A refused query, a NaN, an infinity, zero or a negative time means no tail; 7200 s would become
// 3600. The result is therefore finite, which render_audio needs to turn it into a frame count.
double Renderer::tail_seconds() const {
    Float64 tail = 0.0;
    if (unit_.get_property(kAudioUnitProperty_TailTime, kAudioUnitScope_Global, 0, tail) != noErr)
        return 0.0;
    // A unit's answer is bounded before it decides how long a file becomes.
    return std::isfinite(tail) && tail > 0.0 ? std::min(tail, 3600.0) : 0.0;
}

void Renderer::render(const float* const* in, float* const* out, UInt32 frames) {
    for (UInt32 c = 0; c < channels_; ++c) {
        feed_.source[c] = in[c];
        out_[c] = out[c];
    }
    list_.point(out_, 0, frames);
    // Set before the call, so that the host callbacks and the time stamp give the same position
    // for this block.
    if (host_time_) host_time_->sample_time = time_.mSampleTime;
    AudioUnitRenderActionFlags flags = 0;
    // A failure throws here, before the position moves on or the meter is read.
    check(AudioUnitRender(unit_.get(), &flags, &time_, 0, frames, list_.get()), "AudioUnitRender");
    // A unit may hand back its own buffers in place of ours.
    for (UInt32 c = 0; c < channels_; ++c)
        if (list_[c].mData != out[c]) std::memcpy(out[c], list_[c].mData, frames * sizeof(float));
    // Successive blocks follow without a gap: three of 512 frames start at 0, 512 and 1024.
    time_.mSampleTime += frames;
    if (host_time_) host_time_->started = true;
    if (meter_) {
        // Read after the unit has returned, so the value belongs to the block just rendered.
        last_meter_ = unit_.parameter(meter_->meter.id);
        meter_->add(last_meter_);
    }
}

RenderResult render_audio(const Unit& unit, const Audio& input, const RenderOptions& options,
                          const std::function<void(std::size_t, UInt32, float)>& after_block) {
    const auto channels = static_cast<UInt32>(input.channels.size());
    Renderer renderer(unit, input.sample_rate, channels, options);
    const std::size_t tail =
        options.tail
            ? static_cast<std::size_t>(std::ceil(renderer.tail_seconds() * input.sample_rate))
            : 0;
    // The tail is rendered from silence in the same block rhythm, as render does.
    std::vector<std::vector<float>> source = input.channels;
    for (auto& channel : source)
        channel.resize(input.frames() + tail, 0.0f);
    const std::size_t total = input.frames() + tail;
    RenderResult result;
    result.output.sample_rate = input.sample_rate;
    result.output.format = input.format;
    // Sized in full beforehand, so the loop can hand out pointers into it without the vectors ever
    // growing.
    result.output.channels.assign(channels, std::vector<float>(total, 0.0f));
    std::vector<const float*> in(channels);
    std::vector<float*> out(channels);
    // The last block may be shorter: 1300 frames at 512 are rendered as 512, 512 and 276. An empty
    // signal without a tail renders nothing.
    for (std::size_t start = 0; start < total; start += renderer.block()) {
        const auto frames =
            static_cast<UInt32>(std::min<std::size_t>(renderer.block(), total - start));
        for (UInt32 c = 0; c < channels; ++c) {
            in[c] = source[c].data() + start;
            out[c] = result.output.channels[c].data() + start;
        }
        renderer.render(in.data(), out.data(), frames);
        // The callback may be empty. Without a meter on the unit, the level passed is 0.
        if (after_block) after_block(start, frames, renderer.last_meter());
    }
    result.meter = renderer.meter();
    return result;
}

} // namespace qelt_host
