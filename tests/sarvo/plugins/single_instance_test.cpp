// Single instance with real sockets and real processes: the hand-off bytes, the socket's mode,
// the user checks on both sides, stale sockets, and the listener's bounds.

#include "brindlow/testing/files.hpp"
#include "brindlow/testing/process.hpp"
#include "brindlow/testing/test_context.hpp"
#include "brindlow/testing/wait.hpp"
#include "sarvo/backend/headless/headless.hpp"
#include "sarvo/core/sarvo.hpp"
#include "sarvo/plugins/single_instance.hpp"

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <iterator>
#include <map>
#include <mutex>
#include <poll.h>
#include <sstream>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace sarvo {
namespace {

using plugins::decode_second_launch;
using plugins::encode_second_launch;
using plugins::SingleInstance;
using plugins::SingleInstanceOptions;
using testing::read_file;
using testing::run_process;
using testing::TempDir;

// The socket name for the test context's identifier "org.example.sarvo-test".
const char* const k_socket_name = "org_example_sarvo_test_si.sock";
constexpr uid_t k_other_uid = 65534;

std::string socket_path(const TempDir& dir) {
    return dir.path() + "/" + k_socket_name;
}

sockaddr_un address_of(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", path.c_str());
    return address;
}

// A listening socket made by the test itself at `path`.
int listen_at(const std::string& path) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address = address_of(path);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        listen(fd, 8) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

int connect_to(const std::string& path) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address = address_of(path);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Hands `bytes` over on the connection `fd` as a later launch does: the message, the end of
// sending, then the first instance's answer. True when the answer says that the launch was taken.
// Closes `fd`.
bool hand_over_on(int fd, const std::string& bytes) {
    // A guard against a hang only.
    timeval limit{30, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
    char answer = 0;
    bool taken =
        send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size()) &&
        shutdown(fd, SHUT_WR) == 0 && recv(fd, &answer, 1, 0) == 1 &&
        answer == plugins::k_second_launch_taken;
    close(fd);
    return taken;
}

bool hand_over(const std::string& path, const std::string& bytes) {
    int fd = connect_to(path);
    return fd >= 0 && hand_over_on(fd, bytes);
}

std::string read_all(int fd) {
    std::string bytes;
    char buffer[4096];
    ssize_t got;
    while ((got = read(fd, buffer, sizeof(buffer))) > 0) {
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    return bytes;
}

// What a first instance made by the test answers a launch.
enum class Answer { taken, nothing, another_byte };

// Takes one launch from `listener` as a first instance would: reads the whole message, answers
// as told and closes. The bytes read, or nothing when no launch came within a guard time.
std::optional<std::string> serve_one(int listener, Answer answer) {
    pollfd waiting{listener, POLLIN, 0};
    if (poll(&waiting, 1, 30000) != 1) {
        return std::nullopt;
    }
    int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    std::string bytes = read_all(fd);
    if (answer != Answer::nothing) {
        const char byte = answer == Answer::taken ? plugins::k_second_launch_taken : 'x';
        (void)send(fd, &byte, 1, MSG_NOSIGNAL);
    }
    close(fd);
    return bytes;
}

// The state letter of a process ("T" when it is stopped), from /proc.
char process_state(pid_t pid) {
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t end = stat.rfind(')');
    return end == std::string::npos || end + 2 >= stat.size() ? '?' : stat[end + 2];
}

// Waits (bounded) until `condition` holds; for files and sockets that another process makes.
bool eventually(const std::function<bool()>& condition) {
    return testing::wait_until(condition, std::chrono::seconds(10));
}

// Waits (bounded) until something listens at `path`.
bool listening_at(const std::string& path) {
    return eventually([&] {
        int fd = connect_to(path);
        if (fd >= 0) {
            close(fd);
        }
        return fd >= 0;
    });
}

// The descriptors that process `pid` has open, by number, with what each one names.
std::map<int, std::string> open_descriptors(pid_t pid) {
    std::map<int, std::string> open;
    const std::filesystem::path folder = "/proc/" + std::to_string(pid) + "/fd";
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        std::error_code unreadable;
        const std::filesystem::path target =
            std::filesystem::read_symlink(entry.path(), unreadable);
        open[std::stoi(entry.path().filename().string())] = unreadable ? "" : target.string();
    }
    return open;
}

std::size_t open_sockets(pid_t pid) {
    std::size_t count = 0;
    for (const auto& [fd, target] : open_descriptors(pid)) {
        if (target.starts_with("socket:")) {
            ++count;
        }
    }
    return count;
}

// The lowest descriptor number that process `pid` has not open: with its limit there, it can
// open none.
rlim_t lowest_free_descriptor(pid_t pid) {
    rlim_t lowest = 0;
    for (const auto& [fd, target] : open_descriptors(pid)) {
        if (static_cast<rlim_t>(fd) != lowest) {
            break;
        }
        ++lowest;
    }
    return lowest;
}

// Sets the soft descriptor limit of process `pid` (a child of this one, so no privilege is
// needed); the limit it had before, or nothing when it cannot be set.
std::optional<rlim_t> set_descriptor_limit(pid_t pid, rlim_t soft) {
    rlimit old{};
    if (prlimit(pid, RLIMIT_NOFILE, nullptr, &old) != 0) {
        return std::nullopt;
    }
    const rlimit lowered{soft, old.rlim_max};
    if (prlimit(pid, RLIMIT_NOFILE, &lowered, nullptr) != 0) {
        return std::nullopt;
    }
    return old.rlim_cur;
}

// The CPU time, user and system, that process `pid` has used so far, in clock ticks.
long long cpu_ticks(pid_t pid) {
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    // After the name in parentheses: the state, then fields 4 to 13 of proc(5); utime and stime
    // are 14 and 15.
    std::istringstream fields(stat.substr(stat.rfind(')') + 1));
    std::string field;
    long long ticks = 0;
    for (int number = 3; number <= 15 && fields >> field; ++number) {
        if (number >= 14) {
            ticks += std::stoll(field);
        }
    }
    return ticks;
}

// The share of one CPU that process `pid` uses over a window of two seconds. A loop that spins on
// a failing call takes a whole CPU whenever it can get one, a waiting one next to nothing. The
// window is what is measured, not a wait for something to happen; a busy machine can only lower
// what the process gets, so it never makes a waiting process look busy.
double cpu_share_over_a_window(pid_t pid) {
    const long long before = cpu_ticks(pid);
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return static_cast<double>(cpu_ticks(pid) - before) /
           static_cast<double>(sysconf(_SC_CLK_TCK)) / wall;
}

std::optional<struct stat> stat_of(const std::string& path) {
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0) {
        return std::nullopt;
    }
    return info;
}

