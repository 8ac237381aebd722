// The start-up thread: its kernel name, its stack of exactly 8 MiB, the empty asset table, and
// that it is joined (gone) when the context comes back.

#include "brindlow/app/startup_thread.hpp"
#include "config/config.hpp"

#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/syscall.h>
#include <unistd.h>

namespace brindlow {
namespace {

struct Seen {
    std::string name;
    std::size_t stack_bytes = 0;
    pid_t tid = 0;
    std::vector<std::string> asset_paths{"unset"};
};
Seen g_seen;

sarvo::Context recording_build(sarvo::Assets assets) {
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof(name));
    g_seen.name = name;
    pthread_attr_t attributes;
    pthread_getattr_np(pthread_self(), &attributes);
    pthread_attr_getstacksize(&attributes, &g_seen.stack_bytes);
    pthread_attr_destroy(&attributes);
    g_seen.tid = static_cast<pid_t>(syscall(SYS_gettid));
    g_seen.asset_paths = assets.paths();
    return build_app_context(std::move(assets));
}

TEST(StartupThread, NamedWithTheLongestPrefixThatFitsAndAnEightMebibyteStack) {
    EXPECT_EQ(k_startup_thread_kernel_name, "generated sarvo");
    sarvo::Context context = build_context_on_startup_thread({recording_build, pthread_create});
    EXPECT_EQ(g_seen.name, "generated sarvo");
    EXPECT_EQ(g_seen.stack_bytes, 8388608u);
    EXPECT_TRUE(g_seen.asset_paths.empty());
    EXPECT_NE(g_seen.tid, static_cast<pid_t>(syscall(SYS_gettid)));
    // Joined: the thread is no longer one of this process's tasks.
    EXPECT_FALSE(std::filesystem::exists("/proc/self/task/" + std::to_string(g_seen.tid)));
    EXPECT_EQ(context.config.identifier, "example.brindlow.desktop");
    EXPECT_TRUE(context.authority);
}

} // namespace
} // namespace brindlow
