// Small plug-ins for the adapters' paths that the effect does not take: a probing effect, one
// with a per-channel parameter, an instrument, and faults on demand. They know no host API, so
// every adapter's tests use the same ones. None allocates while rendering, so the allocation
// and thread tests can use them too.
#pragma once

#include "qelt_core/param.hpp"
#include "qelt_core/plugin.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string_view>

namespace qelt_testing {

inline constexpr std::array<std::string_view, 2> kModes{"A", "B"};

// Per block: samples times "gain"; "level" (a meter) gets the block's input peak.
inline constexpr std::array<qelt_core::ParamInfo, 3> kProbeTable{{
    {.id = "gain", .name = "Gain", .max = 1000.0f, .default_value = 1.0f},
    {.id = "mode",
     .name = "Mode",
     .choices = kModes,
     .max = 1.0f,
     .kind = qelt_core::ParamKind::Choice},
    {.id = "level", .name = "Level", .kind = qelt_core::ParamKind::Meter},
}};

struct MidiSeen {
    std::uint8_t status, data1, data2;
    std::uint32_t offset;
    std::uint64_t before_block; // process calls made before this event arrived
};

// What a plug-in saw, kept in fixed room so recording never allocates.
struct Record {
    int prepares = 0;
    qelt_core::Config config{};
    std::uint64_t blocks = 0;
    std::size_t slice_count = 0;
    std::size_t frames = 0;       // in the last block
    std::size_t total_frames = 0; // over all blocks
    std::size_t max_frames = 0;   // the longest block
    std::array<float*, 64> slice_data{};
    float gain_seen = 0.0f;
    float mode_seen = -1.0f;
    float input_peak = 0.0f;
    bool flushed_denormal = false;
    qelt_core::Transport transport{};
    std::array<MidiSeen, 2048> midi{};
    std::size_t midi_count = 0;
};

// Switches for faults and for what the plug-in answers.
struct Controls {
    bool throw_in_process = false;
    bool throw_in_prepare = false;
    bool throw_in_midi = false;
    std::uint32_t latency = 0;
    std::uint32_t tail = 12000;
};

inline std::atomic<int> probes_destroyed{0};

class Probe {
public:
    Probe() : Probe(own_record_, own_controls_) {}
    Probe(const Probe&) = delete;
    Probe& operator=(const Probe&) = delete;
    ~Probe() { probes_destroyed.fetch_add(1); }

    static qelt_core::Layout layout() {
        return {{{"Main", qelt_core::Range{1, 64}}}, {{"Main", qelt_core::MatchInput{}}}};
    }
    qelt_core::ParamSet params() const { return params_; }

    void prepare(const qelt_core::Config& config) {
        if (controls.throw_in_prepare) throw std::runtime_error("prepare fault");
        ++record.prepares;
        record.config = config;
    }

    void process(qelt_core::Slices slices, const qelt_core::Transport& transport) {
        if (controls.throw_in_process) throw std::runtime_error("process fault");
        // A product below the smallest normal float survives only without flush-to-zero.
        volatile float tiny = 1e-30f;
        record.flushed_denormal = tiny * 1e-10f == 0.0f;

        ++record.blocks;
        record.slice_count = slices.size();
        record.frames = slices.empty() ? 0 : slices[0].size();
        record.total_frames += record.frames;
        record.max_frames = std::max(record.max_frames, record.frames);
        record.transport = transport;
        const float gain = params_.at(0).get();
        record.gain_seen = gain;
        record.mode_seen = params_.at(1).get();
        float peak = 0.0f;
        for (std::size_t c = 0; c < slices.size(); ++c) {
            record.slice_data[c] = slices[c].data();
            for (float& x : slices[c]) {
                peak = std::max(peak, std::fabs(x));
                x *= gain;
            }
        }
        record.input_peak = peak;
        params_.at(2).set(peak);
    }

    std::uint32_t latency() const { return controls.latency; }
    std::uint32_t tail() const { return controls.tail; }

    Record& record;
    Controls& controls;

protected:
    // For an adapter that builds the plug-in where a test cannot reach it: the probe records
    // into, and takes its switches from, storage the test holds.
    Probe(Record& shared_record, Controls& shared_controls)
        : record(shared_record), controls(shared_controls),
          params_(qelt_core::ParamSet::with_channels(kProbeTable, 64)) {}

private:
    Record own_record_;
    Controls own_controls_;
    qelt_core::ParamSet params_;
};

// Index 2 holds one value per channel, so its ids are 256 + channel.
inline constexpr std::array<qelt_core::ParamInfo, 3> kPerChannelTable{{
    {.id = "a", .name = "A"},
    {.id = "b", .name = "B"},
    {.id = "trim", .name = "Trim", .min = -1.0f, .max = 1.0f, .per_channel = true},
}};

class PerChannel {
public:
    PerChannel() : params_(qelt_core::ParamSet::with_channels(kPerChannelTable, 64)) {}

    static qelt_core::Layout layout() {
        return {{{"Main", qelt_core::Range{1, 8}}}, {{"Main", qelt_core::MatchInput{}}}};
    }
    qelt_core::ParamSet params() const { return params_; }
    void prepare(const qelt_core::Config&) {}
    // Each channel is offset by its own trim value.
    void process(qelt_core::Slices slices, const qelt_core::Transport&) {
        for (std::size_t c = 0; c < slices.size(); ++c) {
            const float trim = params_.at(2).get_ch(c);
            for (float& x : slices[c])
                x += trim;
        }
    }

private:
    qelt_core::ParamSet params_;
};

class Instrument {
public:
    Instrument() : params_(qelt_core::ParamSet::with_channels(kProbeTable, 64)) {}

    // No input bus: the bounds come from the output.
    static qelt_core::Layout layout() { return {{}, {{"Out", qelt_core::Range{1, 8}}}}; }
    qelt_core::ParamSet params() const { return params_; }
    bool is_instrument() const { return true; }

    void prepare(const qelt_core::Config& config) {
        ++record.prepares;
        record.config = config;
    }
    void process(qelt_core::Slices slices, const qelt_core::Transport&) {
        ++record.blocks;
        record.slice_count = slices.size();
        record.frames = slices.empty() ? 0 : slices[0].size();
        record.total_frames += record.frames;
        record.max_frames = std::max(record.max_frames, record.frames);
        float peak = 0.0f;
        for (const auto& slice : slices)
            for (float x : slice)
                peak = std::max(peak, std::fabs(x));
        record.input_peak = peak;
        // A tone of the last note's velocity, so the output shows the block was processed.
        for (const auto& slice : slices)
            std::fill(slice.begin(), slice.end(), velocity_);
    }
    void midi(std::uint8_t status, std::uint8_t data1, std::uint8_t data2, std::uint32_t offset) {
        if (controls.throw_in_midi) throw std::runtime_error("midi fault");
        if (record.midi_count < record.midi.size())
            record.midi[record.midi_count++] = {status, data1, data2, offset, record.blocks};
        velocity_ = static_cast<float>(data2) / 127.0f;
    }

    Record record;
    Controls controls;

private:
    qelt_core::ParamSet params_;
    float velocity_ = 0.0f;
};

} // namespace qelt_testing
