// URL Standard: the basic URL parser, one state machine with the standard's states.
//
// The input is UTF-8. The standard works on scalar values; we keep bytes and first make the
// input well-formed UTF-8 (every maximal ill-formed subsequence becomes U+FFFD, as the Encoding
// Standard's decoder does). After that, walking bytes instead of code points gives the same
// result: every state decision looks only at ASCII code points, an ASCII byte never occurs
// inside a multi-byte sequence, and every percent-encode set holds all non-ASCII code points,
// so percent-encoding a code point is percent-encoding each of its bytes.
//
// Where a state only appends to its buffer until a delimiter, the run up to that delimiter is
// handled in one step; that is the same as going round the loop once per code point.

#include "detail.hpp"
#include "sarvo/base/failure.hpp"
#include "sarvo/base/utf8.hpp"

namespace sarvo::url::detail {

namespace {

// The end marker returned by byte_at; every real byte reads as 0..255, so it never equals one.
constexpr int k_eof = -1;

bool is_ascii_alpha(int c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_ascii_digit(int c) {
    return c >= '0' && c <= '9';
}
bool is_ascii_alphanumeric(int c) {
    return is_ascii_alpha(c) || is_ascii_digit(c);
}
// Only A to Z change; every other value, including bytes of non-ASCII characters, passes through
// as it is.
char ascii_lowercase(int c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
}

// URL Standard: Windows drive letter and normalized Windows drive letter.
bool is_windows_drive_letter(std::string_view s) {
    // Exactly two bytes, an ASCII letter and then ':' or '|'; "C|" is a drive letter, but only
    // "C:" is a normalized one.
    return s.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(s[0])) &&
           (s[1] == ':' || s[1] == '|');
}
bool is_normalized_windows_drive_letter(std::string_view s) {
    return is_windows_drive_letter(s) && s[1] == ':';
}
// The letter pair counts only when it is the whole string or is followed by '/', '\\', '?' or '#',
// so "c:x" does not start with a drive letter.
bool starts_with_windows_drive_letter(std::string_view s) {
    if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) {
        return false;
    }
    return s.size() == 2 || s[2] == '/' || s[2] == '\\' || s[2] == '?' || s[2] == '#';
}

// The second argument must already be lower case; only the first string is folded, byte by byte.
bool equals_ascii_case_insensitive(std::string_view a, std::string_view lower) {
    if (a.size() != lower.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_lowercase(static_cast<unsigned char>(a[i])) != lower[i]) {
            return false;
        }
    }
    return true;
}

// URL Standard: single-dot and double-dot URL path segments.
bool is_single_dot_segment(std::string_view s) {
    // Segments arrive here already percent-encoded, so "%2e" in either case is matched as a dot.
    return s == "." || equals_ascii_case_insensitive(s, "%2e");
}
bool is_double_dot_segment(std::string_view s) {
    // The length picks which spellings can match: 2 bytes "..", 4 bytes ".%2e" or "%2e.", 6 bytes
    // "%2e%2e".
    switch (s.size()) {
    case 2:
        return s == "..";
    case 4:
        return equals_ascii_case_insensitive(s, ".%2e") || equals_ascii_case_insensitive(s, "%2e.");
    case 6:
        return equals_ascii_case_insensitive(s, "%2e%2e");
    default:
        return false;
    }
}

// Returns the segment list; asking for it on a URL whose path is a single opaque string fails the
// check instead of editing it.
std::vector<std::string>& path_list(Url& url) {
    auto* list = std::get_if<std::vector<std::string>>(&url.path);
    // The states that edit segments are never reached for a URL with an opaque path.
    check(list != nullptr, "URL parsing: path segments edited on an opaque path");
    return *list;
}

// URL Standard: shorten a URL's path.
void shorten(Url& url, SchemeType type) {
    // A file URL whose only segment is a normalized drive letter such as "C:" keeps it, so ".."
    // cannot climb above the drive; otherwise the last segment is dropped, and an empty path stays
    // empty.
    auto& path = path_list(url);
    if (type == SchemeType::file && path.size() == 1 &&
        is_normalized_windows_drive_letter(path[0])) {
        return;
    }
    if (!path.empty()) {
        path.pop_back();
    }
}

