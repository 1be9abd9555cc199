// Render notifications: callbacks the render call brings before the pull and after the block.
// Host threads edit the master list under its lock and publish a copy; the render thread calls
// the callbacks from its own copy with no lock held. A notification that edits the list from
// inside its call is on the render thread, which must not wait: its edit is kept aside and
// applied by the render call once the phase's callbacks have returned. A removal from a host
// thread waits for the phase running at that moment instead, since the host may let go of the
// reference as soon as the removal returns.
#include "wrapper/wrapper.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace qelt_au {
namespace {

bool inside_a_notification(const Instance& self) noexcept {
    return self.notifying.load(std::memory_order_relaxed) == std::this_thread::get_id();
}

// May allocate on a list that has used up the room it was given.
void apply_edit(std::vector<Notify>& list, const NotifyEdit& edit) {
    if (edit.add) {
        list.push_back(edit.notify);
        return;
    }
    std::erase_if(list, [&](const Notify& n) {
        return n.callback == edit.notify.callback && n.reference == edit.notify.reference;
    });
}

// A host thread's list keeps room for the edits the render thread may make in it.
void keep_room(std::vector<Notify>& list) {
    if (list.capacity() - list.size() < kNotifyEditRoom)
        list.reserve(list.size() * 2 + kNotifyEditRoom);
}

// [render thread] The render thread's copy takes every edit it lacks; the master takes them
// all when its lock is free, and a copy published before that (built without them) takes them
// on adoption. Kept edits wait for a later phase when a host thread holds the master.
void settle_edits(Instance& self) {
    auto& edits = self.notify_edits;
    for (std::size_t i = self.notify_edits_adopted; i < edits.size(); ++i)
        apply_edit(self.notifies.current(), edits[i]);
    self.notify_edits_adopted = edits.size();

    auto master = self.notifies.try_lock();
    if (!master) return;
    if (self.notifies.adopt()) {
        for (const NotifyEdit& edit : edits)
            apply_edit(self.notifies.current(), edit);
    }
    for (const NotifyEdit& edit : edits)
        apply_edit(*master, edit);
    edits.clear(); // keeps its memory
    self.notify_edits_adopted = 0;
}

// [render thread] A phase of notifications, from adopting the list to the last callback's
// return, a fault's unwinding included.
class PhaseRunning {
public:
    // Both sides begin with a read-modify-write of the count, so one comes after the other:
    // either this phase reads the count a removal left and adopts the list it published, or the
    // removal finds this phase running.
    explicit PhaseRunning(std::atomic<std::uint32_t>& phases) noexcept
        : phases_(phases), begun_(phases.fetch_add(1, std::memory_order_acq_rel) + 1) {}
    PhaseRunning(const PhaseRunning&) = delete;
    PhaseRunning& operator=(const PhaseRunning&) = delete;
    // A plain store suffices at the end (an interlocked one is the dearest step of a phase): a
    // removal only ever adds 0, so nothing but this thread changes the count.
    ~PhaseRunning() { phases_.store(begun_ + 1, std::memory_order_release); }

private:
    std::atomic<std::uint32_t>& phases_;
    std::uint32_t begun_;
};

// [host thread, after publishing] returns once no phase that began before the publication is
// running, so none calls what the publication removed.
void wait_for_running_phase(Instance& self) noexcept {
    const std::uint32_t seen = self.notify_phases.fetch_add(0, std::memory_order_acq_rel);
    if (seen % 2 == 0) return;
    while (self.notify_phases.load(std::memory_order_acquire) == seen)
        std::this_thread::yield();
}

// From inside a notification: kept for the render call (growing past the reserved room only
// for a burst of edits in one phase). A broken list takes none.
void defer(Instance& self, const NotifyEdit& edit) {
    if (!self.notifies.broken()) self.notify_edits.push_back(edit);
}

} // namespace

// [host thread; or a notification on the render thread, deferred] waits for the notifies lock
// (never on the render thread); may allocate. Duplicates are kept.
OSStatus add_render_notify(Instance& self, AURenderCallback callback, void* reference) noexcept {
    const NotifyEdit edit{Notify{callback, reference}, true};
    if (inside_a_notification(self)) {
        defer(self, edit);
        return noErr;
    }
    self.notifies.edit([&](std::vector<Notify>& list) {
        keep_room(list);
        apply_edit(list, edit);
    });
    return noErr;
}

// [host thread; or a notification on the render thread, deferred] removes every matching
// registration; from a host thread, waits until a phase that is running has returned.
OSStatus remove_render_notify(Instance& self, AURenderCallback callback, void* reference) noexcept {
    const NotifyEdit edit{Notify{callback, reference}, false};
    if (inside_a_notification(self)) {
        defer(self, edit);
        return noErr;
    }
    if (self.notifies.edit([&](std::vector<Notify>& list) { apply_edit(list, edit); }))
        wait_for_running_phase(self);
    return noErr;
}

// [render thread] never waits; allocates only for edits past the reserved room. Each callback
// sees exactly this phase's bit; any other bit it changes stays as it left it.
void run_notifies(Instance& self, AudioUnitRenderActionFlags* flags,
                  const AudioTimeStamp* time_stamp, UInt32 frames, AudioBufferList* buffer_list,
                  AudioUnitRenderActionFlags action) {
    if (self.notifies.broken()) return;
    const PhaseRunning running(self.notify_phases);
    auto& edits = self.notify_edits;
    if (self.notifies.adopt()) self.notify_edits_adopted = 0; // the new copy lacks every edit
    if (!edits.empty()) settle_edits(self);

    const std::vector<Notify>& list = self.notifies.current();
    if (list.empty()) return;
    // Edits made from here on wait in `notify_edits`, so the list stays as it is while it runs.
    self.notifying.store(std::this_thread::get_id(), std::memory_order_relaxed);
    for (const Notify& notify : list) {
        if (notify.callback == nullptr) continue;
        *flags |= action;
        notify.callback(notify.reference, flags, time_stamp, 0, frames, buffer_list);
        *flags &= ~action;
    }
    self.notifying.store(std::thread::id{}, std::memory_order_relaxed);
    if (!edits.empty()) settle_edits(self);
}

} // namespace qelt_au
