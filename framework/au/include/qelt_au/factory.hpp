// What a plug-in needs to export its Audio Unit factory: the component factory for any
// effect type, which a module's exported factory function calls.
#pragma once

#include "qelt_core/plugin.hpp"

#include <AudioToolbox/AudioToolbox.h>

#include <memory>

namespace qelt_au {

// [host thread] Builds an instance around an effect; null for a null description.
[[nodiscard]] AudioComponentPlugInInterface*
create_instance(const AudioComponentDescription* desc,
                std::unique_ptr<qelt_core::Inner> (*make_effect)());

// [host thread] Builds a new instance hosting a default-constructed P; null for a null
// description. Errors in P's constant tables propagate and stop the program.
template <qelt_core::Plugin P>
AudioComponentPlugInInterface* factory(const AudioComponentDescription* desc) {
    return create_instance(desc, []() -> std::unique_ptr<qelt_core::Inner> {
        return std::make_unique<qelt_core::PluginInner<P>>();
    });
}

} // namespace qelt_au
