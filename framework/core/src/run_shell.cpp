/*
 * Caches the effect's latency, tail and meter indices, so later reads of them make no call into
 * the effect.
 */
#include "qelt_core/run_shell.hpp"

namespace qelt_core {

RunShell::RunShell(Inner& inner) : inner_(inner), state_(inner.params()) {
    latency_.store(inner_.latency(), std::memory_order_relaxed);
    tail_.store(inner_.tail(), std::memory_order_relaxed);
    const ParamSet params = inner_.params();
    for (std::size_t i = 0; i < params.count(); ++i)
        if (params.at(i).info().kind == ParamKind::Meter)
            meters_.push_back(static_cast<std::uint32_t>(i));
}

bool RunShell::prepare(const Config& config) noexcept {
    prepared_ = false;
    // May block while a host thread finishes staging; the values stay installed even if the
    // effect's prepare then throws.
    state_.settle();
    try {
        inner_.prepare(config);
        latency_.store(inner_.latency(), std::memory_order_relaxed);
        tail_.store(inner_.tail(), std::memory_order_relaxed);
    } catch (...) {
        // If only tail() threw, the new latency stays beside the old tail.
        return false;
    }
    prepared_ = true;
    return true;
}

} // namespace qelt_core
