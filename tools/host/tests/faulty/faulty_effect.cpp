// A small gain effect built with one deliberate fault, chosen when it is compiled, for
// validate to find: it allocates while rendering, it waits on a lock while rendering, or it
// loses a parameter when its state is restored.
#include <qelt_au/factory.hpp>
#include <qelt_core/plugin.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <mutex>
#include <vector>

namespace {

constexpr std::array<qelt_core::ParamInfo, 2> kTable{{
    {.id = "gain",
     .name = "Gain",
     .description = "Output level.",
     .unit = "dB",
     .group = "Output",
     .min = -24.0f,
     .max = 6.0f,
     .default_value = 0.0f},
    {.id = "level",
     .name = "Level",
     .description = "Output peak of the last block.",
     .group = "Output",
     .kind = qelt_core::ParamKind::Meter},
}};

class Faulty {
public:
    Faulty() : params_(qelt_core::ParamSet::with_channels(kTable, 64)) {
#if defined(FAULT_FORGETS)
        // The fault: a restored gain is put back to its default.
        params_.set_on_load(
            [](qelt_core::ParamSet& set) { set.at(0).set(set.at(0).info().default_value); });
#endif
    }

    static qelt_core::Layout layout() {
        return {{{"Main", qelt_core::Range{1, 64}}}, {{"Main", qelt_core::MatchInput{}}}};
    }
    [[nodiscard]] qelt_core::ParamSet params() const {
        return params_;
    }
    void prepare(const qelt_core::Config&) {}

    void process(qelt_core::Slices slices, const qelt_core::Transport&) {
#if defined(FAULT_ALLOCATES)
        std::vector<float> scratch(slices.empty() ? 1 : slices[0].size() + 1); // the fault
#endif
#if defined(FAULT_LOCKS)
        const std::lock_guard<std::mutex> hold(lock_); // the fault
#endif
        const float gain = std::pow(10.0f, params_.at(0).get() / 20.0f);
        float peak = 0.0f;
        for (const qelt_core::Slice& slice : slices)
            for (float& x : slice) {
                x *= gain;
                peak = std::max(peak, std::fabs(x));
            }
        params_.at(1).set(peak);
    }

private:
    qelt_core::ParamSet params_;
#if defined(FAULT_LOCKS)
    std::mutex lock_;
#endif
};

} // namespace

extern "C" __attribute__((visibility("default"))) AudioComponentPlugInInterface*
FaultyFactory(const AudioComponentDescription* desc) {
    return qelt_au::factory<Faulty>(desc);
}
