// The diagnostic logger: line format, console routing and trimming, the log file (created per
// line, with its folders), the opening lines, the log commands, and lines from many threads.

#include "brindlow/testing/app_test_support.hpp"
#include "brindlow/testing/wait.hpp"
#include "brindlow/workspace/logger.hpp"
#include "sarvo/plugins/opener.hpp"

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <regex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace brindlow {
namespace {

using namespace std::chrono_literals;
using sarvo::Json;
using testing::ConsoleCapture;
using testing::EnvOverride;
using testing::read_file;
using testing::split_lines;
using testing::TempDir;

using TimePoint = std::chrono::system_clock::time_point;

// The permission bits of what `path` names, links followed; fails the test when it is missing.
mode_t mode_of(const std::string& path) {
    // stat follows links, so a linked folder reports its target's mode. Masking with 07777 drops
    // the file-type bits but keeps setuid, setgid and sticky, so 0700 can be compared directly.
    struct stat info {};
    EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// The whole file split into lines, without their line ends as the comparisons below use them.
std::vector<std::string> read_lines(const std::string& path) {
    return split_lines(read_file(path));
}

// A line's time text, as a pattern: seconds, a point, three digits and "Z".
const std::string k_time = R"(\d+\.\d{3}Z)";

// `text` as a pattern that matches exactly it.
std::string quoted(const std::string& text) {
    // Each regex metacharacter is prefixed with a backslash ($& is the whole match). A path such
    // as "/tmp/a.b" then matches only itself, not "/tmp/aXb".
    return std::regex_replace(text, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)");
}

// Time text is whole seconds since the epoch, a point, milliseconds cut down (never rounded up) to
// three digits, then "Z". Any time before the epoch is written as 0.000Z.
TEST(LogFormat, TimeText) {
    struct Case {
        std::chrono::system_clock::duration since_epoch;
        std::string_view expected;
    };
    const Case cases[] = {
        {0s, "0.000Z"},
        {1500ms, "1.500Z"},
        {1700000000s + 7ms, "1700000000.007Z"},
        {1700000000s + 999ms, "1700000000.999Z"}, // the same second again, then others
        {1700000001s, "1700000001.000Z"},
        {42s + 70ms, "42.070Z"},
        {std::chrono::duration_cast<std::chrono::system_clock::duration>(999999999ns),
         "0.999Z"}, // milliseconds are rounded down
        {-1s, "0.000Z"},
        {-1ms, "0.000Z"},
        {-86400s * 365, "0.000Z"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.expected));
        EXPECT_EQ(format_log_time(TimePoint(c.since_epoch)), c.expected);
    }
}

// A line reads time, [level] as given, [scope], the message unchanged, and then compact JSON meta
// with keys sorted at every depth. Meta whose text is not valid UTF-8 is written as the JSON
// string "[unserializable]". A present null meta still adds " null".
TEST(LogFormat, LinePieces) {
    struct Case {
        std::string_view name;
        std::string_view level;
        std::string_view scope;
        std::string_view message;
        std::optional<Json> meta;
        std::string_view expected;
    };
    const Case cases[] = {
        {"no meta", "INFO", "main", "hello", std::nullopt, "1.500Z [INFO] [main] hello\n"},
        {"level written as given", "warn", "main", "x", std::nullopt, "1.500Z [warn] [main] x\n"},
        {"keys sorted", "INFO", "auth-bridge", "bound", Json::parse(R"({"port":1,"host":"x"})"),
         "1.500Z [INFO] [auth-bridge] bound {\"host\":\"x\",\"port\":1}\n"},
        {"nested keys sorted, no white space", "INFO", "s", "m",
         Json::parse(R"({"b":{"z":[1, 2],"a":null},"a":true})"),
         "1.500Z [INFO] [s] m {\"a\":true,\"b\":{\"a\":null,\"z\":[1,2]}}\n"},
        {"non-ASCII as it is, quotes escaped", "INFO", "s", "m", Json{{"k", "caf\xC3\xA9 \"q\"\n"}},
         "1.500Z [INFO] [s] m {\"k\":\"caf\xC3\xA9 \\\"q\\\"\\n\"}\n"},
        {"meta that is not JSON text", "INFO", "s", "m", Json{{"k", "\xFF"}},
         "1.500Z [INFO] [s] m \"[unserializable]\"\n"},
        {"a null meta is still meta", "INFO", "s", "m", Json(nullptr),
         "1.500Z [INFO] [s] m null\n"},
        {"message unchanged", "ERROR", "renderer", "two\nlines  ", std::nullopt,
         "1.500Z [ERROR] [renderer] two\nlines  \n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name));
        EXPECT_EQ(format_log_line(TimePoint(1500ms), c.level, c.scope, c.message, c.meta),
                  c.expected);
    }
}

// A headless application whose home folder is a fresh temporary folder, with a recording
// launcher first on PATH and no session bus (so a reveal opens the folder).
class Logger : public ::testing::Test {
protected:
    // HOME is pointed at the temporary folder so that the log lands below it. The fake xdg-open
    // writes its argument to a temporary name and then renames it, so opened() never reads a
    // half-written record. Putting it first on PATH makes the opener start it. Clearing the bus
    // variables leaves no session bus, so a reveal falls back to opening the folder.
    void SetUp() override {
        m_env.set("HOME", m_home.path());
        testing::write_script(m_bin.path() + "/xdg-open",
                              "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"" + m_bin.path() +
                                  "/opened.tmp\"\nmv \"" + m_bin.path() + "/opened.tmp\" \"" +
                                  m_bin.path() + "/opened\"\n");
        m_env.set("PATH", m_bin.path() + ":/usr/bin:/bin");
        m_env.set("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
        m_env.set("XDG_RUNTIME_DIR", std::nullopt);
        sarvo::Builder builder;
        builder.plugin(std::make_unique<sarvo::plugins::Opener>());
        m_app.emplace(testing::build_test_app(std::move(builder)));
    }

    sarvo::AppHandle app() const { return m_app->handle(); }
    AppState& state() const { return get_app_state(app()); }
    // The log folder is this fixed path below HOME, so each test can find the file without asking
    // the logger.
    std::string log_dir() const { return m_home.path() + "/Library/Logs/example.brindlow.desktop"; }
    std::string log_file() const { return log_dir() + "/desktop.log"; }

    // What the recording launcher was started with; waits (bounded) since nobody awaits it.
    std::string opened() const {
        std::string record = m_bin.path() + "/opened";
        // The launcher is started without being awaited, so its record can appear after the
        // command returns. The wait is bounded by 10 s.
        sarvo::testing::wait_until([&] { return std::filesystem::exists(record); }, 10s);
        return read_file(record);
    }

    TempDir m_home;
    TempDir m_bin;
    EnvOverride m_env;
    std::optional<sarvo::App> m_app;
};

// Before init_logger, write_log still prints to the console, but no path is stored. The open and
// reveal commands fail with k_log_path_unavailable and create nothing under HOME.
TEST_F(Logger, BeforeInitLinesGoToTheConsoleOnlyAndTheCommandsHaveNoPath) {
    ConsoleCapture console;
    write_log(app(), "INFO", "main", "early");
    EXPECT_FALSE(get_log_file_path(state()));
    EXPECT_EQ(open_log_file(app()), sarvo::fail(std::string(k_log_path_unavailable)));
    EXPECT_EQ(reveal_log_file(app()), sarvo::fail(std::string(k_log_path_unavailable)));
    console.restore();
    // The refused commands wrote no line of their own.
    EXPECT_TRUE(
        std::regex_match(console.out(), std::regex(k_time + R"( \[INFO\] \[main\] early\n)")))
        << console.out();
    EXPECT_FALSE(std::filesystem::exists(m_home.path() + "/Library"));
}

TEST_F(Logger, InitStoresThePathCreatesTheFolderAndWritesTheTwoOpeningLines) {
    // With the mask at 0, any private mode found afterwards comes from the logger's own choice of
    // modes rather than an inherited mask. The old mask is restored after init.
    mode_t old_mask = umask(0);
    ConsoleCapture console;
    init_logger(app());
    console.restore();
    umask(old_mask);

    EXPECT_EQ(current_log_path(app()), log_file());
    EXPECT_EQ(get_log_file_path(state()), log_file());
    // The expected opening is two lines: a session line with packaged, pid and version, then one
    // giving the stored log path. Both are matched with a time pattern because the times vary.
    std::string expected =
        k_time + R"( \[INFO\] \[logger\] desktop log session started \{"packaged":true,"pid":)" +
        std::to_string(getpid()) + R"(,"version":"0\.1\.24"\}\n)" + k_time +
        R"( \[INFO\] \[main\] desktop logger initialized \{"logPath":")" + quoted(log_file()) +
        R"("\}\n)";
    EXPECT_TRUE(std::regex_match(read_file(log_file()), std::regex(expected)))
        << read_file(log_file());
    // The console receives exactly the same bytes as the file, and nothing goes to standard error
    // for INFO lines.
    EXPECT_EQ(console.out(), read_file(log_file()));
    EXPECT_EQ(console.err(), "");

    // Every folder the logger made is the user's alone, and so is the file, even with no
    // file-creation mask at all.
    for (const std::string& folder :
         {m_home.path() + "/Library", m_home.path() + "/Library/Logs", log_dir()}) {
        EXPECT_EQ(mode_of(folder), 0700u) << folder;
    }
    EXPECT_EQ(mode_of(log_file()), 0600u);
}

// An existing log folder and file only lose bits, as if masked with 0700 and 0600. For example,
// 02775 becomes 0700 and 04660 becomes 0600, while 0500 and 0400 stay as they are. Library and
// Logs keep their modes, and the old contents are appended to, not replaced.
TEST_F(Logger, AnEarlierRunsOpenFolderAndFileAreNarrowedAndTheFoldersAboveLeftAlone) {
    struct Case {
        std::string_view name;
        mode_t folder_before;
        mode_t file_before;
        mode_t folder_after;
        mode_t file_after;
    };
    const Case cases[] = {
        {"readable by everyone", 0755, 0644, 0700, 0600},
        {"writable by everyone", 0777, 0666, 0700, 0600},
        {"special bits go too", 02775, 04660, 0700, 0600},
        {"already private", 0700, 0600, 0700, 0600},
        // Narrowing never adds a bit the user took away.
        {"narrower than private", 0500, 0400, 0500, 0400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name));
        // Each case starts from a fresh folder tree that looks like an earlier run's.
        std::filesystem::remove_all(m_home.path() + "/Library");
        std::filesystem::create_directories(log_dir());
        std::ofstream(log_file()) << "from an earlier run\n";
        ASSERT_EQ(chmod((m_home.path() + "/Library").c_str(), 0755), 0);
        ASSERT_EQ(chmod((m_home.path() + "/Library/Logs").c_str(), 0751), 0);
        ASSERT_EQ(chmod(log_file().c_str(), c.file_before), 0);
        ASSERT_EQ(chmod(log_dir().c_str(), c.folder_before), 0);

        ConsoleCapture console;
        init_logger(app());
        console.restore();
        EXPECT_EQ(mode_of(log_dir()), c.folder_after);
        EXPECT_EQ(mode_of(log_file()), c.file_after);
        EXPECT_EQ(mode_of(m_home.path() + "/Library"), 0755u);
        EXPECT_EQ(mode_of(m_home.path() + "/Library/Logs"), 0751u);
        // The earlier run's lines stay.
        auto lines = read_lines(log_file());
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines[0], "from an earlier run");
        // A 0500 folder would block remove_all from deleting the file inside it at the start of
        // the next case.
        ASSERT_EQ(chmod(log_dir().c_str(), 0700), 0); // so that the next case can remove it
    }
}