TEST(SingleInstanceFormat, SocketNameAndMessageBytes) {
    struct NameCase {
        std::string_view identifier;
        std::string_view expected;
    };
    for (const NameCase& c : std::vector<NameCase>{
             {"example.brindlow.desktop", "example_brindlow_desktop_si.sock"},
             {"org.example.sarvo-test", "org_example_sarvo_test_si.sock"},
             {"a-b.c-d", "a_b_c_d_si.sock"},
         }) {
        SCOPED_TRACE(c.identifier);
        EXPECT_EQ(plugins::single_instance_socket_name(c.identifier), c.expected);
    }

    struct MessageCase {
        std::string cwd;
        std::vector<std::string> args;
        std::string bytes;
    };
    using namespace std::string_literals;
    for (const MessageCase& c : std::vector<MessageCase>{
             {"/home/u",
              {"/usr/bin/app", "tester://auth/complete?ott=1"},
              "/home/u\0\0/usr/bin/app\0tester://auth/complete?ott=1"s},
             {"/", {"/app"}, "/\0\0/app"s},
             {"/w", {}, "/w\0\0"s},
             {"/w", {"/app", "", "x y"}, "/w\0\0/app\0\0x y"s},
         }) {
        SCOPED_TRACE(c.cwd);
        EXPECT_EQ(encode_second_launch(c.cwd, c.args), c.bytes);
        auto decoded = decode_second_launch(c.bytes);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->cwd, c.cwd);
        EXPECT_EQ(decoded->args, c.args);
    }
    EXPECT_FALSE(decode_second_launch("no separator"));
}

