// Published<T>: a Guarded value whose edits host threads publish as copies, so the render thread
// reads it without any lock; the copies it leaves behind are freed on host threads.
#pragma once

#include "qelt_core/realtime/guarded.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <utility>

namespace qelt_core {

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
    [[nodiscard]] const T& current() const noexcept { return current_->value; }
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

} // namespace qelt_core
