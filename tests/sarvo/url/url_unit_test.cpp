// Unit tests of sarvo::url: failure texts and their order, IPv6 compression, origins,
// application/x-www-form-urlencoded, the setters the shell uses, invalid UTF-8 and the size
// limit. The web-platform-tests data is run by url_conformance_test.cpp.

#include "sarvo/url/url.hpp"

#include <cstdint>
#include <gtest/gtest.h>
#include <string>
#include <string_view>
#include <sys/mman.h>

namespace {

using sarvo::url::Url;

// "href" or "failure: text", so one comparison covers both outcomes.
std::string outcome(std::string_view input, std::string_view base = {}) {
    std::optional<Url> base_url;
    if (!base.empty()) {
        auto parsed = sarvo::url::parse(base);
        if (!parsed) {
            return "bad base: " + parsed.error();
        }
        base_url = std::move(*parsed);
    }
    auto url = sarvo::url::parse(input, base_url ? &*base_url : nullptr);
    return url ? url->href() : "failure: " + url.error();
}

Url must_parse(std::string_view input) {
    auto url = sarvo::url::parse(input);
    EXPECT_TRUE(url) << input << ": " << (url ? "" : url.error());
    return url ? *url : Url{};
}

// ---- failure texts ----

struct FailureCase {
    std::string_view input;
    std::string_view base;
    std::string_view text;
};

TEST(FailureTexts, EachFailurePointAnswersItsText) {
    const FailureCase cases[] = {
        {"", "", "relative URL without a base"},
        {"a", "", "relative URL without a base"},
        {"/path", "", "relative URL without a base"},
        {" \t ", "", "relative URL without a base"},
        {"x", "sc:opaque", "relative URL with a cannot-be-a-base base"},
        {"?q", "mailto:someone@example.org", "relative URL with a cannot-be-a-base base"},
        {"https://", "", "empty host"},
        {"http://user@/", "", "empty host"},
        {"http://:80/", "", "empty host"},
        {"https://?q", "", "empty host"},
        {"http://a:99999", "", "invalid port number"},
        {"http://a:65536/", "", "invalid port number"},
        {"http://a:8x/", "", "invalid port number"},
        {"http://a:-1/", "", "invalid port number"},
        {"http://1.2.3.4.5", "", "invalid IPv4 address"},
        {"http://256.0.0.1/", "", "invalid IPv4 address"},
        {"http://0x100000000/", "", "invalid IPv4 address"},
        {"http://1.2.3.09/", "", "invalid IPv4 address"},
        {"http://foo.0x/", "", "invalid IPv4 address"},
        {"http://[::1", "", "invalid IPv6 address"},
        {"http://[1:2:3]/", "", "invalid IPv6 address"},
        {"http://[::1]x/", "", "invalid IPv6 address"},
        {"http://[1::2::3]/", "", "invalid IPv6 address"},
        {"http://[::1.2.3.4x]/", "", "invalid IPv6 address"},
        {"http://a b", "", "invalid domain character"},
        {"http://exa%23mple.org/", "", "invalid domain character"},
        {"http://a%00b/", "", "invalid domain character"},
        {"http://a^b/", "", "invalid domain character"},
        {"sc://a<b/", "", "invalid domain character"},
        {"http://%FF/", "", "invalid international domain name"},
        {"http://\xFF/", "", "invalid international domain name"},
        {"http://a\u200Cb/", "", "invalid international domain name"},
        {"http://%C2%AD/", "", "invalid international domain name"},
        {"http://xn--te\u0161la/", "", "invalid international domain name"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.input) + " against \"" + std::string(c.base) + "\"");
        EXPECT_EQ(outcome(c.input, c.base), "failure: " + std::string(c.text));
    }
}

// When an input is bad in two places, the standard's order decides which text it gets.
TEST(FailureTexts, TheStandardsOrderPicksTheText) {
    const FailureCase cases[] = {
        // The host is parsed when ":" is reached, before the port is read.
        {"http://a b:99999/", "", "invalid domain character"},
        {"http://1.2.3.4.5:99999/", "", "invalid IPv4 address"},
        {"http://[::1:99999/", "", "invalid IPv6 address"},
        // An empty host is noticed at the ":" already.
        {"https://:99999/", "", "empty host"},
        // The port is read before anything in the path.
        {"http://a:99999/%zz", "", "invalid port number"},
        // A missing scheme is the first thing the parser meets.
        {"//a b/", "", "relative URL without a base"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.input));
        EXPECT_EQ(outcome(c.input, c.base), "failure: " + std::string(c.text));
    }
}

