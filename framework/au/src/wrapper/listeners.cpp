// Property listeners: the registry, and the notification pass that calls them.
#include "wrapper/wrapper.hpp"

#include <algorithm>
#include <vector>

namespace qelt_au {

// A null procedure could never be called, so it is not kept.
OSStatus add_property_listener(Instance& self, AudioUnitPropertyID id,
                               AudioUnitPropertyListenerProc proc, void* user_data) noexcept {
    if (proc == nullptr) return noErr;
    if (auto held = self.listeners.lock()) held->push_back(Listener{proc, user_data, id});
    return noErr;
}

OSStatus remove_property_listener(Instance& self, AudioUnitPropertyID id,
                                  AudioUnitPropertyListenerProc proc) noexcept {
    if (auto held = self.listeners.lock()) {
        std::erase_if(*held,
                      [&](const Listener& l) { return l.property_id == id && l.proc == proc; });
    }
    return noErr;
}

OSStatus remove_property_listener_with_user_data(Instance& self, AudioUnitPropertyID id,
                                                 AudioUnitPropertyListenerProc proc,
                                                 void* user_data) noexcept {
    if (auto held = self.listeners.lock()) {
        std::erase_if(*held, [&](const Listener& l) {
            return l.property_id == id && l.proc == proc && l.user_data == user_data;
        });
    }
    return noErr;
}

// The calls run from a snapshot with no lock held: a listener may set properties, add or
// remove listeners, and the registry stays open to other threads while a slow one runs.
void Instance::notify(AudioUnitPropertyID id, AudioUnitScope scope, AudioUnitElement element) {
    std::vector<Listener> snapshot; // allocates only when something matches
    if (auto held = listeners.lock()) {
        for (const Listener& listener : *held) {
            if (listener.property_id != id) continue;
            if (snapshot.empty()) snapshot.reserve(4);
            snapshot.push_back(listener);
        }
    }
    for (const Listener& listener : snapshot)
        listener.proc(listener.user_data, component, id, scope, element);
}

} // namespace qelt_au
