// Watches what a thread does while it renders: allocations and frees through the global
// operator new and delete (replaced in this program, and exported so that a loaded component's
// allocations land here too) and, where the system lets a program see them, blocking lock calls.
#pragma once

#include <cstdint>

namespace qelt_host {

struct Watched {
    std::uint64_t allocations = 0;
    std::uint64_t frees = 0;
    std::uint64_t blocking_locks = 0;
};

// Counts for the calling thread while it lives; not copyable, never on the heap.
class RealtimeWatch {
public:
    RealtimeWatch() noexcept;
    ~RealtimeWatch();
    RealtimeWatch(const RealtimeWatch&) = delete;
    RealtimeWatch& operator=(const RealtimeWatch&) = delete;
    static void* operator new(std::size_t) = delete;
};

// Totals over every watch so far.
[[nodiscard]] Watched watched() noexcept;

// Whether blocking lock calls are seen on this system (they are on Linux).
[[nodiscard]] bool sees_locks() noexcept;

} // namespace qelt_host
