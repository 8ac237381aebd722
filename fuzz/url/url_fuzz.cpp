// Fuzz target for sarvo::url. The first line of the input is parsed as a URL and, when there
// is a second line, also as a base for the rest. Every URL that parses must read back as itself
// (parse(serialize(url)) serializes the same), also after the pathname, search and hash setters
// and appending a query pair; the whole input read as application/x-www-form-urlencoded must
// survive serialize-then-parse unchanged. Any difference aborts.

#include "sarvo/url/url.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

[[noreturn]] void mismatch(const char* what, std::string_view first, std::string_view second) {
    std::fprintf(stderr, "%s:\n  %.*s\n  %.*s\n", what, static_cast<int>(first.size()),
                 first.data(), static_cast<int>(second.size()), second.data());
    std::abort();
}

void check_idempotent(const sarvo::url::Url& url) {
    const std::string href = url.href();
    const auto again = sarvo::url::parse(href);
    if (!again) {
        mismatch("serialization does not parse", href, again.error());
    }
    if (again->href() != href) {
        mismatch("serialization changes when parsed again", href, again->href());
    }
    // The getters and the origin must not trip over anything the parser produced.
    const std::string origin = sarvo::url::serialize_origin(url.origin());
    const std::string parts = url.protocol() + url.host_text() + url.hostname() + url.port_text() +
                              url.pathname() + url.search() + url.hash();
    if (origin.empty() || parts.empty()) {
        mismatch("empty origin or attributes", href, origin);
    }
}

void exercise_setters(const sarvo::url::Url& url, std::string_view value) {
    sarvo::url::Url copy = url;
    copy.set_pathname(value);
    check_idempotent(copy);
    copy = url;
    copy.set_search(value);
    check_idempotent(copy);
    copy = url;
    copy.set_hash(value);
    check_idempotent(copy);
    copy = url;
    copy.append_query_pair(value, value);
    check_idempotent(copy);
    copy.clear_query();
    copy.clear_fragment();
    check_idempotent(copy);
}

void check_form_urlencoded(std::string_view input) {
    const auto pairs = sarvo::url::form_urlencoded_parse(input);
    const std::string serialized = sarvo::url::form_urlencoded_serialize(pairs);
    if (sarvo::url::form_urlencoded_parse(serialized) != pairs) {
        mismatch("form-urlencoded pairs change through serialize and parse", input, serialized);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t newline = input.find('\n');
    const std::string_view first = input.substr(0, newline);

    auto url = sarvo::url::parse(first);
    if (url) {
        check_idempotent(*url);
        if (newline != std::string_view::npos) {
            exercise_setters(*url, input.substr(newline + 1));
            auto relative = sarvo::url::parse(input.substr(newline + 1), &*url);
            if (relative) {
                check_idempotent(*relative);
            }
        }
    }
    check_form_urlencoded(input);
    return 0;
}