// The log folder is a directory symlink. init must follow it, leave the target folder at 0755 and
// still narrow the file to 0600. The three lines are the earlier "kept" line plus the two opening
// lines, with nothing on standard error.
TEST_F(Logger, AFolderLinkOfTheUsersIsFollowedButNotNarrowed) {
    // The user keeps the log's folder elsewhere through a link: what it points at keeps its
    // mode, and the file in it is the log's own.
    TempDir elsewhere;
    const std::string target_folder = elsewhere.path() + "/logs";
    std::filesystem::create_directories(target_folder);
    std::ofstream(target_folder + "/desktop.log") << "kept\n";
    ASSERT_EQ(chmod(target_folder.c_str(), 0755), 0);
    ASSERT_EQ(chmod((target_folder + "/desktop.log").c_str(), 0644), 0);
    std::filesystem::create_directories(m_home.path() + "/Library/Logs");
    std::filesystem::create_directory_symlink(target_folder, log_dir());

    ConsoleCapture console;
    init_logger(app());
    console.restore();
    EXPECT_EQ(mode_of(target_folder), 0755u);
    EXPECT_EQ(mode_of(target_folder + "/desktop.log"), 0600u);
    EXPECT_EQ(read_lines(log_file()).size(), 3u);
    EXPECT_EQ(console.err(), "");
}