TEST(SingleInstanceProcess, LaterLaunchSendsExactBytesAndEndsWithZeroOnlyOnceTaken) {
    struct Case {
        const char* name;
        Answer answer;
        int exit_code;
    };
    const std::string failure = "error while running Brindlow Sarvo desktop app: failed to "
                                "initialize plugin `single-instance`: the running instance did "
                                "not take this launch (";
    for (const Case& c : std::vector<Case>{{"taken", Answer::taken, 0},
                                           {"closed without an answer", Answer::nothing, 101},
                                           {"answered another byte", Answer::another_byte, 101}}) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        TempDir work;
        int listener = listen_at(socket_path(dir));
        ASSERT_GE(listener, 0);
        ASSERT_EQ(chmod(socket_path(dir).c_str(), 0600), 0);
        std::vector<std::string> argv = {
            PLUGINS_TEST_PROGRAM, "si", dir.path(), "-", "tester://auth/complete?ott=a%20b&next=/x",
            "arg with spaces",    ""};
        auto served = std::async(std::launch::async, serve_one, listener, c.answer);
        auto result = run_process(argv, {}, work.path());
        std::optional<std::string> bytes = served.get();
        close(listener);
        EXPECT_EQ(bytes, encode_second_launch(work.path(), argv));
        EXPECT_EQ(result.exit_code, c.exit_code) << result.err;
        EXPECT_EQ(result.out, "") << "a launch that finds a running instance never reaches setup";
        if (c.exit_code == 0) {
            EXPECT_EQ(result.err, "");
        } else {
            EXPECT_EQ(result.err.substr(0, failure.size()), failure) << result.err;
        }
    }
}

TEST(SingleInstanceProcess, LaterLaunchesToAStoppedInstanceEndWith101WhileItIsStillStopped) {
    TempDir dir;
    TempDir work;
    const std::string out_file = dir.path() + "/received";
    // In a group of its own, which stays un-orphaned while this test runs: see ProcessGroup.
    testing::ChildProcess first = testing::start_process(
        {PLUGINS_TEST_PROGRAM, "si", dir.path(), out_file}, {}, {}, testing::ProcessGroup::own);
    ASSERT_GT(first.pid(), 0);
    ASSERT_TRUE(listening_at(socket_path(dir)));
    ASSERT_EQ(kill(first.pid(), SIGSTOP), 0);
    ASSERT_TRUE(eventually([&] { return process_state(first.pid()) == 'T'; }));
    const std::optional<struct stat> held = stat_of(socket_path(dir));
    ASSERT_TRUE(held);

    // More launches than the listener's queue holds: some wait to connect, the others for an
    // answer that cannot come.
    constexpr std::size_t k_launches = 20;
    std::vector<testing::ChildProcess> launches;
    for (std::size_t i = 0; i < k_launches; ++i) {
        launches.push_back(testing::start_process(
            {PLUGINS_TEST_PROGRAM, "si", dir.path(), "-", "launch-" + std::to_string(i)}));
        ASSERT_GT(launches.back().pid(), 0);
    }
    // Far beyond the hand-off's own limit: a guard against a hang, not a measure.
    const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    const std::string failure = "error while running Brindlow Sarvo desktop app: failed to "
                                "initialize plugin `single-instance`: the running instance did "
                                "not take this launch (";
    for (std::size_t i = 0; i < k_launches; ++i) {
        SCOPED_TRACE("launch " + std::to_string(i));
        auto result = launches[i].finish(std::chrono::duration_cast<std::chrono::milliseconds>(
            guard - std::chrono::steady_clock::now()));
        EXPECT_FALSE(result.timed_out) << "the launch hangs";
        EXPECT_EQ(result.exit_code, 101) << result.err;
        EXPECT_EQ(result.out, "") << "no second instance ran";
        EXPECT_EQ(result.err.substr(0, failure.size()), failure) << result.err;
        EXPECT_TRUE(result.err.ends_with("): Connection timed out\n")) << result.err;
    }
    // Every launch ended on its own time limit, not because the first instance went on, and
    // none took the stopped instance's socket for a stale one.
    EXPECT_EQ(process_state(first.pid()), 'T');
    const std::optional<struct stat> after = stat_of(socket_path(dir));
    EXPECT_TRUE(after && after->st_ino == held->st_ino && after->st_dev == held->st_dev)
        << "a later launch replaced the socket of the live, stopped instance";

    // Resumed, the first instance carries out none of the launches that gave up: the next one
    // is the first it takes (and then it ends).
    ASSERT_EQ(kill(first.pid(), SIGCONT), 0);
    const std::vector<std::string> next_argv = {PLUGINS_TEST_PROGRAM, "si", dir.path(), "-",
                                                "after-resume"};
    auto next = testing::start_process(next_argv, {}, work.path()).finish(std::chrono::seconds(60));
    EXPECT_EQ(next.exit_code, 0) << next.err;
    auto first_result = first.finish(std::chrono::seconds(60));
    EXPECT_EQ(first_result.exit_code, 0) << first_result.err;
    EXPECT_EQ(first_result.out, "setup listening=1\n");
    EXPECT_TRUE(read_file(out_file) == encode_second_launch(work.path(), next_argv))
        << "the first instance carried out: " << read_file(out_file);
    // What it says on standard error is only that those launches had given up.
    std::string told = first_result.err;
    const std::string gave_up =
        "sarvo: single instance: a later launch was dropped: it had given up before it was taken\n";
    for (std::size_t at = told.find(gave_up); at != std::string::npos; at = told.find(gave_up)) {
        told.erase(at, gave_up.size());
    }
    EXPECT_EQ(told, "") << first_result.err;
}