TEST(FailureTexts, HostSettersOnAnOpaquePathAnswerTheCannotBeABaseText) {
    Url url = must_parse("mailto:someone@example.org");
    const auto host = url.set_host("example.com");
    ASSERT_FALSE(host);
    EXPECT_EQ(host.error(), "a cannot-be-a-base URL doesn\xE2\x80\x99t have a host to set");
    const auto hostname = url.set_hostname("example.com");
    ASSERT_FALSE(hostname);
    EXPECT_EQ(hostname.error(), host.error());
    EXPECT_EQ(url.href(), "mailto:someone@example.org");
}

TEST(FailureTexts, InputsOverFourGibibytesAreRefusedBeforeAnyByteIsRead) {
    // A reserved, never-touched mapping: the length alone must decide.
    const std::size_t size = (std::size_t{1} << 32) + 1;
    void* memory =
        mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (memory == MAP_FAILED) {
        GTEST_SKIP() << "cannot reserve 4 GiB of address space here";
    }
    const std::string_view huge(static_cast<const char*>(memory), size);
    const auto url = sarvo::url::parse(huge);
    ASSERT_FALSE(url);
    EXPECT_EQ(url.error(), "URLs more than 4 GB are not supported");
    munmap(memory, size);
}

// ---- hosts ----

TEST(Hosts, ForbiddenCodePointsAreExactlyTheStandardsSets) {
    const std::string_view host_set("\0\t\n\r #/:<>?@[\\]^|", 17);
    for (int b = 0; b < 0x80; ++b) {
        const char c = static_cast<char>(b);
        SCOPED_TRACE("byte " + std::to_string(b));
        const std::string input = std::string("a") + c + "b";
        const bool forbidden_host = host_set.find(c) != std::string_view::npos;
        const bool forbidden_domain = forbidden_host || b <= 0x1F || c == '%' || b == 0x7F;
        EXPECT_EQ(!sarvo::url::parse_host(input, true), forbidden_host);
        // Domains are percent-decoded first, so test the domain step directly.
        EXPECT_EQ(!sarvo::url::domain_to_ascii(input, false), forbidden_domain);
    }
}

struct HostCase {
    std::string_view input;
    std::string_view serialized;
};

TEST(Ipv6, SerializerCompressesTheFirstLongestZeroRun) {
    const HostCase cases[] = {
        {"[0:0:0:0:0:0:0:1]", "[::1]"},
        {"[0:0:0:0:0:0:0:0]", "[::]"},
        {"[1:0:0:0:0:0:0:0]", "[1::]"},
        {"[1:0:0:2:0:0:0:3]", "[1:0:0:2::3]"},      // the longer run wins
        {"[1:0:0:2:0:0:3:4]", "[1::2:0:0:3:4]"},    // equal runs: the first
        {"[1:0:2:3:4:5:6:7]", "[1:0:2:3:4:5:6:7]"}, // a single zero stays
        {"[0:f:0:0:f:f:0:0]", "[0:f::f:f:0:0]"},
        {"[0001:00AB::CDEF]", "[1:ab::cdef]"}, // lower case, no leading zeros
        {"[::ffff:192.168.0.1]", "[::ffff:c0a8:1]"},
        {"[::127.0.0.1]", "[::7f00:1]"},
        {"[1:2:3:4:5:6:7::]", "[1:2:3:4:5:6:7:0]"}, // "::" for one zero piece is not kept
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.input));
        const auto host = sarvo::url::parse_host(c.input, false);
        ASSERT_TRUE(host) << host.error();
        ASSERT_TRUE(std::holds_alternative<sarvo::url::Ipv6Address>(*host));
        EXPECT_EQ(sarvo::url::serialize_host(*host), c.serialized);
        // Opaque or not, a bracketed host is an IPv6 address.
        EXPECT_EQ(sarvo::url::parse_host(c.input, true), host);
    }
}

