// The single-instance program the process tests run as first and later launches:
//     plugins_test_program si SOCKET_DIR OUT_FILE|- [ARGS...]
// A launch handed to a running instance ends inside `build` with status 0 and prints nothing.
// Otherwise setup prints "setup listening=0|1". With OUT_FILE "-" the program then ends with
// status 3; with a file, it waits for one later launch, writes that launch's bytes (cwd, two
// NUL bytes, the arguments joined by NUL) to the file and ends with 0. PLUGINS_TEST_TIMEOUT_MS,
// when set, is the hand-off's time limit in place of the default.

#include "brindlow/testing/test_context.hpp"
#include "sarvo/core/sarvo.hpp"
#include "sarvo/plugins/single_instance.hpp"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
    if (argc < 4 || std::string(argv[1]) != "si") {
        std::fprintf(stderr, "usage: %s si SOCKET_DIR OUT_FILE|- [ARGS...]\n", argv[0]);
        return 2;
    }
    std::string out_file = argv[3];
    sarvo::plugins::SingleInstanceOptions options;
    options.socket_dir = argv[2];
    if (const char* timeout = std::getenv("PLUGINS_TEST_TIMEOUT_MS")) {
        options.timeout_ms = std::atoi(timeout);
    }
    auto callback = [out_file](const sarvo::AppHandle& app, const std::vector<std::string>& args,
                               const std::string& cwd) {
        std::ofstream out(out_file + ".tmp", std::ios::binary);
        out << sarvo::plugins::encode_second_launch(cwd, args);
        out.close();
        std::rename((out_file + ".tmp").c_str(), out_file.c_str());
        app.exit(0);
    };
    auto plugin = std::make_unique<sarvo::plugins::SingleInstance>(callback, options);
    auto* single = plugin.get();
    sarvo::Builder()
        .plugin(std::move(plugin))
        .setup([single, out_file](sarvo::App& app) -> sarvo::Status {
            std::printf("setup listening=%d\n", single->is_listening() ? 1 : 0);
            std::fflush(stdout);
            if (out_file == "-") {
                app.handle().exit(3);
            }
            return {};
        })
        .run(sarvo::testing::test_context());
}