TEST(SingleInstanceProcess, TwoRealProcessesHandOverAndTheSocketIsPrivate) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
    };
    // 15 arguments of 100 KB: 1.5 MB, well within what the system lets a launch pass.
    std::vector<std::string> large(15, std::string(100'000, 'a'));
    for (const Case& c : std::vector<Case>{{"one argument", {"tester://auth/complete?ott=t"}},
                                           {"15 x 100 KB", large}}) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        TempDir work;
        std::string out_file = dir.path() + "/received";
        testing::ProcessResult first;
        std::thread first_thread([&] {
            first = run_process({PLUGINS_TEST_PROGRAM, "si", dir.path(), out_file});
        });
        bool listening = listening_at(socket_path(dir));
        std::optional<struct stat> info = stat_of(socket_path(dir));
        std::vector<std::string> second_argv = {PLUGINS_TEST_PROGRAM, "si", dir.path(), "-"};
        second_argv.insert(second_argv.end(), c.args.begin(), c.args.end());
        testing::ProcessResult second;
        if (listening) {
            second = run_process(second_argv, {}, work.path());
        }
        first_thread.join();
        ASSERT_TRUE(listening) << first.err;
        ASSERT_TRUE(info);
        EXPECT_TRUE(S_ISSOCK(info->st_mode));
        EXPECT_EQ(info->st_mode & 07777, 0600U);
        EXPECT_EQ(info->st_uid, getuid());

        EXPECT_EQ(second.exit_code, 0) << second.err;
        EXPECT_EQ(second.out, "");
        EXPECT_EQ(first.exit_code, 0) << first.err;
        EXPECT_EQ(first.out, "setup listening=1\n");
        EXPECT_EQ(first.err, "");
        EXPECT_TRUE(read_file(out_file) == encode_second_launch(work.path(), second_argv))
            << "the first instance did not receive the launch unchanged";
        EXPECT_FALSE(stat_of(socket_path(dir))) << "the first instance removes its socket at exit";
    }
}