// What may lie at the log's path instead of a regular file of the user's own, put there by the
// user or by another local user who can change a folder above the log.
struct Planted {
    std::string_view name;
    std::function<void(const std::string& path)> plant;
    std::string_view reason; // as standard error gives it at start
};

// Whether the object replaces the log before init checks it, or after init has already written to
// a real file there.
enum class Planting { before_start, after_start };

class LoggerPlanted : public Logger {
protected:
    // The shared target that links point at, made world-readable so that a leak of log lines into
    // it, or a change of its mode, would show.
    void SetUp() override {
        Logger::SetUp();
        std::ofstream(readable()) << "kept\n";
        ASSERT_EQ(chmod(readable().c_str(), 0644), 0);
    }
    // A case that fails early may leave the FIFO reader open.
    void TearDown() override {
        if (m_fifo_reader >= 0) {
            close(m_fifo_reader);
        }
    }

    // A file of the user's that every local user may read, which the log must never reach.
    std::string readable() const { return m_elsewhere.path() + "/readable"; }
    std::string missing() const { return m_elsewhere.path() + "/missing"; }

    // Plants `c` at the log's path before the logger starts, or once it has written its
    // opening lines to a file of its own, then writes a line. Nothing reaches what was planted
    // or what it leads to, the console has every line, and standard error says why once when
    // the logger starts, not later.
    void expect_never_written(const Planted& c, Planting when) {
        // A fresh log folder for each call, since cases run back to back in one fixture.
        std::filesystem::remove_all(m_home.path() + "/Library");
        std::filesystem::create_directories(log_dir());
        ConsoleCapture console;
        // In the after-start case, init writes to a real file, which is then removed so that the
        // plant can take its place.
        if (when == Planting::after_start) {
            init_logger(app());
            std::filesystem::remove(log_file());
        }
        c.plant(log_file());
        // Only a regular file has text to compare. For the hard link that text is "kept\n"; every
        // other plant gives nullopt, and either way it must be unchanged after the write.
        const std::optional<std::string> planted_text = regular_file_text(log_file());
        if (when == Planting::before_start) {
            init_logger(app());
        }
        // One line after planting; it must reach the console only.
        write_log(app(), "INFO", "main", "after the planting");
        console.restore();

        EXPECT_EQ(regular_file_text(log_file()), planted_text);
        EXPECT_EQ(read_file(readable()), "kept\n");
        EXPECT_EQ(mode_of(readable()), 0644u);
        EXPECT_FALSE(std::filesystem::exists(missing()));
        if (m_fifo_reader >= 0) {
            char byte = 0;
            // Nothing was written into the non-blocking FIFO, so read finds no byte and returns -1
            // or 0.
            EXPECT_LE(read(m_fifo_reader, &byte, 1), 0) << "a line went into the FIFO";
            close(m_fifo_reader);
            m_fifo_reader = -1;
        }
        // Two opening lines plus the one written line, whatever was planted.
        EXPECT_EQ(split_lines(console.out()).size(), 3u);
        // The reason is given once, at init. A plant found after start is refused without a
        // message, so standard error stays empty.
        EXPECT_EQ(console.err(), when == Planting::before_start
                                     ? "diagnostic log: " + log_file() +
                                           " is not used: " + std::string(c.reason) +
                                           "; log lines go to the console only\n"
                                     : std::string());
    }

