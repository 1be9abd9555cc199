// A small gain effect built with one deliberate fault, chosen when it is compiled, for validate
// to find. Faults inside the effect: it allocates or waits on a lock while rendering, loses a
// parameter when its state is restored or when it is reset, turns NaN, infinite or subnormal
// input into NaN, keeps a NaN or minus infinity in its memory for good, fails at 64 channels,
// at 176.4 kHz or at rates outside 4 to 200 kHz, rings longer than the tail it reports, gives
// NaN for a one-frame block, fills silence with subnormal numbers, clicks at every block's first
// frame, keeps state for at most 16 instances, gives NaN for DC, for a step up from silence,
// for long silence, for very large input, for full-scale swings from frame to frame, for a
// band of gain settings, and for DC at full scale at the top of the gain. faulty_component.cpp puts
// the faults of the component around it.
#include "faulty_effect.hpp"

#include <qelt_au/factory.hpp>
#include <qelt_core/plugin.hpp>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace {

constexpr std::array<qelt_core::ParamInfo, 2> kTable{{
    {.id = "gain",
     .name = "Gain",
     .description = "Output level.",
     .unit = "dB",
     .group = "Output",
     .min = -24.0f,
     .max = 6.0f,
     .default_value = 0.0f},
    {.id = "level",
     .name = "Level",
     .description = "Output peak of the last block.",
     .group = "Output",
     .kind = qelt_core::ParamKind::Meter},
}};

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

#if defined(FAULT_SIXTEEN_INSTANCES)
// The fault: a fixed pool of filter memories; the 17th instance and later share the last one.
std::array<std::array<float, 64>, 16> g_pool{};
std::array<bool, 16> g_taken{};
#endif

class Faulty {
public:
    Faulty() : params_(qelt_core::ParamSet::with_channels(kTable, 64)) {
#if defined(FAULT_SIXTEEN_INSTANCES)
        slot_ = 15;
        for (std::size_t i = 0; i < g_taken.size(); ++i)
            if (!g_taken[i]) {
                g_taken[i] = true;
                slot_ = i;
                owns_slot_ = true;
                break;
            }
#endif
#if defined(FAULT_FORGETS)
        // The fault: a restored gain is put back to its default.
        params_.set_on_load(
            [](qelt_core::ParamSet& set) { set.at(0).set(set.at(0).info().default_value); });
#endif
    }

#if defined(FAULT_SIXTEEN_INSTANCES)
    ~Faulty() {
        if (owns_slot_) g_taken[slot_] = false;
    }
    Faulty(const Faulty&) = delete;
    Faulty& operator=(const Faulty&) = delete;
#endif

    static qelt_core::Layout layout() {
        return {{{"Main", qelt_core::Range{1, 64}}}, {{"Main", qelt_core::MatchInput{}}}};
    }
    [[nodiscard]] qelt_core::ParamSet params() const {
        return params_;
    }
    void prepare(const qelt_core::Config& config) {
#if defined(FAULT_RESET_FORGETS)
        // The fault: every prepare after the first (a reset) puts the gain back to its default.
        if (prepared_) params_.at(0).set(params_.at(0).info().default_value);
#endif
#if defined(FAULT_AT_64_CHANNELS)
        if (config.channels == 64) throw std::runtime_error("no room for 64 channels"); // the fault
#endif
        rate_ = config.sample_rate;
        prepared_ = true;
        ring_.fill(0.0f);
        memory_.fill(0.0f);
        previous_.fill(0.0f);
        silent_frames_ = 0;
        heard_ = false;
        last_zero_ = false;
#if defined(FAULT_SIXTEEN_INSTANCES)
        g_pool[slot_].fill(0.0f);
#endif
    }

