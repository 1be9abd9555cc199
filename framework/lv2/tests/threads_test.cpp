// Host threads beside the audio thread: a save while it runs (the ports carry every setting,
// so a save touches nothing the run does), and old sessions' blobs restored while it runs, each
// heard whole by the plug-in. The tsan preset runs these.
#include "hosted.hpp"
#include "qelt_core/state.hpp"
#include "qelt_testing/urid_map.hpp"

#include <lv2/atom/atom.h>
#include <lv2/state/state.h>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <string>
#include <thread>
#include <vector>

namespace {

// Many parameters, which every state here sets to one value: a block that hears two values
// heard half of one state and half of another.
constexpr std::size_t kLevels = 48;
constexpr auto level_table = [] {
    std::array<qelt_core::ParamInfo, kLevels> table{};
    constexpr std::array<std::string_view, kLevels> ids = [] {
        std::array<std::string_view, kLevels> made{};
        constexpr std::string_view names =
            "l00l01l02l03l04l05l06l07l08l09l10l11l12l13l14l15l16l17l18l19l20l21l22l23"
            "l24l25l26l27l28l29l30l31l32l33l34l35l36l37l38l39l40l41l42l43l44l45l46l47";
        for (std::size_t i = 0; i < kLevels; ++i)
            made[i] = names.substr(3 * i, 3);
        return made;
    }();
    for (std::size_t i = 0; i < kLevels; ++i)
        table[i] = {.id = ids[i], .name = ids[i], .max = 1000.0f};
    return table;
}();

inline std::atomic<std::uint64_t> mixed_blocks{0}, level_blocks{0};

class Levels {
public:
    Levels() : params_(qelt_core::ParamSet::with_channels(level_table, 1)) {}
    static qelt_core::Layout layout() {
        return {{{"Main", qelt_core::Range{1, 2}}}, {{"Main", qelt_core::MatchInput{}}}};
    }
    qelt_core::ParamSet params() const { return params_; }
    void prepare(const qelt_core::Config&) {}
    void process(qelt_core::Slices, const qelt_core::Transport&) {
        const float first = params_.at(0).get();
        for (std::size_t i = 1; i < kLevels; ++i)
            if (params_.at(i).get() != first) {
                mixed_blocks.fetch_add(1, std::memory_order_relaxed);
                break;
            }
        level_blocks.fetch_add(1, std::memory_order_relaxed);
    }

private:
    qelt_core::ParamSet params_;
};

inline constexpr std::array<qelt_lv2::Variant, 1> level_variants{{
    {.uri = "urn:qelt:test:levels", .name = "Levels", .channels = 1},
}};
inline constexpr qelt_lv2::Bundle level_bundle{.variants = level_variants,
                                               .state_key = "urn:qelt:test:levels:state"};

// A host restoring sessions saved with the blob while the audio thread runs: the plug-in's
// restore may be called so only by a host that breaks LV2's threading rules, but then too no
// block hears a mixture.
TEST(Lv2Threads, RestoredBlobsAreHeardWhole) {
    qelt_testing::UridMap urids;
    const LV2_Descriptor* d = qelt_lv2::descriptor<Levels, level_bundle>(0);
    LV2_Handle handle = d->instantiate(d, 48000.0, "", urids.features());
    ASSERT_NE(handle, nullptr);
    std::vector<float> audio(32, 0.0f);
    d->connect_port(handle, kLevels, audio.data());
    d->connect_port(handle, kLevels + 1, audio.data());
    d->activate(handle);

    std::vector<std::vector<std::uint8_t>> blobs;
    for (const float level : {100.0f, 200.0f, 300.0f}) {
        Levels state;
        for (std::size_t i = 0; i < kLevels; ++i)
            state.params().at(i).set(level);
        blobs.push_back(qelt_core::save(state.params()));
    }
    lv2_test::SavedState source{urids.map("urn:qelt:test:levels:state"), urids.map(LV2_ATOM__Chunk),
                                nullptr};
    const auto* state =
        static_cast<const LV2_State_Interface*>(d->extension_data(LV2_STATE__interface));

    mixed_blocks = 0;
    level_blocks = 0;
    std::atomic<bool> done{false};
    std::thread audio_thread([&] {
        while (!done.load())
            d->run(handle, 32);
    });
    // Restores for as long as the audio thread takes to run many blocks beside them.
    while (level_blocks.load() == 0)
        std::this_thread::yield();
    for (std::size_t i = 0; level_blocks.load() < 200000; ++i) {
        source.bytes = &blobs[i % blobs.size()];
        EXPECT_EQ(
            state->restore(handle, &lv2_test::SavedState::retrieve, &source, 0, urids.features()),
            LV2_STATE_SUCCESS);
    }
    done = true;
    audio_thread.join();
    EXPECT_EQ(mixed_blocks.load(), 0u);
    d->deactivate(handle);
    d->cleanup(handle);
}

TEST(Lv2Threads, SaveWhileRunning) {
    qelt_testing::UridMap urids;
    lv2_test::Host host(1, urids.features());
    ASSERT_NE(host.handle, nullptr);
    std::vector<float> left(256, 0.5f), right(256, 0.25f);
    host.connect(0, left.data(), left.data());
    host.connect(1, right.data(), right.data());
    host.d->activate(host.handle);

    std::atomic<bool> started{false}, done{false};
    // Only the audio thread touches the control values and the buffers.
    std::thread audio([&] {
        while (!started)
            std::this_thread::yield();
        for (int block = 0; block < 4000; ++block) {
            host.gain = static_cast<float>(block % 4);
            host.d->run(host.handle, 256);
        }
        done = true;
    });

    const auto* state =
        static_cast<const LV2_State_Interface*>(host.d->extension_data(LV2_STATE__interface));
    const auto store = [](LV2_State_Handle h, std::uint32_t, const void*, std::size_t,
                          std::uint32_t, std::uint32_t) -> LV2_State_Status {
        ++*static_cast<int*>(h);
        return LV2_STATE_SUCCESS;
    };
    int stored = 0;
    do {
        EXPECT_EQ(state->save(host.handle, store, &stored, 0, urids.features()), LV2_STATE_SUCCESS);
        started = true;
    } while (!done);
    EXPECT_EQ(stored, 0);
    audio.join();
}

} // namespace
