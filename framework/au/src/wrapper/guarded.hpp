// The instance's shared registrations and how each side of the render call reaches them.
// Guarded<T>: a value behind its own mutex that can become broken. Published<T>: a Guarded value
// whose edits are published as copies, so the render thread reads it without any lock.
// Handover<T>: items that host threads queue and the render thread takes without any lock.
// A value becomes broken when a fault is caught while the render call was using it; the render
// call's catch marks it, and every later holder treats the value as unavailable.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace qelt_au {

template <class T>
class Guarded {
public:
    // Holds the mutex for its lifetime. Converts to false when the lock was not acquired
    // (try_lock found it busy, or this thread already holds it) or the value is broken; the
    // value must not be touched then.
    class Lock {
    public:
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;
        Lock(Lock&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
        Lock& operator=(Lock&&) = delete;
        ~Lock() { release(); }

        [[nodiscard]] explicit operator bool() const noexcept {
            return owner_ != nullptr && !owner_->broken_.load(std::memory_order_relaxed);
        }
        // Only for a Lock that holds the mutex: touching a value that was never locked is a
        // programming error and stops the program rather than racing.
        T& operator*() const noexcept { return held().value_; }
        T* operator->() const noexcept { return &held().value_; }

        // Lets go early; a second release is a no-op.
        void release() noexcept {
            if (owner_ == nullptr) return;
            owner_->holder_.store(std::thread::id{}, std::memory_order_relaxed);
            owner_->mutex_.unlock();
            owner_ = nullptr;
        }

        // Keep it on the stack: a lock guard is never heap-allocated.
        static void* operator new(std::size_t) = delete;

    private:
        friend class Guarded;
        Guarded& held() const noexcept {
            if (owner_ == nullptr) std::abort();
            return *owner_;
        }
        explicit Lock(Guarded* owner) noexcept : owner_(owner) {}
        Guarded* owner_;
    };

    Guarded() = default;
    explicit Guarded(T value) : value_(std::move(value)) {}
    Guarded(const Guarded&) = delete;
    Guarded& operator=(const Guarded&) = delete;

    // [host threads] waits for the mutex. A callback that runs under this lock and calls back
    // into an operation taking it again would wait for itself forever: it gets an unavailable
    // Lock instead.
    [[nodiscard]] Lock lock() noexcept {
        if (held_here()) return Lock(nullptr);
        mutex_.lock();
        return acquired();
    }

    // [render thread] never waits: a busy mutex gives a Lock that converts to false.
    [[nodiscard]] Lock try_lock() noexcept {
        if (held_here() || !mutex_.try_lock()) return Lock(nullptr);
        return acquired();
    }

    // [render thread, from its catch] for good: the value's invariants may not hold any more.
    void mark_broken() noexcept { broken_.store(true, std::memory_order_relaxed); }
    [[nodiscard]] bool broken() const noexcept { return broken_.load(std::memory_order_relaxed); }

    // For construction and destruction only, when no other thread can see the instance.
    T& unguarded() noexcept { return value_; }

private:
    // Only the holding thread ever stores its own id, so a relaxed load that finds it is exact.
    [[nodiscard]] bool held_here() const noexcept {
        return holder_.load(std::memory_order_relaxed) == std::this_thread::get_id();
    }
    Lock acquired() noexcept {
        holder_.store(std::this_thread::get_id(), std::memory_order_relaxed);
        return Lock(this);
    }

    T value_{};
    std::mutex mutex_;
    std::atomic<bool> broken_{false};
    std::atomic<std::thread::id> holder_{};
};

namespace detail {

// Nodes that the render thread hands back for a host thread to free: pushing never waits and
// never frees, and taking takes them all at once, so there is no ABA.
template <class Node>
class Returns {
public:
    // [render thread]
    void push(Node* node) noexcept {
        node->next = head_.load(std::memory_order_relaxed);
        while (!head_.compare_exchange_weak(node->next, node, std::memory_order_release,
                                            std::memory_order_relaxed)) {
        }
    }
    // [host threads] frees every node handed back.
    void free_all() noexcept {
        Node* node = head_.exchange(nullptr, std::memory_order_acquire);
        while (node != nullptr)
            delete std::exchange(node, node->next);
    }

private:
    std::atomic<Node*> head_{nullptr};
};

} // namespace detail

// Host threads read and edit the master value under its lock and publish a copy of it after
// every edit; the render thread adopts the newest copy at its next read and hands back the one
// it leaves for a host thread to free. The copy the render thread holds is its own: it may even
// edit it in place (without allocating: copies of a vector keep `Room` free places).
template <class T, std::size_t Room = 0>
class Published {
public:
    using Lock = typename Guarded<T>::Lock;

    Published() : current_(new Version{}) {}
    Published(const Published&) = delete;
    Published& operator=(const Published&) = delete;
    ~Published() {
        delete current_;
        delete incoming_.load(std::memory_order_relaxed);
        returned_.free_all();
    }

    // [host threads] waits for the master; see Guarded::lock. Edits made through it reach the
    // render thread only once published.
    [[nodiscard]] Lock lock() noexcept { return master_.lock(); }
    [[nodiscard]] Lock try_lock() noexcept { return master_.try_lock(); }

