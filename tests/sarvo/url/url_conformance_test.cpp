// web-platform-tests data for the URL Standard, read at run time: urltestdata.json (parser,
// serializer, getters, origin), setters_tests.json (the API setters) and toascii.json (domain
// to ASCII through the host parser and directly).

#include "sarvo/url/url.hpp"

#include <algorithm>
#include <array>
#include <fstream>
#include <gtest/gtest.h>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <string_view>

namespace {

using nlohmann::json;
using sarvo::url::Url;

json load(std::string_view name) {
    const std::string path = std::string(BRINDLOW_TESTDATA_DIR) + "/wpt/url/" + std::string(name);
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        ADD_FAILURE() << "cannot open " << path;
        return json::array();
    }
    std::stringstream text;
    text << file.rdbuf();
    return json::parse(text.str());
}

// A case of the data that this build does not pass, with the reason. Every entry must still
// be in the data and must still fail; an entry that starts to pass is reported so the list
// stays honest.
struct Excluded {
    std::string_view input;
    std::string_view reason;
};

// Each attribute of the URL API that the data checks, read through our getters.
std::optional<std::string> attribute(const Url& url, std::string_view name) {
    if (name == "href")
        return url.href();
    if (name == "origin")
        return sarvo::url::serialize_origin(url.origin());
    if (name == "protocol")
        return url.protocol();
    if (name == "username")
        return url.username;
    if (name == "password")
        return url.password;
    if (name == "host")
        return url.host_text();
    if (name == "hostname")
        return url.hostname();
    if (name == "port")
        return url.port_text();
    if (name == "pathname")
        return url.pathname();
    if (name == "search")
        return url.search();
    if (name == "hash")
        return url.hash();
    return std::nullopt;
}

// Compares every attribute named in `expected`; answers whether all matched.
bool matches(const Url& url, const json& expected, bool report) {
    bool ok = true;
    for (const auto& [key, value] : expected.items()) {
        const auto actual = attribute(url, key);
        if (!actual) {
            continue; // input, base, comment, searchParams: not attributes
        }
        if (*actual != value.get<std::string>()) {
            ok = false;
            if (report) {
                ADD_FAILURE() << key << ": got \"" << *actual << "\", want \""
                              << value.get<std::string>() << "\"";
            }
        }
    }
    return ok;
}

std::string describe(const json& test) {
    std::string text = "input " + test["input"].dump();
    if (test.contains("base")) {
        text += " base " + test["base"].dump();
    }
    return text;
}

// ---- urltestdata.json ----

// Runs one case; answers whether it passed. With `report`, every mismatch is a test failure.
bool run_url_case(const json& test, bool report) {
    const std::string input = test["input"].get<std::string>();
    std::optional<Url> base;
    if (!test["base"].is_null()) {
        auto parsed_base = sarvo::url::parse(test["base"].get<std::string>());
        if (!parsed_base) {
            if (report) {
                ADD_FAILURE() << "base does not parse: " << parsed_base.error();
            }
            return false;
        }
        base = std::move(*parsed_base);
    }
    auto url = sarvo::url::parse(input, base ? &*base : nullptr);

    if (test.value("failure", false)) {
        bool ok = true;
        if (url) {
            ok = false;
            if (report) {
                ADD_FAILURE() << "parsed as " << url->href() << ", want failure";
            }
        }
        // A URL that fails against a base also fails on its own (as a base itself).
        if (base && sarvo::url::parse(input)) {
            ok = false;
            if (report) {
                ADD_FAILURE() << "parses without a base, want failure";
            }
        }
        // relativeTo: the input is relative, so it parses against some base without an opaque
        // path ("non-opaque-path-base"), and for "any-base" against an opaque-path base too.
        const std::string relative_to = test.value("relativeTo", "");
        if (!relative_to.empty()) {
            auto parses_against_one_of = [&input](std::initializer_list<std::string_view> bases) {
                for (const auto base_text : bases) {
                    const auto relative_base = sarvo::url::parse(base_text);
                    if (relative_base && sarvo::url::parse(input, &*relative_base)) {
                        return true;
                    }
                }
                return false;
            };
            if (!parses_against_one_of({"http://example.org/foo/bar", "https://example.org/foo/bar",
                                        "file:///C:/dir/file", "sc://host/dir/file"})) {
                ok = false;
                if (report) {
                    ADD_FAILURE() << "parses against no base without an opaque path";
                }
            }
            if (relative_to == "any-base" && !parses_against_one_of({"sc:opaque-path"})) {
                ok = false;
                if (report) {
                    ADD_FAILURE() << "does not parse against an opaque-path base";
                }
            }
        }
        return ok;
    }

    if (!url) {
        if (report) {
            ADD_FAILURE() << "failed with \"" << url.error() << "\", want " << test["href"];
        }
        return false;
    }
    bool ok = matches(*url, test, report);
    // Parsing the serialization again gives the same serialization.
    const auto again = sarvo::url::parse(url->href());
    if (!again || again->href() != url->href()) {
        ok = false;
        if (report) {
            ADD_FAILURE() << "not idempotent: " << url->href() << " -> "
                          << (again ? again->href() : again.error());
        }
    }
    // searchParams: the query read and written back as application/x-www-form-urlencoded.
    if (test.contains("searchParams")) {
        const auto pairs = sarvo::url::form_urlencoded_parse(url->query.value_or(""));
        const std::string serialized = sarvo::url::form_urlencoded_serialize(pairs);
        if (serialized != test["searchParams"].get<std::string>()) {
            ok = false;
            if (report) {
                ADD_FAILURE() << "searchParams: got " << serialized << ", want "
                              << test["searchParams"];
            }
        }
    }
    return ok;
}

