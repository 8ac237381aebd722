#pragma once

// Semantic Versioning 2.0.0 numbers: parse and format.

#include "sarvo/base/result.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace sarvo {

struct SemVer {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::string pre_release; // without the leading "-"; empty when absent
    std::string build;       // without the leading "+"; empty when absent

    bool operator==(const SemVer&) const = default;
};

// Parses "MAJOR.MINOR.PATCH[-PRE][+BUILD]" by the Semantic Versioning grammar: no leading zeros
// in numeric identifiers, identifiers of [0-9A-Za-z-] only, none empty. Bad text is an error.
[[nodiscard]] Result<SemVer> parse_semver(std::string_view text);

// The Semantic Versioning text form: "0.1.24", "1.0.0-alpha.1+build.5".
std::string to_string(const SemVer& version);

} // namespace sarvo
