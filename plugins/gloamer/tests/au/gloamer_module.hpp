// Gloamer.so as a host finds it: the module at its built path, its factory registered
// in-process. The tests here reach the component through nothing else.
#pragma once

#include "qelt_testing/component.hpp"
#include "qelt_testing/host.hpp"

// Registered under `desc`, which a test may vary to stand for another component.
inline AudioComponent register_gloamer(const AudioComponentDescription& desc) {
    return qelt_testing::register_module(GLOAMER_MODULE, desc, "Qelt: Gloamer", 1);
}

// Registered once under the component's own description.
inline AudioComponent gloamer() {
    static const AudioComponent component = register_gloamer(qelt_testing::kGloamerDesc);
    return component;
}