TEST(SingleInstanceProcess, AtTheDescriptorLimitTheListenerWaitsAndTakesTheLaunchOnceItIsLifted) {
    struct Case {
        const char* name;
        std::size_t silent;          // connections it holds when the limit is lowered
        std::optional<rlim_t> limit; // nothing: at the lowest free descriptor
    };
    for (const Case& c : std::vector<Case>{
             // An accept fails (EMFILE) while the connection stays in the queue.
             {"accept at the limit", 0, std::nullopt},
             // The poll set itself (listener, stop request, 3 connections) exceeds the limit.
             {"poll set past the limit", 3, 3},
         }) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        TempDir work;
        const std::string out_file = dir.path() + "/received";
        testing::ChildProcess first =
            testing::start_process({PLUGINS_TEST_PROGRAM, "si", dir.path(), out_file});
        ASSERT_GT(first.pid(), 0);
        ASSERT_TRUE(listening_at(socket_path(dir)));
        std::vector<int> silent;
        for (std::size_t i = 0; i < c.silent; ++i) {
            silent.push_back(connect_to(socket_path(dir)));
            ASSERT_GE(silent.back(), 0);
        }
        // The listening socket and every silent connection, held.
        ASSERT_TRUE(eventually([&] { return open_sockets(first.pid()) == 1 + c.silent; }));
        const std::optional<rlim_t> before = set_descriptor_limit(
            first.pid(), c.limit.value_or(lowest_free_descriptor(first.pid())));
        ASSERT_TRUE(before);
        // Queued: the first instance cannot take it while the limit holds.
        const int waiting = connect_to(socket_path(dir));
        ASSERT_GE(waiting, 0);
        const double share = cpu_share_over_a_window(first.pid());
        ASSERT_TRUE(set_descriptor_limit(first.pid(), *before));
        EXPECT_LT(share, 0.25) << "the listener spins at the descriptor limit";

        const std::string bytes = encode_second_launch(work.path(), {"/app", "after-the-limit"});
        EXPECT_TRUE(hand_over_on(waiting, bytes)) << "the launch was not taken once it could be";
        auto result = first.finish(std::chrono::seconds(60));
        for (int fd : silent) {
            close(fd);
        }
        EXPECT_EQ(result.exit_code, 0) << result.err;
        EXPECT_TRUE(read_file(out_file) == bytes)
            << "the first instance carried out " << read_file(out_file);
    }
}

TEST(SingleInstanceProcess, PastItsBoundTheListenerClosesTheOldestSilentConnectionAndGoesOn) {
    TempDir dir;
    TempDir work;
    const std::string out_file = dir.path() + "/received";
    // A limit far beyond the test's length, so that no connection is dropped for its time.
    testing::ChildProcess first = testing::start_process(
        {PLUGINS_TEST_PROGRAM, "si", dir.path(), out_file}, {"PLUGINS_TEST_TIMEOUT_MS=120000"});
    ASSERT_GT(first.pid(), 0);
    ASSERT_TRUE(listening_at(socket_path(dir)));
    // One more than the listener reads at once; each is taken in turn.
    const std::size_t bound = SingleInstanceOptions{}.max_pending_launches;
    std::vector<int> silent;
    for (std::size_t i = 0; i <= bound; ++i) {
        silent.push_back(connect_to(socket_path(dir)));
        ASSERT_GE(silent.back(), 0);
    }
    auto closed_by_listener = [](int fd) {
        pollfd waiting{fd, POLLIN, 0};
        char byte = 0;
        return poll(&waiting, 1, 0) == 1 && recv(fd, &byte, 1, MSG_DONTWAIT) == 0;
    };
    EXPECT_TRUE(eventually([&] { return closed_by_listener(silent.front()); }))
        << "the oldest silent connection is still open";
    for (std::size_t i = 1; i < silent.size(); ++i) {
        EXPECT_FALSE(closed_by_listener(silent[i])) << "connection " << i << " was closed";
    }
    // A real launch is still taken while the listener holds as many as it reads at once.
    const std::vector<std::string> argv = {PLUGINS_TEST_PROGRAM, "si", dir.path(), "-", "next"};
    auto launch = run_process(argv, {}, work.path());
    auto result = first.finish(std::chrono::seconds(60));
    for (int fd : silent) {
        close(fd);
    }
    EXPECT_EQ(launch.exit_code, 0) << launch.err;
    EXPECT_EQ(result.exit_code, 0) << result.err;
    EXPECT_TRUE(read_file(out_file) == encode_second_launch(work.path(), argv));
    // The real launch may be accepted before its bytes arrive: then it is held as well and
    // pushes out one more silent connection, which tells the same line.
    const std::string dropped = "sarvo: single instance: a later launch was dropped: it had sent 0 "
                                "bytes when more than " +
                                std::to_string(bound) + " launches were being read at once\n";
    EXPECT_TRUE(result.err == dropped || result.err == dropped + dropped) << result.err;
}

