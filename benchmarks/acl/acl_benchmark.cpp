// One access check with the application's catalogue, grant and frontend URL: the built-in
// command of the last row of the grant and an own command, from pages that are accepted through
// the first entry (local), the last entry (the development server) and that are refused after
// every entry.

#include "config/config.hpp"

#include <benchmark/benchmark.h>
#include <string_view>

namespace {

void run_check(benchmark::State& state, std::string_view command, std::string_view url_text) {
    const sarvo::Context context = brindlow::build_app_context(sarvo::Assets{});
    const auto url = sarvo::url::parse(url_text);
    if (!url) {
        state.SkipWithError("URL does not parse");
        return;
    }
    const sarvo::CallSite call{command, "main", "main", *url};
    for (auto _ : state) {
        sarvo::Status status = context.authority->check(call);
        benchmark::DoNotOptimize(status);
    }
}

void BM_BuiltinLocal(benchmark::State& state) {
    run_check(state, "plugin:window|title", "https://brindlow.example/login");
}
void BM_BuiltinDevServer(benchmark::State& state) {
    run_check(state, "plugin:window|title", "http://localhost:3000/some/page?x=1");
}
void BM_BuiltinRefused(benchmark::State& state) {
    run_check(state, "plugin:window|title", "https://other.example/some/page");
}
void BM_OwnLocal(benchmark::State& state) {
    run_check(state, "get_app_version", "https://brindlow.example/login");
}
void BM_OwnDevServer(benchmark::State& state) {
    run_check(state, "get_app_version", "http://localhost:3000/some/page?x=1");
}
void BM_OwnRefused(benchmark::State& state) {
    run_check(state, "get_app_version", "https://other.example/some/page");
}

BENCHMARK(BM_BuiltinLocal);
BENCHMARK(BM_BuiltinDevServer);
BENCHMARK(BM_BuiltinRefused);
BENCHMARK(BM_OwnLocal);
BENCHMARK(BM_OwnDevServer);
BENCHMARK(BM_OwnRefused);

} // namespace

BENCHMARK_MAIN();
