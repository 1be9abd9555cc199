// Every replaceable form of the global operator new and delete, over malloc and free. The
// counters and the armed failure are per thread: nothing here takes a lock.
#include "qelt_testing/allocations.hpp"

#include <cstdlib>
#include <new>

namespace {

// Off until start(), so allocations made outside a measured stretch leave the counts alone.
thread_local bool counting = false;
thread_local qelt_testing::allocations::Counts counted{};
// Allocations still to succeed before the one that fails; 0 means the next one does.
thread_local long until_failure = -1; // -1: none fails
thread_local bool failure_happened = false;

// Null where the armed failure falls on this allocation.
void* take(std::size_t size, std::size_t alignment) noexcept {
    // The attempt counts even when the armed failure then refuses it.
    if (counting) ++counted.allocations;
    // Disarms as it fires, so one arming refuses one allocation: after fail_after(2) two succeed,
    // the third gets null and the fourth succeeds again.
    if (until_failure == 0) {
        until_failure = -1;
        failure_happened = true;
        return nullptr;
    }
    if (until_failure > 0) --until_failure;
    // malloc(0) may return null, which take_or_throw would turn into bad_alloc.
    if (size == 0) size = 1;
    // aligned_alloc wants a size that is a multiple of the alignment, hence the rounding up: 100
    // bytes at 64 become 128. The plain forms pass 0 and go to malloc.
    if (alignment > alignof(std::max_align_t))
        return std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
    return std::malloc(size);
}

void* take_or_throw(std::size_t size, std::size_t alignment) {
    if (void* p = take(size, alignment)) return p;
    throw std::bad_alloc();
}

// free takes memory from malloc and aligned_alloc alike, so every delete form can end here and
// drop its size and alignment. Deleting null is not counted.
void give(void* p) noexcept {
    if (counting && p != nullptr) ++counted.frees;
    std::free(p);
}

std::size_t bytes(std::align_val_t a) noexcept {
    return static_cast<std::size_t>(a);
}

} // namespace

namespace qelt_testing::allocations {

// Leaves an armed failure as it is. Blocks allocated earlier but freed from now on still count as
// frees, so frees can exceed allocations.
void start() noexcept {
    counted = {};
    counting = true;
}

Counts stop() noexcept {
    counting = false;
    return counted;
}

void fail_after(long n) noexcept {
    if (n < 0) {
        until_failure = -1; // disarming keeps the answer for failed()
        return;
    }
    // Arming anew forgets a failure that nobody asked about.
    until_failure = n;
    failure_happened = false;
}

// Reading clears the answer, so a second call returns false until another armed failure fires.
bool failed() noexcept {
    const bool happened = failure_happened;
    failure_happened = false;
    return happened;
}

} // namespace qelt_testing::allocations

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete" // a replaced set over malloc and free
void* operator new(std::size_t size) {
    return take_or_throw(size, 0);
}
void* operator new[](std::size_t size) {
    return take_or_throw(size, 0);
}
// The nothrow forms hand take's null straight to the caller.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return take(size, 0);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return take(size, 0);
}
void* operator new(std::size_t size, std::align_val_t a) {
    return take_or_throw(size, bytes(a));
}
void* operator new[](std::size_t size, std::align_val_t a) {
    return take_or_throw(size, bytes(a));
}
void* operator new(std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
    return take(size, bytes(a));
}
void* operator new[](std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
    return take(size, bytes(a));
}
void operator delete(void* p) noexcept {
    give(p);
}
void operator delete[](void* p) noexcept {
    give(p);
}
void operator delete(void* p, std::size_t) noexcept {
    give(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    give(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    give(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    give(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
    give(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
    give(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
    give(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
    give(p);
}
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept {
    give(p);
}
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept {
    give(p);
}
#pragma GCC diagnostic pop
