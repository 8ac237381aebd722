/*
 * Parses and prints semantic versions of the form MAJOR.MINOR.PATCH[-pre-release][+build].
 * parse_semver first cuts off the build part at the first '+', then the pre-release at the first
 * '-' of what remains, and checks each dot-separated identifier. It then requires exactly three
 * numeric core parts, each without a leading zero and small enough to fit in 64 bits. to_string
 * writes the parts back and leaves out an empty pre-release or build.
 */
#include "sarvo/base/semver.hpp"

#include <charconv>
#include <vector>

namespace sarvo {
namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

bool is_identifier_char(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

bool all_digits(std::string_view s) {
    for (const char c : s) {
        if (!is_digit(c)) {
            return false;
        }
    }
    return true;
}

// Always returns at least one part: an empty text gives one empty part, and "1..2" gives "1", "",
// "2".
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t at = text.find(separator, start);
        if (at == std::string_view::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, at - start));
        start = at + 1;
    }
}

Result<std::uint64_t> parse_numeric(std::string_view part, std::string_view what) {
    if (part.empty() || !all_digits(part)) {
        return fail("invalid semantic version: the " + std::string(what) +
                    " number must be digits");
    }
    // A lone "0" is allowed; "01" is not.
    if (part.size() > 1 && part[0] == '0') {
        return fail("invalid semantic version: the " + std::string(what) +
                    " number has a leading zero");
    }
    std::uint64_t value = 0;
    // from_chars reports an out-of-range error past 2^64-1, e.g. for 18446744073709551616.
    const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
    if (error != std::errc() || end != part.data() + part.size()) {
        return fail("invalid semantic version: the " + std::string(what) + " number is too large");
    }
    return value;
}

// With numeric_rule set, an all-digit identifier such as "01" fails, while "0" and "01a" pass;
// build identifiers are checked without this rule.
Status check_identifiers(std::string_view text, std::string_view what, bool numeric_rule) {
    for (const std::string_view id : split(text, '.')) {
        if (id.empty()) {
            return fail("invalid semantic version: empty " + std::string(what) + " identifier");
        }
        for (const char c : id) {
            if (!is_identifier_char(c)) {
                return fail("invalid semantic version: unexpected character in the " +
                            std::string(what));
            }
        }
        if (numeric_rule && id.size() > 1 && id[0] == '0' && all_digits(id)) {
            return fail("invalid semantic version: numeric " + std::string(what) +
                        " identifier has a leading zero");
        }
    }
    return {};
}

} // namespace

Result<SemVer> parse_semver(std::string_view text) {
    SemVer version;
    std::string_view rest = text;

    // The build is split off first, so a '-' inside it, as in "1.0.0+build-7", does not start a
    // pre-release.
    if (const std::size_t plus = rest.find('+'); plus != std::string_view::npos) {
        const std::string_view build = rest.substr(plus + 1);
        // An empty build after '+' yields one empty identifier and fails.
        if (auto ok = check_identifiers(build, "build", false); !ok) {
            return fail(ok.error());
        }
        version.build = std::string(build);
        rest = rest.substr(0, plus);
    }
    // Later dashes belong to the pre-release, e.g. "1.0.0-rc-1" gives "rc-1".
    if (const std::size_t dash = rest.find('-'); dash != std::string_view::npos) {
        const std::string_view pre = rest.substr(dash + 1);
        if (auto ok = check_identifiers(pre, "pre-release", true); !ok) {
            return fail(ok.error());
        }
        version.pre_release = std::string(pre);
        rest = rest.substr(0, dash);
    }

    const std::vector<std::string_view> core = split(rest, '.');
    if (core.size() != 3) {
        return fail("invalid semantic version: expected MAJOR.MINOR.PATCH");
    }
    auto major = parse_numeric(core[0], "major");
    if (!major) {
        return fail(major.error());
    }
    auto minor = parse_numeric(core[1], "minor");
    if (!minor) {
        return fail(minor.error());
    }
    auto patch = parse_numeric(core[2], "patch");
    if (!patch) {
        return fail(patch.error());
    }
    version.major = *major;
    version.minor = *minor;
    version.patch = *patch;
    return version;
}

std::string to_string(const SemVer& version) {
    std::string text = std::to_string(version.major) + "." + std::to_string(version.minor) + "." +
                       std::to_string(version.patch);
    // Because empty parts are omitted and numbers have no leading zeros, a parsed version prints
    // back as its input.
    if (!version.pre_release.empty()) {
        text += "-" + version.pre_release;
    }
    if (!version.build.empty()) {
        text += "+" + version.build;
    }
    return text;
}

} // namespace sarvo
