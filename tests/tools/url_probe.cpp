// url-probe: parses URLs for people debugging them. Reads lines "input<TAB>base" (the base and
// the tab may be left out; the first tab separates the two) from standard input and prints one
// JSON object per line: the URL API's attributes, or {"failure": text} with the parser's text.

#include "sarvo/url/url.hpp"

#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace {

nlohmann::ordered_json probe(std::string_view line) {
    std::string_view input = line;
    std::optional<std::string_view> base_text;
    if (const auto tab = line.find('\t'); tab != std::string_view::npos) {
        input = line.substr(0, tab);
        base_text = line.substr(tab + 1);
    }
    std::optional<sarvo::url::Url> base;
    if (base_text && !base_text->empty()) {
        auto parsed = sarvo::url::parse(*base_text);
        if (!parsed) {
            return {{"failure", parsed.error()}};
        }
        base = std::move(*parsed);
    }
    auto url = sarvo::url::parse(input, base ? &*base : nullptr);
    if (!url) {
        return {{"failure", url.error()}};
    }
    return {
        {"href", url->href()},         {"origin", sarvo::url::serialize_origin(url->origin())},
        {"protocol", url->protocol()}, {"username", url->username},
        {"password", url->password},   {"host", url->host_text()},
        {"hostname", url->hostname()}, {"port", url->port_text()},
        {"pathname", url->pathname()}, {"search", url->search()},
        {"hash", url->hash()},
    };
}

} // namespace

int main() {
    std::ios::sync_with_stdio(false);
    std::string line;
    while (std::getline(std::cin, line)) {
        // Everything printed is ASCII or one of the parser's own texts, so replacing invalid
        // UTF-8 here never changes a real answer; it only keeps the tool from throwing.
        std::cout << probe(line).dump(-1, ' ', false,
                                      nlohmann::ordered_json::error_handler_t::replace)
                  << '\n';
    }
    std::cout.flush();
    return std::cout ? 0 : 1;
}