// Cases of urltestdata.json left out (input as in the data): none, every case passes.
constexpr std::array<Excluded, 0> k_url_excluded{};

const Excluded* find_excluded(std::span<const Excluded> excluded, std::string_view input) {
    for (const Excluded& e : excluded) {
        if (e.input == input) {
            return &e;
        }
    }
    return nullptr;
}

TEST(UrlTestData, EveryCase) {
    const json data = load("urltestdata.json");
    std::size_t run = 0;
    for (const auto& test : data) {
        if (!test.is_object()) {
            continue; // comments
        }
        SCOPED_TRACE(describe(test));
        const std::string input = test["input"].get<std::string>();
        const Excluded* excluded = find_excluded(k_url_excluded, input);
        if (excluded != nullptr) {
            EXPECT_FALSE(run_url_case(test, false))
                << "excluded case passes now, remove it from the list: " << excluded->reason;
            continue;
        }
        run_url_case(test, true);
        ++run;
    }
    EXPECT_GT(run, 800u) << "urltestdata.json looks truncated";
}

// ---- setters_tests.json ----

// Applies the setter for `attribute` the way the URL API does.
void apply_setter(Url& url, std::string_view name, std::string_view value) {
    if (name == "href") {
        (void)url.set_href(value); // the API throws; the data has no such case
    } else if (name == "protocol") {
        url.set_protocol(value);
    } else if (name == "username") {
        url.set_username(value);
    } else if (name == "password") {
        url.set_password(value);
    } else if (name == "host") {
        (void)url.set_host(value);
    } else if (name == "hostname") {
        (void)url.set_hostname(value);
    } else if (name == "port") {
        url.set_port(value);
    } else if (name == "pathname") {
        url.set_pathname(value);
    } else if (name == "search") {
        url.set_search(value);
    } else if (name == "hash") {
        url.set_hash(value);
    } else {
        ADD_FAILURE() << "unknown attribute " << name;
    }
}

void run_setters(std::string_view name) {
    const json data = load("setters_tests.json");
    ASSERT_TRUE(data.contains(name));
    std::size_t run = 0;
    for (const auto& test : data[std::string(name)]) {
        SCOPED_TRACE("href " + test["href"].dump() + " " + std::string(name) + " = " +
                     test["new_value"].dump());
        auto url = sarvo::url::parse(test["href"].get<std::string>());
        ASSERT_TRUE(url) << url.error();
        apply_setter(*url, name, test["new_value"].get<std::string>());
        matches(*url, test["expected"], true);
        // Whatever a setter did, the result reads back as itself.
        const auto again = sarvo::url::parse(url->href());
        ASSERT_TRUE(again) << url->href() << ": " << again.error();
        EXPECT_EQ(again->href(), url->href());
        ++run;
    }
    EXPECT_GT(run, 0u);
}

TEST(SettersTests, Pathname) {
    run_setters("pathname");
}
TEST(SettersTests, Search) {
    run_setters("search");
}
TEST(SettersTests, Hash) {
    run_setters("hash");
}
TEST(SettersTests, Protocol) {
    run_setters("protocol");
}
TEST(SettersTests, Username) {
    run_setters("username");
}
TEST(SettersTests, Password) {
    run_setters("password");
}
TEST(SettersTests, Host) {
    run_setters("host");
}
TEST(SettersTests, Hostname) {
    run_setters("hostname");
}
TEST(SettersTests, Port) {
    run_setters("port");
}
TEST(SettersTests, Href) {
    run_setters("href");
}

