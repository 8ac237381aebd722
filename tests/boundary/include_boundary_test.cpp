// The build's include boundaries, checked with the build's own compiler and flags: a probe file
// that includes one header is preprocessed with the compile command of a target's sources (from
// compile_commands.json), so a header that resolves there is one a source of that target could
// include.

#include "brindlow/testing/files.hpp"
#include "brindlow/testing/process.hpp"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

using sarvo::testing::ProcessResult;

// One compile command, cut before its output and input: what every source of the target gets.
struct Compile {
    std::string directory;
    std::string flags;  // the compiler and its options
    std::string object; // the object file the command writes
};

std::vector<Compile> load_compiles() {
    const std::string text = sarvo::testing::read_file(std::filesystem::path(BRINDLOW_BINARY_DIR) /
                                                       "compile_commands.json");
    const nlohmann::json entries = nlohmann::json::parse(text, nullptr, false);
    std::vector<Compile> compiles;
    if (!entries.is_array()) {
        return compiles;
    }
    for (const auto& entry : entries) {
        const std::string command = entry.value("command", "");
        // CMake writes "<compiler> <options> -o <object> -c <source>".
        const std::size_t output = command.rfind(" -o ");
        if (output == std::string::npos) {
            continue;
        }
        const std::size_t object_end = command.find(' ', output + 4);
        compiles.push_back(Compile{entry.value("directory", ""), command.substr(0, output),
                                   command.substr(output + 4, object_end - output - 4)});
    }
    return compiles;
}

const std::vector<Compile>& compiles() {
    static const std::vector<Compile> loaded = load_compiles();
    return loaded;
}

// A compile command of one of the target's own sources.
std::optional<Compile> compile_of(std::string_view target) {
    const std::string folder = "CMakeFiles/" + std::string(target) + ".dir/";
    for (const Compile& compile : compiles()) {
        if (compile.object.find(folder) != std::string::npos) {
            return compile;
        }
    }
    return std::nullopt;
}

// Preprocesses a file holding `source` as the target's sources are compiled, with `options`
// added, and gives the compiler's status and output.
ProcessResult preprocess(const Compile& compile, const std::string& source,
                         std::string_view options = {}) {
    sarvo::testing::TempDir folder;
    const std::string probe = folder.path() + "/probe.cpp";
    {
        std::ofstream out(probe);
        out << source;
    }
    std::string command = compile.flags + " -E -o /dev/null ";
    command += options;
    command += " '" + probe + "'";
    return sarvo::testing::run_process({"/bin/sh", "-c", command}, {}, compile.directory);
}

// The folders the compiler searches for included headers, as it reports them itself.
std::vector<std::filesystem::path> search_folders(const Compile& compile) {
    const ProcessResult result = preprocess(compile, "", "-v");
    std::vector<std::filesystem::path> folders;
    std::istringstream lines(result.err);
    bool inside = false;
    for (std::string line; std::getline(lines, line);) {
        if (line.find("search starts here:") != std::string::npos) {
            inside = true;
        } else if (line == "End of search list.") {
            inside = false;
        } else if (inside && line.size() > 1 && line[0] == ' ') {
            folders.emplace_back(line.substr(1));
        }
    }
    return folders;
}

TEST(IncludeBoundary, NoIncludePathHoldsTheRepositoryRoot) {
    ASSERT_FALSE(compiles().empty()) << "no compile commands in " << BRINDLOW_BINARY_DIR;
    const std::filesystem::path root(BRINDLOW_SOURCE_DIR);
    // One run per distinct set of flags: the sources of one target share theirs.
    std::map<std::string, const Compile*> distinct;
    for (const Compile& compile : compiles()) {
        distinct.emplace(compile.directory + '\n' + compile.flags, &compile);
    }
    for (const auto& [flags, compile] : distinct) {
        SCOPED_TRACE(compile->object);
        const std::vector<std::filesystem::path> folders = search_folders(*compile);
        // The compiler's own folders are always listed: none found means the report was not read.
        ASSERT_FALSE(folders.empty()) << "the compiler listed no search folders";
        for (const std::filesystem::path& folder : folders) {
            std::error_code error;
            EXPECT_FALSE(std::filesystem::equivalent(folder, root, error))
                << "the repository root is on the include path as " << folder;
        }
    }
}

