// Gloamer.so as a host finds it: the module at its built path, its factory registered
// in-process. The tests here reach the component through nothing else.
#pragma once

#include "gloamer/identity.hpp"
#include "qelt_testing/component.hpp"
#include "qelt_testing/host.hpp"

// The codes hosts have stored since the first release: they must never change.
inline constexpr AudioComponentDescription kGloamerDesc{
    kAudioUnitType_Effect, qelt_testing::fourcc("Glmr"), qelt_testing::fourcc("Qelt"), 0, 0};
static_assert(qelt_testing::description_of(gloamer_identity::identity).componentType ==
                  kGloamerDesc.componentType &&
              qelt_testing::description_of(gloamer_identity::identity).componentSubType ==
                  kGloamerDesc.componentSubType &&
              qelt_testing::description_of(gloamer_identity::identity).componentManufacturer ==
                  kGloamerDesc.componentManufacturer);

// Registered under `desc`, which a test may vary to stand for another component.
inline AudioComponent register_gloamer(const AudioComponentDescription& desc) {
    return qelt_testing::register_module(GLOAMER_MODULE, "GloamerFactory", desc, "Qelt: Gloamer",
                                         1);
}

// Registered once under the component's own description.
inline AudioComponent gloamer() {
    static const AudioComponent component = register_gloamer(kGloamerDesc);
    return component;
}
