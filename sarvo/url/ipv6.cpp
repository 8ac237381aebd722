// URL Standard: the IPv6 parser and the IPv6 serializer (with the compressed piece index).

#include "detail.hpp"

#include <utility>

namespace sarvo::url::detail {

namespace {

// The parser's piece indices are signed (compared with -1), the address is indexed by size_t.
template <typename Address> auto& piece_at(Address& address, int index) {
    // Callers keep the index within 0..7 before each use; the cast only changes the type so the
    // signed indices can address the array.
    return address[static_cast<std::size_t>(index)];
}

// Returns 0 to 15 for an ASCII hexadecimal digit of either case and -1 for any other byte, so
// callers test the result with >= 0 before using it as a digit.
int hex_digit_value(unsigned char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// URL Standard: find the IPv6 address compressed piece index (the first longest run of two or
// more zero pieces), or -1.
int compressed_piece_index(const Ipv6Address& address) {
    // longest_size starts at 1 so only a run of two or more zero pieces can win, and the strict >
    // keeps the earlier run on a tie. Example: pieces 1:0:0:2:0:0:0:3 take the run at 1 (size 2)
    // when piece 3 closes it, then replace it with the run at 4 (size 3) when piece 7 closes that
    // one, so the result is 4.
    int longest_index = -1;
    int longest_size = 1;
    int found_index = -1;
    int found_size = 0;
    for (int i = 0; i < 8; ++i) {
        if (piece_at(address, i) != 0) {
            if (found_size > longest_size) {
                longest_index = found_index;
                longest_size = found_size;
            }
            found_index = -1;
            found_size = 0;
        } else {
            if (found_index == -1) {
                found_index = i;
            }
            ++found_size;
        }
    }
    // A run that reaches the last piece has no nonzero piece after it to close it, so it is
    // compared once more here.
    if (found_size > longest_size) {
        return found_index;
    }
    return longest_index;
}

// The IPv6 parser reads code points as unsigned numbers; k_eof stands for the end of the input (no
// byte has that value).
constexpr unsigned k_eof = 0x100;

// Reads at or past the end give k_eof, which lies above every byte value, so it never matches a
// character the caller tests for.
unsigned code_point_at(std::string_view input, std::size_t pointer) {
    return pointer < input.size() ? static_cast<unsigned char>(input[pointer]) : k_eof;
}

// URL Standard: IPv6 parser, the steps that read an IPv4 address into the last two pieces,
// from `pointer` to the end of the input. False when it is not one.
bool parse_ipv4_in_ipv6(std::string_view input, std::size_t& pointer, Ipv6Address& address,
                        int& piece_index) {
    auto c = [&]() -> unsigned { return code_point_at(input, pointer); };
    // The four numbers fill two pieces, so piece_index must be at most 6 when this starts.
    if (piece_index > 6) {
        return false; // IPv4-in-IPv6-too-many-pieces
    }
    int numbers_seen = 0;
    while (c() != k_eof) {
        int ipv4_piece = -1;
        // Every number after the first must be preceded by a dot; a dot after the fourth number,
        // or any other byte, fails.
        if (numbers_seen > 0) {
            if (c() == '.' && numbers_seen < 4) {
                ++pointer;
            } else {
                return false; // IPv4-in-IPv6-invalid-code-point
            }
        }
        if (c() == k_eof || c() < '0' || c() > '9') {
            return false; // IPv4-in-IPv6-invalid-code-point
        }
        // Each number is decimal; once a number starts with 0 another digit fails, so "01" is
        // refused while "0" alone is accepted.
        while (c() != k_eof && c() >= '0' && c() <= '9') {
            const int number = static_cast<int>(c() - '0');
            if (ipv4_piece == -1) {
                ipv4_piece = number;
            } else if (ipv4_piece == 0) {
                return false; // IPv4-in-IPv6-invalid-code-point (leading zero)
            } else {
                ipv4_piece = ipv4_piece * 10 + number;
            }
            if (ipv4_piece > 255) {
                return false; // IPv4-in-IPv6-out-of-range-part
            }
            ++pointer;
        }
        piece_at(address, piece_index) =
            static_cast<std::uint16_t>(piece_at(address, piece_index) * 0x100 + ipv4_piece);
        ++numbers_seen;
        // After every second number the next piece is started, so a full address leaves
        // piece_index two past where it began.
        if (numbers_seen == 2 || numbers_seen == 4) {
            ++piece_index;
        }
    }
    return numbers_seen == 4; // else IPv4-in-IPv6-too-few-parts
}

} // namespace

Result<Ipv6Address> ipv6_parse(std::string_view input) {
    Ipv6Address address{};
    int piece_index = 0;
    int compress = -1;
    std::size_t pointer = 0;
    const std::size_t size = input.size();
    auto c = [&]() -> unsigned { return code_point_at(input, pointer); };
    auto invalid = [] { return fail(std::string(k_invalid_ipv6)); };

    // A leading colon is allowed only as "::"; it then counts as one zero piece (piece_index 1)
    // and fixes compress there, just as a "::" later in the input would.
    if (c() == ':') {
        if (pointer + 1 >= size || input[pointer + 1] != ':') {
            return invalid(); // IPv6-invalid-compression
        }
        pointer += 2;
        ++piece_index;
        compress = piece_index;
    }
    while (c() != k_eof) {
        // Checked before anything is read, so a ninth piece fails even when it would be a valid
        // number.
        if (piece_index == 8) {
            return invalid(); // IPv6-too-many-pieces
        }
        if (c() == ':') {
            if (compress != -1) {
                return invalid(); // IPv6-multiple-compression
            }
            ++pointer;
            ++piece_index;
            compress = piece_index;
            continue;
        }
        // At most four hexadecimal digits form one piece; a fifth digit is left unread and then
        // fails the checks below as neither ':' nor the end.
        unsigned value = 0;
        std::size_t length = 0;
        while (length < 4 && c() != k_eof &&
               hex_digit_value(static_cast<unsigned char>(c())) >= 0) {
            value = value * 0x10 +
                    static_cast<unsigned>(hex_digit_value(static_cast<unsigned char>(c())));
            ++pointer;
            ++length;
        }
        // A dot after hex digits means those digits were the first IPv4 number, so the pointer
        // rewinds over them and the decimal reader starts again at their first byte; no digits
        // before the dot fails.
        if (c() == '.') {
            if (length == 0) {
                return invalid(); // IPv4-in-IPv6-invalid-code-point
            }
            pointer -= length;
            if (!parse_ipv4_in_ipv6(input, pointer, address, piece_index)) {
                return invalid();
            }
            break;
        }
        // A single ':' ends the piece; a ':' as the last byte fails, while a second ':' right
        // after it is handled on the next pass as the compression.
        if (c() == ':') {
            ++pointer;
            if (c() == k_eof) {
                return invalid(); // IPv6-invalid-code-point
            }
        } else if (c() != k_eof) {
            return invalid(); // IPv6-invalid-code-point
        }
        piece_at(address, piece_index) = static_cast<std::uint16_t>(value);
        ++piece_index;
    }
    // The pieces written after compress are moved to the end: swaps is how many there are, and
    // each swap moves the last of them to index 7, 6, and so on while zeros move into the gap.
    // Example: "1::2" writes 1 at index 0, leaves index 1 zero, sets compress to 2 and writes 2 at
    // index 2; the one swap moves 2 to index 7.
    if (compress != -1) {
        int swaps = piece_index - compress;
        piece_index = 7;
        while (piece_index != 0 && swaps > 0) {
            std::swap(piece_at(address, piece_index), piece_at(address, compress + swaps - 1));
            --piece_index;
            --swaps;
        }
    } else if (piece_index != 8) {
        return invalid(); // IPv6-too-few-pieces
    }
    return address;
}

void ipv6_serialize_append(std::string& out, const Ipv6Address& address) {
    static constexpr char k_hex[] = "0123456789abcdef";
    // At the first longest zero run "::" is written at index 0, or ":" elsewhere because the piece
    // before already wrote its trailing colon; ignore0 then skips the rest of the run. Example:
    // 0:0:0:0:0:0:0:1 serializes as "::1".
    const int compress = compressed_piece_index(address);
    bool ignore0 = false;
    for (int i = 0; i < 8; ++i) {
        if (ignore0 && piece_at(address, i) == 0) {
            continue;
        }
        ignore0 = false;
        if (compress == i) {
            out += i == 0 ? "::" : ":";
            ignore0 = true;
            continue;
        }
        // Shortest lower-case hexadecimal form.
        const unsigned piece = piece_at(address, i);
        bool started = false;
        // Leading zero digits are skipped, but the lowest digit is always written, so a zero piece
        // outside the compressed run prints as "0".
        for (int shift = 12; shift >= 0; shift -= 4) {
            const unsigned digit = (piece >> shift) & 0xF;
            if (digit != 0 || started || shift == 0) {
                out.push_back(k_hex[digit]);
                started = true;
            }
        }
        if (i != 7) {
            out.push_back(':');
        }
    }
}

std::string ipv6_serialize(const Ipv6Address& address) {
    std::string out;
    // At most eight four-digit pieces and seven colons, 39 bytes.
    out.reserve(39);
    ipv6_serialize_append(out, address);
    return out;
}

} // namespace sarvo::url::detail