// ---- toascii.json ----

// Runs one case as the data's own harness does (through the host parser of an https URL and
// the host and hostname setters), plus domain_to_ascii directly. Answers whether all passed.
bool run_toascii_case(const json& test, bool report) {
    const std::string input = test["input"].get<std::string>();
    const json& output = test["output"];
    bool ok = true;
    auto check = [&](std::string_view what, const std::optional<std::string>& got) {
        const bool want_failure = output.is_null();
        if (want_failure ? got.has_value() : (!got || *got != output.get<std::string>())) {
            ok = false;
            if (report) {
                ADD_FAILURE() << what << ": got " << (got ? "\"" + *got + "\"" : "failure")
                              << ", want " << output.dump();
            }
        }
    };

    auto url = sarvo::url::parse("https://" + input + "/x");
    check("URL host", url ? std::optional<std::string>(url->host_text()) : std::nullopt);
    if (url) {
        EXPECT_EQ(url->pathname(), "/x");
    }

    for (const bool hostname : {false, true}) {
        auto target = sarvo::url::parse("https://x/x");
        EXPECT_TRUE(target);
        auto status = hostname ? target->set_hostname(input) : target->set_host(input);
        (void)status;
        // A refused value leaves "x" in place, which the data expresses as failure.
        const std::string host = hostname ? target->hostname() : target->host_text();
        check(hostname ? "hostname setter" : "host setter",
              output.is_null() && host == "x" ? std::nullopt : std::optional<std::string>(host));
    }

    // domain_to_ascii is the host parser's step before the IPv4 check, so it is only compared
    // for results that are not IPv4 addresses.
    auto ascii = sarvo::url::domain_to_ascii(input, false);
    if (output.is_null() || !url || !std::holds_alternative<sarvo::url::Ipv4Address>(*url->host)) {
        check("domain_to_ascii", ascii ? std::optional<std::string>(*ascii) : std::nullopt);
    }
    return ok;
}

// The system's ICU 72 carries the IDNA data of Unicode 15.0; these cases expect the mapping
// that later Unicode versions gave the code point.
constexpr Excluded k_toascii_excluded[] = {
    {"look\u180Eout.net", "U+180E: disallowed in ICU 72's data, ignored in later Unicode data"},
    {"look\u206Bout.net", "U+206B: disallowed in ICU 72's data, ignored in later Unicode data"},
    {"\u04C0.com", "U+04C0: disallowed in ICU 72's data, mapped to U+04CF in later data"},
    {"\u1E9E.com", "U+1E9E: mapped to \"ss\" in ICU 72's data, to U+00DF in later data"},
    {"\u1E9E.foo.com", "U+1E9E: mapped to \"ss\" in ICU 72's data, to U+00DF in later data"},
    {"\u2183.com", "U+2183: disallowed in ICU 72's data, mapped to U+2184 in later data"},
    {"\U0002F868.com", "U+2F868: disallowed in ICU 72's data, mapped to U+36FC in later data"},
};

TEST(ToAscii, EveryCase) {
    const json data = load("toascii.json");
    std::size_t run = 0;
    for (const auto& test : data) {
        if (!test.is_object()) {
            continue;
        }
        SCOPED_TRACE(describe(test));
        const std::string input = test["input"].get<std::string>();
        const Excluded* excluded = find_excluded(k_toascii_excluded, input);
        if (excluded != nullptr) {
            EXPECT_FALSE(run_toascii_case(test, false))
                << "excluded case passes now, remove it from the list: " << excluded->reason;
            continue;
        }
        run_toascii_case(test, true);
        ++run;
    }
    EXPECT_GT(run, 50u);
}

// Every exclusion names a case that is really in the data.
TEST(Exclusions, NameRealCases) {
    auto inputs_of = [](const json& data) {
        std::vector<std::string> inputs;
        for (const auto& test : data) {
            if (test.is_object()) {
                inputs.push_back(test["input"].get<std::string>());
            }
        }
        return inputs;
    };
    const auto url_inputs = inputs_of(load("urltestdata.json"));
    const auto toascii_inputs = inputs_of(load("toascii.json"));
    auto present = [](const std::vector<std::string>& inputs, std::string_view input) {
        return std::find(inputs.begin(), inputs.end(), input) != inputs.end();
    };
    for (const auto& e : k_url_excluded) {
        EXPECT_TRUE(present(url_inputs, e.input)) << e.input;
    }
    for (const auto& e : k_toascii_excluded) {
        EXPECT_TRUE(present(toascii_inputs, e.input)) << e.input;
    }
}

} // namespace
