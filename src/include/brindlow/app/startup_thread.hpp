#pragma once

// The start-up thread: builds the application context with an 8 MiB stack and is joined before
// the shell runs.

#include "sarvo/core/context.hpp"

#include <cstddef>
#include <pthread.h>
#include <string_view>

namespace brindlow {

// Linux keeps at most 15 bytes of a thread's name, so the kernel gets the longest prefix of the
// name that fits; failure reports use the full name.
inline constexpr std::string_view k_startup_thread_name = "generated sarvo context creation";
inline constexpr std::string_view k_startup_thread_kernel_name =
    k_startup_thread_name.substr(0, 15);
inline constexpr std::size_t k_startup_thread_stack_bytes = 8388608;

inline constexpr std::string_view k_thread_failure_text = "unable to create thread with 8MiB stack";
inline constexpr std::string_view k_context_failure_text =
    "the generated Sarvo `Context` panicked during creation";

// How the context is built and how the thread is created: the shipped program uses
// `build_app_context` and `pthread_create`; the start-up failure tests inject failures here.
struct StartupSteps {
    sarvo::Context (*build_context)(sarvo::Assets assets);
    int (*create_thread)(pthread_t* thread, const pthread_attr_t* attributes, void* (*body)(void*),
                         void* argument);
};

// Builds the context (with the empty asset table) on the start-up thread and joins it. When the
// thread cannot be created, writes k_thread_failure_text + ": " + the system's text; when the
// building throws, the thread writes its own report (naming itself and the step) and then
// k_context_failure_text follows. Both end the process with status 101.
sarvo::Context build_context_on_startup_thread(const StartupSteps& steps);

} // namespace brindlow
