// Render notifications: callbacks the render call brings before the pull and after the block.
// Host threads edit the master list under its lock and publish a copy; the render thread calls
// the callbacks from its own copy with no lock held. A notification that edits the list from
// inside its call is on the render thread, which must not wait or allocate: its edit is kept
// aside and applied by the render call once the phase's callbacks have returned, an add only
// where there is room; the rest wait for a host thread's next edit, which may allocate and
// applies them before its own, so edits take effect in the order they were made. A
// removal from a host thread waits for the phase of notifications running at that moment
// instead, since the host may let go of the reference as soon as the removal returns.
#include "wrapper/wrapper.hpp"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <linux/membarrier.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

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

// [host thread, holding the master] the edits notifications made come first, in their order;
// the copy it publishes says how far it has them. Afterwards the list keeps room for the render
// thread's next ones.
void edit_master(Instance& self, std::vector<Notify>& list, const NotifyEdit& edit) {
    const std::uint64_t end = self.notify_ring_written.load(std::memory_order_acquire);
    for (std::uint64_t seq = self.notify_ring_taken.load(std::memory_order_relaxed); seq < end;
         ++seq)
        apply_edit(list, self.notify_ring[seq % kNotifyEditLimit]);
    self.notify_ring_taken.store(end, std::memory_order_release);
    self.notifies.stamp(end);
    apply_edit(list, edit);
    if (list.capacity() - list.size() < kNotifyEditRoom)
        list.reserve(list.size() * 2 + kNotifyEditRoom);
}

// [render thread] the kept edits that a copy, or the master, has.
void forget_edits_before(Instance& self, std::uint64_t seq) noexcept {
    std::erase_if(self.notify_edits, [&](const NotifyEdit& edit) { return edit.seq < seq; });
}

} // namespace

// [render thread] A newly adopted copy has the kept edits a host thread took before publishing
// it, and lacks the rest.
void copy_adopted(Instance& self) noexcept {
    forget_edits_before(self, self.notifies.current_stamp());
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

// [render thread, holding the master] Takes the waiting edits into the master in order while it
// has room; from the first add that finds none on, they wait for a host thread's edit. Returns
// how far the master has them.
std::uint64_t take_in_room(Instance& self, std::vector<Notify>& master) noexcept {
    const std::uint64_t end = self.notify_ring_written.load(std::memory_order_relaxed);
    std::uint64_t seq = self.notify_ring_taken.load(std::memory_order_relaxed);
    while (seq < end && apply_in_room(master, self.notify_ring[seq % kNotifyEditLimit]))
        ++seq;
    self.notify_ring_taken.store(seq, std::memory_order_release);
    return seq;
}

} // namespace

// [render thread] Never waits or allocates. The copy takes what it can; the master takes the
// rest when its lock is free, and a copy published before that (built without them) takes
// them on adoption. While a host thread holds the master, its edit takes them instead.
void settle_edits(Instance& self) noexcept {
    copy_edits(self);
    auto master = self.notifies.try_lock();
    if (!master) return;
    if (self.notifies.adopt()) {
        copy_adopted(self);
        copy_edits(self);
    }
    // Every copy published from now on is made from the master, which has these.
    forget_edits_before(self, take_in_room(self, *master));
}

