// Runs the real url-probe binary: lines in on standard input, JSON lines out.

#include <cerrno>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Runs the real url-probe binary through posix_spawn, sending text to its standard input over one
// pipe and reading its standard output from another, then checks the JSON lines it prints.
// run_probe writes all the input, closes the write end so the probe sees end of input, reads until
// end of file, and then reaps the child. lines_of splits that output for the tests, which cover
// attribute order, resolution against a base, empty and unparsable bases, failure texts, a
// non-ASCII byte and empty input.
extern char** environ;

namespace {

// status holds the raw waitpid status; it stays -1 when the pipes or the spawn fail and the child
// never ran.
struct ProbeRun {
    std::string out;
    int status = -1;
};

// Feeds `input` to url-probe and collects its output. The child is always reaped.
ProbeRun run_probe(const std::string& input) {
    // to_child carries input to the child's standard input; from_child carries its standard output
    // back.
    int to_child[2];
    int from_child[2];
    if (pipe(to_child) != 0 || pipe(from_child) != 0) {
        ADD_FAILURE() << "pipe failed";
        return {};
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_child[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, from_child[1], STDOUT_FILENO);
    // After the dup2 steps the child closes all four original ends; if it kept to_child[1] open,
    // its own standard input could never reach end of file.
    for (int fd : {to_child[0], to_child[1], from_child[0], from_child[1]}) {
        posix_spawn_file_actions_addclose(&actions, fd);
    }
    char* argv[] = {const_cast<char*>(URL_PROBE_PATH), nullptr};
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, URL_PROBE_PATH, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent drops the child's ends; while from_child[1] stayed open here, the read loop below
    // would never see end of file.
    close(to_child[0]);
    close(from_child[1]);
    ProbeRun run;
    if (spawned != 0) {
        ADD_FAILURE() << "cannot start " << URL_PROBE_PATH;
        close(to_child[1]);
        close(from_child[0]);
        return run;
    }
    // The inputs here are small, far below a pipe's buffer, so writing all first cannot block.
    const char* data = input.data();
    std::size_t left = input.size();
    while (left > 0) {
        // write may take only part of the data, so the loop moves past what was written; EINTR
        // retries, and 0 or any other error stops with a failure.
        const ssize_t n = write(to_child[1], data, left);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            ADD_FAILURE() << "write to url-probe failed";
            break;
        }
        data += n;
        left -= static_cast<std::size_t>(n);
    }
    // Closing the write end ends the probe's getline loop, which lets it exit.
    close(to_child[1]);
    char buffer[4096];
    while (true) {
        const ssize_t n = read(from_child[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // 0 means the probe closed its output, normally by exiting; a read error also ends
        // collection.
        if (n <= 0) {
            break;
        }
        run.out.append(buffer, static_cast<std::size_t>(n));
    }
    close(from_child[0]);
    // Retrying on EINTR ensures the child is reaped even when a signal interrupts the wait.
    while (waitpid(pid, &run.status, 0) < 0 && errno == EINTR) {
    }
    return run;
}

// getline drops each newline and yields no empty last element, so "a\nb\n" gives {"a", "b"}.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) {
        lines.push_back(line);
    }
    return lines;
}

TEST(UrlProbe, PrintsOneJsonObjectPerLine) {
    // Seven input lines, including the empty one and the failing ones, must give exactly seven
    // output lines.
    const ProbeRun run = run_probe("HTTPS://User:Pw@Example.COM:8443/a/../b?q=1#f\n"
                                   "../x\thttp://h.example/a/b/c\n"
                                   "https://a.example/\t\n"
                                   "\n"
                                   "http://a:99999\n"
                                   "x\tnot a base\n"
                                   "sc:\xFF\n");
    ASSERT_TRUE(WIFEXITED(run.status));
    EXPECT_EQ(WEXITSTATUS(run.status), 0);
    const auto lines = lines_of(run.out);
    ASSERT_EQ(lines.size(), 7u) << run.out;

    // The attributes come in the URL API's order.
    EXPECT_EQ(
        lines[0],
        R"({"href":"https://User:Pw@example.com:8443/b?q=1#f","origin":"https://example.com:8443",)"
        R"("protocol":"https:","username":"User","password":"Pw","host":"example.com:8443",)"
        R"("hostname":"example.com","port":"8443","pathname":"/b","search":"?q=1","hash":"#f"})");

    const auto relative = nlohmann::json::parse(lines[1]);
    EXPECT_EQ(relative["href"], "http://h.example/a/x");
    EXPECT_EQ(relative["origin"], "http://h.example");

    // An empty base after the tab means no base.
    EXPECT_EQ(nlohmann::json::parse(lines[2])["href"], "https://a.example/");
    // The empty line is a relative input with no base.
    EXPECT_EQ(lines[3], R"({"failure":"relative URL without a base"})");
    EXPECT_EQ(lines[4], R"({"failure":"invalid port number"})");
    // A base that does not parse answers its own failure.
    EXPECT_EQ(lines[5], R"({"failure":"relative URL without a base"})");
    EXPECT_EQ(nlohmann::json::parse(lines[6])["pathname"], "%EF%BF%BD");
}

TEST(UrlProbe, FailureTextsPassThroughByteExact) {
    // In the second line the base mailto:x parses, so the failure text comes from resolving ?q
    // against it.
    const ProbeRun run = run_probe("mailto:x\n?q\tmailto:x\n");
    ASSERT_TRUE(WIFEXITED(run.status));
    const auto lines = lines_of(run.out);
    ASSERT_EQ(lines.size(), 2u) << run.out;
    EXPECT_EQ(nlohmann::json::parse(lines[0])["pathname"], "x");
    EXPECT_EQ(nlohmann::json::parse(lines[1])["failure"],
              "relative URL with a cannot-be-a-base base");
}

TEST(UrlProbe, EmptyInputPrintsNothing) {
    const ProbeRun run = run_probe("");
    ASSERT_TRUE(WIFEXITED(run.status));
    EXPECT_EQ(WEXITSTATUS(run.status), 0);
    // With no input the probe prints nothing and still exits with status 0.
    EXPECT_EQ(run.out, "");
}

} // namespace
