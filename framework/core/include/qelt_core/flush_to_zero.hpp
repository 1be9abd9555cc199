// Flush-to-zero for the lifetime of one scope: denormal results (and, on x86_64, denormal
// inputs) become zero, so a decaying recursion never falls into the slow denormal path.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__x86_64__) || defined(_M_X64)
#include <xmmintrin.h>
#endif

namespace qelt_core {

class FlushToZero {
public:
#if defined(__x86_64__) || defined(_M_X64)
    using Word = std::uint32_t;
    static constexpr Word kBits = 0x8000u | 0x0040u; // MXCSR FTZ | DAZ
#elif defined(__aarch64__)
    using Word = std::uint64_t;
    static constexpr Word kBits = Word{1} << 24; // FPCR FZ
#else
    using Word = std::uint32_t;
    static constexpr Word kBits = 0; // no known control register: the guard does nothing
#endif

    // [any thread] never allocates; saves the control word and switches flush-to-zero on.
    // Each access to the word costs tens of cycles, so a word already set is left alone.
    FlushToZero() noexcept : saved_(read()), switched_((saved_ & kBits) != kBits) {
        if (switched_) write(saved_ | kBits);
    }
    // Puts back exactly the saved word, whatever happened in between (on x86_64 the exception
    // flags the scope raised, when it did not switch).
    ~FlushToZero() {
        if (switched_ || read() != saved_) write(saved_);
    }

    FlushToZero(const FlushToZero&) = delete;
    FlushToZero& operator=(const FlushToZero&) = delete;
    // A scope guard only: on the heap it would outlive the scope it restores.
    static void* operator new(std::size_t) = delete;
    static void* operator new[](std::size_t) = delete;

    // The processor's floating-point control word as it stands.
    [[nodiscard]] static Word read() noexcept {
#if defined(__x86_64__) || defined(_M_X64)
        return _mm_getcsr();
#elif defined(__aarch64__)
        Word word;
        __asm__ __volatile__("mrs %0, fpcr" : "=r"(word));
        return word;
#else
        return 0;
#endif
    }

private:
    static void write(Word word) noexcept {
#if defined(__x86_64__) || defined(_M_X64)
        _mm_setcsr(word);
#elif defined(__aarch64__)
        __asm__ __volatile__("msr fpcr, %0" : : "r"(word) : "memory");
#else
        (void)word;
#endif
    }

    Word saved_;
    bool switched_;
};

} // namespace qelt_core