TEST(IncludeBoundary, EachTargetReachesItsOwnPrivateHeadersAndNoOneElses) {
    struct Case {
        std::string_view target; // whose sources' compile command is used
        std::string_view header; // as a source would spell it
        bool reachable;
    };
    const std::vector<Case> cases = {
        // sarvo's libraries: each reaches its own private headers, none another's, whatever the
        // spelling.
        {"sarvo_url", "detail.hpp", true},
        {"sarvo_url", "task_queue.hpp", false},
        {"sarvo_url", "sarvo/core/task_queue.hpp", false},
        {"sarvo_urlpattern", "detail.hpp", true},
        {"sarvo_urlpattern", "sarvo/url/detail.hpp", false},
        {"sarvo_urlpattern", "runtime.hpp", false},
        {"sarvo_core", "app_inner.hpp", true},
        {"sarvo_core", "sarvo/url/detail.hpp", false},
        {"sarvo_core", "detail.hpp", false},
        {"sarvo_core", "process_arguments.hpp", false},
        {"sarvo_plugins", "process_arguments.hpp", true},
        {"sarvo_plugins", "app_inner.hpp", false},
        {"sarvo_plugins", "sarvo/core/runtime.hpp", false},
        // The backends and the core's tests get the core's inside, and nothing of the others'.
        {"sarvo_headless", "runtime.hpp", true},
        {"sarvo_headless", "headless_runtime.hpp", true},
        {"sarvo_headless", "detail.hpp", false},
        {"sarvo_headless", "process_arguments.hpp", false},
        {"sarvo_task_queue_tests", "task_queue.hpp", true},
        {"sarvo_task_queue_tests", "detail.hpp", false},
        {"sarvo_task_queue_tests", "headless_runtime.hpp", false},
#ifdef BRINDLOW_TEST_GTK
        {"sarvo_gtk", "task_queue.hpp", true},
        {"sarvo_gtk", "gtk_window.hpp", true},
        {"sarvo_gtk", "detail.hpp", false},
        {"sarvo_gtk", "headless_runtime.hpp", false},
#endif
        // The application sees the public headers of the shell and of its own libraries below.
        {"brindlow_app", "sarvo/core/sarvo.hpp", true},
        {"brindlow_app", "brindlow/signin/auth_bridge.hpp", true},
        {"brindlow_app", "runtime.hpp", false},
        {"brindlow_app", "sarvo/core/runtime.hpp", false},
        {"brindlow_app", "bridge_server.hpp", false},
        {"brindlow_app", "src/signin/bridge_server.hpp", false},
        {"brindlow_workspace", "brindlow/workspace/logger.hpp", true},
        {"brindlow_workspace", "brindlow/signin/auth_bridge.hpp", false},
        {"brindlow_workspace", "brindlow/app/app_state.hpp", false},
        {"brindlow_workspace", "app_inner.hpp", false},
        // The application's tests see what the application sees, the headless driver besides;
        // the bridge's own tests get its inside through the target made for them.
        {"brindlow_dispatcher_tests", "sarvo/backend/headless/headless.hpp", true},
        {"brindlow_dispatcher_tests", "app_inner.hpp", false},
        {"brindlow_dispatcher_tests", "sarvo/core/app_inner.hpp", false},
        {"brindlow_dispatcher_tests", "runtime.hpp", false},
        {"brindlow_dispatcher_tests", "bridge_server.hpp", false},
        {"brindlow_dispatcher_tests", "src/signin/bridge_server.hpp", false},
        {"signin_unit_tests", "bridge_server.hpp", true},
        {"signin_unit_tests", "app_inner.hpp", false},
        // The tests share code through the test support's one spelling only, never through a
        // test folder on their path; a support header that needs the application's libraries
        // does not build where they are not linked.
        {"brindlow_dispatcher_tests", "brindlow/testing/workspace_test_app.hpp", true},
        {"brindlow_dispatcher_tests", "workspace_test_app.hpp", false},
        {"brindlow_dispatcher_tests", "src/app/startup_failure_program.cpp", false},
        {"sarvo_core_tests", "brindlow/testing/test_context.hpp", true},
        {"sarvo_core_tests", "core_test_program.cpp", false},
        {"sarvo_core_tests", "brindlow/testing/app_test_support.hpp", false},
        {"signin_scenario_tests", "brindlow/testing/tcp_client.hpp", true},
        {"signin_scenario_tests", "auth_return_test.cpp", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.target) + " including \"" + std::string(c.header) + "\"");
        const std::optional<Compile> compile = compile_of(c.target);
        ASSERT_TRUE(compile) << "no compile command of the target " << c.target;
        const ProcessResult result =
            preprocess(*compile, "#include \"" + std::string(c.header) + "\"\n");
        if (c.reachable) {
            EXPECT_EQ(result.exit_code, 0) << result.err;
        } else if (result.exit_code == 0) {
            ADD_FAILURE() << "the header resolves";
        } else {
            // The failure is that header's, not a broken command's.
            EXPECT_NE(result.err.find(c.header), std::string::npos) << result.err;
        }
    }
}

} // namespace
