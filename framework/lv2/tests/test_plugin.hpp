// A small plug-in for the adapter's paths: it scales every sample by "gain", reports "gain" on
// its meter, and records what each process call received, in fixed room.
#pragma once

#include "qelt_core/flush_to_zero.hpp"
#include "qelt_core/param.hpp"
#include "qelt_core/plugin.hpp"
#include "qelt_lv2/descriptor.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string_view>

namespace lv2_test {

inline constexpr std::array<std::string_view, 2> modes{"A", "B"};

// The order matters, because process reads gain at 0 and mode at 1 and sets level at 2. The meter
// reports the gain, so both share the maximum 4; mode's maximum 1 is the index of its last choice.
inline constexpr std::array<qelt_core::ParamInfo, 3> table{{
    {.id = "gain", .name = "Gain", .max = 4.0f, .default_value = 1.0f},
    {.id = "mode",
     .name = "Mode",
     .choices = modes,
     .max = 1.0f,
     .kind = qelt_core::ParamKind::Choice},
    {.id = "level", .name = "Level", .max = 4.0f, .kind = qelt_core::ParamKind::Meter},
}};

// Carries data both ways: prepare and process fill in the counters and values seen, while a test
// sets the two throw switches. Assigning a fresh Record clears both kinds at once.
struct Record {
    int prepares = 0;
    qelt_core::Config config{};
    std::size_t calls = 0;
    std::size_t frames = 0;     // over all calls
    std::size_t max_frames = 0; // the longest call
    std::size_t slice_count = 0;
    // No choice has the index -1, so this value shows that process has not yet read the mode.
    float mode_seen = -1.0f;
    bool flush_to_zero = false;
    bool throw_in_process = false;
    bool throw_in_prepare = false;
};

// One record for every instance: the tests make one at a time.
inline Record record;

class Scale {
public:
    Scale() : params_(qelt_core::ParamSet::with_channels(table, 4)) {}

    static qelt_core::Layout layout() {
        return {{{"Main", qelt_core::Range{1, 64}}}, {{"Main", qelt_core::MatchInput{}}}};
    }
    const qelt_core::ParamSet& params() const noexcept { return params_; }

    void prepare(const qelt_core::Config& config) {
        // Throws before anything is recorded, so a failed prepare leaves the count and the last
        // config as they were.
        if (record.throw_in_prepare) throw std::runtime_error("fault");
        ++record.prepares;
        record.config = config;
    }

    void process(qelt_core::Slices slices, const qelt_core::Transport&) {
        // Comes before any sample or counter is touched, so the buffers still hold their input
        // when the fault leaves.
        if (record.throw_in_process) throw std::runtime_error("fault");
        const float gain = params_.at(0).get();
        record.mode_seen = params_.at(1).get();
        // All bits of the mask must be set. Where kBits is 0 the comparison is 0 == 0 and this is
        // true without showing anything.
        record.flush_to_zero = (qelt_core::FlushToZero::read() & qelt_core::FlushToZero::kBits) ==
                               qelt_core::FlushToZero::kBits;
        ++record.calls;
        record.slice_count = slices.size();
        // Takes the first slice's length for all of them and counts frames, not samples: two
        // channels of 64 add 64.
        const std::size_t frames = slices.empty() ? 0 : slices[0].size();
        record.frames += frames;
        record.max_frames = std::max(record.max_frames, frames);
        // Scales in place; the slice is copied, but its elements still refer to the caller's
        // samples.
        for (const qelt_core::Slice slice : slices)
            for (float& x : slice)
                x *= gain;
        // Set even when there are no frames, so the meter follows the gain on each call that does
        // not throw.
        params_.at(2).set(gain);
    }

private:
    qelt_core::ParamSet params_;
};

inline constexpr std::array<qelt_lv2::Variant, 2> variants{{
    {.uri = "urn:qelt:test:scale:mono", .name = "Scale Mono", .channels = 1},
    {.uri = "urn:qelt:test:scale:stereo", .name = "Scale Stereo", .channels = 2},
}};
inline constexpr qelt_lv2::Bundle bundle{.variants = variants, .state_key = "urn:qelt:test:state"};

} // namespace lv2_test
