// Guarded<T>: waiting and trying, breaking, and a lock taken twice by one thread.
#include "qelt_core/realtime/guarded.hpp"

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>
#include <vector>

namespace {

using qelt_core::Guarded;

TEST(Guarded, TryLockFindsABusyValueUnavailable) {
    Guarded<int> value(5);
    auto held = value.lock();
    ASSERT_TRUE(held);
    auto elsewhere = std::async(std::launch::async, [&] { return bool(value.try_lock()); });
    EXPECT_FALSE(elsewhere.get());
    held.release();
    held.release(); // a second release is a no-op
    auto again = std::async(std::launch::async, [&] { return *value.try_lock(); });
    EXPECT_EQ(again.get(), 5);
}

// Breaking is the catch's decision: unwinding releases the lock and nothing more, and the
// catch that knows what the fault interrupted marks it.
TEST(Guarded, BrokenOnlyWhenMarked) {
    Guarded<std::vector<int>> list;
    try {
        auto lock = list.lock();
        lock->push_back(1);
        throw std::runtime_error("fault");
    } catch (const std::runtime_error&) {
        EXPECT_FALSE(list.broken());
        list.mark_broken();
    }
    EXPECT_TRUE(list.broken());
    EXPECT_FALSE(list.lock());
    EXPECT_FALSE(list.try_lock());
}

TEST(Guarded, SecondLockOnTheSameThreadIsUnavailableNotADeadlock) {
    Guarded<int> value;
    auto outer = value.try_lock();
    ASSERT_TRUE(outer);
    EXPECT_FALSE(value.lock());
    EXPECT_FALSE(value.try_lock());
    outer.release();
    EXPECT_TRUE(value.lock());
    EXPECT_FALSE(value.broken());
}

} // namespace
