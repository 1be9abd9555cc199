// The host's side of a process benchmark: blocks of the riff in hot channel buffers, processed
// one after another, with flush-to-zero on as in a render call. Filling a block is not timed;
// processing it is.
#pragma once

#include "signal.hpp"
#include "timing.hpp"

#include <qelt_au/flush_to_zero.hpp>
#include <qelt_core/plugin.hpp>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <vector>

namespace bench {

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
// Each benchmark iteration is one batch, reported per block.
class Blocks {
public:
    Blocks(const Channels& source, std::size_t channels, std::size_t frames)
        : source_(source), channels_(channels), frames_(frames) {
        const std::size_t batch = std::max<std::size_t>(1, 16384 / (channels * frames));
        for (std::size_t b = 0; b < batch; ++b)
            batch_.emplace_back(channels, frames);
    }

    template <class Process>
    void run(benchmark::State& st, Process&& process) {
        Samples samples;
        // As in a render call, which is where process runs.
        const qelt_au::FlushToZero flush_to_zero;
        for (auto _ : st) {
            for (Block& b : batch_) {
                if (cursor_ + frames_ > source_[0].size()) cursor_ = 0;
                b.fill(source_, cursor_);
                cursor_ += frames_;
            }
            samples.time(
                st,
                [&] {
                    for (Block& b : batch_)
                        process(b);
                },
                static_cast<double>(batch_.size()));
        }
        samples.report_block(st, channels_, frames_);
    }

private:
    const Channels& source_;
    std::size_t channels_;
    std::size_t frames_;
    std::size_t cursor_ = 0;
    std::vector<Block> batch_;
};

} // namespace bench
