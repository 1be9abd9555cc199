// Threads meeting on the listener registry: registrations churn on one thread while another
// sets properties, so notification passes copy the registry while it changes.
#include "gloamer_module.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

using qelt_testing::set;
using qelt_testing::Unit;

TEST(ListenerThreads, RegistrationsChurnWhileSetsNotify) {
    Unit unit(gloamer());
    std::atomic<int> heard{0};
    struct Counter {
        std::atomic<int>* heard;
        static void proc(void* self, AudioUnit, AudioUnitPropertyID, AudioUnitScope,
                         AudioUnitElement) {
            static_cast<Counter*>(self)->heard->fetch_add(1);
        }
    } counter{&heard}, churn{&heard};
    AudioUnitAddPropertyListener(unit, kAudioUnitProperty_BypassEffect, &Counter::proc, &counter);
    std::atomic<bool> done{false};
    std::thread registrar([&] {
        while (!done.load()) {
            AudioUnitAddPropertyListener(unit, kAudioUnitProperty_BypassEffect, &Counter::proc,
                                         &churn);
            AudioUnitRemovePropertyListenerWithUserData(unit, kAudioUnitProperty_BypassEffect,
                                                        &Counter::proc, &churn);
        }
    });
    constexpr int kSets = 2000;
    for (int i = 0; i < kSets; ++i)
        EXPECT_EQ(set(unit, kAudioUnitProperty_BypassEffect, UInt32(i & 1)), noErr);
    done.store(true);
    registrar.join();
    // The steady listener heard every set; the churning one at most one per set.
    EXPECT_GE(heard.load(), kSets);
    EXPECT_LE(heard.load(), 2 * kSets);
}

// A listener still running on the setting thread holds no lock of the instance: another
// thread registers and removes listeners meanwhile.
TEST(ListenerThreads, ARunningListenerBlocksNoRegistration) {
    Unit unit(gloamer());
    struct Meeting {
        AudioUnit unit = nullptr;
        std::mutex mutex;
        std::condition_variable changed;
        bool registered = false;
        bool met = false;

        static void noop(void*, AudioUnit, AudioUnitPropertyID, AudioUnitScope, AudioUnitElement) {}
        // Waits, while being called, for another thread to get through the registry.
        static void waits(void* self, AudioUnit, AudioUnitPropertyID, AudioUnitScope,
                          AudioUnitElement) {
            auto& m = *static_cast<Meeting*>(self);
            std::thread other([&m] {
                AudioUnitAddPropertyListener(m.unit, kAudioUnitProperty_BypassEffect, &noop, &m);
                AudioUnitRemovePropertyListener(m.unit, kAudioUnitProperty_BypassEffect, &noop);
                std::lock_guard lock(m.mutex);
                m.registered = true;
                m.changed.notify_all();
            });
            // With a lock of the instance held here, the other thread would wait for it, and
            // this wait (and the test) would never end.
            std::unique_lock lock(m.mutex);
            m.changed.wait(lock, [&m] { return m.registered; });
            lock.unlock();
            other.join();
            m.met = true;
        }
    } meeting;
    meeting.unit = unit;
    AudioUnitAddPropertyListener(unit, kAudioUnitProperty_BypassEffect, &Meeting::waits, &meeting);
    EXPECT_EQ(set(unit, kAudioUnitProperty_BypassEffect, UInt32{1}), noErr);
    EXPECT_TRUE(meeting.met);
}

} // namespace
