// The flush-to-zero guard: on inside its scope, the caller's control word back afterwards.
#include "qelt_core/flush_to_zero.hpp"

#include <gtest/gtest.h>

#include <type_traits>

namespace {

using qelt_core::FlushToZero;

template <class T>
concept heap_allocatable = requires {
    new T;
};

// A scope guard only: copied or on the heap, it would restore the wrong scope.
static_assert(!std::is_copy_constructible_v<FlushToZero>);
static_assert(!std::is_copy_assignable_v<FlushToZero>);
static_assert(!heap_allocatable<FlushToZero>);
static_assert(heap_allocatable<int>);

// Out of line, so the multiplication cannot be moved across the guard's register writes.
[[gnu::noinline]] float product(float a, float b) {
    volatile float x = a;
    return x * b;
}

TEST(FlushToZero, DenormalsVanishInsideTheScopeOnly) {
    EXPECT_NE(product(1e-30f, 1e-10f), 0.0f);
    // Read after that product: it raises sticky exception flags, which are part of the word.
    const auto before = FlushToZero::read();
    {
        const FlushToZero guard;
        EXPECT_EQ(FlushToZero::read() & FlushToZero::kBits, FlushToZero::kBits);
#if defined(__x86_64__) || defined(__aarch64__)
        EXPECT_EQ(product(1e-30f, 1e-10f), 0.0f);
#endif
    }
    EXPECT_EQ(FlushToZero::read(), before);
    EXPECT_NE(product(1e-30f, 1e-10f), 0.0f);
}

TEST(FlushToZero, NestedGuardsRestoreInTurn) {
    const auto before = FlushToZero::read();
    {
        const FlushToZero outer;
        const auto inside = FlushToZero::read();
        { const FlushToZero inner; }
        EXPECT_EQ(FlushToZero::read(), inside);
    }
    EXPECT_EQ(FlushToZero::read(), before);
}

} // namespace