bool includes_credentials(const Url& url) {
    return !url.username.empty() || !url.password.empty();
}

// Bytes 0x00 to 0x20, the C0 controls and space, which a fresh parse trims from both ends.
bool is_c0_control_or_space(unsigned char c) {
    return c <= 0x20;
}
bool is_tab_or_newline(char c) {
    return c == '\t' || c == '\n' || c == '\r';
}

// Parses the port buffer (ASCII digits only); values past 65535 stay past it.
std::uint32_t parse_port_digits(std::string_view digits) {
    // The buffer holds ASCII digits only, as the port state pushes nothing else. The loop stops at
    // the first value past 65535 and returns 65536, so a long run of digits cannot wrap: "999999"
    // stops after "99999" and gives 65536.
    std::uint32_t value = 0;
    for (char c : digits) {
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        if (value > 0xFFFF) {
            return 0x10000;
        }
    }
    return value;
}

} // namespace

// The standard's state machine stays one switch, in the standard's order.
// NOLINTNEXTLINE(readability-function-size)
Status basic_url_parse(std::string_view raw_input, const Url* base, Url& url,
                       std::optional<State> state_override) {
    // The length limit is checked on the raw bytes before any copy is made.
    if (raw_input.size() > k_max_url_length) {
        return fail(std::string(k_too_long));
    }

    // Make the bytes well-formed UTF-8 (see the top of this file).
    std::string owned;
    std::string_view input = raw_input;
    if (!is_valid_utf8(input)) {
        owned = to_valid_utf8(input);
        input = owned;
    }
    // A fresh URL drops leading and trailing C0 controls and spaces; a setter keeps them.
    if (!state_override) {
        while (!input.empty() &&
               is_c0_control_or_space(static_cast<unsigned char>(input.front()))) {
            input.remove_prefix(1);
        }
        while (!input.empty() && is_c0_control_or_space(static_cast<unsigned char>(input.back()))) {
            input.remove_suffix(1);
        }
    }
    // ASCII tab and newline are removed everywhere.
    std::string without_tabs;
    // The input is scanned once; only when a tab or newline turns up is a filtered copy built and
    // the scan stopped, so input without them is never copied.
    for (char c : input) {
        if (is_tab_or_newline(c)) {
            without_tabs.reserve(input.size());
            for (char d : input) {
                if (!is_tab_or_newline(d)) {
                    without_tabs.push_back(d);
                }
            }
            input = without_tabs;
            break;
        }
    }

    // A setter starts at its own state; a fresh parse starts at scheme_start.
    State state = state_override.value_or(State::scheme_start);
    std::string buffer;
    // These flags live across iterations: at_sign_seen turns every earlier '@' into "%40",
    // password_token_seen records that the userinfo's first ':' has been taken, and
    // inside_brackets keeps the colons of "[...]" from starting a port.
    bool at_sign_seen = false;
    bool inside_brackets = false;
    bool password_token_seen = false;
    // Taken from the URL's current scheme so a setter sees the scheme it already has; set_scheme
    // keeps it current whenever the scheme changes.
    SchemeType url_type = scheme_type(url.scheme);
    const auto size = static_cast<std::ptrdiff_t>(input.size());
    std::ptrdiff_t pointer = 0;

    auto byte_at = [&](std::ptrdiff_t i) -> int {
        return i < size ? static_cast<unsigned char>(input[static_cast<std::size_t>(i)]) : k_eof;
    };
    // Tests the byte after the current one, not the current one.
    auto remaining_starts_with = [&](char ch) {
        return pointer + 1 < size && input[static_cast<std::size_t>(pointer + 1)] == ch;
    };
    auto set_scheme = [&](std::string scheme) {
        url.scheme = std::move(scheme);
        url_type = scheme_type(url.scheme);
    };
    auto is_special = [&] { return url_type != SchemeType::not_special; };
    // End of the run from `from` that holds none of the bytes `stop` accepts.
    auto run_end = [&](std::ptrdiff_t from, auto stop) {
        std::ptrdiff_t j = from;
        while (j < size && !stop(static_cast<unsigned char>(input[static_cast<std::size_t>(j)]))) {
            ++j;
        }
        return j;
    };
    auto view = [&](std::ptrdiff_t from, std::ptrdiff_t to) {
        return input.substr(static_cast<std::size_t>(from), static_cast<std::size_t>(to - from));
    };

    // Each state leaves pointer on the last byte it consumed and ++pointer moves past it; a state
    // that hands the current byte to the next state decrements pointer first. The loop ends only
    // after an iteration that saw k_eof and did not step back, so a state that passes the end on
    // lets the next state see k_eof too.
    for (;; ++pointer) {
        const int c = byte_at(pointer);
        switch (state) {
        case State::scheme_start:
            if (is_ascii_alpha(c)) {
                buffer.push_back(ascii_lowercase(c));
                state = State::scheme;
            } else if (!state_override) {
                // Without a letter the input has no scheme; the same byte is read again in
                // no_scheme.
                state = State::no_scheme;
                --pointer;
            } else {
                return fail(std::string(k_relative_without_base));
            }
            break;

        case State::scheme:
            if (is_ascii_alphanumeric(c) || c == '+' || c == '-' || c == '.') {
                buffer.push_back(ascii_lowercase(c));
            } else if (c == ':') {
                if (state_override) {
                    // The protocol setter may not switch between a special and a non-special
                    // scheme, may not turn a URL with credentials or a port into file, and may not
                    // change a file URL with an empty host; each case returns success and leaves
                    // the URL unchanged.
                    const bool buffer_special = scheme_type(buffer) != SchemeType::not_special;
                    if (is_special() != buffer_special) {
                        return {};
                    }
                    if ((includes_credentials(url) || url.port) && buffer == "file") {
                        return {};
                    }
                    if (url_type == SchemeType::file && url.host &&
                        std::holds_alternative<EmptyHost>(*url.host)) {
                        return {};
                    }
                }
                set_scheme(std::move(buffer));
                if (state_override) {
                    // A port equal to the new scheme's default is dropped: setting "https" on a
                    // URL with port 443 leaves it without a port.
                    if (url.port && url.port == default_port(url_type)) {
                        url.port.reset();
                    }
                    return {};
                }
                buffer.clear();
                if (url_type == SchemeType::file) {
                    state = State::file;
                } else if (is_special() && base != nullptr && base->scheme == url.scheme) {
                    state = State::special_relative_or_authority;
                } else if (is_special()) {
                    state = State::special_authority_slashes;
                } else if (remaining_starts_with('/')) {
                    state = State::path_or_authority;
                    ++pointer;
                } else {
                    url.path = std::string();
                    state = State::opaque_path;
                }
            } else if (!state_override) {
                buffer.clear();
                state = State::no_scheme;
                // The loop's increment brings pointer back to 0, so the whole input is read again
                // as a relative reference.
                pointer = -1; // start over from the first code point
            } else {
                return fail(std::string(k_relative_without_base));
            }
            break;

        case State::no_scheme:
            if (base == nullptr) {
                return fail(std::string(k_relative_without_base));
            }
            // Against a base with an opaque path only a fragment-only reference such as "#x"
            // resolves, copying the base's scheme, path and query.
            if (base->has_opaque_path() && c != '#') {
                return fail(std::string(k_relative_with_opaque_base));
            }
            if (base->has_opaque_path()) {
                set_scheme(base->scheme);
                url.path = base->path;
                url.query = base->query;
                url.fragment.emplace();
                state = State::fragment;
            } else if (base->scheme != "file") {
                state = State::relative;
                --pointer;
            } else {
                state = State::file;
                --pointer;
            }
            break;

        case State::special_relative_or_authority:
            // "//" after the scheme starts an authority; anything else is resolved against the
            // base.
            if (c == '/' && remaining_starts_with('/')) {
                state = State::special_authority_ignore_slashes;
                ++pointer;
            } else {
                state = State::relative;
                --pointer;
            }
            break;

        case State::path_or_authority:
            if (c == '/') {
                state = State::authority;
            } else {
                state = State::path;
                --pointer;
            }
            break;

        case State::relative:
            set_scheme(base->scheme);
            if (c == '/' || (is_special() && c == '\\')) {
                state = State::relative_slash;
            } else {
                url.username = base->username;
                url.password = base->password;
                url.host = base->host;
                url.port = base->port;
                url.path = base->path;
                url.query = base->query;
                if (c == '?') {
                    url.query.emplace();
                    state = State::query;
                } else if (c == '#') {
                    url.fragment.emplace();
                    state = State::fragment;
                } else if (c != k_eof) {
                    url.query.reset();
                    shorten(url, url_type);
                    state = State::path;
                    --pointer;
                }
            }
            break;

        case State::relative_slash:
            if (is_special() && (c == '/' || c == '\\')) {
                state = State::special_authority_ignore_slashes;
            } else if (c == '/') {
                state = State::authority;
            } else {
                // A path right after one slash keeps the base's credentials, host and port but not
                // its path.
                url.username = base->username;
                url.password = base->password;
                url.host = base->host;
                url.port = base->port;
                state = State::path;
                --pointer;
            }
            break;

        case State::special_authority_slashes:
            // "//" consumes both slashes; otherwise the byte is read again, and ignore_slashes
            // then skips any mix of slashes.
            state = State::special_authority_ignore_slashes;
            if (c == '/' && remaining_starts_with('/')) {
                ++pointer;
            } else {
                --pointer;
            }
            break;

        case State::special_authority_ignore_slashes:
            // Any number of '/' and '\\' are skipped; the first other byte is read again in the
            // authority state.
            if (c != '/' && c != '\\') {
                state = State::authority;
                --pointer;
            }
            break;

        case State::authority:
            // Each '@' takes the whole buffer as more userinfo, and only the first ':' of all the
            // userinfo splits username from password. Example: "a:b@c@host" gives username "a" and
            // password "b" at the first '@'; the second appends "%40" and then "c", so the
            // password is "b%40c".
            if (c == '@') {
                // Everything before this "@" is userinfo; an earlier "@" becomes "%40".
                if (at_sign_seen) {
                    (password_token_seen ? url.password : url.username) += "%40";
                }
                at_sign_seen = true;
                std::string_view userinfo = buffer;
                if (!password_token_seen) {
                    const std::size_t colon = userinfo.find(':');
                    percent_encode_append(url.username, userinfo.substr(0, colon),
                                          EncodeSet::userinfo);
                    if (colon != std::string_view::npos) {
                        password_token_seen = true;
                        userinfo.remove_prefix(colon + 1);
                    } else {
                        userinfo = {};
                    }
                }
                percent_encode_append(url.password, userinfo, EncodeSet::userinfo);
                buffer.clear();
            } else if (c == k_eof || c == '/' || c == '?' || c == '#' ||
                       (is_special() && c == '\\')) {
                // An '@' with nothing after it leaves no host. Otherwise the pointer rewinds by
                // the buffer's length plus one, so after the increment the host state reads the
                // buffer's bytes again from their start and then this delimiter.
                if (at_sign_seen && buffer.empty()) {
                    return fail(std::string(k_empty_host)); // host-missing
                }
                pointer -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
                buffer.clear();
                state = State::host;
            } else {
                // Bytes up to the next '@' or authority delimiter go into the buffer in one step.
                const bool special = is_special();
                const std::ptrdiff_t end = run_end(pointer, [special](unsigned char b) {
                    return b == '@' || b == '/' || b == '?' || b == '#' || (special && b == '\\');
                });
                buffer += view(pointer, end);
                pointer = end - 1;
            }
            break;

        case State::host:
        case State::hostname:
            // A setter on a file URL reads the host through file_host, which knows the empty-host
            // and localhost rules.
            if (state_override && url_type == SchemeType::file) {
                --pointer;
                state = State::file_host;
            } else if (c == ':' && !inside_brackets) {
                if (buffer.empty()) {
                    return fail(std::string(k_empty_host)); // host-missing
                }
                if (state_override == State::hostname) {
                    // The hostname setter takes no port.
                    return fail(std::string(k_invalid_domain_character));
                }
                auto host = host_parse(buffer, !is_special());
                if (!host) {
                    return fail(std::move(host.error()));
                }
                url.host = std::move(*host);
                buffer.clear();
                state = State::port;
            } else if (c == k_eof || c == '/' || c == '?' || c == '#' ||
                       (is_special() && c == '\\')) {
                // The delimiter is read again by path_start.
                --pointer;
                if (is_special() && buffer.empty()) {
                    return fail(std::string(k_empty_host)); // host-missing
                }
                // A setter may not clear the host of a URL that still has credentials or a port.
                if (state_override && buffer.empty() && (includes_credentials(url) || url.port)) {
                    return fail(std::string(k_empty_host));
                }
                auto host = host_parse(buffer, !is_special());
                if (!host) {
                    return fail(std::move(host.error()));
                }
                url.host = std::move(*host);
                buffer.clear();
                state = State::path_start;
                // The host setter stops once the host is set, leaving the rest of the URL as it
                // was.
                if (state_override) {
                    return {};
                }
            } else {
                // The current byte is added first, then the run up to the next byte that can
                // change the state; '[' and ']' end the run so the bracket flag is updated on each
                // of them.
                if (c == '[') {
                    inside_brackets = true;
                }
                if (c == ']') {
                    inside_brackets = false;
                }
                buffer.push_back(static_cast<char>(c));
                const bool special = is_special();
                const std::ptrdiff_t end = run_end(pointer + 1, [special](unsigned char b) {
                    return b == ':' || b == '/' || b == '?' || b == '#' || b == '[' || b == ']' ||
                           (special && b == '\\');
                });
                buffer += view(pointer + 1, end);
                pointer = end - 1;
            }
            break;

        case State::port:
            if (is_ascii_digit(c)) {
                buffer.push_back(static_cast<char>(c));
            } else if (c == k_eof || c == '/' || c == '?' || c == '#' ||
                       (is_special() && c == '\\') || state_override) {
                if (!buffer.empty()) {
                    const std::uint32_t port = parse_port_digits(buffer);
                    if (port > 0xFFFF) {
                        return fail(std::string(k_invalid_port)); // port-out-of-range
                    }
                    if (default_port(url_type) == port) {
                        url.port.reset();
                    } else {
                        url.port = static_cast<std::uint16_t>(port);
                    }
                    buffer.clear();
                    if (state_override) {
                        return {};
                    }
                }
                // A setter value with no leading digits fails, leaving the port unchanged.
                if (state_override) {
                    return fail(std::string(k_invalid_port));
                }
                state = State::path_start;
                --pointer;
            } else {
                return fail(std::string(k_invalid_port)); // port-invalid
            }
            break;

        case State::file:
            // The host starts empty and is replaced by the base's host when the base is a file
            // URL.
            set_scheme("file");
            url.host = EmptyHost{};
            if (c == '/' || c == '\\') {
                state = State::file_slash;
            } else if (base != nullptr && base->scheme == "file") {
                url.host = base->host;
                url.path = base->path;
                url.query = base->query;
                if (c == '?') {
                    url.query.emplace();
                    state = State::query;
                } else if (c == '#') {
                    url.fragment.emplace();
                    state = State::fragment;
                } else if (c != k_eof) {
                    url.query.reset();
                    // A relative file path that starts with a drive letter replaces the base's
                    // whole path instead of only its last segment.
                    if (!starts_with_windows_drive_letter(view(pointer, size))) {
                        shorten(url, url_type);
                    } else {
                        url.path = std::vector<std::string>{};
                    }
                    state = State::path;
                    --pointer;
                }
            } else {
                state = State::path;
                --pointer;
            }
            break;

        case State::file_slash:
            if (c == '/' || c == '\\') {
                state = State::file_host;
            } else {
                // "file:/x" against a file base takes the base's host and carries the base's drive
                // letter over as the first segment, unless the input brings its own drive letter.
                if (base != nullptr && base->scheme == "file") {
                    url.host = base->host;
                    const auto* base_path = std::get_if<std::vector<std::string>>(&base->path);
                    if (!starts_with_windows_drive_letter(view(pointer, size)) &&
                        base_path != nullptr && !base_path->empty() &&
                        is_normalized_windows_drive_letter((*base_path)[0])) {
                        path_list(url).push_back((*base_path)[0]);
                    }
                }
                state = State::path;
                --pointer;
            }
            break;

        case State::file_host:
            if (c == k_eof || c == '/' || c == '\\' || c == '?' || c == '#') {
                --pointer;
                if (!state_override && is_windows_drive_letter(buffer)) {
                    // The buffer is kept: the path state takes it as the first segment.
                    state = State::path;
                } else if (buffer.empty()) {
                    url.host = EmptyHost{};
                    if (state_override) {
                        return {};
                    }
                    state = State::path_start;
                } else {
                    auto host = host_parse(buffer, !is_special());
                    if (!host) {
                        return fail(std::move(host.error()));
                    }
                    if (const auto* domain = std::get_if<Domain>(&*host);
                        domain != nullptr && domain->value == "localhost") {
                        *host = EmptyHost{};
                    }
                    url.host = std::move(*host);
                    if (state_override) {
                        return {};
                    }
                    buffer.clear();
                    state = State::path_start;
                }
            } else {
                // This state consumes one byte per iteration.
                buffer.push_back(static_cast<char>(c));
            }
            break;

        case State::path_start:
            // Special URLs always go to the path state; a leading '/' or '\\' is consumed, any
            // other byte is read again there.
            if (is_special()) {
                state = State::path;
                if (c != '/' && c != '\\') {
                    --pointer;
                }
            } else if (!state_override && c == '?') {
                url.query.emplace();
                state = State::query;
            } else if (!state_override && c == '#') {
                url.fragment.emplace();
                state = State::fragment;
            } else if (c != k_eof) {
                state = State::path;
                if (c != '/') {
                    --pointer;
                }
            } else if (state_override && !url.host) {
                path_list(url).emplace_back();
            }
            break;

        case State::path: {
            const bool special = is_special();
            const bool slash = c == '/' || (special && c == '\\');
            if (c == k_eof || slash || (!state_override && (c == '?' || c == '#'))) {
                auto& path = path_list(url);
                if (is_double_dot_segment(buffer)) {
                    shorten(url, url_type);
                    // A "." or ".." segment not followed by a slash adds an empty segment so the
                    // path keeps its trailing slash: "/a/b/.." gives ["a", ""], which serializes
                    // as "/a/".
                    if (!slash) {
                        path.emplace_back();
                    }
                } else if (is_single_dot_segment(buffer)) {
                    if (!slash) {
                        path.emplace_back();
                    }
                } else {
                    // "C|" becomes "C:", but only as the first segment of a file URL's path.
                    if (url_type == SchemeType::file && path.empty() &&
                        is_windows_drive_letter(buffer)) {
                        buffer[1] = ':';
                    }
                    path.push_back(std::move(buffer));
                }
                buffer.clear();
                if (c == '?') {
                    url.query.emplace();
                    state = State::query;
                } else if (c == '#') {
                    url.fragment.emplace();
                    state = State::fragment;
                }
            } else {
                // A setter does not stop at '?' or '#'; they stay in the segment, where the path
                // encode set escapes them.
                const bool stop_at_query = !state_override.has_value();
                const std::ptrdiff_t end = run_end(pointer, [=](unsigned char b) {
                    return b == '/' || (special && b == '\\') ||
                           (stop_at_query && (b == '?' || b == '#'));
                });
                percent_encode_append(buffer, view(pointer, end), EncodeSet::path);
                pointer = end - 1;
            }
            break;
        }

        case State::opaque_path: {
            auto& path = std::get<std::string>(url.path);
            if (c == '?') {
                url.query.emplace();
                state = State::query;
            } else if (c == '#') {
                url.fragment.emplace();
                state = State::fragment;
            } else if (c == ' ') {
                // A space right before the query or fragment is escaped, so that removing the
                // query or fragment later cannot leave a path ending in a bare space.
                if (remaining_starts_with('?') || remaining_starts_with('#')) {
                    path += "%20";
                } else {
                    path.push_back(' ');
                }
            } else if (c != k_eof) {
                // The run stops at a space as well, so each space gets the check above for a
                // following '?' or '#'.
                const std::ptrdiff_t end = run_end(
                    pointer, [](unsigned char b) { return b == '?' || b == '#' || b == ' '; });
                percent_encode_append(path, view(pointer, end), EncodeSet::c0_control);
                pointer = end - 1;
            }
            break;
        }

        case State::query: {
            // The query setter can enter here with no query yet; one is created so even an empty
            // value gives "?".
            if (!url.query) {
                url.query.emplace();
            }
            if ((!state_override && c == '#') || c == k_eof) {
                // The query's bytes were encoded as they came (UTF-8 has no state to carry).
                if (c == '#') {
                    url.fragment.emplace();
                    state = State::fragment;
                }
            } else {
                // For a setter '#' is part of the query and is escaped by the encode set.
                const bool stop_at_hash = !state_override.has_value();
                const std::ptrdiff_t end =
                    run_end(pointer, [=](unsigned char b) { return stop_at_hash && b == '#'; });
                percent_encode_append(*url.query, view(pointer, end),
                                      is_special() ? EncodeSet::special_query : EncodeSet::query);
                pointer = end - 1;
            }
            break;
        }

        case State::fragment:
            // The fragment takes everything left in one step; pointer moves to the last byte so
            // the next iteration sees k_eof and ends the loop.
            if (c != k_eof) {
                if (!url.fragment) {
                    url.fragment.emplace();
                }
                percent_encode_append(*url.fragment, view(pointer, size), EncodeSet::fragment);
                pointer = size - 1;
            }
            break;
        }

        // Also reached right after the k_eof pass, unless that pass stepped back to hand the end
        // to another state.
        if (pointer >= size) {
            break;
        }
    }
    return {};
}

} // namespace sarvo::url::detail

namespace sarvo::url {

Result<Url> parse(std::string_view input, const Url* base) {
    Url url;
    auto status = detail::basic_url_parse(input, base, url, std::nullopt);
    if (!status) {
        return fail(std::move(status.error()));
    }
    // Percent-encoding can make the result longer than the input; keep the same bound.
    std::uint64_t length = url.scheme.size() + url.username.size() + url.password.size() + 64;
    if (const auto* opaque = std::get_if<std::string>(&url.path)) {
        length += opaque->size();
    } else {
        for (const auto& segment : std::get<std::vector<std::string>>(url.path)) {
            length += segment.size() + 1;
        }
    }
    length += url.query ? url.query->size() : 0;
    length += url.fragment ? url.fragment->size() : 0;
    if (const auto* opaque = url.host ? std::get_if<OpaqueHost>(&*url.host) : nullptr) {
        length += opaque->value.size();
    } else if (const auto* domain = url.host ? std::get_if<Domain>(&*url.host) : nullptr) {
        length += domain->value.size();
    }
    if (length > detail::k_max_url_length) {
        return fail(std::string(detail::k_too_long));
    }
    return url;
}

} // namespace sarvo::url
