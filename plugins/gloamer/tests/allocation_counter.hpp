// Counts the allocations made by one thread between start and stop, through a replaced global
// operator new (in its own file, so the compiler never sees both halves of a pair inlined).
#pragma once

#include <cstddef>

namespace allocation_counter {

void start() noexcept;                     // counts this thread's allocations from now on
[[nodiscard]] std::size_t stop() noexcept; // stops counting; returns the count

} // namespace allocation_counter
