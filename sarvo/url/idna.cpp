// URL Standard: domain to ASCII (the "domain parser" of the current text), through ICU's UTS #46
// implementation. This is the only file of the module that includes ICU.

#include "detail.hpp"
#include "sarvo/base/failure.hpp"

#include <array>
#include <climits>
#include <cstring>
#include <unicode/uidna.h>

namespace sarvo::url::detail {

namespace {

// ICU always reports hyphen and DNS-length problems; with CheckHyphens and VerifyDnsLength off
// (the non-strict mode the host parser uses) they are not errors.
constexpr std::uint32_t k_non_strict_ignored =
    UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
    UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

// One UTS #46 instance per mode, opened once. ICU documents these instances as immutable and
// safe to use from several threads at once, so no lock is needed.
const UIDNA* uts46(bool be_strict) {
    static const UIDNA* const non_strict = [] {
        UErrorCode error = U_ZERO_ERROR;
        const UIDNA* idna =
            uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ |
                                UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE,
                            &error);
        return U_SUCCESS(error) ? idna : nullptr;
    }();
    static const UIDNA* const strict = [] {
        UErrorCode error = U_ZERO_ERROR;
        const UIDNA* idna =
            uidna_openUTS46(UIDNA_USE_STD3_RULES | UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ |
                                UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE,
                            &error);
        return U_SUCCESS(error) ? idna : nullptr;
    }();
    const UIDNA* idna = be_strict ? strict : non_strict;
    // Without ICU's data no domain can be processed correctly; this is a broken install.
    check(idna != nullptr, "URL host parsing: ICU could not open its UTS #46 data");
    return idna;
}

// Runs ICU's ToASCII; nullopt when ICU fails or records an error that counts in this mode.
std::optional<std::string> icu_to_ascii(std::string_view domain, bool be_strict) {
    if (domain.size() > static_cast<std::size_t>(INT32_MAX)) {
        return std::nullopt;
    }
    const UIDNA* idna = uts46(be_strict);
    const std::uint32_t ignored = be_strict ? 0 : k_non_strict_ignored;
    std::string out(domain.size() + 64, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        UErrorCode error = U_ZERO_ERROR;
        UIDNAInfo info = UIDNA_INFO_INITIALIZER;
        const int32_t length =
            uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()),
                                   out.data(), static_cast<int32_t>(out.size()), &info, &error);
        if (error == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
            out.assign(static_cast<std::size_t>(length), '\0');
            continue;
        }
        if (U_FAILURE(error) || (info.errors & ~ignored) != 0) {
            return std::nullopt;
        }
        out.resize(static_cast<std::size_t>(length));
        return out;
    }
    return std::nullopt;
}

bool is_ascii(std::string_view s) {
    for (char c : s) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            return false;
        }
    }
    return true;
}

} // namespace

namespace {

// Bit 0: forbidden host code point; bit 1: forbidden domain code point.
constexpr std::array<std::uint8_t, 256> make_forbidden_table() {
    std::array<std::uint8_t, 256> table{};
    for (char c : std::string_view("\0\t\n\r #/:<>?@[\\]^|", 17)) {
        table[static_cast<unsigned char>(c)] |= 1;
    }
    for (unsigned c = 0; c < 256; ++c) {
        if ((table[c] & 1) != 0 || c <= 0x1F || c == '%' || c == 0x7F) {
            table[c] |= 2;
        }
    }
    return table;
}

constexpr std::array<std::uint8_t, 256> k_forbidden = make_forbidden_table();

} // namespace

bool is_forbidden_host_code_point(unsigned char c) {
    return (k_forbidden[c] & 1) != 0;
}

bool is_forbidden_domain_code_point(unsigned char c) {
    return (k_forbidden[c] & 2) != 0;
}

} // namespace sarvo::url::detail

namespace sarvo::url {

Result<std::string> domain_to_ascii(std::string_view domain, bool be_strict) {
    using namespace detail;
    std::string result;
    if (!be_strict && is_ascii(domain)) {
        // For an ASCII domain the non-strict result is the domain lower-cased, whatever ToASCII
        // would say about it (so an "xn--" label that is not valid Punycode is kept as it is, as
        // the web does). This also keeps ICU off the path of almost every URL.
        result.assign(domain);
        for (char& c : result) {
            if (c >= 'A' && c <= 'Z') {
                c = static_cast<char>(c - 'A' + 'a');
            }
        }
    } else {
        auto converted = icu_to_ascii(domain, be_strict);
        if (!converted || !is_ascii(*converted)) {
            // ToASCII only answers ASCII; anything else is a result ICU could not finish.
            return fail(std::string(k_invalid_idn));
        }
        result = std::move(*converted);
    }
    if (result.empty()) {
        return fail(std::string(k_invalid_idn));
    }
    if (!be_strict) {
        for (char c : result) {
            if (is_forbidden_domain_code_point(static_cast<unsigned char>(c))) {
                return fail(std::string(k_invalid_domain_character));
            }
        }
    }
    return result;
}

} // namespace sarvo::url
