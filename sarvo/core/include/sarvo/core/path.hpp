#pragma once

// The per-user folders the shell names after the application's identifier.

#include "sarvo/base/result.hpp"

#include <filesystem>
#include <string>

namespace sarvo {

// Resolves the application's folders. Pure: it creates nothing; safe on any thread.
class PathResolver {
public:
    explicit PathResolver(std::string identifier) : m_identifier(std::move(identifier)) {}

    // The home folder, then "Library/Logs", then the identifier.
    [[nodiscard]] Result<std::filesystem::path> app_log_dir() const;
    // The home folder, then "Library/Application Support", then the identifier.
    [[nodiscard]] Result<std::filesystem::path> app_data_dir() const;

    // The user's home folder: `HOME` when it is set and not empty, else the password database
    // entry of the real user id. Fails when neither gives one.
    [[nodiscard]] static Result<std::filesystem::path> home_dir();

private:
    std::string m_identifier;
};

} // namespace sarvo
