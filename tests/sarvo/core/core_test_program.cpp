// A small program on the headless backend that the process tests run: each mode ends the way a
// real application would (App::run / Builder::run end the process themselves).

#include "brindlow/testing/test_context.hpp"
#include "sarvo/core/sarvo.hpp"

#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

using sarvo::App;
using sarvo::Status;

// A plugin whose initialize always fails, which is how plugin-fail mode makes the build fail
// before the setup hook.
class FailingPlugin final : public sarvo::Plugin {
public:
    std::string name() const override { return "failing"; }
    Status initialize(sarvo::AppHandle, const sarvo::Context&) override {
        return sarvo::fail("cannot bind the socket");
    }
};

// Flushes after every line, because standard output going to a pipe is buffered and the run ends
// the process itself.
void say(const char* text) {
    std::printf("%s\n", text);
    std::fflush(stdout);
}

// Opens a window with the given label on the test URL; a build error becomes a failed Status
// carrying the same text, and the built window itself is not kept.
Status open(App& app, const char* label) {
    auto window =
        sarvo::WindowBuilder(app.handle(), label, sarvo::testing::parse_url("https://app.example/"))
            .build();
    if (!window) {
        return sarvo::fail(window.error());
    }
    return {};
}

} // namespace

int main(int argc, char** argv) {
    // A missing argument gives the empty mode, which falls through to "unknown mode" and exit code
    // 2.
    std::string mode = argc > 1 ? argv[1] : "";
    sarvo::Builder builder;
    if (mode == "setup-fail") {
        builder.setup([](App& app) -> Status {
            // Queued before the failure: must never run, so no window ever opens.
            (void)app.handle().run_on_main_thread([&app] {
                (void)open(app, "main");
                say("window opened");
            });
            return sarvo::fail("menu exploded");
        });
    } else if (mode == "plugin-fail") {
        // The plugin fails at initialize, so this setup hook must never run; the process test
        // checks that standard output stays empty.
        builder.plugin(std::make_unique<FailingPlugin>()).setup([](App&) -> Status {
            say("setup ran");
            return {};
        });
    } else if (mode == "last-window") {
        builder.setup([](App& app) -> Status {
            // The hook returns the first failed open as it is, so the second window is never
            // tried.
            if (Status opened = open(app, "main"); !opened) {
                return opened;
            }
            if (Status opened = open(app, "timer"); !opened) {
                return opened;
            }
            // Each task holds its own copy of the handle, and the three tasks run in the order
            // they were queued: close "main", close the last window "timer", then a task that runs
            // after the last window is gone.
            sarvo::AppHandle handle = app.handle();
            (void)handle.run_on_main_thread([handle] {
                (void)handle.get_window("main")->close();
                say("main closed");
            });
            (void)handle.run_on_main_thread([handle] {
                say("still running");
                (void)handle.get_window("timer")->close();
            });
            (void)handle.run_on_main_thread([] { say("after the last window"); });
            return {};
        });
    } else if (mode == "exit-code") {
        builder.setup([](App& app) -> Status {
            // The exit code is asked for from inside setup; the process test expects the process
            // to end with exactly 42.
            app.handle().exit(42);
            return {};
        });
    } else if (mode == "no-home") {
        // A user id without an entry in the user database, and no HOME.
        if (setuid(54321) != 0) {
            // Returns 2 without running the lookups when setuid fails, for example when the
            // program is not started as root.
            std::perror("setuid");
            return 2;
        }
        // With HOME unset and no database entry, both lookups below have nowhere to find a home
        // folder.
        unsetenv("HOME");
        sarvo::PathResolver resolver("org.example.app");
        auto log_dir = resolver.app_log_dir();
        auto data_dir = resolver.app_data_dir();
        // Each lookup prints either its ok word or its own error text, one per line: log folder
        // first, then data folder.
        std::printf("%s\n%s\n", log_dir ? "log ok" : log_dir.error().c_str(),
                    data_dir ? "data ok" : data_dir.error().c_str());
        return 0;
    } else {
        std::fprintf(stderr, "unknown mode\n");
        return 2;
    }
    // Only the four window modes reach this run; no-home and unknown modes have already returned.
    builder.run(sarvo::testing::test_context());
}