    // [host threads] waits for the master, edits it and publishes a copy; may allocate. False
    // when broken: nothing changed.
    template <class Edit>
    bool edit(Edit&& edit) {
        Lock held = master_.lock();
        if (!held) return false;
        edit(*held);
        publish(held);
        return true;
    }

    // [host thread, holding the master] the render thread's next read sees the master as it is
    // now. Published under the lock, so copies arrive in the order of the edits.
    void publish(const Lock& held) {
        auto* version = new Version{copy_of(*held)};
        returned_.free_all();
        delete incoming_.exchange(version, std::memory_order_acq_rel); // never seen: not adopted
    }

    // [render thread] takes the newest published copy if there is one; true when it did.
    // Never waits, allocates or frees.
    bool adopt() noexcept {
        if (incoming_.load(std::memory_order_relaxed) == nullptr) return false;
        Version* next = incoming_.exchange(nullptr, std::memory_order_acquire);
        if (next == nullptr) return false;
        returned_.push(std::exchange(current_, next));
        return true;
    }
    // [render thread] the copy adopted last; the master's value as first published.
    [[nodiscard]] T& current() noexcept { return current_->value; }
    [[nodiscard]] T& read() noexcept {
        adopt();
        return current();
    }

    void mark_broken() noexcept { master_.mark_broken(); }
    [[nodiscard]] bool broken() const noexcept { return master_.broken(); }
    // For construction and destruction only, when no other thread can see the instance.
    T& unguarded() noexcept { return master_.unguarded(); }

private:
    struct Version {
        T value{};
        Version* next = nullptr;
    };
    static T copy_of(const T& value) {
        if constexpr (Room == 0) {
            return value;
        } else {
            T copy;
            copy.reserve(value.size() + Room);
            copy.assign(value.begin(), value.end());
            return copy;
        }
    }

    Guarded<T> master_;
    Version* current_; // the render thread's
    std::atomic<Version*> incoming_{nullptr};
    detail::Returns<Version> returned_;
};

// Host threads queue items in order, waiting only for each other; the render thread takes
// everything queued so far with one compare-and-swap and leaves its own emptied batch in its
// place, memory and all, for the queue to fill again. A render call that meets a host thread in
// the middle of an append finds nothing to take and leaves it for the next call.
template <class T>
class Handover {
public:
    Handover() : waiting_(address(new Batch{}, false)), own_(new Batch{}) {}
    Handover(const Handover&) = delete;
    Handover& operator=(const Handover&) = delete;
    ~Handover() {
        delete batch(waiting_.load(std::memory_order_relaxed));
        delete own_;
    }

    // [host threads] waits for other host threads only; may allocate. False when broken: the
    // item is dropped.
    bool append(const T& item) {
        std::lock_guard host(appending_);
        if (broken()) return false;
        Batch* queue = claim();
        try {
            queue->items.push_back(item);
        } catch (...) {
            hand_back(queue); // what waited still waits
            throw;
        }
        hand_back(queue);
        return true;
    }

    // [render thread] applies every queued item in order, then leaves the queue empty. Never
    // waits, allocates or frees.
    template <class Apply>
    void take(Apply&& apply) {
        std::uintptr_t seen = waiting_.load(std::memory_order_relaxed);
        if ((seen & kFilled) == 0 || broken()) return;
        if (!waiting_.compare_exchange_strong(seen, address(own_, false), std::memory_order_acq_rel,
                                              std::memory_order_relaxed))
            return;
        own_ = batch(seen);
        for (const T& item : own_->items)
            apply(item);
        own_->items.clear(); // keeps its memory
    }

    // [host threads] a copy of what waits, in order; for inspection.
    [[nodiscard]] std::vector<T> queued() {
        std::lock_guard host(appending_);
        Batch* queue = claim();
        std::vector<T> items = queue->items;
        hand_back(queue);
        return items;
    }
    // [host threads] drops what waits.
    void clear() {
        std::lock_guard host(appending_);
        Batch* queue = claim();
        queue->items.clear();
        hand_back(queue);
    }

    void mark_broken() noexcept { broken_.store(true, std::memory_order_relaxed); }
    [[nodiscard]] bool broken() const noexcept { return broken_.load(std::memory_order_relaxed); }

private:
    struct Batch {
        std::vector<T> items;
    };
    // The waiting batch's address, its lowest bit set when it holds anything.
    static constexpr std::uintptr_t kFilled = 1;
    static_assert(alignof(Batch) > kFilled);
    static std::uintptr_t address(Batch* b, bool filled) noexcept {
        return reinterpret_cast<std::uintptr_t>(b) | (filled ? kFilled : 0);
    }
    static Batch* batch(std::uintptr_t a) noexcept {
        return reinterpret_cast<Batch*>(a & ~kFilled);
    }
    // [holding appending_] Only a host thread ever takes the batch out, and it puts it back
    // before letting go of appending_, so there always is one to take.
    Batch* claim() noexcept { return batch(waiting_.exchange(0, std::memory_order_acquire)); }
    void hand_back(Batch* queue) noexcept {
        waiting_.store(address(queue, !queue->items.empty()), std::memory_order_release);
    }

    std::mutex appending_;
    std::atomic<std::uintptr_t> waiting_;
    Batch* own_; // the render thread's, emptied
    std::atomic<bool> broken_{false};
};

} // namespace qelt_au
