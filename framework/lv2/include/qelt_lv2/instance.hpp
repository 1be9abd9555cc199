// One LV2 plug-in instance over a type-erased plug-in: its ports, its lifecycle and its run.
#pragma once

#include "qelt_core/param.hpp"
#include "qelt_core/plugin.hpp"
#include "qelt_core/run_shell.hpp"
#include "qelt_lv2/bypass.hpp"
#include "qelt_lv2/ports.hpp"
#include "qelt_lv2/timeline.hpp"

#include <lv2/atom/atom.h>
#include <lv2/core/lv2.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace qelt_lv2 {

// The most channels a plug-in processes; a variant asking for more is refused.
inline constexpr std::uint32_t max_channels = 64;

// Frames handed to the plug-in per process call. A longer run is split, so a host's block may
// be any length whatever it announced; the controls are the same for every piece.
inline constexpr std::uint32_t chunk_frames = 4096;

class Instance {
public:
    // [host thread, instantiation] Reserves everything run needs; prepares nothing.
    Instance(std::unique_ptr<qelt_core::Inner> inner, std::uint32_t channels, bool transport,
             float sample_rate, LV2_URID_Map* map, const char* state_key);

    // [audio thread or host thread, never during run] Unknown port indices are ignored.
    void connect(std::uint32_t port, void* data) noexcept;

    // [host thread, instantiation] Clears the processing state; parameters stay. A fault in the
    // plug-in's prepare leaves it unprepared (false), and run gives silence until an activate
    // succeeds. Instantiation prepares too, so even a host that runs before activate gets a
    // ready plug-in.
    bool activate() noexcept;

    // [audio thread] Takes the control ports that changed since the last run, processes in
    // pieces of at most chunk_frames (split where a transport event falls), crossfades the
    // bypass, writes the meters once. Allocates nothing, locks nothing.
    void run(std::uint32_t frames) noexcept;

    // [host thread, concurrent with run] The ports carry every setting: nothing to store.
    static LV2_State_Status save() noexcept { return LV2_STATE_SUCCESS; }
    // [host thread, instantiation; safe beside run] A session or preset saved with the state
    // blob under the state key: the blob reaches the plug-in whole, at the next run's start.
    // Without it nothing changes (the ports carry the settings); a blob that is damaged or of
    // another type changes nothing.
    LV2_State_Status restore(LV2_State_Retrieve_Function retrieve,
                             LV2_State_Handle handle) noexcept;

private:
    // Throw what the plug-in throws; run turns that into silence.
    void run_block(std::uint32_t frames);
    void render(std::uint32_t offset, std::uint32_t frames, bool direct);
    void process_piece(std::uint32_t offset, std::uint32_t frames, bool direct);
    void take_controls() noexcept;
    void write_meters() noexcept;
    void silence(std::uint32_t frames) noexcept;
    [[nodiscard]] std::size_t measure_clearance() noexcept;

    std::unique_ptr<qelt_core::Inner> inner_;
    qelt_core::RunShell shell_;
    qelt_core::ParamSet params_;
    Ports ports_{}; // set once the parameters' control ports are counted
    qelt_core::Config config_;

    // A control input: its value is taken into the parameter only when its bits differ from
    // the last ones taken (at first, the parameter's own), so an unchanged port costs a compare.
    struct ControlIn {
        const float* port = nullptr;
        qelt_core::Param* param;
        std::uint32_t channel;
        std::uint32_t taken; // bits of the port's value as last taken
        bool per_channel;
    };
    struct MeterOut {
        float* port = nullptr;
        const qelt_core::Param* param;
        std::uint32_t channel;
    };
    std::vector<ControlIn> control_ins_;
    std::vector<MeterOut> meter_outs_;
    // By control port: the entry's index, in meter_outs_ when meter_bit is set.
    static constexpr std::uint32_t meter_bit = 0x8000'0000u;
    std::vector<std::uint32_t> control_entry_;

    std::vector<const float*> audio_in_; // one per channel
    std::vector<float*> audio_out_;      // one per channel
    const float* enabled_ = nullptr;
    const LV2_Atom_Sequence* time_ = nullptr;

    std::vector<float> scratch_; // channels x chunk_frames, for aliased buffers
    std::vector<float> dry_;     // channels x chunk_frames, the input while the bypass ramps
    std::array<qelt_core::Slice, max_channels> slices_{};

    // One audio port's buffer, for finding the buffers that share memory.
    struct Buffer {
        std::uintptr_t address;
        std::uint32_t channel;
        bool output;
    };
    std::array<Buffer, 2 * max_channels> buffers_{}; // room for measure_clearance's sort
    // The fewest bytes between an output and any buffer that writing it must leave alone,
    // measured again after the audio ports change. A run whose buffers span no more than this
    // writes the outputs directly; a longer one goes through scratch_.
    std::size_t clearance_ = 0;
    bool buffers_moved_ = true; // since clearance_ was measured

    Bypass bypass_;
    Timeline timeline_;
    qelt_core::Transport idle_transport_; // for a plug-in that takes none
    LV2_URID chunk_type_ = 0;             // atom:Chunk; 0 without the host's map
    LV2_URID state_key_ = 0;
};

} // namespace qelt_lv2
