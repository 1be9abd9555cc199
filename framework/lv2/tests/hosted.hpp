// The adapter tests' side of a host: the shared probe as a bundle of two variants, and one
// instance with its controls connected.
#pragma once

#include "qelt_lv2/descriptor.hpp"
#include "qelt_lv2/ports.hpp"
#include "qelt_testing/test_plugins.hpp"

#include <lv2/core/lv2.h>

#include <array>
#include <cstdint>
#include <stdexcept>

namespace lv2_test {

// LV2 builds the plug-in inside instantiate, out of a test's reach, so this probe keeps one
// record and one set of switches for every instance: the tests make one at a time.
inline qelt_testing::Record record;
inline qelt_testing::Controls controls;

class Probe : public qelt_testing::Probe {
public:
    Probe() : qelt_testing::Probe(lv2_test::record, lv2_test::controls) {}
};

inline constexpr std::array<qelt_lv2::Variant, 2> variants{{
    {.uri = "urn:qelt:test:scale:mono", .name = "Scale Mono", .channels = 1},
    {.uri = "urn:qelt:test:scale:stereo", .name = "Scale Stereo", .channels = 2},
}};
inline constexpr qelt_lv2::Bundle bundle{.variants = variants, .state_key = "urn:qelt:test:state"};

inline const LV2_Descriptor* descriptor(std::uint32_t index) {
    return qelt_lv2::descriptor<Probe, bundle>(index);
}

inline const LV2_Feature* const no_features[] = {nullptr};

// One instance of a variant with its control values; audio is connected by each test. The
// record and the switches start clear once it is instantiated.
struct Host {
    const LV2_Descriptor* d;
    LV2_Handle handle;
    qelt_lv2::Ports ports;
    float gain = 1.0f, mode = 0.0f, level = -1.0f;

    explicit Host(std::uint32_t variant, const LV2_Feature* const* features = no_features)
        : d(&descriptor_of(variant)), handle(d->instantiate(d, 48000.0, "/nowhere/", features)),
          ports{qelt_lv2::Ports::of(qelt_testing::kProbeTable, variants[variant].channels, false)} {
        record = {};
        controls = {};
        d->connect_port(handle, 0, &gain);
        d->connect_port(handle, 1, &mode);
        d->connect_port(handle, 2, &level);
    }
    ~Host() {
        d->deactivate(handle);
        d->cleanup(handle);
    }
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    void connect(std::uint32_t c, const float* in, float* out) {
        d->connect_port(handle, ports.input(c), const_cast<float*>(in));
        d->connect_port(handle, ports.output(c), out);
    }

private:
    static const LV2_Descriptor& descriptor_of(std::uint32_t variant) {
        const LV2_Descriptor* found = descriptor(variant);
        if (found == nullptr) throw std::out_of_range("the test bundle has no such variant");
        return *found;
    }
};

} // namespace lv2_test
