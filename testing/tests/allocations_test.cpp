// The replaced allocator sees every form of operator new and delete, counts only the thread
// that asked, and fails exactly the armed allocation, in the form's own way.
#include "qelt_testing/allocations.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <new>
#include <thread>

namespace {

namespace allocations = qelt_testing::allocations;
using allocations::Counts;

// Aligned beyond what plain operator new usually promises, so that new Wide picks the overloads
// taking std::align_val_t.
struct alignas(64) Wide {
    char bytes[64];
};

struct Form {
    const char* what;
    // Makes exactly one allocation and one matching release, which is why a single expected count
    // fits the whole table.
    std::function<void()> new_and_delete;
};

// Through a volatile pointer, so that the compiler may not drop the pair.
template <class T>
void single(T* (*make)()) {
    T* volatile p = make();
    delete p;
}
template <class T>
void array(T* (*make)()) {
    T* volatile p = make();
    delete[] p;
}

const Form kForms[] = {
    {"new", [] { single<int>([] { return new int(1); }); }},
    {"new[]", [] { array<int>([] { return new int[3]; }); }},
    {"nothrow new", [] { single<int>([] { return new (std::nothrow) int(1); }); }},
    {"nothrow new[]", [] { array<int>([] { return new (std::nothrow) int[3]; }); }},
    {"aligned new", [] { single<Wide>([] { return new Wide; }); }},
    {"aligned new[]", [] { array<Wide>([] { return new Wide[3]; }); }},
    {"aligned nothrow new", [] { single<Wide>([] { return new (std::nothrow) Wide; }); }},
    {"aligned nothrow new[]", [] { array<Wide>([] { return new (std::nothrow) Wide[3]; }); }},
    {"explicit nothrow delete",
     [] { ::operator delete(::operator new(8, std::nothrow), std::nothrow); }},
    {"explicit aligned nothrow delete",
     [] {
         // The same alignment has to reach both calls. They are written out because a delete
         // expression does not pick the nothrow forms of operator delete.
         const auto a = std::align_val_t{128};
         ::operator delete(::operator new(8, a, std::nothrow), a, std::nothrow);
     }},
};

TEST(Allocations, EveryFormIsCountedOnceEachWay) {
    for (const Form& form : kForms) {
        SCOPED_TRACE(form.what);
        allocations::start();
        form.new_and_delete();
        EXPECT_EQ(allocations::stop(), (Counts{1, 1}));
    }
}

TEST(Allocations, AlignedFormsAreAligned) {
    Wide* volatile one = new Wide;
    Wide* volatile many = new Wide[3];
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(one) % 64, 0u);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(many) % 64, 0u);
    delete one;
    delete[] many;
}

// The first run, with one int on the other thread, gives the baseline. The second makes 50 there,
// so counting the wrong thread would raise the result by 49 pairs.
TEST(Allocations, OnlyTheCountingThreadIsCounted) {
    allocations::start();
    std::thread([] { single<int>([] { return new int(2); }); }).join();
    const Counts counted = allocations::stop();
    // The thread's own start-up may allocate on this side; the int is the other thread's.
    allocations::start();
    std::thread([] {
        for (int i = 0; i < 50; ++i)
            single<int>([] { return new int(3); });
    }).join();
    EXPECT_EQ(allocations::stop(), counted);
}

TEST(Allocations, TheArmedAllocationFailsOnceInItsFormsWay) {
    // Two allocations pass and the third fails. The one after it succeeds again, which shows that
    // the failure fires once and needs no disarming.
    allocations::fail_after(2);
    int* volatile first = new int(1);
    int* volatile second = new int(2);
    EXPECT_THROW(single<int>([] { return new int(3); }), std::bad_alloc);
    EXPECT_TRUE(allocations::failed());
    EXPECT_FALSE(allocations::failed()); // the answer is cleared
    int* volatile after = new int(4);
    delete first;
    delete second;
    delete after;

    // Zero refuses the very next allocation. A nothrow form reports that by a null pointer, not by
    // std::bad_alloc.
    allocations::fail_after(0);
    Wide* volatile refused = new (std::nothrow) Wide;
    EXPECT_EQ(refused, nullptr);
    EXPECT_TRUE(allocations::failed());
}

TEST(Allocations, DisarmingKeepsTheAnswer) {
    allocations::fail_after(0);
    EXPECT_THROW(single<int>([] { return new int(1); }), std::bad_alloc);
    // A negative count disarms, yet the failure that already happened must still be reported.
    allocations::fail_after(-1);
    EXPECT_TRUE(allocations::failed());
    // Ten allocations would run past the armed count of 5, so a disarming that did not work would
    // show up as a throw or a true answer.
    allocations::fail_after(5);
    allocations::fail_after(-1);
    for (int i = 0; i < 10; ++i)
        single<int>([] { return new int(3); });
    EXPECT_FALSE(allocations::failed());
}

} // namespace
