// Handover<T>: items that host threads queue in order and the render thread takes without any
// lock, interlocked operation or allocation.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <type_traits>
#include <utility>
#include <vector>

namespace qelt_core {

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

} // namespace qelt_core