namespace {

#if defined(__linux__)
long membarrier(int command) noexcept {
    return syscall(SYS_membarrier, command, 0, 0);
}
#endif

// [host thread] a full barrier on every thread of the process that is running, this one
// included; only once light_phases_available has said yes.
void barrier_on_every_thread() noexcept {
#if defined(__linux__)
    (void)membarrier(MEMBARRIER_CMD_PRIVATE_EXPEDITED);
#endif
}

// [host thread, after publishing] returns once no phase of notifications that began before the
// publication is running, so none calls what the publication removed. On the render thread (its
// input callback removing one, between the phases) it finds none running and returns at once.
// Either the phase's write of the count comes first, and this reads it, or the phase reads the
// publication: with light phases the barrier orders the phase's write before its read, and
// this side's publication before its read; without, both sides' read-modify-writes do.
void wait_for_running_phase(Instance& self) noexcept {
    std::uint32_t seen = 0;
    if (self.light_phases) {
        barrier_on_every_thread();
        seen = self.notify_phases.load(std::memory_order_acquire);
    } else {
        seen = self.notify_phases.fetch_add(0, std::memory_order_acq_rel);
    }
    if (seen % 2 == 0) return;
    while (self.notify_phases.load(std::memory_order_acquire) == seen)
        std::this_thread::yield();
}

bool same_pair(const Notify& a, const Notify& b) noexcept {
    return a.callback == b.callback && a.reference == b.reference;
}

// [render thread, inside a notification] Whether removing the pair would change anything the
// render thread knows of: it is in the copy and no kept removal of it came since, or a kept
// add of it is the last kept edit of that pair. Anything else is a host thread's concurrent
// edit, which either order may follow.
bool removal_matters(const Instance& self, const Notify& notify) noexcept {
    const std::vector<NotifyEdit>& edits = self.notify_edits;
    for (auto edit = edits.rbegin(); edit != edits.rend(); ++edit)
        if (same_pair(edit->notify, notify)) return edit->add;
    const std::vector<Notify>& copy = self.notifies.current();
    return std::any_of(copy.begin(), copy.end(),
                       [&](const Notify& n) { return same_pair(n, notify); });
}

// From inside a notification: kept for the render call and queued for the master, within the
// reserved room. A broken list takes none. An add that finds no room left for it is refused;
// a removal that matters always gets a place, or, past every place (more distinct pairs
// removed inside one phase than the room holds, while a host thread held the master at every
// phase's end), breaks the list: no notification is called again, the removed one included.
OSStatus defer(Instance& self, NotifyEdit edit) noexcept {
    std::vector<NotifyEdit>& edits = self.notify_edits;
    if (self.notifies.broken()) return noErr;
    const std::uint64_t seq = self.notify_ring_written.load(std::memory_order_relaxed);
    const std::uint64_t queued = seq - self.notify_ring_taken.load(std::memory_order_acquire);
    const std::size_t used = std::max<std::size_t>(edits.size(), queued);
    if (edit.add) {
        if (used + kNotifyRemovalRoom >= kNotifyEditLimit) return kAudio_MemFullError;
    } else {
        if (!removal_matters(self, edit.notify)) return noErr;
        if (used >= kNotifyEditLimit) {
            self.notifies.mark_broken();
            return noErr;
        }
    }
    edit.seq = seq;
    self.notify_ring[seq % kNotifyEditLimit] = edit;
    self.notify_ring_written.store(seq + 1, std::memory_order_release);
    edits.push_back(edit);
    return noErr;
}

} // namespace

// A process registers once; a kernel without the command, or a sandbox that refuses it, leaves
// the render thread its locked operation.
bool light_phases_available() noexcept {
#if defined(__linux__)
    static const bool registered = [] {
        const long commands = membarrier(MEMBARRIER_CMD_QUERY);
        return commands > 0 && (commands & MEMBARRIER_CMD_PRIVATE_EXPEDITED) != 0 &&
               membarrier(MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED) == 0;
    }();
    return registered;
#else
    return false;
#endif
}

// [host thread; or a notification on the render thread, deferred] waits for the notifies lock
// (never on the render thread); may allocate. Duplicates are kept. From inside a notification
// an add past the room kept for such edits is refused with kAudio_MemFullError.
OSStatus add_render_notify(Instance& self, AURenderCallback callback, void* reference) noexcept {
    const NotifyEdit edit{Notify{callback, reference}, true};
    if (inside_a_notification(self)) return defer(self, edit);
    self.notifies.edit([&](std::vector<Notify>& list) { edit_master(self, list, edit); });
    return noErr;
}

// [host thread; or a notification on the render thread, deferred] removes every matching
// registration; from a host thread, waits until a phase of notifications that is running has
// returned.
OSStatus remove_render_notify(Instance& self, AURenderCallback callback, void* reference) noexcept {
    const NotifyEdit edit{Notify{callback, reference}, false};
    if (inside_a_notification(self)) return defer(self, edit);
    if (self.notifies.edit([&](std::vector<Notify>& list) { edit_master(self, list, edit); }))
        wait_for_running_phase(self);
    return noErr;
}

} // namespace qelt_au