    // Each case planted before the logger starts, then after it.
    template <std::size_t N> void expect_never_written(const Planted (&cases)[N]) {
        for (const Planted& c : cases) {
            for (Planting when : {Planting::before_start, Planting::after_start}) {
                SCOPED_TRACE(std::string(c.name) +
                             (when == Planting::before_start ? ", before start" : ", after start"));
                expect_never_written(c, when);
            }
        }
    }

    // The text of the regular file at `path`, not following a link; nothing for anything else.
    static std::optional<std::string> regular_file_text(const std::string& path) {
        struct stat info {};
        // lstat does not follow links, so a symlink yields nullopt here instead of its target's
        // text.
        if (lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
            return std::nullopt;
        }
        return read_file(path);
    }

    TempDir m_elsewhere;
    int m_fifo_reader = -1;
};

// The dangling link would create "missing" if followed. The hard link is refused by its link
// count. The FIFOs are refused by type, and the folder fails at open with its errno text.
TEST_F(LoggerPlanted, OnlyARegularFileOfTheUsersOwnWithOneNameIsWritten) {
    const Planted cases[] = {
        {"a link to a file of the user's",
         [&](const std::string& path) { ASSERT_EQ(symlink(readable().c_str(), path.c_str()), 0); },
         "it is a symbolic link"},
        {"a link to nothing, which a line would create",
         [&](const std::string& path) { ASSERT_EQ(symlink(missing().c_str(), path.c_str()), 0); },
         "it is a symbolic link"},
        {"a second name of a file of the user's",
         [&](const std::string& path) { ASSERT_EQ(link(readable().c_str(), path.c_str()), 0); },
         "it has other names (hard links)"},
        {"a FIFO that nobody reads",
         [](const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); },
         "it is not a regular file"},
        {"a FIFO that someone reads",
         [&](const std::string& path) {
             ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
             // O_NONBLOCK lets this read end open without waiting for a writer. With a reader
             // present, a writer's open would succeed, so only the type check can keep lines out.
             m_fifo_reader = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
             ASSERT_GE(m_fifo_reader, 0);
         },
         "it is not a regular file"},
        {"a folder", [](const std::string& path) { ASSERT_EQ(mkdir(path.c_str(), 0700), 0); },
         "it cannot be opened: Is a directory"},
    };
    expect_never_written(cases);
}

