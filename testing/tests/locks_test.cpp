// The lock counter sees every blocking lock call of the counting thread, and nothing else.
#include "qelt_testing/locks.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <shared_mutex>
#include <thread>

namespace {

namespace locks = qelt_testing::locks;

class Locks : public ::testing::Test {
protected:
    void SetUp() override {
        if (!locks::counted()) GTEST_SKIP() << "lock calls cannot be counted here";
    }
};

TEST_F(Locks, EveryBlockingFormIsCountedOnce) {
    std::mutex mutex;
    std::shared_mutex shared;
    locks::start();
    { const std::lock_guard lock(mutex); }
    { const std::unique_lock lock(shared); }
    { const std::shared_lock lock(shared); }
    EXPECT_EQ(locks::stop(), 3u);
}

TEST_F(Locks, TryLocksAndOtherThreadsAreNotCounted) {
    std::mutex mutex;
    locks::start();
    if (mutex.try_lock()) mutex.unlock();
    std::thread other([&mutex] {
        for (int i = 0; i < 10; ++i) {
            const std::lock_guard lock(mutex);
        }
    });
    other.join();
    const std::size_t counted = locks::stop();
    // Starting and joining a thread may lock inside the C library, which is not interposed;
    // the other thread's ten locks must not appear.
    EXPECT_LT(counted, 10u);
    locks::start();
    if (mutex.try_lock()) mutex.unlock();
    EXPECT_EQ(locks::stop(), 0u);
}

TEST_F(Locks, NothingIsCountedOutsideTheWindow) {
    std::mutex mutex;
    locks::start();
    EXPECT_EQ(locks::stop(), 0u);
    { const std::lock_guard lock(mutex); }
    locks::start();
    EXPECT_EQ(locks::stop(), 0u);
}

} // namespace