TEST(SingleInstanceProcess, LiveInstanceThatDoesNotTakeTheLaunchEndsItWithAFailure) {
    TempDir dir;
    int listener = listen_at(socket_path(dir));
    ASSERT_GE(listener, 0);
    ASSERT_EQ(chmod(socket_path(dir).c_str(), 0600), 0);
    // A live instance of this user that takes the connection and drops it unread.
    std::thread dropper([listener] {
        int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) {
            close(fd);
        }
    });
    // More than the socket's buffer holds, so the send cannot finish before the drop.
    std::vector<std::string> argv = {PLUGINS_TEST_PROGRAM,
                                     "si",
                                     dir.path(),
                                     "-",
                                     std::string(100'000, 'b'),
                                     std::string(100'000, 'c'),
                                     std::string(100'000, 'd'),
                                     std::string(100'000, 'e')};
    auto result = run_process(argv);
    dropper.join();
    close(listener);
    EXPECT_EQ(result.exit_code, 101);
    EXPECT_EQ(result.out, "") << "no second instance ran";
    const std::string expected = "error while running Brindlow Sarvo desktop app: failed to "
                                 "initialize plugin `single-instance`: the running instance did "
                                 "not take this launch (";
    EXPECT_EQ(result.err.substr(0, expected.size()), expected) << result.err;
}

TEST(SingleInstanceProcess, UnusableSocketFolderIsToldAndTheLaunchRunsOnAlone) {
    TempDir dir;
    const std::string missing = dir.path() + "/missing";
    auto result = run_process({PLUGINS_TEST_PROGRAM, "si", missing, "-"});
    EXPECT_EQ(result.exit_code, 3) << result.err;
    EXPECT_EQ(result.out, "setup listening=0\n");
    EXPECT_EQ(result.err, "sarvo: single instance: cannot listen on " + missing + "/" +
                              k_socket_name +
                              ": No such file or directory; this instance runs on alone and "
                              "later launches will not reach it\n");
}

TEST(SingleInstanceProcess, SocketOfAnotherUserIsNeitherUsedNorReplaced) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to give the socket file to another user";
    }
    TempDir dir;
    int listener = listen_at(socket_path(dir));
    ASSERT_GE(listener, 0);
    ASSERT_EQ(chown(socket_path(dir).c_str(), k_other_uid, k_other_uid), 0);
    auto before = stat_of(socket_path(dir));
    auto result = run_process({PLUGINS_TEST_PROGRAM, "si", dir.path(), "-"});
    EXPECT_EQ(result.exit_code, 3) << result.err;
    EXPECT_EQ(result.out, "setup listening=0\n") << "the launch runs on alone";
    EXPECT_EQ(result.err, "sarvo: single instance: " + socket_path(dir) +
                              " is not a socket of this user; this instance runs on alone and "
                              "later launches will not reach it\n");
    fcntl(listener, F_SETFL, fcntl(listener, F_GETFL) | O_NONBLOCK);
    int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    EXPECT_LT(fd, 0) << "nothing connected to the other user's socket";
    if (fd >= 0) {
        close(fd);
    }
    close(listener);
    auto after = stat_of(socket_path(dir));
    ASSERT_TRUE(before && after);
    EXPECT_EQ(after->st_ino, before->st_ino);
}

TEST(SingleInstanceProcess, ListenerOfAnotherUserGetsNoArguments) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to run a listener under another user id";
    }
    TempDir dir;
    // The file is ours, but the process that listens on it runs as another user.
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address = address_of(socket_path(dir));
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    int ready[2];
    int report[2];
    ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(report, O_CLOEXEC), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (setgid(k_other_uid) != 0 || setuid(k_other_uid) != 0 || listen(fd, 4) != 0) {
            _exit(10);
        }
        (void)!write(ready[1], "r", 1);
        int connection = accept(fd, nullptr, nullptr);
        std::string got = connection >= 0 ? read_all(connection) : std::string("accept failed");
        std::uint32_t size = static_cast<std::uint32_t>(got.size());
        (void)!write(report[1], &size, sizeof(size));
        _exit(0);
    }
    close(ready[1]);
    close(report[1]);
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    auto result = run_process({PLUGINS_TEST_PROGRAM, "si", dir.path(), "-"});
    std::uint32_t received = 12345;
    ssize_t got = read(report[0], &received, sizeof(received));
    int status = 0;
    waitpid(child, &status, 0);
    close(ready[0]);
    close(report[0]);
    close(fd);
    EXPECT_EQ(result.exit_code, 3) << result.err;
    EXPECT_EQ(result.out, "setup listening=0\n");
    ASSERT_EQ(got, static_cast<ssize_t>(sizeof(received)));
    EXPECT_EQ(received, 0U) << "the launch sent its arguments to another user's process";
}

