// The host's side of a process benchmark: blocks of the riff in hot channel buffers, processed
// one after another. Filling a block is not timed; processing it is.
#pragma once

#include "qelt_testing/signal.hpp"
#include "timing.hpp"

#include <qelt_core/flush_to_zero.hpp>
#include <qelt_core/plugin.hpp>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace bench {

using qelt_testing::Channels;

// One block: planar channel buffers, their views and their pointers.
class Block {
public:
    Block(std::size_t channels, std::size_t frames)
        : buffers_(channels, std::vector<float>(frames)) {
        for (auto& b : buffers_) {
            slices_.emplace_back(b);
            pointers_.push_back(b.data());
        }
    }
    void fill(const Channels& source, std::size_t position) {
        position_ = position;
        for (std::size_t c = 0; c < buffers_.size(); ++c)
            std::copy_n(source[c].begin() + static_cast<std::ptrdiff_t>(position),
                        buffers_[c].size(), buffers_[c].begin());
    }
    [[nodiscard]] qelt_core::Slices slices() const noexcept { return slices_; }
    [[nodiscard]] float** pointers() noexcept { return pointers_.data(); }
    // Where in the riff this block's input starts.
    [[nodiscard]] std::size_t position() const noexcept { return position_; }

private:
    std::vector<std::vector<float>> buffers_;
    std::vector<qelt_core::Slice> slices_;
    std::vector<float*> pointers_;
    std::size_t position_ = 0;
};

// Consecutive blocks of the riff in batches of about 16 Ki channel-frames (a few blocks of L2),
// so that a timed stretch is long against the clock's own cost even for the smallest blocks.
class Blocks {
public:
    Blocks(const Channels& source, std::size_t channels, std::size_t frames)
        : source_(source), channels_(channels), frames_(frames) {
        const std::size_t batch = std::max<std::size_t>(1, 16384 / (channels * frames));
        for (std::size_t b = 0; b < batch; ++b)
            batch_.emplace_back(channels, frames);
    }

    // The next batch of the riff into the buffers (not timed).
    void fill() {
        for (Block& b : batch_) {
            if (cursor_ + frames_ > source_[0].size()) cursor_ = 0;
            b.fill(source_, cursor_);
            cursor_ += frames_;
        }
    }

    // Processes the batch; returns its wall-clock seconds.
    template <class Process>
    double process(Process&& process) {
        const auto start = Samples::clock::now();
        for (Block& b : batch_)
            process(b);
        const auto stop = Samples::clock::now();
        return std::chrono::duration<double>(stop - start).count();
    }

    [[nodiscard]] std::size_t size() const noexcept { return batch_.size(); }

    [[nodiscard]] std::size_t channels() const noexcept { return channels_; }
    [[nodiscard]] std::size_t frames() const noexcept { return frames_; }

private:
    const Channels& source_;
    std::size_t channels_;
    std::size_t frames_;
    std::size_t cursor_ = 0;
    std::vector<Block> batch_;
};

// A race: contestants process the same blocks of the riff, one batch each in turn in every
// benchmark iteration, the order rotating, so that all of them meet the same moment of a shared
// machine. Each contestant's time is the median of its batches (counter "<name>", ns per
// channel-frame); each ratio is the median of the ratios within one iteration ("<name>:<first>",
// its time over the first contestant's), from which slow changes in the machine's load cancel;
// "frames/s" is the first contestant's throughput.
// Flush-to-zero is on throughout, as in the render call that process runs in.
class Race {
public:
    Race(const Channels& source, std::size_t channels, std::size_t frames)
        : source_(source), channels_(channels), frames_(frames) {}

    void enter(std::string name, std::function<void(Block&)> process) {
        entrants_.push_back(
            {std::move(name), Blocks(source_, channels_, frames_), std::move(process), {}});
    }

    void run(benchmark::State& st) {
        const qelt_core::FlushToZero flush_to_zero;
        std::size_t turn = 0;
        for (auto _ : st) {
            double total = 0.0;
            for (std::size_t k = 0; k < entrants_.size(); ++k) {
                Entrant& e = entrants_[(turn + k) % entrants_.size()];
                e.blocks.fill();
                const double seconds = e.blocks.process(e.process);
                e.seconds.push_back(seconds / static_cast<double>(e.blocks.size()));
                total += seconds;
            }
            ++turn;
            st.SetIterationTime(total);
        }
        const double ch_frames = static_cast<double>(channels_ * frames_);
        const std::vector<double>& first = entrants_.front().seconds;
        for (Entrant& e : entrants_) {
            std::vector<double> ratios(e.seconds.size());
            for (std::size_t i = 0; i < ratios.size(); ++i)
                ratios[i] = e.seconds[i] / first[i];
            st.counters[e.name] = median(e.seconds) * 1e9 / ch_frames;
            if (&e != &entrants_.front())
                st.counters[e.name + ":" + entrants_.front().name] = median(ratios);
        }
        st.counters["frames/s"] = static_cast<double>(frames_) / median(entrants_.front().seconds);
    }

private:
    struct Entrant {
        std::string name;
        Blocks blocks;
        std::function<void(Block&)> process;
        std::vector<double> seconds;
    };

    static double median(std::vector<double> v) {
        if (v.empty()) return 0.0;
        const auto middle = v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2);
        std::nth_element(v.begin(), middle, v.end());
        return *middle;
    }

    const Channels& source_;
    std::size_t channels_;
    std::size_t frames_;
    std::vector<Entrant> entrants_;
};

} // namespace bench
