// Guarded<T>: a value behind its own mutex that can become broken. Host threads lock and wait;
// the render thread only tries, and treats a busy or broken value as absent for that call. A
// guarded value becomes broken when a fault is caught while a holder was using it: the catch
// that knows what the fault interrupted marks it, and every later holder treats the value as
// unavailable.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <utility>

namespace qelt_core {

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

} // namespace qelt_core
