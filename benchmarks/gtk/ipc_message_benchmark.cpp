// The native side of one page call without the engine: splitting the message, checking the
// secret, reading the arguments and writing the reply, for a small and a larger argument.

#include "ipc_message.hpp"

#include <benchmark/benchmark.h>
#include <string>

namespace {

const std::string k_secret = "00112233445566778899aabbccddeeff";

std::string message_with(const std::string& body) {
    return k_secret + "\n" + body + "\nping";
}

void run_call(benchmark::State& state, const std::string& text) {
    for (auto _ : state) {
        auto message = sarvo::gtk::split_ipc_message(text);
        const bool trusted = message && sarvo::gtk::secrets_equal(k_secret, message->secret);
        auto payload = sarvo::gtk::read_ipc_payload(message->body);
        // The answer is written as the core hands it over: the value itself, not a copy.
        const auto reply = sarvo::gtk::make_ipc_reply(
            trusted, sarvo::AnswerValue(std::get<sarvo::Json>(*payload)));
        benchmark::DoNotOptimize(reply);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

// A call without arguments, as most commands are made: the page script sends "{}".
void BM_EmptyCall(benchmark::State& state) {
    run_call(state, message_with("{}"));
}

void BM_SmallCall(benchmark::State& state) {
    run_call(state, message_with(R"({"i":1234})"));
}

void BM_LogSizedCall(benchmark::State& state) {
    std::string meta = "[";
    for (int i = 0; i < 20; ++i) {
        meta += (i ? "," : "") + std::string(R"({"key":"value number )") + std::to_string(i) +
                R"(","n":)" + std::to_string(i * 7) + "}";
    }
    meta += "]";
    run_call(state, message_with(R"({"level":"INFO","scope":"renderer","message":"hello","meta":)" +
                                 meta + "}"));
}

void BM_FillPageScript(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(sarvo::gtk::ipc_script_for_window(k_secret));
    }
}

BENCHMARK(BM_EmptyCall);
BENCHMARK(BM_SmallCall);
BENCHMARK(BM_LogSizedCall);
BENCHMARK(BM_FillPageScript);

} // namespace

BENCHMARK_MAIN();
