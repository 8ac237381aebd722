#pragma once

// The record a sign-in return carries into the application.

#include <string>

namespace brindlow {

// `token` is the one-time token exactly as received (never logged); `next` is an in-app path
// that starts with "/" and not "//", and that a URL parser resolves on the origin of whatever
// http(s) page resolves it (`normalize_next_path`).
struct AuthHandoff {
    std::string token;
    std::string next;
    bool operator==(const AuthHandoff&) const = default;
};

} // namespace brindlow
