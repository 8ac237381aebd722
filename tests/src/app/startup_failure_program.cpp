// The program's start-up with one failure injected, named by the first argument: "thread" (the
// start-up thread cannot be created), "context" (building the context throws: a constant that
// does not parse) or "shell" (the shell cannot build the application: no access authority).
// Everything else is the shipped start-up code.

#include "brindlow/app/startup.hpp"
#include "config/config.hpp"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <string_view>

namespace {

int refuse_thread(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*) {
    return EAGAIN;
}

sarvo::Context context_with_a_broken_constant(sarvo::Assets assets) {
    brindlow::ContextTexts texts;
    texts.frontend_url = "not a url";
    return brindlow::build_app_context_from(texts, std::move(assets));
}

sarvo::Context context_without_authority(sarvo::Assets assets) {
    sarvo::Context context = brindlow::build_app_context(std::move(assets));
    context.authority.reset();
    return context;
}

} // namespace

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    std::string_view mode = argc > 1 ? argv[1] : "";
    brindlow::StartupSteps steps{brindlow::build_app_context, pthread_create};
    if (mode == "thread") {
        steps.create_thread = refuse_thread;
    } else if (mode == "context") {
        steps.build_context = context_with_a_broken_constant;
    } else if (mode == "shell") {
        steps.build_context = context_without_authority;
    } else {
        std::fprintf(stderr, "usage: %s thread|context|shell\n", argv[0]);
        return 2;
    }
    brindlow::run_with(steps);
}