// A first instance inside this test process, with a callback that collects the launches.
class Listener : public ::testing::Test {
protected:
    void start(SingleInstanceOptions options = {}) {
        options.socket_dir = m_dir.path();
        auto callback = [this](const AppHandle& app, std::vector<std::string> args,
                               std::string cwd) {
            std::lock_guard lock(m_mutex);
            m_launches.push_back({std::move(args), std::move(cwd)});
            m_on_main.push_back(app.is_main_thread());
            m_changed.notify_all();
        };
        auto plugin = std::make_unique<SingleInstance>(callback, options);
        m_plugin = plugin.get();
        auto app = Builder().plugin(std::move(plugin)).build(testing::test_context());
        ASSERT_TRUE(app) << app.error();
        m_app.emplace(std::move(*app));
        m_loop.emplace(*m_app);
    }
    void TearDown() override {
        m_loop.reset();
        m_app.reset();
    }
    // Waits (bounded) for `count` launches.
    std::vector<plugins::SecondLaunch> launches(std::size_t count) {
        std::unique_lock lock(m_mutex);
        m_changed.wait_for(lock, std::chrono::seconds(30),
                           [&] { return m_launches.size() >= count; });
        return m_launches;
    }

    TempDir m_dir;
    SingleInstance* m_plugin = nullptr;
    std::optional<App> m_app;
    std::optional<headless::LoopThread> m_loop;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<plugins::SecondLaunch> m_launches;
    std::vector<bool> m_on_main;
};

TEST_F(Listener, StaleSocketIsReplacedAndTheNewOneIsPrivate) {
    std::string path = socket_path(m_dir);
    int stale = listen_at(path);
    ASSERT_GE(stale, 0);
    close(stale); // nothing listens any more
    // A mode of its own marks the stale file. Its inode number cannot: a file made after it was
    // removed may well be given the same number again.
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    start();
    ASSERT_TRUE(m_plugin->is_listening());
    auto after = stat_of(path);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->st_mode & 07777, 0600U) << "the stale socket file is still there";
    // And something listens on it again.
    ASSERT_TRUE(hand_over(path, encode_second_launch("/w", {"/app", "x"})));
    auto got = launches(1);
    ASSERT_EQ(got.size(), 1U);
    EXPECT_EQ(got[0].cwd, "/w");
    EXPECT_EQ(got[0].args, (std::vector<std::string>{"/app", "x"}));
    std::lock_guard lock(m_mutex);
    EXPECT_EQ(m_on_main, std::vector<bool>{false}) << "the callback runs on a worker thread";
}

