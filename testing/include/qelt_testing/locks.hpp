// Blocking lock calls counted per thread (the object library qelt_testing_locks: link it into
// a binary to count pthread_mutex_lock, pthread_rwlock_rdlock and pthread_rwlock_wrlock,
// from the binary and from the libraries and modules it loads). Try-locks are not counted:
// they never wait. Counting works where symbols can be interposed (Linux); elsewhere
// `counted()` is false and the counts stay zero.
#pragma once

#include <cstddef>

namespace qelt_testing::locks {

// Whether this platform counts at all; a test that relies on the count skips where not.
[[nodiscard]] bool counted() noexcept;

// [any thread] Counts this thread's blocking lock calls from now on, from zero.
void start() noexcept;
// [the thread that started] Stops counting; returns what was counted since start.
std::size_t stop() noexcept;

} // namespace qelt_testing::locks