TEST(Ipv4, EveryNumberFormTheStandardAccepts) {
    const HostCase cases[] = {
        {"192.168.0.1", "192.168.0.1"},
        {"0xC0.0250.0.1", "192.168.0.1"}, // hexadecimal and octal parts
        {"0XC0.168.1", "192.168.0.1"},    // three parts: the last fills 16 bits
        {"192.11010049", "192.168.0.1"},  // two parts: the last fills 24 bits
        {"3232235521", "192.168.0.1"},    // one part: all 32 bits
        {"0x", "0.0.0.0"},                // "0x" alone is zero
        {"1.2.3.4.", "1.2.3.4"},          // one trailing dot is allowed
        {"0xffffffff", "255.255.255.255"},
        {"example.0x10", "invalid"}, // ends in a number, so it must be IPv4 and is not
        {"example.255", "invalid"},
        {"1.2.3.4..", "1.2.3.4.."}, // last part empty even after one dot: a domain
        {"09", "invalid"},
        {"example.com", "example.com"}, // not ending in a number: a domain
        {"1.2.3.a", "1.2.3.a"},
        {"0x1g", "0x1g"}, // "0x1g" is no IPv4 number, so a domain
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.input));
        const auto host = sarvo::url::parse_host(c.input, false);
        if (c.serialized == "invalid") {
            ASSERT_FALSE(host);
            EXPECT_EQ(host.error(), "invalid IPv4 address");
        } else {
            ASSERT_TRUE(host) << host.error();
            EXPECT_EQ(sarvo::url::serialize_host(*host), c.serialized);
        }
    }
}

TEST(Hosts, OpaqueHostsKeepCaseAndPercentEncodeOnlyControlsAndNonAscii) {
    const HostCase cases[] = {
        {"EXAMPLE.COM", "EXAMPLE.COM"},
        {"example%2Ecom", "example%2Ecom"},
        {"fa\xC3\x9F.example", "fa%C3%9F.example"},
        {"0xffffffff", "0xffffffff"},
        {"09", "09"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.input));
        const auto host = sarvo::url::parse_host(c.input, true);
        ASSERT_TRUE(host) << host.error();
        EXPECT_TRUE(std::holds_alternative<sarvo::url::OpaqueHost>(*host));
        EXPECT_EQ(sarvo::url::serialize_host(*host), c.serialized);
    }
    EXPECT_EQ(sarvo::url::parse_host("", true), sarvo::url::Host{sarvo::url::EmptyHost{}});
}

TEST(DomainToAscii, StrictAndNonStrictModes) {
    struct Case {
        std::string_view input;
        bool be_strict;
        std::string_view expected; // "" means failure
    };
    const Case cases[] = {
        {"EXAMPLE.com", false, "example.com"},
        {"fa\xC3\x9F.de", false, "xn--fa-hia.de"},
        {"\xE2\x98\x95.example", false, "xn--53h.example"},
        {"A_B", false, "a_b"},     // STD3 rules are off
        {"-x.", false, "-x."},     // hyphens and DNS lengths are not checked
        {"xn--a", false, "xn--a"}, // an ASCII domain is only lower-cased
        {"xn--a", true, ""},       // strict mode validates the Punycode
        {"a_b", true, ""},         // strict mode applies STD3 rules
        {"fa\xC3\x9F.de", true, "xn--fa-hia.de"},
        {"a\xE2\x80\x8D", false, ""}, // CheckJoiners
        {"\xD9\x8A"
         "a",
         false, ""}, // CheckBidi
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.input) + (c.be_strict ? " strict" : " non-strict"));
        const auto ascii = sarvo::url::domain_to_ascii(c.input, c.be_strict);
        if (c.expected.empty()) {
            EXPECT_FALSE(ascii) << *ascii;
        } else {
            ASSERT_TRUE(ascii) << ascii.error();
            EXPECT_EQ(*ascii, c.expected);
        }
    }
}

// ---- invalid UTF-8 ----

struct HrefCase {
    std::string_view input;
    std::string_view href;
};