TEST_F(LoggerPlanted, AFileOfAnotherUserIsNeverWritten) {
    // Only root may give a file to another user's id, so the test is skipped otherwise.
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to give files to another user";
    }
    // Any id other than the test's own; both cases give the planted objects to it.
    constexpr uid_t k_other_uid = 65534;
    auto plant_theirs = [](const std::string& path) {
        std::ofstream(path) << "theirs\n";
        ASSERT_EQ(chmod(path.c_str(), 0666), 0);
        ASSERT_EQ(chown(path.c_str(), k_other_uid, k_other_uid), 0);
    };
    const Planted cases[] = {
        {"their file in the user's folder", plant_theirs, "it belongs to another user"},
        {"their folder and file in place of the log's folder",
         [&](const std::string& path) {
             const std::string folder = std::filesystem::path(path).parent_path();
             std::filesystem::remove_all(folder);
             ASSERT_EQ(mkdir(folder.c_str(), 0777), 0);
             ASSERT_EQ(chmod(folder.c_str(), 0777), 0);
             ASSERT_EQ(chown(folder.c_str(), k_other_uid, k_other_uid), 0);
             plant_theirs(path);
         },
         "it belongs to another user"},
    };
    expect_never_written(cases);
}

// Four lines: the earlier run's, the two opening lines, and "third". An open that truncated would
// lose the first.
TEST_F(Logger, AnExistingFileIsAppendedToNeverTruncated) {
    std::filesystem::create_directories(log_dir());
    std::ofstream(log_file()) << "from an earlier run\n";
    ConsoleCapture console;
    init_logger(app());
    write_log(app(), "INFO", "main", "third");
    console.restore();
    auto lines = split_lines(read_file(log_file()));
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "from an earlier run");
    EXPECT_TRUE(std::regex_match(lines[3], std::regex(k_time + R"( \[INFO\] \[main\] third)")));
}

