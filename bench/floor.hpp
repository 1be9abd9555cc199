// The floor: what a block costs when the per-frame coefficients come for free. The kernel's own
// follower and recursions run chunk by chunk; a1, a2, a3 are read from tables computed
// beforehand along the riff. The kernel cannot beat this without making the follower or the
// recursions themselves cheaper.
#pragma once

#include "gloamer/dsp.hpp"

#include <qelt_core/plugin.hpp>

#include <cstddef>
#include <vector>

namespace bench {

class Floor {
public:
    // The tables follow `drive`, one channel of the riff, through the block algorithm's
    // coefficient steps: realistic values, which is all a timing needs.
    Floor(const std::vector<float>& drive, float rate, const dsp::Controls& controls);

    // One block whose input starts at `position` in the riff.
    void process(qelt_core::Slices slices, std::size_t position) noexcept;

private:
    dsp::Coefficients co_;
    dsp::State state_;
    std::vector<float> a1_, a2_, a3_;
};

} // namespace bench
