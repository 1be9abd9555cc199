// The loadable component's one export: the factory a host's component manager calls once for
// every instance it creates.
#include "qelt_au/factory.hpp"
#include "gloamer/gloamer.hpp"

#include <AudioToolbox/AudioToolbox.h>

#include <type_traits>

// [host thread] Hosts look this name up from the Info.plist entry "factoryFunction": it must
// never change, and it is the only symbol the module exports.
extern "C" __attribute__((visibility("default"))) AudioComponentPlugInInterface*
GloamerFactory(const AudioComponentDescription* desc) {
    return qelt_au::factory<Gloamer>(desc);
}

static_assert(std::is_same_v<decltype(&GloamerFactory), AudioComponentFactoryFunction>);