// Only the exact levels "WARN" and "ERROR" go to standard error; every other spelling goes to
// standard output. The console drops trailing blanks, including U+3000 and a final line feed,
// while the file keeps the message exactly as given.
TEST_F(Logger, ConsoleRoutingAndTrimmingWhileTheFileKeepsTheWholeLine) {
    struct Case {
        std::string_view level;
        std::string_view message;
        bool to_stderr;
        std::string_view console_message; // as the console shows it
    };
    const Case cases[] = {
        {"WARN", "careful", true, "careful"},
        {"ERROR", "broken", true, "broken"},
        {"warn", "lower case is not a warning", false, "lower case is not a warning"},
        {"Error", "neither is mixed case", false, "neither is mixed case"},
        {"INFO", "trailing blanks  \t", false, "trailing blanks"},
        {"INFO", "ideographic space\xE3\x80\x80", false, "ideographic space"},
        {"WARN", "line feed\n", true, "line feed"},
    };
    ConsoleCapture console;
    init_logger(app());
    // Offsets taken after init, so only the case lines are compared below.
    std::size_t file_start = read_file(log_file()).size();
    std::size_t out_start = console.out().size();
    for (const Case& c : cases) {
        write_log(app(), c.level, "main", c.message);
    }
    console.restore();

    std::string expected_out;
    std::string expected_err;
    std::string expected_file;
    for (const Case& c : cases) {
        std::string head = " [" + std::string(c.level) + "] [main] ";
        (c.to_stderr ? expected_err : expected_out) += head + std::string(c.console_message) + "\n";
        expected_file += head + std::string(c.message) + "\n";
    }
    std::regex time_text("\\d+\\.\\d{3}Z");
    auto without_times = [&](const std::string& text) {
        // Times differ from line to line, so they are removed before comparing whole texts.
        return std::regex_replace(text, time_text, "");
    };
    EXPECT_EQ(without_times(console.out().substr(out_start)), expected_out);
    EXPECT_EQ(without_times(console.err()), expected_err);
    EXPECT_EQ(without_times(read_file(log_file()).substr(file_start)), expected_file);
}

// A usual line is built on the stack and a longer one in a string: lengths on both sides of that
// room, with the meta or the head making it too long, come out whole and alike in both places.
TEST_F(Logger, LinesOfEveryLengthAreWrittenWhole) {
    // Message lengths around 1000 bytes, combined with growing meta, push a line across the
    // boundary between the stack and string paths. Each line must still come out whole and the
    // same in the file and on the console.
    ConsoleCapture console;
    init_logger(app());
    std::size_t file_start = read_file(log_file()).size();
    std::size_t out_start = console.out().size();
    std::string expected;
    for (std::size_t message_size : {1u, 960u, 990u, 1000u, 1010u, 1020u, 3000u}) {
        for (std::size_t meta_size : {0u, 1u, 8u, 12u, 40u, 2000u}) {
            const std::string message(message_size, 'm');
            std::string line = " [INFO] [main] " + message;
            if (meta_size == 0) {
                write_log(app(), "INFO", "main", message);
            } else {
                const sarvo::Json meta{{"k", std::string(meta_size, 'v')}};
                write_log(app(), "INFO", "main", message, meta);
                // write_compact gives the meta text the logger is expected to add after one space.
                line += " " + sarvo::write_compact(meta);
            }
            expected += line + "\n";
        }
    }
    console.restore();
    std::regex time_text("\\d+\\.\\d{3}Z");
    EXPECT_EQ(std::regex_replace(read_file(log_file()).substr(file_start), time_text, ""),
              expected);
    EXPECT_EQ(std::regex_replace(console.out().substr(out_start), time_text, ""), expected);
}

// Removing the file makes the next write create it again at 0600, holding just that line and no
// opening lines. Removing Library makes the next write recreate all three folders at 0700, with
// the mask still 0.
TEST_F(Logger, DeletingTheFileOrItsFoldersMakesTheNextLineCreateThemAgainPrivate) {
    mode_t old_mask = umask(0);
    ConsoleCapture console;
    init_logger(app());
    std::filesystem::remove(log_file());
    write_log(app(), "INFO", "main", "after the file went");
    EXPECT_EQ(split_lines(read_file(log_file())).size(), 1u);
    EXPECT_EQ(mode_of(log_file()), 0600u);
    std::filesystem::remove_all(m_home.path() + "/Library");
    write_log(app(), "INFO", "main", "after the folders went");
    console.restore();
    umask(old_mask);
    auto lines = split_lines(read_file(log_file()));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(std::regex_match(
        lines[0], std::regex(k_time + " \\[INFO\\] \\[main\\] after the folders went")));
    for (const std::string& folder :
         {m_home.path() + "/Library", m_home.path() + "/Library/Logs", log_dir()}) {
        EXPECT_EQ(mode_of(folder), 0700u) << folder;
    }
    EXPECT_EQ(mode_of(log_file()), 0600u);
}

