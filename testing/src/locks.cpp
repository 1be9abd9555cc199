// The blocking lock calls, defined in the executable and exported (see locks.list), so that the
// executable, libstdc++'s std::mutex and every loaded module bind to them first; each counts
// and goes on to the next definition, the C library's (or a sanitizer's).
#include "qelt_testing/locks.hpp"

#if defined(__linux__)
#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#endif

namespace {

thread_local bool counting = false;
thread_local std::size_t count = 0;

} // namespace

namespace qelt_testing::locks {

bool counted() noexcept {
#if defined(__linux__)
    return true;
#else
    return false;
#endif
}

void start() noexcept {
    count = 0;
    counting = true;
}

std::size_t stop() noexcept {
    counting = false;
    return count;
}

} // namespace qelt_testing::locks

#if defined(__linux__)
namespace {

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
std::atomic<MutexLock> mutex_lock{nullptr};
std::atomic<RwLock> rdlock{nullptr};
std::atomic<RwLock> wrlock{nullptr};

void seen() noexcept {
    if (counting) ++count;
}

} // namespace

extern "C" int pthread_mutex_lock(pthread_mutex_t* mutex) noexcept {
    seen();
    return next_definition(mutex_lock, "pthread_mutex_lock")(mutex);
}
extern "C" int pthread_rwlock_rdlock(pthread_rwlock_t* lock) noexcept {
    seen();
    return next_definition(rdlock, "pthread_rwlock_rdlock")(lock);
}
extern "C" int pthread_rwlock_wrlock(pthread_rwlock_t* lock) noexcept {
    seen();
    return next_definition(wrlock, "pthread_rwlock_wrlock")(lock);
}
#endif