TEST_F(Listener, ConnectionsOfOtherUsersAreDropped) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to connect under another user id";
    }
    start();
    std::string path = socket_path(m_dir);
    // Widen the mode so that the other user can connect at all; the peer check must hold alone.
    ASSERT_EQ(chmod(path.c_str(), 0666), 0);
    ASSERT_EQ(chmod(m_dir.path().c_str(), 0755), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (setgid(k_other_uid) != 0 || setuid(k_other_uid) != 0) {
            _exit(10);
        }
        int fd = connect_to(path);
        if (fd < 0) {
            _exit(11);
        }
        // The listener may drop the connection before the bytes are written; that is the
        // point, so a failed send is not an error here.
        const std::string bytes = encode_second_launch("/evil", {"/evil"});
        [[maybe_unused]] ssize_t sent = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        close(fd);
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0) << "the other user could not connect";
    ASSERT_TRUE(hand_over(path, encode_second_launch("/good", {"/app"})));
    auto got = launches(1);
    ASSERT_EQ(got.size(), 1U);
    EXPECT_EQ(got[0].cwd, "/good");
}

TEST_F(Listener, OversizedAndSlowClientsAreDroppedAndServingGoesOn) {
    SingleInstanceOptions options;
    options.max_message_bytes = 64;
    options.timeout_ms = 200;
    start(options);
    std::string path = socket_path(m_dir);
    EXPECT_FALSE(hand_over(path, encode_second_launch("/big", {std::string(100, 'x')})))
        << "an oversized launch is not taken";
    int slow = connect_to(path); // connects and sends nothing
    ASSERT_GE(slow, 0);
    ASSERT_TRUE(hand_over(path, encode_second_launch("/next", {"/app"})));
    auto got = launches(1);
    close(slow);
    ASSERT_EQ(got.size(), 1U);
    EXPECT_EQ(got[0].cwd, "/next");
}

// A launch that arrives before the loop runs and builds a window waits on the loop's queue;
// dropping the App that never ran must wake it with a failure instead of waiting for it.
TEST(SingleInstanceShutdown, AppThatNeverRanWakesALaunchWaitingForAWindow) {
    TempDir dir;
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    std::optional<Result<Window>> built;
    auto callback = [&](const AppHandle& app, const std::vector<std::string>&, const std::string&) {
        {
            std::lock_guard lock(mutex);
            entered = true;
        }
        changed.notify_all();
        auto window =
            WindowBuilder(app, "second", testing::parse_url("https://app.example/")).build();
        std::lock_guard lock(mutex);
        built = std::move(window);
        changed.notify_all();
    };
    SingleInstanceOptions options;
    options.socket_dir = dir.path();
    auto built_app = Builder()
                         .plugin(std::make_unique<SingleInstance>(callback, options))
                         .build(testing::test_context());
    ASSERT_TRUE(built_app) << built_app.error();
    std::optional<App> app(std::move(*built_app));
    ASSERT_TRUE(hand_over(socket_path(dir), encode_second_launch("/w", {"/app"})));
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return entered; }));
    }
    auto dropped = std::async(std::launch::async, [&app] { app.reset(); });
    if (dropped.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        // The shutdown hangs; nothing in this process can be cleaned up any more.
        std::fprintf(stderr, "dropping the App did not return: the shutdown deadlocks\n");
        std::abort();
    }
    std::lock_guard lock(mutex);
    ASSERT_TRUE(built);
    ASSERT_FALSE(*built);
    EXPECT_EQ(built->error(), "the event loop no longer takes tasks");
}

TEST_F(Listener, ExitStopsListeningAndRemovesTheSocket) {
    start();
    ASSERT_TRUE(m_plugin->is_listening());
    m_loop.reset();
    m_app.reset();
    EXPECT_FALSE(stat_of(socket_path(m_dir)));
}

} // namespace
} // namespace sarvo
