// The real-time primitives where threads meet: host threads edit and queue while a render
// thread reads and takes without waiting. Built to run under ThreadSanitizer (label "threads").
#include "qelt_core/realtime/guarded.hpp"
#include "qelt_core/realtime/handover.hpp"
#include "qelt_core/realtime/published.hpp"
#include "qelt_core/realtime/value_slot.hpp"
#include "qelt_core/staged_state.hpp"
#include "qelt_testing/blob.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace {

TEST(RealtimeThreads, GuardedSerialisesHostThreadsAndTryNeverWaits) {
    qelt_core::Guarded<long> counter(0);
    constexpr int kThreads = 4;
    constexpr int kEach = 5000;
    std::atomic<bool> stop{false};
    std::atomic<long> tried{0};
    std::thread render([&] {
        while (!stop.load())
            if (auto held = counter.try_lock()) {
                ++*held;
                tried.fetch_add(1, std::memory_order_relaxed);
            }
    });
    std::vector<std::thread> hosts;
    for (int t = 0; t < kThreads; ++t)
        hosts.emplace_back([&] {
            for (int i = 0; i < kEach; ++i)
                ++*counter.lock();
        });
    for (auto& host : hosts)
        host.join();
    stop = true;
    render.join();
    EXPECT_EQ(*counter.lock(), kThreads * kEach + tried.load());
}

// Every copy the render thread reads is one whole edit: a vector whose elements all equal its
// edit number, never going back.
TEST(RealtimeThreads, PublishedCopiesAreWholeAndInOrder) {
    qelt_core::Published<std::vector<int>> value;
    constexpr int kEdits = 3000;
    std::atomic<bool> torn{false};
    std::atomic<bool> went_back{false};
    std::thread render([&] {
        int last = 0;
        while (last < kEdits) {
            const std::vector<int>& copy = value.read();
            if (copy.empty()) continue;
            if (std::any_of(copy.begin(), copy.end(), [&](int x) { return x != copy[0]; }))
                torn = true;
            if (copy[0] < last) went_back = true;
            last = copy[0];
        }
    });
    std::thread host([&] {
        for (int n = 1; n <= kEdits; ++n)
            ASSERT_TRUE(value.edit([n](std::vector<int>& v) { v.assign(8 + n % 5, n); }));
    });
    host.join();
    render.join();
    EXPECT_FALSE(torn.load());
    EXPECT_FALSE(went_back.load());
}

// Two host threads each queue their own numbers in order; the render thread sees every item
// once, each thread's in its order.
TEST(RealtimeThreads, HandoverDeliversEveryItemOnceInOrder) {
    qelt_core::Handover<std::uint32_t, 8> queue;
    constexpr std::uint32_t kEach = 20000;
    std::vector<std::uint32_t> taken;
    taken.reserve(2 * kEach);
    std::atomic<int> hosts_done{0};
    std::thread render([&] {
        auto take = [&] {
            queue.take([&](std::uint32_t item) noexcept { taken.push_back(item); });
        };
        while (hosts_done.load() < 2)
            take();
        take();
    });
    std::vector<std::thread> hosts;
    for (std::uint32_t tag = 0; tag < 2; ++tag)
        hosts.emplace_back([&, tag] {
            for (std::uint32_t i = 0; i < kEach; ++i)
                queue.append(tag << 31 | i);
            hosts_done.fetch_add(1);
        });
    for (auto& host : hosts)
        host.join();
    render.join();
    ASSERT_EQ(taken.size(), 2 * kEach);
    std::uint32_t next[2] = {0, 0};
    for (const std::uint32_t item : taken) {
        const std::uint32_t tag = item >> 31;
        ASSERT_EQ(item & 0x7FFFFFFFu, next[tag]) << "thread " << tag;
        ++next[tag];
    }
}

TEST(RealtimeThreads, ValueSlotIsNeverTorn) {
    qelt_core::ValueSlot slot(1.0f);
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int i = 0; i < 200000; ++i)
            slot.store_bits(i % 2 == 0 ? 0x00000000u : 0xFFFFFFFFu);
        stop = true;
    });
    bool torn = false;
    while (!stop.load()) {
        const std::uint32_t bits = slot.load_bits();
        torn = torn || (bits != 0u && bits != 0xFFFFFFFFu && bits != 0x3F800000u);
    }
    writer.join();
    EXPECT_FALSE(torn);
}

// Sixteen parameters that every state loaded holds equal: a block that reads them unequal heard
// half of one state and half of another. Meanwhile a host thread writes the last parameter,
// which no state holds: each of its writes is seen at once and none is lost to a block
// boundary.
constexpr std::array<qelt_core::ParamInfo, 17> kLockstep = [] {
    std::array<qelt_core::ParamInfo, 17> table{};
    constexpr std::array<std::string_view, 17> ids{"p0",  "p1",  "p2",  "p3",  "p4",  "p5",
                                                   "p6",  "p7",  "p8",  "p9",  "p10", "p11",
                                                   "p12", "p13", "p14", "p15", "free"};
    for (std::size_t i = 0; i < table.size(); ++i)
        table[i] = {.id = ids[i], .max = 1e7f};
    return table;
}();

TEST(RealtimeThreads, StagedStateNeverReachesABlockHalfAndNoWriteIsLost) {
    const qelt_core::ParamSet set = qelt_core::ParamSet::with_channels(kLockstep, 1);
    qelt_core::StagedState state(set);
    constexpr int kLoads = 4000;
    constexpr int kWrites = 20000;
    std::atomic<bool> stop{false};
    std::atomic<bool> mixed{false};
    std::atomic<bool> went_back{false};
    std::atomic<bool> not_seen_at_once{false};
    std::atomic<bool> load_not_seen{false};

    std::thread render([&] {
        float last = 0.0f;
        while (!stop.load(std::memory_order_relaxed)) {
            state.adopt();
            const float first = set.at(0).get();
            for (std::size_t i = 1; i < 16; ++i)
                if (set.at(i).get() != first) mixed = true;
            if (first < last) went_back = true;
            last = first;
        }
    });
    std::thread loader([&] {
        for (int n = 1; n <= kLoads; ++n) {
            qelt_testing::Blob blob = qelt_testing::Blob::header("QELT", 1, 16);
            for (int i = 0; i < 16; ++i)
                blob.record({static_cast<float>(n)});
            ASSERT_TRUE(state.load(blob.bytes));
            if (state.get(7) != static_cast<float>(n)) load_not_seen = true;
        }
    });
    std::thread writer([&] {
        for (int k = 1; k <= kWrites; ++k) {
            state.set(16, static_cast<float>(k));
            if (state.get(16) != static_cast<float>(k)) not_seen_at_once = true;
        }
    });
    loader.join();
    writer.join();
    // One more block after the host threads are done takes whatever is still staged.
    while (state.staged())
        std::this_thread::yield();
    stop = true;
    render.join();
    EXPECT_FALSE(mixed.load()) << "a block heard half of a state";
    EXPECT_FALSE(went_back.load());
    EXPECT_FALSE(not_seen_at_once.load()) << "a write was not read back at once";
    EXPECT_FALSE(load_not_seen.load()) << "a load was not read back at once";
    EXPECT_EQ(set.at(0).get(), static_cast<float>(kLoads));
    EXPECT_EQ(set.at(16).get(), static_cast<float>(kWrites)) << "a write was lost";
}

} // namespace
