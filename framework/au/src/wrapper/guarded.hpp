// The instance's shared registrations and how each side of the render call reaches them.
// Guarded<T>: a value behind its own mutex that can become broken. Published<T>: a Guarded value
// whose edits are published as copies, so the render thread reads it without any lock.
// Handover<T>: items that host threads queue and the render thread takes without any lock.
// A guarded value becomes broken when a fault is caught while the render call was using it; the
// render call marks it on the way to its catch, and every later holder treats the value as
// unavailable.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <type_traits>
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

    // The master held for reading only: every edit of a host thread goes through `edit`, which
    // publishes it.
    class Reading {
    public:
        [[nodiscard]] explicit operator bool() const noexcept { return static_cast<bool>(held_); }
        const T& operator*() const noexcept { return *held_; }
        const T* operator->() const noexcept { return &*held_; }

    private:
        friend class Published;
        explicit Reading(Lock held) noexcept : held_(std::move(held)) {}
        Lock held_;
    };

    // [host threads] waits for the master; see Guarded::lock.
    [[nodiscard]] Reading lock() noexcept { return Reading(master_.lock()); }
    // [render thread] never waits; see Guarded::try_lock. What it edits in the master is not
    // published: the render thread keeps its own copy in step.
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
        auto* version = new Version{copy_of(*held), stamp_};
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
    // [render thread] whether a copy waits to be adopted; may miss one being published.
    [[nodiscard]] bool incoming() const noexcept {
        return incoming_.load(std::memory_order_relaxed) != nullptr;
    }
    // [render thread] the copy adopted last; the master's value as first published.
    [[nodiscard]] T& current() noexcept { return current_->value; }
    // [holding the master] a count that the next published copies carry, telling the render
    // thread how far the master had come when they were made.
    void stamp(std::uint64_t count) noexcept { stamp_ = count; }
    // [render thread] the count the copy adopted last was published with.
    [[nodiscard]] std::uint64_t current_stamp() const noexcept { return current_->stamp; }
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
        std::uint64_t stamp = 0;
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
    std::uint64_t stamp_ = 0; // under the master's lock
    Version* current_;        // the render thread's
    std::atomic<Version*> incoming_{nullptr};
    detail::Returns<Version> returned_;
};

// Host threads queue items in order, waiting only for each other, so there is one producer at a
// time; the render thread, the one consumer, takes everything queued so far without any
// interlocked operation (one costs more than the rest of a take): each side publishes a running
// count (items appended, items taken) with a release store and reads the other's with an acquire
// load. Items live in a chain of chunks that only host threads link, reuse and free; the render
// thread walks it. A render call that meets a host thread in the middle of an append leaves that
// item for the next call.
template <class T, std::size_t ChunkSize = 64>
class Handover {
public:
    Handover() : first_(new Chunk{}), last_(first_), at_{first_} {}
    Handover(const Handover&) = delete;
    Handover& operator=(const Handover&) = delete;
    ~Handover() {
        while (first_ != nullptr)
            delete std::exchange(first_, first_->next.load(std::memory_order_relaxed));
    }

    // [host threads] waits for other host threads only; may allocate.
    void append(const T& item) {
        std::lock_guard host(appending_);
        const std::uint64_t n = appended_.load(std::memory_order_relaxed);
        if (n != 0 && n % ChunkSize == 0) {
            Chunk* next = reusable();
            if (next == nullptr) next = new Chunk{}; // a fault here leaves the queue as it was
            // The consumer follows the link only to an item counted after this store.
            last_->next.store(next, std::memory_order_relaxed);
            last_ = next;
        }
        last_->items[n % ChunkSize] = item;
        appended_.store(n + 1, std::memory_order_release);
    }

    // [render thread] applies every queued item in order, then leaves the queue empty. Never
    // waits, allocates or frees; `apply` cannot throw, so no fault leaves a take half done.
    template <class Apply>
    void take(Apply&& apply) noexcept {
        static_assert(std::is_nothrow_invocable_v<Apply&, const T&>);
        const std::uint64_t end = appended_.load(std::memory_order_acquire);
        if (end == taken_) return;
        // A clear that came after `end` was read reaches no further than `end` this time.
        const std::uint64_t dropped = std::min(dropped_.load(std::memory_order_acquire), end);
        Position at = at_;
        std::uint64_t i = taken_;
        for (; i < dropped; ++i)
            (void)at.step();
        for (; i < end; ++i)
            apply(at.step());
        at_ = at;
        taken_ = end;
        taken_published_.store(end, std::memory_order_release);
    }

    // [host threads] a copy of what waits, in order; for inspection.
    [[nodiscard]] std::vector<T> queued() {
        std::lock_guard host(appending_);
        const std::uint64_t end = appended_.load(std::memory_order_relaxed);
        const std::uint64_t begin = std::max(taken_published_.load(std::memory_order_acquire),
                                             dropped_.load(std::memory_order_relaxed));
        std::vector<T> items;
        if (begin >= end) return items;
        const Chunk* chunk = first_;
        for (std::uint64_t i = first_index_ + ChunkSize; i <= begin; i += ChunkSize)
            chunk = chunk->next.load(std::memory_order_relaxed);
        for (std::uint64_t i = begin; i < end; ++i) {
            if (i != begin && i % ChunkSize == 0)
                chunk = chunk->next.load(std::memory_order_relaxed);
            items.push_back(chunk->items[i % ChunkSize]);
        }
        return items;
    }
    // [host threads] drops what waits: the render thread passes over it.
    void clear() {
        std::lock_guard host(appending_);
        dropped_.store(appended_.load(std::memory_order_relaxed), std::memory_order_release);
    }

private:
    struct Chunk {
        T items[ChunkSize]{};
        std::atomic<Chunk*> next{nullptr};
    };

    // [render thread] where the next item is; a slot of ChunkSize stands for the next chunk's
    // first, which is followed only once that item is known to be there.
    struct Position {
        Chunk* chunk;
        std::size_t slot = 0;

        const T& step() noexcept {
            if (slot == ChunkSize) {
                chunk = chunk->next.load(std::memory_order_relaxed);
                slot = 0;
            }
            return chunk->items[slot++];
        }
    };

    // [holding appending_] The oldest chunk, unlinked, once the render thread has moved past
    // it: it has taken an item of a later chunk, so it reads the oldest one no more.
    Chunk* reusable() noexcept {
        if (first_ == last_ ||
            taken_published_.load(std::memory_order_acquire) <= first_index_ + ChunkSize)
            return nullptr;
        Chunk* chunk = std::exchange(first_, first_->next.load(std::memory_order_relaxed));
        first_index_ += ChunkSize;
        chunk->next.store(nullptr, std::memory_order_relaxed);
        return chunk;
    }

    std::mutex appending_;
    // Host threads' side, under appending_: the chain from first_ (holding items from
    // first_index_ on) to last_, which the next item goes into.
    Chunk* first_;
    Chunk* last_;
    std::uint64_t first_index_ = 0;
    std::atomic<std::uint64_t> appended_{0};
    std::atomic<std::uint64_t> dropped_{0}; // items before this one are never applied
    // The render thread's side.
    Position at_;
    std::uint64_t taken_ = 0;
    std::atomic<std::uint64_t> taken_published_{0};
};

} // namespace qelt_au