TEST(InvalidUtf8, EachMaximalIllFormedSubsequenceReadsAsOneReplacementCharacter) {
    const HrefCase cases[] = {
        {"https://a/\xFF", "https://a/%EF%BF%BD"},
        {"https://a/\xE2\x82", "https://a/%EF%BF%BD"}, // truncated: one U+FFFD
        {"https://a/\xE2\x82x", "https://a/%EF%BF%BDx"},
        {"https://a/\xC0\xAF", "https://a/%EF%BF%BD%EF%BF%BD"},              // no overlong forms
        {"https://a/\xED\xA0\x80", "https://a/%EF%BF%BD%EF%BF%BD%EF%BF%BD"}, // no surrogates
        {"https://a/?\xFF#\xFF", "https://a/?%EF%BF%BD#%EF%BF%BD"},
        {"sc:\xFF", "sc:%EF%BF%BD"},
        {"https://a/\xC3\xA9", "https://a/%C3%A9"}, // well-formed stays as it is
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.input));
        EXPECT_EQ(outcome(c.input), c.href);
    }
}

// ---- origins ----

TEST(Origin, SerializationLeavesOutTheDefaultPort) {
    const HrefCase cases[] = {
        {"https://example.com:443/x", "https://example.com"},
        {"http://example.com:80/x", "http://example.com"},
        {"http://example.com:8080/x", "http://example.com:8080"},
        {"ws://a:80/", "ws://a"},
        {"wss://a:444/", "wss://a:444"},
        {"ftp://a:21/", "ftp://a"},
        {"https://user:pw@H.EXAMPLE/p?q#f", "https://h.example"},
        {"http://[::1]:81/", "http://[::1]:81"},
        {"http://0x7f.1/", "http://127.0.0.1"},
        {"file:///etc/hosts", "null"},
        {"blob:https://a.example/0d1b", "https://a.example"},
        {"blob:ftp://a/", "null"},
        {"blob:not a url", "null"},
        {"data:text/plain,x", "null"},
        {"sc://host/", "null"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.input));
        EXPECT_EQ(sarvo::url::serialize_origin(must_parse(c.input).origin()), c.href);
    }
}

TEST(Origin, TupleOriginsAreForTheNetworkSchemesOnly) {
    const auto origin = must_parse("https://example.com:8443/a").origin();
    const auto* tuple = std::get_if<sarvo::url::TupleOrigin>(&origin);
    ASSERT_NE(tuple, nullptr);
    EXPECT_EQ(tuple->scheme, "https");
    EXPECT_EQ(tuple->host, sarvo::url::Host{sarvo::url::Domain{"example.com"}});
    EXPECT_EQ(tuple->port, 8443);
    EXPECT_TRUE(std::holds_alternative<sarvo::url::OpaqueOrigin>(must_parse("file:///").origin()));
    // A hand-made origin with the default port written out serializes without it.
    EXPECT_EQ(sarvo::url::serialize_origin(
                  sarvo::url::TupleOrigin{"https", sarvo::url::Domain{"a.example"}, 443}),
              "https://a.example");
}

// ---- setters the shell uses ----

struct SetterCase {
    std::string_view start;
    std::string_view value;
    std::string_view href;
};

TEST(SetPathname, ResolvesSegmentsAndKeepsQueryAndFragmentMarksInThePath) {
    const SetterCase cases[] = {
        {"https://a.example/old?q#f", "/login", "https://a.example/login?q#f"},
        {"https://a.example/", "/a?b#c", "https://a.example/a%3Fb%23c"},
        {"https://a.example/", "/\\evil.example/x", "https://a.example//evil.example/x"},
        {"https://a.example/", "\\x\\y", "https://a.example/x/y"},
        {"https://a.example/", "/a/./b/../c", "https://a.example/a/c"},
        {"https://a.example/", "/%2e%2E/x/%2E", "https://a.example/x/"},
        {"https://a.example/", "/../..", "https://a.example/"},
        {"https://a.example/x", "", "https://a.example/"},
        {"https://a.example/", "x", "https://a.example/x"},
        {"https://a.example/", "/a b\t\n", "https://a.example/a%20b"},
        {"https://a.example/", "/{}^`", "https://a.example/%7B%7D%5E%60"},
        {"sc://h/a", "b\\c", "sc://h/b\\c"},          // a backslash is no slash here
        {"sc:/a", "//x", "sc:/.//x"},                 // no host: keep "//x" from reading as one
        {"mailto:a@b", "/y", "mailto:a@b"},           // an opaque path is left alone
        {"file:///C:/a", "/C:/../..", "file:///C:/"}, // ".." stops at the drive letter
        {"file:///C:/a", "/c|/x", "file:///c:/x"},    // "|" drive letters are normalized
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.start) + " pathname = " + std::string(c.value));
        Url url = must_parse(c.start);
        url.set_pathname(c.value);
        EXPECT_EQ(url.href(), c.href);
        EXPECT_EQ(outcome(url.href()), url.href()) << "not idempotent";
    }
}

