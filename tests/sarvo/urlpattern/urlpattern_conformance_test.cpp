// web-platform-tests urlpatterntestdata.json against sarvo::urlpattern.
//
// Patterns read with the standard's own empty-component reading (EmptyComponents::exact).
// Every case runs, with two outcomes:
// - a pattern written only in the supported syntax (fixed text, "\" escapes, "*") must give the
//   standard's results: refused exactly when the standard refuses it, the expected component
//   pattern strings, and the expected match result for every input;
// - a pattern that uses other syntax must be refused when it is built, with the "unsupported"
//   error when the standard itself would accept it.
// Cases left out, each with its reason (listed on standard output when the test runs):
// - a pattern with a URLPatternOptions argument ({"ignoreCase": true}): this matcher compares
//   case-sensitively only;
// - an init dict followed by a base URL string (pattern or input): the API has no such call,
//   the standard refuses that form before any pattern logic runs.

#include "sarvo/url/url.hpp"
#include "sarvo/urlpattern/urlpattern.hpp"

#include <algorithm>
#include <fstream>
#include <gtest/gtest.h>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using nlohmann::json;
using sarvo::urlpattern::Component;
using sarvo::urlpattern::EmptyComponents;
using sarvo::urlpattern::UrlPattern;
using sarvo::urlpattern::UrlPatternInit;

constexpr std::pair<const char*, Component> k_components[] = {
    {"protocol", Component::protocol}, {"username", Component::username},
    {"password", Component::password}, {"hostname", Component::hostname},
    {"port", Component::port},         {"pathname", Component::pathname},
    {"search", Component::search},     {"hash", Component::hash},
};

bool is_hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The data holds lone UTF-16 surrogates ("\ud83d "), which a JavaScript harness turns into
// U+FFFD when it converts them to USVString. JSON readers refuse them, so do that conversion
// on the text first.
std::string replace_lone_surrogates(const std::string& text) {
    const auto unit_at = [&text](std::size_t i) -> int {
        if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') {
            return -1;
        }
        for (std::size_t k = 2; k < 6; ++k) {
            if (!is_hex(text[i + k])) {
                return -1;
            }
        }
        return std::stoi(text.substr(i + 2, 4), nullptr, 16);
    };
    std::string out;
    out.reserve(text.size());
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (!in_string) {
            in_string = c == '"';
            out.push_back(c);
            continue;
        }
        if (c == '"') {
            in_string = false;
            out.push_back(c);
            continue;
        }
        if (c != '\\') {
            out.push_back(c);
            continue;
        }
        const int unit = unit_at(i);
        if (unit < 0) {
            out.append(text, i, 2); // another escape
            ++i;
            continue;
        }
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            const int low = unit_at(i + 6);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                out.append(text, i, 12);
                i += 11;
                continue;
            }
            out += "\\ufffd";
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            out += "\\ufffd";
        } else {
            out.append(text, i, 6);
        }
        i += 5;
    }
    return out;
}

json load_cases() {
    const std::string path =
        std::string(BRINDLOW_TESTDATA_DIR) + "/wpt/urlpattern/urlpatterntestdata.json";
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    if (!file.good() && text.str().empty()) {
        ADD_FAILURE() << "cannot read " << path;
        return json::array();
    }
    return json::parse(replace_lone_surrogates(text.str()));
}

UrlPatternInit to_init(const json& dict) {
    UrlPatternInit init;
    const auto take = [&dict](const char* key, std::optional<std::string>& member) {
        if (dict.contains(key) && dict.at(key).is_string()) {
            member = dict.at(key).get<std::string>();
        }
    };
    take("protocol", init.protocol);
    take("username", init.username);
    take("password", init.password);
    take("hostname", init.hostname);
    take("port", init.port);
    take("pathname", init.pathname);
    take("search", init.search);
    take("hash", init.hash);
    take("baseURL", init.base_url);
    return init;
}

bool is_identifier_start(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '$' || c >= 0x80;
}

// Whether a pattern text is written only in fixed text, "\" escapes and "*": no group, no
// regexp, no name (":" before an identifier character), no modifier after a "*".
bool is_plain(std::string_view text) {
    bool after_asterisk = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\\') {
            ++i;
            after_asterisk = false;
            continue;
        }
        if (c == '(' || c == ')' || c == '{' || c == '}' || c == '+') {
            return false;
        }
        if (c == ':' && i + 1 < text.size() &&
            is_identifier_start(static_cast<unsigned char>(text[i + 1]))) {
            return false;
        }
        if (after_asterisk && (c == '?' || c == '*')) {
            return false;
        }
        after_asterisk = c == '*';
    }
    return true;
}

struct Built {
    sarvo::Result<UrlPattern> pattern = sarvo::fail("not built");
    bool plain = true;
    bool uses_base_url = false;
};

