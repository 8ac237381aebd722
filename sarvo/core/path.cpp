/*
 * Finds the user's home folder, from `HOME` when it is set and non-empty, otherwise from the user
 * database through `getpwuid_r`, and builds the application's log and data folders under it from
 * `m_identifier`. Each folder call resolves the home folder afresh and passes its failure text on.
 */
#include "sarvo/core/path.hpp"

#include <cerrno>
#include <cstdlib>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace sarvo {

Result<std::filesystem::path> PathResolver::home_dir() {
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
        return std::filesystem::path(home);
    }
    long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
    // `sysconf` gives -1 when it suggests no size; 16384 bytes are used then.
    std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 16384);
    for (;;) {
        passwd entry{};
        passwd* found = nullptr;
        int error = getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found);
        // ERANGE means the buffer was too small; from 16384 it doubles six times to 1 << 20, and
        // an ERANGE at that size falls through to the failure.
        if (error == ERANGE && buffer.size() < (1U << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        // An error of 0 with `found` null means the database has no entry for this user id.
        if (error == 0 && found != nullptr && found->pw_dir != nullptr &&
            found->pw_dir[0] != '\0') {
            return std::filesystem::path(found->pw_dir);
        }
        return fail("no home folder: HOME is not set and the user database has no home folder "
                    "for this user");
    }
}

Result<std::filesystem::path> PathResolver::app_log_dir() const {
    Result<std::filesystem::path> home = home_dir();
    if (!home) {
        return fail(home.error());
    }
    // For example, a home of /home/a and an identifier x give /home/a/Library/Logs/x.
    return *home / "Library" / "Logs" / m_identifier;
}

Result<std::filesystem::path> PathResolver::app_data_dir() const {
    Result<std::filesystem::path> home = home_dir();
    if (!home) {
        return fail(home.error());
    }
    return *home / "Library" / "Application Support" / m_identifier;
}

} // namespace sarvo
