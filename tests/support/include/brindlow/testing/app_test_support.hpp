#pragma once

// Helpers for the application's tests: an application built on the headless backend with the
// real compiled configuration, a temporary home folder, environment overrides and console
// capture.

#include "brindlow/app/app_state.hpp"
#include "brindlow/testing/console_capture.hpp"
#include "brindlow/testing/env_override.hpp"
#include "brindlow/testing/files.hpp"
#include "brindlow/testing/process.hpp"
#include "config/config.hpp"
#include "sarvo/backend/headless/headless.hpp"
#include "sarvo/core/sarvo.hpp"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace brindlow::testing {

using sarvo::testing::EnvOverride;
using sarvo::testing::read_file;
using sarvo::testing::TempDir;

inline std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

inline void write_script(const std::string& path, const std::string& text) {
    std::ofstream(path) << text;
    chmod(path.c_str(), 0755);
}

// An application on the headless backend with the real compiled configuration and a fresh
// AppState; the caller adds registrations before `build()`.
inline sarvo::App build_test_app(sarvo::Builder builder = {},
                                 std::shared_ptr<AppState> state = nullptr) {
    if (!state) {
        state = std::make_shared<AppState>("brindlow", std::string(k_frontend_url), "bridge-1");
    }
    manage_app_state(builder, std::move(state));
    auto app = builder.build(build_app_context(sarvo::Assets{}));
    if (!app) {
        std::fprintf(stderr, "build_test_app: %s\n", app.error().c_str());
        std::abort();
    }
    return std::move(*app);
}

} // namespace brindlow::testing
