// Handover<T>: order across its chunks, the reuse of a chunk, and clearing.
#include "qelt_core/realtime/handover.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

using qelt_core::Handover;

std::vector<int> take_all(Handover<int, 4>& queue) {
    std::vector<int> taken;
    taken.reserve(1024); // room for any test's items: the render thread's take may not throw
    queue.take([&](int item) noexcept { taken.push_back(item); });
    return taken;
}

// Small chunks, so that a few items cross them: the oldest chunk comes back into use only once
// the taker has moved on from it, here while the taker still stands at its end.
TEST(Handover, KeepsOrderAcrossChunksAndTheirReuse) {
    Handover<int, 4> queue;
    for (int i = 0; i < 8; ++i)
        queue.append(i);
    EXPECT_EQ(queue.queued(), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(take_all(queue), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
    for (int i = 8; i < 13; ++i)
        queue.append(i);
    EXPECT_EQ(queue.queued(), (std::vector<int>{8, 9, 10, 11, 12}));
    EXPECT_EQ(take_all(queue), (std::vector<int>{8, 9, 10, 11, 12}));
    EXPECT_TRUE(take_all(queue).empty());

    std::vector<int> taken;
    for (int i = 13; i < 100; ++i) {
        queue.append(i);
        if (i % 3 == 0 || i % 7 == 0)
            for (int item : take_all(queue))
                taken.push_back(item);
    }
    for (int item : take_all(queue))
        taken.push_back(item);
    ASSERT_EQ(taken.size(), 87u);
    for (std::size_t k = 0; k < taken.size(); ++k)
        EXPECT_EQ(taken[k], static_cast<int>(k) + 13);
    EXPECT_TRUE(queue.queued().empty());
}

TEST(Handover, ClearedItemsAreNeverTaken) {
    Handover<int, 4> queue;
    for (int i = 0; i < 6; ++i)
        queue.append(i);
    EXPECT_EQ(take_all(queue), (std::vector<int>{0, 1, 2, 3, 4, 5}));
    for (int i = 6; i < 15; ++i)
        queue.append(i);
    queue.clear();
    EXPECT_TRUE(queue.queued().empty());
    queue.append(15);
    EXPECT_EQ(queue.queued(), (std::vector<int>{15}));
    EXPECT_EQ(take_all(queue), (std::vector<int>{15}));
}

} // namespace
