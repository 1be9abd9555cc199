// Render notifications: callbacks the render call brings before the pull and after the block.
// Host threads edit the master list under its lock and publish a copy; the render thread calls
// the callbacks from its own copy with no lock held. A notification that edits the list from
// inside its call is on the render thread, which must not wait or allocate: its edit is kept
// aside and applied by the render call once the phase's callbacks have returned, an add only
// where there is room; the rest wait for a host thread's next edit, which may allocate. A
// removal from a host thread waits for the phase of notifications running at that moment
// instead, since the host may let go of the reference as soon as the removal returns.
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

void remove_matching(std::vector<Notify>& list, const Notify& notify) noexcept {
    std::erase_if(list, [&](const Notify& n) {
        return n.callback == notify.callback && n.reference == notify.reference;
    });
}

// [host thread, holding the master] may allocate.
void apply_edit(std::vector<Notify>& list, const NotifyEdit& edit) {
    if (edit.add)
        list.push_back(edit.notify);
    else
        remove_matching(list, edit.notify);
}

// [render thread] never allocates: an add that finds no room is not applied, and says so.
bool apply_in_room(std::vector<Notify>& list, const NotifyEdit& edit) noexcept {
    if (!edit.add) {
        remove_matching(list, edit.notify);
        return true;
    }
    if (list.size() == list.capacity()) return false;
    list.push_back(edit.notify);
    return true;
}

// [host thread, holding the master] the edits the render thread handed over come first, in
// their order; afterwards the list keeps room for the render thread's next ones.
void edit_master(Instance& self, std::vector<Notify>& list, const NotifyEdit& edit) {
    for (const NotifyEdit& waiting : self.notify_waiting)
        apply_edit(list, waiting);
    self.notify_waiting.clear(); // keeps its memory
    apply_edit(list, edit);
    if (list.capacity() - list.size() < kNotifyEditRoom)
        list.reserve(list.size() * 2 + kNotifyEditRoom);
}

} // namespace

// [render thread] A newly adopted copy lacks every kept edit.
void copy_adopted(Instance& self) noexcept {
    for (NotifyEdit& edit : self.notify_edits)
        edit.copied = false;
    self.notify_copy_full = false;
}

namespace {

// [render thread] The copy takes the kept edits it lacks, in order. Once an add finds it full,
// later adds wait for the next published copy; removals still apply at once.
void copy_edits(Instance& self) noexcept {
    std::vector<Notify>& copy = self.notifies.current();
    for (NotifyEdit& edit : self.notify_edits) {
        if (edit.copied || (edit.add && self.notify_copy_full)) continue;
        edit.copied = apply_in_room(copy, edit);
        if (!edit.copied) self.notify_copy_full = true;
    }
}

// [render thread, holding the master] Hands the kept edits over in order: straight into the
// master while it has room and nothing waits before them, else into `notify_waiting`.
// Returns how many it handed over.
std::size_t hand_over(Instance& self, std::vector<Notify>& master) noexcept {
    std::vector<NotifyEdit>& waiting = self.notify_waiting;
    std::size_t handed = 0;
    for (const NotifyEdit& edit : self.notify_edits) {
        if (!waiting.empty() || !apply_in_room(master, edit)) {
            if (waiting.size() == waiting.capacity()) break;
            waiting.push_back(edit);
        }
        ++handed;
    }
    return handed;
}

} // namespace

// [render thread] Never waits or allocates. The copy takes what it can; the master takes the
// rest when its lock is free, and a copy published before that (built without them) takes
// them on adoption. Kept edits wait for a later phase when a host thread holds the master.
void settle_edits(Instance& self) noexcept {
    copy_edits(self);
    auto master = self.notifies.try_lock();
    if (!master) return;
    if (self.notifies.adopt()) {
        copy_adopted(self);
        copy_edits(self);
    }
    auto& edits = self.notify_edits;
    edits.erase(edits.begin(),
                edits.begin() + static_cast<std::ptrdiff_t>(hand_over(self, *master)));
}

namespace {

// [host thread, after publishing] returns once no phase of notifications that began before the
// publication is running, so none calls what the publication removed. On the render thread (its
// input callback removing one, between the phases) it finds none running and returns at once.
// Both sides begin with a read-modify-write of the count, so one comes after the other: either
// the phase reads the count this left and adopts the list it published, or this finds the
// phase running.
void wait_for_running_phase(Instance& self) noexcept {
    const std::uint32_t seen = self.notify_phases.fetch_add(0, std::memory_order_acq_rel);
    if (seen % 2 == 0) return;
    while (self.notify_phases.load(std::memory_order_acquire) == seen)
        std::this_thread::yield();
}

// From inside a notification: kept for the render call, within the reserved room. A broken
// list takes none.
void defer(Instance& self, const NotifyEdit& edit) noexcept {
    std::vector<NotifyEdit>& edits = self.notify_edits;
    if (self.notifies.broken() || edits.size() == edits.capacity()) return;
    edits.push_back(edit);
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
    self.notifies.edit([&](std::vector<Notify>& list) { edit_master(self, list, edit); });
    return noErr;
}

// [host thread; or a notification on the render thread, deferred] removes every matching
// registration; from a host thread, waits until a phase of notifications that is running has
// returned.
OSStatus remove_render_notify(Instance& self, AURenderCallback callback, void* reference) noexcept {
    const NotifyEdit edit{Notify{callback, reference}, false};
    if (inside_a_notification(self)) {
        defer(self, edit);
        return noErr;
    }
    if (self.notifies.edit([&](std::vector<Notify>& list) { edit_master(self, list, edit); }))
        wait_for_running_phase(self);
    return noErr;
}

} // namespace qelt_au
