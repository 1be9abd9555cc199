// The adapter tests' side of a host: the shared test plug-ins as bundles, and one instance of a
// plug-in with its ports, driven through its LV2 descriptor as a host would.
#pragma once

#include "qelt_lv2/descriptor.hpp"
#include "qelt_lv2/ports.hpp"
#include "qelt_testing/test_plugins.hpp"

#include <lv2/core/lv2.h>
#include <lv2/state/state.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace lv2_test {

// LV2 builds the plug-in inside instantiate, out of a test's reach, so this probe keeps one
// record and one set of switches for every instance: the tests make one at a time.
inline qelt_testing::Record record;
inline qelt_testing::Controls controls;

class Probe : public qelt_testing::Probe {
public:
    Probe() : qelt_testing::Probe(lv2_test::record, lv2_test::controls) {}
};

// What one block of a plug-in that takes the transport was given.
struct Block {
    std::size_t frames;
    qelt_core::Transport transport;
};
inline std::array<Block, 512> blocks{};
inline std::size_t block_count = 0;

// The probe, asking for the host's transport and keeping each block's.
class Clocked : public Probe {
public:
    static constexpr bool uses_transport = true;

    void process(qelt_core::Slices slices, const qelt_core::Transport& transport) {
        if (block_count < blocks.size())
            blocks[block_count++] = {slices.empty() ? 0 : slices[0].size(), transport};
        Probe::process(slices, transport);
    }
};

inline constexpr std::array<qelt_lv2::Variant, 2> variants{{
    {.uri = "urn:qelt:test:scale:mono", .name = "Scale Mono", .channels = 1},
    {.uri = "urn:qelt:test:scale:stereo", .name = "Scale Stereo", .channels = 2},
}};
inline constexpr qelt_lv2::Bundle bundle{.variants = variants, .state_key = "urn:qelt:test:state"};

inline constexpr std::array<qelt_lv2::Variant, 3> trim_variants{{
    {.uri = "urn:qelt:test:trim:mono", .name = "Trim Mono", .channels = 1},
    {.uri = "urn:qelt:test:trim:stereo", .name = "Trim Stereo", .channels = 2},
    {.uri = "urn:qelt:test:trim:three", .name = "Trim Three", .channels = 3},
}};
inline constexpr qelt_lv2::Bundle trim_bundle{.variants = trim_variants,
                                              .state_key = "urn:qelt:test:trim:state"};

inline constexpr std::array<qelt_lv2::Variant, 1> clocked_variants{{
    {.uri = "urn:qelt:test:clocked", .name = "Clocked", .channels = 1},
}};
inline constexpr qelt_lv2::Bundle clocked_bundle{.variants = clocked_variants,
                                                 .state_key = "urn:qelt:test:clocked:state"};

inline const LV2_Descriptor* descriptor(std::uint32_t index) {
    return qelt_lv2::descriptor<Probe, bundle>(index);
}

inline const LV2_Feature* const no_features[] = {nullptr};

// One instance of a plug-in, its descriptor and its port numbering; ports are connected by
// each test. The probe's record and switches start clear once it is instantiated.
class Instance {
public:
    Instance(const LV2_Descriptor* of, qelt_lv2::Ports numbering,
             const LV2_Feature* const* features = no_features, double rate = 48000.0)
        : d(checked(of)), handle(d->instantiate(d, rate, "/nowhere/", features)), ports(numbering) {
        record = {};
        controls = {};
        block_count = 0;
    }
    ~Instance() {
        if (handle == nullptr) return;
        d->deactivate(handle);
        d->cleanup(handle);
    }
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    void connect(std::uint32_t port, const void* data) const {
        d->connect_port(handle, port, const_cast<void*>(data));
    }
    void connect(std::uint32_t c, const float* in, float* out) const {
        connect(ports.input(c), in);
        connect(ports.output(c), out);
    }
    void run(std::uint32_t frames) const { d->run(handle, frames); }

    const LV2_Descriptor* d;
    LV2_Handle handle;
    qelt_lv2::Ports ports;

private:
    static const LV2_Descriptor* checked(const LV2_Descriptor* d) {
        if (d == nullptr) throw std::out_of_range("the test bundle has no such variant");
        return d;
    }
};

// The probe, one variant of it, with its three controls connected.
struct Host : Instance {
    float gain = 1.0f, mode = 0.0f, level = -1.0f;

    explicit Host(std::uint32_t variant, const LV2_Feature* const* features = no_features)
        : Instance(descriptor(variant),
                   qelt_lv2::Ports::of(qelt_testing::kProbeTable, channels_of(variant), false),
                   features) {
        connect(0, &gain);
        connect(1, &mode);
        connect(2, &level);
    }

private:
    static std::uint32_t channels_of(std::uint32_t variant) {
        return variant < variants.size() ? variants[variant].channels : 0;
    }
};

// What a host's saved state hands restore: at most one property, a chunk of bytes under `key`.
struct SavedState {
    LV2_URID key = 0, type = 0;
    const std::vector<std::uint8_t>* bytes = nullptr;

    static const void* retrieve(LV2_State_Handle handle, std::uint32_t key, std::size_t* size,
                                std::uint32_t* type, std::uint32_t* flags) {
        const auto& s = *static_cast<const SavedState*>(handle);
        if (key != s.key || s.bytes == nullptr) return nullptr;
        *size = s.bytes->size();
        *type = s.type;
        *flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
        return s.bytes->data();
    }
};

} // namespace lv2_test
