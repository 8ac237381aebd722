#pragma once

// The diagnostic logger: one line per event, to the console and appended to "desktop.log".

#include "brindlow/workspace/workspace_state.hpp"
#include "sarvo/base/json.hpp"
#include "sarvo/base/result.hpp"
#include "sarvo/core/app.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace brindlow {

// Writes one line (level, scope, message, optional meta as compact sorted JSON) to the console
// and to the log file, when that is a regular file of the user's own with no other name (opened
// without following a link or waiting). Never fails; any thread. Takes only the `log_path` lock,
// to copy the path.
void write_log(const sarvo::AppHandle& app, std::string_view level, std::string_view scope,
               std::string_view message, const std::optional<sarvo::Json>& meta = std::nullopt);
// The same with a meta value the caller holds, which is read where it is, not copied.
void write_log(const sarvo::AppHandle& app, std::string_view level, std::string_view scope,
               std::string_view message, const sarvo::Json& meta);

// The time text of a line: whole seconds since the Unix epoch, ".", the milliseconds as three
// digits, "Z"; "0.000Z" for a time before the epoch. `write_log` reads the clock once per line
// and passes it here, so tests give any time they like.
std::string format_log_time(std::chrono::system_clock::time_point now);

// The whole line as the file gets it, line feed included, for the time `now`.
std::string format_log_line(std::chrono::system_clock::time_point now, std::string_view level,
                            std::string_view scope, std::string_view message,
                            const std::optional<sarvo::Json>& meta);

// Resolves the log file, stores its path, narrows its folder (0700) and the file (0600) when an
// earlier run left them open to other users, and writes the two opening lines. Once, from setup.
// Every line creates what is missing with those modes. When the file is not one a line would be
// written to, standard error says so here, once, with the reason.
void init_logger(const sarvo::AppHandle& app);

// A copy of the stored log path; nothing when unset or when its lock is poisoned.
std::optional<std::string> current_log_path(const sarvo::AppHandle& app);

// Bodies of the log commands (the dispatcher reads the arguments and answers the page).
// `log_message` normalises level, scope and message, then writes the line.
void log_message(const sarvo::AppHandle& app, std::string_view level, std::string_view scope,
                 std::string_view message, const std::optional<sarvo::Json>& meta);
std::optional<std::string> get_log_file_path(WorkspaceState& state);
[[nodiscard]] sarvo::Status open_log_file(const sarvo::AppHandle& app);
[[nodiscard]] sarvo::Status reveal_log_file(const sarvo::AppHandle& app);

// The error text of the open and reveal commands when no log file path is known.
inline constexpr std::string_view k_log_path_unavailable = "Diagnostic log path is unavailable";

} // namespace brindlow
