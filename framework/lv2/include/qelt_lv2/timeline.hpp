// The host's timeline as its time:Position events describe it: where the transport is, how fast
// it moves and at what tempo, carried forward frame by frame between events so that the
// position handed to the plug-in stays exact across blocks, tempo changes and relocations.
#pragma once

#include "qelt_core/plugin.hpp"

#include <lv2/atom/atom.h>
#include <lv2/urid/urid.h>

#include <cstdint>

namespace qelt_lv2 {

class Timeline {
public:
    // [host thread, instantiation] Maps the vocabulary; without a map every event is foreign.
    Timeline(LV2_URID_Map* map, float sample_rate) noexcept;

    // [audio thread] Whether an event is a time:Position object, which take reads.
    [[nodiscard]] bool is_position(const LV2_Atom& event) const noexcept;

    // [audio thread] Takes what one event says at the present frame, if it is a time:Position
    // object. The caller has checked that the event's body fits its buffer; what does not fit
    // inside the event is not read.
    void take(const LV2_Atom& event) noexcept;

    // [audio thread] The transport at the present frame, for the next piece of audio.
    [[nodiscard]] qelt_core::Transport transport() const noexcept;

    // [audio thread] Moves the present frame on by that many frames at the present speed.
    void advance(std::uint32_t frames) noexcept { elapsed_ += frames; }

    // For reading the port: the sequence's type and its unit of audio frames.
    [[nodiscard]] LV2_URID sequence_type() const noexcept { return urid_.sequence; }
    [[nodiscard]] LV2_URID frame_time() const noexcept { return urid_.frame_time; }

private:
    // A number of any of the atom number types, as a double; false if it is none or not finite.
    [[nodiscard]] bool number(const LV2_Atom& atom, double& out) const noexcept;

    // The present position is the last event's plus the frames since then at its speed, never
    // a running sum: it is the same however the host splits its blocks.
    [[nodiscard]] double present_frame() const noexcept;
    [[nodiscard]] double present_beat() const noexcept;

    struct Urids {
        LV2_URID sequence = 0, frame_time = 0, object = 0, blank = 0;
        LV2_URID int_type = 0, long_type = 0, float_type = 0, double_type = 0;
        LV2_URID position = 0, frame = 0, speed = 0, bpm = 0, beat = 0, bar = 0, bar_beat = 0,
                 beats_per_bar = 0;
    } urid_;
    double sample_rate_;

    // What the host has said, as at the last event; absent until it says it.
    bool has_frame_ = false, has_tempo_ = false, has_beat_ = false, has_beats_per_bar_ = false;
    double frame_ = 0.0;
    double tempo_ = 0.0; // beats per minute
    double beat_ = 0.0;  // from the timeline's origin, the one time:bar counts from
    double beats_per_bar_ = 0.0;
    double speed_ = 0.0;        // 0 stopped, 1 rolling; unknown counts as stopped
    std::uint64_t elapsed_ = 0; // frames since the last event
};

} // namespace qelt_lv2
