// Render notifications: callbacks the render call brings before the pull and after the block.
#include "qelt_au/wrapper.hpp"

#include <algorithm>
#include <vector>

namespace qelt_au {

// [host thread] waits for the notifies lock; may allocate. Duplicates are kept.
OSStatus add_render_notify(Instance& self, AURenderCallback callback, void* reference) noexcept {
    auto notifies = self.notifies.lock();
    if (notifies) notifies->push_back(Notify{callback, reference});
    return noErr;
}

// [host thread] waits for the notifies lock; removes every matching registration.
OSStatus remove_render_notify(Instance& self, AURenderCallback callback, void* reference) noexcept {
    auto notifies = self.notifies.lock();
    if (notifies) {
        std::erase_if(*notifies, [&](const Notify& n) {
            return n.callback == callback && n.reference == reference;
        });
    }
    return noErr;
}

// [render thread] never waits, never allocates. Each callback sees exactly this phase's bit;
// any other bit it changes stays as it left it.
void run_notifies(Instance& self, AudioUnitRenderActionFlags* flags,
                  const AudioTimeStamp* time_stamp, UInt32 frames, AudioBufferList* buffer_list,
                  AudioUnitRenderActionFlags action) {
    auto notifies = self.notifies.try_lock();
    if (!notifies) return;
    for (const Notify& notify : *notifies) {
        if (notify.callback == nullptr) continue;
        *flags |= action;
        notify.callback(notify.reference, flags, time_stamp, 0, frames, buffer_list);
        *flags &= ~action;
    }
}

} // namespace qelt_au