// Eight threads each write 400 lines of over 3000 bytes. Every line must match whole, its meta
// must agree with its scope and number, and each thread's numbers must appear in order 0, 1, 2 and
// so on.
TEST_F(Logger, LinesFromManyThreadsStayWholeAndInEachThreadsOrder) {
    constexpr int k_threads = 8;
    constexpr int k_lines = 400;
    ConsoleCapture console;
    init_logger(app());
    std::size_t start = read_file(log_file()).size();
    // Long lines (well over a pipe's atomic size) make any interleaving visible.
    std::string padding(3000, 'x');
    std::vector<std::thread> threads;
    threads.reserve(k_threads);
    for (int t = 0; t < k_threads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < k_lines; ++i) {
                write_log(app(), "INFO", "thread-" + std::to_string(t),
                          std::to_string(i) + " " + padding, Json{{"i", i}, {"t", t}});
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    console.restore();

    auto lines = split_lines(read_file(log_file()).substr(start));
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(k_threads * k_lines));
    std::regex line_pattern(k_time +
                            R"( \[INFO\] \[thread-(\d)\] (\d+) x{3000} \{"i":(\d+),"t":(\d)\})");
    // next[t] is the number expected from thread t's next line; it fails if two lines of one
    // thread swap places.
    std::vector<int> next(k_threads, 0);
    for (const std::string& line : lines) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(line, match, line_pattern)) << line.substr(0, 80);
        std::size_t t = std::stoul(match[1]);
        // Group 4 (t in meta) must equal group 1 (thread in scope), and group 3 (i in meta) must
        // equal group 2 (number in message). A line spliced from two writes would break this.
        ASSERT_EQ(match[4], match[1]);
        ASSERT_EQ(match[3], match[2]);
        EXPECT_EQ(std::stoi(match[2]), next[t]++);
    }
}

// log_message trims the level and raises its ASCII letters to capitals. Only WARN and ERROR stay
// as they are, and any other level becomes INFO. A blank scope becomes "renderer". Scope and
// message are trimmed of Unicode blanks such as U+00A0 and U+2028 too. A message left empty
// becomes "(empty log message)". Meta keys are sorted as in write_log.
TEST_F(Logger, LogMessageNormalisesLevelScopeAndMessage) {
    struct Case {
        std::string_view level;
        std::string_view scope;
        std::string_view message;
        std::string_view expected; // the line without its time text
        bool to_stderr;
    };
    const Case cases[] = {
        {" Warn ", "renderer", "w", " [WARN] [renderer] w", true},
        {"error", "page", "e", " [ERROR] [page] e", true},
        {"\tERROR\n", "page", "e", " [ERROR] [page] e", true},
        {"warning", "page", "m", " [INFO] [page] m", false},
        {"debug", "page", "m", " [INFO] [page] m", false},
        {"", "page", "m", " [INFO] [page] m", false},
        // Only ASCII letters are raised: a full-width "warn" stays what it is, so INFO.
        {"\xEF\xBD\x97\xEF\xBD\x81\xEF\xBD\x92\xEF\xBD\x8E", "page", "m", " [INFO] [page] m",
         false},
        {"INFO", "", "m", " [INFO] [renderer] m", false},
        {"INFO", " \t ", "m", " [INFO] [renderer] m", false},
        {"INFO", "  my-scope \xC2\xA0", "  padded message \t", " [INFO] [my-scope] padded message",
         false},
        {"INFO", "page", " \xE2\x80\xA8 ", " [INFO] [page] (empty log message)", false},
        {"INFO", "page", "inner  white\tspace", " [INFO] [page] inner  white\tspace", false},
    };
    ConsoleCapture console;
    init_logger(app());
    std::size_t start = read_file(log_file()).size();
    for (const Case& c : cases) {
        log_message(app(), c.level, c.scope, c.message, std::nullopt);
    }
    log_message(app(), "INFO", "page", "with meta", Json::parse(R"({"z":1,"a":[true]})"));
    console.restore();

    auto lines = split_lines(read_file(log_file()).substr(start));
    ASSERT_EQ(lines.size(), std::size(cases) + 1);
    std::string expected_err;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(lines[i]);
        // Everything before the first space is the time text, so the rest is compared exactly.
        EXPECT_EQ(lines[i].substr(lines[i].find(' ')), cases[i].expected);
        if (cases[i].to_stderr) {
            expected_err += std::string(cases[i].expected) + "\n";
        }
    }
    EXPECT_EQ(lines.back().substr(lines.back().find(' ')),
              R"( [INFO] [page] with meta {"a":[true],"z":1})");
    EXPECT_EQ(std::regex_replace(console.err(), std::regex("\\d+\\.\\d{3}Z"), ""), expected_err);
}

