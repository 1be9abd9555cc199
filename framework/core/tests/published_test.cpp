// Published<T>: what the render thread sees after edits, the room its copies keep, the stamp
// they carry, a broken master, and who frees the copies.
#include "qelt_core/realtime/published.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

namespace {

using qelt_core::Published;

TEST(Published, RenderSeesOnlyTheNewestPublishedCopy) {
    Published<int> value;
    EXPECT_EQ(value.read(), 0); // the first copy is the value as constructed
    EXPECT_FALSE(value.adopt());
    ASSERT_TRUE(value.edit([](int& v) { v = 1; }));
    ASSERT_TRUE(value.edit([](int& v) { v = 2; }));
    EXPECT_TRUE(value.incoming());
    EXPECT_TRUE(value.adopt());
    EXPECT_EQ(value.current(), 2); // the copy of 1 was never adopted
    EXPECT_FALSE(value.incoming());
    EXPECT_FALSE(value.adopt());
    // The render thread's copy is its own: editing it leaves the master alone.
    value.current() = 7;
    EXPECT_EQ(*value.lock(), 2);
}

TEST(Published, CopiesKeepRoomAndCarryTheStamp) {
    Published<std::vector<int>, 16> list;
    {
        auto held = list.try_lock();
        ASSERT_TRUE(held);
        list.stamp(41);
    }
    ASSERT_TRUE(list.edit([](std::vector<int>& v) { v.assign(5, 3); }));
    ASSERT_TRUE(list.adopt());
    EXPECT_EQ(list.current().size(), 5u);
    EXPECT_GE(list.current().capacity(), 5u + 16u);
    EXPECT_EQ(list.current_stamp(), 41u);
}

TEST(Published, BrokenMasterTakesNoEdit) {
    Published<int> value;
    value.mark_broken();
    EXPECT_FALSE(value.edit([](int& v) { v = 1; }));
    EXPECT_FALSE(value.lock());
    EXPECT_FALSE(value.adopt());
    EXPECT_EQ(value.current(), 0);
}

struct Counted {
    static inline std::atomic<int> alive{0};
    Counted() { alive.fetch_add(1); }
    Counted(const Counted&) { alive.fetch_add(1); }
    Counted& operator=(const Counted&) = default;
    ~Counted() { alive.fetch_sub(1); }
};

// Adopting only hands the old copy back; the next publication frees it, and destruction frees
// everything, unadopted copies included.
TEST(Published, OldCopiesAreFreedByHostThreads) {
    {
        Published<Counted> value;
        const int base = Counted::alive.load();
        ASSERT_TRUE(value.edit([](Counted&) {}));
        EXPECT_EQ(Counted::alive.load(), base + 1); // the copy on its way
        ASSERT_TRUE(value.adopt());
        EXPECT_EQ(Counted::alive.load(), base + 1); // the first copy handed back, not freed
        ASSERT_TRUE(value.edit([](Counted&) {}));
        EXPECT_EQ(Counted::alive.load(), base + 1); // handed back one freed, a new one on its way
    }
    EXPECT_EQ(Counted::alive.load(), 0);
}

} // namespace
