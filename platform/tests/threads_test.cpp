// Threads meeting on shared platform objects: a host and its components retain, release and
// intern from any thread, and create instances while others search the registry.
#include <AudioToolbox/AudioToolbox.h>

#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Also the number of slots in the interning test; in the registry test thread 0 is the one that
// registers, so at least two threads are needed for any overlap.
constexpr int kThreads = 4;

TEST(Threads, RetainReleaseAndInterningFromManyThreads) {
    CFStringRef shared = CFStringCreateWithCString(nullptr, "shared", kCFStringEncodingUTF8);
    // Sized before the threads start: each thread writes its own slot, so the vector needs no lock
    // and never reallocates under them.
    std::vector<CFStringRef> interned(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The index is captured by value because the loop goes on changing it; the rest is by
        // reference and stays alive until the joins below.
        threads.emplace_back([&, t] {
            // Each pair is balanced, so 4 * 20000 pairs must leave the count where it began. A
            // count updated without atomicity could drift, or reach zero and free the string while
            // others use it.
            for (int i = 0; i < 20000; ++i) {
                CFRetain(shared);
                CFRelease(shared);
            }
            // The threads evaluate the same literal, possibly all for the first time at once, and
            // must still get one object.
            interned[static_cast<std::size_t>(t)] = CFSTR("interned across threads");
        });
    }
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(CFGetRetainCount(shared), 1);
    // Compares addresses, not text. CFSTR strings are not owned by the caller, so they are not
    // released here.
    for (CFStringRef s : interned)
        EXPECT_EQ(s, interned[0]);
    CFRelease(shared);
}

// The interface has to stay the first member: plugin_factory hands out its address, and
// plugin_close casts that same address back to the whole Plugin.
struct Plugin {
    AudioComponentPlugInInterface interface;
};

OSStatus plugin_open(void*, AudioComponentInstance) {
    return noErr;
}
// Frees what plugin_factory allocated, so self must not be used after this call.
OSStatus plugin_close(void* self) {
    delete static_cast<Plugin*>(self);
    return noErr;
}
// Offers no method for any selector; the test below only opens, finds and closes instances.
AudioComponentMethod plugin_lookup(SInt16) {
    return nullptr;
}
// Allocates one Plugin per instance and gives up ownership; plugin_close deletes it. The braces
// fill Open, Close, Lookup and the reserved slot in that order.
AudioComponentPlugInInterface* plugin_factory(const AudioComponentDescription*) {
    return &(new Plugin{{plugin_open, plugin_close, plugin_lookup, nullptr}})->interface;
}

TEST(Threads, InstancesWhileTheRegistryGrows) {
    const AudioComponentDescription base = {kAudioUnitType_Effect, 0x74687230, 0x51656C74, 0, 0};
    // Registered before any thread starts, so each search below has a component to find.
    AudioComponent component = AudioComponentRegister(&base, CFSTR("Base"), 1, plugin_factory);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                if (t == 0) {
                    AudioComponentDescription more = base;
                    // Subtypes run from 0x74687300 to 0x746873C7 and never equal the base's
                    // 0x74687230, so the search for the base keeps a single right answer.
                    more.componentSubType = 0x74687300U + static_cast<UInt32>(i);
                    AudioComponentRegister(&more, nullptr, 1, plugin_factory);
                }
                AudioComponentInstance instance = nullptr;
                // A failed ASSERT returns from the lambda alone: it ends this thread's loop, while
                // the other threads run on and are still joined.
                ASSERT_EQ(AudioComponentInstanceNew(component, &instance), noErr);
                // A null start searches from the beginning of the registry, which thread 0 may be
                // extending at that moment.
                ASSERT_EQ(AudioComponentFindNext(nullptr, &base), component);
                ASSERT_EQ(AudioComponentInstanceDispose(instance), noErr);
            }
        });
    }
    for (auto& th : threads)
        th.join();
}

} // namespace
