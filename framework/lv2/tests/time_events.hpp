// time:Position events as hosts forge them into an atom port's buffer, for the tests of the
// transport's input.
#pragma once

#include "qelt_testing/urid_map.hpp"

#include <lv2/atom/forge.h>
#include <lv2/time/time.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace lv2_test {

// What one time:Position event says; absent fields are left out of the object.
struct Position {
    std::optional<std::int64_t> frame = std::nullopt;
    std::optional<float> speed = std::nullopt;
    std::optional<float> bpm = std::nullopt;
    std::optional<float> bar_beat = std::nullopt;
    std::optional<float> beats_per_bar = std::nullopt;
    std::optional<std::int64_t> bar = std::nullopt;
    std::optional<double> beat = std::nullopt;
};

// The port's buffer, filled with a sequence of events before each run as a host fills it.
class Sequence {
public:
    explicit Sequence(qelt_testing::UridMap& urids) : urids_(urids), buffer_(1024) {
        lv2_atom_forge_init(&forge_, urids.map_data());
        clear();
    }

    void clear() {
        lv2_atom_forge_set_buffer(&forge_, reinterpret_cast<std::uint8_t*>(buffer_.data()),
                                  buffer_.size() * sizeof(std::uint64_t));
        lv2_atom_forge_sequence_head(&forge_, &sequence_, 0);
    }

    void add(std::int64_t frame, const Position& p) {
        lv2_atom_forge_frame_time(&forge_, frame);
        LV2_Atom_Forge_Frame object;
        lv2_atom_forge_object(&forge_, &object, 0, id(LV2_TIME__Position));
        if (p.frame) {
            lv2_atom_forge_key(&forge_, id(LV2_TIME__frame));
            lv2_atom_forge_long(&forge_, *p.frame);
        }
        const auto number = [this](const char* key, std::optional<float> value) {
            if (!value) return;
            lv2_atom_forge_key(&forge_, id(key));
            lv2_atom_forge_float(&forge_, *value);
        };
        number(LV2_TIME__speed, p.speed);
        number(LV2_TIME__beatsPerMinute, p.bpm);
        number(LV2_TIME__barBeat, p.bar_beat);
        number(LV2_TIME__beatsPerBar, p.beats_per_bar);
        if (p.bar) {
            lv2_atom_forge_key(&forge_, id(LV2_TIME__bar));
            lv2_atom_forge_long(&forge_, *p.bar);
        }
        if (p.beat) {
            lv2_atom_forge_key(&forge_, id(LV2_TIME__beat));
            lv2_atom_forge_double(&forge_, *p.beat);
        }
        lv2_atom_forge_pop(&forge_, &object);
    }

    // Another kind of event, which the transport ignores.
    void add_int(std::int64_t frame, std::int32_t value) {
        lv2_atom_forge_frame_time(&forge_, frame);
        lv2_atom_forge_int(&forge_, value);
    }

    [[nodiscard]] LV2_Atom_Sequence* data() {
        return reinterpret_cast<LV2_Atom_Sequence*>(buffer_.data());
    }

private:
    LV2_URID id(const char* uri) { return urids_.map(uri); }

    qelt_testing::UridMap& urids_;
    std::vector<std::uint64_t> buffer_; // atoms are 64-bit aligned
    LV2_Atom_Forge forge_{};
    LV2_Atom_Forge_Frame sequence_{};
};

} // namespace lv2_test