    void process(qelt_core::Slices slices, const qelt_core::Transport&) {
#if defined(FAULT_ALLOCATES)
        std::vector<float> scratch(slices.empty() ? 1 : slices[0].size() + 1); // the fault
#endif
#if defined(FAULT_LOCKS)
        const std::lock_guard<std::mutex> hold(lock_); // the fault
#endif
        bool broken = false;
#if defined(FAULT_AT_176K)
        broken = rate_ == 176400.0f; // the fault
#endif
#if defined(FAULT_EXTREME_RATES)
        broken = rate_ < 4000.0f || rate_ > 200000.0f; // the fault
#endif
#if defined(FAULT_ONE_FRAME)
        broken = !slices.empty() && slices[0].size() == 1; // the fault
#endif
#if defined(FAULT_GAIN_HOLE)
        // The fault: a hole in a gain table, between -0.6 and -0.55 dB.
        broken = broken || (params_.at(0).get() >= -0.6f && params_.at(0).get() < -0.55f);
#endif
        const float gain = std::pow(10.0f, params_.at(0).get() / 20.0f);
#if defined(FAULT_NAN_FOR_LOUD_DC_AT_FULL_GAIN)
        // The fault: a headroom division that meets zero only at the top of the gain and for
        // DC at full scale; the gain is the first parameter of the table.
        if (params_.at(0).get() == kTable[0].max && !slices.empty() && !slices[0].empty() &&
            std::all_of(slices[0].begin(), slices[0].end(), [](float x) { return x == 1.0f; }))
            broken = true;
#endif
#if defined(FAULT_NAN_FOR_DC)
        // The fault: a level normalised by the spread of a block of 64 frames or more, guarded
        // for silence only.
        if (!slices.empty() && slices[0].size() >= 64 && slices[0][0] != 0.0f &&
            std::all_of(slices[0].begin(), slices[0].end(),
                        [&](float x) { return x == slices[0][0]; }))
            broken = true;
#endif
        float peak = 0.0f;
        std::size_t channel = 0;
        for (const qelt_core::Slice& slice : slices) {
            const std::size_t c = std::min<std::size_t>(channel++, 63);
            [[maybe_unused]] float& ring = ring_[c];
            [[maybe_unused]] float& memory = memory_[c];
            std::size_t frame = 0;
            for (float& x : slice) {
                [[maybe_unused]] const float raw = x;
                [[maybe_unused]] const bool first = frame++ == 0;
                [[maybe_unused]] bool nan_here = false;
#if defined(FAULT_CLICKS_AT_BLOCK_EDGES)
                // The fault: a smoother stepped once per block, heard at its first frame.
                if (first) x *= 1.0f + 1.0f / 1048576.0f;
#endif
#if defined(FAULT_NAN_AFTER_STEP)
                // The fault: a slope divided by the last sample, guarded for its sign only.
                nan_here = last_zero_ && x >= 0.99f;
                last_zero_ = std::bit_cast<std::uint32_t>(x) == 0;
#endif
#if defined(FAULT_NAN_AFTER_LONG_SILENCE)
                // The fault: a level reference taken from the first sound heard, used after half a
                // second: with nothing heard by then it is 0 / 0. Bits, as flush-to-zero makes a
                // subnormal compare equal to zero.
                heard_ = heard_ || (std::bit_cast<std::uint32_t>(x) & 0x7FFFFFFFu) != 0;
                if (!heard_ && silent_frames_ < 24000) ++silent_frames_;
                nan_here = !heard_ && silent_frames_ >= 24000;
#endif
#if defined(FAULT_SIXTEEN_INSTANCES)
                // The fault's memory: the last input sample, bounded, in the shared pool; it
                // shades the gain and so never rings past the input.
                float& pooled = g_pool[slot_][c];
                const float shade = 1.0f + 0.001f * pooled;
                pooled = std::isfinite(x) ? std::clamp(x, -1.0f, 1.0f) : 0.0f;
                x *= shade;
#endif
#if defined(FAULT_PASSES_NAN)
                // The fault: NaN for NaN, infinite and subnormal input. The bits are looked at,
                // since flush-to-zero makes a subnormal compare equal to zero.
                const auto bits = std::bit_cast<std::uint32_t>(x);
                const auto exponent = bits & 0x7F800000u;
                if (exponent == 0x7F800000u || (exponent == 0 && (bits & 0x007FFFFFu) != 0))
                    x = kNaN;
#else
                if (!std::isfinite(x)) x = 0.0f;
#endif
#if defined(FAULT_KEEPS_NAN)
                // The fault: a memory of the raw input, kept from overflowing by a bound from
                // above only, which NaN and minus infinity slip past and then never leave. It
                // weighs nothing in the output, but zero times NaN or infinity is NaN.
                memory = std::min(0.5f * memory + 0.5f * raw, std::numeric_limits<float>::max());
                x += 0.0f * memory;
#endif
#if defined(FAULT_NAN_FOR_STEEP_SLOPES)
                // The fault: a slope measure sqrt(1.9 - |dx|), which only full-scale swings from
                // one frame to the next reach.
                nan_here = nan_here || std::fabs(x - previous_[c]) > 1.9f;
                previous_[c] = x;
#endif
#if defined(FAULT_NAN_FOR_LARGE_INPUT)
                // The fault: a rational clipper beyond 2, whose x^8 overflows beyond about 6e4.
                const float x2 = x * x;
                const float x8 = x2 * x2 * x2 * x2;
                if (std::fabs(x) > 2.0f) x = x * (1.0f + x8) / (1.0f + 2.0f * x8);
#endif
                x = broken || nan_here ? kNaN : x * gain;
#if defined(FAULT_RINGS_PAST_TAIL)
                // The fault: a one-pole echo of about two seconds, and a tail of 0.
                ring = x + ring * 0.9999f;
                x = 0.5f * x + 0.00005f * ring;
#endif
                if (std::fpclassify(x) == FP_SUBNORMAL) x = 0.0f;
#if defined(FAULT_SUBNORMAL_SILENCE)
                // The fault: silence comes out as the smallest subnormal numbers. Stored as
                // bits, since flush-to-zero would make any arithmetic result zero.
                if (x == 0.0f) x = std::bit_cast<float>(std::uint32_t{1});
#endif
                peak = std::max(peak, std::fabs(x));
            }
        }
        params_.at(1).set(std::isfinite(peak) ? std::min(peak, 1.0f) : 0.0f);
    }

private:
    qelt_core::ParamSet params_;
    float rate_ = 48000.0f;
    bool prepared_ = false;
    std::array<float, 64> ring_{};
    std::array<float, 64> memory_{};
    std::array<float, 64> previous_{};
    std::size_t silent_frames_ = 0;
    bool heard_ = false;
    bool last_zero_ = false;
#if defined(FAULT_SIXTEEN_INSTANCES)
    std::size_t slot_ = 15;
    bool owns_slot_ = false;
#endif
#if defined(FAULT_LOCKS)
    std::mutex lock_;
#endif
};

} // namespace

AudioComponentPlugInInterface* faulty_effect(const AudioComponentDescription* desc) {
    return qelt_au::factory<Faulty>(desc);
}