TEST(ClearQueryAndFragment, SetsBothToNone) {
    Url url = must_parse("https://a.example/p?q=1#frag");
    url.clear_query();
    EXPECT_EQ(url.href(), "https://a.example/p#frag");
    url.clear_fragment();
    EXPECT_EQ(url.href(), "https://a.example/p");
    EXPECT_FALSE(url.query);
    EXPECT_FALSE(url.fragment);
    // An empty query is still a query until cleared.
    Url empty = must_parse("https://a.example/p?#");
    EXPECT_EQ(empty.href(), "https://a.example/p?#");
    EXPECT_EQ(empty.search(), "");
    empty.clear_query();
    empty.clear_fragment();
    EXPECT_EQ(empty.href(), "https://a.example/p");
}

struct AppendCase {
    std::string_view start;
    std::string_view name;
    std::string_view value;
    std::string_view href;
};

TEST(AppendQueryPair, WritesTheWholeQueryAsFormUrlencoded) {
    const AppendCase cases[] = {
        {"http://127.0.0.1:4000/auth/complete", "state", "bridge-12345",
         "http://127.0.0.1:4000/auth/complete?state=bridge-12345"},
        {"https://a.example/auth/desktop-bridge", "next", "/dashboard",
         "https://a.example/auth/desktop-bridge?next=%2Fdashboard"},
        {"https://a.example/", "a b", "c d", "https://a.example/?a+b=c+d"},
        {"https://a.example/", "k", "*-._~!'()", "https://a.example/?k=*-._%7E%21%27%28%29"},
        {"https://a.example/", "k", "\xC3\xA9&=+%", "https://a.example/?k=%C3%A9%26%3D%2B%25"},
        {"https://a.example/", "", "", "https://a.example/?="},
        {"https://a.example/?x=1", "y", "2", "https://a.example/?x=1&y=2"},
        // The existing pairs are read and written back, as URLSearchParams does.
        {"https://a.example/?a=b ~&&c", "d", "e", "https://a.example/?a=b+%7E&c=&d=e"},
        {"https://a.example/?", "k", "v", "https://a.example/?k=v"},
        {"https://a.example/p#f", "k", "v", "https://a.example/p?k=v#f"},
        {"https://a.example/", "k", "\xFF", "https://a.example/?k=%EF%BF%BD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.start) + " + " + std::string(c.name));
        Url url = must_parse(c.start);
        url.append_query_pair(c.name, c.value);
        EXPECT_EQ(url.href(), c.href);
        EXPECT_EQ(outcome(url.href()), url.href()) << "not idempotent";
    }
}

TEST(AppendQueryPair, PairsReadBackInOrder) {
    Url url = must_parse("https://a.example/");
    url.append_query_pair("next", "/a b?c");
    url.append_query_pair("next", "second");
    const auto pairs = sarvo::url::form_urlencoded_parse(*url.query);
    ASSERT_EQ(pairs.size(), 2u);
    EXPECT_EQ(pairs[0], (std::pair<std::string, std::string>{"next", "/a b?c"}));
    EXPECT_EQ(pairs[1], (std::pair<std::string, std::string>{"next", "second"}));
}

// ---- application/x-www-form-urlencoded ----

TEST(FormUrlencoded, ParserDecodesPlusPercentAndReplacesBadUtf8) {
    struct Case {
        std::string_view input;
        sarvo::url::FormPairs pairs;
    };
    const Case cases[] = {
        {"a=b&c=d", {{"a", "b"}, {"c", "d"}}},
        {"a+b=c+d", {{"a b", "c d"}}},
        {"%41%2b=%3D%26", {{"A+", "=&"}}},
        {"%zz=%4", {{"%zz", "%4"}}}, // not an escape: kept as it is
        {"&&a&", {{"a", ""}}},       // empty sequences are skipped
        {"=x", {{"", "x"}}},
        {"a=b=c", {{"a", "b=c"}}},
        {"a=", {{"a", ""}}},
        {"", {}},
        {"ott=%FF", {{"ott", "\xEF\xBF\xBD"}}},
        {"k=%E2%82%41",
         {{"k", "\xEF\xBF\xBD"
                "A"}}}, // truncated sequence, then "A"
        {"k=%F0%9F%98%80", {{"k", "\xF0\x9F\x98\x80"}}},
        {"k=\xC3", {{"k", "\xEF\xBF\xBD"}}},
        {"k=a%00b", {{"k", std::string("a\0b", 3)}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.input));
        EXPECT_EQ(sarvo::url::form_urlencoded_parse(c.input), c.pairs);
    }
}

TEST(FormUrlencoded, SerializerWritesBytes) {
    struct Case {
        sarvo::url::FormPairs pairs;
        std::string_view text;
    };
    const Case cases[] = {
        {{{"a", "b"}, {"c", "d"}}, "a=b&c=d"},
        {{{"Az09*-._", "x"}}, "Az09*-._=x"},
        {{{"a b", " "}}, "a+b=+"},
        {{{"k", "!\"#$%&'()+,/:;<=>?@[\\]^`{|}~"}},
         "k=%21%22%23%24%25%26%27%28%29%2B%2C%2F%3A%3B%3C%3D%3E%3F%40%5B%5C%5D%5E%60%7B%7C%7D%7E"},
        {{{"k", "\xC3\xA9\xFF"}}, "k=%C3%A9%FF"},
        {{{"", ""}}, "="},
        {{{"", ""}, {"", ""}}, "=&="},
        {{}, ""},
        {{{"k", std::string("\0\x7F", 2)}}, "k=%00%7F"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text));
        EXPECT_EQ(sarvo::url::form_urlencoded_serialize(c.pairs), c.text);
        // Whatever was serialized reads back as the same pairs (here all valid UTF-8 but one).
        if (c.text.find("%FF") == std::string_view::npos) {
            EXPECT_EQ(sarvo::url::form_urlencoded_parse(c.text), c.pairs);
        }
    }
}

