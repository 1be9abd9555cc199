/*
 * Replaces the global allocation functions of the program with versions over malloc and free that
 * can count. The flag and the count belong to each thread, so only allocations by the thread that
 * called start are seen, and stop must run on that same thread.
 */
#include "allocation_counter.hpp"

#include <cstdlib>
#include <new>

namespace {
thread_local bool counting = false;
thread_local std::size_t count = 0;
} // namespace

namespace allocation_counter {

void start() noexcept {
    count = 0;
    counting = true;
}

std::size_t stop() noexcept {
    counting = false;
    return count;
}

} // namespace allocation_counter

void* operator new(std::size_t size) {
    if (counting) ++count;
    // malloc(0) may return null, which would look like a failure and throw; asking for one byte
    // avoids that.
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    // The call below does the counting, so an array counts once.
    return operator new(size);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