// Each command writes its own INFO line with logPath first, then starts the launcher. Open passes
// the file, and reveal without a bus passes the folder holding it.
TEST_F(Logger, OpenAndRevealGoThroughTheOpenerAfterTheirLogLine) {
    ConsoleCapture console;
    init_logger(app());
    ASSERT_TRUE(open_log_file(app()));
    EXPECT_EQ(opened(), log_file() + "\n");
    // The record is removed so that the next opened() waits for the reveal's record instead of
    // reading the open's.
    std::filesystem::remove(m_bin.path() + "/opened");
    // Without a session bus the reveal opens the folder that holds the file.
    ASSERT_TRUE(reveal_log_file(app()));
    EXPECT_EQ(opened(), log_dir() + "\n");
    console.restore();

    auto lines = split_lines(read_file(log_file()));
    ASSERT_EQ(lines.size(), 4u);
    std::string meta = R"( \{"logPath":")" + quoted(log_file()) + R"("\})";
    EXPECT_TRUE(std::regex_match(
        lines[2], std::regex(k_time + " \\[INFO\\] \\[main\\] open diagnostic log" + meta)))
        << lines[2];
    EXPECT_TRUE(std::regex_match(
        lines[3], std::regex(k_time + " \\[INFO\\] \\[main\\] reveal diagnostic log" + meta)))
        << lines[3];
}

// Library is a plain file, so the folders cannot be made. The path is still stored, and open still
// hands it to the launcher. Reveal fails with the errno text, and the console holds all four
// lines.
TEST_F(Logger, AFileThatCannotBeCreatedLosesItsLinesAndOnlyRevealFails) {
    // "Library" is a plain file, so no folder can be made below it.
    std::ofstream(m_home.path() + "/Library") << "not a folder";
    ConsoleCapture console;
    init_logger(app());
    EXPECT_EQ(current_log_path(app()), log_file());
    EXPECT_TRUE(open_log_file(app()));
    sarvo::Status revealed = reveal_log_file(app());
    console.restore();
    ASSERT_FALSE(revealed);
    EXPECT_EQ(revealed.error(), "Not a directory");
    EXPECT_EQ(opened(), log_file() + "\n");
    // The console still has every line, and standard error said once why the file is not used.
    EXPECT_EQ(split_lines(console.out()).size(), 4u);
    EXPECT_EQ(console.err(), "diagnostic log: " + log_file() +
                                 " is not used: it cannot be opened: Not a directory; log lines "
                                 "go to the console only\n");
}

// The path lock is poisoned before init, so the path cannot be stored. No folders are made, open
// fails with k_log_path_unavailable, and the console holds two lines (the opening ones) plus the
// WARN line on standard error.
TEST_F(Logger, APoisonedPathLockMeansNoFileAndNoPath) {
    state().log_path.poison_for_test();
    ConsoleCapture console;
    init_logger(app());
    write_log(app(), "WARN", "main", "still on the console");
    console.restore();
    EXPECT_FALSE(current_log_path(app()));
    EXPECT_FALSE(get_log_file_path(state()));
    EXPECT_EQ(open_log_file(app()), sarvo::fail(std::string(k_log_path_unavailable)));
    EXPECT_FALSE(std::filesystem::exists(m_home.path() + "/Library"));
    auto lines = split_lines(console.out());
    ASSERT_EQ(lines.size(), 2u);
    // The opening line names the folder that was found even though it could not be stored.
    EXPECT_NE(lines[1].find("\"logPath\":\"" + log_file() + "\""), std::string::npos) << lines[1];
    EXPECT_TRUE(std::regex_match(
        console.err(), std::regex(k_time + " \\[WARN\\] \\[main\\] still on the console\n")));
}

} // namespace
} // namespace brindlow
