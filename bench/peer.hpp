// The Faust peers raced against Gloamer, generated at build time, one class per algorithm and
// channel count: Gloamer's own algorithm written in Faust, and Faust's standard-library
// auto-wah, which runs a follower and three powers per channel (a heavier algorithm). Each
// generated class lives in a translation unit of its own and inside this namespace, so Faust's
// names never meet ours.
#pragma once

#include <memory>

namespace faust_peer {

class Peer {
public:
    virtual ~Peer() = default;
    // [render thread] `frames` frames from `inputs` to `outputs`, one pointer per channel.
    virtual void compute(int frames, float** inputs, float** outputs) noexcept = 0;
};

// Defined once per generated channel count; the benchmark asks only for those.
template <int Channels>
std::unique_ptr<Peer> make_envelope_filter(int sample_rate);
template <int Channels>
std::unique_ptr<Peer> make_autowah(int sample_rate);

} // namespace faust_peer
