// Command name matching of the dispatcher: a hit and a miss, with the heap allocations counted
// per match (every operator new of the process goes through allocation_counter.cpp). A
// string-keyed map, the usual way, is the baseline.

#include "allocation_counter.hpp"
#include "brindlow/app/dispatcher.hpp"

#include <benchmark/benchmark.h>
#include <string>
#include <string_view>
#include <unordered_map>

namespace {

// The name arrives in a std::string, as the shell hands it over.
const std::string k_hit = "set_timer_window_content_size";
// Same length as three commands, equal to none.
const std::string k_miss = "open_timer_windox";

template <class Match>
void run_match(benchmark::State& state, const std::string& name, Match match) {
    const long before = brindlow::bench::allocation_count();
    for (auto _ : state) {
        std::string_view view = name;
        benchmark::DoNotOptimize(view);
        benchmark::DoNotOptimize(match(view));
    }
    const long allocations = brindlow::bench::allocation_count() - before;
    state.counters["allocs_per_match"] =
        benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
}

// A map keyed by std::string, looked up with a key made from the name: the usual way, and the
// proof that the counter sees allocations (the 29-byte key does not fit in place).
bool map_lookup(std::string_view name) {
    static const std::unordered_map<std::string, int> names = [] {
        std::unordered_map<std::string, int> table;
        for (const brindlow::Command& candidate : brindlow::commands()) {
            table.emplace(candidate.name, 0);
        }
        return table;
    }();
    return names.count(std::string(name)) != 0;
}

void BM_find_command_hit(benchmark::State& state) {
    run_match(state, k_hit, brindlow::find_command);
}
void BM_find_command_miss(benchmark::State& state) {
    run_match(state, k_miss, brindlow::find_command);
}

void BM_map_lookup_hit(benchmark::State& state) {
    run_match(state, k_hit, map_lookup);
}

// The whole of dispatch_command for a name that is not a command: matched, left unanswered.
void BM_dispatch_command_miss(benchmark::State& state) {
    sarvo::Invoke call(k_miss, sarvo::AppHandle{}, sarvo::Window{}, sarvo::Json::object(),
                       [](bool, const sarvo::AnswerValue&) {});
    const long before = brindlow::bench::allocation_count();
    for (auto _ : state) {
        benchmark::DoNotOptimize(brindlow::dispatch_command(call));
    }
    const long allocations = brindlow::bench::allocation_count() - before;
    state.counters["allocs_per_match"] =
        benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
    if (call.answered()) {
        state.SkipWithError("a name that is no command was answered");
    }
}

BENCHMARK(BM_find_command_hit);
BENCHMARK(BM_find_command_miss);
BENCHMARK(BM_map_lookup_hit);
BENCHMARK(BM_dispatch_command_miss);

} // namespace

BENCHMARK_MAIN();