// ---- getters ----

TEST(Getters, MatchTheUrlApi) {
    const Url url = must_parse("HTTPS://us%65r:p%40ss@EXAMPLE.com:8443/a/../b?x=1#top");
    EXPECT_EQ(url.href(), "https://us%65r:p%40ss@example.com:8443/b?x=1#top");
    EXPECT_EQ(url.protocol(), "https:");
    EXPECT_EQ(url.username, "us%65r");
    EXPECT_EQ(url.password, "p%40ss");
    EXPECT_EQ(url.host_text(), "example.com:8443");
    EXPECT_EQ(url.hostname(), "example.com");
    EXPECT_EQ(url.port_text(), "8443");
    EXPECT_EQ(url.pathname(), "/b");
    EXPECT_EQ(url.search(), "?x=1");
    EXPECT_EQ(url.hash(), "#top");
    EXPECT_EQ(url.serialize(sarvo::url::ExcludeFragment::yes),
              "https://us%65r:p%40ss@example.com:8443/b?x=1");
    EXPECT_TRUE(url.is_special());
    EXPECT_FALSE(url.has_opaque_path());

    const Url opaque = must_parse("mailto:Someone@Example.org?subject=hi");
    EXPECT_TRUE(opaque.has_opaque_path());
    EXPECT_FALSE(opaque.host);
    EXPECT_EQ(opaque.pathname(), "Someone@Example.org");
    EXPECT_EQ(opaque.host_text(), "");
    EXPECT_EQ(opaque.port_text(), "");
}

TEST(DefaultPort, SpecialSchemesOnly) {
    EXPECT_EQ(sarvo::url::default_port("http"), 80);
    EXPECT_EQ(sarvo::url::default_port("https"), 443);
    EXPECT_EQ(sarvo::url::default_port("ws"), 80);
    EXPECT_EQ(sarvo::url::default_port("wss"), 443);
    EXPECT_EQ(sarvo::url::default_port("ftp"), 21);
    EXPECT_EQ(sarvo::url::default_port("file"), std::nullopt);
    EXPECT_EQ(sarvo::url::default_port("HTTP"), std::nullopt); // schemes are lower case
    EXPECT_EQ(sarvo::url::default_port("brindlow"), std::nullopt);
}

} // namespace
