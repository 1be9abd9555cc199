// Timing on a shared machine: every timed stretch is one wall-clock sample, and the counters
// report the median sample, which a stretch that lost the processor to another program does
// not move. The time column stays Google Benchmark's mean per iteration (per batch, where an
// iteration is a batch of blocks or calls); the counters are per block or per call.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <vector>

namespace bench {

class Samples {
public:
    using clock = std::chrono::steady_clock;

    // Times one call of `work`, which does `per` items, as one iteration of `st`; the sample
    // is the time of one item.
    template <class Work>
    void time(benchmark::State& st, Work&& work, double per = 1.0) {
        const auto start = clock::now();
        work();
        const auto stop = clock::now();
        const double seconds = std::chrono::duration<double>(stop - start).count();
        st.SetIterationTime(seconds);
        seconds_.push_back(seconds / per);
    }

    [[nodiscard]] double median() {
        if (seconds_.empty()) return 0.0;
        const auto middle = seconds_.begin() + static_cast<std::ptrdiff_t>(seconds_.size() / 2);
        std::nth_element(seconds_.begin(), middle, seconds_.end());
        return *middle;
    }

    // The counters of a block benchmark: ns per channel-frame and frames per second.
    void report_block(benchmark::State& st, std::size_t channels, std::size_t frames) {
        const double block = median();
        const auto n = static_cast<double>(frames);
        st.counters["ns/ch-frame"] = block * 1e9 / (n * static_cast<double>(channels));
        st.counters["frames/s"] = n / block;
    }

    // The counter of a call benchmark: ns per call.
    void report_call(benchmark::State& st) { st.counters["ns/call"] = median() * 1e9; }

private:
    std::vector<double> seconds_;
};

} // namespace bench
