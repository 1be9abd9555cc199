// What the calls cost that hosts make in bulk when they load a project or draw a parameter
// list: the state blob's save and load, a value's text and back, and a ClassInfo get and set
// round trip through the published property calls. ns per call, over batches of calls.
#include "component.hpp"
#include "timing.hpp"

#include "gloamer/gloamer.hpp"

#include <qelt_core/param.hpp>
#include <qelt_core/state.hpp>

#include <AudioToolbox/AudioToolbox.h>
#include <CoreFoundation/CoreFoundation.h>

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr int batch = 64;

// Runs `call(i)` for i in one batch per iteration; reports the median ns per call.
template <class Call>
void per_call(benchmark::State& st, Call&& call) {
    bench::Samples samples;
    int i = 0;
    for (auto _ : st)
        samples.time(
            st,
            [&] {
                for (int b = 0; b < batch; ++b)
                    call(i++);
            },
            batch);
    samples.report_call(st);
}

void bm_save(benchmark::State& st) {
    const Gloamer effect;
    per_call(st, [&](int) { benchmark::DoNotOptimize(qelt_core::save(effect.params())); });
}

void bm_load(benchmark::State& st) {
    const Gloamer effect;
    const std::vector<std::uint8_t> blob = qelt_core::save(effect.params());
    per_call(st, [&](int) { benchmark::DoNotOptimize(qelt_core::load(effect.params(), blob)); });
}

// Every parameter in turn, at a value inside its range.
struct Value {
    const qelt_core::ParamInfo* info;
    float value;
    std::string text;
};
std::vector<Value> values() {
    std::vector<Value> out;
    for (const qelt_core::ParamInfo& info : Gloamer::table)
        for (const float u : {0.1f, 0.5f, 0.9f}) {
            const float v = info.min + (info.max - info.min) * u;
            out.push_back({&info, v, info.display(v)});
        }
    return out;
}

void bm_display(benchmark::State& st) {
    const std::vector<Value> table = values();
    per_call(st, [&](int i) {
        const Value& v = table[static_cast<std::size_t>(i) % table.size()];
        benchmark::DoNotOptimize(v.info->display(v.value));
    });
}

void bm_parse_value(benchmark::State& st) {
    const std::vector<Value> table = values();
    per_call(st, [&](int i) {
        const Value& v = table[static_cast<std::size_t>(i) % table.size()];
        benchmark::DoNotOptimize(qelt_core::parse_value(*v.info, v.text));
    });
}

void bm_class_info(benchmark::State& st) {
    const bench::Unit unit(2, 48000.0, 1024);
    per_call(st, [&](int) {
        CFPropertyListRef list = nullptr;
        UInt32 size = sizeof list;
        bench::check(AudioUnitGetProperty(unit, kAudioUnitProperty_ClassInfo,
                                          kAudioUnitScope_Global, 0, &list, &size),
                     "get ClassInfo");
        bench::check(AudioUnitSetProperty(unit, kAudioUnitProperty_ClassInfo,
                                          kAudioUnitScope_Global, 0, &list, sizeof list),
                     "set ClassInfo");
        CFRelease(list);
    });
}

void register_all() {
    benchmark::RegisterBenchmark("host/save", bm_save)->UseManualTime();
    benchmark::RegisterBenchmark("host/load", bm_load)->UseManualTime();
    benchmark::RegisterBenchmark("host/display", bm_display)->UseManualTime();
    benchmark::RegisterBenchmark("host/parse_value", bm_parse_value)->UseManualTime();
    benchmark::RegisterBenchmark("host/class_info_round_trip", bm_class_info)->UseManualTime();
}

const bool registered = (register_all(), true);

} // namespace
