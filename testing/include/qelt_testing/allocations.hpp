// The replaced global allocation functions (the object library qelt_testing_allocator: link it
// into a binary to replace every form of operator new and delete, aligned and nothrow included).
// Each thread counts and fails its own allocations only, so a test can watch one call without
// seeing what other threads do meanwhile.
#pragma once

#include <cstddef>
#include <ostream>

namespace qelt_testing::allocations {

struct Counts {
    std::size_t allocations = 0;
    std::size_t frees = 0; // of non-null pointers
    bool operator==(const Counts&) const = default;
};

inline void PrintTo(const Counts& c, std::ostream* os) {
    *os << c.allocations << " allocations, " << c.frees << " frees";
}

// [any thread] Counts this thread's allocations and frees from now on, from zero.
void start() noexcept;
// [the thread that started] Stops counting; returns what was counted since start.
Counts stop() noexcept;

// [any thread] This thread's allocations after the next `n` fail (0: the very next): the
// throwing forms throw std::bad_alloc, the nothrow forms give null. One failure, then all
// succeed again. Arming clears what failed() answers; a negative `n` disarms and keeps it.
void fail_after(long n) noexcept;
// [the thread that armed] Whether the armed failure has happened; clears the answer.
[[nodiscard]] bool failed() noexcept;

// Counts this thread's allocations for the object's lifetime.
class Counted {
public:
    Counted() noexcept { start(); }
    ~Counted() {
        if (!stopped_) (void)stop();
    }
    Counted(const Counted&) = delete;
    Counted& operator=(const Counted&) = delete;
    Counts stop() noexcept {
        stopped_ = true;
        return allocations::stop();
    }

private:
    bool stopped_ = false;
};

} // namespace qelt_testing::allocations
