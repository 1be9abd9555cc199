/*
 * Follows the host's transport from position events and answers where it is at the present frame.
 * The state is an anchor (frame and beat at the last event), the speed and tempo that hold since,
 * and the count of frames elapsed. take() moves the anchor to the present and lays the event's
 * values over it, while transport() computes forward from the anchor without changing it.
 * Instance::render reads the transport for a piece first and advances the timeline by that piece
 * afterwards.
 */
#include "qelt_lv2/timeline.hpp"

#include <lv2/atom/util.h>
#include <lv2/time/time.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <optional>

namespace qelt_lv2 {
namespace {

// Reads a T from the bytes after an atom's header; the caller has checked the size.
template <class T>
T body_as(const LV2_Atom& atom) noexcept {
    T value;
    // Copied rather than read through a cast pointer, so the bytes need neither hold a T object
    // nor be aligned for one.
    std::memcpy(&value, reinterpret_cast<const std::byte*>(&atom) + sizeof(LV2_Atom), sizeof value);
    return value;
}

} // namespace

Timeline::Timeline(LV2_URID_Map* map, float sample_rate) noexcept
    : sample_rate_(static_cast<double>(sample_rate)) {
    if (map == nullptr) return; // every URID stays 0, which no event carries as its type
    // Mapped once here, so reading events during a run compares integers and never calls the
    // host's map.
    const auto id = [map](const char* uri) { return map->map(map->handle, uri); };
    urid_ = {
        .sequence = id(LV2_ATOM__Sequence),
        .frame_time = id(LV2_ATOM__frameTime),
        .object = id(LV2_ATOM__Object),
        .blank = id(LV2_ATOM__Blank),
        .int_type = id(LV2_ATOM__Int),
        .long_type = id(LV2_ATOM__Long),
        .float_type = id(LV2_ATOM__Float),
        .double_type = id(LV2_ATOM__Double),
        .position = id(LV2_TIME__Position),
        .frame = id(LV2_TIME__frame),
        .speed = id(LV2_TIME__speed),
        .bpm = id(LV2_TIME__beatsPerMinute),
        .beat = id(LV2_TIME__beat),
        .bar = id(LV2_TIME__bar),
        .bar_beat = id(LV2_TIME__barBeat),
        .beats_per_bar = id(LV2_TIME__beatsPerBar),
    };
}

// Accepts four number types, since hosts differ in which one they send for a property. On false,
// out is left as it was.
bool Timeline::number(const LV2_Atom& atom, double& out) const noexcept {
    double value = 0.0;
    // Without a map the known types are 0 too, and an atom of type 0 would pass for an integer.
    if (atom.type == 0) return false;
    if (atom.type == urid_.int_type && atom.size >= sizeof(std::int32_t))
        value = body_as<std::int32_t>(atom);
    else if (atom.type == urid_.long_type && atom.size >= sizeof(std::int64_t))
        value = static_cast<double>(body_as<std::int64_t>(atom));
    else if (atom.type == urid_.float_type && atom.size >= sizeof(float))
        value = static_cast<double>(body_as<float>(atom));
    else if (atom.type == urid_.double_type && atom.size >= sizeof(double))
        value = body_as<double>(atom);
    else
        return false;
    // An infinity or NaN taken into the anchor would spread to every later position computed from
    // it.
    if (!std::isfinite(value)) return false;
    out = value;
    return true;
}

double Timeline::present_frame() const noexcept {
    return frame_ + speed_ * static_cast<double>(elapsed_);
}

double Timeline::present_beat() const noexcept {
    // With no tempo the distance in beats is unknown, so the anchor's beat is returned as it
    // stands.
    if (!has_tempo_) return beat_;
    // Elapsed frames over frames per minute, times beats per minute: 48000 frames at 48000 Hz,
    // speed 1 and tempo 120 are 2 beats. A negative speed counts backwards.
    return beat_ + speed_ * static_cast<double>(elapsed_) * tempo_ / (60.0 * sample_rate_);
}

bool Timeline::is_position(const LV2_Atom& event) const noexcept {
    if (event.type == 0 || (event.type != urid_.object && event.type != urid_.blank)) return false;
    // The size is checked before the object's head is read, as a short atom would end inside it.
    if (event.size < sizeof(LV2_Atom_Object_Body)) return false;
    LV2_Atom_Object_Body head;
    std::memcpy(&head, reinterpret_cast<const std::byte*>(&event) + sizeof(LV2_Atom), sizeof head);
    return head.otype == urid_.position;
}

void Timeline::take(const LV2_Atom& event) noexcept {
    if (!is_position(event)) return;
    const auto* bytes = reinterpret_cast<const std::byte*>(&event) + sizeof(LV2_Atom);

    // Collected first and applied after the loop, so the order of properties inside the event does
    // not matter. A property given twice keeps its last readable value.
    std::optional<double> frame, speed, bpm, beat, bar, bar_beat, beats_per_bar;
    // Properties, each padded to 8 bytes, up to the end of the object and no further.
    std::size_t at = sizeof(LV2_Atom_Object_Body);
    while (at + sizeof(LV2_Atom_Property_Body) <= event.size) {
        const auto* property = reinterpret_cast<const LV2_Atom_Property_Body*>(bytes + at);
        // Cannot wrap below zero: the loop condition has already made sure that the property's
        // head fits.
        const std::size_t room = event.size - at - sizeof(LV2_Atom_Property_Body);
        if (property->value.size > room) break;
        double value = 0.0;
        if (number(property->value, value)) {
            const LV2_URID key = property->key;
            if (key == urid_.frame)
                frame = value;
            else if (key == urid_.speed)
                speed = value;
            else if (key == urid_.bpm)
                bpm = value;
            else if (key == urid_.beat)
                beat = value;
            else if (key == urid_.bar)
                bar = value;
            else if (key == urid_.bar_beat)
                bar_beat = value;
            else if (key == urid_.beats_per_bar)
                beats_per_bar = value;
        }
        // A float property takes 16 bytes of head and 4 of value, so the next one starts 24 bytes
        // on.
        at += lv2_atom_pad_size(
            static_cast<std::uint32_t>(sizeof(LV2_Atom_Property_Body) + property->value.size));
    }

    // Everything the event leaves out goes on from where it has got to; a beat that rolled on
    // at no known tempo is lost.
    if (has_beat_ && !has_tempo_ && speed_ != 0.0 && elapsed_ > 0) has_beat_ = false;
    // Both positions are brought up to date before speed, tempo and elapsed_ change, because the
    // elapsed frames ran at the old values. From frame 1000 at speed 1, 512 frames later, an event
    // that only stops the transport leaves the anchor at 1512.
    frame_ = present_frame();
    beat_ = present_beat();
    elapsed_ = 0;
    if (frame) {
        frame_ = *frame;
        has_frame_ = true;
    }
    if (speed) speed_ = *speed;
    if (bpm) {
        tempo_ = *bpm;
        // A tempo of zero or less means none is known, and transport() then reports none.
        has_tempo_ = *bpm > 0.0;
    }
    // Kept for later events, which may send bar and bar beat alone. A value of zero or less leaves
    // the last one in force.
    if (beats_per_bar && *beats_per_bar > 0.0) {
        beats_per_bar_ = *beats_per_bar;
        has_beats_per_bar_ = true;
    }
    if (beat) {
        beat_ = *beat;
        has_beat_ = true;
    } else if (bar && bar_beat && has_beats_per_bar_) {
        // Bar 4 with 4 beats to the bar and bar beat 1.5 is beat 17.5. A beat sent directly takes
        // precedence over this sum.
        beat_ = *bar * beats_per_bar_ + *bar_beat;
        has_beat_ = true;
    }
}

qelt_core::Transport Timeline::transport() const noexcept {
    // Playing at any speed but 0, backwards included.
    qelt_core::Transport t{.sample_time = std::nullopt,
                           .tempo = std::nullopt,
                           .beat = std::nullopt,
                           .sample_rate = static_cast<float>(sample_rate_),
                           .playing = speed_ != 0.0};
    if (has_frame_) t.sample_time = present_frame();
    if (has_tempo_) t.tempo = tempo_;
    // Rolling at no known tempo, the beat has gone on by an unknown amount.
    if (has_beat_ && (has_tempo_ || speed_ == 0.0)) t.beat = present_beat();
    return t;
}

} // namespace qelt_lv2
