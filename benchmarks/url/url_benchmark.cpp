// Throughput of sarvo::url on the inputs of web-platform-tests' urltestdata.json, each with
// its base, the way node_url_bench.js runs Node's URL class over the same inputs:
//   ParseAll      - parse the base (when there is one), then the input against it
//   ParseAllHref  - the same, then serialize the result (Node's URL computes href eagerly)
//   ParseValid    - only the cases that parse (no failure paths)
// items_per_second is URLs per second.

#include "sarvo/url/url.hpp"

#include <benchmark/benchmark.h>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Case {
    std::string input;
    std::optional<std::string> base;
    bool failure = false;
};

const std::vector<Case>& cases() {
    static const std::vector<Case> loaded = [] {
        std::vector<Case> out;
        std::ifstream file(std::string(BRINDLOW_TESTDATA_DIR) + "/wpt/url/urltestdata.json");
        std::stringstream text;
        text << file.rdbuf();
        for (const auto& test : nlohmann::json::parse(text.str())) {
            if (!test.is_object()) {
                continue;
            }
            Case c;
            c.input = test["input"].get<std::string>();
            if (!test["base"].is_null()) {
                c.base = test["base"].get<std::string>();
            }
            c.failure = test.value("failure", false);
            out.push_back(std::move(c));
        }
        return out;
    }();
    return loaded;
}

// Parses like `new URL(input, base)`: the base string is parsed every time.
std::optional<sarvo::url::Url> parse_case(const Case& c) {
    if (c.base) {
        auto base = sarvo::url::parse(*c.base);
        if (!base) {
            return std::nullopt;
        }
        auto url = sarvo::url::parse(c.input, &*base);
        return url ? std::optional(std::move(*url)) : std::nullopt;
    }
    auto url = sarvo::url::parse(c.input);
    return url ? std::optional(std::move(*url)) : std::nullopt;
}

// One item is one parsed input; a test file holds a few thousand, far inside IterationCount.
void set_inputs_processed(benchmark::State& state, std::size_t inputs_per_iteration) {
    state.SetItemsProcessed(state.iterations() *
                            static_cast<benchmark::IterationCount>(inputs_per_iteration));
}

void ParseAll(benchmark::State& state) {
    const auto& all = cases();
    for (auto _ : state) {
        for (const auto& c : all) {
            benchmark::DoNotOptimize(parse_case(c));
        }
    }
    set_inputs_processed(state, all.size());
}
BENCHMARK(ParseAll);

void ParseAllHref(benchmark::State& state) {
    const auto& all = cases();
    for (auto _ : state) {
        for (const auto& c : all) {
            auto url = parse_case(c);
            if (url) {
                benchmark::DoNotOptimize(url->href());
            }
        }
    }
    set_inputs_processed(state, all.size());
}
BENCHMARK(ParseAllHref);

void ParseValid(benchmark::State& state) {
    std::vector<Case> valid;
    for (const auto& c : cases()) {
        if (!c.failure) {
            valid.push_back(c);
        }
    }
    for (auto _ : state) {
        for (const auto& c : valid) {
            benchmark::DoNotOptimize(parse_case(c));
        }
    }
    set_inputs_processed(state, valid.size());
}
BENCHMARK(ParseValid);

} // namespace

BENCHMARK_MAIN();
