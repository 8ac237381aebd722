// The command table: the lookup matches exactly its names, and the README lists exactly its
// commands, in its order.

#include "brindlow/app/dispatcher.hpp"

#include <fstream>
#include <gtest/gtest.h>
#include <regex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace brindlow {
namespace {

using namespace std::string_view_literals;

TEST(FindCommand, MatchesExactlyTheTablesNames) {
    std::set<CommandHandler> handlers;
    for (const Command& command : commands()) {
        SCOPED_TRACE(command.name);
        EXPECT_EQ(find_command(command.name), command.handler);
        EXPECT_NE(command.handler, nullptr);
        handlers.insert(command.handler);
        // The name's bytes, not where they are stored, make the match.
        EXPECT_EQ(find_command(std::string(command.name)), command.handler);
    }
    EXPECT_EQ(handlers.size(), commands().size()) << "one handler per command";
    const std::string_view misses[] = {
        "",
        "is_packagex",
        "Is_packaged",
        "is_packaged ",
        " is_packaged",
        "is-packaged",
        "get_app_versio",
        "open_externals",
        "plugin:app|version",
        "set_timer_window_content_siz",
        "set_timer_window_content_size_",
        "set_timer_window_content_size\0"sv,
    };
    for (std::string_view miss : misses) {
        SCOPED_TRACE(miss);
        EXPECT_EQ(find_command(miss), nullptr);
    }
}

// The names of the README's command list, in its order: the first cell of each table row under
// the heading "## The application's commands", up to the next heading.
std::vector<std::string> readme_command_names() {
    std::ifstream readme(std::string(BRINDLOW_SOURCE_DIR) + "/README.md");
    EXPECT_TRUE(readme.is_open());
    const std::regex row(R"(^\| `([^`]+)` \|.*)");
    std::vector<std::string> names;
    bool in_section = false;
    for (std::string line; std::getline(readme, line);) {
        if (line.starts_with("## ")) {
            in_section = line == "## The application's commands";
            continue;
        }
        std::smatch match;
        if (in_section && std::regex_match(line, match, row)) {
            names.push_back(match[1].str());
        }
    }
    return names;
}

TEST(CommandTable, TheReadmeListsEveryCommandInTheTablesOrder) {
    std::vector<std::string> table;
    for (const Command& command : commands()) {
        table.emplace_back(command.name);
    }
    EXPECT_EQ(readme_command_names(), table);
}

} // namespace
} // namespace brindlow