// Builds the case's pattern, or gives the reason it is left out.
std::optional<std::string> build(const json& args, Built& built) {
    for (std::size_t k = 1; k < args.size(); ++k) {
        if (args[k].is_object()) {
            return "URLPatternOptions argument: matching is case-sensitive only";
        }
    }
    if (args.empty()) {
        built.pattern = UrlPattern::from_init(UrlPatternInit{});
        return std::nullopt;
    }
    if (args[0].is_string()) {
        const std::string text = args[0].get<std::string>();
        built.plain = is_plain(text);
        if (args.size() > 1) {
            built.uses_base_url = true;
            built.pattern =
                UrlPattern::parse(text, args[1].get<std::string>(), EmptyComponents::exact);
        } else {
            built.pattern = UrlPattern::parse(text, EmptyComponents::exact);
        }
        return std::nullopt;
    }
    if (args.size() > 1) {
        return "init dict with a base URL argument: a form this API does not offer";
    }
    for (const auto& [key, value] : args[0].items()) {
        // Members that are not URLPatternInit's ({"ignoreCase": true} in the first place) are
        // not read by the constructor, so they mean nothing here either.
        if (!value.is_string()) {
            continue;
        }
        if (key == "baseURL") {
            built.uses_base_url = true;
        } else if (!is_plain(value.get<std::string>())) {
            built.plain = false;
        }
    }
    built.pattern = UrlPattern::from_init(to_init(args[0]));
    return std::nullopt;
}

// Runs one input; nullopt when the input's form is left out.
std::optional<bool> run_input(const UrlPattern& pattern, const json& inputs) {
    if (inputs.empty()) {
        return pattern.matches(UrlPatternInit{});
    }
    if (inputs[0].is_object()) {
        if (inputs.size() > 1) {
            return std::nullopt;
        }
        return pattern.matches(to_init(inputs[0]));
    }
    const std::string input = inputs[0].get<std::string>();
    if (inputs.size() > 1) {
        auto base = sarvo::url::parse(inputs[1].get<std::string>());
        if (!base) {
            return false;
        }
        auto url = sarvo::url::parse(input, &*base);
        return url && pattern.matches(*url);
    }
    auto url = sarvo::url::parse(input);
    return url && pattern.matches(*url);
}

TEST(UrlPatternConformance, WebPlatformTestsData) {
    const json cases = load_cases();
    ASSERT_TRUE(cases.is_array());
    ASSERT_FALSE(cases.empty());
    std::vector<std::string> left_out;
    for (std::size_t index = 0; index < cases.size(); ++index) {
        const json& entry = cases[index];
        SCOPED_TRACE("case " + std::to_string(index) + ": " + entry.dump());
        Built built;
        if (auto reason = build(entry.at("pattern"), built)) {
            left_out.push_back(std::to_string(index) + " (" + *reason + ")");
            continue;
        }
        // Without an expected object the pattern's own init is what the components read back
        // (as the suite's own harness takes it).
        json expected_obj = entry.value("expected_obj", json::object());
        if (!entry.contains("expected_obj") && !entry.at("pattern").empty() &&
            entry.at("pattern")[0].is_object()) {
            expected_obj = entry.at("pattern")[0];
            expected_obj.erase("baseURL");
        }
        const bool standard_refuses = expected_obj == "error";
        if (!built.plain) {
            EXPECT_FALSE(built.pattern.has_value()) << "unsupported syntax was accepted";
            if (!standard_refuses && !built.pattern) {
                EXPECT_TRUE(built.pattern.error().starts_with("unsupported URL pattern syntax"))
                    << built.pattern.error();
            }
            continue;
        }
        if (standard_refuses) {
            EXPECT_FALSE(built.pattern.has_value()) << "the standard refuses this pattern";
            continue;
        }
        ASSERT_TRUE(built.pattern.has_value()) << built.pattern.error();
        const UrlPattern& pattern = *built.pattern;

        const json empty_list = json::array();
        const json& exactly_empty = entry.contains("exactly_empty_components")
                                        ? entry.at("exactly_empty_components")
                                        : empty_list;
        for (const auto& [name, component] : k_components) {
            std::optional<std::string> expected;
            if (std::find(exactly_empty.begin(), exactly_empty.end(), name) !=
                exactly_empty.end()) {
                expected = "";
            } else if (expected_obj.contains(name) && expected_obj.at(name).is_string()) {
                expected = expected_obj.at(name).get<std::string>();
            } else if (!built.uses_base_url) {
                // Unlisted components are wildcards, except those a base URL fills in.
                expected = "*";
            }
            if (expected) {
                EXPECT_EQ(pattern.pattern_string(component), *expected) << name;
            }
        }

        if (!entry.contains("expected_match")) {
            continue;
        }
        const json& expected_match = entry.at("expected_match");
        const json inputs = entry.value("inputs", json::array());
        const std::optional<bool> matched = run_input(pattern, inputs);
        if (!matched) {
            EXPECT_EQ(expected_match, "error");
            left_out.push_back(std::to_string(index) +
                               " (input init dict with a base URL argument: a form this API "
                               "does not offer)");
            continue;
        }
        EXPECT_EQ(*matched, expected_match.is_object()) << "expected: " << expected_match.dump();
    }
    std::cout << "left out " << left_out.size() << " case(s):\n";
    for (const std::string& line : left_out) {
        std::cout << "  " << line << "\n";
    }
}

} // namespace
