#include "brindlow/app/startup_thread.hpp"

#include "config/config.hpp"
#include "sarvo/base/system_error.hpp"
#include "sarvo/core/app.hpp"

#include <cstdlib>
#include <exception>
#include <optional>
#include <string>
#include <unistd.h>

namespace brindlow {
namespace {

void write_stderr(std::string_view text) {
    while (!text.empty()) {
        ssize_t written = ::write(STDERR_FILENO, text.data(), text.size());
        if (written <= 0) {
            return;
        }
        text.remove_prefix(static_cast<std::size_t>(written));
    }
}

// Nothing of the application runs yet, so the process ends at once.
[[noreturn]] void end_start_up(const std::string& text) {
    write_stderr(text);
    std::_Exit(sarvo::k_run_failure_status);
}

// What the start-up thread is handed and hands back.
struct StartupJob {
    sarvo::Context (*build_context)(sarvo::Assets);
    sarvo::Assets assets;
    std::optional<sarvo::Context> context;
};

// An exception must not leave the thread: the building's failure is reported here, naming the
// thread and the step, and the main thread then ends start-up.
void* startup_thread_body(void* argument) {
    auto* job = static_cast<StartupJob*>(argument);
    pthread_setname_np(pthread_self(), std::string(k_startup_thread_kernel_name).c_str());
    std::string failure;
    try {
        job->context.emplace(job->build_context(std::move(job->assets)));
        return nullptr;
    } catch (const ContextBuildError& error) {
        failure = error.what();
        // The constant's name usually carries the parser's text already.
        if (!error.parse_error().empty() &&
            failure.find(error.parse_error()) == std::string::npos) {
            failure += ": " + error.parse_error();
        }
    } catch (const std::exception& error) {
        failure = error.what();
    } catch (...) {
        failure = "an exception that is not a std::exception";
    }
    write_stderr("thread '" + std::string(k_startup_thread_name) +
                 "' panicked while building the application context: " + failure + "\n");
    return nullptr;
}

} // namespace

sarvo::Context build_context_on_startup_thread(const StartupSteps& steps) {
    // The application serves no page of its own: the asset table is empty.
    StartupJob job{steps.build_context, sarvo::Assets{}, std::nullopt};
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    int error = pthread_attr_setstacksize(&attributes, k_startup_thread_stack_bytes);
    pthread_t thread{};
    if (error == 0) {
        error = steps.create_thread(&thread, &attributes, startup_thread_body, &job);
    }
    pthread_attr_destroy(&attributes);
    if (error != 0) {
        end_start_up(std::string(k_thread_failure_text) + ": " + sarvo::system_error_text(error) +
                     "\n");
    }
    pthread_join(thread, nullptr);
    if (!job.context) {
        end_start_up(std::string(k_context_failure_text) + "\n");
    }
    return std::move(*job.context);
}

} // namespace brindlow
