/*
 * Replaces the global operator new and delete and, on Linux, the blocking pthread lock functions
 * with versions that do the usual work and also count. A call is counted only while the calling
 * thread's flag is set, which RealtimeWatch does for its lifetime. The totals are shared by all
 * threads and never reset, so measuring one stretch means calling watched() before and after it
 * and subtracting.
 */
#include "realtime_watch.hpp"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>

#if defined(__linux__)
#include <dlfcn.h>
#include <pthread.h>
#endif

namespace qelt_host {
namespace {

// Per thread, so work on other threads stays out of the counts. It is a flag and not a depth: the
// end of a watch stops counting on its thread, whatever was watched before, so watches on one
// thread must not nest.
thread_local bool t_watched = false;
std::atomic<std::uint64_t> g_allocations{0};
std::atomic<std::uint64_t> g_frees{0};
std::atomic<std::uint64_t> g_locks{0};

void* allocate(std::size_t size) {
    if (t_watched) g_allocations.fetch_add(1, std::memory_order_relaxed);
    // malloc(0) may return null, which the throwing operator new would take for exhausted memory.
    return std::malloc(size == 0 ? 1 : size);
}

void* allocate_aligned(std::size_t size, std::align_val_t align) {
    if (t_watched) g_allocations.fetch_add(1, std::memory_order_relaxed);
    // Raised to at least pointer size. With size 100 and alignment 64 the size below becomes (100
    // + 63) / 64 * 64 = 128; size 0 is taken as 1 and becomes 64.
    const auto alignment = std::max(static_cast<std::size_t>(align), sizeof(void*));
    // aligned_alloc wants a size that is a multiple of the alignment.
    const std::size_t rounded =
        (std::max<std::size_t>(size, 1) + alignment - 1) / alignment * alignment;
    return std::aligned_alloc(alignment, rounded);
}

// Both allocators hand out memory that free() accepts, so each delete form, aligned or sized, can
// end here. Deleting null is not counted.
void release(void* p) noexcept {
    if (p == nullptr) return;
    if (t_watched) g_frees.fetch_add(1, std::memory_order_relaxed);
    std::free(p);
}

} // namespace

RealtimeWatch::RealtimeWatch() noexcept {
    t_watched = true;
}
RealtimeWatch::~RealtimeWatch() {
    t_watched = false;
}

Watched watched() noexcept {
    return {g_allocations.load(), g_frees.load(), g_locks.load()};
}

#if defined(__linux__)
bool sees_locks() noexcept {
    return true;
}
#else
bool sees_locks() noexcept {
    return false;
}
#endif

} // namespace qelt_host

// The replaced global allocation functions.
void* operator new(std::size_t size) {
    if (void* p = qelt_host::allocate(size)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    if (void* p = qelt_host::allocate(size)) return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return qelt_host::allocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return qelt_host::allocate(size);
}
void* operator new(std::size_t size, std::align_val_t align) {
    if (void* p = qelt_host::allocate_aligned(size, align)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size, std::align_val_t align) {
    if (void* p = qelt_host::allocate_aligned(size, align)) return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
    return qelt_host::allocate_aligned(size, align);
}
void* operator new[](std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
    return qelt_host::allocate_aligned(size, align);
}
void operator delete(void* p) noexcept {
    qelt_host::release(p);
}
void operator delete[](void* p) noexcept {
    qelt_host::release(p);
}
void operator delete(void* p, std::size_t) noexcept {
    qelt_host::release(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    qelt_host::release(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    qelt_host::release(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    qelt_host::release(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
    qelt_host::release(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
    qelt_host::release(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
    qelt_host::release(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
    qelt_host::release(p);
}
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept {
    qelt_host::release(p);
}
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept {
    qelt_host::release(p);
}

#if defined(__linux__)
// Blocking lock calls, seen by exporting these names from the executable: a loaded component
// (and libstdc++'s std::mutex) binds to them first. Try-locks are not counted.
namespace {

// RTLD_NEXT finds the definition that follows this one in the search order, the one to forward to.
// Two threads may both look it up on first use and store the same pointer. Guarding the slot with
// a mutex would call back into the functions below.
template <class Fn>
Fn next_definition(std::atomic<Fn>& slot, const char* name) noexcept {
    Fn fn = slot.load(std::memory_order_acquire);
    if (fn == nullptr) {
        fn = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
        slot.store(fn, std::memory_order_release);
    }
    return fn;
}

using MutexLock = int (*)(pthread_mutex_t*);
using RwLock = int (*)(pthread_rwlock_t*);
// Constant-initialised, so a lock taken while other globals are still being constructed already
// finds a valid empty slot.
std::atomic<MutexLock> g_mutex_lock{nullptr};
std::atomic<RwLock> g_rdlock{nullptr};
std::atomic<RwLock> g_wrlock{nullptr};

// Counts the call itself, whether or not the lock was contended.
void count_lock() noexcept {
    if (qelt_host::t_watched) qelt_host::g_locks.fetch_add(1, std::memory_order_relaxed);
}

} // namespace

extern "C" int pthread_mutex_lock(pthread_mutex_t* mutex) noexcept {
    count_lock();
    return next_definition(g_mutex_lock, "pthread_mutex_lock")(mutex);
}
extern "C" int pthread_rwlock_rdlock(pthread_rwlock_t* lock) noexcept {
    count_lock();
    return next_definition(g_rdlock, "pthread_rwlock_rdlock")(lock);
}
extern "C" int pthread_rwlock_wrlock(pthread_rwlock_t* lock) noexcept {
    count_lock();
    return next_definition(g_wrlock, "pthread_rwlock_wrlock")(lock);
}
#endif
